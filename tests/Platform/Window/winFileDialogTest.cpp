// The file-dialog provider: zenity's argument vector for a dialog, and the zenity provider run
// against a fake zenity on PATH that records the arguments it got and answers as the test says;
// headless, without zenity and with a text too long for one argument no dialog runs.
#include "Platform/Window/winFileDialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

using Window::FileDialog;
using Window::FileDialogAnswer;
using Strings = std::vector<std::string>;

TEST(ZenityArguments, FromTheDialog) {
    constexpr char kFilter[] = "Scripts (*.lua)\0*.lua;*.luac\0All files\0*.*\0";  // and the closing zero
    const std::string filter(kFilter, sizeof kFilter);
    const struct {
        FileDialog dialog;
        Strings args;
    } cases[] = {
        {{}, {"zenity", "--file-selection"}},
        {{false, "/home/u/maps", "Scripts", filter, true},
         {"zenity", "--file-selection", "--filename=/home/u/maps/Scripts", "--file-filter=Scripts (*.lua) | *.lua *.luac",
          "--file-filter=All files | *"}},
        {{true, "/data/", "island.map", "", false}, {"zenity", "--file-selection", "--save", "--filename=/data/island.map"}},
        {{true, "", "a b;$(rm x)", "", false}, {"zenity", "--file-selection", "--save", "--filename=a b;$(rm x)"}},
        // A label without its patterns is dropped; a last pair without its closing zero counts.
        {{false, "/f", "", std::string("Maps\0*.map", 10), true},
         {"zenity", "--file-selection", "--filename=/f/", "--file-filter=Maps | *.map"}},
        {{false, "", "", std::string("Maps", 4), true}, {"zenity", "--file-selection"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Window::ZenityArguments(c.dialog), c.args) << c.dialog.fileName;
}

// A fake zenity in a folder of its own, put first on PATH, on a display that is not headless.
class FakeZenity : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("bin/zenity",
                  "#!/bin/sh\n"
                  ": > \"$ZENITY_ARGS\"\n"
                  "printf '%s\\0' \"$0\" \"$@\" >> \"$ZENITY_ARGS\"\n"
                  "printf '%s\\n' \"$ZENITY_ANSWER\"\n"
                  "exit \"$ZENITY_EXIT\"\n");
        ASSERT_EQ(chmod((dir / "bin/zenity").c_str(), 0755), 0);
    }
    // The arguments the fake got, its own path first; empty when it did not run.
    Strings Recorded() const {
        Strings args;
        const std::string text = dir.Read("args");
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\0', at);
            args.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return args;
    }

    TestSupport::TempDir dir;
    TestSupport::ScopedEnv path{"PATH", (dir.Path() + "/bin:/usr/bin:/bin").c_str()};
    TestSupport::ScopedEnv display{"DISPLAY", ":97"};
    TestSupport::ScopedEnv driver{"SDL_VIDEODRIVER", "x11"};
    TestSupport::ScopedEnv argsFile{"ZENITY_ARGS", (dir.Path() + "/args").c_str()};
    TestSupport::ScopedEnv answer{"ZENITY_ANSWER", "/home/u/a b/$(x);.map"};
    TestSupport::ScopedEnv exitCode{"ZENITY_EXIT", "0"};
};

TEST_F(FakeZenity, ChosenPathComesBackAsTheDialogGaveIt) {
    std::string chosen = "old";
    const FileDialog dialog{true, "/maps", "new $(touch " + dir.Path() + "/hit).map", std::string("Maps\0*.map\0", 11),
                            false};
    EXPECT_EQ(Window::ShowFileDialog(dialog, chosen), FileDialogAnswer::Chosen);
    EXPECT_EQ(chosen, "/home/u/a b/$(x);.map");
    Strings want = Window::ZenityArguments(dialog);
    want[0] = dir.Path() + "/bin/zenity";
    EXPECT_EQ(Recorded(), want);
    EXPECT_FALSE(dir.Exists("hit"));
}

TEST_F(FakeZenity, AnyOtherExitIsACancel) {
    for (const char* code : {"1", "5", "255"}) {
        TestSupport::ScopedEnv exit("ZENITY_EXIT", code);
        std::string chosen = "old";
        EXPECT_EQ(Window::ShowFileDialog(FileDialog{}, chosen), FileDialogAnswer::Cancelled) << code;
        EXPECT_EQ(chosen, "") << code;
    }
}

TEST_F(FakeZenity, NoDialogRunsHeadlessOrWithoutZenity) {
    std::string chosen;
    {
        TestSupport::ScopedEnv dummy("SDL_VIDEODRIVER", "dummy");
        EXPECT_EQ(Window::ShowFileDialog(FileDialog{}, chosen), FileDialogAnswer::Cancelled);
    }
    {
        TestSupport::ScopedEnv noZenity("PATH", (dir.Path() + "/none").c_str());
        EXPECT_EQ(Window::ShowFileDialog(FileDialog{}, chosen), FileDialogAnswer::Cancelled);
    }
    EXPECT_TRUE(Recorded().empty());
}

TEST_F(FakeZenity, ATextTooLongForOneArgumentShowsNoDialog) {
    FileDialog dialog;
    dialog.fileName.assign(200000, 'n');
    std::string chosen;
    EXPECT_EQ(Window::ShowFileDialog(dialog, chosen), FileDialogAnswer::TooLong);
    EXPECT_TRUE(Recorded().empty());
}

TEST_F(FakeZenity, AnInstalledProviderAnswersInstead) {
    Window::SetFileDialogProvider([](const FileDialog& d, std::string& p) {
        p = d.folder + "|" + d.fileName;
        return FileDialogAnswer::Chosen;
    });
    std::string chosen;
    EXPECT_EQ(Window::ShowFileDialog(FileDialog{false, "f", "n", "", true}, chosen), FileDialogAnswer::Chosen);
    Window::SetFileDialogProvider(nullptr);
    EXPECT_EQ(chosen, "f|n");
    EXPECT_TRUE(Recorded().empty());
}

}  // namespace
