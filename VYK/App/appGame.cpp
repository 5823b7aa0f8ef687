// The Game object, its threads, the render loop and the frame hand-over.
#include "VYK/App/appGame.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "Platform/Sys/sysProcess.h"
#include "QAR/crCrash.h"
#include "QAR/crDebug.h"
#include "QAR/crHooks.h"
#include "QAR/crPersist.h"
#include "QAR/crString.h"
#include "QAR/crTerminal.h"
#include "QAR/fsChangeMonitor.h"
#include "QAR/memAlloc.h"
#include "QAR/memFixedAlloc.h"
#include "VYK/App/appBoot.h"
#include "VYK/App/appBootFS.h"
#include "VYK/App/appBootOps.h"
#include "VYK/App/appConsole.h"
#include "VYK/App/appGameApp.h"
#include "VYK/App/appGameKeyboard.h"
#include "VYK/App/appGameState.h"
#include "VYK/App/appPad.h"
#include "VYK/App/appQuitWatch.h"
#include "Platform/Window/winDialog.h"
#include "VYK/App/appWorldChange.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/World/mapWalkableSurfaces.h"
#include "VYK/Script/luaState.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/ScriptAPI/luaKeybindings.h"
#include "VYK/ScriptAPI/luaPerformance.h"
#include "VYK/ScriptAPI/luaRealm.h"
#include "VYK/ScriptAPI/luaTerminal.h"
#include "VYK/Sound/sndGameSoundManager.h"
#include "VYK/Sound/sndSystem.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geSession.h"
#include "ZQ/Device/reRenderDevice.h"
#include "VYK/World/geStaticClassData.h"
#include "ZQ/Debug/reDebugDraw.h"
#include "ZQ/Frame/zqEngineServices.h"
#include "ZQ/Mesh/reGameRenderObj.h"
#include "ZQ/Mesh/reMeshes.h"
#include "ZQ/Particles/parParticles.h"
#include "ZQ/Scene/reRenderObjGC.h"
#include "ZQ/UI/zqUserInterface.h"

namespace VYK {

// ---- pipeline trace -----------------------------------------------------------------------------

namespace {

std::atomic<PipelineTraceHook> g_pipelineTrace{nullptr};

void UpdateUserInterface() {
    TracePipeline("UILUpdate");
    ZQ::GetInterfaceLayer().Update();
}

}  // namespace

void SetPipelineTrace(PipelineTraceHook hook) { g_pipelineTrace.store(hook); }

void TracePipeline(const char* step) {
    if (PipelineTraceHook hook = g_pipelineTrace.load()) hook(step);
}

namespace {

std::atomic<int32_t> g_renderMode{kRenderBoot};
std::atomic<uint32_t> g_logicThread{0};
std::atomic<Game*> g_game{nullptr};
std::atomic<const PipelineClock*> g_clock{nullptr};
std::atomic<const WindowStateQuery*> g_window{nullptr};

// Stacks of the pipeline threads: the logic and frame threads read savegames and realm files,
// whose readers nest as deep as those files do; the others ask for less, which the thread layer
// raises to its minimum.
constexpr size_t kLogicStack = Sys::Thread::kReaderStack;
constexpr size_t kSmallStack = 65536;
// How long the logic thread keeps the game lock free for a device-thread turn it was asked for
// (the device thread tries once a frame), and how long a device-thread try waits for the turn:
// about a frame, so a request met in the middle of a pass is served when the pass ends.
constexpr uint32_t kGameLockTurnMs = 100;
constexpr uint32_t kGameLockTryWaitMs = 20;

uint64_t SystemTime10us() { return Sys::MonotonicNs() / 10000u; }

uint64_t Time10us() {
    const PipelineClock* clock = g_clock.load();
    return clock ? clock->time10us() : SystemTime10us();
}

void Sleep(uint32_t ms) {
    const PipelineClock* clock = g_clock.load();
    if (clock) clock->sleepMs(ms);
    else Sys::SleepMs(ms);
}

void EnterGameLockHook() { GameLock().Enter(); }
void LeaveGameLockHook() { GameLock().Leave(); }

// The link is cleared only when it still holds this render object.
bool UnlinkRenderObj(GameObject* object, ZQ::IRenderObj* renderObj) {
    GameRenderObj* linked = object->m_pRenderObj.load(std::memory_order_acquire);
    return linked && static_cast<ZQ::IRenderObj*>(linked) == renderObj &&
           object->m_pRenderObj.compare_exchange_strong(linked, nullptr, std::memory_order_acq_rel);
}

// The game lock as every layer takes it (through the base library's hooks, which a test may fill
// with its own lock).
void EnterGame() { QAR::HookGameLockEnter(); }
void LeaveGame() { QAR::HookGameLockLeave(); }

// Sleeps with the game lock released; the logic thread holds it otherwise.
void SleepOutsideGameLock(uint32_t ms) {
    LeaveGame();
    Sleep(ms);
    EnterGame();
}

// The process's three fixed-size pools, whoever built them.
void DeleteObjectPools() {
    DestroyGameObjectAllocators();
    ZQ::DestroyGameRenderObjPool();
}

constexpr uintptr_t kWorkBufferAlignment = 128;

// count x stride + 128 bytes, the records at the next multiple of 128 above the block. A count the
// allocator cannot serve is logged and leaves a buffer of no records.
Game::WorkBuffer AllocWorkBuffer(const char* name, int32_t requested, int32_t recordSize) {
    Game::WorkBuffer buffer;
    buffer.count = requested > 0 ? uint32_t(requested) : 0;
    const uint64_t bytes = uint64_t(buffer.count) * QAR::FixedSizeAllocator::ElementStride(recordSize) + kWorkBufferAlignment;
    buffer.block = bytes <= 0xFFFFFFFFu ? QAR::GlobalAllocator()->Alloc(uint32_t(bytes)) : nullptr;
    if (!buffer.block) {
        QAR_LOG_ERROR(QAR::Cat::Debug, "%s pool of %d records could not be allocated", name, requested);
        buffer.count = 0;
        buffer.block = QAR::GlobalAllocator()->Alloc(uint32_t(kWorkBufferAlignment));
    }
    const uintptr_t address = reinterpret_cast<uintptr_t>(buffer.block);
    buffer.records = reinterpret_cast<void*>((address & ~(kWorkBufferAlignment - 1)) + kWorkBufferAlignment);
    return buffer;
}

// The object map of the session's realm, null without a session, a realm or a map.
IMap* SessionMap() {
    GameSession* session = GetGameSession();
    Realm* realm = session ? session->GetRealm() : nullptr;
    return realm ? realm->GetMap() : nullptr;
}

}  // namespace

// ---- process-wide pipeline state ----------------------------------------------------------------

int32_t GetRenderMode() { return g_renderMode.load(); }
void SetRenderModeValue(int32_t mode) { g_renderMode.store(mode); }

bool SetRenderMode(const char* name) {
    static constexpr struct {
        const char* name;
        int32_t mode;
    } kModes[] = {{"scene", kRenderScene}, {"ui", kRenderUI}, {"movie", kRenderMovie}};
    for (const auto& entry : kModes) {
        if (name && QAR::EqualNoCase(name, entry.name)) {
            g_renderMode.store(entry.mode);
            return true;
        }
    }
    return false;
}

bool IsLogicThread() { return g_logicThread.load() == Sys::CurrentThreadId(); }
uint32_t GetLogicThreadId() { return g_logicThread.load(); }

void PipelineLock::Enter() {
    if (QAR::kLockRankChecked) QAR::LockRankWait(this, m_rank, m_name);
    m_lock.Enter();
    if (m_depth++ == 0) m_owner.store(Sys::CurrentThreadId(), std::memory_order_relaxed);
    if (QAR::kLockRankChecked) QAR::LockRankTaken(this, m_rank, m_name);
}

bool PipelineLock::TryEnter() {
    if (!m_lock.TryEnter()) return false;
    if (m_depth++ == 0) m_owner.store(Sys::CurrentThreadId(), std::memory_order_relaxed);
    if (QAR::kLockRankChecked) QAR::LockRankTaken(this, m_rank, m_name);
    return true;
}

void PipelineLock::Leave() {
    if (--m_depth == 0) m_owner.store(0, std::memory_order_relaxed);
    m_lock.Leave();
    if (QAR::kLockRankChecked) QAR::LockRankLeft(this);
}

bool PipelineLock::HeldByCurrentThread() const {
    return m_owner.load(std::memory_order_relaxed) == Sys::CurrentThreadId();
}

int32_t PipelineLock::LeaveAll() {
    if (!HeldByCurrentThread()) return 0;
    const int32_t depth = m_depth;
    for (int32_t i = 0; i < depth; ++i) Leave();
    return depth;
}

void PipelineLock::EnterAgain(int32_t depth) {
    for (int32_t i = 0; i < depth; ++i) Enter();
}

bool PipelineLock::TryEnterOrAskTurn(uint32_t waitMs) {
    if (!TryEnter()) {
        m_turnAsked.store(true);
        // Only a try, never a blocking Enter: a turn that closed before this thread woke leaves
        // the lock with an owner that may now wait for this very thread.
        if (waitMs == 0 || !m_turnOpened.Wait(waitMs) || !TryEnter()) return false;
    }
    // Its ask is served, whether by a turn or by a moment the lock was free.
    m_turnAsked.store(false);
    if (m_turnOpen.exchange(false)) m_turnTaken.Set();
    return true;
}

bool PipelineLock::GiveTurnIfAsked(uint32_t maxWaitMs) {
    if (!HeldByCurrentThread() || !m_turnAsked.load()) return false;
    m_turnTaken.Reset();
    m_turnOpen.store(true);
    const int32_t depth = LeaveAll();
    m_turnOpened.Set();
    (void)m_turnTaken.Wait(maxWaitMs);  // an asker busy elsewhere gets the next turn
    m_turnOpened.Reset();
    m_turnOpen.store(false);
    EnterAgain(depth);
    return true;
}

PipelineLock& GameLock() {
    static PipelineLock lock(QAR::LockRank::Game, "game lock");
    return lock;
}

PipelineLock& FrameLock() {
    static PipelineLock lock(QAR::LockRank::FramePipeline, "frame lock");
    return lock;
}

void InstallGameLock() {
    QAR::EngineHooks& hooks = QAR::Hooks();
    if (hooks.gameLockEnter) return;
    hooks.gameLockEnter = EnterGameLockHook;
    hooks.gameLockLeave = LeaveGameLockHook;
    hooks.gameLockTryEnter = [] { return GameLock().TryEnterOrAskTurn(kGameLockTryWaitMs); };
    hooks.gameLockHeld = [] { return GameLock().HeldByCurrentThread(); };
    // A device reset takes the frame lock first; the device thread only tries it.
    ZQ::FrameLockHooks& frame = ZQ::GetFrameLockHooks();
    frame.enter = [] { FrameLock().Enter(); };
    frame.leave = [] { FrameLock().Leave(); };
    frame.tryEnter = [] { return FrameLock().TryEnter(); };
    ZQ::RenderObjGCHooks& collector = ZQ::GetRenderObjGCHooks();
    collector.tryEnterGameLock = [] { return GameLock().TryEnter(); };
    collector.leaveGameLock = LeaveGameLockHook;
    collector.unlinkRenderObj = UnlinkRenderObj;
}

void SetPipelineClock(const PipelineClock* clock) { g_clock.store(clock); }

uint32_t PipelineTick() {
    const PipelineClock* clock = g_clock.load();
    return clock ? clock->tickMs() : Sys::TickCountMs();
}

void SetWindowStateQuery(const WindowStateQuery* query) { g_window.store(query); }

bool IsWindowActive() {
    if (const WindowStateQuery* query = g_window.load()) return query->active();
    return !QAR::Terminal::GetWindowHandle() || QAR::Terminal::IsActive();
}

bool IsWindowMinimised() {
    if (const WindowStateQuery* query = g_window.load()) return query->minimised();
    return QAR::Terminal::GetWindowHandle() && QAR::Terminal::IsMinimized();
}

Sys::Event& FrameBuiltEvent() {
    static Sys::Event event(true, false);
    return event;
}


// ---- render hook --------------------------------------------------------------------------------

// The renderer calls it at each render event: the frame's start places the terrain cursor under an
// RTS or Max camera, the end of post-processing draws it when asked to.
class Game::RenderHook : public IRenderHook {
public:
    explicit RenderHook(Game* game) : m_game(game) {}
    void OnRenderEvent(int32_t event) override {
        if (event == ZQ::RenderEvent::FrameBegin) {
            FrameController* controller = m_game->m_controller;
            if (controller && controller->FollowsTerrainCursor()) {
                TracePipeline("UpdateTerrainCursor");
                if (TerrainCursor* cursor = m_game->m_cursor) UpdateTerrainCursor(*cursor, CurrentPickCamera());
            }
        } else if (event == ZQ::RenderEvent::PostProcessed && Vars::zq_RenderTerrainCursor.Get()) {
            TracePipeline("DrawTerrainCursor");
            if (TerrainCursor* cursor = m_game->m_cursor) DrawCursorAndObject(*cursor);
        }
    }

private:
    // The cursor's sphere, and a red one around the object under the cursor.
    static void DrawCursorAndObject(TerrainCursor& cursor) {
        DrawTerrainCursor(cursor);
        // The device thread draws this: the pick leaves the packed grass as it is.
        GameObject* object = GetCursorObject(cursor, CurrentPickCamera(), false);
        GameRenderObj* r = object ? object->m_pRenderObj.load(std::memory_order_acquire) : nullptr;
        if (!r) return;
        const float* s = r->GetWorldSphere();
        ZQ::DrawDebugSphere(D3D9::Vec3{s[0], s[1], s[2]}, s[3], 0xFFFF0000u);
    }

    Game* m_game;
};

// ---- Game ---------------------------------------------------------------------------------------

Game::Game() : m_camera(new (std::nothrow) CameraRecord(MakeCameraRecord())) {}

// The shutdown releases the controller and the cursor first; a Game destroyed without it (a
// boot that ended early, tests) releases them here.
Game::~Game() {
    StopGameThreads();
    DeleteRenderHook();
    DeleteFrameController();
    DeleteTerrainCursor();
    DeleteChangeListener();
    DestroyObjectPools();
    for (WorkBuffer& buffer : m_buffers) QAR::FreeAndNull(buffer.block);
    delete m_camera;
}

void Game::CreateObjectPools() {
    DestroyObjectPools();
    for (WorkBuffer& buffer : m_buffers) QAR::FreeAndNull(buffer.block);
    m_buffers[kObjectBuffer] = AllocWorkBuffer("GameObject", Vars::config_MaxGameObjectCount.Get(), GameObjectRecordSize());
    m_buffers[kObjectExBuffer] =
        AllocWorkBuffer("GameObjectEx", Vars::config_MaxGameObjectExCount.Get(), GameObjectExRecordSize());
    m_buffers[kRenderObjBuffer] =
        AllocWorkBuffer("GameRenderObj", Vars::config_MaxGameRenderObjCount.Get(), ZQ::GameRenderObjRecordSize());
    CreateGameObjectAllocators(m_buffers[kObjectBuffer].count, m_buffers[kObjectExBuffer].count,
                               m_buffers[kObjectBuffer].records, m_buffers[kObjectExBuffer].records);
    ZQ::CreateGameRenderObjPool(m_buffers[kRenderObjBuffer].count, m_buffers[kRenderObjBuffer].records);
    m_poolsBuilt = true;
}

void Game::DestroyObjectPools() {
    if (!m_poolsBuilt) return;
    DeleteObjectPools();
    m_poolsBuilt = false;
}

void Game::StartGameThreads() {
    if (m_running.exchange(true)) return;
    struct ThreadEntry {
        const char* name;
        size_t stack;
        void (*proc)(Game*);
    };
    static constexpr ThreadEntry kThreads[5] = {
        {"Lua", kLogicStack, [](Game* g) { g->LuaThreadProc(); }},
        {"Build frames", kLogicStack, [](Game* g) { g->BuildFramesThreadProc(); }},
        {"Particles", kSmallStack, [](Game* g) { g->ParticlesThreadProc(); }},
        {"Granny skinning", kSmallStack, [](Game* g) { g->SkinningThreadProc(); }},
        {"Sound", kSmallStack, [](Game* g) { g->SoundThreadProc(); }},
    };
    for (size_t i = 0; i < 5; ++i) {
        const ThreadEntry& entry = kThreads[i];
        if (!m_threads[i].Start(entry.name, entry.stack, [this, proc = entry.proc] { proc(this); }))
            QAR_LOG_ERROR(QAR::Cat::Debug, "Can not start the thread %s", entry.name);
    }
}

void Game::StopGameThreads() {
    if (!m_running.load()) return;
    SetQuitFlag(true);
    for (Sys::Thread& thread : m_threads) (void)thread.Join();  // no time-out: each ends at its next pass
    m_running.store(false);
    SetQuitFlag(false);
}

// ---- logic thread -------------------------------------------------------------------------------

void Game::LuaThreadProc() {
    Sys::SetCurrentThreadName("Lua");
    g_logicThread.store(Sys::CurrentThreadId());
    QAR::Terminal::SetLogicThreadId(Sys::CurrentThreadId());
    EnterGame();
    FlushPendingConsoleLines();
    LeaveGame();
    EnterGame();
    uint32_t lastFrame = 0;
    while (!IsQuitFlagSet()) {
        LogicPass(lastFrame);
        // The device thread only tries the game lock (this thread may wait for its frames): a try
        // that found it held here gets its turn between two passes.
        (void)GameLock().GiveTurnIfAsked(kGameLockTurnMs);  // false: nobody asked
    }
    LeaveGame();
}

Game::LogicStep Game::LogicPass(uint32_t& lastFrame) {
    RenderEngine* engine = GetRenderEngine();
    const bool unfocused = Vars::config_RunUnfocused.Get() == 0 && !IsWindowActive();
    // The renderer pauses its queue on the device thread; the logic waits until the paused frame
    // is built, so the picture on screen matches the stopped game.
    const bool queuePaused = engine && engine->Handover().IsPausedFrameShown();
    if (unfocused || queuePaused) {
        SleepOutsideGameLock(100);
        // No time passed while idle: nothing is caught up on return.
        if (GameSession* session = GetGameSession()) session->SetLastTick(PipelineTick());
        return LogicStep::Paused;
    }
    const uint32_t now = PipelineTick();
    GameSession* session = GetGameSession();
    int32_t lag = 0;
    if (session) {
        lag = int32_t(now - session->Time().lastTick);
        // More than a second behind (a stall, a debugger) is dropped rather than caught up.
        if (lag > 1000) {
            session->SetLastTick(now);
            lag = 0;
        }
        // The previous pass advanced a little past the present: wait for it.
        if (lag < 0) {
            SleepOutsideGameLock(uint32_t(-lag));
            return LogicStep::Slept;
        }
    }
    const uint64_t passStart = Sys::MonotonicNs();
    QAR::Terminal::DispatchEvents();
    if (QAR::ChangeMonitorExists()) QAR::PollFileChanges();
    ProcessTerminalQueue();
    // Lines other threads queued for the console (their log errors) are shown from here.
    FlushPendingConsoleLines();
    // A session may have gone in the calls above (a failed world change deletes it).
    session = GetGameSession();
    if (session) {
        const uint32_t target = lag > 50 ? session->Time().lastTick + 50 : now;
        session->Advance(target + 5);
    }
    if (engine) {
        const uint32_t frame = engine->Handover().PresentedFrames();
        if (frame != lastFrame) {
            lastFrame = frame;
            RunFrameBlock();
        }
    }
    NoteLogicPass(passStart, Sys::MonotonicNs());
    return LogicStep::Advanced;
}

// Once per presented frame, in this order.
void Game::RunFrameBlock() {
    UpdateUserInterface();
    TracePipeline("WalkableSurfaces::Update");
    WalkableSurfaces::Update();
    (void)RaiseLuaSignalOnRender();  // a failing handler is on the console already
    if (GameSoundManager* sounds = GetGameSoundManager()) sounds->Update();
    // Objects queued for deletion go four drawn frames later, once no frame in flight shows them.
    if (IMap* map = SessionMap()) {
        TracePipeline("IMap::CollectGarbage");
        map->CollectGarbage();
    }
    TracePipeline("CollisionSurfaceCache::Trim");
    CollisionSurfaceCache::Get().Trim();
    TracePipeline("Code renderables update");
    ZQ::GetMeshSystem().UpdateCodeRenderables();
    TracePipeline("Particles::CollectFinished");
    ZQ::GetParticleSystem().CollectFinished();
    if (IsSavePending()) ExecutePendingSave();
    if (IsLoadPending()) ExecutePendingLoad();
}

bool RaiseLuaSignalOnRender() {
    lua_State* L = GetMainLuaState();
    if (!L) return false;
    const int top = lua_gettop(L);
    GetLuaFunction(nullptr, L, "RaiseSignal");
    // Scripts without a signal handler have nothing to be told; no error every frame.
    bool ok = false;
    if (lua_type(L, -1) == LUA_TFUNCTION) {
        lua_pushstring(L, "OnRender");
        ok = CallLuaFunctionChecked(1, 1, L, "RaiseSignal") == 0;
    }
    lua_settop(L, top);
    return ok;
}

// ---- frame builder ------------------------------------------------------------------------------

void Game::BuildFramesThreadProc() {
    Sys::SetCurrentThreadName("Build frames");
    uint64_t last = 0;
    while (!IsQuitFlagSet()) BuildPass(last);
}

Game::BuildStep Game::BuildPass(uint64_t& last) {
    if (IsDeveloperMode() && !IsWindowActive()) Sleep(50);
    if (GetRenderMode() != kRenderScene) {
        Sleep(10);
        return BuildStep::Idle;
    }
    RenderEngine* engine = GetRenderEngine();
    if (!engine) {
        Sleep(10);
        return BuildStep::Idle;
    }
    // After ClearFrameData the builder holds until the device has skipped one draw.
    if (engine->Handover().HoldBuilder()) {
        Sleep(1);
        return BuildStep::Held;
    }
    if (!engine->Handover().WaitForBuildTurn(200)) {
        Sleep(1);
        return BuildStep::NoFrame;
    }
    FrameLock().Enter();
    if (GetRenderMode() != kRenderScene) {
        FrameLock().Leave();
        return BuildStep::ModeChanged;
    }
    const uint64_t now = Time10us();
    // Unsigned: a clock that ran backwards gives a huge interval, dropped like a long stall.
    uint64_t dt = now - last;
    if (dt > 100000) dt = 0;
    if (m_controller) m_controller->Update(float(dt) * 0.00001f);
    if (m_camera) engine->UpdateView(*m_camera);
    PublishCamera();
    UpdateDistanceModifiers();
    if (GameSession* session = GetGameSession())
        engine->Handover().StampFrameClock(session->Time().gameTime.load(std::memory_order_relaxed));
    if (engine->HasScene()) engine->Render();
    FrameBuiltEvent().Set();
    FrameLock().Leave();
    last = now;
    return BuildStep::Built;
}

void Game::PublishCamera() {
    if (!m_camera) return;
    const std::lock_guard<std::mutex> hold(m_publishedCameraLock);
    m_publishedCamera = *m_camera;
}

bool Game::PublishedCamera(CameraRecord& out) const {
    if (!m_camera) return false;
    const std::lock_guard<std::mutex> hold(m_publishedCameraLock);
    out = m_publishedCamera;
    return true;
}

// One changed flag is consumed per frame, the billboard distance first.
void Game::UpdateDistanceModifiers() {
    if (Vars::zq_BillboardDistanceModifier.IsChanged()) Vars::zq_BillboardDistanceModifier.ClearChanged();
    else if (Vars::zq_DistanceModifier.IsChanged()) Vars::zq_DistanceModifier.ClearChanged();
    else return;
    if (!SessionMap()) return;
    TracePipeline("UpdateAllDistanceModifiers");
    UpdateAllDistanceModifiers();
}

// ---- particles, skinning, sound -----------------------------------------------------------------

void Game::ParticlesThreadProc() {
    Sys::SetCurrentThreadName("Particles");
    while (!IsQuitFlagSet()) {
        RenderEngine* engine = GetRenderEngine();
        if (engine && GetGameSession() && engine->Handover().WaitForBuildTurn(50)) {
            TracePipeline("ParRenderer::Simulate");
            ZQ::GetParticleSystem().Simulate();
        }
        Sleep(1);
    }
}

void Game::SkinningThreadProc() {
    Sys::SetCurrentThreadName("Granny skinning");
    while (!IsQuitFlagSet()) {
        TracePipeline("UpdateGrannySkinning");
        ZQ::GetMeshSystem().UpdateSkinning();
        Sleep(1);
    }
}

void Game::SoundThreadProc() {
    Sys::SetCurrentThreadName("Sound");
    while (!IsQuitFlagSet()) {
        if (SoundSystemExists()) (void)CSoundSystem::Update(int32_t(PipelineTick()));  // false: nothing to update
        Sleep(30);
    }
    if (SoundSystemExists()) CSoundSystem::StopAllFades();
}

// ---- main thread --------------------------------------------------------------------------------

void Game::RenderLoop() {
    Sys::SetCurrentThreadName("Render (main)");
    while (!IsQuitFlagSet()) {
        if (!QAR::Terminal::ProcessMessages()) {
            SetQuitFlag(true);
            AskQuitWatch();  // the window was closed: the close that follows has its bound
            return;
        }
        ProcessMainThreadRequests();
        if (IsQuitFlagSet()) return;
        if (ThrottleRenderLoop()) continue;
        if (RenderEngine* engine = GetRenderEngine()) {
            engine->ApplyChangedOptions();
            engine->ResetTextureSlotsIfRequested();
        }
        HandOverFrame();
    }
}

bool Game::ThrottleRenderLoop() {
    RenderEngine* engine = GetRenderEngine();
    const bool usable = IsWindowActive() && (!engine || engine->RequestReset());
    if (Vars::config_RunUnfocused.Get() == 0 && !usable) {
        Sleep(100);
        return true;
    }
    if (IsDeveloperMode() && !usable) Sleep(50);
    Sleep(1);
    return false;
}

void Game::HandOverFrame() {
    if (RenderEngine* engine = GetRenderEngine()) {
        engine->Handover().MarkComposed(false);
        switch (GetRenderMode()) {
        case kRenderBoot:
            UpdateUserInterface();
            RenderUIFrame();
            break;
        case kRenderUI:
            RenderUIFrame();
            // The particle thread steps on the frame event.
            engine->Handover().OpenBuildTurn();
            engine->ProcessMemoryRequests();
            break;
        case kRenderScene:
            // Without a built frame in time the renderer presents what it has.
            (void)FrameBuiltEvent().Wait(50);
            FrameBuiltEvent().Reset();
            PresentSceneFrame();
            break;
        case kRenderMovie:
            PresentSceneFrame();
            break;
        default:
            break;
        }
    }
    m_lastHandOver = PipelineTick();
}

bool Game::RenderMovieFrame(uint32_t waitMs) {
    RenderEngine* engine = GetRenderEngine();
    if (!engine || !engine->Handover().WaitForBuildTurn(waitMs)) return false;
    // Frame lock before game lock: a caller holding the game lock lets it go and takes it back
    // behind the frame lock, as the frame builder takes them.
    const int32_t depth = GameLock().LeaveAll();
    FrameLock().Enter();
    GameLock().EnterAgain(depth);
    if (GetRenderMode() == kRenderMovie) {
        if (m_controller) m_controller->Update(engine->fixedFrameTime);
        if (m_camera) engine->UpdateView(*m_camera);
        PublishCamera();
        if (GameSession* session = GetGameSession())
            engine->Handover().StampFrameClock(session->Time().gameTime.load(std::memory_order_relaxed));
        if (engine->HasScene()) engine->Render();
    }
    FrameLock().Leave();
    return true;
}

void RenderUIFrame() {
    RenderEngine* engine = GetRenderEngine();
    if (!engine) return;
    engine->ChangeVideoMode();
    if (Vars::zq_RenderUnfocused.Get() == 0 && !IsWindowActive()) return;
    if (!engine->RequestReset()) return;
    engine->UpdateSky();
    engine->ProcessPendingLoads();
    engine->BeginScene();
    engine->Clear(1);
    engine->RenderLoadingFrame();
    engine->Handover().CountPresentedFrame();
    engine->Present();
}

void PresentSceneFrame() {
    RenderEngine* engine = GetRenderEngine();
    if (!engine) return;
    engine->UpdateSky();
    engine->ProcessPendingLoads();
    engine->ChangeVideoMode();
    // The device is asked once: a reset it starts is not started twice in one frame.
    if (Vars::zq_RenderUnfocused.Get() == 0 && !IsWindowActive()) return;
    if (IsWindowMinimised() || !engine->RequestReset()) return;
    engine->PrecompileShadersIfRequested();
    engine->GenerateBillboardAtlas();
    engine->Render();
}

void RenderBootFrame() {
    UpdateUserInterface();
    RenderUIFrame();
}

// ---- frame controller ---------------------------------------------------------------------------

void Game::SetFrameController(FrameController* controller) {
    // Frame lock before game lock: the game lock is let go and taken again behind the frame lock.
    // A caller that holds the frame lock already (a load, which holds the map lock too) keeps its
    // locks: the game lock taken again would come after the map lock.
    const bool framed = FrameLock().HeldByCurrentThread();
    if (!framed) {
        LeaveGame();
        FrameLock().Enter();
        EnterGame();
    }
    if (m_controller && m_controller->camera) {
        m_controller->Deactivate();
        m_controller->camera = nullptr;
    }
    if (controller != m_controller) {
        const bool locked = m_controller && m_controller->IsLocked();
        delete m_controller;
        m_controller = controller;
        if (m_controller) {
            if (locked) m_controller->Lock();
            else m_controller->Unlock();
        }
    }
    if (m_controller) {
        if (m_controller->camera && !m_camera) m_controller->Deactivate();
        m_controller->camera = m_camera;
        if (m_camera && !std::isnan(m_camera->eye[0])) m_controller->Activate();
    }
    if (!framed) FrameLock().Leave();
}

void Game::LockFrameController() {
    if (m_controller) m_controller->Lock();
}

void Game::UnlockFrameController() {
    if (m_controller) m_controller->Unlock();
}

bool Game::IsFrameControllerLocked() const { return m_controller && m_controller->IsLocked(); }

void Game::SetTerrainCursor(TerrainCursor* cursor) {
    delete m_cursor;
    m_cursor = cursor;
}

void Game::InstallRenderHook() {
    if (m_hook || !GetRenderEngine()) return;
    m_hook = new RenderHook(this);  // registers itself
}

void Game::DeleteRenderHook() {
    if (!m_hook) return;
    delete m_hook;  // unregisters itself
    m_hook = nullptr;
}

void Game::DeleteFrameController() {
    delete m_controller;
    m_controller = nullptr;
}

void Game::DeleteTerrainCursor() {
    delete m_cursor;
    m_cursor = nullptr;
}

void Game::CreateChangeListener() {
    if (m_changeListener) return;
    m_changeListener = new CLuaChangeNotificationsMonitor();
    if (QAR::ChangeMonitorExists()) (void)QAR::AddChangeListener(m_changeListener);  // its number is not needed
}

// The monitor keeps its listeners until it stops; it delivers only to the logic thread's polls,
// which have ended by the time the listener goes.
void Game::DeleteChangeListener() {
    delete m_changeListener;
    m_changeListener = nullptr;
}

// ---- the application's Game ---------------------------------------------------------------------

Game* GetGame() { return g_game.load(); }

namespace {

// Headless, the cameras run with no hands on them: an active window, no keys, no buttons and the
// cursor at the centre, so they keep placing the camera where the scripts put it.
bool CameraHeadless() { return Window::IsHeadless() || !QAR::Terminal::GetWindowHandle(); }

// The cameras' window, keys and pads: the terminal's and the pad reader's.
CameraInput MakeCameraInput() {
    CameraInput in;
    in.windowActive = [] { return CameraHeadless() || QAR::Terminal::IsActive(); };
    in.keyState = [](int32_t key) { return CameraHeadless() ? 0 : QAR::GetVirtualKeyState(key); };
    in.mouseButtons = [] { return CameraHeadless() ? 0u : QAR::Terminal::GetMouseButtons(); };
    in.cursorNormalized = [](float& x, float& y) {
        x = y = 0.0f;
        if (!CameraHeadless()) QAR::GetCursorPosNormalized(x, y);
    };
    in.setCursorNormalized = [](float x, float y) { QAR::SetCursorPosNormalized(x, y); };
    in.cursorClient = [](int32_t& x, int32_t& y) { QAR::GetCursorClientPos(x, y); };
    in.setCursorClient = [](int32_t x, int32_t y) { QAR::Terminal::SetCursorClientPos(x, y); };
    in.centerCursor = [] { QAR::CenterCursor(); };
    in.showCursor = [](bool shown) { shown ? QAR::Terminal::ShowMouseCursor() : QAR::Terminal::HideMouseCursor(); };
    in.clientSize = [](int32_t& w, int32_t& h) {
        Window::Rect rect{};
        if (Window::NativeWindow* window = QAR::Terminal::GetWindowHandle()) Window::GetClientBounds(window, rect);
        w = rect.Width();
        h = rect.Height();
    };
    in.screenSize = [](int32_t& w, int32_t& h) {
        w = QAR::Terminal::GetScreenWidth();
        h = QAR::Terminal::GetScreenHeight();
    };
    in.hasPads = [] { return GetXInput() != nullptr; };
    in.padCount = [] { return GetXInput() ? GetXInput()->GetMaxControllers() : 0; };
    in.padConnected = [](int pad) { return GetXInput() && GetXInput()->IsConnected(pad); };
    in.padState = [](int pad, Pad::PadState& out) { return GetXInput() && GetXInput()->GetCurrentState(pad, out); };
    in.padTriggerThreshold = [] { return GetXInput() ? GetXInput()->GetTriggerThreshold() : uint8_t(0); };
    return in;
}

}  // namespace

void CreateGame() {
    if (g_game.load()) return;
    ResetWorldChangeState();
    if (!GetRenderEngine()) SetRenderEngine(new NullRenderEngine());
    Game* game = new Game();
    game->InstallRenderHook();
    game->SetTerrainCursor(new TerrainCursor());
    g_game.store(game);
    // The camera functions of the scripts reach the Game's controller through these.
    CameraHost host;
    host.active = [] {
        Game* current = GetGame();
        return current ? current->GetFrameController() : nullptr;
    };
    host.activate = [](FrameController* controller) {
        if (Game* current = GetGame()) current->SetFrameController(controller);
        else delete controller;
    };
    host.enterFrame = [] {
        const int32_t depth = GameLock().LeaveAll();
        FrameLock().Enter();
        GameLock().EnterAgain(depth);
    };
    host.leaveFrame = [] { FrameLock().Leave(); };
    host.input = MakeCameraInput();
    // The RTS camera's relative zoom keeps the ground under the cursor there. It runs on the
    // building thread: a record of its own, so the render hook's cursor is not written twice.
    host.world.pickCursorTerrain = [](QAR::Point& out) {
        Game* current = GetGame();
        const TerrainCursor* shared = current ? current->GetTerrainCursor() : nullptr;
        if (!shared || !shared->terrain) return false;
        TerrainCursor cursor;
        cursor.map = shared->map;
        cursor.terrain = shared->terrain;
        const PickCamera camera = CurrentPickCamera();
        out = PickTerrainPoint(cursor, camera, camera.mouseX, camera.mouseY);
        return true;
    };
    SetCameraHost(host);
}

void DestroyGame() { delete g_game.exchange(nullptr); }
bool GameExists() { return g_game.load() != nullptr; }

// ---- the run ------------------------------------------------------------------------------------

bool StartGameState() {
    GameState* state = GetGameState();
    if (!state) return true;
    const char* failure = nullptr;
    QAR::GameLockScope gameLock;
    if (state->Init()) failure = "Can not initialize the game";
    else if (state->Start()) failure = "Can not start the game";
    if (!failure) {
        // A new game draws its debug graphs from empty: what an earlier run pushed is not its own.
        ZQ::GetDebugDrawPart().ResetDebugGraphs();
        return true;
    }
    QAR_LOG_ERROR(QAR::Cat::Debug, "%s", failure);
    GameSession* session = GetGameSession();
    SetGameSession(nullptr);
    delete session;
    return false;
}

void EndGameState() {
    GameState* state = GetGameState();
    if (!state) return;
    QAR::GameLockScope gameLock;
    MapLockScope mapLock;
    QAR::ErrorCat err = state->Stop();
    if (!err) err = state->DoneRealm();
    if (!err) err = state->Reset();
    if (!err) err = state->Done();
    if (err) QAR_LOG_ERROR(QAR::Cat::Debug, "error while ending game (%s)", QAR::FindThreadErrorSlot());
}

void RunGame() {
    Game* game = GetGame();
    if (!game) return;
    if (!StartGameState()) return;
    SetRenderModeValue(kRenderUI);
    // Terminal events raised on this thread (the device thread) wait for the logic thread's pass.
    SetTerminalQueueThread(Sys::CurrentThreadId());
    game->StartGameThreads();
    if (Vars::config_CursorClipping.Get() != 0 && IsWindowActive()) {
        TracePipeline("ClipCursorToWindow");
        ZQ::GetInterfaceCursor().ClipCursorToWindow();
    }
    game->SetLastHandOverTime(PipelineTick() - 1000);
    SetMainThreadServing(true);
    game->RenderLoop();
    SetMainThreadServing(false);
    // The mesh packs may still be loading; the game waits for them before it stops.
    (void)WaitForFinalBootOp();  // an operation that could not run leaves nothing to wait for
    FinishPreloadAtEnd();
    game->StopGameThreads();
    SetQuitFlag(false);
    // Single-threaded from here: events are delivered where they are raised.
    SetTerminalQueueThread(0);
    RunEndingLoop();
    if (RenderEngine* engine = GetRenderEngine()) {
        engine->ClearFrameData();
        if (engine->HasTerrain()) engine->DestroyTerrain();
    }
    ReleaseBootFileSystemGlobals();
    EndGameState();
}

void RunEndingLoop() {
    lua_State* L = GetMainLuaState();
    bool shown = false;
    if (L) {
        QAR::GameLockScope gameLock;
        shown = CallLuaField("UI", "ShowSplashEnding", L);
    }
    if (!shown) return;
    Game* game = GetGame();
    // The controller's interval comes from the tick difference: a float of the tick count itself
    // would lose the milliseconds after a few hours of uptime.
    uint32_t previous = PipelineTick();
    while (!IsQuitFlagSet()) {
        PresentSceneFrame();
        if (!QAR::Terminal::ProcessMessages()) break;
        QAR::Terminal::DispatchEventsLocked();
        QAR::GameLockScope gameLock;
        const uint32_t now = PipelineTick();
        if (GameSession* session = GetGameSession()) session->Advance(now);
        const float seconds = float(now - previous) * 0.001f;
        previous = now;
        if (game && game->GetFrameController()) game->GetFrameController()->Update(seconds);
    }
}

void ShutdownGame() {
    Game* game = GetGame();
    TracePipeline("UnloadFontFaces");
    ZQ::GetInterfaceTexts().UnloadFontFaces();
    if (lua_State* L = GetMainLuaState()) {
        QAR::GameLockScope gameLock;
        (void)CallLuaField("UI", "DestroyConsole", L);  // a missing console has nothing to destroy
    }
    if (game) {
        game->DeleteRenderHook();
        game->DeleteTerrainCursor();
        game->DeleteFrameController();
    }
    DestroyRenderEngine();
    DestroyGameKeyboard();
    SetGameSoundManager(nullptr);  // deletes the manager
    DestroyLuaTerminalTarget();
    if (game) game->DeleteChangeListener();
    DestroyRandomGenerator();
    DestroyKeybindings();
    DestroyAllEntities();
    DestroyStaticClassData();
    QAR::DestroyPersistFactory();
    DestroySoundSystem();  // under the sound lock
    // The three fixed-size pools, whoever built them; the work buffers under them go with the Game.
    if (game) game->DestroyObjectPools();
    DeleteObjectPools();
}

}  // namespace VYK
