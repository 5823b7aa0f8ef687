// The main-thread side of world changes.
#include "VYK/App/appWorldChange.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "Platform/Sys/sysThread.h"
#include "QAR/crDebug.h"
#include "QAR/crHooks.h"
#include "QAR/crProfile.h"
#include "QAR/crStrID.h"
#include "QAR/fsFileSystem.h"
#include "QAR/memBlock.h"
#include "VYK/App/appBoot.h"
#include "VYK/App/appBootOps.h"
#include "VYK/App/appEngine.h"
#include "VYK/App/appGame.h"
#include "VYK/App/appGameApp.h"
#include "VYK/App/appGameState.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/Map/trModel.h"
#include "VYK/World/trRenderSource.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaTerrainFiles.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geSession.h"
#include "ZQ/Particles/parParticles.h"

namespace VYK {

namespace {

// Written by the logic thread, read whole by the main thread under the lock. A request posted while
// the main thread serves an earlier one must not be taken for served with it: the logic thread
// would then free a terrain the renderer still holds. Each post gets a number, and the main thread
// clears the pending flag only when the request it served is still the last one posted.
struct MainThreadRequest {
    std::mutex lock;
    std::atomic<bool> pending{false};
    bool realmHandover = false;
    IMap* map = nullptr;
    TerrainModel* terrain = nullptr;
    uint64_t posted = 0;
};

MainThreadRequest g_request;

struct RequestCopy {
    bool realmHandover = false;
    IMap* map = nullptr;
    TerrainModel* terrain = nullptr;
    uint64_t number = 0;
};

RequestCopy CopyRequest() {
    std::lock_guard<std::mutex> guard(g_request.lock);
    return RequestCopy{g_request.realmHandover, g_request.map, g_request.terrain, g_request.posted};
}
std::atomic<bool> g_dirsQueued{false};
std::atomic<bool> g_preloadFreed{false};
std::atomic<bool> g_worldReady{false};
std::atomic<bool> g_serving{false};

// The texts below are set by script calls on the logic thread and read there, but tests and the
// main thread's new-realm build read them too: one lock keeps each read whole.
std::mutex g_textLock;
std::string g_realmFolder;
std::string g_realmName;
std::string g_savePath;
std::string g_loadPath;
NewRealmRequest g_newRealm;
std::atomic<const char*> g_lastSaveError{nullptr};
// The scripts' flag is never cleared; the build itself runs once per request.
std::atomic<bool> g_newRealmRequested{false};
std::atomic<bool> g_newRealmPending{false};

std::string Locked(const std::string& text) {
    std::lock_guard<std::mutex> guard(g_textLock);
    return text;
}

std::string TakeLocked(std::string& text) {
    std::lock_guard<std::mutex> guard(g_textLock);
    std::string taken;
    taken.swap(text);
    return taken;
}

void QueueDirsOnce() {
    if (!g_dirsQueued.exchange(true)) QueueMountDirsOp();
}

void FreePreloadOnce() {
    if (!g_preloadFreed.exchange(true)) FreePreloadPacks();
}

// What the renderer reads of the current realm's terrain; replaced at each hand-over, under the
// frame lock, after the renderer let go of the one before.
std::unique_ptr<TerrainRenderSource> g_renderSource;

// Hands the realm's terrain and object map to the renderer (no terrain: removes it). The caller
// holds the frame lock.
void HandTerrainToRenderer(RenderEngine* engine, IMap* map, TerrainModel* terrain) {
    std::unique_ptr<TerrainRenderSource> source;
    if (terrain) {
        source = std::make_unique<TerrainRenderSource>(*terrain, map);
        source->SetRealmFolder(Locked(g_realmFolder));
    }
    if (engine) engine->SetTerrain(source.get());
    g_renderSource = std::move(source);
}

// The terrain swap itself, under the frame lock so no frame is built over a half-swapped terrain.
// A request posted meanwhile stays pending and is served on the next turn.
void SwapTerrain(const RequestCopy& request) {
    FrameLock().Enter();
    if (RenderEngine* engine = GetRenderEngine()) {
        engine->ClearFrameData();
        HandTerrainToRenderer(engine, request.map, request.terrain);
    } else {
        HandTerrainToRenderer(nullptr, nullptr, nullptr);
    }
    {
        std::lock_guard<std::mutex> guard(g_request.lock);
        if (g_request.posted == request.number) {
            g_request.map = nullptr;
            g_request.terrain = nullptr;
            g_request.realmHandover = false;
            g_request.pending.store(false, std::memory_order_release);
        }
    }
    FrameLock().Leave();
}

void ServeRequest() {
    if (!g_request.pending.load(std::memory_order_acquire)) return;
    RenderEngine* engine = GetRenderEngine();
    const RequestCopy request = CopyRequest();
    const bool handover = request.realmHandover;
    if (handover && engine && !engine->Handover().IsLateInitialised()) {
        // The renderer's late start waits for the mesh packs; the request stays pending.
        if (GetAsyncReader() && FinalBootOpRunning()) return;
        engine->LateInit();
        TracePipeline("InitRoadRendering");
        engine->InitRoadRendering();
        return;
    }
    if (handover) {
        QueueDirsOnce();
        if (!g_preloadFreed.load()) {
            if (DirsOpRunning()) return;
            FreePreloadOnce();
        }
    }
    if (handover || g_preloadFreed.load()) {
        if (engine && engine->ShadersPending()) return;
        if (g_preloadFreed.load()) g_worldReady.store(true);
    }
    SwapTerrain(request);
}

// The new-realm build under the locks it needs: the frame lock keeps frames off the terrain being
// replaced, the game lock keeps the scripts (and the session) still while the realm is saved.
void ServeNewRealm() {
    if (!g_newRealmPending.load()) return;
    FrameLock().Enter();
    QAR::HookGameLockEnter();
    GameSession* session = GetGameSession();
    if (session && session->GetRealm()) (void)CreateNewRealmTerrain(session->GetRealm());  // failures are logged
    QAR::HookGameLockLeave();
    FrameLock().Leave();
}

}  // namespace

void PostMainThreadRequest(bool realmHandover, IMap* map, TerrainModel* terrain) {
    std::lock_guard<std::mutex> guard(g_request.lock);
    g_request.map = map;
    g_request.terrain = terrain;
    g_request.realmHandover = realmHandover;
    ++g_request.posted;
    g_request.pending.store(true, std::memory_order_release);
}

bool IsMainThreadRequestPending() { return g_request.pending.load(std::memory_order_acquire); }

void ProcessMainThreadRequests() {
    ServeRequest();
    ServeNewRealm();
}

bool IsWorldReady() { return g_worldReady.load(); }
bool ArePreloadPacksFreed() { return g_preloadFreed.load(); }

void FinishPreloadAtEnd() {
    QueueDirsOnce();
    if (g_preloadFreed.load()) return;
    (void)WaitForDirsOp();  // a dirs operation that could not run leaves nothing to wait for
    FreePreloadOnce();
}

void ResetWorldChangeState() {
    {
        std::lock_guard<std::mutex> guard(g_request.lock);
        g_request.pending.store(false);
        g_request.realmHandover = false;
        g_request.map = nullptr;
        g_request.terrain = nullptr;
    }
    g_dirsQueued.store(false);
    g_preloadFreed.store(false);
    g_worldReady.store(false);
    {
        std::lock_guard<std::mutex> guard(g_textLock);
        g_realmFolder.clear();
        g_realmName.clear();
        g_savePath.clear();
        g_loadPath.clear();
        g_newRealm = NewRealmRequest();
    }
    g_lastSaveError.store(nullptr);
    g_newRealmRequested.store(false);
    g_newRealmPending.store(false);
}

void SetMainThreadServing(bool serving) { g_serving.store(serving); }

// ---- world changes ------------------------------------------------------------------------------

void SetRealmFolder(const char* folder, const char* name) {
    std::lock_guard<std::mutex> guard(g_textLock);
    g_realmFolder = folder ? folder : "";
    if (!g_realmFolder.empty() && g_realmFolder.back() != '/') g_realmFolder += '/';
    g_realmName = name ? name : "";
}

std::string GetRealmFolder() { return Locked(g_realmFolder); }
std::string GetRealmName() { return Locked(g_realmName); }

namespace {

// Serves the requests on this thread as the main thread would. The terrain swap takes the frame
// lock; a caller holding the game lock without it (the run's start, before any thread serves) lets
// the game lock go and takes it back under the frame lock, so the order stays frame then game.
void ServeHere() {
    if (FrameLock().HeldByCurrentThread() || !GameLock().HeldByCurrentThread()) {
        ProcessMainThreadRequests();
        return;
    }
    const int32_t depth = GameLock().LeaveAll();
    FrameLock().Enter();
    GameLock().EnterAgain(depth);
    ProcessMainThreadRequests();
    FrameLock().Leave();
}

// Waits until the main thread has served the request; with nobody serving (before the render loop
// runs, or after it) the request is served here.
void WaitUntil(bool (*done)()) {
    while (!done()) {
        if (!g_serving.load()) ServeHere();
        if (!done()) Sys::SleepMs(1);
    }
}

bool RequestServed() { return !IsMainThreadRequestPending(); }

// The logic thread lets go of the game lock (the main thread may need it for the interface
// update), has the main thread clear the renderer's terrain, then takes the frame, game and map
// locks in that order.
void MainThreadHandshake() {
    QAR::HookGameLockLeave();
    PostMainThreadRequest(false, nullptr, nullptr);
    WaitUntil(RequestServed);
    FrameLock().Enter();
    QAR::HookGameLockEnter();
    GetMapLock().Enter();
}

void ReleaseHandshakeLocks() {
    GetMapLock().Leave();
    FrameLock().Leave();
}

// The text of a failed step for the log: the error slot says which step it was.
const char* FailedStepText(QAR::ErrorCat err) {
    const char* slot = QAR::FindThreadErrorSlot();
    return slot && *slot ? slot : err ? err.Text() : "";
}

// After a failed world change or load nothing is played: the session goes and an empty one takes
// its place, so the logic thread's next pass has clocks to advance. The game state starts over
// from an empty realms list. The frame lock is held, so no frame reads the old session.
void EndFailedWorld() {
    CGameApp* app = GetApp();
    if (GameSession* session = GetGameSession()) {
        SetGameSession(nullptr);
        (void)session->DoneRealm();  // releases the realm; it never fails
        delete session;
    }
    GameSession* fresh = app ? app->CreateGameSession() : new GameSession();
    if (fresh && !fresh->Init()) QAR_LOG_ERROR(QAR::Cat::Debug, "the new game session did not initialise");
    SetGameSession(fresh);
    if (GameState* state = GetGameState()) (void)state->Reset();  // never fails
    if (app) app->SetWaitCursor(false);
}

// The steps of a world change; the first failure is returned.
QAR::ErrorCat ChangeWorldSteps(GameState* state, const std::string& folder, const std::string& name) {
    if (state->GetState() == GameState::kStarted) {
        QAR_CHECK(state->Stop());
        QAR_CHECK(state->DoneRealm());
        QAR_CHECK(state->Reset());
    }
    if (folder.empty()) return nullptr;
    QAR_CHECK(state->LoadRealmsList(folder.c_str()));
    QAR_CHECK(name.empty() ? state->DefaultRealm() : state->CreateRealm(QAR::StrID(name.c_str())));
    QAR_CHECK(state->Start());
    TracePipeline("Particles::ResetClocks");
    ZQ::GetParticleSystem().ResetClocks();
    // The scripts resume the game when they are ready for it.
    if (GameSession* session = GetGameSession()) {
        session->Time().paused = true;
        session->Time().animPaused = true;
    }
    return nullptr;
}

// Stop and end the realm of a started game; the first failure is returned.
QAR::ErrorCat EndStartedGame(GameState* state) {
    if (state->GetState() != GameState::kStarted) return nullptr;
    QAR_CHECK(state->Stop());
    QAR_CHECK(state->DoneRealm());
    return state->Reset();
}

QAR::ErrorCat NoGameState() { return QAR::RaiseError(kGameStateError, "%s", "no game state"); }

}  // namespace

void ChangeWorld(const char* folder, const char* realmName) {
    SetRealmFolder(folder, realmName);
    MainThreadHandshake();
    GameState* state = GetGameState();
    const QAR::ErrorCat err = state ? ChangeWorldSteps(state, GetRealmFolder(), GetRealmName()) : NoGameState();
    if (err) {
        QAR_LOG_ERROR(QAR::Cat::Debug, "Can't change world (%s)", FailedStepText(err));
        EndFailedWorld();
    }
    ReleaseHandshakeLocks();
}

void RequestRealmTerrainHandover() {
    GameSession* session = GetGameSession();
    Realm* realm = session ? session->GetRealm() : nullptr;
    if (!realm) return;
    PostMainThreadRequest(true, realm->GetMap(), realm->GetTerrainModel());
    WaitUntil(IsWorldReady);
    Game* game = GetGame();
    if (TerrainCursor* cursor = game ? game->GetTerrainCursor() : nullptr) {
        cursor->map = realm->GetMap();
        cursor->terrain = realm->GetTerrainModel();
    }
}

// ---- saves and loads ----------------------------------------------------------------------------

void RequestGameSave(const char* path) {
    std::lock_guard<std::mutex> guard(g_textLock);
    g_savePath = path ? path : "";
}

void RequestGameLoad(const char* path) {
    std::lock_guard<std::mutex> guard(g_textLock);
    g_loadPath = path ? path : "";
}

bool IsSavePending() { return !Locked(g_savePath).empty(); }
bool IsLoadPending() { return !Locked(g_loadPath).empty(); }
std::string GetPendingSavePath() { return Locked(g_savePath); }
QAR::ErrorCat GetLastSaveError() { return QAR::ErrorCat(g_lastSaveError.load()); }

void ExecutePendingSave() {
    CGameApp* app = GetApp();
    if (app) app->SetWaitCursor(true);
    g_lastSaveError.store(nullptr);
    const std::string path = Locked(g_savePath);
    GameState* state = GetGameState();
    QAR::ErrorCat err;
    {
        QAR::ScopedTimer timer("SaveGame");  // the log tells how long a save takes
        err = state ? state->SaveGame(path.c_str()) : NoGameState();
    }
    g_lastSaveError.store(err.Text());
    {
        std::lock_guard<std::mutex> guard(g_textLock);
        g_savePath.clear();
    }
    if (err) QAR_LOG_ERROR(QAR::Cat::Debug, "Failed saving game: %s", FailedStepText(err));
    else QAR_LOG(QAR::Cat::Debug, "Game saved: %s", path.c_str());
    if (app) app->SetWaitCursor(false);
}

namespace {

// Keeps a failed load's category for LastSaveError (scripts read it from LoadGameFailed on) and
// tells the scripts; why: the failed step's text.
void ReportFailedLoad(const std::string& path, QAR::ErrorCat err, const std::string& why) {
    g_lastSaveError.store(err.Text());
    QAR_LOG_ERROR(QAR::Cat::Debug, "Loading %s failed (%s)", path.c_str(), why.c_str());
    if (lua_State* L = GetMainLuaState()) (void)CallLuaField(nullptr, "LoadGameFailed", L);
}

// The running game saved into memory before a load ends it. A savegame can still fail after its
// checks (script code past its budget or raising an error, damage in a page stored without a
// checksum); the player then goes on from here instead of in an empty world. Null when no game
// runs or it cannot be saved (the load goes on without a way back, as before).
QAR::RCPtr<QAR::CMemBlock> KeepRunningGame(GameState* state) {
    if (state->GetState() != GameState::kStarted) return nullptr;
    QAR::RCPtr<QAR::CMemBlock> kept = QAR::CreateMemBlock(0x10000);
    if (const QAR::ErrorCat err = state->SaveGameToMemory(*kept)) {
        QAR_LOG_ERROR(QAR::Cat::Debug, "The running game could not be kept for the load (%s)", FailedStepText(err));
        return nullptr;
    }
    return kept;
}

}  // namespace

void ExecutePendingLoad() {
    g_lastSaveError.store(nullptr);
    const std::string path = TakeLocked(g_loadPath);
    if (path.empty()) return;
    // A missing savegame is a failed load the scripts can see in LastSaveError; the running game
    // goes on untouched, so LoadGameFailed has nothing to clean up.
    if (!QAR::FSExists(path.c_str())) {
        g_lastSaveError.store(QAR::Err::FileNotFound);
        QAR_LOG_ERROR(QAR::Cat::Debug, "Loading %s failed (%s)", path.c_str(), QAR::Err::FileNotFound);
        return;
    }
    GameState* state = GetGameState();
    // A savegame that cannot be loaded is refused while the running game still runs: ending it
    // first would leave nothing to save but an empty game over the player's good savegame.
    if (const QAR::ErrorCat err = state ? state->CheckSavegame(path.c_str()) : NoGameState()) {
        ReportFailedLoad(path, err, FailedStepText(err));
        return;
    }
    QAR::RCPtr<QAR::CMemBlock> kept = KeepRunningGame(state);
    if (lua_State* L = GetMainLuaState()) (void)CallLuaField(nullptr, "MissionAutodone", L);  // errors reach the console
    MainThreadHandshake();
    if (QAR::ErrorCat err = EndStartedGame(state)) {
        QAR_LOG_ERROR(QAR::Cat::Debug, "Loading of file failed (%s)", FailedStepText(err));
        EndFailedWorld();
        ReleaseHandshakeLocks();
        return;
    }
    QAR::ErrorCat loaded;
    {
        QAR::ScopedTimer timer("LoadGame");  // the log tells how long a load takes
        loaded = state->LoadGame(path.c_str());
    }
    if (const QAR::ErrorCat err = loaded) {
        const std::string why = FailedStepText(err);  // the way back below writes the error slot
        if (kept && !state->LoadGameFromMemory(*kept)) {
            QAR_LOG(QAR::Cat::Debug, "The game goes on from before the load");
        } else {
            if (GameSession* session = GetGameSession()) (void)session->DoneRealm();  // never fails
            PostMainThreadRequest(false, nullptr, nullptr);
        }
        ReportFailedLoad(path, err, why);
    } else {
        QAR_LOG(QAR::Cat::Debug, "Game loaded: %s", path.c_str());
    }
    ReleaseHandshakeLocks();
}

// ---- new realm terrain --------------------------------------------------------------------------

void RequestNewRealmTerrain(const char* realmName, const char* folder, const NewRealmRequest& request) {
    SetRealmFolder(folder, realmName);
    {
        std::lock_guard<std::mutex> guard(g_textLock);
        g_newRealm = request;
    }
    g_newRealmRequested.store(true);
    g_newRealmPending.store(true);
}

bool IsNewRealmRequested() { return g_newRealmRequested.load(); }

int32_t NewRealmSamples(int32_t metres) { return int32_t(NewTerrainSamples(metres)); }

namespace {

// Calls game.<name>(texts...) with the texts as string values: a name holding a quote stays a name.
bool CallGameFunction(lua_State* L, const char* name, std::initializer_list<const char*> texts) {
    const int top = lua_gettop(L);
    GetLuaFunction("game", L, name);
    for (const char* text : texts) lua_pushstring(L, text);
    const bool ok = CallLuaFunctionChecked(int(texts.size()), 0, L, name) == 0;
    lua_settop(L, top);
    return ok;
}

// Fresh layers of the request's size: water cleared (Allocate zero-fills), both height layers at
// the initial height and both type layers of the one type.
bool BuildNewTerrain(TerrainModel& terrain, const NewRealmRequest& request) {
    if (!terrain.Allocate(NewRealmSamples(request.width), NewRealmSamples(request.height))) return false;
    terrain.ResetPassGrids();
    const TerrainSizes& size = terrain.GetSizes();
    const size_t heights = size_t(size.w) * size_t(size.h);
    const size_t types = size_t(size.typeX) * size_t(size.typeY);
    // The height comes from a script: clamped to the samples' range, never wrapped.
    const uint16_t height = uint16_t(std::clamp<int64_t>(int64_t(request.initialHeight) * 100, 0, 65535));
    std::fill_n(terrain.GetHeightMap(), heights, height);
    std::fill_n(terrain.GetVisibleHeightMap(), heights, height);
    std::fill_n(terrain.GetTypeMap(), types, uint8_t(request.type));
    std::fill_n(terrain.GetVisibleTypeMap(), types, uint8_t(request.type));
    return true;
}

}  // namespace

bool CreateNewRealmTerrain(Realm* realm) {
    if (!realm || !g_newRealmPending.exchange(false)) return false;
    NewRealmRequest request;
    std::string realmName;
    {
        std::lock_guard<std::mutex> guard(g_textLock);
        request = g_newRealm;
        realmName = g_realmName;
    }
    FrameLock().Enter();
    QAR::HookGameLockEnter();
    bool built = false;
    {
        MapLockScope mapLock;
        TerrainModel* terrain = realm->GetTerrainModel();
        built = terrain && BuildNewTerrain(*terrain, request);
        if (!built) {
            QAR_LOG_ERROR(QAR::Cat::realm, "the new realm terrain of %d x %d m could not be made", request.width,
                          request.height);
        } else {
            IMap* map = realm->GetMap();
            if (map) map->Init(QAR::Point{terrain->GetSizeX(), terrain->GetSizeY(), QAR::NoZ}, 8);
            if (RenderEngine* engine = GetRenderEngine()) HandTerrainToRenderer(engine, map, terrain);
        }
    }
    if (built) {
        lua_State* L = GetMainLuaState();
        if (L && CallGameFunction(L, "SaveRealm", {realmName.c_str(), request.saveName.c_str()}))
            (void)CallGameFunction(L, "SetRealmFolder", {request.saveFolder.c_str()});  // a failure is on the console
    }
    QAR::HookGameLockLeave();
    FrameLock().Leave();
    return built;
}

}  // namespace VYK
