/*
 * Checks the translation between SDL scancodes and the engine's key codes in both directions, the
 * key state built from noted presses, and the character a key gives. The state is shared by the
 * whole process: the Note functions change it, SystemKeyState reads it and ClearKeyStates empties
 * it. Tests that read it therefore clear it first.
 */
#include "Platform/Window/winKeys.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "QAR/crTerminal.h"

using namespace Window;

namespace {

// Several scancodes may share one code, as Return and keypad Enter share 13. SDL numbers 0 after 9
// and F13 apart from F12, so both ends of those runs are checked; keys without a code and values
// outside the range give 0.
TEST(WindowKeys, ScancodesGiveTheEngineCodes) {
    const struct {
        int scancode;
        int32_t virtualKey;
    } cases[] = {
        {SDL_SCANCODE_A, 'A'},          {SDL_SCANCODE_Z, 'Z'},           {SDL_SCANCODE_0, '0'},
        {SDL_SCANCODE_9, '9'},          {SDL_SCANCODE_RETURN, 13},       {SDL_SCANCODE_KP_ENTER, 13},
        {SDL_SCANCODE_ESCAPE, 27},      {SDL_SCANCODE_SPACE, 32},        {SDL_SCANCODE_LSHIFT, 16},
        {SDL_SCANCODE_RSHIFT, 16},      {SDL_SCANCODE_LCTRL, 17},        {SDL_SCANCODE_RALT, 18},
        {SDL_SCANCODE_KP_0, 96},        {SDL_SCANCODE_KP_9, 105},        {SDL_SCANCODE_KP_MULTIPLY, 106},
        {SDL_SCANCODE_KP_PERIOD, 110},  {SDL_SCANCODE_F1, 112},          {SDL_SCANCODE_F24, 135},
        {SDL_SCANCODE_PRINTSCREEN, 44}, {SDL_SCANCODE_GRAVE, 192},       {SDL_SCANCODE_APOSTROPHE, 222},
        {SDL_SCANCODE_BACKSLASH, 220},  {SDL_SCANCODE_NONUSBACKSLASH, 0}, {SDL_SCANCODE_LGUI, 0},
        {SDL_SCANCODE_UNKNOWN, 0},      {-1, 0},                         {SDL_NUM_SCANCODES, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(VirtualKeyFromScancode(c.scancode), c.virtualKey) << c.scancode;
}

// Every key that has a name can be pressed: either a scancode gives its code in key messages and
// the system state follows that scancode, or (mouse buttons, left and right modifiers) the system
// state answers it directly.
TEST(WindowKeys, EveryNamedKeyIsReachable) {
    ClearKeyStates();
    for (const auto& [name, key] : QAR::Terminal::GetVirtualKeyNameTable()) {
        int scancodes[4] = {};
        // The count is checked on its own and bounds the loop below together with the array size,
        // so no slot past the fourth is read.
        const int count = ScancodesOfVirtualKey(key, scancodes, 4);
        if (key == 1 || key == 2 || key == 4) {
            EXPECT_EQ(count, 0) << name;
            // Codes 1, 2 and 4 stand for buttons 0, 1 and 2; code 3 is not a button here, so the
            // mapping is not a plain subtraction.
            const int button = key == 1 ? 0 : key == 2 ? 1 : 2;
            NoteMouseButton(button, true);
            // Bit 0x8000 means the key is down; the mask leaves the other bits of a pressed key
            // open, while a released key must read exactly 0.
            EXPECT_EQ(SystemKeyState(key) & 0x8000, 0x8000) << name;
            NoteMouseButton(button, false);
            EXPECT_EQ(SystemKeyState(key), 0) << name;
            continue;
        }
        if (key >= 160 && key <= 165) {
            EXPECT_EQ(count, 0) << name;
            continue;  // the sided modifiers have their own test
        }
        ASSERT_GT(count, 0) << "no scancode for \"" << name << "\" (" << key << ")";
        for (int i = 0; i < count && i < 4; ++i) {
            EXPECT_EQ(VirtualKeyFromScancode(scancodes[i]), key) << name;
            // Each scancode starts from a released key, so one that has no effect cannot pass on
            // the press of the one before.
            EXPECT_EQ(SystemKeyState(key), 0) << name;
            NoteKeyState(scancodes[i], true);
            EXPECT_EQ(SystemKeyState(key) & 0x8000, 0x8000) << name;
            NoteKeyState(scancodes[i], false);
        }
        EXPECT_EQ(SystemKeyState(key), 0) << name;
    }
}

// One press must show under the generic code and its own side, but not the other: left Shift sets
// 16 and 160 and leaves 161 at 0.
TEST(WindowKeys, ModifierPairsAnswerBySideAndTogether) {
    const struct {
        int scancode;
        int32_t generic, sided, otherSide;
    } cases[] = {
        {SDL_SCANCODE_LSHIFT, 16, 160, 161}, {SDL_SCANCODE_RSHIFT, 16, 161, 160},
        {SDL_SCANCODE_LCTRL, 17, 162, 163},  {SDL_SCANCODE_RCTRL, 17, 163, 162},
        {SDL_SCANCODE_LALT, 18, 164, 165},   {SDL_SCANCODE_RALT, 18, 165, 164},
    };
    for (const auto& c : cases) {
        ClearKeyStates();
        NoteKeyState(c.scancode, true);
        EXPECT_EQ(SystemKeyState(c.generic) & 0x8000, 0x8000) << c.scancode;
        EXPECT_EQ(SystemKeyState(c.sided) & 0x8000, 0x8000) << c.scancode;
        EXPECT_EQ(SystemKeyState(c.otherSide), 0) << c.scancode;
        // No release is noted, so clearing alone has to lift the key.
        ClearKeyStates();
        EXPECT_EQ(SystemKeyState(c.generic), 0) << c.scancode;
    }
    // Out-of-range scancodes and buttons are ignored.
    NoteKeyState(-1, true);
    NoteKeyState(SDL_NUM_SCANCODES, true);
    NoteMouseButton(3, true);
    EXPECT_EQ(SystemKeyState(0), 0);
}

TEST(WindowKeys, UnshiftedCharacterFromTheLayout) {
    // SDL reads the variable when video starts, so it must be set before the next line; the dummy
    // driver needs no display.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // Letters come back in lower case, and Return and Escape as control codes 13 and 27. Keys
    // without a character here, the keypad 0 among them, give 0.
    const struct {
        int scancode;
        uint16_t character;
    } cases[] = {
        {SDL_SCANCODE_A, 'a'},        {SDL_SCANCODE_1, '1'},      {SDL_SCANCODE_RETURN, 13},
        {SDL_SCANCODE_ESCAPE, 27},    {SDL_SCANCODE_SPACE, ' '},  {SDL_SCANCODE_MINUS, '-'},
        {SDL_SCANCODE_F1, 0},         {SDL_SCANCODE_DELETE, 0},   {SDL_SCANCODE_LSHIFT, 0},
        {SDL_SCANCODE_KP_0, 0},       {-1, 0},                    {SDL_NUM_SCANCODES, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(KeyCharacter(c.scancode), c.character) << c.scancode;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
