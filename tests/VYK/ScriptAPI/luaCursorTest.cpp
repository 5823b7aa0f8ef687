// The mouse cursor functions on the real script state, over the application's cursor choice: the
// rule as a table of steps, argument errors that change nothing, and the hidden flag that an
// inactive window overrides.
#include "VYK/ScriptAPI/luaCursor.h"

#include "QAR/crTerminal.h"
#include "ScriptSessionSupport.h"
#include "VYK/App/appGameApp.h"
#include "VYK/ScriptAPI/luaLibraries.h"

namespace {

// The choice the application keeps, reached through the shell as the scripts reach the real one.
VYK::CursorChoice g_choice;

// The lambdas capture nothing and write to g_choice, a namespace variable, so they fit plain
// callback fields. In setCursorFile a value other than Wait or Override lands in defaultFile.
const VYK::ShellServices kCursorShell{
    .setCursorBusy = [](bool busy) { g_choice.busy = busy; },
    .setCursorFile =
        [](VYK::ShellServices::CursorFile which, const char* file) {
            using File = VYK::ShellServices::CursorFile;
            (which == File::Wait ? g_choice.waitFile : which == File::Override ? g_choice.overrideFile
                                                                               : g_choice.defaultFile) = file;
        },
    .currentCursor = [] { return g_choice.Current(); },
};

// Each test starts with a fresh choice and the cursor functions registered on a script state of
// its own. What lives outside the fixture, the shell services and the terminal state, is put back
// in TearDown.
class Cursor : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        // g_choice outlives the single test, so files or a busy flag set by the test before would
        // otherwise still show here.
        g_choice = VYK::CursorChoice();
        m_previous = VYK::GetShellServices();
        VYK::SetShellServices(&kCursorShell);
        VYK::RegisterCursorFunctions(L);
    }
    void TearDown() override {
        // The terminal state is static, and the hidden-cursor test ends with the window inactive.
        // Without these two calls a later test would start with a hidden cursor.
        QAR::Terminal::SetActive(true);
        QAR::Terminal::ShowMouseCursor();
        VYK::SetShellServices(m_previous);
        HostState::TearDown();
    }

private:
    const VYK::ShellServices* m_previous = nullptr;
};

// The steps build on each other: each row starts from the state the row before left. While busy,
// the wait file hides the override, yet an override set meanwhile is kept: 'ui/arrow.tga' shows
// only once busy is false again. A missing argument or nil clears the override and uncovers the
// default.
TEST_F(Cursor, TheShownFileFollowsTheRule) {
    const struct {
        const char* call;
        const char* shown;
    } steps[] = {
        {"", "Common/UI/cursor.tga"},
        {"SetUIMouseCursor('ui/hand.tga')", "ui/hand.tga"},
        {"SetWaitMouseCursor(true)", "Common/UI/waitcursor.tga"},
        {"SetWaitMouseCursorFile('ui/busy.tga')", "ui/busy.tga"},
        {"SetUIMouseCursor('ui/arrow.tga')", "ui/busy.tga"},
        {"SetWaitMouseCursor(false)", "ui/arrow.tga"},
        {"SetUIMouseCursor()", "Common/UI/cursor.tga"},
        {"SetUIMouseCursor('ui/hand.tga') SetUIMouseCursor(nil)", "Common/UI/cursor.tga"},
        {"SetAppMouseCursor('ui/default.tga')", "ui/default.tga"},
        {"SetAppMouseCursor('')", ""},
    };
    for (const auto& step : steps) {
        // The first call is empty, so its row checks the initial default.
        Run(step.call);
        EXPECT_EQ(Eval("return GetMouseCursor()"), step.shown) << step.call;
        EXPECT_EQ(Reported(), "") << step.call;
    }
}

TEST_F(Cursor, AWrongArgumentIsReportedAndChangesNothing) {
    // The override gives the refused calls something to disturb: a SetUIMouseCursor that took
    // effect would show another file.
    Run("SetUIMouseCursor('ui/hand.tga')");
    const struct {
        const char* call;
        const char* reported;
    } cases[] = {
        {"SetUIMouseCursor(5)", "arg 1 - 'string' expected, got 'number'"},
        {"SetUIMouseCursor('a.tga', 'b.tga')", "Invalid number of arguments - 1 expected, got 2"},
        {"SetAppMouseCursor()", "Invalid number of arguments - 1 expected, got 0"},
        {"SetWaitMouseCursorFile({})", "arg 1 - 'string' expected"},
        {"SetWaitMouseCursor('yes')", "arg 1 - 'boolean' expected"},
    };
    for (const auto& c : cases) {
        Run(c.call);
        EXPECT_NE(Reported().find(c.reported), std::string::npos) << c.call;
        EXPECT_EQ(Eval("return GetMouseCursor()"), "ui/hand.tga") << c.call;
    }
    // The override covers the default file, and the wait file shows only while busy, so a wrong
    // change to either would not appear in GetMouseCursor. They are checked in the choice itself.
    EXPECT_EQ(g_choice.waitFile, "Common/UI/waitcursor.tga");
    EXPECT_EQ(g_choice.defaultFile, "Common/UI/cursor.tga");
    EXPECT_FALSE(g_choice.busy);
}

TEST_F(Cursor, HiddenWhenAskedOrWhileTheWindowIsInactive) {
    QAR::Terminal::SetActive(true);
    EXPECT_EQ(Eval("ShowMouseCursor() return tostring(IsMouseCursorHidden())"), "false");
    EXPECT_EQ(Eval("HideMouseCursor() return tostring(IsMouseCursorHidden())"), "true");
    EXPECT_EQ(Eval("ShowMouseCursor() return tostring(IsMouseCursorHidden())"), "false");
    QAR::Terminal::SetActive(false);
    // The script has just asked for the cursor, and it still counts as hidden because the window
    // is inactive.
    EXPECT_EQ(Eval("ShowMouseCursor() return tostring(IsMouseCursorHidden())"), "true");
}

}  // namespace
