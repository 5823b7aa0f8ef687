// The per-user folders mounted into the virtual file system.
#include "appTestSupport.h"

#include <sys/stat.h>

namespace {

using AppTest::BootFixture;
using AppTest::ReadRoot;

using UserFolderMounts = BootFixture;

// True only for an existing directory: a missing path, which makes stat fail, and a plain file
// both give false.
bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST_F(UserFolderMounts, AppDataAndMyDocumentsLeadToThePerUserFolders) {
    ASSERT_EQ(VYK::bootInit_FileSystems(game.Path().c_str()), nullptr);
    ASSERT_TRUE(VYK::MountUserFolders(false));

    // The trailing slash matters: the watch key below is built by appending "write/" straight to
    // this string.
    const std::string user = users.Data() + "/Solvara3 Demo/";
    EXPECT_EQ(VYK::GetUserFolder(), user);
    EXPECT_EQ(VYK::GetDocumentsFolder(), users.Home() + "/Pictures/Solvara3 Demo/");
    ASSERT_EQ(QAR::FSWriteFile("saved", "AppData/save.txt"), nullptr);
    ASSERT_EQ(QAR::FSWriteFile("shot", "MyDocuments/shot.txt"), nullptr);
    // Reading the real disk shows where the mount leads: "AppData/save.txt" lands in the "write"
    // subfolder of the user folder, not in the folder itself.
    EXPECT_EQ(users.Dir().Read("data/Solvara3 Demo/write/save.txt"), "saved");
    EXPECT_EQ(users.Dir().Read("home/Pictures/Solvara3 Demo/write/shot.txt"), "shot");
    EXPECT_EQ(ReadRoot("AppData/save.txt"), "saved");

    // The change monitor learns where each mount lies on disk.
    const auto& watched = QAR::GetWatchedFolders();
    // Keys are disk paths ending in a slash, values are mount names without one. The assertion
    // that follows keeps a failed lookup from being dereferenced.
    const auto appData = watched.find(user + "write/");
    ASSERT_NE(appData, watched.end());
    EXPECT_EQ(appData->second, "AppData");

    VYK::UnmountUserFolders();
    EXPECT_EQ(ReadRoot("AppData/save.txt"), "<missing>");
    EXPECT_EQ(ReadRoot("MyDocuments/shot.txt"), "<missing>");
}

TEST_F(UserFolderMounts, TheRegistryAppNameNamesTheFolder) {
    // Set before the boot and mount calls; the value then takes the place of "Solvara3 Demo" in
    // the disk path.
    SetAppValue("AppName", "Island Saves");
    ASSERT_EQ(VYK::bootInit_FileSystems(game.Path().c_str()), nullptr);
    ASSERT_TRUE(VYK::MountUserFolders(false));
    ASSERT_EQ(QAR::FSWriteFile("x", "AppData/x.txt"), nullptr);
    EXPECT_EQ(users.Dir().Read("data/Island Saves/write/x.txt"), "x");
}

TEST_F(UserFolderMounts, TheScriptFallbackIsMountedOnlyWhenItExists) {
    ASSERT_EQ(VYK::bootInit_FileSystems(game.Path().c_str()), nullptr);
    const std::string scripts = VYK::GetDevelopmentRoot() + "VYK/Scripts";
    // The test needs this folder absent, since the checks below expect the fallback to mount
    // nothing; a real one beside the build stops the test here.
    ASSERT_FALSE(IsFolder(scripts)) << "a developer script folder lies beside the build";
    VYK::MountScriptFolderFallback();
    EXPECT_FALSE(IsFolder(scripts));  // never made
    EXPECT_FALSE(QAR::FSExists("Data/VYK"));

    // With "Data/VYK" present in the game folder nothing is mounted over it.
    game.Write("Data/VYK/own.lua", "mine");
    VYK::MountScriptFolderFallback();
    EXPECT_EQ(ReadRoot("Data/VYK/own.lua"), "mine");
}

TEST_F(UserFolderMounts, AFolderThatCannotBeMadeIsNotMounted) {
    ASSERT_EQ(VYK::bootInit_FileSystems(game.Path().c_str()), nullptr);
    users.Dir().Write("blocker", "a file where a folder should be");
    // A plain file cannot have children, so making "blocker/sub/" fails whatever the permissions
    // of the user running the test.
    EXPECT_FALSE(VYK::MountTransFolder(users.Dir() / "blocker/sub/", "Blocked"));
    EXPECT_NE(Log().find("Can't create path: " + (users.Dir() / "blocker/sub/")), std::string::npos);
}

}  // namespace
