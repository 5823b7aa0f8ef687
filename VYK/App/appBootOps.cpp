// The boot operations and their scheduling on the asynchronous reader.
//
// An operation never waits on a worker of the reader: it is handed to the reader only once what it
// waits for has finished. A waiting operation would hold one of the two workers, and a read that a
// running operation queues and waits for (its own file, a script's) would then find none free.
#include "VYK/App/appBootOps.h"
#include "VYK/App/appGame.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Sys/sysThread.h"
#include "QAR/crDebug.h"
#include "QAR/crHooks.h"
#include "QAR/crProfile.h"
#include "QAR/fsBlockStream.h"
#include "QAR/fsUtil.h"
#include "QAR/ioQarAsyncReader.h"
#include "QAR/memBlock.h"
#include "VYK/App/appBootFS.h"
#include "VYK/App/appGameApp.h"
#include "VYK/App/appLanguage.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Map/trTypes.h"
#include "VYK/Script/luaState.h"
#include "VYK/World/geEntityPersist.h"
#include "VYK/World/geStaticClassData.h"
#include "ZQ/Mesh/reMeshes.h"
#include "ZQ/Particles/parManager.h"
#include "ZQ/Particles/parParticles.h"

namespace VYK {

namespace {

constexpr char kEngineAutorun[] = "data/VYK/autorun.lua";

// The reader; the boot operations on its workers read the pointer while the main thread may drop
// the reader, so it is published atomically and cleared before the reader is deleted.
std::atomic<QAR::IAsyncReader*> g_reader{nullptr};
std::atomic<bool> g_rendererReady{false};
std::atomic<bool> g_stopping{false};

struct BootOp;
using BootOpFn = void (*)(const BootOp& op);

// kOpNotQueued: the reader refused it; kOpUnknown: no such operation.
enum BootOpState : int32_t { kOpWaiting, kOpQueued, kOpFinished, kOpNotQueued, kOpUnknown };

// The parameter record of one operation, and where it stands.
struct BootOp {
    BootOpFn run = nullptr;
    std::string path;
    uint32_t flags = 0;
    const BootOp* after = nullptr;    // starts once this one has finished
    bool afterRendererReady = false;  // and, when set, once the renderer is up
    std::atomic<int32_t> state{kOpWaiting};
};

// Guards the records, the hand-over to the reader and the renderer-ready flag's effect on it.
std::mutex g_opsLock;
std::vector<std::unique_ptr<BootOp>> g_ops;  // records live until StopBootOps; id = index + 1
int32_t g_entitiesOp = 0;
int32_t g_autorunOp = 0;
std::atomic<bool> g_engineAutorunRan{false};
int32_t g_finalOp = 0;
int32_t g_dirsOp = 0;

bool HasEnded(const BootOp& op) {
    const int32_t state = op.state.load();
    return state == kOpFinished || state == kOpNotQueued;
}

bool CanStart(const BootOp& op) {
    return (!op.after || HasEnded(*op.after)) && (!op.afterRendererReady || g_rendererReady.load());
}

// Finished, dropped or forgotten (the records are gone after StopBootOps).
bool IsEndedState(int32_t state) { return state == kOpFinished || state == kOpNotQueued || state == kOpUnknown; }

int32_t RunBootOp(const char*, uint32_t, uint32_t, void*, void* user);

// Hands every operation that can start now to the reader, in the order they were queued. Called
// with g_opsLock held.
void StartReadyOps() {
    QAR::IAsyncReader* reader = g_reader.load();
    if (!reader) return;
    for (const auto& op : g_ops) {
        if (op->state.load() != kOpWaiting || !CanStart(*op)) continue;
        op->state.store(kOpQueued);
        if (reader->QueueRange("", 0, 0, nullptr, RunBootOp, op.get(), 0) <= 0) op->state.store(kOpNotQueued);
    }
}

int32_t RunBootOp(const char*, uint32_t, uint32_t, void*, void* user) {
    BootOp& op = *static_cast<BootOp*>(user);
    op.run(op);
    std::lock_guard<std::mutex> guard(g_opsLock);
    op.state.store(kOpFinished);
    StartReadyOps();
    // The operation's own state tells its waiters; the reader need not keep the request.
    return QAR::kCallbackTookOver;
}

// Queues an operation that starts once operation waitFor (0: none) has finished and, when asked,
// once the renderer is up. Returns its id; 0 when boot has no reader.
int32_t QueueBootOp(BootOpFn run, const char* path, uint32_t flags, int32_t waitFor, bool afterRendererReady = false) {
    std::lock_guard<std::mutex> guard(g_opsLock);
    if (!g_reader.load()) return 0;
    auto op = std::make_unique<BootOp>();
    op->run = run;
    op->path = path ? path : "";
    op->flags = flags;
    if (waitFor > 0 && size_t(waitFor) <= g_ops.size()) op->after = g_ops[size_t(waitFor) - 1].get();
    op->afterRendererReady = afterRendererReady;
    g_ops.push_back(std::move(op));
    StartReadyOps();
    return int32_t(g_ops.size());
}

int32_t BootOpState(int32_t id) {
    std::lock_guard<std::mutex> guard(g_opsLock);
    if (id <= 0 || size_t(id) > g_ops.size()) return kOpUnknown;
    return g_ops[size_t(id) - 1]->state.load();
}

// ---- the operations -----------------------------------------------------------------------------

void EntitiesOp(const BootOp&) {
    QAR::ScopedTimer timer("EntitiesOp");
    QAR::RCPtr<QAR::IBlock> file;
    if (OpenShared(file, "Packs/Entities.dat")) return;
    QAR::RCPtr<QAR::IBlock> memory;
    if (QAR::CopyToMemory(file.Get(), memory)) {
        QAR_LOG(QAR::Cat::Debug, "could not read %s : %s", "Packs/Entities.dat", BootErrorText(nullptr));
        return;
    }
    QAR::GameLockScope gameLock;
    (void)LoadEntityPersistFile(memory->GetData(), memory->GetSize());  // a failure is logged; boot goes on
}

void MountPacksOp(const BootOp& op) {
    std::vector<std::string> paths;
    if (!(op.flags & kMountFolder)) paths.push_back(op.path);
    else if (QAR::FSListFiles(op.path.c_str(), paths, "*.zpk")) return;  // no folder, nothing to mount
    for (const std::string& path : paths) {
        if (g_stopping.load()) return;
        QAR::RCPtr<QAR::IBlock> block;
        if (OpenShared(block, path.c_str())) continue;
        if (op.flags & kMountInMemory) {
            QAR::RCPtr<QAR::IBlock> memory;
            if (QAR::CopyToMemory(block.Get(), memory)) continue;
            block = memory;
        }
        const bool preload = (op.flags & kMountInMemory) && !(op.flags & kMountKeepMemory);
        if (QAR::ErrorCat err = MountPack(path.c_str(), block.Get(), preload, (op.flags & kMountAtOwnPoint) != 0))
            QAR_LOG(QAR::Cat::Debug, "could not load packfile %s : %s", path.c_str(), BootErrorText(err));
    }
}

// The particle manager serves from the boot on: its templates load here, before the renderer exists.
void ParticlesLoadOp(const BootOp&) {
    ZQ::Particles::InstallService();
    ZQ::GetParticleSystem().LoadSystems();
}

// The text of a failed run of the engine's autorun script: the script error the host left on the
// stack, or, when the file could not be read at all, that it is missing. Never some unrelated
// value that happens to be on top of the stack.
std::string AutorunFailure(lua_State* L, int topBefore) {
    if (L && lua_gettop(L) > topBefore && lua_type(L, -1) == LUA_TSTRING) return lua_tostring(L, -1);
    if (!QAR::FSExists(kEngineAutorun)) return std::string(kEngineAutorun) + " is missing";
    return std::string(kEngineAutorun) + " could not be read: " + BootErrorText(nullptr);
}

void LuaAutorunOp(const BootOp&) {
    QAR_LOG(QAR::Cat::Debug, "LuaAutorunOp started");
    {
        QAR::GameLockScope gameLock;
        QAR::ScopedTimer timer("LuaAutoRun");
        lua_State* L = GetMainLuaState();
        const int top = L ? lua_gettop(L) : 0;
        const bool ran = L && RunLuaFile(kEngineAutorun, false);
        g_engineAutorunRan.store(ran);
        // The engine's classes are defined now: their static data is read once. The terrain types
        // the preload read came before any script ran: the script's table is read again.
        if (ran) {
            ReloadStaticClasses();
            ReadTerrainTypes();
        }
        if (!ran) {
            const std::string text =
                "Critical error - a base engine Lua class didn't compile: " + AutorunFailure(L, top);
            ShowMessageBox("Problem in classes!", text.c_str());
            QAR_LOG_ERROR(QAR::Cat::Debug, "%s", text.c_str());
        }
        if (L) lua_settop(L, top);
    }
    QAR_LOG(QAR::Cat::Debug, "LuaAutorunOp ended");
}

// Starts only once the renderer is up (see QueueBootPreloadOps).
void FinalBootOp(const BootOp&) {
    if (g_stopping.load()) return;
    ZQ::GetMeshSystem().LoadBinaryPacks();
}

void MountDirsOp(const BootOp&) {
    QAR_LOG(QAR::Cat::Debug, "mounting packs in dirs/ start...");
    if (QAR::ErrorCat err = MountPackFolder("Packs/dirs", false, true))
        QAR_LOG(QAR::Cat::Debug, "could not mount the packs in dirs/ : %s", BootErrorText(err));
    QAR_LOG(QAR::Cat::Debug, "mounting packs in dirs/ finished");
    MountVoicePack();
}

}  // namespace

// ---- scheduling ---------------------------------------------------------------------------------

void ResetBootOps() {
    g_engineAutorunRan.store(false);
    g_stopping.store(false);
    g_rendererReady.store(false);
}

void StartBootReader() { delete g_reader.exchange(QAR::CreateAsyncReader("", 2)); }

void QueueBootPreloadOps() {
    g_entitiesOp = QueueBootOp(EntitiesOp, "", 0, 0);
    const int32_t persist = QueueBootOp(MountPacksOp, "Packs/Persist", kMountInMemory | kMountKeepMemory | kMountFolder, g_entitiesOp);
    // "Packs" was mounted by boot_start already; mounting it a second time here would put its
    // packs in front of the patches and of the loose files, so it is not repeated.
    const uint32_t preloadFlags = kMountInMemory | kMountFolder | kMountPreloadFolder;
    const int32_t preload = QueueBootOp(MountPacksOp, "Packs/Preload", preloadFlags, persist);
    const int32_t patches = QueueBootOp(MountPacksOp, "Packs/Patches/Preload", preloadFlags, preload);
    QueueBootOp(ParticlesLoadOp, "", 0, g_entitiesOp);
    g_autorunOp = QueueBootOp(LuaAutorunOp, "", 0, g_entitiesOp);
    g_finalOp = QueueBootOp(FinalBootOp, "", 0, patches, true);
}

void WaitForLuaAutorunOp() {
    for (;;) {
        const int32_t state = BootOpState(g_autorunOp);
        if (state == kOpFinished || state == kOpNotQueued || state == kOpUnknown || !g_reader.load()) return;
        RenderBootFrame();
        Sys::SleepMs(1);
    }
}

void SetRendererReady() {
    std::lock_guard<std::mutex> guard(g_opsLock);
    g_rendererReady.store(true);
    StartReadyOps();
}

void StopBootOps() {
    g_stopping.store(true);
    DropBootReader();
    std::lock_guard<std::mutex> guard(g_opsLock);
    g_ops.clear();
    g_entitiesOp = g_autorunOp = g_finalOp = g_dirsOp = 0;
}

// Its workers hand on operations under g_opsLock, so they never see a reader being deleted.
void DropBootReader() {
    QAR::IAsyncReader* reader = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_opsLock);
        reader = g_reader.exchange(nullptr);
    }
    delete reader;
}

bool WaitForBootOp(int32_t requestId) {
    for (;;) {
        const int32_t state = BootOpState(requestId);
        if (state == kOpFinished || state == kOpUnknown) return true;
        if (state == kOpNotQueued) return false;
        if (!g_reader.load() || g_stopping.load()) return true;
        Sys::SleepMs(1);
    }
}

bool WaitForFinalBootOp() { return !g_finalOp || WaitForBootOp(g_finalOp); }

bool FinalBootOpRunning() { return g_finalOp && !IsEndedState(BootOpState(g_finalOp)); }
bool DirsOpRunning() { return g_dirsOp && !IsEndedState(BootOpState(g_dirsOp)); }
bool WaitForDirsOp() { return !g_dirsOp || WaitForBootOp(g_dirsOp); }

void QueueMountDirsOp() { g_dirsOp = QueueBootOp(MountDirsOp, "Packs/dirs", kMountAtOwnPoint | kMountFolder, 0); }

QAR::IAsyncReader* GetAsyncReader() { return g_reader.load(); }
bool IsRendererReady() { return g_rendererReady.load(); }

bool EngineAutorunRan() { return g_engineAutorunRan.load(); }

}  // namespace VYK
