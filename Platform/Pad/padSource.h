// Game pads: the state record the engine reads a pad as, and the source it reads pads from. The
// game's source is SDL2's game controllers; tests hand the reader a fake one.
#pragma once

#include <cstdint>

namespace Pad {

constexpr int kMaxPads = 4;

// Button bits of a pad state, in the layout the game's scripts use.
enum Button : uint16_t {
    kDpadUp = 0x0001,
    kDpadDown = 0x0002,
    kDpadLeft = 0x0004,
    kDpadRight = 0x0008,
    kStart = 0x0010,
    kBack = 0x0020,
    kLeftThumb = 0x0040,
    kRightThumb = 0x0080,
    kLeftShoulder = 0x0100,
    kRightShoulder = 0x0200,
    kA = 0x1000,
    kB = 0x2000,
    kX = 0x4000,
    kY = 0x8000,
};

// One reading of a pad. Sticks point up for positive y; triggers run 0..255. The packet number
// changes whenever anything else in the record changed since the last reading.
struct PadState {
    uint32_t packet = 0;
    uint16_t buttons = 0;
    uint8_t leftTrigger = 0;
    uint8_t rightTrigger = 0;
    int16_t leftX = 0;
    int16_t leftY = 0;
    int16_t rightX = 0;
    int16_t rightY = 0;
};

// Where pad readings come from. Called from the pad reader's poll thread and, for rumble, from the
// thread that sets it; an implementation is safe for that.
class IPadSource {
public:
    virtual ~IPadSource() = default;
    // False when no pad is connected at that number (0..kMaxPads-1).
    virtual bool GetState(int pad, PadState& out) = 0;
    // Motor speeds 0..65535 (low and high frequency); false when the pad cannot rumble.
    virtual bool SetRumble(int pad, uint16_t left, uint16_t right) = 0;
};

// The first four SDL2 game controllers; null when SDL's game-controller subsystem does not start.
// The subsystem is released with the source.
IPadSource* CreateSdlPadSource();

}  // namespace Pad
