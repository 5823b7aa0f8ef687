// The scripts' keyboard and mouse functions of the table `terminal` and the key constants: key
// and lock state, mouse buttons, the cursor over the dummy video driver, and which key names
// become constants.
#include "VYK/ScriptAPI/luaInput.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "Platform/Window/winMain.h"
#include "QAR/crTerminal.h"
#include "ScriptSessionSupport.h"
#include "support/ScopedEnv.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"

namespace VYK {
namespace {

namespace Term = QAR::Terminal;

class Input : public ScriptTest::HostState {
protected:
    // The base SetUp has to come first, because the three registrations work on the state L it
    // prepares. The point type and functions are registered too, since SetMousePos takes a point
    // and GetMousePos returns one.
    void SetUp() override {
        HostState::SetUp();
        RegisterPointType(L);
        RegisterPointFunctions(L);
        RegisterInputFunctions(L);
    }
};

TEST_F(Input, KeyConstantsForNamesOfLettersAndDigits) {
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"vka", "65"},      {"vkA", "65"},         {"vkZ", "90"},     {"vk7", "55"},
        {"vkF1", "112"},    {"vkF24", "135"},      {"vkNumpad0", "96"}, {"vkEsc", "27"},
        {"vkLbutton", "1"}, {"vkNumpadenter", "108"}, {"vkCapslock", "20"}, {"vkLctrl", "162"},
        {"vkESC", "nil"},   {"vkNUMPAD0", "nil"},  // only the first character keeps its case
    };
    // tostring turns an absent constant into the text "nil", so names that must not exist fit in
    // the same table as names with a value.
    for (const auto& c : cases) EXPECT_EQ(Call(std::string("tostring(const.") + c.name + ")"), c.value) << c.name;
    // Names with other characters ("NUMPAD*", "NUMPAD+", "-") give none.
    EXPECT_EQ(Call("(function() for k in pairs(const) do "
                   "  if k:sub(1, 2) == 'vk' and not k:sub(3):match('^%w+$') then return k end "
                   "end return 'none' end)()"),
              "none");
    // pairs shows stored keys only, so a name answered by an __index would slip past the walk
    // above; this lookup asks for one directly.
    EXPECT_EQ(Call("tostring(const['vkNumpad*'])"), "nil");
}

// The high bit of the 16-bit state marks a key as down. The cast is needed because 0x8000 is
// 32768, one more than int16_t holds.
int16_t QDown(int32_t key) { return key == 'Q' ? static_cast<int16_t>(0x8000) : 0; }

TEST_F(Input, KeysAndTheirLockState) {
    Term::SetSystemKeyStateQuery(QDown);
    EXPECT_EQ(Call("terminal.IsKeyPressed(const.vkQ)"), "true");
    EXPECT_EQ(Call("terminal.IsKeyPressed(const.vkW)"), "false");
    // Without a query Q reads as up again. The query is shared by the whole terminal, so leaving
    // QDown installed would hold Q down for later tests.
    Term::SetSystemKeyStateQuery(nullptr);
    EXPECT_EQ(Call("terminal.IsKeyPressed(const.vkQ)"), "false");

    // SDL keeps one modifier state for the process; it is saved here and put back below so that no
    // lock leaks into other tests.
    const SDL_Keymod before = SDL_GetModState();
    const struct {
        SDL_Keymod mods;
        const char* caps;  // caps lock, num lock, scroll lock, a letter
    } cases[] = {
        {KMOD_NONE, "false false false false"},
        {KMOD_CAPS, "true false false false"},
        {SDL_Keymod(KMOD_NUM | KMOD_SCROLL | KMOD_SHIFT), "false true true false"},
    };
    for (const auto& c : cases) {
        SDL_SetModState(c.mods);
        EXPECT_EQ(Call("terminal.IsKeyToggled(const.vkCapital), terminal.IsKeyToggled(const.vkNumlock), "
                       "terminal.IsKeyToggled(const.vkScroll), terminal.IsKeyToggled(const.vkA)"),
                  c.caps)
            << c.mods;
    }
    SDL_SetModState(before);
    EXPECT_EQ(Reported(), "");
    // A missing and a mistyped argument both still answer false, so a script's condition keeps
    // working, and both leave a report.
    for (const char* call : {"terminal.IsKeyPressed()", "terminal.IsKeyToggled('x')"}) {
        EXPECT_EQ(Call(call), "false") << call;
        EXPECT_NE(Reported(), "") << call;
    }
}

// The message's code carries the button number. The test below shows 1 as the right button and 2
// as the middle one, while the script's results run left, right, middle.
Window::Message Button(Window::MessageKind kind, int32_t button) {
    Window::Message m;
    m.kind = kind;
    m.code = button;
    return m;
}

TEST_F(Input, MouseButtonsLeftRightMiddle) {
    EXPECT_EQ(Call("terminal.IsLRMMouseButtonPressed()"), "false false false");
    Term::WindowProc(Button(Window::MessageKind::ButtonDown, 1));
    EXPECT_EQ(Call("terminal.IsLRMMouseButtonPressed()"), "false true false");
    Term::WindowProc(Button(Window::MessageKind::ButtonDown, 2));
    EXPECT_EQ(Call("terminal.IsLRMMouseButtonPressed()"), "false true true");
    Term::WindowProc(Button(Window::MessageKind::ButtonUp, 1));
    Term::WindowProc(Button(Window::MessageKind::ButtonUp, 2));
    EXPECT_EQ(Call("terminal.IsLRMMouseButtonPressed()"), "false false false");
    Term::DispatchEvents();  // the queued button events go nowhere
}

TEST_F(Input, SetMousePosMovesTheCursorInTheWindow) {
    // SDL reads this variable when its video starts, so it must be set before Init opens the
    // window.
    TestSupport::ScopedEnv driver("SDL_VIDEODRIVER", "dummy");
    ASSERT_TRUE(QAR::RenderWindow::Init(0, "Solvara3", 640, 480, 0));
    Run("terminal.SetMousePos(point(17, 19))");
    // Both start at -1, a value the test never sets, so a getter that writes nothing cannot pass.
    int32_t x = -1, y = -1;
    QAR::GetCursorClientPos(x, y);
    EXPECT_EQ(x, 17);
    EXPECT_EQ(y, 19);
    EXPECT_EQ(Reported(), "");
    EXPECT_EQ(Call("terminal.SetMousePos(3)"), "");
    EXPECT_NE(Reported(), "");
    Term::Done();
    Term::DispatchEvents();
}

TEST_F(Input, GetMousePosIsTheLastPositionWithoutHeight) {
    // The expected position is read from the terminal instead of being fixed, because earlier
    // tests may have moved it.
    const QAR::Point last = Term::GetLastMousePos();
    EXPECT_EQ(Call("terminal.GetMousePos():x(), terminal.GetMousePos():y()"),
              std::to_string(last.x) + " " + std::to_string(last.y));
}

}  // namespace
}  // namespace VYK
