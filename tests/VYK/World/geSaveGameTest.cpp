// Savegame files: names of new savegames, mounting with its size check, the part file of a save
// in progress, and the description round trip.
#include "VYK/World/geSaveGame.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>

#include "QAR/crPersist.h"

#include "QAR/fsUtil.h"
#include "support/NativeRoot.h"

namespace VYK {
namespace {

// Every test runs in a native root of its own, so bare names such as "game.sav" given to
// MountSaveGame are the files that dir reads and writes. While a savegame is mounted, its contents
// are reached under "AppData/Save/".
class SaveGameFiles : public ::testing::Test {
protected:
    // Runs before root is destroyed, so a savegame that a test left mounted is released while its
    // folder still exists. Most tests end with nothing mounted, so unmounting must also succeed
    // then.
    void TearDown() override { EXPECT_EQ(UnmountSaveGame(false), nullptr); }

    // A helper that returns a value can't use the ASSERT macros, which return from a void
    // function, so a failure is recorded here and the test goes on with whatever name holds.
    std::string NextName(const char* folder = "saves/") {
        std::string name;
        EXPECT_EQ(GetNextSaveGameName(folder, name), nullptr);
        return name;
    }

    // A committed savegame holding one file with the given text.
    void WriteSave(const char* path, const std::string& text) {
        ASSERT_EQ(MountSaveGame(path, true), nullptr) << QAR::FindThreadErrorSlot();
        ASSERT_EQ(QAR::FSWriteFile(text, "AppData/Save/data.txt"), nullptr);
        // Mounting refuses files of 1024 bytes or less as corrupted. The padding takes the
        // savegame past that limit however short text is.
        ASSERT_EQ(QAR::FSWriteFile(std::string(2000, 'p'), "AppData/Save/padding.bin"), nullptr);
        ASSERT_EQ(UnmountSaveGame(true), nullptr) << QAR::FindThreadErrorSlot();
    }

    // The read follows even a failed mount, because EXPECT doesn't stop the helper. The caller
    // then sees an empty or wrong text next to the mount's error.
    std::string ReadSave(const char* path) {
        std::string text;
        EXPECT_EQ(MountSaveGame(path, false), nullptr) << QAR::FindThreadErrorSlot();
        EXPECT_EQ(QAR::FSReadTextFile("AppData/Save/data.txt", text), nullptr);
        EXPECT_EQ(UnmountSaveGame(), nullptr);
        return text;
    }

    TestSupport::ScopedNativeRoot root;
    // Refers into root, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    const TestSupport::TempDir& dir = root.dir;
};

TEST_F(SaveGameFiles, NextNameCountsOnlyNumberedSavegames) {
    struct Case {
        std::vector<const char*> files;
        const char* expected;
    };
    // Numbers 3 and 11 give 12: the highest number plus one, with the gap between them left alone.
    // A numbered name has exactly four digits, so "save12345.sav" and "save00x1.sav" don't count
    // and 3 leads to 4. Letter case is ignored, so "SAVE0007.SAV" leads to 8, while the part file
    // numbered 9 is passed over.
    const Case cases[] = {
        {{}, "saves/save0000.sav"},
        {{"save0003.sav", "save0011.sav"}, "saves/save0012.sav"},
        // Foreign names sort above the numbered ones and must never be chosen or overwritten.
        {{"savegame.sav", "save0003.sav", "savez.sav", "save12345.sav", "save00x1.sav"}, "saves/save0004.sav"},
        {{"SAVE0007.SAV", "save0002.sav", "notes.txt", "save0009.sav.part"}, "saves/save0008.sav"},
        // Past the last number the lowest free one is taken.
        {{"save9999.sav", "save0000.sav", "save0002.sav"}, "saves/save0001.sav"},
    };
    for (const Case& c : cases) {
        // A new root for each case keeps the files of earlier cases out of the count. NextName
        // looks in this root while it lives, not in the one of the fixture.
        TestSupport::ScopedNativeRoot caseRoot;
        const TestSupport::TempDir& folder = caseRoot.dir;
        // Writing any file creates the "saves" folder, which the case without savegames needs too.
        folder.Write("saves/keep", "");
        for (const char* f : c.files) folder.Write(std::string("saves/") + f, "x");
        EXPECT_EQ(NextName(), c.expected) << c.files.size();
        // Finding the next name must not change the files that are already there.
        for (const char* f : c.files) EXPECT_EQ(folder.Read(std::string("saves/") + f), "x");
    }
}

TEST_F(SaveGameFiles, NextNameFailsWhenEveryNumberIsTaken) {
    // Fills the whole range from save0000 to save9999, so neither the next number nor a lower free
    // one is left.
    for (int i = 0; i <= 9999; ++i) {
        char name[32];
        snprintf(name, sizeof name, "saves/save%04d.sav", i);
        dir.Write(name, "");
    }
    // The preset text shows that a failed search leaves the caller's string as it was.
    std::string name = "unchanged";
    EXPECT_NE(GetNextSaveGameName("saves/", name), nullptr);
    EXPECT_EQ(name, "unchanged");
}

TEST_F(SaveGameFiles, SmallFilesAreCorruptedSavegames) {
    // The two sizes sit on either side of the limit: 1024 bytes is still too small, 1025 passes
    // the size check.
    dir.Write("small.sav", std::string(1024, 'x'));
    dir.Write("large.sav", std::string(1025, 'x'));
    EXPECT_EQ(MountSaveGame("small.sav", false), QAR::Err::InvalidFormat);
    EXPECT_STREQ(QAR::FindThreadErrorSlot(), "Invalid Format -> Corrupted savegame");
    EXPECT_FALSE(IsSaveGameMounted());
    // One byte more is opened as a pool, whose check then refuses these bytes.
    EXPECT_NE(MountSaveGame("large.sav", false), nullptr);
    // The slot still held the message of the first mount, so this also shows that the second
    // failure put its own text there.
    EXPECT_EQ(std::string(QAR::FindThreadErrorSlot()).find("Corrupted savegame"), std::string::npos);
    EXPECT_FALSE(IsSaveGameMounted());
    EXPECT_EQ(dir.Read("small.sav").size(), 1024u);
}

TEST_F(SaveGameFiles, CommittedSaveReplacesTheTarget) {
    // The first save creates the target and the second finds it in place, so the commit is tried
    // both with and without a file to replace.
    WriteSave("game.sav", "first");
    EXPECT_FALSE(dir.Exists("game.sav.part"));
    EXPECT_EQ(ReadSave("game.sav"), "first");
    WriteSave("game.sav", "second");
    EXPECT_FALSE(dir.Exists("game.sav.part"));
    EXPECT_EQ(ReadSave("game.sav"), "second");
}

TEST_F(SaveGameFiles, AbandonedSaveKeepsTheOldFile) {
    WriteSave("game.sav", "old");
    // The whole file is kept for comparison, so a change to any byte of the old savegame would
    // show, not only one in data.txt.
    const std::string before = dir.Read("game.sav");
    ASSERT_EQ(MountSaveGame("game.sav", true), nullptr);
    // While the save is in progress its data goes to the part file beside the target. Unmounting
    // with false deletes that file, and the target is never written.
    EXPECT_TRUE(dir.Exists("game.sav.part"));
    ASSERT_EQ(QAR::FSWriteFile("new", "AppData/Save/data.txt"), nullptr);
    EXPECT_EQ(UnmountSaveGame(false), nullptr);
    EXPECT_FALSE(IsSaveGameMounted());
    EXPECT_FALSE(dir.Exists("game.sav.part"));
    EXPECT_EQ(dir.Read("game.sav"), before);
    EXPECT_FALSE(QAR::FSExists("AppData/Save/data.txt"));
}

TEST_F(SaveGameFiles, SecondMountUnmountsTheFirst) {
    WriteSave("a.sav", "from a");
    WriteSave("b.sav", "from b");
    ASSERT_EQ(MountSaveGame("a.sav", false), nullptr);
    // Mounting over "a.sav" needs no unmount first. If the pack of "a.sav" were still visible, its
    // data.txt would be found by the next check.
    ASSERT_EQ(MountSaveGame("new.sav", true), nullptr);
    EXPECT_FALSE(QAR::FSExists("AppData/Save/data.txt"));  // the new, empty pack
    ASSERT_EQ(MountSaveGame("b.sav", false), nullptr);
    EXPECT_FALSE(dir.Exists("new.sav.part"));  // the uncommitted save went with its mount
    EXPECT_FALSE(dir.Exists("new.sav"));
    std::string text;
    ASSERT_EQ(QAR::FSReadTextFile("AppData/Save/data.txt", text), nullptr);
    EXPECT_EQ(text, "from b");
}

TEST_F(SaveGameFiles, DescriptionRoundTrip) {
    SaveGameInfo info;
    info.game = "island";
    info.version = "1.0.3";
    info.sgVersion = 6;
    info.type = "campaign";
    info.realm = "north";
    info.world = "Data/Realms/";
    info.gtime = 123456;
    info.user = "player one";
    info.realmText = "North isles";
    info.mission = "m1";
    // The line break checks that a text of several lines comes back whole, and the empty comment
    // below checks that an empty text is not taken for a missing one.
    info.description = "a long\nstory";
    info.comment = "";
    info.autosave = 1;
    ASSERT_EQ(MountSaveGame("d.sav", true), nullptr);
    ASSERT_EQ(WriteSaveGameIni(info), nullptr) << QAR::FindThreadErrorSlot();
    ASSERT_EQ(QAR::FSWriteFile(std::string(2000, 'p'), "AppData/Save/padding.bin"), nullptr);
    ASSERT_EQ(UnmountSaveGame(true), nullptr);

    ASSERT_EQ(MountSaveGame("d.sav", false), nullptr);
    SaveGameInfo back;
    // Set to a value that is neither the saved 1 nor the expected 0, so the last check proves that
    // reading resets the field.
    back.autosave = 5;
    ASSERT_EQ(ReadSaveGameIni(back), nullptr) << QAR::FindThreadErrorSlot();
    EXPECT_EQ(back.game, info.game);
    EXPECT_EQ(back.version, info.version);
    EXPECT_EQ(back.sgVersion, 6);
    EXPECT_EQ(back.type, info.type);
    EXPECT_EQ(back.realm, info.realm);
    EXPECT_EQ(back.world, info.world);
    EXPECT_EQ(back.gtime, 123456);
    EXPECT_EQ(back.user, info.user);
    EXPECT_EQ(back.realmText, info.realmText);
    EXPECT_EQ(back.mission, info.mission);
    EXPECT_EQ(back.description, info.description);
    EXPECT_EQ(back.comment, "");
    EXPECT_EQ(back.autosave, 0);  // written, not read back
}

TEST_F(SaveGameFiles, DescriptionWithoutIniIsEmptyAndMissingTextFails) {
    // Mounted for writing, the pack is new and empty, so there is no savegame.ini yet. Reading
    // then succeeds and clears the old contents of info: gtime goes from 9 to 0.
    ASSERT_EQ(MountSaveGame("e.sav", true), nullptr);
    SaveGameInfo info;
    info.gtime = 9;
    EXPECT_EQ(ReadSaveGameIni(info), nullptr);
    EXPECT_EQ(info.gtime, 0);
    EXPECT_TRUE(info.game.IsEmpty());
    // An ini without the "info/" texts.
    ASSERT_EQ(QAR::FSWriteFile("[Info]\ngtime=5\n", "AppData/Save/savegame.ini"), nullptr);
    // Once the ini exists, the texts belonging to it are required, and reading fails without them.
    EXPECT_NE(ReadSaveGameIni(info), nullptr);
}

// A camera controller as "camera.bin" keeps it.
class Controller : public QAR::IPersistent {
public:
    // The same call writes speed or reads it, depending on the direction of the stream.
    QAR::ErrorCat Persist(QAR::IPersistStream* s) override { return s->Persist(speed); }
    uint32_t GetClassID() override { return QAR::FourCC("tfct"); }
    int32_t speed = 0;
};
const QAR::PersistClassRegistration<Controller> g_registerController;
// Handed to LoadCamera to decide which classes it may accept. A null pointer gives false, since
// dynamic_cast of null is null.
bool IsController(const QAR::IPersistent* object) { return dynamic_cast<const Controller*>(object) != nullptr; }

// Another class in its place, holding an object of its own: reading its members would leave that
// object with no owner.
class NotController : public QAR::IPersistent {
public:
    QAR::ErrorCat Persist(QAR::IPersistStream* s) override {
        // On writing, held leads the stream to inner, so the file contains a nested object. On
        // reading, an object placed in held would be lost when the method returns.
        QAR::IPersistent* held = &inner;
        return s->PersistObject(held);
    }
    uint32_t GetClassID() override { return QAR::FourCC("tfnc"); }
    Controller inner;
};
const QAR::PersistClassRegistration<NotController> g_registerNotController;

TEST_F(SaveGameFiles, CameraRoundTripLeavesTheCameraUnplaced) {
    float record[kCameraValues];
    // Each value differs from the others and is exact as a float, so values in the wrong place
    // show up and comparing with equality is sound.
    for (int i = 0; i < kCameraValues; ++i) record[i] = float(i) + 0.5f;
    Controller controller;
    controller.speed = 250;
    ASSERT_EQ(MountSaveGame("c.sav", true), nullptr);
    ASSERT_EQ(SaveCamera(kSaveCameraFile, record, &controller), nullptr);
    ASSERT_EQ(SaveCamera("AppData/Save/none.bin", record, nullptr), nullptr);
    NotController other;
    ASSERT_EQ(SaveCamera("AppData/Save/other.bin", record, &other), nullptr);
    ASSERT_EQ(QAR::FSWriteFile(std::string(2000, 'p'), "AppData/Save/padding.bin"), nullptr);  // past 1024 bytes
    // A damaged controller reference.
    ASSERT_EQ(QAR::FSWriteFile(std::string(13 * 4 + 6, '\0'), "AppData/Save/cut.bin"), nullptr);
    ASSERT_EQ(UnmountSaveGame(true), nullptr) << QAR::FindThreadErrorSlot();

    ASSERT_EQ(MountSaveGame("c.sav", false), nullptr);
    float back[kCameraValues] = {};
    QAR::IPersistent* read = nullptr;
    ASSERT_EQ(LoadCamera(kSaveCameraFile, back, read, IsController), nullptr) << QAR::FindThreadErrorSlot();
    // Takes over the loaded controller at once, because read is used again for the later loads and
    // the test has to delete the object.
    std::unique_ptr<QAR::IPersistent> owned(read);
    for (int i = 0; i < kCameraValues; ++i) {
        // The three values of the eye are not restored, which is what leaves the camera unplaced.
        // They are checked on their own below.
        if (i >= kCameraEye && i < kCameraEye + 3) continue;
        EXPECT_EQ(back[i], record[i]) << i;
    }
    EXPECT_TRUE(std::isnan(back[kCameraEye]));
    // A NaN is unequal even to itself, so the exact pattern has to be compared as bits.
    EXPECT_EQ(std::bit_cast<uint32_t>(back[kCameraEye]), 0x7FC00000u);
    EXPECT_EQ(back[kCameraEye + 1], 0.0f);
    EXPECT_EQ(back[kCameraEye + 2], 0.0f);
    auto* c = dynamic_cast<Controller*>(read);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->speed, 250);

    ASSERT_EQ(LoadCamera("AppData/Save/none.bin", back, read, IsController), nullptr);
    // A camera saved without a controller loads successfully. The pointer still held the first
    // controller, so null here was set by the load.
    EXPECT_EQ(read, nullptr);

    // A damaged controller reference gives nothing and leaves the record as it was.
    float untouched[kCameraValues] = {7.0f};
    EXPECT_NE(LoadCamera("AppData/Save/cut.bin", untouched, read, IsController), nullptr);
    EXPECT_EQ(read, nullptr);
    EXPECT_EQ(untouched[0], 7.0f);
    EXPECT_NE(LoadCamera("AppData/Save/missing.bin", untouched, read, IsController), nullptr);
    // Another class is refused before its members are read (the leak checker sees what they made).
    EXPECT_NE(LoadCamera("AppData/Save/other.bin", untouched, read, IsController), nullptr);
    EXPECT_EQ(read, nullptr);
    EXPECT_EQ(untouched[0], 7.0f);
}

}  // namespace
}  // namespace VYK
