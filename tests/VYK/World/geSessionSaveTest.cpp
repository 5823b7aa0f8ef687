// Saving and loading a whole game: the session's clocks and generator, its realm with the realm's
// parts and diplomacy, and the script state, through a real savegame file.
#include "VYK/World/geSaveGame.h"

#include "ScriptSessionSupport.h"
#include "SavegameTestSupport.h"
#include "QAR/crRandom.h"
#include "QAR/fsUtil.h"
#include "VYK/Script/luaSavegame.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geSession.h"
#include "support/NativeRoot.h"

namespace VYK {
namespace {

// A terrain reduced to one persisted number, which shows whether the terrain in a loaded realm
// came from the savegame. It ignores the terrain files and the updates of passability and heights.
class MarkedTerrain : public ITerrainModel {
public:
    QAR::ErrorCat LoadFiles(const TerrainFiles&) override { return nullptr; }
    QAR::ErrorCat Persist(QAR::IPersistStream* s) override {
        // Recorded only on reading, so a save leaves the flag false and a true value can only come
        // from a load.
        if (!s->IsWriting()) readWhileLoading = IsLoadingGame();
        return s->Persist(marker);
    }
    int32_t GetWidth() override { return 400; }
    int32_t GetHeight() override { return 200; }
    void SetUpdateArea(const QAR::Box&) override {}
    void ResetUpdateArea() override {}
    void RebuildPassability(const QAR::Box&) override {}
    void InvalidatePassability(const QAR::Box&) override {}
    void InvalidateHeights(const QAR::Box&) override {}
    int32_t marker = 0;
    bool readWhileLoading = false;
};

class SessionSave : public ScriptTest::HostState {
protected:
    // The terrain factory must be set before a realm exists, because StartRealm and a load both
    // get their terrain from it. That is why the tests may cast the terrain to MarkedTerrain.
    void SetUp() override {
        HostState::SetUp();
        ScriptTest::SetUpSavegameScripts(L);
        RealmServices services;
        services.createTerrain = []() -> ITerrainModel* { return new MarkedTerrain(); };
        SetRealmServices(services);
        for (const char* name : {"isle.terrain", "isle.type", "isle.grid.land", "isle.grid.watr", "isle.grid.gate",
                                 "isle.grid.road"})
            native.dir.Write(std::string("realm/") + name, "x");
        // Creates the "saves" folder, so the first save has a place for its part file.
        native.dir.Write("saves/keep", "");
    }
    // The realm is released while the factory and the script state still exist. The services are
    // not part of the fixture, so they are set back to empty ones for the tests that follow.
    void TearDown() override {
        EXPECT_EQ(UnmountSaveGame(false), nullptr);
        EXPECT_TRUE(session.DoneRealm());
        SetRealmServices(RealmServices());
        HostState::TearDown();
    }

    void StartRealm() {
        // The session takes over the new realm and deletes it in DoneRealm, so no test deletes it.
        ASSERT_TRUE(session.SetRealm(new Realm("realm")));
        static_cast<MarkedTerrain*>(session.GetRealm()->GetTerrain())->marker = 4711;
    }

    // A complete save into path, committed as the GameState machine does.
    QAR::ErrorCat Save(const char* path) {
        QAR_CHECK(MountSaveGame(path, true));
        // After a failed save the savegame stays mounted and uncommitted. The caller or TearDown
        // unmounts it with false, which drops the part file.
        if (QAR::ErrorCat err = session.SaveGame()) return err;
        return UnmountSaveGame(true);
    }

    // Leaves the savegame mounted, whether the load succeeds or fails. The next mount or TearDown
    // releases it.
    QAR::ErrorCat Load(const char* path) {
        QAR_CHECK(MountSaveGame(path, false));
        return session.LoadGame(kSaveGameRlm);
    }

    TestSupport::ScopedNativeRoot native;
    GameSession session;
};

TEST_F(SessionSave, RoundTripOfClocksGeneratorRealmAndScripts) {
    StartRealm();
    GameSessionTime& t = session.Time();
    t.gameTime.store(123456);
    t.timeFactor = 2500;
    t.paused = true;
    t.localTime = 777;
    t.animTime = 888;
    t.animTimeFactor = 5000;
    // The draw after seeding moves the generator on, so a savegame that kept only the seed would
    // give the wrong numbers after loading.
    session.GetRandom()->Seed(99);
    (void)session.GetRandom()->Next();
    session.GetRealm()->GetDiplomacy()->SetRelation(0, 0, 1);
    // The coroutine is saved while suspended inside a pairs loop, after its first yield. The
    // loop's position, the running sum and the table t must all survive for it to finish with the
    // right result.
    Run(R"(
        local t = {a = 1, b = 2}
        local inPairs = coroutine.create(function()
            local sum = 0
            for k, v in pairs(t) do sum = sum + v coroutine.yield(k) end
            return sum
        end)
        assert(coroutine.resume(inPairs))
        SaveRoot = {inPairs = inPairs, n = 42}
    )");
    ASSERT_EQ(Save("saves/save0000.sav"), nullptr) << QAR::FindThreadErrorSlot();
    // These are the four numbers that follow the state just saved. Drawing them moves the live
    // generator on, so it matches them again only if the load restores it.
    std::vector<int32_t> expected;
    for (int i = 0; i < 4; ++i) expected.push_back(session.GetRandom()->Next());

    // Everything changes before the load, as a running game would.
    ASSERT_TRUE(session.DoneRealm());
    // Each value differs from the saved one, so a field the load skipped would fail its check.
    t.gameTime.store(1);
    t.timeFactor = 1000;
    t.paused = false;
    t.animTimeFactor = 10000;
    session.GetRandom()->Seed(1);
    // Dropping the old root and collecting garbage makes sure that the coroutine resumed later is
    // the one built by the load.
    Run("SaveRoot = nil Loaded = nil collectgarbage()");

    ASSERT_EQ(Load("saves/save0000.sav"), nullptr) << QAR::FindThreadErrorSlot();
    EXPECT_EQ(t.gameTime.load(), 123456);
    EXPECT_EQ(t.timeFactor, 2500);
    EXPECT_TRUE(t.paused);
    EXPECT_EQ(t.localTime, 777);
    EXPECT_EQ(t.animTime.load(), 888);
    EXPECT_EQ(t.animTimeFactor, 5000);
    for (int32_t value : expected) EXPECT_EQ(session.GetRandom()->Next(), value);
    Realm* realm = session.GetRealm();
    ASSERT_NE(realm, nullptr);
    EXPECT_EQ(realm->GetFolder(), "realm/");
    EXPECT_EQ(GetCurrentRealmFolder(), "");  // the test's session is not the process's
    ASSERT_NE(realm->GetTerrain(), nullptr);
    EXPECT_EQ(static_cast<MarkedTerrain*>(realm->GetTerrain())->marker, 4711);
    // The realm was read with the loading flag set, which the load's end cleared.
    EXPECT_TRUE(static_cast<MarkedTerrain*>(realm->GetTerrain())->readWhileLoading);
    EXPECT_FALSE(IsLoadingGame());
    ASSERT_NE(realm->GetDiplomacy(), nullptr);
    EXPECT_EQ(realm->GetDiplomacy()->GetRelation(0, 0), 1);
    EXPECT_EQ(realm->GetDiplomacy()->GetEnemyMask(0), 1);
    // The first resume yields the second key and the next one returns the sum, 1 + 2 = 3,
    // whichever key came first. The coroutine is then dead, so the loop ends with 3 as its last
    // value and the Result reads "3 42".
    Run(R"(
        local result
        repeat local ok, v = coroutine.resume(Loaded.inPairs) assert(ok, v) result = v
        until coroutine.status(Loaded.inPairs) == 'dead'
        Result = result .. ' ' .. Loaded.n
    )");
    EXPECT_EQ(Eval("return Result"), "3 42");
}

TEST_F(SessionSave, FailedSaveKeepsTheOldSavegame) {
    StartRealm();
    Run("SaveRoot = 'old'");
    ASSERT_EQ(Save("saves/save0000.sav"), nullptr) << QAR::FindThreadErrorSlot();

    Run("SaveRoot = {print}");  // a native function: pluto refuses the root
    // The steps of Save are written out here, so that the error of SaveGame can be checked before
    // the mount is dropped.
    ASSERT_EQ(MountSaveGame("saves/save0000.sav", true), nullptr);
    EXPECT_EQ(session.SaveGame(), QAR::Err::PersistError);
    EXPECT_EQ(UnmountSaveGame(false), nullptr);
    EXPECT_FALSE(IsSaveGameMounted());
    EXPECT_FALSE(QAR::FSExists("saves/save0000.sav.part"));

    ASSERT_TRUE(session.DoneRealm());
    // Loading the file again proves that it is still complete, with the root 'old' from the first
    // save.
    ASSERT_EQ(Load("saves/save0000.sav"), nullptr) << QAR::FindThreadErrorSlot();
    EXPECT_EQ(Eval("return Loaded"), "old");
}

TEST_F(SessionSave, LoadFailures) {
    StartRealm();
    Run("SaveRoot = 1");
    ASSERT_EQ(MountSaveGame("saves/save0000.sav", true), nullptr);
    ASSERT_EQ(session.SaveGame(), nullptr) << QAR::FindThreadErrorSlot();
    // A file that is present but holds 64 equal letters, placed in the same savegame as a valid
    // game state.
    ASSERT_EQ(QAR::FSWriteFile(std::string(64, 'z'), "AppData/Save/other.rlm"), nullptr);
    ASSERT_EQ(UnmountSaveGame(true), nullptr) << QAR::FindThreadErrorSlot();
    ASSERT_TRUE(session.DoneRealm());
    ASSERT_EQ(MountSaveGame("saves/save0000.sav", false), nullptr);

    // A savegame without its game state, and one whose game state is not compressed data.
    EXPECT_NE(session.LoadGame("AppData/Save/missing.rlm"), nullptr);
    EXPECT_NE(session.LoadGame("AppData/Save/other.rlm"), nullptr);
    // Both loads failed before a realm was set, so there is nothing to release after them.
    EXPECT_EQ(session.GetRealm(), nullptr);

    // A script loader that fails fails the load; the realm read before it is current, so the
    // GameState machine's DoneRealm releases it.
    Run("function LuaLoadGameData() error('no') end");
    // The game state itself is valid, so the load gets as far as the scripts. This is why the
    // realm is set although the load reports an error.
    EXPECT_EQ(session.LoadGame(kSaveGameRlm), QAR::Err::PersistError);
    EXPECT_NE(session.GetRealm(), nullptr);
}

}  // namespace
}  // namespace VYK
