// The frame pipeline: one pass of each thread driven by a fake clock and window over the null
// renderer, the hand-over per render mode, the controller swap, the threads started and stopped
// together, and the shutdown's order.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "QAR/crHooks.h"
#include "QAR/crRandom.h"
#include "QAR/crStats.h"
#include "QAR/crTerminal.h"
#include "QAR/fsChangeMonitor.h"
#include "QAR/memFixedAlloc.h"
#include "ScriptSessionSupport.h"
#include "VYK/App/appBoot.h"
#include "VYK/App/appEngine.h"
#include "VYK/App/appGame.h"
#include "VYK/App/appGameApp.h"
#include "VYK/App/appWorldChange.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/ScriptAPI/luaCamera.h"
#include "VYK/ScriptAPI/luaKeybindings.h"
#include "VYK/ScriptAPI/luaRealm.h"
#include "VYK/ScriptAPI/luaTerminal.h"
#include "VYK/Sound/sndGameSoundManager.h"
#include "VYK/Sound/sndSessionWorld.h"
#include "VYK/Sound/sndSystem.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geSession.h"
#include "VYK/World/mapMap.h"
#include "support/NativeRoot.h"
#include "ZQ/Mesh/reGameRenderObj.h"
#include "ZQ/Mesh/reMeshes.h"
#include "ZQ/Particles/parParticles.h"
#include "ZQ/UI/zqUserInterface.h"
#include "appTestSupport.h"

namespace {

using VYK::EngineOp;
using VYK::Game;

// ---- fakes --------------------------------------------------------------------------------------

uint32_t g_tick = 0;
uint64_t g_time10us = 0;
std::vector<uint32_t> g_sleeps;
bool g_sleptHoldingGameLock = false;
bool g_windowActive = true;
bool g_windowMinimised = false;

uint32_t FakeTick() { return g_tick; }
uint64_t FakeTime10us() { return g_time10us; }
void FakeSleep(uint32_t ms) {
    g_sleeps.push_back(ms);
    g_sleptHoldingGameLock |= VYK::GameLock().HeldByCurrentThread();
    g_tick += ms;
}
const VYK::PipelineClock kFakeClock{FakeTick, FakeTime10us, FakeSleep};
const VYK::WindowStateQuery kFakeWindow{[] { return g_windowActive; }, [] { return g_windowMinimised; }};

// Advance commits the whole target, as scripts that take every offered millisecond do.
class RecordingSession : public VYK::GameSession {
public:
    void Advance(uint32_t target) override {
        targets.push_back(target);
        Time().lastTick = target;
    }
    std::vector<uint32_t> targets;
};

class FakeController : public VYK::FrameController {
public:
    explicit FakeController(std::vector<std::string>* log, const char* name, bool locked = false)
        : m_log(log), m_name(name), m_locked(locked) {}
    ~FakeController() override { Note("deleted"); }
    void Activate() override { Note("Activate"); }
    void Deactivate() override { Note("Deactivate"); }
    void Update(float seconds) override { updates.push_back(seconds); }
    bool IsLocked() const override { return m_locked; }
    void Lock() override {
        m_locked = true;
        Note("Lock");
    }
    void Unlock() override {
        m_locked = false;
        Note("Unlock");
    }
    std::vector<float> updates;

private:
    void Note(const char* what) { m_log->push_back(m_name + "." + what); }
    std::vector<std::string>* m_log;
    std::string m_name;
    bool m_locked;
};

// A script state, a fresh Game over a null renderer, the pipeline's game lock in the hooks, and
// a fake clock and window.
class Pipeline : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        m_savedHooks = QAR::Hooks();
        QAR::Hooks().gameLockEnter = [] { VYK::GameLock().Enter(); };
        QAR::Hooks().gameLockLeave = [] { VYK::GameLock().Leave(); };
        QAR::Hooks().gameLockHeld = [] { return VYK::GameLock().HeldByCurrentThread(); };
        g_tick = 100000;
        g_time10us = 0;
        g_sleeps.clear();
        g_sleptHoldingGameLock = false;
        g_windowActive = true;
        g_windowMinimised = false;
        VYK::SetPipelineClock(&kFakeClock);
        VYK::SetWindowStateQuery(&kFakeWindow);
        VYK::SetPipelineTrace(AppTest::RecordStep);
        lua_register(L, "TraceStep", AppTest::ScriptTraceStep);
        engine = new VYK::NullRenderEngine();
        engine->SetPresentInterval(0);
        VYK::SetRenderEngine(engine);
        VYK::CreateGame();
        game = VYK::GetGame();
        VYK::SetRenderModeValue(VYK::kRenderBoot);
        VYK::FrameBuiltEvent().Reset();
        VYK::SetGameSession(&session);
        session.SetLastTick(g_tick);
        AppTest::TakeSteps();
    }
    void TearDown() override {
        VYK::SetGameSession(nullptr);
        VYK::DestroyGame();
        VYK::DestroyRenderEngine();
        VYK::SetPipelineTrace(nullptr);
        VYK::SetPipelineClock(nullptr);
        VYK::SetWindowStateQuery(nullptr);
        VYK::SetRenderModeValue(VYK::kRenderBoot);
        VYK::SetQuitFlag(false);
        VYK::Vars::config_RunUnfocused.Set(0);
        VYK::Vars::zq_PauseRQ.Set(0);
        QAR::Hooks() = m_savedHooks;
        HostState::TearDown();
    }

    // A logic pass as the logic thread runs it: with the game lock held.
    Game::LogicStep Pass() {
        VYK::GameLock().Enter();
        const Game::LogicStep step = game->LogicPass(lastFrame);
        VYK::GameLock().Leave();
        return step;
    }

    // Runs fn on a thread of its own (the building side of the renderer), and waits for it.
    static void OnOtherThread(std::function<void()> fn) {
        Sys::Thread thread;
        ASSERT_TRUE(thread.Start("test", Sys::Thread::kMinStack, std::move(fn)));
        ASSERT_TRUE(thread.Join());
    }

    QAR::EngineHooks m_savedHooks;
    VYK::NullRenderEngine* engine = nullptr;
    Game* game = nullptr;
    RecordingSession session;
    uint32_t lastFrame = 0;
};

// ---- logic pass ---------------------------------------------------------------------------------

TEST_F(Pipeline, LogicPassAdvancesByLag) {
    struct Case {
        int32_t lag;
        int32_t targetFromNow;  // the Advance target relative to the present tick
    } const cases[] = {
        {0, 5},        // up to date: 5 ms past now
        {50, 5},       // 50 behind is still "now"
        {51, -51 + 55},  // more than 50 behind: lastTick + 55
        {1000, -1000 + 55},
        {1001, 5},     // more than a second is dropped: lastTick := now
    };
    for (const Case& c : cases) {
        session.targets.clear();
        session.SetLastTick(g_tick - uint32_t(c.lag));
        EXPECT_EQ(Pass(), Game::LogicStep::Advanced) << c.lag;
        ASSERT_EQ(session.targets.size(), 1u) << c.lag;
        EXPECT_EQ(int32_t(session.targets[0] - g_tick), c.targetFromNow) << c.lag;
    }
}

TEST_F(Pipeline, ASecondBehindIsCaughtUpInStepsAndAnAdvanceAheadIsSleptOff) {
    const uint32_t now = g_tick;
    session.SetLastTick(now - 1000);
    Game::LogicStep step;
    while ((step = Pass()) == Game::LogicStep::Advanced && session.targets.size() < 100) {}
    // 55 ms per pass while more than 50 behind, then 5 ms past now; the next pass finds itself
    // 5 ms ahead and sleeps that off with the game lock released.
    std::vector<uint32_t> expected;
    for (uint32_t k = 1; k <= 18; ++k) expected.push_back(now - 1000 + 55 * k);
    expected.push_back(now + 5);
    EXPECT_EQ(session.targets, expected);
    EXPECT_EQ(step, Game::LogicStep::Slept);
    EXPECT_EQ(g_sleeps, std::vector<uint32_t>{5});
    EXPECT_FALSE(g_sleptHoldingGameLock);
    EXPECT_EQ(Pass(), Game::LogicStep::Advanced);
    EXPECT_EQ(session.targets.back(), now + 5 + 5);
}

TEST_F(Pipeline, AnInactiveWindowIdlesAndDropsTheTimeUnlessRunUnfocused) {
    g_windowActive = false;
    session.SetLastTick(g_tick - 30);
    EXPECT_EQ(Pass(), Game::LogicStep::Paused);
    EXPECT_EQ(g_sleeps, std::vector<uint32_t>{100});
    EXPECT_FALSE(g_sleptHoldingGameLock);
    EXPECT_TRUE(session.targets.empty());
    EXPECT_EQ(session.Time().lastTick, g_tick);  // the idle time is not caught up

    VYK::Vars::config_RunUnfocused.Set(1);
    EXPECT_EQ(Pass(), Game::LogicStep::Advanced);
}

TEST_F(Pipeline, APausedRenderQueuePausesTheLogicOnlyAfterThePausedFrame) {
    VYK::Vars::zq_PauseRQ.Set(1);
    engine->Render();  // device side: mirrors zq.PauseRQ
    ASSERT_TRUE(engine->Handover().IsQueuePaused());
    EXPECT_EQ(Pass(), Game::LogicStep::Advanced);
    OnOtherThread([this] { engine->Render(); });  // the builder builds the paused frame
    ASSERT_TRUE(engine->Handover().IsPausedFrameBuilt());
    session.SetLastTick(g_tick - 20);
    EXPECT_EQ(Pass(), Game::LogicStep::Paused);
    EXPECT_EQ(session.Time().lastTick, g_tick);
    // The pause ends on the device side.
    VYK::Vars::zq_PauseRQ.Set(0);
    engine->Render();
    EXPECT_EQ(Pass(), Game::LogicStep::Advanced);
}

TEST_F(Pipeline, TheFrameBlockRunsOncePerPresentedFrameInOrder) {
    Run("function RaiseSignal(name) TraceStep(name) end");
    // Each pass a frame later, so none sleeps.
    auto Pass = [this] {
        g_tick += 16;
        return Pipeline::Pass();
    };
    Pass();
    EXPECT_TRUE(AppTest::TakeSteps().empty()) << "no frame presented yet";
    engine->Handover().CountPresentedFrame();
    Pass();
    const std::vector<std::string> expected = {
        "UILUpdate", "WalkableSurfaces::Update", "OnRender",
        "CollisionSurfaceCache::Trim", "Code renderables update", "Particles::CollectFinished"};
    EXPECT_EQ(AppTest::TakeSteps(), expected);
    Pass();
    EXPECT_TRUE(AppTest::TakeSteps().empty()) << "the same frame again";
    engine->Handover().CountPresentedFrame();
    Pass();
    EXPECT_EQ(AppTest::TakeSteps(), expected);
}

// With a realm that has an object map, each presented frame also gives the map its garbage run,
// after the signal and before the surface cache is trimmed.
TEST_F(Pipeline, TheFrameBlockCollectsTheMapsGarbage) {
    TestSupport::ScopedNativeRoot native;
    for (const char* name : {"isle.terrain", "isle.type", "isle.grid.land", "isle.grid.watr", "isle.grid.gate",
                             "isle.grid.road"})
        native.dir.Write(std::string("realm/") + name, "x");
    VYK::RealmServices services;
    services.createMap = [](const QAR::Point& size, int32_t reserve) -> VYK::IMap* {
        return VYK::CMap::New(size, reserve);
    };
    VYK::SetRealmServices(services);
    ASSERT_TRUE(session.SetRealm(new VYK::Realm("realm")));
    ASSERT_NE(session.GetRealm()->GetMap(), nullptr);
    session.SetLastTick(g_tick);  // the realm started the clocks on the real tick count
    Run("function RaiseSignal(name) TraceStep(name) end");
    g_tick += 16;
    engine->Handover().CountPresentedFrame();
    Pass();
    const std::vector<std::string> expected = {"UILUpdate",
                                               "WalkableSurfaces::Update",
                                               "OnRender",
                                               "IMap::CollectGarbage",
                                               "CollisionSurfaceCache::Trim",
                                               "Code renderables update",
                                               "Particles::CollectFinished"};
    EXPECT_EQ(AppTest::TakeSteps(), expected);
    EXPECT_TRUE(session.DoneRealm());
    VYK::SetRealmServices(VYK::RealmServices());
}

// The meshes, particles and user interface as landing subsystems: installed over their
// null objects, each notes the calls it receives among the pipeline's steps.
class RecordingSubsystems final : public ZQ::IMeshSystem,
                                  public ZQ::IParticleSystem,
                                  public ZQ::IInterfaceLayer,
                                  public ZQ::IInterfaceCursor,
                                  public ZQ::IInterfaceTexts {
public:
    RecordingSubsystems() {
        ZQ::SetMeshSystem(this);
        ZQ::SetParticleSystem(this);
        ZQ::FillInterfaceSlots(this);
    }
    ~RecordingSubsystems() override {
        ZQ::SetMeshSystem(nullptr);
        ZQ::SetParticleSystem(nullptr);
        ZQ::EmptyInterfaceSlots(this);
    }
    void LoadBinaryPacks() override { AppTest::RecordStep("meshes.LoadBinaryPacks"); }
    void UpdateSkinning() override { AppTest::RecordStep("meshes.UpdateSkinning"); }
    void UpdateCodeRenderables() override { AppTest::RecordStep("meshes.UpdateCodeRenderables"); }
    void LoadSystems() override { AppTest::RecordStep("particles.LoadSystems"); }
    void CollectFinished() override { AppTest::RecordStep("particles.CollectFinished"); }
    void Simulate() override { AppTest::RecordStep("particles.Simulate"); }
    void ForgetLiveSystems() override { AppTest::RecordStep("particles.ForgetLiveSystems"); }
    void ResetClocks() override { AppTest::RecordStep("particles.ResetClocks"); }
    void Update() override { AppTest::RecordStep("ui.Update"); }
    void ShowCursorFile(const char* file) override { AppTest::RecordStep((std::string("ui.ShowCursorFile ") + file).c_str()); }
    void ClipCursorToWindow() override { AppTest::RecordStep("ui.ClipCursorToWindow"); }
    void UnloadFontFaces() override { AppTest::RecordStep("ui.UnloadFontFaces"); }
};

TEST_F(Pipeline, InstalledSubsystemsTakeTheCallsOfTheirNullObjects) {
    Run("function RaiseSignal(name) TraceStep(name) end");
    ZQ::IInterfaceLayer* nullInterface = &ZQ::GetInterfaceLayer();
    {
        RecordingSubsystems subsystems;
        engine->Handover().CountPresentedFrame();
        Pass();
        EXPECT_EQ(AppTest::TakeSteps(),
                  (std::vector<std::string>{"UILUpdate", "ui.Update", "WalkableSurfaces::Update", "OnRender",
                                            "CollisionSurfaceCache::Trim", "Code renderables update",
                                            "meshes.UpdateCodeRenderables", "Particles::CollectFinished",
                                            "particles.CollectFinished"}));
    }
    // Gone again, the null objects answer: the pipeline's steps go on without them.
    EXPECT_EQ(&ZQ::GetInterfaceLayer(), nullInterface);
    engine->Handover().CountPresentedFrame();
    g_tick += 16;
    Pass();
    EXPECT_EQ(AppTest::TakeSteps(),
              (std::vector<std::string>{"UILUpdate", "WalkableSurfaces::Update", "OnRender",
                                        "CollisionSurfaceCache::Trim", "Code renderables update",
                                        "Particles::CollectFinished"}));
}

TEST_F(Pipeline, APassWithoutASessionSkipsTheClocks) {
    VYK::SetGameSession(nullptr);
    engine->Handover().CountPresentedFrame();
    EXPECT_EQ(Pass(), Game::LogicStep::Advanced);
    EXPECT_TRUE(session.targets.empty());
    EXPECT_FALSE(AppTest::TakeSteps().empty()) << "the frame block still runs";
}

// The passes poll the folder change monitor: a change waits in the system's queue, unread, while
// no delivery is due, and reaches the scripts' FileSystemChanged on the first pass after the
// monitor's interval.
TEST_F(Pipeline, FileChangesReachTheScriptsOnThePassAfterTheInterval) {
    TestSupport::ScopedNativeRoot native;
    struct Monitor {
        explicit Monitor(const std::string& folder) {
            QAR::ClearWatchedFolders();
            QAR::SetChangeMonitorClock(FakeTick);
            QAR::SetChangeNotifyInterval(2000);
            QAR::AddWatchedFolder(folder, "");
            QAR::StartChangeMonitor({});
        }
        ~Monitor() {
            QAR::StopChangeMonitor();
            QAR::ClearWatchedFolders();
            QAR::SetChangeMonitorClock(nullptr);
        }
    } monitor(native.dir.Path());
    VYK::CLuaChangeNotificationsMonitor scripts;
    ASSERT_EQ(QAR::AddChangeListener(&scripts), 0);
    Run("Got = '' function FileSystemChanged(list) for i, r in ipairs(list) do "
        "Got = Got .. r.filename .. '=' .. r.change .. ' ' end end");
    const uint32_t start = g_tick;
    native.dir.Write("new.lua", "1");
    for (uint32_t at : {0u, 700u, 1400u, 2000u}) {
        g_tick = start + at;
        EXPECT_EQ(Pass(), Game::LogicStep::Advanced) << at;
        EXPECT_EQ(Eval("return Got"), "") << at;
        EXPECT_TRUE(QAR::WaitForFolderChanges(0)) << "read before a delivery was due, at " << at;
    }
    g_tick = start + 2001;
    EXPECT_EQ(Pass(), Game::LogicStep::Advanced);
    EXPECT_EQ(Eval("return Got"), "new.lua=Created ");
    EXPECT_FALSE(QAR::WaitForFolderChanges(0));
}

TEST_F(Pipeline, AFailingOnRenderHandlerIsPostedAndTheLoopGoesOn) {
    Run("function RaiseSignal(name) error('boom') end");
    EXPECT_FALSE(VYK::RaiseLuaSignalOnRender());
    ASSERT_FALSE(Lines().empty());
    EXPECT_NE(Lines().back().find("RaiseSignal error:"), std::string::npos) << Lines().back();
    EXPECT_EQ(lua_gettop(L), 0);
    engine->Handover().CountPresentedFrame();
    EXPECT_EQ(Pass(), Game::LogicStep::Advanced);
}

// ---- frame builder ------------------------------------------------------------------------------

class Builder : public Pipeline {
protected:
    void SetUp() override {
        Pipeline::SetUp();
        controller = new FakeController(&log, "cam");
        VYK::GameLock().Enter();
        game->SetFrameController(controller);
        VYK::GameLock().Leave();
        VYK::SetRenderModeValue(VYK::kRenderScene);
    }
    // One pass on a building thread, with the renderer's frame released.
    Game::BuildStep Build() {
        engine->Handover().OpenBuildTurn();
        Game::BuildStep step{};
        OnOtherThread([&] { step = game->BuildPass(last); });
        return step;
    }
    // Passes on a building thread of its own beside the test's reads; done is set after the last.
    void BuildMeanwhile(Sys::Thread& builder, std::atomic<bool>& done, int passes) {
        ASSERT_TRUE(builder.Start("builder", Sys::Thread::kMinStack, [this, &done, passes] {
            uint64_t at = 0;
            for (int i = 0; i < passes; ++i) {
                engine->Handover().OpenBuildTurn();
                (void)game->BuildPass(at);  // a frame not built is built at the next
            }
            done.store(true);
        }));
    }
    std::vector<std::string> log;
    FakeController* controller = nullptr;
    uint64_t last = 0;
};

TEST_F(Builder, TheControllerGetsTheIntervalAndLongOrBackwardIntervalsGiveZero) {
    struct Case {
        uint64_t now;
        float seconds;
    } const cases[] = {
        {50000, 0.5f},     // half a second
        {150000, 1.0f},    // exactly 100000 units
        {250001, 0.0f},    // above a second
        {200000, 0.0f},    // the clock ran backwards
        {200100, 0.001f},
    };
    for (const Case& c : cases) {
        g_time10us = c.now;
        ASSERT_EQ(Build(), Game::BuildStep::Built) << c.now;
        ASSERT_FALSE(controller->updates.empty());
        EXPECT_FLOAT_EQ(controller->updates.back(), c.seconds) << c.now;
        EXPECT_EQ(last, c.now);
    }
    EXPECT_TRUE(VYK::FrameBuiltEvent().Wait(0));
    EXPECT_EQ(engine->Count(EngineOp::BuildFrame), std::size(cases));
}

TEST_F(Builder, BuildingStampsTheGameTimeAndCopiesTheCamera) {
    session.Time().gameTime.store(4321);
    game->Camera()->eye[0] = 7.0f;
    ASSERT_EQ(Build(), Game::BuildStep::Built);
    EXPECT_EQ(engine->Handover().FrameClock(), 4321);
    EXPECT_EQ(engine->LastView().eye[0], 7.0f);
}

TEST_F(Builder, OneDistanceModifierFlagIsConsumedPerFrame) {
    VYK::Vars::zq_BillboardDistanceModifier.Touch();
    VYK::Vars::zq_DistanceModifier.Touch();
    ASSERT_EQ(Build(), Game::BuildStep::Built);
    EXPECT_FALSE(VYK::Vars::zq_BillboardDistanceModifier.IsChanged());
    EXPECT_TRUE(VYK::Vars::zq_DistanceModifier.IsChanged());
    ASSERT_EQ(Build(), Game::BuildStep::Built);
    EXPECT_FALSE(VYK::Vars::zq_DistanceModifier.IsChanged());
}

TEST_F(Builder, OtherModesAndHeldOrMissingFramesBuildNothing) {
    VYK::SetRenderModeValue(VYK::kRenderUI);
    EXPECT_EQ(Build(), Game::BuildStep::Idle);
    EXPECT_EQ(g_sleeps.back(), 10u);
    VYK::SetRenderModeValue(VYK::kRenderScene);
    // After ClearFrameData the builder holds until the device has skipped its draw.
    engine->ClearFrameData();
    EXPECT_EQ(Build(), Game::BuildStep::Held);
    EXPECT_EQ(Build(), Game::BuildStep::Held);
    engine->Render();  // device side: the skipped draw
    EXPECT_EQ(engine->Count(EngineOp::Present), 0u);
    EXPECT_EQ(Build(), Game::BuildStep::Held);  // the flag seen clear lets the next pass build
    EXPECT_EQ(Build(), Game::BuildStep::Built);
    EXPECT_EQ(engine->Count(EngineOp::BuildFrame), 1u);
}

// A controller that moves the camera record every frame, as the real ones do.
class MovingController : public VYK::FrameController {
public:
    void Activate() override {}
    void Deactivate() override {}
    void Update(float) override {
        if (!camera) return;
        step += 1.0f;
        VYK::CameraLookAt(*camera, {step, 2.0f, 30.0f}, {step, 40.0f, 0.0f});
    }
    float step = 0;
};

// The scripts' camera functions run under the game lock beside the building thread, which moves
// the active controller and writes the camera record each frame: they read it between frames.
TEST_F(Builder, ScriptsReadTheCameraBetweenTheFramesTheBuilderMoves) {
    VYK::GameLock().Enter();
    game->SetFrameController(new MovingController());
    VYK::GameLock().Leave();
    VYK::RegisterCameraLibraries(L);
    std::atomic<bool> done{false};
    Sys::Thread builder;
    BuildMeanwhile(builder, done, 30);
    for (int reads = 0; !done.load() || reads < 10; ++reads) {
        VYK::GameLock().Enter();
        Run("camera.GetPos() camera.GetYaw() camera.GetDirection()");
        VYK::GameLock().Leave();
    }
    ASSERT_TRUE(builder.Join());
}

// The sound manager's update on the logic thread hears the world through the camera record the
// building thread moves each frame: it reads the copy each built frame publishes, whole.
TEST_F(Builder, TheSoundWorldReadsTheCameraBetweenTheFramesTheBuilderMoves) {
    VYK::GameLock().Enter();
    game->SetFrameController(new MovingController());
    VYK::GameLock().Leave();
    VYK::SessionSoundWorld world([](ZQ::CameraRecord& out) {
        Game* current = VYK::GetGame();
        return current && current->PublishedCamera(out);
    });
    std::atomic<bool> done{false};
    Sys::Thread builder;
    BuildMeanwhile(builder, done, 20);
    for (int reads = 0; !done.load() || reads < 10; ++reads) {
        VYK::GameLock().Enter();
        float orientation[3][3], eye[3];
        ASSERT_TRUE(world.GetCamera(orientation, eye));
        if (!std::isnan(eye[0])) {
            EXPECT_EQ(eye[1], 2.0f);  // where the controller keeps the eye
            EXPECT_EQ(eye[2], 30.0f);
        }
        VYK::GameLock().Leave();
    }
    ASSERT_TRUE(builder.Join());
}

// ---- main thread --------------------------------------------------------------------------------

TEST_F(Pipeline, HandOverPerRenderMode) {
    using Ops = std::vector<EngineOp>;
    const Ops uiFrame = {EngineOp::ChangeVideoMode, EngineOp::RequestReset, EngineOp::UpdateSky,
                         EngineOp::ProcessPendingLoads, EngineOp::BeginScene, EngineOp::Clear,
                         EngineOp::RenderLoadingFrame, EngineOp::Present};
    const Ops sceneFrame = {EngineOp::UpdateSky, EngineOp::ProcessPendingLoads, EngineOp::ChangeVideoMode,
                            EngineOp::RequestReset, EngineOp::PrecompileShaders,
                            EngineOp::GenerateBillboardAtlas, EngineOp::DeviceRender, EngineOp::Present};
    Ops uiMode = uiFrame;
    uiMode.push_back(EngineOp::ProcessMemoryRequests);
    struct Case {
        int32_t mode;
        Ops ops;
        std::vector<std::string> steps;
        uint32_t framesAdded;
    } const cases[] = {
        {VYK::kRenderBoot, uiFrame, {"UILUpdate"}, 1},
        {VYK::kRenderUI, uiMode, {}, 1},
        {VYK::kRenderScene, sceneFrame, {}, 1},
        {VYK::kRenderMovie, sceneFrame, {}, 1},
        {7, {}, {}, 0},
    };
    for (const Case& c : cases) {
        VYK::SetRenderModeValue(c.mode);
        engine->Handover().CloseBuildTurn();
        VYK::FrameBuiltEvent().Set();
        engine->SetCallLog(true);
        const uint32_t frames = engine->Handover().PresentedFrames();
        g_tick += 17;
        game->HandOverFrame();
        EXPECT_EQ(engine->TakeCallLog(), c.ops) << c.mode;
        EXPECT_EQ(AppTest::TakeSteps(), c.steps) << c.mode;
        EXPECT_EQ(engine->Handover().PresentedFrames() - frames, c.framesAdded) << c.mode;
        EXPECT_EQ(game->LastHandOverTime(), g_tick) << c.mode;
        // ui mode releases the particle thread; scene mode takes the built frame.
        EXPECT_EQ(engine->Handover().IsBuildTurnOpen(), c.mode == VYK::kRenderUI || c.mode == VYK::kRenderScene || c.mode == VYK::kRenderMovie)
            << c.mode;
        EXPECT_EQ(VYK::FrameBuiltEvent().IsSignalled(), c.mode != VYK::kRenderScene) << c.mode;
    }
}

TEST_F(Pipeline, NothingIsDrawnWhileTheDeviceIsNotReadyOrTheWindowMinimised) {
    engine->SetDeviceReady(false);
    VYK::RenderUIFrame();
    VYK::PresentSceneFrame();
    EXPECT_EQ(engine->Count(EngineOp::Present), 0u);
    engine->SetDeviceReady(true);
    g_windowMinimised = true;
    VYK::PresentSceneFrame();
    EXPECT_EQ(engine->Count(EngineOp::DeviceRender), 0u);
    VYK::RenderUIFrame();
    EXPECT_EQ(engine->Count(EngineOp::Present), 1u);
}

TEST_F(Pipeline, SetRenderModeNames) {
    struct Case {
        const char* name;
        bool ok;
        int32_t mode;
    } const cases[] = {
        {"Scene", true, VYK::kRenderScene}, {"ui", true, VYK::kRenderUI},  {"MOVIE", true, VYK::kRenderMovie},
        {"menu", false, VYK::kRenderMovie}, {"", false, VYK::kRenderMovie}, {nullptr, false, VYK::kRenderMovie},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VYK::SetRenderMode(c.name), c.ok) << (c.name ? c.name : "null");
        EXPECT_EQ(VYK::GetRenderMode(), c.mode) << (c.name ? c.name : "null");
    }
}

TEST_F(Pipeline, ThrottleSkipsPassesWhileUnfocusedOrTheDeviceIsNotReady) {
    EXPECT_FALSE(game->ThrottleRenderLoop());
    EXPECT_EQ(g_sleeps, std::vector<uint32_t>{1});
    g_sleeps.clear();
    g_windowActive = false;
    EXPECT_TRUE(game->ThrottleRenderLoop());
    EXPECT_EQ(g_sleeps, std::vector<uint32_t>{100});
    g_windowActive = true;
    engine->SetDeviceReady(false);
    EXPECT_TRUE(game->ThrottleRenderLoop());
    VYK::Vars::config_RunUnfocused.Set(1);
    EXPECT_FALSE(game->ThrottleRenderLoop());
}

// ---- frame controller ---------------------------------------------------------------------------

TEST_F(Pipeline, SetFrameControllerKeepsTheLockStateAndPlacesTheCamera) {
    std::vector<std::string> log;
    VYK::GameLock().Enter();
    game->SetFrameController(new FakeController(&log, "a"));
    // The camera is not placed yet (eye x NaN): attached, not activated.
    EXPECT_EQ(log, (std::vector<std::string>{"a.Unlock"}));
    EXPECT_EQ(game->GetFrameController()->camera, game->Camera());
    game->LockFrameController();
    game->Camera()->eye[0] = 1.0f;
    log.clear();
    game->SetFrameController(new FakeController(&log, "b"));
    EXPECT_EQ(log, (std::vector<std::string>{"a.Deactivate", "a.deleted", "b.Lock", "b.Activate"}));
    EXPECT_TRUE(game->IsFrameControllerLocked());
    game->UnlockFrameController();
    log.clear();
    game->SetFrameController(new FakeController(&log, "c", true));
    EXPECT_EQ(log, (std::vector<std::string>{"b.Deactivate", "b.deleted", "c.Unlock", "c.Activate"}));
    EXPECT_FALSE(game->IsFrameControllerLocked());
    // The same controller again: reattached, neither deleted nor relocked.
    log.clear();
    game->SetFrameController(game->GetFrameController());
    EXPECT_EQ(log, (std::vector<std::string>{"c.Deactivate", "c.Activate"}));
    // The game lock is held again and the frame lock is free.
    EXPECT_TRUE(VYK::GameLock().HeldByCurrentThread());
    EXPECT_FALSE(VYK::FrameLock().HeldByCurrentThread());
    game->SetFrameController(nullptr);
    EXPECT_EQ(log.back(), "c.deleted");
    EXPECT_FALSE(game->IsFrameControllerLocked());
    VYK::GameLock().Leave();
}

TEST_F(Pipeline, TheRenderHookFollowsTheTerrainCursorCameras) {
    struct CursorCam : FakeController {
        using FakeController::FakeController;
        bool FollowsTerrainCursor() const override { return true; }
    };
    std::vector<std::string> log;
    VYK::GameLock().Enter();
    game->SetFrameController(new FakeController(&log, "plain"));
    OnOtherThread([this] { engine->Render(); });
    EXPECT_TRUE(AppTest::TakeSteps().empty());
    game->SetFrameController(new CursorCam(&log, "rts"));
    VYK::GameLock().Leave();
    VYK::Vars::zq_RenderTerrainCursor.Set(1);
    OnOtherThread([this] { engine->Render(); });
    VYK::Vars::zq_RenderTerrainCursor.Set(0);
    EXPECT_EQ(AppTest::TakeSteps(), (std::vector<std::string>{"UpdateTerrainCursor", "DrawTerrainCursor"}));
    // The controller notes its deletion in log: delete it while log lives.
    VYK::GameLock().Enter();
    game->SetFrameController(nullptr);
    VYK::GameLock().Leave();
}

// ---- threads ------------------------------------------------------------------------------------

TEST_F(Pipeline, StoppingThreadsThatNeverStartedDoesNothing) {
    game->StopGameThreads();
    EXPECT_FALSE(VYK::IsQuitFlagSet());
    EXPECT_FALSE(game->ThreadsRunning());
}

// The real threads and the render loop on this thread, on the system clock: a script counts
// OnRender signals and quits after three; the threads all stop and the quit flag is clear again.
TEST_F(Pipeline, TheThreadsRunBesideTheRenderLoopUntilQuit) {
    VYK::SetPipelineClock(nullptr);
    lua_register(L, "quit", [](lua_State*) {
        VYK::SetQuitFlag(true);
        return 0;
    });
    Run("Signals = 0 function RaiseSignal(name) Signals = Signals + 1 if Signals == 3 then quit() end end");
    VYK::SetRenderModeValue(VYK::kRenderUI);
    game->StartGameThreads();
    EXPECT_TRUE(game->ThreadsRunning());
    game->RenderLoop();
    game->StopGameThreads();
    EXPECT_FALSE(game->ThreadsRunning());
    EXPECT_FALSE(VYK::IsQuitFlagSet());
    EXPECT_EQ(Eval("return tostring(Signals)"), "3");
    EXPECT_NE(VYK::GetLogicThreadId(), 0u);
    EXPECT_FALSE(VYK::IsLogicThread());
}

TEST_F(Pipeline, AWindowQuitEndsTheRenderLoop) {
    QAR::Terminal::RequestQuit();
    game->RenderLoop();
    EXPECT_TRUE(VYK::IsQuitFlagSet());
}

// ---- ending -------------------------------------------------------------------------------------

// Quits after a number of updates, as a splash screen that runs out would.
class QuittingController : public FakeController {
public:
    QuittingController(std::vector<std::string>* log, int updatesLeft) : FakeController(log, "end"), m_left(updatesLeft) {}
    void Update(float seconds) override {
        FakeController::Update(seconds);
        if (--m_left == 0) VYK::SetQuitFlag(true);
    }

private:
    int m_left;
};

TEST_F(Pipeline, TheEndingLoopRunsUntilAQuitAndOnlyWithASplash) {
    struct Case {
        const char* script;
        bool windowQuit;
        int updates;  // the controller quits after this many (0: never)
        uint32_t frames;
    } const cases[] = {
        {"UI.ShowSplashEnding = nil", false, 0, 0},                             // nothing would end it
        {"function UI.ShowSplashEnding() error('no splash') end", false, 0, 0},  // likewise
        {"function UI.ShowSplashEnding() quit() end", false, 0, 0},             // quit at once
        {"function UI.ShowSplashEnding() end", true, 0, 1},                     // the window closes
        {"function UI.ShowSplashEnding() end", false, 3, 3},                    // something quits later
    };
    lua_register(L, "quit", [](lua_State*) {
        VYK::SetQuitFlag(true);
        return 0;
    });
    std::vector<std::string> log;
    for (const Case& c : cases) {
        Run(c.script);
        VYK::SetQuitFlag(false);
        VYK::GameLock().Enter();
        game->SetFrameController(c.updates ? new QuittingController(&log, c.updates) : nullptr);
        VYK::GameLock().Leave();
        if (c.windowQuit) QAR::Terminal::RequestQuit();
        const uint32_t frames = engine->Count(EngineOp::DeviceRender);
        VYK::RunEndingLoop();
        EXPECT_EQ(engine->Count(EngineOp::DeviceRender) - frames, c.frames) << c.script;
        if (c.updates) {
            auto* controller = static_cast<QuittingController*>(game->GetFrameController());
            EXPECT_EQ(controller->updates.size(), size_t(c.updates));
            // The session moved to the tick of each pass.
            ASSERT_FALSE(session.targets.empty());
            EXPECT_EQ(session.targets.back(), g_tick) << c.script;
        }
    }
    VYK::GameLock().Enter();
    game->SetFrameController(nullptr);  // before the log it writes to goes
    VYK::GameLock().Leave();
}

// ---- shutdown -----------------------------------------------------------------------------------

TEST_F(Pipeline, ShutdownReleasesInOrder) {
    Run("UI.DestroyConsole = function() TraceStep('UI.DestroyConsole') end");
    std::vector<std::string> log;
    VYK::GameLock().Enter();
    game->SetFrameController(new FakeController(&log, "cam"));
    VYK::GameLock().Leave();
    VYK::SetGameSoundManager(new VYK::GameSoundManager(VYK::NoSoundWorld()));
    VYK::CreateKeybindings();
    VYK::CreateLuaTerminalTarget();
    VYK::Vars::config_MaxGameObjectCount.Set(8);
    game->CreateObjectPools();
    VYK::Vars::config_MaxGameObjectCount.Set(200000);
    VYK::ShutdownGame();
    EXPECT_EQ(AppTest::TakeSteps(),
              (std::vector<std::string>{"UnloadFontFaces", "UI.DestroyConsole"}));
    // The pools are gone; their memory stays with the Game until it goes.
    EXPECT_EQ(VYK::GetGameObjectAllocator(), nullptr);
    EXPECT_EQ(VYK::GetGameObjectExAllocator(), nullptr);
    EXPECT_EQ(ZQ::GetGameRenderObjAllocator(), nullptr);
    EXPECT_NE(game->GetWorkBuffer(VYK::Game::kObjectBuffer).block, nullptr);
    EXPECT_EQ(VYK::GetKeybindings(), nullptr);
    EXPECT_EQ(VYK::GetLuaTerminalTarget(), nullptr);
    EXPECT_EQ(VYK::GetGameSoundManager(), nullptr);
    EXPECT_FALSE(VYK::SoundSystemExists());
    EXPECT_EQ(log.back(), "cam.deleted");
    EXPECT_EQ(game->GetFrameController(), nullptr);
    EXPECT_EQ(game->GetTerrainCursor(), nullptr);
    EXPECT_EQ(VYK::GetRenderEngine(), nullptr);
    EXPECT_EQ(VYK::GetRandomGenerator(), nullptr);
}

// ---- game lock turns ----------------------------------------------------------------------------

// The device thread tries the lock the logic thread holds (it must not wait: the logic thread may
// be waiting for its frame); the failed try asks for a turn, which the owner gives between two
// passes: the asker takes the lock, and the owner has it back once the asker is done. Without an
// ask the owner keeps the lock and does not wait.
TEST(GameLockTurns, AFailedTryGetsATurnBetweenTheOwnersPasses) {
    VYK::PipelineLock lock(QAR::LockRank::Game, "test's game lock");
    lock.Enter();  // this thread stands for the logic thread
    EXPECT_FALSE(lock.GiveTurnIfAsked(1000)) << "nobody asked";
    EXPECT_TRUE(lock.HeldByCurrentThread());
    std::atomic<bool> served{false};
    std::atomic<int> failedTries{0};
    std::thread device([&] {
        while (!lock.TryEnterOrAskTurn()) ++failedTries;  // one try a frame
        served = true;
        lock.Leave();
    });
    int turns = 0;
    while (!served.load()) turns += lock.GiveTurnIfAsked(1000) ? 1 : 0;  // the owner's passes
    device.join();
    EXPECT_GE(failedTries.load(), 1);
    EXPECT_GE(turns, 1);
    EXPECT_TRUE(lock.HeldByCurrentThread()) << "the owner holds the lock again";
    EXPECT_FALSE(lock.GiveTurnIfAsked(1000)) << "the ask was served";
    lock.Leave();
    EXPECT_FALSE(lock.GiveTurnIfAsked(1000)) << "only the owner gives turns";
}

// A device frame can take longer than the owner keeps a turn open, and its one try a frame can
// land in the middle of every pass: the try waits for the turn the owner opens when its pass ends
// (a single try is served), and an ask whose turn went unused stands for the next pass.
TEST(GameLockTurns, ATryInTheMiddleOfAPassIsServedWhenThePassEnds) {
    VYK::PipelineLock lock(QAR::LockRank::Game, "test's game lock");
    lock.Enter();
    std::atomic<int> result{-1};
    std::thread device([&] {
        result = lock.TryEnterOrAskTurn(60000) ? 1 : 0;  // one try, made while the owner holds the lock
        if (result.load() == 1) lock.Leave();
    });
    while (!lock.GiveTurnIfAsked(60000)) std::this_thread::yield();  // the pass ends when asked
    device.join();
    EXPECT_EQ(result.load(), 1) << "the single try got the turn";
    EXPECT_TRUE(lock.HeldByCurrentThread());

    // An ask whose turn passed unused: the owner opens one again after its next pass.
    std::thread busy([&] { EXPECT_FALSE(lock.TryEnterOrAskTurn()); });
    busy.join();
    EXPECT_TRUE(lock.GiveTurnIfAsked(0)) << "nobody came";
    EXPECT_TRUE(lock.GiveTurnIfAsked(0)) << "the ask stands";
    std::thread later([&] {
        while (!lock.TryEnterOrAskTurn(60000)) {}
        lock.Leave();
    });
    while (!lock.GiveTurnIfAsked(60000)) std::this_thread::yield();
    later.join();
    EXPECT_FALSE(lock.GiveTurnIfAsked(0)) << "served: no more turns";
    lock.Leave();
}

// ---- work buffers -------------------------------------------------------------------------------

// The three pools stand on the Game's buffers, each holding count x stride + 128 bytes with its
// records raised to the next multiple of 128; a count that cannot be served gives an empty pool.
// The pools go with a Game that was never shut down, before their memory does.
TEST(GameWorkBuffers, PoolsStandOnTheGamesAlignedBuffers) {
    const struct {
        int32_t objects, extensions, renderObjs;
        uint32_t expected[VYK::Game::kWorkBufferCount];
    } cases[] = {
        {10, 3, 4, {10, 3, 4}},
        {0, 0, 0, {0, 0, 0}},
        {-5, 1, 2, {0, 1, 2}},
        {INT32_MAX, 2, 1, {0, 2, 1}},  // more than the allocator can serve in one block
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.objects);
        VYK::Vars::config_MaxGameObjectCount.Set(c.objects);
        VYK::Vars::config_MaxGameObjectExCount.Set(c.extensions);
        VYK::Vars::config_MaxGameRenderObjCount.Set(c.renderObjs);
        {
            VYK::Game game;
            game.CreateObjectPools();
            QAR::FixedSizeAllocator* pools[] = {VYK::GetGameObjectAllocator(), VYK::GetGameObjectExAllocator(),
                                                ZQ::GetGameRenderObjAllocator()};
            for (int kind = 0; kind < VYK::Game::kWorkBufferCount; ++kind) {
                const VYK::Game::WorkBuffer& buffer = game.GetWorkBuffer(VYK::Game::WorkBufferKind(kind));
                const uintptr_t block = reinterpret_cast<uintptr_t>(buffer.block);
                const uintptr_t records = reinterpret_cast<uintptr_t>(buffer.records);
                EXPECT_EQ(records % 128, 0u) << kind;
                EXPECT_GT(records, block) << kind;
                EXPECT_LE(records - block, 128u) << kind;
                EXPECT_EQ(buffer.count, c.expected[kind]) << kind;
                ASSERT_NE(pools[kind], nullptr) << kind;
                EXPECT_EQ(pools[kind]->GetCount(), c.expected[kind]) << kind;
                if (buffer.count == 0) continue;
                void* first = pools[kind]->Alloc(1);
                EXPECT_EQ(first, buffer.records) << kind;
                pools[kind]->Free(first);
            }
        }
        EXPECT_EQ(VYK::GetGameObjectAllocator(), nullptr);
        EXPECT_EQ(VYK::GetGameObjectExAllocator(), nullptr);
        EXPECT_EQ(ZQ::GetGameRenderObjAllocator(), nullptr);
    }
    VYK::Vars::config_MaxGameObjectCount.Set(200000);
    VYK::Vars::config_MaxGameObjectExCount.Set(10000);
    VYK::Vars::config_MaxGameRenderObjCount.Set(20000);
}

// The pools write their lines of the statistics report, which the renderer logs every period,
// under their own names.
TEST(GameWorkBuffers, ThePoolsReportUnderTheirNames) {
    VYK::Vars::config_MaxGameObjectCount.Set(8);
    VYK::Vars::config_MaxGameObjectExCount.Set(4);
    VYK::Vars::config_MaxGameRenderObjCount.Set(2);
    {
        VYK::Game game;
        game.CreateObjectPools();
        void* object = VYK::GetGameObjectAllocator()->Alloc(1);
        const std::string report = QAR::StatsSender::WriteReport(1.0f, false);
        VYK::GetGameObjectAllocator()->Free(object);
        for (const char* line : {"s_pGameObjectAllocator: 1/8 (max 1)\n", "s_pGameObjectExAllocator: 0/4 (max 0)\n",
                                 "GameRenderObj: 0/2 (max 0)\n"})
            EXPECT_NE(report.find(line), std::string::npos) << line << report;
    }
    VYK::Vars::config_MaxGameObjectCount.Set(200000);
    VYK::Vars::config_MaxGameObjectExCount.Set(10000);
    VYK::Vars::config_MaxGameRenderObjCount.Set(20000);
}

// ---- random accessors ---------------------------------------------------------------------------

TEST(AsyncRandom, DrawsFromTheProcessGeneratorApartFromTheSession) {
    VYK::DestroyRandomGenerator();
    EXPECT_EQ(VYK::RangeAsync(5, 10), 0);
    EXPECT_EQ(VYK::BelowAsync(10), 0);
    EXPECT_EQ(VYK::NextAsync(), 0);
    VYK::SeedAsync(1);  // dropped without a generator

    VYK::GameSession session;
    VYK::SetGameSession(&session);
    VYK::CreateProcessRandomGenerator(99);
    QAR::RandomGenMercenneTwister reference;
    reference.Seed(99);
    EXPECT_EQ(VYK::RangeAsync(5, 1000), reference.Range(5, 1000));
    EXPECT_EQ(VYK::BelowAsync(77), reference.Below(77));
    EXPECT_EQ(VYK::NextAsync(), reference.Next());
    VYK::SeedAsync(7);
    reference.Seed(7);
    EXPECT_EQ(VYK::NextAsync(), reference.Next());
    // The session's synchronised generator is still at its first draw of seed 0.
    QAR::RandomGenMercenneTwister syncReference;
    EXPECT_EQ(VYK::BelowSync(1000), syncReference.Below(1000));
    VYK::SetGameSession(nullptr);
    VYK::DestroyRandomGenerator();
}

}  // namespace
