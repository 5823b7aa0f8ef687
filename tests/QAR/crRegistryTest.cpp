/*
 * Tests a registry that is kept as a text file, registry.ini, in the user's configuration folder.
 * The tests open keys through RegistryOpenKey, which returns nullptr on success, change values
 * through the Sys functions, and then check either the values read back or the file itself. The
 * fixture is built anew for each test, so each starts with its own UserFolders object.
 */
#include "QAR/crRegistry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/UserFolders.h"

using namespace QAR;

namespace {

class Registry : public ::testing::Test {
protected:
    TestSupport::UserFolders folders;
    // Reads the file from disk, so it shows only what has already been written out.
    std::string StoreText() const { return folders.Dir().Read("config/solvara3/registry.ini"); }
};

}  // namespace

TEST_F(Registry, OpenCreatesAMissingKeyAndOpensAnExistingOne) {
    RegKey key = kRegNone;
    // Read access is enough to create the missing key, and the file holds it as soon as the call
    // returns.
    ASSERT_EQ(RegistryOpenKey(kRegLocalMachine, "Software\\Velorash Games", kRegAccessRead, key), nullptr);
    EXPECT_NE(key, kRegNone);
    EXPECT_NE(StoreText().find("[HKEY_LOCAL_MACHINE\\Software\\Velorash Games]"), std::string::npos);

    // A parent of a stored key exists; key names match without regard to case.
    RegKey other = kRegNone;
    EXPECT_TRUE(Sys::RegOpenKey(kRegLocalMachine, "Software", false, false, &other));
    Sys::RegCloseKey(other);
    EXPECT_TRUE(Sys::RegOpenKey(kRegLocalMachine, "SOFTWARE\\velorash games", false, false, &other));
    // The path shows the spelling used to open the key, not the stored one.
    EXPECT_EQ(Sys::RegKeyPath(other), "HKEY_LOCAL_MACHINE\\SOFTWARE\\velorash games");
    Sys::RegCloseKey(other);
    EXPECT_FALSE(Sys::RegOpenKey(kRegLocalMachine, "Software\\Nobody", false, false, &other));

    // Opening it again neither fails nor stores it twice; the old handle is closed first.
    const RegKey first = key;
    ASSERT_EQ(RegistryOpenKey(kRegLocalMachine, "software\\VELORASH GAMES", kRegAccessRead, key), nullptr);
    // A closed handle has an empty path, which shows that the call let go of the old one.
    EXPECT_EQ(Sys::RegKeyPath(first), "");
    const std::string text = StoreText();
    // The first and the last match are at the same place, so the text occurs once.
    EXPECT_EQ(text.find("Velorash Games]"), text.rfind("Velorash Games]"));

    // The in/out handle may be the parent itself.
    ASSERT_EQ(RegistryOpenKey(key, "Sub", kRegAccessRead, key), nullptr);
    EXPECT_EQ(Sys::RegKeyPath(key), "HKEY_LOCAL_MACHINE\\software\\VELORASH GAMES\\Sub");
    RegistryCloseKey(key);
    EXPECT_EQ(key, kRegNone);
}

TEST_F(Registry, ValueNamesMatchExactly) {
    RegKey key = kRegNone;
    ASSERT_EQ(RegistryOpenKey(kRegCurrentUser, "App", kRegAccessRead | kRegAccessWrite, key), nullptr);
    ASSERT_TRUE(Sys::RegSetString(key, "AppName", "Island"));
    ASSERT_TRUE(Sys::RegSetDword(key, "LastRun", 42));
    EXPECT_EQ(RegistryReadString(key, "AppName"), "Island");
    // Unlike key names, value names are compared with case, and a trailing space counts too.
    EXPECT_EQ(RegistryReadString(key, "appname"), "");
    EXPECT_EQ(RegistryReadString(key, "AppName "), "");
    EXPECT_EQ(RegistryReadString(key, "LastRun"), "");  // not a string value
    EXPECT_EQ(RegistryReadString(kRegNone, "AppName"), "");

    // This makes a second value beside AppName, so each can be changed or deleted without touching
    // the other.
    ASSERT_TRUE(Sys::RegSetString(key, "appname", "other"));
    ASSERT_TRUE(Sys::RegSetString(key, "AppName", "Island 2"));
    EXPECT_EQ(RegistryReadString(key, "AppName"), "Island 2");
    EXPECT_EQ(RegistryReadString(key, "appname"), "other");
    EXPECT_TRUE(Sys::RegDeleteValue(key, "appname"));
    EXPECT_FALSE(Sys::RegDeleteValue(key, "appname"));
    EXPECT_EQ(RegistryReadString(key, "AppName"), "Island 2");
    RegistryCloseKey(key);

    // A read-only handle cannot change values.
    ASSERT_EQ(RegistryOpenKey(kRegCurrentUser, "App", kRegAccessRead, key), nullptr);
    EXPECT_FALSE(Sys::RegSetString(key, "AppName", "x"));
    RegistryCloseKey(key);
}

// Setting a value to what it holds leaves the store's file alone (it is replaced whole on every
// write, so a rewrite shows as a new file); a different value or type is written.
TEST_F(Registry, SameValueAgainLeavesTheStoreAlone) {
    RegKey key = kRegNone;
    ASSERT_EQ(RegistryOpenKey(kRegCurrentUser, "App", kRegAccessRead | kRegAccessWrite, key), nullptr);
    ASSERT_TRUE(Sys::RegSetString(key, "Path", "/games/island/"));
    ASSERT_TRUE(Sys::RegSetDword(key, "Runs", 3));
    const std::string file = folders.Dir() / "config/solvara3/registry.ini";
    const auto identity = [&file] {
        struct stat st{};
        // Inode 0 stands for a file that cannot be found.
        return stat(file.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t before = identity();
    // Without this check a missing store would compare equal to itself below and pass.
    ASSERT_NE(before, ino_t(0));
    EXPECT_TRUE(Sys::RegSetString(key, "Path", "/games/island/"));
    EXPECT_TRUE(Sys::RegSetDword(key, "Runs", 3));
    EXPECT_EQ(identity(), before);

    // Each change is a new file: another text, another number, another type of the same name.
    ino_t last = before;
    const auto rewritten = [&] {
        const ino_t now = identity();
        const bool isNew = now != last;
        last = now;
        return isNew;
    };
    EXPECT_TRUE(Sys::RegSetString(key, "Path", "/games/island 2/"));
    EXPECT_TRUE(rewritten());
    EXPECT_TRUE(Sys::RegSetDword(key, "Runs", 0));
    EXPECT_TRUE(rewritten());
    EXPECT_TRUE(Sys::RegSetString(key, "Runs", ""));  // both empty
    EXPECT_TRUE(rewritten());
    EXPECT_EQ(RegistryReadString(key, "Path"), "/games/island 2/");
    EXPECT_NE(StoreText().find("\"Runs\"=\"\""), std::string::npos);
    RegistryCloseKey(key);
}

TEST_F(Registry, TextsSurviveTheFileWhateverTheyHold) {
    RegKey key = kRegNone;
    ASSERT_EQ(RegistryOpenKey(kRegCurrentUser, "Texts", kRegAccessWrite, key), nullptr);
    // Holds the characters that mean something in the file format, such as quotes, backslashes,
    // brackets and equals signs, along with line breaks and a control character.
    const std::string tricky = "a \"quoted\" C:\\path\\ = [x]\nline two\r\x01 end";
    ASSERT_TRUE(Sys::RegSetString(key, "name \"with\" = signs", tricky));
    ASSERT_TRUE(Sys::RegSetString(key, "empty", ""));
    EXPECT_EQ(RegistryReadString(key, "name \"with\" = signs"), tricky);
    std::vector<Sys::RegValue> values;
    ASSERT_TRUE(Sys::RegEnumValues(key, &values));
    // An empty text is still a value and must be listed.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[1].name, "empty");
    RegistryCloseKey(key);
}

TEST_F(Registry, HandEditedStoreKeepsWhatItCanRead) {
    // Bad lines are dropped one by one and reading goes on. Refused here are an unclosed name, an
    // unknown escape, a hex escape with one digit, text after the closing quote and a nine-digit
    // dword. Of two values with the same name the first wins. The key "game" adds to "Game", a
    // line of 2097152 letters is passed over, and the last line counts without a line break.
    folders.Dir().Write("config/solvara3/registry.ini",
                        "garbage before any key\n"
                        "[HKEY_CURRENT_USER\\Game]\r\n"
                        "\"Good\"=\"yes\"\r\n"
                        "\"Unterminated=\"x\n"
                        "\"BadEscape\"=\"\\q\"\n"
                        "\"BadHex\"=\"\\x4\"\n"
                        "\"Trailing\"=\"a\"b\n"
                        "\"Dword\"=dword:123456789\n"
                        "\"Good\"=\"second\"\n"
                        "\"Hex\"=\"\\x41\\x62\"\n"
                        "[]\n"
                        "[HKEY_CURRENT_USER\\game]\n"
                        "\"Late\"=\"merged\"\n" +
                            std::string(2 << 20, 'z') + "\n\"Last\"=\"kept\"");
    RegKey key = kRegNone;
    ASSERT_EQ(RegistryOpenKey(kRegCurrentUser, "Game", kRegAccessRead, key), nullptr);
    std::vector<Sys::RegValue> values;
    ASSERT_TRUE(Sys::RegEnumValues(key, &values));
    std::vector<std::string> names;
    for (const auto& v : values) names.push_back(v.name);
    // The values come in file order, with those from both spellings of the key in one list.
    EXPECT_EQ(names, (std::vector<std::string>{"Good", "Hex", "Late", "Last"}));
    EXPECT_EQ(RegistryReadString(key, "Good"), "yes");
    EXPECT_EQ(RegistryReadString(key, "Hex"), "Ab");
    RegistryCloseKey(key);
}

TEST_F(Registry, KeyThatCanNeitherBeOpenedNorCreatedReportsTheFailure) {
    // The config root lies below a plain file, so the store can never be written.
    folders.Dir().Write("blocker", "x");
    // A folder cannot be made below a plain file, so creating the key fails after opening it has
    // failed.
    setenv("XDG_CONFIG_HOME", (folders.Dir() / "blocker/config").c_str(), 1);
    RegKey key = kRegNone;
    EXPECT_EQ(RegistryOpenKey(kRegLocalMachine, "Software", kRegAccessRead, key), Err::RegistryKey);
    EXPECT_EQ(key, kRegNone);
    // The message is compared letter for letter, so its spelling is part of the test.
    EXPECT_STREQ(FindThreadErrorSlot(), "Registry Key Error -> Erorr creating key Software");
}

TEST_F(Registry, InvalidKeyNamesAreRefused) {
    // Refused are an empty part in the middle, at the start or at the end of the path, and control
    // characters.
    const char* names[] = {"a\\\\b", "\\a", "a\\", "bad\nname", "tab\tname"};
    for (const char* name : names) {
        RegKey key = kRegNone;
        EXPECT_EQ(RegistryOpenKey(kRegCurrentUser, name, kRegAccessRead, key), Err::RegistryKey) << name;
    }
    RegKey key = kRegNone;
    // A key name may have up to 255 characters, so 256 is the first length refused.
    EXPECT_EQ(RegistryOpenKey(kRegCurrentUser, std::string(256, 'k').c_str(), kRegAccessRead, key), Err::RegistryKey);
    EXPECT_EQ(RegistryOpenKey(kRegCurrentUser, std::string(255, 'k').c_str(), kRegAccessRead, key), nullptr);
    RegistryCloseKey(key);
    // A handle that is not open is no parent.
    EXPECT_EQ(RegistryOpenKey(12345, "x", kRegAccessRead, key), Err::RegistryKey);
}
