// The GameState machine and the world changes it serves: the states each caller's order leaves,
// the failing steps' names, saving and loading through real savegame files, world changes with
// and without a main thread serving the hand-over, pending saves and loads, new realm terrain and
// the end of a run.
#include "VYK/App/appGameState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Sys/sysThread.h"
#include "QAR/crHooks.h"
#include "QAR/crLockRank.h"
#include "QAR/crPersist.h"
#include "QAR/fsBlockStream.h"
#include "QAR/fsCompressed.h"
#include "ScriptSessionSupport.h"
#include "VYK/App/appBootOps.h"
#include "VYK/App/appEngine.h"
#include "VYK/App/appGame.h"
#include "VYK/App/appGameApp.h"
#include "VYK/App/appScriptFrames.h"
#include "VYK/App/appWorldChange.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/World/mapMap.h"
#include "VYK/Map/trModel.h"
#include "VYK/Nav/pfAStar.h"
#include "VYK/Nav/pfDestlock.h"
#include "VYK/Nav/pfStraightLine.h"
#include "VYK/Script/luaSavegame.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/ScriptAPI/luaLibraries.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/ScriptAPI/luaTerrain.h"
#include "VYK/ScriptAPI/luaWorldFunctions.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geRealmsList.h"
#include "VYK/World/geSaveGame.h"
#include "VYK/World/geSession.h"
#include "ZQ/Debug/reDebugGraphs.h"
#include "ZQ/Scene/reSceneParams.h"
#include "support/LogCapture.h"
#include "support/NativeRoot.h"
#include "World/WorldFakes.h"
#include "World/geEntityTestSupport.h"

namespace VYK {
namespace {

constexpr char kScripts[] = R"(
    SaveRoot = nil
    Calls = {}
    function GetLuaSaveGameData()
        return setmetatable({}, {__index = __indexSavePermanents}), SaveRoot
    end
    function GetLuaLoadGamePermanents()
        return setmetatable({}, {__index = __indexLoadPermanents})
    end
    function LuaLoadGameData(root) Loaded = root end
    function MissionAutodone() Calls[#Calls + 1] = 'MissionAutodone' end
    function LoadGameFailed() Calls[#Calls + 1] = 'LoadGameFailed'; FailedWith = LastSaveError() end
)";

constexpr char kWorld[] = R"(<realms>
    <realm name="north" dir="north" desc="The north"/>
    <realm name="south" dir="south" desc="The south"/>
    <default realm="south"/>
</realms>)";

// A game state whose save header can claim another game, and whose steps can be told to fail.
class TestGameState : public GameState {
public:
    void FillSaveHeader(SaveGameInfo& info) override {
        GameState::FillSaveHeader(info);
        if (!game.empty()) info.game = QAR::StrID(game.c_str());
        if (!world.empty()) info.world = world;
    }
    std::string game, world;
};

// A script state over a folder of its own with a world of two realms (terrain files that hold nothing),
// a session, a game state, and the pipeline's locks in the hooks.
class GameStateTest : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        m_savedHooks = QAR::Hooks();
        QAR::Hooks().gameLockEnter = [] { GameLock().Enter(); };
        QAR::Hooks().gameLockLeave = [] { GameLock().Leave(); };
        QAR::Hooks().gameLockHeld = [] { return GameLock().HeldByCurrentThread(); };
        RegisterSavegameLuaFunctions(L);
        RegisterWorldFunctions(L);
        m_previousShell = GetShellServices();
        SetShellServices(&AppShellServices());
        Run(kScripts);
        // Each realm names its terrain files, which cannot be read: the realm has its parts over
        // an empty model.
        for (const char* realm : {"north", "south"})
            for (const char* file : {"isle.terrain", "isle.type"})
                native.dir.Write(std::string("Missions/World/") + realm + "/" + file, "x");
        native.dir.Write("Missions/World/realms.xml", kWorld);
        native.dir.Write("saves/keep", "");
        ResetWorldChangeState();
        RealmsBrowser::ClearList();
        InstallRealmParts();  // the executable's terrain model, object map and pathfinder
        SetGameSession(new GameSession());
        SetGameState(&state);
        GameLock().Enter();  // as the logic thread holds it
    }
    void TearDown() override {
        GameLock().Leave();
        EXPECT_FALSE(GameLock().HeldByCurrentThread());
        (void)UnmountSaveGame(false);
        if (GameSession* session = GetGameSession()) {
            (void)session->DoneRealm();
            delete session;
        }
        SetGameSession(nullptr);
        SetGameState(nullptr);
        SetRealmServices(RealmServices());
        RealmsBrowser::ClearList();
        ResetWorldChangeState();
        QAR::Hooks() = m_savedHooks;
        HostState::TearDown();
        SetShellServices(m_previousShell);
    }

    // The step a failing operation wrote into the error slot.
    static std::string Slot() {
        const char* slot = QAR::FindThreadErrorSlot();
        return slot ? slot : "";
    }
    static Realm* CurrentRealm() { return GetGameSession() ? GetGameSession()->GetRealm() : nullptr; }
    std::string Calls() { return Eval("return table.concat(Calls, ' ')"); }

    // Started on the named realm of the world, as a world change leaves it.
    void StartOn(const char* realm) {
        ASSERT_EQ(state.Init(), nullptr);
        ASSERT_EQ(state.LoadRealmsList("Missions/World/"), nullptr);
        ASSERT_EQ(state.CreateRealm(QAR::StrID(realm)), nullptr);
        ASSERT_EQ(state.Start(), nullptr);
    }

    TestSupport::ScopedNativeRoot native;
    TestGameState state;
    QAR::EngineHooks m_savedHooks;
    const ShellServices* m_previousShell = nullptr;
};

TEST_F(GameStateTest, StatesAfterEachCallersOrder) {
    EXPECT_EQ(state.GetState(), GameState::kNone);
    // Run start: Init, then Start without a realm.
    EXPECT_EQ(state.Init(), nullptr);
    EXPECT_EQ(state.GetState(), GameState::kInitialised);
    EXPECT_EQ(state.Start(), nullptr);
    EXPECT_EQ(state.GetState(), GameState::kStarted);
    // World change: Stop, DoneRealm, Reset, LoadRealmsList, DefaultRealm, Start.
    const struct {
        QAR::ErrorCat (*step)(GameState&);
        int32_t after;
    } change[] = {
        {[](GameState& s) { return s.Stop(); }, GameState::kRealm},
        {[](GameState& s) { return s.DoneRealm(); }, GameState::kRealmsList},
        {[](GameState& s) { return s.Reset(); }, GameState::kInitialised},
        {[](GameState& s) { return s.LoadRealmsList("Missions/World/"); }, GameState::kRealmsList},
        {[](GameState& s) { return s.DefaultRealm(); }, GameState::kRealm},
        {[](GameState& s) { return s.Start(); }, GameState::kStarted},
    };
    for (const auto& step : change) {
        EXPECT_EQ(step.step(state), nullptr) << Slot();
        EXPECT_EQ(state.GetState(), step.after);
    }
    ASSERT_NE(state.GetCurrentRealm(), nullptr);
    EXPECT_STREQ(state.GetCurrentRealm()->id.c_str(), "south");  // the file's default
    EXPECT_EQ(CurrentRealm()->GetFolder(), "Missions/World/south/");
    EXPECT_EQ(state.GetWorldFolder(), "Missions/World/");
    // Ending: Stop, DoneRealm, Reset, Done.
    EXPECT_EQ(state.Stop(), nullptr);
    EXPECT_EQ(state.DoneRealm(), nullptr);
    EXPECT_EQ(CurrentRealm(), nullptr);
    EXPECT_EQ(state.GetCurrentRealm(), nullptr);
    EXPECT_EQ(state.Reset(), nullptr);
    EXPECT_EQ(state.GetState(), GameState::kInitialised);
    EXPECT_TRUE(state.GetWorldFolder().empty());
    EXPECT_TRUE(RealmsBrowser::GetList().entries.empty());
    EXPECT_EQ(state.Done(), nullptr);
}

TEST_F(GameStateTest, EachFailingStepNamesItself) {
    const struct {
        const char* step;
        QAR::ErrorCat (*run)(GameState&);
    } cases[] = {
        {"RealmsBrowser::LoadFile <>", [](GameState& s) { return s.LoadRealmsList("nowhere/"); }},
        {"RealmsBrowser::FindRealm <>", [](GameState& s) { return s.CreateRealm(QAR::StrID("west")); }},
        {"Default realm not found", [](GameState& s) { return s.DefaultRealm(); }},  // empty list
        {"g_pGameSession is a nil", [](GameState& s) {
             GameSession* session = GetGameSession();
             SetGameSession(nullptr);
             const QAR::ErrorCat err = s.Init();
             SetGameSession(session);
             return err;
         }},
        {"g_pGameSession->Done <>", [](GameState& s) {
             GameSession* session = GetGameSession();
             SetGameSession(nullptr);
             const QAR::ErrorCat err = s.Done();
             SetGameSession(session);
             return err;
         }},
    };
    for (const auto& c : cases) {
        const int32_t before = state.GetState();
        EXPECT_EQ(c.run(state), kGameStateError) << c.step;
        EXPECT_EQ(Slot(), std::string("GameState Error -> ") + c.step);
        EXPECT_EQ(state.GetState(), before) << c.step;  // a failed step changes no state
    }
}

TEST_F(GameStateTest, SavegameDescriptionsAreChecked) {
    StartOn("north");
    SaveGameInfo info;
    state.FillSaveHeader(info);
    EXPECT_EQ(info.sgVersion, kSaveGameFormat);
    EXPECT_STREQ(info.realm.c_str(), "north");
    EXPECT_EQ(info.realmText, "The north");
    EXPECT_EQ(info.world, "Missions/World/");
    EXPECT_TRUE(state.IsValidSavegame(info));
    const struct {
        const char* what;
        void (*change)(SaveGameInfo&);
        bool valid;
    } cases[] = {
        {"another version loads", [](SaveGameInfo& i) { i.version = "0.01.1"; }, true},
        {"another game", [](SaveGameInfo& i) { i.game = QAR::StrID("Another Game"); }, false},
        {"no realm", [](SaveGameInfo& i) { i.realm = QAR::StrID(); }, false},
        {"no world", [](SaveGameInfo& i) { i.world.clear(); }, false},
    };
    for (const auto& c : cases) {
        SaveGameInfo changed = info;
        c.change(changed);
        EXPECT_EQ(state.IsValidSavegame(changed), c.valid) << c.what;
    }
}

TEST_F(GameStateTest, SaveAndLoadRoundTrip) {
    StartOn("north");
    Run("SaveRoot = {n = 42}");
    GetGameSession()->Time().gameTime.store(4711);
    ASSERT_EQ(state.SaveGame("saves/one.sav"), nullptr) << Slot();
    EXPECT_FALSE(IsSaveGameMounted());
    EXPECT_FALSE(std::filesystem::exists(native.dir.Path() + "/saves/one.sav.part"));

    // Another world is played when the load comes.
    ASSERT_EQ(state.Stop(), nullptr);
    ASSERT_EQ(state.DoneRealm(), nullptr);
    ASSERT_EQ(state.Reset(), nullptr);
    GetGameSession()->Time().gameTime.store(1);
    GetGameSession()->Time().paused = true;
    Run("SaveRoot = nil Loaded = nil");

    ASSERT_EQ(state.LoadGame("saves/one.sav"), nullptr) << Slot();
    EXPECT_EQ(state.GetState(), GameState::kStarted);
    ASSERT_NE(state.GetCurrentRealm(), nullptr);
    EXPECT_STREQ(state.GetCurrentRealm()->id.c_str(), "north");
    ASSERT_NE(CurrentRealm(), nullptr);
    EXPECT_EQ(CurrentRealm()->GetFolder(), "Missions/World/north/");
    ASSERT_NE(CurrentRealm()->GetTerrainModel(), nullptr);
    EXPECT_EQ(GetGameSession()->Time().gameTime.load(), 4711);
    EXPECT_FALSE(GetGameSession()->Time().paused);  // a loaded game runs
    EXPECT_EQ(Eval("return tostring(Loaded.n)"), "42");
    EXPECT_EQ(GetSaveGameFormat(), kSaveGameFormat);
}

TEST_F(GameStateTest, LoadsThatFail) {
    StartOn("north");
    ASSERT_EQ(state.SaveGame("saves/north.sav"), nullptr) << Slot();
    state.game = "Another Game";
    ASSERT_EQ(state.SaveGame("saves/other.sav"), nullptr) << Slot();
    state.game.clear();
    ASSERT_EQ(state.Stop(), nullptr);
    ASSERT_EQ(state.DoneRealm(), nullptr);
    ASSERT_EQ(state.Reset(), nullptr);

    EXPECT_EQ(state.LoadGame("saves/other.sav"), kGameStateError);
    EXPECT_EQ(Slot(), "GameState Error -> IsValidSavegame");
    EXPECT_EQ(CurrentRealm(), nullptr);

    // The world no longer lists the saved realm's folder.
    (void)UnmountSaveGame(false);
    native.dir.Write("Missions/World/realms.xml", R"(<realms><realm name="south" dir="south" desc="S"/></realms>)");
    EXPECT_EQ(state.LoadGame("saves/north.sav"), kGameStateError);
    EXPECT_EQ(Slot(), "GameState Error -> InvalidRealmSavegame (GameState Error -> <>)");
    EXPECT_EQ(CurrentRealm(), nullptr);  // what the session read is released
    EXPECT_EQ(state.GetCurrentRealm(), nullptr);

    (void)UnmountSaveGame(false);
    EXPECT_NE(state.LoadGame("saves/missing.sav"), nullptr);
}

// A savegame.rlm that fails says in which section: the script state's rebuild functions here. One
// that raises an error refuses the realm savegame; one that never ends runs out of the load budget
// and the savegame is a corrupt file to the scripts.
TEST_F(GameStateTest, AFailingSectionOfTheSavegameNamesItself) {
    StartOn("north");
    const struct {
        const char* rebuild;
        QAR::ErrorCat expected;
        const char* text;
    } cases[] = {
        {"function() error('no way back') end", kGameStateError, "GameState Error -> InvalidRealmSavegame (Persist Error"},
        {"function() while true do end end", SaveErr::FileCorrupt, "File is corrupt -> the savegame's scripts ran past their budget"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rebuild);
        Run(std::string("local rebuild = ") + c.rebuild +
            " SaveRoot = setmetatable({}, {__persist = function() return rebuild end})");
        ASSERT_EQ(state.SaveGame("saves/section.sav"), nullptr) << Slot();
        EXPECT_EQ(state.LoadGame("saves/section.sav"), c.expected);
        EXPECT_EQ(Slot().rfind(c.text, 0), 0u) << Slot();
        EXPECT_NE(Slot().find(", in the script state"), std::string::npos) << Slot();
        EXPECT_EQ(CurrentRealm(), nullptr);
        (void)UnmountSaveGame(false);
        Run("SaveRoot = nil");
        StartOn("north");
    }
}

// "Save game succeeded" is logged once the savegame is in its place, never for one whose file
// could not be put there; the part file a killed save left is no obstacle to the next save.
TEST_F(GameStateTest, ASaveIsLoggedAsSucceededOnceItIsCommitted) {
    StartOn("north");
    native.dir.Write("saves/blocked.sav/keep", "a folder where the savegame should go");
    native.dir.Write("saves/slot.sav.part", "what a killed save left");
    const struct {
        const char* file;
        bool saved;
    } cases[] = {{"saves/blocked.sav", false}, {"saves/slot.sav", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TestSupport::LogCapture log;
        EXPECT_EQ(state.SaveGame(c.file) == nullptr, c.saved) << Slot();
        EXPECT_EQ(log.Text().find("Save game succeeded") != std::string::npos, c.saved);
        EXPECT_EQ(state.CheckSavegame(c.file) == nullptr, c.saved);
    }
    EXPECT_FALSE(std::filesystem::exists(native.dir.Path() + "/saves/slot.sav.part"));
}

TEST_F(GameStateTest, SavedWorldsOutsideTheMissionsAreRefused) {
    StartOn("north");
    const struct {
        const char* world;
        QAR::ErrorCat expected;
    } cases[] = {
        {"missions/world/", nullptr},  // names are found without regard to case
        {"/etc/", QAR::Err::InvalidFormat},
        {"Missions/../Missions/World/", QAR::Err::InvalidFormat},
        {"Missions/World/../../", QAR::Err::InvalidFormat},
        {"Missions/./World/", QAR::Err::InvalidFormat},
        {"Missions/", QAR::Err::InvalidFormat},
        {"Missions\\World\\", QAR::Err::InvalidFormat},
        {"Elsewhere/World/", QAR::Err::InvalidFormat},
    };
    for (const auto& c : cases) {
        state.world = c.world;
        ASSERT_EQ(state.SaveGame("saves/world.sav"), nullptr) << Slot();
        EXPECT_EQ(state.CheckSavegame("saves/world.sav"), c.expected) << c.world;
        EXPECT_FALSE(IsSaveGameMounted());
    }
}

// A savegame on a read-only disk or held open by a reader that lets nobody write still loads, on
// a root that decodes compressed files opened for reading, as the engine's is.
TEST_F(GameStateTest, ReadOnlySavegamesLoad) {
    QAR::RCPtr<QAR::IFileSystem> dispatch;
    QAR::GetRootFS(dispatch);
    QAR::RCPtr<QAR::IBlockDecompressFS> decoding;
    ASSERT_EQ(QAR::CreateBlockDecompressFS(decoding, dispatch), nullptr);
    QAR::RegisterStandardDecoders(decoding.Get());
    QAR::SetRootFS(QAR::RCPtr<QAR::IFileSystem>(decoding.Get()));
    StartOn("north");
    Run("SaveRoot = {n = 7}");
    ASSERT_EQ(state.SaveGame("saves/locked.sav"), nullptr) << Slot();
    Run("SaveRoot = nil");
    QAR::RCPtr<QAR::IBlock> reader;
    ASSERT_EQ(QAR::FSOpen(reader, "saves/locked.sav", QAR::OpenSharedRead), nullptr);
    std::filesystem::permissions(native.dir.Path() + "/saves/locked.sav", std::filesystem::perms::owner_read);
    ASSERT_EQ(state.Stop(), nullptr);
    ASSERT_EQ(state.DoneRealm(), nullptr);
    ASSERT_EQ(state.Reset(), nullptr);
    EXPECT_EQ(state.CheckSavegame("saves/locked.sav"), nullptr) << Slot();
    ASSERT_EQ(state.LoadGame("saves/locked.sav"), nullptr) << Slot();
    EXPECT_EQ(Eval("return tostring(Loaded.n)"), "7");
    EXPECT_EQ(UnmountSaveGame(false), nullptr);
    reader.Reset();
    std::filesystem::permissions(native.dir.Path() + "/saves/locked.sav", std::filesystem::perms::owner_all);
    QAR::SetRootFS(dispatch);
}

TEST_F(GameStateTest, AGameWithoutARealmSavesNothing) {
    native.dir.Write("saves/save0000.sav", "the good savegame");
    ASSERT_EQ(state.Init(), nullptr);
    EXPECT_EQ(state.SaveGame("saves/save0000.sav"), kGameStateError);
    EXPECT_EQ(Slot(), "GameState Error -> No realm to save");
    EXPECT_EQ(native.dir.Read("saves/save0000.sav"), "the good savegame");
    EXPECT_FALSE(std::filesystem::exists(native.dir.Path() + "/saves/save0000.sav.part"));
}

TEST_F(GameStateTest, AFailedSaveKeepsTheOldFile) {
    StartOn("north");
    native.dir.Write("saves/keep.sav", "the old savegame");
    Run("GetLuaSaveGameData = nil");  // the script part cannot be written
    EXPECT_NE(state.SaveGame("saves/keep.sav"), nullptr);
    EXPECT_FALSE(IsSaveGameMounted());
    EXPECT_EQ(native.dir.Read("saves/keep.sav"), "the old savegame");
    EXPECT_FALSE(std::filesystem::exists(native.dir.Path() + "/saves/keep.sav.part"));
}

// A camera controller of the test's own class, written and read like the real cameras.
class PersistentCamera final : public FrameController {
public:
    void Activate() override {}
    void Deactivate() override {}
    void Update(float) override {}
    bool IsLocked() const override { return false; }
    void Lock() override {}
    void Unlock() override {}
    QAR::ErrorCat Persist(QAR::IPersistStream* stream) override { return stream->Persist(height); }
    uint32_t GetClassID() override { return QAR::FourCC("tcam"); }
    int32_t height = 0;
};
const QAR::PersistClassRegistration<PersistentCamera> g_registerCamera;

TEST_F(GameStateTest, TheCameraAndItsControllerTravelWithTheSavegame) {
    CreateGame();
    Game* game = GetGame();
    StartOn("north");
    auto* camera = new PersistentCamera();
    camera->height = 1234;
    game->SetFrameController(camera);
    game->Camera()->eye[0] = 5.0f;
    game->Camera()->scale = 2.0f;
    ASSERT_EQ(state.SaveGame("saves/camera.sav"), nullptr) << Slot();
    game->SetFrameController(nullptr);
    game->Camera()->scale = 1.0f;

    ASSERT_EQ(state.LoadGame("saves/camera.sav"), nullptr) << Slot();
    auto* back = dynamic_cast<PersistentCamera*>(game->GetFrameController());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->height, 1234);
    EXPECT_EQ(back->camera, game->Camera());
    EXPECT_EQ(game->Camera()->scale, 2.0f);
    EXPECT_TRUE(std::isnan(game->Camera()->eye[0]));  // the controller places the camera

    // A load the scripts ask for runs behind the world change's frame, game and map locks: the
    // controller it reads is set without waiting for the game lock again under the map lock.
    game->SetFrameController(nullptr);
    static std::vector<std::string> reports;
    reports.clear();
    const QAR::LockRankReport saved = QAR::SetLockRankReport([](const char* text) { reports.emplace_back(text); });
    RequestGameLoad("saves/camera.sav");
    ExecutePendingLoad();
    (void)QAR::SetLockRankReport(saved);  // the one before ours
    ASSERT_EQ(GetLastSaveError(), nullptr) << Slot();
    EXPECT_NE(dynamic_cast<PersistentCamera*>(game->GetFrameController()), nullptr);
    EXPECT_TRUE(reports.empty()) << reports.front();
    EXPECT_TRUE(GameLock().HeldByCurrentThread());
    EXPECT_FALSE(FrameLock().HeldByCurrentThread());
    DestroyGame();
    DestroyRenderEngine();
}

// ---- objects on the session's clocks ------------------------------------------------------------

uint32_t g_passTick = 0;
const PipelineClock kPassClock{[] { return g_passTick; }, [] { return uint64_t(g_passTick) * 100; }, [](uint32_t) {}};

// The running game as the executable has it: the game state starts a realm, the game's logic
// passes advance the session through the scripts (100 ms of game time a pass, real time as it
// comes), and nothing gives the objects a clock but the session itself.
class ObjectClocks : public GameStateTest {
protected:
    void SetUp() override {
        GameStateTest::SetUp();
        g_passTick = 50000;
        SetPipelineClock(&kPassClock);
        Vars::config_RunUnfocused.Set(1);
        CreateGame();
        EntityTest::ResetEntityTables();
        EntityTest::AddGlobalNames();
        auto mover = std::make_unique<Entity>();
        mover->name = QAR::StrID("mover");
        mover->states.push_back(EntityTest::NamedState("idle", 1000));
        mover->ownStateCount = 1;
        mover->validStateCount = 1;
        ObjectTest::MakeClass("Mover").entity = mover.get();
        ObjectTest::MakeClass("Lamp");
        AddEntity(std::move(mover));
        Run(R"(
            function AdvanceRealTime(target, set) set(target) end
            function AdvanceGameTime(target, set) GameTime = (GameTime or 0) + 100 set(GameTime) end
        )");
    }
    void TearDown() override {
        if (GameSession* session = GetGameSession()) (void)session->DoneRealm();  // the objects go first
        DestroyGame();
        DestroyRenderEngine();
        SetPipelineClock(nullptr);
        Vars::config_RunUnfocused.Set(0);
        DestroyStaticClassData();
        EntityTest::ResetEntityTables();
        GameStateTest::TearDown();
    }
    void Passes(int n) {
        uint32_t frame = 0;
        for (int i = 0; i < n; ++i) {
            g_passTick += 100;
            ASSERT_EQ(GetGame()->LogicPass(frame), Game::LogicStep::Advanced);
        }
    }
    static GameSessionTime& Time() { return GetGameSession()->Time(); }
    // The objects of the current map by class, as a load made them anew.
    static GameObject* Find(const char* className) {
        GameObjectList all;
        IMap* map = CurrentRealm()->GetMap();
        map->CollectAll(all, 0, 0);
        map->CollectOutside(all, 0, 0);
        for (GameObject* object : all)
            if (object->m_pClassData && object->m_pClassData->classId == QAR::StrID(className)) return object;
        return nullptr;
    }

    ObjectTest::TestPools pools{16, 16};
};

TEST_F(ObjectClocks, MovesTurnsFadesAndAnimationsRunOnTheSessionsClocksAndGoOnAfterALoad) {
    // Files that name a terrain: the realm gets its object map, over an empty model.
    native.dir.Write("Missions/World/north/isle.terrain", "x");
    native.dir.Write("Missions/World/north/isle.type", "x");
    StartOn("north");
    ASSERT_NE(CurrentRealm()->GetMap(), nullptr);
    ASSERT_EQ(GetObjectClock(), GetGameSession()->ObjectClock());
    Passes(1);
    ASSERT_EQ(Time().gameTime.load(), 100);
    GameObject* mover = CreateGameObject(QAR::StrID("Mover"), QAR::Point{1000, 1000, 100});
    GameObject* lamp = CreateGameObject(QAR::StrID("Lamp"), QAR::Point{1000, 2000, 100});
    ASSERT_NE(mover, nullptr);
    ASSERT_NE(lamp, nullptr);
    lamp->SetFlags(gofRealTimeAnim);
    const int32_t t0 = mover->GetAnimTime();
    EXPECT_EQ(t0, 100);
    mover->SetPos(QAR::Point{2000, 1000, 100}, t0, 500);
    mover->SetAngle(5400, t0, 1000);
    mover->SetOpacity(0, t0, 1000);
    mover->SetAnim(1, 0, 0, 100, 100, nullptr);
    EXPECT_EQ(mover->GetBornTime(), 100);
    const int32_t a0 = lamp->GetAnimTime();
    EXPECT_EQ(a0, Time().animTime.load());
    lamp->SetPos(QAR::Point{2000, 2000, 100}, a0, 10000);

    Passes(3);  // 300 ms of game time
    const int32_t now = mover->GetAnimTime();
    ASSERT_EQ(now, 400);
    QAR::Point visual;
    mover->GetVisualPos(visual, now, false);
    EXPECT_EQ(visual, (QAR::Point{1600, 1000, 100}));
    EXPECT_EQ(mover->m_ptPos, (QAR::Point{2000, 1000, 100}));
    EXPECT_EQ(mover->TimeToPosInterpolationEnd(), 200);
    EXPECT_EQ(mover->GetVisualAngle(now), 1620);
    EXPECT_EQ(mover->GetVisualOpacity(now), 70);
    EXPECT_EQ(mover->GetAnimPhase(1), 300);
    // The lamp's clock is the animation time, which moved with the real time the passes took.
    const int32_t lampNow = lamp->GetAnimTime();
    EXPECT_EQ(lampNow, Time().animTime.load());
    EXPECT_GT(lampNow, a0);
    EXPECT_NE(lampNow, now);
    lamp->GetVisualPos(visual, lampNow, false);
    EXPECT_EQ(visual.x, 1000 + 1000 * (lampNow - a0) / 10000);
    EXPECT_EQ(lamp->TimeToPosInterpolationEnd(), 10000 - (lampNow - a0));

    RequestGameSave("saves/clocks.sav");
    ExecutePendingSave();
    ASSERT_EQ(GetLastSaveError(), nullptr) << Slot();
    Passes(2);  // played on, then the load brings back the saved moment
    RequestGameLoad("saves/clocks.sav");
    ExecutePendingLoad();
    ASSERT_EQ(GetLastSaveError(), nullptr) << Slot();
    ASSERT_EQ(GetObjectClock(), GetGameSession()->ObjectClock());
    mover = Find("Mover");
    lamp = Find("Lamp");
    ASSERT_NE(mover, nullptr);
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(mover->GetAnimTime(), 400);
    EXPECT_EQ(lamp->GetAnimTime(), lampNow);
    mover->GetVisualPos(visual, 400, false);
    EXPECT_EQ(visual, (QAR::Point{1600, 1000, 100}));
    EXPECT_EQ(mover->GetBornTime(), 100);
    // A fade's start value is not saved: only its timing comes back.
    EXPECT_EQ(mover->Ex()->m_timeOpacity, t0);
    EXPECT_EQ(mover->Ex()->m_timeOpacityDelta, 1000);

    Run("GameTime = 400");  // the scripts' own count comes back with their savegame in a game
    Passes(1);
    ASSERT_EQ(mover->GetAnimTime(), 500);
    mover->GetVisualPos(visual, 500, false);
    EXPECT_EQ(visual, (QAR::Point{1800, 1000, 100}));
    EXPECT_EQ(mover->TimeToPosInterpolationEnd(), 100);
    EXPECT_EQ(mover->GetVisualAngle(500), 2160);
    EXPECT_EQ(mover->GetAnimPhase(1), 400);
    EXPECT_GT(lamp->GetAnimTime(), lampNow);

    (void)GetGameSession()->DoneRealm();
    delete GetGameSession();
    SetGameSession(new GameSession());
    EXPECT_EQ(GetObjectClock(), nullptr);  // the session that ended took its clocks along
}

// ---- world changes ------------------------------------------------------------------------------

TEST_F(GameStateTest, WorldChanges) {
    ASSERT_EQ(state.Init(), nullptr);
    ASSERT_EQ(state.Start(), nullptr);

    ChangeWorld("Missions/World", "");  // no name: the default realm; the folder gets its '/'
    EXPECT_EQ(GetRealmFolder(), "Missions/World/");
    ASSERT_NE(CurrentRealm(), nullptr);
    EXPECT_EQ(CurrentRealm()->GetFolder(), "Missions/World/south/");
    EXPECT_EQ(state.GetState(), GameState::kStarted);
    EXPECT_TRUE(GetGameSession()->Time().paused);  // until the scripts resume
    EXPECT_TRUE(GetGameSession()->Time().animPaused);
    EXPECT_TRUE(IsWorldReady());
    EXPECT_TRUE(GameLock().HeldByCurrentThread());
    EXPECT_FALSE(FrameLock().HeldByCurrentThread());

    ChangeWorld("Missions/World/", "north");
    ASSERT_NE(CurrentRealm(), nullptr);
    EXPECT_EQ(CurrentRealm()->GetFolder(), "Missions/World/north/");

    // An empty folder ends the world and starts none.
    ChangeWorld("", "");
    EXPECT_EQ(CurrentRealm(), nullptr);
    EXPECT_EQ(state.GetState(), GameState::kInitialised);
    EXPECT_NE(GetGameSession(), nullptr);
}

TEST_F(GameStateTest, ARealmWithoutItsTerrainFilesIsNoWorld) {
    StartOn("north");
    // The south loses its height map, then its type map: the change fails naming the file and the
    // folder, and a save afterwards writes nothing and says so.
    for (const char* lost : {"isle.terrain", "isle.type"}) {
        native.dir.Write("Missions/World/south/isle.terrain", "x");
        native.dir.Write("Missions/World/south/isle.type", "x");
        ASSERT_TRUE(std::filesystem::remove(native.dir / (std::string("Missions/World/south/") + lost)));
        TestSupport::LogCapture log;
        ChangeWorld("Missions/World/", "south");
        EXPECT_EQ(CurrentRealm(), nullptr) << lost;
        const std::string missing = std::string(lost) == "isle.terrain" ? "Missing realm-heightmap file." : "Missing realm-typemap files.";
        const std::string text = log.Text();
        EXPECT_NE(text.find("Can't change world (Realm Error -> " + missing + " (Missions/World/south/))"), std::string::npos) << text;
        RequestGameSave("saves/none.sav");
        ExecutePendingSave();
        EXPECT_NE(GetLastSaveError(), nullptr) << lost;
        EXPECT_NE(Eval("return LastSaveError()"), "0") << lost;
        EXPECT_FALSE(std::filesystem::exists(native.dir / "saves/none.sav")) << lost;
        ChangeWorld("Missions/World/", "north");
        ASSERT_NE(CurrentRealm(), nullptr) << lost;
    }
}

TEST_F(GameStateTest, AFailedWorldChangeLeavesAnEmptySession) {
    StartOn("north");
    for (const char* realm : {"west", ""}) {
        if (!*realm) native.dir.Write("Missions/World/realms.xml", "<realms/>");  // no default either
        // The old session is told by its clock factor (a new one may take its address).
        GetGameSession()->SetTimeFactor(4321);
        ChangeWorld("Missions/World/", realm);
        EXPECT_EQ(CurrentRealm(), nullptr) << realm;
        // A new session replaced the old, so the logic thread's next pass has clocks.
        ASSERT_NE(GetGameSession(), nullptr) << realm;
        EXPECT_EQ(GetGameSession()->Time().timeFactor, 1000) << realm;
        EXPECT_EQ(state.GetState(), GameState::kInitialised) << realm;
        EXPECT_TRUE(GameLock().HeldByCurrentThread());
        EXPECT_FALSE(FrameLock().HeldByCurrentThread());
    }
    // The logic runs on: the next change succeeds.
    native.dir.Write("Missions/World/realms.xml", kWorld);
    ChangeWorld("Missions/World/", "north");
    ASSERT_NE(CurrentRealm(), nullptr);
}

// The main thread as the render loop serves it, on a thread of its own.
class ServingMainThread {
public:
    ServingMainThread() {
        SetMainThreadServing(true);
        EXPECT_TRUE(m_thread.Start("main", Sys::Thread::kMinStack, [this] {
            while (!m_stop.load()) {
                ProcessMainThreadRequests();
                std::this_thread::yield();
            }
        }));
    }
    ~ServingMainThread() {
        m_stop.store(true);
        EXPECT_TRUE(m_thread.Join());
        SetMainThreadServing(false);
    }

private:
    std::atomic<bool> m_stop{false};
    Sys::Thread m_thread;
};

size_t CountOf(const std::string& text, const char* line) {
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
}

// A world change posts its request to clear the renderer's terrain while the main thread may still
// be handing over the terrain of the change before (a later world's hand-over does not wait for
// it). That later request is served too, never taken for served with the earlier one: the logic
// thread frees the old terrain as soon as it sees its request served, and a renderer still holding
// it read freed memory.
TEST_F(GameStateTest, ARequestPostedWhileTheMainThreadServesAnEarlierOneIsServedToo) {
    auto* engine = new NullRenderEngine();
    SetRenderEngine(engine);
    VYK::TerrainModel terrain;
    {
        ServingMainThread main;
        for (int i = 0; i < 500; ++i) {
            PostMainThreadRequest(false, nullptr, &terrain);
            if (i % 2) std::this_thread::yield();  // now and then the swap is under way at the next post
            PostMainThreadRequest(false, nullptr, nullptr);
            while (IsMainThreadRequestPending()) std::this_thread::yield();
            ASSERT_FALSE(engine->HasTerrain()) << "the clearing request was lost at round " << i;
        }
    }
    DestroyRenderEngine();
}

// The first world goes through the renderer's late start, the dirs operation (on the boot reader)
// and the release of the preload packs; later worlds and the end of the run repeat none of it. The
// hand-over is served by a main thread of its own, or by the waiting thread itself as at the run's
// start, holding the game lock without the frame lock.
TEST_F(GameStateTest, TheFirstWorldWaitsForTheMainThreadWithoutDeadlockAndReleasesOnce) {
    const struct {
        bool mainThread;
        int worlds;
    } cases[] = {{true, 2}, {false, 2}, {false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "main thread " << c.mainThread << ", worlds " << c.worlds);
        ResetWorldChangeState();
        auto* engine = new NullRenderEngine();
        SetRenderEngine(engine);
        TestSupport::LogCapture log;
        StartBootReader();
        ASSERT_EQ(state.Init(), nullptr);
        {
            std::unique_ptr<ServingMainThread> main(c.mainThread ? new ServingMainThread() : nullptr);
            // Realms without terrain: null map and terrain still take the first-world path.
            if (c.worlds > 0) {
                StartOn("north");
                EXPECT_TRUE(IsWorldReady());
                EXPECT_TRUE(ArePreloadPacksFreed());
                EXPECT_TRUE(engine->Handover().IsLateInitialised());
            }
            if (c.worlds > 1) {
                ChangeWorld("Missions/World/", "south");
                ASSERT_NE(CurrentRealm(), nullptr);
                EXPECT_EQ(CurrentRealm()->GetFolder(), "Missions/World/south/");
            }
        }
        FinishPreloadAtEnd();
        FinishPreloadAtEnd();
        EXPECT_TRUE(ArePreloadPacksFreed());
        EXPECT_EQ(GetAsyncReader(), nullptr);  // released with the preload packs
        EXPECT_TRUE(GameLock().HeldByCurrentThread());
        EXPECT_FALSE(FrameLock().HeldByCurrentThread());
        const std::string text = log.Text();
        EXPECT_EQ(CountOf(text, "mounting packs in dirs/ start"), 1u) << text;
        EXPECT_EQ(CountOf(text, "Freeing 0 items in DTM memory"), 1u) << text;
        StopBootOps();
        ResetBootOps();
        if (state.GetState() == GameState::kStarted) {
            ASSERT_EQ(state.Stop(), nullptr);
            ASSERT_EQ(state.DoneRealm(), nullptr);
        }
        ASSERT_EQ(state.Reset(), nullptr);
        DestroyRenderEngine();
    }
}

// ---- pending saves and loads --------------------------------------------------------------------

TEST_F(GameStateTest, PendingSaveAndLoadRunOnce) {
    StartOn("north");
    Run("SaveRoot = {'saved'}");
    RequestGameSave("saves/first.sav");
    RequestGameSave("saves/second.sav");  // a new request replaces one that has not run
    EXPECT_TRUE(IsSavePending());
    ExecutePendingSave();
    EXPECT_FALSE(IsSavePending());
    EXPECT_EQ(GetLastSaveError(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(native.dir.Path() + "/saves/first.sav"));
    EXPECT_TRUE(std::filesystem::exists(native.dir.Path() + "/saves/second.sav"));

    // A save that fails keeps its category for the scripts.
    RequestGameSave("nowhere/at/all.sav");
    ExecutePendingSave();
    EXPECT_NE(GetLastSaveError(), nullptr);

    // A missing file fails with "File Not Found" and leaves the game running and the scripts
    // uncalled.
    RequestGameLoad("saves/missing.sav");
    ExecutePendingLoad();
    EXPECT_FALSE(IsLoadPending());
    EXPECT_STREQ(GetLastSaveError().Text(), QAR::Err::FileNotFound);
    EXPECT_EQ(Calls(), "");
    ASSERT_NE(CurrentRealm(), nullptr);

    Run("SaveRoot = nil");
    RequestGameLoad("saves/second.sav");
    ExecutePendingLoad();
    EXPECT_EQ(GetLastSaveError(), nullptr) << Slot();
    EXPECT_EQ(Calls(), "MissionAutodone");
    EXPECT_EQ(Eval("return Loaded[1]"), "saved");
    EXPECT_EQ(state.GetState(), GameState::kStarted);
    EXPECT_TRUE(GameLock().HeldByCurrentThread());
    EXPECT_FALSE(FrameLock().HeldByCurrentThread());
}

// A junk savegame is refused before the running game ends: the game goes on, and saving it to the
// player's slot writes a good savegame again, never an empty one.
TEST_F(GameStateTest, AJunkSavegameIsRefusedWhileTheGameRuns) {
    StartOn("north");
    Run("SaveRoot = {'good'}");
    RequestGameSave("saves/save0000.sav");
    ExecutePendingSave();
    ASSERT_EQ(GetLastSaveError(), nullptr) << Slot();
    Realm* running = CurrentRealm();
    const struct {
        const char* what;
        std::string content;
    } junk[] = {
        {"not a pool", std::string(2048, 'x')},
        {"too short", "x"},
    };
    for (const auto& j : junk) {
        Run("Calls = {} FailedWith = nil");
        native.dir.Write("saves/junk.sav", j.content);
        RequestGameLoad("saves/junk.sav");
        ExecutePendingLoad();
        EXPECT_NE(GetLastSaveError(), nullptr) << j.what;
        EXPECT_EQ(Calls(), "LoadGameFailed") << j.what;  // the mission was not ended
        EXPECT_EQ(Eval("return tostring(FailedWith)"), "1") << j.what;  // ErrorGeneralError
        EXPECT_EQ(CurrentRealm(), running) << j.what;
        EXPECT_EQ(state.GetState(), GameState::kStarted) << j.what;
        EXPECT_FALSE(IsSaveGameMounted());
        EXPECT_FALSE(IsMainThreadRequestPending());
    }
    RequestGameSave("saves/save0000.sav");
    ExecutePendingSave();
    ASSERT_EQ(GetLastSaveError(), nullptr) << Slot();
    Run("SaveRoot = nil Loaded = nil");
    EXPECT_EQ(state.LoadGame("saves/save0000.sav"), nullptr) << Slot();
    EXPECT_EQ(Eval("return Loaded[1]"), "good");
}

// A savegame whose description is sound but whose compressed realm file is cut short or damaged is
// refused by the check, before the running game ends for it.
TEST_F(GameStateTest, ADamagedRealmFileIsRefusedWhileTheGameRuns) {
    StartOn("north");
    RequestGameSave("saves/save0000.sav");
    ExecutePendingSave();
    ASSERT_EQ(GetLastSaveError(), nullptr) << Slot();
    Realm* running = CurrentRealm();
    const auto readStored = [](const char* path) {
        QAR::RCPtr<QAR::IBlock> file, copy;
        EXPECT_EQ(QAR::FSOpen(file, path, QAR::OpenRead | QAR::OpenRaw), nullptr) << path;
        EXPECT_EQ(QAR::CopyToMemory(file.Get(), copy), nullptr) << path;
        const auto* bytes = static_cast<const char*>(copy->GetData());
        return std::string(bytes, bytes + copy->GetSize());
    };
    const auto writeStored = [](const char* path, const std::string& bytes) {
        QAR::RCPtr<QAR::IBlock> file;
        ASSERT_EQ(QAR::FSOpen(file, path, QAR::OpenNewFile | QAR::OpenRead), nullptr) << path;
        ASSERT_EQ(file->SetSize(uint32_t(bytes.size())), nullptr) << path;
        ASSERT_EQ(file->Write(0, bytes.data(), uint32_t(bytes.size())), nullptr) << path;
    };
    ASSERT_EQ(MountSaveGame("saves/save0000.sav", false), nullptr);
    SaveGameInfo info;
    ASSERT_EQ(ReadSaveGameIni(info), nullptr);
    const std::string realm = readStored(kSaveGameRlm), camera = readStored(kSaveCameraFile);
    ASSERT_EQ(UnmountSaveGame(false), nullptr);
    ASSERT_GT(realm.size(), 64u);
    std::string flipped = realm;
    flipped[flipped.size() - 8] = char(flipped[flipped.size() - 8] ^ 0x5A);  // inside the last page
    const struct {
        const char* what;
        std::string stored;
    } cases[] = {
        {"cut in half", realm.substr(0, realm.size() / 2)},
        {"a damaged page", flipped},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(MountSaveGame("saves/damaged.sav", true), nullptr);
        ASSERT_EQ(WriteSaveGameIni(info), nullptr);
        writeStored(kSaveGameRlm, c.stored);
        writeStored(kSaveCameraFile, camera);
        ASSERT_EQ(UnmountSaveGame(true), nullptr) << c.what;
        Run("Calls = {} FailedWith = nil");
        RequestGameLoad("saves/damaged.sav");
        ExecutePendingLoad();
        EXPECT_NE(GetLastSaveError(), nullptr) << c.what;
        EXPECT_EQ(Calls(), "LoadGameFailed") << c.what;  // the mission was not ended
        EXPECT_EQ(CurrentRealm(), running) << c.what;
        EXPECT_EQ(state.GetState(), GameState::kStarted) << c.what;
        EXPECT_FALSE(IsSaveGameMounted()) << c.what;
    }
    // The good savegame, checked the same way, still loads.
    EXPECT_EQ(state.CheckSavegame("saves/save0000.sav"), nullptr) << Slot();
}

// A savegame's script state is rebuilt while the running game's state still lives. One over the
// script memory left (90 MB into a session holding 70 MB of the 128 MB pool) is refused before the
// running game ends: the pool would run out halfway with nothing to go back to. With the room
// free again, the same savegame loads.
TEST_F(GameStateTest, ASavegameOverTheScriptMemoryLeftIsRefusedWhileTheGameRuns) {
    StartOn("north");
    // count strings of 10 MB each, made of first + 1, first + 2, ...
    const auto strings = [&](const char* global, int count, char first) {
        lua_newtable(L);
        for (int i = 1; i <= count; ++i) {
            const std::string text(10 << 20, char(first + i));
            lua_pushlstring(L, text.data(), text.size());
            lua_rawseti(L, -2, i);
        }
        lua_setglobal(L, global);
    };
    strings("SaveRoot", 9, 'A');
    RequestGameSave("saves/big.sav");
    ExecutePendingSave();
    ASSERT_EQ(GetLastSaveError(), nullptr) << Slot();
    Run("SaveRoot = {'running'} collectgarbage()");
    strings("Held", 7, 'a');
    Run("Calls = {} FailedWith = nil Loaded = nil");
    Realm* running = CurrentRealm();
    TestSupport::LogCapture log;
    RequestGameLoad("saves/big.sav");
    ExecutePendingLoad();
    EXPECT_STREQ(GetLastSaveError().Text(), QAR::Err::AllocationError);
    EXPECT_EQ(Calls(), "LoadGameFailed");  // the mission was not ended
    EXPECT_EQ(Eval("return tostring(FailedWith)"), "1");
    EXPECT_EQ(CurrentRealm(), running);
    EXPECT_EQ(state.GetState(), GameState::kStarted);
    EXPECT_EQ(Eval("return #Held[7] .. ' ' .. tostring(Loaded)"), "10485760 nil");
    EXPECT_NE(log.Text().find("bytes of script memory left"), std::string::npos);

    Run("Held = nil collectgarbage()");
    RequestGameLoad("saves/big.sav");
    ExecutePendingLoad();
    EXPECT_EQ(GetLastSaveError(), nullptr) << Slot();
    EXPECT_EQ(Eval("return #Loaded[9] .. Loaded[9]:sub(1, 1)"), "10485760J");
    Run("Loaded = nil SaveRoot = nil collectgarbage()");
}

// A save that fails where no text was raised (the state does not fit the savegame's 32 MiB) logs
// the failure's category and the section, never an empty detail.
TEST_F(GameStateTest, AFailedSaveLogsWhatFailed) {
    StartOn("north");
    std::string noise(size_t(33) << 20, '\0');
    uint32_t x = 0x12345678;
    for (char& c : noise) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = char(x);
    }
    lua_pushlstring(L, noise.data(), noise.size());
    lua_setglobal(L, "Noise");
    Run("SaveRoot = {Noise} Noise = nil");
    TestSupport::LogCapture log;
    RequestGameSave("saves/noise.sav");
    ExecutePendingSave();
    EXPECT_STREQ(GetLastSaveError().Text(), QAR::Err::BlockError);
    const std::string text = log.Text();
    EXPECT_EQ(text.find("Failed saving game: , in"), std::string::npos) << text;
    EXPECT_NE(text.find("Failed saving game: Block Error -> "), std::string::npos) << text;
    EXPECT_NE(text.find(", in the script state"), std::string::npos) << text;
    Run("SaveRoot = nil collectgarbage()");
}

// A load that fails after its checks brings back the game that ran before it, kept in memory: the
// player goes on where they were, the scripts hear of the failure, and the log names what failed
// in the savegame, not the way back.
TEST_F(GameStateTest, AFailedPendingLoadBringsBackTheRunningGame) {
    StartOn("north");
    const struct {
        const char* rebuild;
        QAR::ErrorCat expected;
    } cases[] = {
        {"function() error('no way back') end", kGameStateError},
        {"function() while true do end end", SaveErr::FileCorrupt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rebuild);
        Run(std::string("local rebuild = ") + c.rebuild +
            " SaveRoot = setmetatable({}, {__persist = function() return rebuild end})");
        ASSERT_EQ(state.SaveGame("saves/bad.sav"), nullptr) << Slot();
        Run("SaveRoot = {'running'} Loaded = nil Calls = {} FailedWith = nil");
        TestSupport::LogCapture log;
        RequestGameLoad("saves/bad.sav");
        ExecutePendingLoad();
        EXPECT_EQ(GetLastSaveError(), c.expected);
        EXPECT_EQ(Calls(), "MissionAutodone LoadGameFailed");
        EXPECT_EQ(Eval("return Loaded[1]"), "running");
        EXPECT_NE(CurrentRealm(), nullptr);
        EXPECT_EQ(state.GetState(), GameState::kStarted);
        EXPECT_FALSE(IsSaveGameMounted());
        EXPECT_NE(log.Text().find(", in the script state)"), std::string::npos) << log.Text();
        EXPECT_NE(log.Text().find("The game goes on from before the load"), std::string::npos) << log.Text();
        EXPECT_TRUE(GameLock().HeldByCurrentThread());
        EXPECT_FALSE(FrameLock().HeldByCurrentThread());
    }
    // The game that came back saves and loads as any other.
    RequestGameSave("saves/after.sav");
    ExecutePendingSave();
    ASSERT_EQ(GetLastSaveError(), nullptr) << Slot();
    Run("Loaded = nil");
    EXPECT_EQ(state.LoadGame("saves/after.sav"), nullptr) << Slot();
    EXPECT_EQ(Eval("return Loaded[1]"), "running");
}

// A load that fails after the check, where the game before it cannot come back either (its world
// no longer lists its realm), ends the realm: the session is empty and a save to the player's slot
// is refused instead of replacing the good savegame with one that cannot load.
TEST_F(GameStateTest, AFailedPendingLoadEndsTheRealmAndTellsTheScripts) {
    StartOn("north");
    RequestGameSave("saves/save0000.sav");
    ExecutePendingSave();
    ASSERT_EQ(GetLastSaveError(), nullptr) << Slot();
    const std::string good = native.dir.Read("saves/save0000.sav");
    // The world no longer lists the saved realm's folder.
    native.dir.Write("Missions/World/realms.xml", R"(<realms><realm name="south" dir="south" desc="S"/></realms>)");
    RequestGameLoad("saves/save0000.sav");
    ExecutePendingLoad();
    EXPECT_EQ(GetLastSaveError(), kGameStateError);
    EXPECT_EQ(Calls(), "MissionAutodone LoadGameFailed");
    EXPECT_EQ(Eval("return tostring(FailedWith)"), "1");
    EXPECT_EQ(CurrentRealm(), nullptr);
    EXPECT_NE(GetGameSession(), nullptr);
    EXPECT_TRUE(IsMainThreadRequestPending());  // the renderer's terrain goes too
    EXPECT_TRUE(GameLock().HeldByCurrentThread());
    EXPECT_FALSE(FrameLock().HeldByCurrentThread());

    RequestGameSave("saves/save0000.sav");
    ExecutePendingSave();
    EXPECT_EQ(GetLastSaveError(), kGameStateError);
    EXPECT_EQ(native.dir.Read("saves/save0000.sav"), good);
}

// ---- the executable's realm parts ---------------------------------------------------------------

// The parts of a realm as the executable makes them, each of its own class, and the same parts
// after a save and a load: the locking pathfinder wraps the loaded A* pathfinder, both searching
// pathfinders know the loaded realm and the scene parameters keep their values.
TEST_F(GameStateTest, TheExecutablesRealmPartsAreMadeAndComeBackFromASave) {
    // The realm has every part, over an empty model.
    StartOn("north");
    auto expectParts = [](Realm* realm) {
        ASSERT_NE(realm, nullptr);
        EXPECT_NE(dynamic_cast<CMap*>(realm->GetMap()), nullptr);
        EXPECT_NE(realm->GetRoadSystem(), nullptr);
        EXPECT_NE(dynamic_cast<StraightLinePF*>(realm->GetStraightLinePF()), nullptr);
        EXPECT_EQ(realm->GetStraightLinePF()->GetRealm(), realm);
        auto* astar = dynamic_cast<AStarPathfinder*>(realm->GetAStarPF());
        ASSERT_NE(astar, nullptr);
        EXPECT_EQ(astar->GetRealm(), realm);
        auto* locking = dynamic_cast<DestlockPF*>(realm->GetDestlockPF());
        ASSERT_NE(locking, nullptr);
        EXPECT_EQ(locking->GetWrapped(), astar);
    };
    expectParts(CurrentRealm());
    auto* scene = dynamic_cast<ZQ::SceneParams*>(CurrentRealm()->GetSceneParams());
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(QAR::RemapClamped(scene->values[4], 0), 50000);  // a new map's far distance
    scene->values[4].Set(0, 900, 0);
    scene->skybox = "Sky/dusk";

    RequestGameSave("saves/parts.sav");
    ExecutePendingSave();
    ASSERT_EQ(GetLastSaveError(), nullptr) << Slot();
    // Changed after the save: the loaded realm must come from the file (a new realm may well be
    // given the old one's address, so the pointer proves nothing).
    scene->skybox = "Sky/after the save";
    RequestGameLoad("saves/parts.sav");
    ExecutePendingLoad();
    ASSERT_EQ(GetLastSaveError(), nullptr) << Slot();
    expectParts(CurrentRealm());
    scene = dynamic_cast<ZQ::SceneParams*>(CurrentRealm()->GetSceneParams());
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(QAR::RemapClamped(scene->values[4], 0), 900);
    EXPECT_EQ(scene->skybox, "Sky/dusk");
}

// ---- new realm terrain --------------------------------------------------------------------------

TEST(NewRealm, SamplesPerSide) {
    const struct {
        int32_t metres, samples;
    } cases[] = {{100, 65}, {1024, 513}, {1000, 513}, {0, 1}, {32, 17}, {4096, 2049}};
    for (const auto& c : cases) EXPECT_EQ(NewRealmSamples(c.metres), c.samples) << c.metres;
}

TEST_F(GameStateTest, NewRealmTerrainIsBuiltOncePerRequest) {
    // Files that name a terrain, which cannot be read: the realm has a model without layers.
    native.dir.Write("Missions/World/north/isle.terrain", "x");
    native.dir.Write("Missions/World/north/isle.type", "x");
    StartOn("north");
    Run(R"(game = {}
        function game.SaveRealm(realm, name) Calls[#Calls + 1] = 'save ' .. realm .. ' ' .. name end
        function game.SetRealmFolder(folder) Calls[#Calls + 1] = 'folder ' .. folder end)");
    NewRealmRequest request;
    request.width = 100;
    request.height = 1024;
    request.initialHeight = 7;
    request.type = 3;
    request.saveName = "it's \"new\"";
    request.saveFolder = "Missions/a\"b')--/";
    EXPECT_FALSE(IsNewRealmRequested());
    RequestNewRealmTerrain("isle \" ]] '", "Missions/World/new", request);
    EXPECT_TRUE(IsNewRealmRequested());
    EXPECT_EQ(GetRealmFolder(), "Missions/World/new/");

    GameLock().Leave();  // the main thread builds it, taking the locks itself
    ProcessMainThreadRequests();
    ProcessMainThreadRequests();  // once per request
    GameLock().Enter();
    TerrainModel* terrain = CurrentRealm()->GetTerrainModel();
    ASSERT_NE(terrain, nullptr);
    EXPECT_EQ(terrain->GetSizes().w, 65);
    EXPECT_EQ(terrain->GetSizes().h, 513);
    EXPECT_EQ(terrain->GetHeightMap()[0], 700);
    EXPECT_EQ(terrain->GetVisibleHeightMap()[65 * 513 - 1], 700);
    EXPECT_EQ(terrain->GetTypeMap()[0], 3);
    EXPECT_EQ(terrain->GetVisibleTypeMap()[64 * 512 - 1], 3);
    // The names reach the scripts as they are: quotes change no code.
    EXPECT_EQ(Calls(), "save isle \" ]] ' it's \"new\" folder Missions/a\"b')--/");
    EXPECT_TRUE(IsNewRealmRequested());  // the scripts' flag keeps its meaning
}

// A new realm asked for through the terrain table: its height in metres becomes samples of
// centimetres, clamped to the 16-bit samples and never wrapped.
TEST_F(GameStateTest, ANewRealmsHeightFromTheTerrainTableIsClampedToTheSamples) {
    native.dir.Write("Missions/World/north/isle.terrain", "x");
    native.dir.Write("Missions/World/north/isle.type", "x");
    StartOn("north");
    RegisterPointFunctions(L);
    RegisterTerrainFunctions(L);
    Run("game = {} function game.SaveRealm() end function game.SetRealmFolder() end");
    const struct {
        int32_t metres;
        uint16_t sample;
    } cases[] = {{7, 700}, {655, 65500}, {656, 65535}, {100000, 65535}, {-3, 0}, {0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(Call("terrain.SetNewRealmTerrain(point(100, 100), " + std::to_string(c.metres) +
                       ", 1, 'Missions/World/new', 'isle', 'n', 'Missions/')"),
                  "65 65")
            << c.metres << " " << Eval("return tostring(terrain) .. tostring(point)");
        GameLock().Leave();  // the main thread builds it, taking the locks itself
        ProcessMainThreadRequests();
        GameLock().Enter();
        TerrainModel* terrain = CurrentRealm()->GetTerrainModel();
        ASSERT_NE(terrain, nullptr);
        ASSERT_EQ(terrain->GetSizes().w, 65);
        EXPECT_EQ(terrain->GetHeightMap()[0], c.sample) << c.metres;
        EXPECT_EQ(terrain->GetVisibleHeightMap()[65 * 65 - 1], c.sample) << c.metres;
    }
}

// ---- the end of a run ---------------------------------------------------------------------------

// Records the ending's steps; the named one fails.
class EndingGameState : public GameState {
public:
    QAR::ErrorCat Stop() override { return Step("Stop"); }
    QAR::ErrorCat DoneRealm() override { return Step("DoneRealm"); }
    QAR::ErrorCat Reset() override { return Step("Reset"); }
    QAR::ErrorCat Done() override { return Step("Done"); }
    std::string failing;
    std::vector<std::string> steps;

private:
    QAR::ErrorCat Step(const char* name) {
        steps.emplace_back(name);
        return failing == name ? QAR::ErrorCat(kGameStateError) : nullptr;
    }
};

TEST_F(GameStateTest, TheEndingRunsInOrderUntilAStepFails) {
    const struct {
        const char* failing;
        std::vector<std::string> steps;
    } cases[] = {
        {"", {"Stop", "DoneRealm", "Reset", "Done"}},
        {"Stop", {"Stop"}},
        {"DoneRealm", {"Stop", "DoneRealm"}},
        {"Reset", {"Stop", "DoneRealm", "Reset"}},
    };
    for (const auto& c : cases) {
        EndingGameState ending;
        ending.failing = c.failing;
        SetGameState(&ending);
        EndGameState();
        EXPECT_EQ(ending.steps, c.steps) << c.failing;
    }
    SetGameState(&state);
}

// A run whose game state cannot start ends without a session; a start rewinds the debug graphs
// (samples pushed before a game starts belong to no game), a failed one leaves them.
TEST_F(GameStateTest, ARunThatCannotStartItsGameStateEndsWithoutASession) {
    const QAR::StrID name("frame");
    ASSERT_TRUE(ZQ::CreateDebugGraph(name));
    ZQ::PushDebugGraphValue(name, 5);
    ZQ::DebugGraph graph;
    GameSession* session = GetGameSession();
    SetGameSession(nullptr);
    GameLock().Leave();
    EXPECT_FALSE(StartGameState());  // Init fails without a session
    ASSERT_TRUE(ZQ::GetDebugGraph(name, graph));
    EXPECT_EQ(graph.writePos, 1);
    SetGameSession(session);
    EXPECT_TRUE(StartGameState());
    GameLock().Enter();
    EXPECT_EQ(state.GetState(), GameState::kStarted);
    EXPECT_EQ(GetGameSession(), session);
    ASSERT_TRUE(ZQ::GetDebugGraph(name, graph));
    EXPECT_EQ(graph.writePos, 0);
    EXPECT_TRUE(std::isnan(graph.samples[0]));
    ZQ::DeleteAllDebugGraphs();
}

}  // namespace
}  // namespace VYK
