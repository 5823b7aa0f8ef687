// Scancode to virtual-key table over SDL2 and the key state the pump keeps.
#include "Platform/Window/winKeys.h"

#include <SDL.h>

#include <array>
#include <atomic>

namespace Window {

namespace {

// Maps SDL's physical key positions to the engine's virtual-key codes and remembers which keys and
// mouse buttons are down. One table is the source of the mapping: it is spread at compile time
// into an array indexed by scancode, and scanned when the question starts from a virtual key. The
// pump in winMain.cpp records changes through NoteKeyState and NoteMouseButton, and SystemKeyState
// answers from those records without calling SDL. KeyCharacter and IsKeyToggled ask SDL itself.
struct KeyEntry {
    SDL_Scancode scancode;
    int32_t virtualKey;
};

// The keys of a standard keyboard by position, with the code the engine's key names use for them.
// Numpad digits always give the numpad codes, whatever the state of num lock; the numpad's Enter
// gives the same code as the main Enter, so a binding of "ENTER" answers both.
constexpr KeyEntry kKeys[] = {
    {SDL_SCANCODE_CANCEL, 3},       {SDL_SCANCODE_BACKSPACE, 8},    {SDL_SCANCODE_TAB, 9},
    {SDL_SCANCODE_CLEAR, 12},       {SDL_SCANCODE_RETURN, 13},      {SDL_SCANCODE_KP_ENTER, 13},
    {SDL_SCANCODE_LSHIFT, 16},      {SDL_SCANCODE_RSHIFT, 16},      {SDL_SCANCODE_LCTRL, 17},
    {SDL_SCANCODE_RCTRL, 17},       {SDL_SCANCODE_LALT, 18},        {SDL_SCANCODE_RALT, 18},
    {SDL_SCANCODE_PAUSE, 19},       {SDL_SCANCODE_CAPSLOCK, 20},    {SDL_SCANCODE_ESCAPE, 27},
    {SDL_SCANCODE_SPACE, 32},       {SDL_SCANCODE_PAGEUP, 33},      {SDL_SCANCODE_PAGEDOWN, 34},
    {SDL_SCANCODE_END, 35},         {SDL_SCANCODE_HOME, 36},        {SDL_SCANCODE_LEFT, 37},
    {SDL_SCANCODE_UP, 38},          {SDL_SCANCODE_RIGHT, 39},       {SDL_SCANCODE_DOWN, 40},
    {SDL_SCANCODE_SELECT, 41},      {SDL_SCANCODE_EXECUTE, 43},     {SDL_SCANCODE_PRINTSCREEN, 44},
    {SDL_SCANCODE_INSERT, 45},      {SDL_SCANCODE_DELETE, 46},      {SDL_SCANCODE_HELP, 47},
    {SDL_SCANCODE_0, '0'},          {SDL_SCANCODE_1, '1'},          {SDL_SCANCODE_2, '2'},
    {SDL_SCANCODE_3, '3'},          {SDL_SCANCODE_4, '4'},          {SDL_SCANCODE_5, '5'},
    {SDL_SCANCODE_6, '6'},          {SDL_SCANCODE_7, '7'},          {SDL_SCANCODE_8, '8'},
    {SDL_SCANCODE_9, '9'},          {SDL_SCANCODE_A, 'A'},          {SDL_SCANCODE_B, 'B'},
    {SDL_SCANCODE_C, 'C'},          {SDL_SCANCODE_D, 'D'},          {SDL_SCANCODE_E, 'E'},
    {SDL_SCANCODE_F, 'F'},          {SDL_SCANCODE_G, 'G'},          {SDL_SCANCODE_H, 'H'},
    {SDL_SCANCODE_I, 'I'},          {SDL_SCANCODE_J, 'J'},          {SDL_SCANCODE_K, 'K'},
    {SDL_SCANCODE_L, 'L'},          {SDL_SCANCODE_M, 'M'},          {SDL_SCANCODE_N, 'N'},
    {SDL_SCANCODE_O, 'O'},          {SDL_SCANCODE_P, 'P'},          {SDL_SCANCODE_Q, 'Q'},
    {SDL_SCANCODE_R, 'R'},          {SDL_SCANCODE_S, 'S'},          {SDL_SCANCODE_T, 'T'},
    {SDL_SCANCODE_U, 'U'},          {SDL_SCANCODE_V, 'V'},          {SDL_SCANCODE_W, 'W'},
    {SDL_SCANCODE_X, 'X'},          {SDL_SCANCODE_Y, 'Y'},          {SDL_SCANCODE_Z, 'Z'},
    {SDL_SCANCODE_KP_0, 96},        {SDL_SCANCODE_KP_1, 97},        {SDL_SCANCODE_KP_2, 98},
    {SDL_SCANCODE_KP_3, 99},        {SDL_SCANCODE_KP_4, 100},       {SDL_SCANCODE_KP_5, 101},
    {SDL_SCANCODE_KP_6, 102},       {SDL_SCANCODE_KP_7, 103},       {SDL_SCANCODE_KP_8, 104},
    {SDL_SCANCODE_KP_9, 105},       {SDL_SCANCODE_KP_MULTIPLY, 106}, {SDL_SCANCODE_KP_PLUS, 107},
    {SDL_SCANCODE_SEPARATOR, 108},  {SDL_SCANCODE_KP_MINUS, 109},   {SDL_SCANCODE_KP_PERIOD, 110},
    {SDL_SCANCODE_KP_DIVIDE, 111},  {SDL_SCANCODE_F1, 112},         {SDL_SCANCODE_F2, 113},
    {SDL_SCANCODE_F3, 114},         {SDL_SCANCODE_F4, 115},         {SDL_SCANCODE_F5, 116},
    {SDL_SCANCODE_F6, 117},         {SDL_SCANCODE_F7, 118},         {SDL_SCANCODE_F8, 119},
    {SDL_SCANCODE_F9, 120},         {SDL_SCANCODE_F10, 121},        {SDL_SCANCODE_F11, 122},
    {SDL_SCANCODE_F12, 123},        {SDL_SCANCODE_F13, 124},        {SDL_SCANCODE_F14, 125},
    {SDL_SCANCODE_F15, 126},        {SDL_SCANCODE_F16, 127},        {SDL_SCANCODE_F17, 128},
    {SDL_SCANCODE_F18, 129},        {SDL_SCANCODE_F19, 130},        {SDL_SCANCODE_F20, 131},
    {SDL_SCANCODE_F21, 132},        {SDL_SCANCODE_F22, 133},        {SDL_SCANCODE_F23, 134},
    {SDL_SCANCODE_F24, 135},        {SDL_SCANCODE_NUMLOCKCLEAR, 144}, {SDL_SCANCODE_SCROLLLOCK, 145},
    {SDL_SCANCODE_SEMICOLON, 186},  {SDL_SCANCODE_EQUALS, 187},     {SDL_SCANCODE_COMMA, 188},
    {SDL_SCANCODE_MINUS, 189},      {SDL_SCANCODE_PERIOD, 190},     {SDL_SCANCODE_SLASH, 191},
    {SDL_SCANCODE_GRAVE, 192},      {SDL_SCANCODE_LEFTBRACKET, 219}, {SDL_SCANCODE_BACKSLASH, 220},
    {SDL_SCANCODE_NONUSHASH, 220},  {SDL_SCANCODE_RIGHTBRACKET, 221}, {SDL_SCANCODE_APOSTROPHE, 222},
};

// The left and right keys of the modifier pairs, asked for by their own codes.
constexpr KeyEntry kSidedKeys[] = {
    {SDL_SCANCODE_LSHIFT, 160}, {SDL_SCANCODE_RSHIFT, 161}, {SDL_SCANCODE_LCTRL, 162},
    {SDL_SCANCODE_RCTRL, 163},  {SDL_SCANCODE_LALT, 164},   {SDL_SCANCODE_RALT, 165},
};

using ScancodeTable = std::array<int32_t, SDL_NUM_SCANCODES>;

// Scancodes that are not listed keep the 0 of the empty table, which callers read as "no code". If
// a scancode were listed twice, the later entry would win.
constexpr ScancodeTable BuildTable() {
    ScancodeTable table{};
    for (const KeyEntry& e : kKeys) table[e.scancode] = e.virtualKey;
    return table;
}

constexpr ScancodeTable kVirtualKeyOf = BuildTable();

// Kept per scancode, not per virtual key: with both shifts held, letting go of the left one still
// leaves code 16 down through the right one. Relaxed access is enough, since each flag stands
// alone and guards no other data.
std::array<std::atomic<uint8_t>, SDL_NUM_SCANCODES> g_keyDown{};
std::atomic<uint32_t> g_buttons{0};

// Does no range check: callers pass scancodes taken from the tables above.
bool IsDown(int scancode) { return g_keyDown[size_t(scancode)].load(std::memory_order_relaxed) != 0; }

}  // namespace

int32_t VirtualKeyFromScancode(int scancode) {
    // The scancode becomes an array index, so anything outside the table has to be turned away
    // first.
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return 0;
    return kVirtualKeyOf[size_t(scancode)];
}

// Returns the full number of matches even when it is above max, so a caller can tell that its
// array was too short. Code 13 with max 1 writes the main Enter and returns 2. With max 0 the
// array is not touched.
int ScancodesOfVirtualKey(int32_t virtualKey, int* scancodes, int max) {
    int count = 0;
    for (const KeyEntry& e : kKeys) {
        if (e.virtualKey != virtualKey) continue;
        if (count < max) scancodes[count] = e.scancode;
        ++count;
    }
    return count;
}

uint16_t KeyCharacter(int scancode) {
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return 0;
    // For a key that types a character, SDL's key code is that character, in lower case for
    // letters: the A position gives 97 on a US layout, while its virtual key is 65. Backspace,
    // Tab, Enter and Escape come through as control codes 8, 9, 13 and 27.
    const SDL_Keycode key = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode));
    // Keys without a character have codes with the scancode bit; delete types nothing.
    if (key <= 0 || (key & SDLK_SCANCODE_MASK) || key == SDLK_DELETE || key > 0xFFFF) return 0;
    // These values are halves of surrogate pairs and no characters by themselves.
    if (key >= 0xD800 && key <= 0xDFFF) return 0;
    return static_cast<uint16_t>(key);
}

void NoteKeyState(int scancode, bool down) {
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return;
    g_keyDown[size_t(scancode)].store(down ? 1 : 0, std::memory_order_relaxed);
}

void NoteMouseButton(int button, bool down) {
    if (button < 0 || button > 2) return;
    // The middle button, 2, gives mask 4. The atomic or/and changes that bit alone, so a change to
    // another button at the same moment is not lost.
    const uint32_t bit = 1u << button;
    if (down)
        g_buttons.fetch_or(bit);
    else
        g_buttons.fetch_and(~bit);
}

void ClearKeyStates() {
    // The flags are cleared one after another, so a thread asking meanwhile can see some keys
    // still down.
    for (auto& key : g_keyDown) key.store(0, std::memory_order_relaxed);
    g_buttons.store(0);
}

int16_t SystemKeyState(int32_t virtualKey) {
    // As a signed 16-bit value this is -32768, so a caller may test the top bit or the sign.
    constexpr int16_t kDown = static_cast<int16_t>(0x8000);
    switch (virtualKey) {
    case 1: return (g_buttons.load() & 1) ? kDown : 0;
    case 2: return (g_buttons.load() & 2) ? kDown : 0;
    // Code 4 happens to equal its mask. Code 3 is no mouse button but the Cancel key, found in the
    // table below.
    case 4: return (g_buttons.load() & 4) ? kDown : 0;
    default: break;
    }
    // A sided code stands for one physical key, so its state is the final answer, up or down.
    for (const KeyEntry& e : kSidedKeys)
        if (e.virtualKey == virtualKey) return IsDown(e.scancode) ? kDown : 0;
    // A generic code can have several keys, so one that is up doesn't end the search. With only
    // the right shift held, code 16 passes over the left shift's entry and matches the next.
    for (const KeyEntry& e : kKeys)
        if (e.virtualKey == virtualKey && IsDown(e.scancode)) return kDown;
    return 0;
}

bool IsKeyToggled(int32_t virtualKey) {
    SDL_Keymod lock = KMOD_NONE;
    switch (virtualKey) {
    case 20: lock = KMOD_CAPS; break;
    case 144: lock = KMOD_NUM; break;
    case 145: lock = KMOD_SCROLL; break;
    default: return false;
    }
    // Toggled means the lock is on, not that its key is held; SystemKeyState answers the latter.
    return (SDL_GetModState() & lock) != 0;
}

}  // namespace Window
