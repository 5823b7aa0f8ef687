// Game pads over SDL2's game controllers: pad n is the n-th controller found, kept until it is
// unplugged; readings are translated into the engine's pad record.
#include <SDL.h>

#include <cstring>
#include <mutex>

#include "Platform/Pad/padSource.h"

namespace Pad {

namespace {

// Keeps one slot per pad number, holding the controller opened for it and its last reading.
// GetState refreshes SDL, has Controller keep or find the slot's device, translates buttons and
// axes into a PadState and raises the packet number when something changed. SetRumble goes through
// the same slots, so one lock covers both calls. CreateSdlPadSource starts SDL's subsystem before
// the source exists, and the source's destructor stops it.
struct ButtonMap {
    SDL_GameControllerButton button;
    uint16_t mask;
};

// A button missing from this table never reaches the record, whatever SDL reports for it.
constexpr ButtonMap kButtons[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, kDpadUp},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kDpadDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kDpadLeft},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kDpadRight},
    {SDL_CONTROLLER_BUTTON_START, kStart},
    {SDL_CONTROLLER_BUTTON_BACK, kBack},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, kLeftThumb},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kRightThumb},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kLeftShoulder},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kRightShoulder},
    {SDL_CONTROLLER_BUTTON_A, kA},
    {SDL_CONTROLLER_BUTTON_B, kB},
    {SDL_CONTROLLER_BUTTON_X, kX},
    {SDL_CONTROLLER_BUTTON_Y, kY},
};

// SDL's triggers run 0..32767; the record's 0..255.
uint8_t Trigger(int16_t value) { return value <= 0 ? 0 : static_cast<uint8_t>(value * 255 / 32767); }

// SDL's y axes grow downwards, the record's upwards; -32768 has no negation in 16 bits.
int16_t Up(int16_t value) { return value == -32768 ? 32767 : static_cast<int16_t>(-value); }

// Leaves out packet, which is derived from this comparison. There is no dead zone: a stick that
// moves by one step counts as a change.
bool SameReading(const PadState& a, const PadState& b) {
    return a.buttons == b.buttons && a.leftTrigger == b.leftTrigger && a.rightTrigger == b.rightTrigger &&
           a.leftX == b.leftX && a.leftY == b.leftY && a.rightX == b.rightX && a.rightY == b.rightY;
}

class SdlPadSource : public IPadSource {
public:
    ~SdlPadSource() override {
        // Controllers must be closed while the subsystem still runs, so this comes before the
        // quit.
        for (Slot& slot : m_slots)
            if (slot.controller) SDL_GameControllerClose(slot.controller);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    bool GetState(int pad, PadState& out) override {
        if (pad < 0 || pad >= kMaxPads) return false;
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // Brings SDL's readings and its view of what is plugged in up to date; without it, and
        // with no event loop pumping, the values below would stay old.
        SDL_GameControllerUpdate();
        SDL_GameController* controller = Controller(pad);
        if (!controller) return false;
        PadState now;
        for (const ButtonMap& map : kButtons)
            if (SDL_GameControllerGetButton(controller, map.button)) now.buttons |= map.mask;
        now.leftTrigger = Trigger(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
        now.rightTrigger = Trigger(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
        now.leftX = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX);
        now.leftY = Up(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY));
        now.rightX = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTX);
        now.rightY = Up(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTY));
        Slot& slot = m_slots[pad];
        // The number carries on from the last reading and grows by one on a change: 7 stays 7 for
        // an equal reading and becomes 8 for a different one. It survives an unplugging too, since
        // the slot's last reading is kept. A first reading with everything at rest equals the
        // empty record and stays at 0.
        now.packet = slot.last.packet;
        if (!SameReading(now, slot.last)) ++now.packet;
        slot.last = now;
        out = now;
        return true;
    }

    bool SetRumble(int pad, uint16_t left, uint16_t right) override {
        if (pad < 0 || pad >= kMaxPads) return false;
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        SDL_GameController* controller = Controller(pad);
        // The motors keep their speed until the next call, as long as SDL lets them run.
        return controller && SDL_GameControllerRumble(controller, left, right, 0xFFFFFFFFu) == 0;
    }

private:
    struct Slot {
        SDL_GameController* controller = nullptr;
        PadState last;
    };

    // The pad's controller: the one it has while it stays plugged in, else the first game
    // controller that no other pad holds.
    SDL_GameController* Controller(int pad) {
        Slot& slot = m_slots[pad];
        // An attached controller is returned before any search, so a pad keeps its device when
        // others come or go.
        if (slot.controller && SDL_GameControllerGetAttached(slot.controller)) return slot.controller;
        if (slot.controller) SDL_GameControllerClose(slot.controller);
        slot.controller = nullptr;
        const int count = SDL_NumJoysticks();
        for (int device = 0; device < count; ++device) {
            // Device indexes shift as controllers come and go, while an instance id stays with one
            // connection; so held controllers are compared by id.
            if (!SDL_IsGameController(device) || Held(SDL_JoystickGetDeviceInstanceID(device))) continue;
            // A failed open leaves the slot empty, and the pad counts as not connected until a
            // later call tries again.
            slot.controller = SDL_GameControllerOpen(device);
            break;
        }
        return slot.controller;
    }

    bool Held(SDL_JoystickID id) const {
        for (const Slot& slot : m_slots)
            if (slot.controller && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(slot.controller)) == id)
                return true;
        return false;
    }

    std::recursive_mutex m_lock;
    // Indexed by pad number, so callers check the range before they reach a slot. Each slot owns
    // its open controller.
    Slot m_slots[kMaxPads];
};

}  // namespace

// The source comes from plain new and must be deleted, as its destructor makes the quit that
// matches this start.
IPadSource* CreateSdlPadSource() {
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return nullptr;
    return new SdlPadSource;
}

}  // namespace Pad
