// The scripts' folder, path and UTF-8 functions: argument forms, path splitting, file sizes with
// the texture fall-back, on-disk paths and folders, the thousands separator and the Utf8 table on
// the edges of its texts.
#include "VYK/ScriptAPI/luaFolders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptSessionSupport.h"
#include "support/ScopedEnv.h"
#include "Platform/Window/winFileDialog.h"
#include "VYK/ScriptAPI/luaLibraries.h"
#include "support/NativeRoot.h"

namespace VYK {
namespace {

class Folders : public ScriptTest::HostState {
protected:
    // Registration needs the L that HostState::SetUp prepares, so the base call stays first.
    void SetUp() override {
        HostState::SetUp();
        RegisterFolderFunctions(L);
    }
    // Files written through native.dir are found by scripts under the same relative path.
    // GoogleTest builds a new fixture for each test, so each one gets its own root.
    TestSupport::ScopedNativeRoot native;
};

TEST_F(Folders, SplitPathAtTheLastSlashAndTheLastDotOfTheName) {
    // The three results are joined by single spaces, so an empty part shows only as a space:
    // "/top" gives '', 'top' and '', printed as " top ". The slash itself is dropped, which makes
    // the folder of "/top" empty too.
    const struct {
        const char* path;
        const char* parts;
    } cases[] = {
        {"Data/Maps/island.map.lua", "Data/Maps island.map lua"},
        {"readme", " readme "},
        {"a.b/c", "a.b c "},
        {"/top", " top "},
        {"folder/", "folder  "},
        {".hidden", "  hidden"},
        {"", "  "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Call(std::string("SplitPath('") + c.path + "')"), c.parts) << c.path;
    EXPECT_EQ(Reported(), "");
    for (const char* call : {"SplitPath()", "SplitPath('a', 'b')", "SplitPath({})"}) {
        EXPECT_EQ(Call(call), "") << call;
        EXPECT_NE(Reported(), "") << call;
    }
}

TEST_F(Folders, FileSizeFallsBackToTheTextureOfTheSameName) {
    // The three sizes differ, so a result tells which file was measured.
    native.dir.Write("Textures/x.dds", std::string(7, 'd'));
    native.dir.Write("Textures/y.tga", std::string(5, 't'));
    // A bait for 'a.b/c': cutting at the folder's dot would lead to this file and give 2 instead
    // of 0. In the same way 'Textures/x.a.b' would give 7 if it were cut at its first dot.
    native.dir.Write("a.dds", "dd");
    const struct {
        const char* call;
        const char* size;
    } cases[] = {
        {"FileSize('Textures/y.tga')", "5"},
        {"FileSize('Textures/x.tga')", "7"},    // missing: the ".dds" beside it
        {"FileSize('Textures/x.a.b')", "0"},    // only the last '.' is replaced
        {"FileSize('Textures/x')", "0"},        // no '.' in the name: nothing to fall back to
        {"FileSize('a.b/c')", "0"},             // a '.' in a folder is not the name's
        {"FileSize('Textures/z.tga')", "0"},
        {"FileSize()", "0"},                    // wrong forms give 0 and report nothing
        {"FileSize(1)", "0"},
        {"FileSize('Textures/y.tga', 1)", "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Call(c.call), c.size) << c.call;
    EXPECT_EQ(Reported(), "");
}

TEST_F(Folders, OnDiskPathsAndFolders) {
    native.dir.Write("Data/file.txt", "x");
    // Work and Plain differ in the .svn folder inside, which is what IsFolderSynched goes by here.
    // The files are written only so that their folders exist.
    native.dir.Write("Work/.svn/entries", "");
    native.dir.Write("Plain/file", "");
    const std::string& disk = native.dir.Path();
    // The script path is relative to the root, while the folder checks below are given full disk
    // paths.
    EXPECT_EQ(Call("ConvertToOSPath('Data/file.txt')"), disk + "/Data/file.txt");
    EXPECT_EQ(Call("IsFolderUnpacked('" + disk + "/Data')"), "true");
    EXPECT_EQ(Call("IsFolderUnpacked('" + disk + "/Data/file.txt')"), "false");
    EXPECT_EQ(Call("IsFolderUnpacked('" + disk + "/Missing')"), "false");
    EXPECT_EQ(Call("IsFolderSynched('" + disk + "/Work')"), "true");
    EXPECT_EQ(Call("IsFolderSynched('" + disk + "/Plain')"), "false");
    EXPECT_EQ(Reported(), "");
    // Unlike FileSize, a wrong argument count is reported here as well as answered with false.
    for (const char* call : {"IsFolderUnpacked()", "IsFolderSynched(1, 2)"}) {
        EXPECT_EQ(Call(call), "false") << call;
        EXPECT_NE(Reported(), "") << call;
    }
}

TEST_F(Folders, ThousandsSeparatorIsEmptyUnderCAndForAnUnknownLocale) {
    for (const char* locale : {"C", "xx_XX.NOPE"}) {
        // LC_ALL outranks LANG and the other LC_ variables, so the machine's own locale cannot add
        // a separator. The guard lasts for one pass of the loop.
        TestSupport::ScopedEnv all("LC_ALL", locale);
        EXPECT_EQ(Call("ThousandsSeparator()"), "") << locale;
    }
}

TEST_F(Folders, SetupDirectoriesMountsThroughTheShellWithOneBoolean) {
    // Static, so that the lambda below can reach it without a capture. It therefore outlives the
    // test and has to be cleared for a repeated run.
    static std::string s_calls;
    s_calls.clear();
    ShellServices shell;
    shell.mountUserFolders = [](bool portable) {
        s_calls += portable ? "local;" : "user;";
        return true;
    };
    // The shell is a local object, so the earlier pointer is kept and put back before the function
    // returns; otherwise the services would point at a dead object.
    const ShellServices* previous = GetShellServices();
    SetShellServices(&shell);
    EXPECT_EQ(Call("SetupDirectories(true)"), "");  // the mount's result is not the script's
    EXPECT_EQ(Call("SetupDirectories(false)"), "");
    EXPECT_EQ(Reported(), "");
    for (const char* call : {"SetupDirectories()", "SetupDirectories('yes')", "SetupDirectories(true, 1)"}) {
        EXPECT_EQ(Call(call), "") << call;
        EXPECT_NE(Reported(), "") << call;
    }
    // Exactly two entries: the three refused calls in the loop above never reached the mount.
    EXPECT_EQ(s_calls, "local;user;");
    SetShellServices(nullptr);
    EXPECT_EQ(Call("SetupDirectories(true)"), "");  // no shell: nothing to mount
    SetShellServices(previous);
}

// "\195\164" is a two-byte letter (a with diaeresis); "\226\130\172" the three-byte euro sign.
TEST_F(Folders, Utf8CountsAndMovesByLeadBytesWithinTheString) {
    // The backslashes are doubled so that Lua, not C++, decodes the bytes; a real zero byte would
    // cut the const char* text short. Advance works in byte offsets: in the six-byte sample the
    // letters start at 0, 2 and 3, so two steps from 0 end at 3. GetCharPos counts letters from 0
    // and returns the start and the end past the last byte, whereas IsAlpha counts from 1.
    const struct {
        const char* call;
        const char* result;
    } cases[] = {
        {"Utf8.len('ab\\195\\164')", "3"},
        {"Utf8.len('')", "0"},
        {"Utf8.len('a\\0bcd')", "1"},  // counting stops at the first zero byte
        {"Utf8.len('\\164\\164')", "0"},  // continuation bytes only
        {"Utf8.Advance('\\195\\164b\\226\\130\\172', 0, 1)", "2"},
        {"Utf8.Advance('\\195\\164b\\226\\130\\172', 0, 2)", "3"},
        {"Utf8.Advance('\\195\\164b\\226\\130\\172', 0, 9)", "6"},  // stops at the end
        {"Utf8.Advance('\\195\\164b\\226\\130\\172', 3, -1)", "2"},
        {"Utf8.Advance('\\195\\164b\\226\\130\\172', 5, -9)", "0"},  // stops at the first byte
        {"Utf8.Advance('abc', 3, 0)", "0"},   // an offset equal to the byte length
        {"Utf8.Advance('abc', -1, 1)", "0"},  // negative, taken unsigned
        {"Utf8.Advance('ab\\0cd', 3, -1)", "0"},  // past the first zero byte
        {"Utf8.Advance('ab\\0cd', 1, 5)", "2"},
        {"Utf8.GetCharPos('\\195\\164bc', 0)", "0 2"},
        {"Utf8.GetCharPos('\\195\\164bc', 1)", "2 3"},
        {"Utf8.GetCharPos('\\195\\164bc', 7)", "4 4"},  // past the end: an empty range at the end
        {"Utf8.GetCharPos('\\195\\164bc', -2)", "0 2"},
        {"Utf8.GetCharPos('a\\0b', 1)", "1 1"},
        {"Utf8.IsAlpha('1\\195\\164', 2)", "true"},
        {"Utf8.IsAlpha('1\\195\\164', 1)", "false"},
        {"Utf8.IsAlpha('\\226\\130\\172', 1)", "false"},
        {"Utf8.IsAlpha('ab', 0)", "false"},
        {"Utf8.IsAlpha('ab', 3)", "false"},
        {"Utf8.IsAlpha('a\\0b', 2)", "false"},  // the zero byte ends the text
    };
    for (const auto& c : cases) EXPECT_EQ(Call(c.call), c.result) << c.call;
    EXPECT_EQ(Reported(), "");
    // A refused call returns a single 0, even from GetCharPos, which otherwise gives two numbers,
    // and IsAlpha, which gives a boolean.
    const struct {
        const char* call;
        const char* result;
    } refused[] = {
        {"Utf8.len()", "0"},
        {"Utf8.len({})", "0"},
        {"Utf8.Advance('abc', 1)", "0"},
        {"Utf8.GetCharPos('abc')", "0"},
        {"Utf8.IsAlpha('abc', 'x')", "0"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(Call(c.call), c.result) << c.call;
        EXPECT_NE(Reported(), "") << c.call;
    }
}

// ---- file dialogs ---------------------------------------------------------------------------------

// The dialogs a test's provider was shown, and what it answers.
std::vector<Window::FileDialog> g_shown;
// Global because the provider is a plain function; SetUp sets it back to Chosen, since a test may
// leave another answer behind.
Window::FileDialogAnswer g_answer = Window::FileDialogAnswer::Chosen;

// The path is filled in whatever the answer, so a cancelled dialog that returns nothing to the
// script shows that the path was ignored.
Window::FileDialogAnswer RecordDialog(const Window::FileDialog& dialog, std::string& path) {
    g_shown.push_back(dialog);
    path = "/home/u/picked file.map";
    return g_answer;
}

class BrowseDialogs : public Folders {
protected:
    // Clears what an earlier test left in the globals before the recorder takes over the dialogs.
    void SetUp() override {
        Folders::SetUp();
        g_shown.clear();
        g_answer = Window::FileDialogAnswer::Chosen;
        Window::SetFileDialogProvider(RecordDialog);
    }
    // Takes the recorder out again, so that later tests do not end up in it.
    void TearDown() override {
        Window::SetFileDialogProvider(nullptr);
        Folders::TearDown();
    }
};

TEST_F(BrowseDialogs, ArgumentFormsShapeTheDialog) {
    const std::string folder = native.dir.Path();
    // The expected fields are save, folder, fileName, filter and mustExist. The filters contain
    // zero bytes, so their lengths are spelled out: "Maps", a zero and "*.map" make 10, a closing
    // zero 11. Opening offers the filter's first part as the file name, while saving takes its
    // third argument. An argument count outside the known forms still shows a dialog, but with
    // empty fields.
    const struct {
        std::string call;
        Window::FileDialog dialog;
    } cases[] = {
        {"OpenBrowseDialog('" + folder + "', 'Maps\\0*.map\\0')", {false, folder, "Maps", std::string("Maps\0*.map\0", 11), true}},
        {"OpenBrowseDialog('" + folder + "', 'Maps\\0*.map', false)", {false, folder, "Maps", std::string("Maps\0*.map", 10), false}},
        {"OpenBrowseDialog('" + folder + "')", {false, "", "", "", true}},  // one argument: no filter
        {"OpenBrowseDialog()", {false, "", "", "", true}},
        {"SaveBrowseDialog('" + folder + "', 'Maps\\0*.map', 'new.map')", {true, folder, "new.map", std::string("Maps\0*.map", 10), false}},
        {"SaveBrowseDialog('" + folder + "', 'Maps')", {true, folder, "", "Maps", false}},
        {"SaveBrowseDialog('" + folder + "', 'a', 'b', 'c')", {true, "", "", "", false}},
    };
    for (const auto& c : cases) {
        g_shown.clear();
        EXPECT_EQ(Call(c.call), "/home/u/picked file.map") << c.call;
        // ASSERT rather than EXPECT, because g_shown[0] below must not be read when no dialog was
        // shown.
        ASSERT_EQ(g_shown.size(), 1u) << c.call;
        const Window::FileDialog& d = g_shown[0];
        EXPECT_EQ(d.save, c.dialog.save) << c.call;
        EXPECT_EQ(d.folder, c.dialog.folder) << c.call;
        EXPECT_EQ(d.fileName, c.dialog.fileName) << c.call;
        // Both sides are std::string, so the comparison covers the bytes after the embedded zeros.
        EXPECT_EQ(d.filter, c.dialog.filter) << c.call;
        EXPECT_EQ(d.mustExist, c.dialog.mustExist) << c.call;
    }
    EXPECT_EQ(Reported(), "");
}

TEST_F(BrowseDialogs, CancelGivesNothingAndRefusalsShowNoDialog) {
    g_answer = Window::FileDialogAnswer::Cancelled;
    EXPECT_EQ(Call("OpenBrowseDialog('', '')"), "");
    EXPECT_EQ(Call("SaveBrowseDialog('', '')"), "");
    // Both calls did reach the provider, so the empty results come from the cancelling and not
    // from a refusal.
    EXPECT_EQ(g_shown.size(), 2u);
    // Emptied so that the check after the next two calls sees only theirs.
    g_shown.clear();
    // A folder that is no system path, and a text too long to hand over, are nil and the category.
    EXPECT_EQ(Call("SaveBrowseDialog('maps/a|b', '')"), "nil Invalid Char");
    EXPECT_EQ(Call("OpenBrowseDialog('maps/x?', '')"), "nil Invalid Char");
    EXPECT_TRUE(g_shown.empty());
    g_answer = Window::FileDialogAnswer::TooLong;
    EXPECT_EQ(Call("OpenBrowseDialog('', '')"), "nil File Sytem Error");
    EXPECT_EQ(Reported(), "");
    // Arguments of a wrong type return no value and are reported, whereas the nil results above
    // came without a report. The optional third argument differs: a boolean for opening, a string
    // for saving, so each function refuses the other's kind.
    for (const char* call : {"OpenBrowseDialog(1, '')", "OpenBrowseDialog('', '', 1)", "SaveBrowseDialog('', {})",
                             "SaveBrowseDialog('', '', false)"}) {
        g_shown.clear();
        EXPECT_EQ(Call(call), "") << call;
        EXPECT_NE(Reported(), "") << call;
        EXPECT_TRUE(g_shown.empty()) << call;
    }
}

TEST_F(BrowseDialogs, HeadlessTheSystemDialogCancelsAtOnce) {
    // Removes the recorder that SetUp installed, so the calls go to the system dialog.
    Window::SetFileDialogProvider(nullptr);
    // SDL's dummy driver has no display, so no window can open and wait for a user; the result is
    // the same as for a cancelled dialog.
    TestSupport::ScopedEnv driver("SDL_VIDEODRIVER", "dummy");
    EXPECT_EQ(Call("OpenBrowseDialog('', '')"), "");
    EXPECT_EQ(Call("SaveBrowseDialog('', '', 'x')"), "");
}

}  // namespace
}  // namespace VYK
