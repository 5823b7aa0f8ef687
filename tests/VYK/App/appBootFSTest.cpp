// The file systems of boot: the mount order of packs and folders and bad packs.
#include "appTestSupport.h"

namespace {

using AppTest::BootFixture;
using AppTest::PackBytes;
using AppTest::ReadRoot;

using Boot = BootFixture;

TEST_F(Boot, LaterPackGroupsOverrideEarlierOnesAndLooseFilesOverrideAll) {
    game.Write("Packs/Boot/base.zpk", PackBytes({{"Data/f.txt", "boot"}, {"Data/g.txt", "boot"}, {"Data/h.txt", "boot"}}));
    game.Write("Packs/Boot/Preload/pre.zpk", PackBytes({{"Data/f.txt", "preload"}}));
    game.Write("Packs/Patches/Boot/fix.zpk", PackBytes({{"Data/g.txt", "patch"}, {"Data/p.txt", "patch"}}));
    game.Write("Packs/late.zpk", PackBytes({{"Data/p.txt", "late pack"}, {"Data/late.txt", "late pack"}}));
    game.Write("Data/h.txt", "loose");
    game.Write("Data/p.txt", "loose");

    ASSERT_EQ(VYK::bootInit_FileSystems(game.Path().c_str()), nullptr);
    EXPECT_EQ(ReadRoot("Data/f.txt"), "preload");  // a preload pack over the boot pack
    EXPECT_EQ(ReadRoot("data/G.TXT"), "patch");    // a boot patch over the boot pack, any letter case
    EXPECT_EQ(ReadRoot("Data/h.txt"), "loose");    // the working folder over every pack
    EXPECT_EQ(ReadRoot("Data/late.txt"), "<missing>");
    // "write" reaches the working folder itself.
    EXPECT_EQ(ReadRoot("write/Data/h.txt"), "loose");

    EXPECT_EQ(VYK::MountPackFolder("Packs", false, false), nullptr);
    EXPECT_EQ(ReadRoot("Data/late.txt"), "late pack");
}

TEST_F(Boot, LooseFilesOverrideThePacksMountedByBootStart) {
    game.Write("Packs/late.zpk", PackBytes({{"Data/p.txt", "late pack"}, {"Data/q.txt", "late pack"}}));
    game.Write("Packs/Patches/fix.zpk", PackBytes({{"Data/q.txt", "patch"}}));
    game.Write("Data/p.txt", "loose");
    BootInit();
    BootStart();
    EXPECT_EQ(ReadRoot("Data/p.txt"), "loose");
    EXPECT_EQ(ReadRoot("Data/q.txt"), "patch");
}

TEST_F(Boot, BadPacksAreLoggedAndSkipped) {
    game.Write("Packs/Boot/a_bad.zpk", "this is not a block pool");
    game.Write("Packs/Boot/b_good.zpk", PackBytes({{"Data/ok.txt", "good"}}));
    game.Write("Packs/Boot/Persist/short.zpk", PackBytes({{"Data/x.txt", "x"}}).substr(0, 20));
    // A folder with the pack extension cannot be opened as a file.
    game.Write("Packs/Boot/c_folder.zpk/inside.txt", "");
    // A folder without packs, and no "Packs/Boot/Preload" at all, are no error.
    game.Write("Packs/Patches/Boot/readme.txt", "no packs here");

    ASSERT_EQ(VYK::bootInit_FileSystems(game.Path().c_str()), nullptr);
    EXPECT_EQ(ReadRoot("Data/ok.txt"), "good");
    const std::string log = Log();
    EXPECT_NE(log.find("could not load packfile Packs/Boot/a_bad.zpk : "), std::string::npos) << log;
    EXPECT_NE(log.find("could not load packfile Packs/Boot/Persist/short.zpk : "), std::string::npos) << log;
    EXPECT_NE(log.find("could not open packfile Packs/Boot/c_folder.zpk : "), std::string::npos) << log;
    EXPECT_EQ(log.find("b_good.zpk"), std::string::npos) << log;
}

// The end of a run drops boot's own references; the root still reads every member, but the union
// takes no more packs. The rest goes with the boot.
TEST_F(Boot, TheRootReadsOnAfterTheEndReleasedBootsFileSystems) {
    game.Write("Packs/Boot/base.zpk", PackBytes({{"Data/f.txt", "boot"}}));
    game.Write("Packs/late.zpk", PackBytes({{"Data/late.txt", "late pack"}}));
    game.Write("Data/h.txt", "loose");
    ASSERT_EQ(VYK::bootInit_FileSystems(game.Path().c_str()), nullptr);
    VYK::ReleaseBootFileSystemGlobals();
    EXPECT_EQ(ReadRoot("Data/f.txt"), "boot");
    EXPECT_EQ(ReadRoot("Data/h.txt"), "loose");
    EXPECT_EQ(ReadRoot("write/Data/h.txt"), "loose");
    EXPECT_EQ(VYK::MountPackFolder("Packs", false, false), nullptr);  // each pack logged and skipped
    EXPECT_EQ(ReadRoot("Data/late.txt"), "<missing>");
    VYK::MoveWorkingFolderToFront();  // nothing left to move
    VYK::ReleaseBootFileSystems();
    EXPECT_EQ(ReadRoot("Data/f.txt"), "boot");  // until the root itself goes
}

}  // namespace
