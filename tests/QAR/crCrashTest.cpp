#include "QAR/crCrash.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Platform/Window/winDialog.h"

namespace {

// Records every dialog shown and answers with a scripted button.
struct DialogRecorder {
    static inline std::vector<std::string> titles;
    static inline std::vector<std::string> texts;
    static inline std::vector<std::string> labels;
    static inline int answer = QAR::kDialogIgnore;
    static inline bool reenter = false;
    static inline bool innerResult = true;

    static int Respond(const char* title, const char* text, const Window::DialogButton* buttons, int count, int) {
        titles.push_back(title);
        texts.push_back(text);
        labels.clear();
        for (int i = 0; i < count; ++i) labels.push_back(buttons[i].label);
        if (reenter) innerResult = QAR::LuaErrorDialog("inner");
        return answer;
    }
};

class ScriptDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        DialogRecorder::titles.clear();
        DialogRecorder::texts.clear();
        DialogRecorder::answer = QAR::kDialogIgnore;
        DialogRecorder::reenter = false;
        QAR::ResetScriptDialogs();
        QAR::SetLuaErrorMessageEnabled(true);
        Window::SetDialogResponder(&DialogRecorder::Respond);
    }
    void TearDown() override {
        Window::SetDialogResponder(nullptr);
        QAR::ResetScriptDialogs();
    }
};

TEST_F(ScriptDialogTest, ErrorDialogShowsFourButtonsAndAnswers) {
    EXPECT_FALSE(QAR::LuaErrorDialog("boom"));
    ASSERT_EQ(DialogRecorder::titles.size(), 1u);
    EXPECT_EQ(DialogRecorder::titles[0], "Lua error");
    EXPECT_EQ(DialogRecorder::texts[0], "boom");
    EXPECT_EQ(DialogRecorder::labels, (std::vector<std::string>{"&Debug", "&Abort", "&Ignore", "Ig&nore All"}));

    DialogRecorder::answer = QAR::kDialogDebug;
    EXPECT_TRUE(QAR::LuaErrorDialog("boom"));
    EXPECT_EQ(DialogRecorder::titles.size(), 2u);
}

TEST_F(ScriptDialogTest, IgnoreAllSuppressesLaterDialogsOfItsKindOnly) {
    DialogRecorder::answer = QAR::kDialogIgnoreAll;
    EXPECT_FALSE(QAR::LuaErrorDialog("first"));
    DialogRecorder::answer = QAR::kDialogDebug;
    EXPECT_FALSE(QAR::LuaErrorDialog("second"));
    EXPECT_FALSE(QAR::LuaErrorDialog("third"));
    EXPECT_EQ(DialogRecorder::titles.size(), 1u);

    // The assert dialog keeps its own ask-again flag.
    EXPECT_TRUE(QAR::LuaAssertDialog("a.lua", 1, "x"));
    EXPECT_EQ(DialogRecorder::titles.size(), 2u);
}

TEST_F(ScriptDialogTest, SwitchedOffOrReenteredShowsNothing) {
    QAR::SetLuaErrorMessageEnabled(false);
    EXPECT_FALSE(QAR::LuaErrorDialog("off"));
    EXPECT_FALSE(QAR::LuaAssertDialog("a.lua", 1, "off"));
    EXPECT_TRUE(DialogRecorder::titles.empty());

    QAR::SetLuaErrorMessageEnabled(true);
    DialogRecorder::reenter = true;
    DialogRecorder::innerResult = true;
    EXPECT_FALSE(QAR::LuaErrorDialog("outer"));
    EXPECT_FALSE(DialogRecorder::innerResult);
    EXPECT_EQ(DialogRecorder::titles.size(), 1u);
}

TEST_F(ScriptDialogTest, AssertDialogTextCutsTheFileToTwoComponents) {
    struct Case {
        const char* file;
        const char* expected;
    } cases[] = {
        {"Data\\Scripts\\Game\\units.lua", "Game\\units.lua(12): bad unit"},
        {"data/scripts/units.lua", "scripts/units.lua(12): bad unit"},
        {"scripts\\units.lua", "scripts\\units.lua(12): bad unit"},
        {"units.lua", "units.lua(12): bad unit"},
    };
    DialogRecorder::answer = QAR::kDialogIgnore;
    for (const Case& c : cases) {
        EXPECT_FALSE(QAR::LuaAssertDialog(c.file, 12, "bad unit"));
        EXPECT_EQ(DialogRecorder::texts.back(), c.expected) << c.file;
        EXPECT_EQ(DialogRecorder::titles.back(), "Lua assert failed");
    }
}

TEST_F(ScriptDialogTest, HeadlessAnswersIgnoreAtOnce) {
    Window::SetDialogResponder(nullptr);
    const char* old = getenv("SDL_VIDEODRIVER");
    const std::string saved = old ? old : "";
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    EXPECT_TRUE(Window::IsHeadless());
    EXPECT_EQ(QAR::ShowAssertDialog("Lua error", "headless"), QAR::kDialogIgnore);
    EXPECT_FALSE(QAR::LuaErrorDialog("headless"));
    if (old)
        setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
    else
        unsetenv("SDL_VIDEODRIVER");
}

TEST_F(ScriptDialogTest, AbortEndsTheProcessWithANonZeroCode) {
    DialogRecorder::answer = QAR::kDialogAbort;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QAR::LuaErrorDialog("abort me");
        _exit(0);  // not reached when the dialog ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), QAR::kAbortExitCode);
}

TEST(DialogProvider, StripsMnemonics) {
    struct Case {
        const char* label;
        const char* shown;
    } cases[] = {{"&Debug", "Debug"}, {"Ig&nore All", "Ignore All"}, {"A && B", "A & B"}, {"", ""}, {"trail&", "trail"}};
    for (const Case& c : cases) {
        char out[32];
        Window::StripMnemonic(c.label, out, sizeof out);
        EXPECT_STREQ(out, c.shown) << c.label;
    }
    char tiny[4];
    Window::StripMnemonic("&Abort", tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "Abo");
}

}  // namespace
