/*
 * Checks how ReadDebugConfig turns config.ini, served from an in-memory root, into crash, dump,
 * map and category settings, and how DefaultMapFile derives a path. The settings outlive a test,
 * so tests that change them declare a SettingsGuard first, and its destructor puts them back last.
 */
#include "QAR/crDebugConfig.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "QAR/crDebug.h"
#include "support/MemoryFileSystem.h"

using namespace QAR;

namespace {

// Restores the settings a test changes.
struct SettingsGuard {
    std::string crash = GetCrashFolder(), dump = GetMinidumpFile(), mapFolder = GetMapFolder(), mapFile = GetMapFile();
    ~SettingsGuard() {
        SetCrashFolder(crash);
        SetMinidumpFile(dump);
        SetMapFile(mapFolder, mapFile);
        // Category states are not saved, just switched on, so a test that disables another
        // category must add its name here.
        for (const char* name : {"realm", "GO", "Core"}) SetCategoryEnabled(name, true);
    }
};

}  // namespace

TEST(DebugConfig, MissingFileChangesNothing) {
    SettingsGuard guard;
    TestSupport::ScopedMemoryRoot root;
    SetCrashFolder("crashes/");
    ReadDebugConfig();
    EXPECT_EQ(GetCrashFolder(), "crashes/");
    EXPECT_TRUE(Cat::realm.IsEnabled());
}

TEST(DebugConfig, CategoriesAndCrashLocations) {
    SettingsGuard guard;
    TestSupport::ScopedMemoryRoot root;
    root.fs->files["config.ini"] =
        "[Debug]\r\n"
        "Crash folder = D:\\dumps\\crashes\\\r\n"
        "MiniDump file = dumps/run.dmp\r\n"
        "[Debug Categories]\r\n"
        "realm = 0\r\n"
        "GO = 2\r\n"
        "Core = 0x0\r\n"
        "NoSuchCategory = 1\r\n";
    // Off beforehand, so the check below proves that the value 2 turns it on.
    Cat::GO.SetEnabled(false);
    ReadDebugConfig();
    EXPECT_FALSE(Cat::realm.IsEnabled());
    EXPECT_TRUE(Cat::GO.IsEnabled());
    EXPECT_FALSE(Cat::Core.IsEnabled());
    EXPECT_EQ(GetCrashFolder(), "D:/dumps/crashes/");
    EXPECT_EQ(GetMinidumpFile(), "dumps/run.dmp");
}

TEST(DebugConfig, MapFolderAloneNamesTheMapAfterTheTimeStamp) {
    SettingsGuard guard;
    TestSupport::ScopedMemoryRoot root;
    root.fs->files["config.ini"] = "[Debug]\nMap folder=maps\\x64\n";
    ReadDebugConfig();
    char expected[64];
    // With only a folder given, the stamp names the file in eight hex digits: 0x5f3a2b would give
    // maps/x64/005f3a2b.map.
    std::snprintf(expected, sizeof expected, "maps/x64/%08x.map", GetLinkTimeStamp());
    EXPECT_EQ(GetMapFolder(), "maps/x64/");
    EXPECT_EQ(GetMapFile(), expected);

    // A configured file is taken as written, without the folder from the earlier read.
    root.fs->files["config.ini"] = "[Debug]\nMap file=symbols/game.map\n";
    ReadDebugConfig();
    EXPECT_EQ(GetMapFile(), "symbols/game.map");
}

TEST(DebugConfig, DefaultMapFileSitsBesideTheExecutable) {
    EXPECT_EQ(DefaultMapFile("/opt/game/solvara3"), "/opt/game/solvara3.map");
    // Only a dot after the last slash starts an extension, so game.d stays whole.
    EXPECT_EQ(DefaultMapFile("/opt/game.d/run.bin"), "/opt/game.d/run.map");
    EXPECT_EQ(DefaultMapFile("/opt/game.d/run"), "/opt/game.d/run.map");
}
