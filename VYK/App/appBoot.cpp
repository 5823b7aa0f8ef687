// Boot and the preload operations.
//
// After bootInit the root resolves "write/..." to the working folder and every other path through
// the union, whose members are searched newest first: the working folder, the language pack, the
// "Packs/Boot/Preload" packs, the "Packs/Patches/Boot" packs, the "Packs/Boot/Persist" packs, the
// "Packs/Boot" packs and the dispatcher of packs mounted at their own points. boot_start adds
// "Packs" and "Packs/Patches" and moves the working folder in front again, so a loose file always
// overrides the packs; the preload operations then add the persist, preload and patch packs.
#include "VYK/App/appBoot.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Sys/sysThread.h"
#include "QAR/crDebug.h"
#include "QAR/crDebugConfig.h"
#include "QAR/crHooks.h"
#include "QAR/crProfile.h"
#include "QAR/crRandom.h"
#include "QAR/crString.h"
#include "QAR/crSystem.h"
#include "QAR/crVersion.h"
#include "QAR/fsBlockStream.h"
#include "QAR/fsChangeMonitor.h"
#include "QAR/fsCompressed.h"
#include "QAR/fsNative.h"
#include "QAR/fsPack.h"
#include "QAR/fsPool.h"
#include "QAR/fsUnion.h"
#include "QAR/fsUtil.h"
#include "QAR/ioQarAsyncReader.h"
#include "QAR/locTranslate.h"
#include "QAR/memBlock.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/External/Lua/pluto.h"
#include "VYK/App/appFolders.h"
#include "VYK/App/appGameApp.h"
#include "VYK/App/appNullSubsystems.h"
#include "VYK/App/appRegistry.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/Script/luaState.h"
#include "VYK/Script/luaVars.h"

namespace VYK {

namespace {

constexpr uint32_t kPackPageSize = 256;
constexpr char kEngineAutorun[] = "data/VYK/autorun.lua";
constexpr char kGlobalAutorun[] = "Data/VYK/Global/autorun.lua";

// ---- what boot holds ----------------------------------------------------------------------------

QAR::RCPtr<QAR::IFileSystem> g_native;
QAR::RCPtr<QAR::IDispatchFS> g_rootDispatch;
QAR::RCPtr<QAR::IDispatchFS> g_packDispatch;
QAR::RCPtr<QAR::IMultiFS> g_union;
QAR::RCPtr<QAR::IBlockDecompressFS> g_decompress;

// The packs dropped once the game runs; the boot operations append from the reader's workers.
std::mutex g_preloadLock;
std::vector<QAR::RCPtr<QAR::IFileSystem>> g_preloadPacks;

// Packs mounted by the script function fs.Mount (logic thread only).
struct ScriptPack {
    QAR::RCPtr<QAR::IFileSystem> fs;
    std::string mode;
    std::string name;  // lower case
};
std::vector<ScriptPack> g_scriptPacks;

QAR::RCPtr<QAR::Version> g_version;
std::unique_ptr<QAR::IRandomGenerator> g_random;
// The reader; the boot operations on its workers read the pointer while the main thread may drop
// the reader, so it is published atomically and cleared before the reader is deleted.
std::atomic<QAR::IAsyncReader*> g_reader{nullptr};
std::atomic<bool> g_rendererReady{false};
std::atomic<bool> g_stopping{false};
uint32_t g_bootStartTick = 0;
LibraryObserver g_libraryObserver = nullptr;

int32_t MsSinceBoot() { return int32_t(Sys::TickCountMs() - g_bootStartTick); }

const char* ErrorText(QAR::ErrorCat err) {
    const char* slot = QAR::FindThreadErrorSlot();
    return slot && *slot ? slot : (err ? err : "");
}

// Adds to or removes from the union under the file-system lock: other threads resolve paths
// through it meanwhile.
void UnionAdd(QAR::IFileSystem* fs) {
    QAR::FSLockScope lock;
    if (g_union) g_union->Add(fs);
}

void UnionRemove(QAR::IFileSystem* fs) {
    QAR::FSLockScope lock;
    if (g_union) g_union->Remove(fs);
}

// Opens a file for reading through the root (read, share read).
QAR::ErrorCat OpenShared(QAR::RCPtr<QAR::IBlock>& out, const char* path) {
    return QAR::FSOpen(out, path, QAR::OpenSharedRead);
}

// Reads a whole block into a new memory block.
QAR::ErrorCat CopyToMemory(QAR::IBlock* file, QAR::RCPtr<QAR::IBlock>& out) {
    QAR::RCPtr<QAR::CMemBlock> memory = QAR::CreateMemBlock(kPackPageSize);
    QAR_CHECK(QAR::CopyBlock(file, memory.Get()));
    out = memory;
    return nullptr;
}

// ---- boot operations ----------------------------------------------------------------------------

// An operation never waits on a worker of the reader: it is handed to the reader only once what it
// waits for has finished. A waiting operation would hold one of the two workers, and a read that a
// running operation queues and waits for (its own file, a script's) would then find none free.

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
std::vector<std::unique_ptr<BootOp>> g_ops;  // records live until DoneBoot; id = index + 1
int32_t g_entitiesOp = 0;
int32_t g_autorunOp = 0;
int32_t g_finalOp = 0;
int32_t g_dirsOp = 0;

bool HasEnded(const BootOp& op) {
    const int32_t state = op.state.load();
    return state == kOpFinished || state == kOpNotQueued;
}

bool CanStart(const BootOp& op) {
    return (!op.after || HasEnded(*op.after)) && (!op.afterRendererReady || g_rendererReady.load());
}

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

// Drops the reader: queued operations are dropped, the one in progress finishes first. Its
// workers hand on operations under g_opsLock, so they never see a reader being deleted.
void DropReader() {
    QAR::IAsyncReader* reader = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_opsLock);
        reader = g_reader.exchange(nullptr);
    }
    delete reader;
}

void EntitiesOp(const BootOp&) {
    QAR::ScopedTimer timer("EntitiesOp");
    QAR::RCPtr<QAR::IBlock> file;
    if (OpenShared(file, "Packs/Entities.dat")) return;
    QAR::RCPtr<QAR::IBlock> memory;
    if (CopyToMemory(file.Get(), memory)) {
        QAR_LOG(QAR::Cat::Debug, "could not read %s : %s", "Packs/Entities.dat", ErrorText(nullptr));
        return;
    }
    QAR::GameLockScope gameLock;
    Seam::LoadEntityPersistFile(memory->GetData(), memory->GetSize());
}

void MountPacksOp(const BootOp& op) {
    std::vector<std::string> paths;
    if (op.flags & kMountFolder) QAR::FSListFiles(op.path.c_str(), paths, "*.zpk");
    else paths.push_back(op.path);
    for (const std::string& path : paths) {
        if (g_stopping.load()) return;
        QAR::RCPtr<QAR::IBlock> block;
        if (OpenShared(block, path.c_str())) continue;
        if (op.flags & kMountInMemory) {
            QAR::RCPtr<QAR::IBlock> memory;
            if (CopyToMemory(block.Get(), memory)) continue;
            block = memory;
        }
        const bool preload = (op.flags & kMountInMemory) && !(op.flags & kMountKeepMemory);
        MountPack(path.c_str(), block.Get(), preload, (op.flags & kMountAtOwnPoint) != 0);
    }
}

void ParticlesLoadOp(const BootOp&) { Seam::LoadParticleSystems(); }

// The text of a failed run of the engine's autorun script: the script error the host left on the
// stack, or, when the file could not be read at all, that it is missing. Never some unrelated
// value that happens to be on top of the stack.
std::string AutorunFailure(lua_State* L, int topBefore) {
    if (L && lua_gettop(L) > topBefore && lua_type(L, -1) == LUA_TSTRING) return lua_tostring(L, -1);
    if (!QAR::FSExists(kEngineAutorun)) return std::string(kEngineAutorun) + " is missing";
    return std::string(kEngineAutorun) + " could not be read: " + ErrorText(nullptr);
}

void LuaAutorunOp(const BootOp&) {
    QAR_LOG(QAR::Cat::Debug, "LuaAutorunOp started");
    {
        QAR::GameLockScope gameLock;
        QAR::ScopedTimer timer("LuaAutoRun");
        lua_State* L = GetMainLuaState();
        const int top = L ? lua_gettop(L) : 0;
        if (!L || !RunLuaFile(kEngineAutorun, false)) {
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
    Seam::LoadGrannyBinaryPacks();
}

void MountDirsOp(const BootOp&) {
    QAR_LOG(QAR::Cat::Debug, "mounting packs in dirs/ start...");
    MountPackFolder("Packs/dirs", false, true);
    QAR_LOG(QAR::Cat::Debug, "mounting packs in dirs/ finished");
    const std::string voice = "Local/voice/" + GetAppLanguage() + ".zpk";
    QAR::RCPtr<QAR::IBlock> block;
    if (OpenShared(block, voice.c_str())) return;
    QAR::RCPtr<QAR::IPool> pool;
    QAR::RCPtr<QAR::IFileSystem> pack;
    if (QAR::OpenBlockPool(pool, block.Get()) || QAR::CreatePackFS(pack, pool.Get())) return;
    QAR::FSLockScope lock;
    if (g_packDispatch) g_packDispatch->Mount(pack.Get(), "CurrentLanguage");
}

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

// While the engine's script classes compile, the main thread keeps drawing loading frames.
void WaitForLuaAutorunOp() {
    for (;;) {
        const int32_t state = BootOpState(g_autorunOp);
        if (state == kOpFinished || state == kOpNotQueued || state == kOpUnknown || !g_reader.load()) return;
        Seam::RenderLoadingFrame();
        Sys::SleepMs(1);
    }
}

void InitPostLoad() {
    QAR::ScopedTimer timer("InitPostLoad");
    Seam::InitRendererAndPools();
    {
        QAR::GameLockScope gameLock;
        if (GetMainLuaState()) CallUIShowConsoleLog(IsDeveloperMode());
    }
    Seam::InitKeybindingsAndSound();
}

// ---- the localisation pack ----------------------------------------------------------------------

void MountLocalizationPack() {
    QAR::ScopedTimer timer("Boot::Mount Localization Data");
    std::string language = QAR::GetLanguage();
    if (language.empty()) language = "English";
    std::string path = "Local/" + language + ".zpk";
    QAR::RCPtr<QAR::IBlock> file;
    if (OpenShared(file, path.c_str())) {
        language = "English";
        path = "Local/English.zpk";
        if (OpenShared(file, path.c_str())) file.Reset();
    }
    SetAppLanguage(language);
    if (!file) return;
    QAR::RCPtr<QAR::IBlock> memory;
    QAR::ErrorCat err = CopyToMemory(file.Get(), memory);
    if (!err) err = MountPack(path.c_str(), memory.Get(), false, false);
    if (err) QAR_LOG(QAR::Cat::Debug, "could not load packfile %s : %s", path.c_str(), ErrorText(err));
}

// ---- the script table fs ------------------------------------------------------------------------

// A pack's memory taken from the texture manager's pool, given back when the last user of the
// block lets go: files opened from the pack may outlive its unmounting.
class CTextureMemoryBlock : public QAR::CStaticMemBlock {
public:
    CTextureMemoryBlock(void* data, uint32_t size) : CStaticMemBlock(data, size), m_memory(data) {}
    ~CTextureMemoryBlock() override { Seam::FreeTextureMemory(m_memory); }

private:
    void* m_memory;
};

bool ArgumentsAreStrings(lua_State* L, int count, const char* name) {
    const int given = lua_gettop(L);
    char message[128];
    if (given != count) {
        std::snprintf(message, sizeof message, "Invalid number of arguments - %d expected, got %d", count, given);
        ReportLuaError(L, message, 1);
        return false;
    }
    for (int i = 1; i <= count; ++i) {
        if (lua_type(L, i) == LUA_TSTRING) continue;
        std::snprintf(message, sizeof message, "%s: argument %d must be a string", name, i);
        ReportLuaError(L, message, 1);
        return false;
    }
    return true;
}

int PushFailure(lua_State* L, const char* text) {
    lua_pushboolean(L, 0);
    lua_pushstring(L, text);
    return 2;
}

int FsMount(lua_State* L) {
    if (!ArgumentsAreStrings(L, 2, "fs.Mount")) return 0;
    const char* path = lua_tostring(L, 1);
    const std::string mode = lua_tostring(L, 2);
    QAR::RCPtr<QAR::IBlock> file;
    if (QAR::ErrorCat err = OpenShared(file, path)) return PushFailure(L, err);
    QAR::RCPtr<QAR::IBlock> block;
    if (mode == "dtm-mem") {
        const uint32_t size = file->GetSize();
        void* memory = Seam::AllocTextureMemory(size);
        if (!memory) return PushFailure(L, QAR::Err::AllocationError);
        block = new CTextureMemoryBlock(memory, size);
        if (QAR::ErrorCat err = file->Read(0, memory, size)) return PushFailure(L, err);
    } else if (mode == "mem") {
        if (QAR::ErrorCat err = CopyToMemory(file.Get(), block)) return PushFailure(L, err);
    } else {
        return PushFailure(L, "Unknown mode");
    }
    QAR::RCPtr<QAR::IPool> pool;
    QAR::RCPtr<QAR::IFileSystem> pack;
    if (QAR::ErrorCat err = QAR::OpenBlockPool(pool, block.Get())) return PushFailure(L, err);
    if (QAR::ErrorCat err = QAR::CreatePackFS(pack, pool.Get())) return PushFailure(L, err);
    UnionAdd(pack.Get());
    g_scriptPacks.push_back(ScriptPack{pack, mode, QAR::ToLowerCase(path)});
    lua_pushboolean(L, 1);
    return 1;
}

int FsUnmount(lua_State* L) {
    if (!ArgumentsAreStrings(L, 1, "fs.Unmount")) return 0;
    const std::string name = QAR::ToLowerCase(lua_tostring(L, 1));
    for (size_t i = 0; i < g_scriptPacks.size(); ++i) {
        if (g_scriptPacks[i].name != name) continue;
        UnionRemove(g_scriptPacks[i].fs.Get());
        g_scriptPacks[i] = std::move(g_scriptPacks.back());
        g_scriptPacks.pop_back();
        break;
    }
    return 0;
}

// ---- script libraries ---------------------------------------------------------------------------

using Registration = void (*)(lua_State* L);

void NewGlobalTable(lua_State* L, const char* name) {
    lua_newtable(L);
    lua_setglobal(L, name);
}

void SetGlobalNumber(lua_State* L, const char* name, int value) {
    lua_pushinteger(L, value);
    lua_setglobal(L, name);
}

// The shell's own script functions the boot and the demo rely on until the script API lands.
int ScriptQuit(lua_State*) {
    SetQuitFlag(true);
    return 0;
}

int ScriptSetupDirectories(lua_State* L) {
    lua_pushboolean(L, MountUserFolders(lua_toboolean(L, 1) != 0));
    return 1;
}

void RegisterGlobalFunctions(lua_State* L) {
    Seam::RegisterNothing(L, "RegisterGlobalFunctions (only quit and SetupDirectories)");
    lua_register(L, "quit", ScriptQuit);
    lua_register(L, "SetupDirectories", ScriptSetupDirectories);
}

struct Library {
    const char* name;
    Registration registration;  // null: the subsystem is not built yet
};

void RegisterTerrainTable(lua_State* L) { NewGlobalTable(L, "terrain"); }
void RegisterXInputTable(lua_State* L) { NewGlobalTable(L, "XInput"); }
void RegisterDTMTable(lua_State* L) { NewGlobalTable(L, "DTM"); }
void RegisterZQTable(lua_State* L) { NewGlobalTable(L, "zq"); }
void RegisterEditorTable(lua_State* L) { NewGlobalTable(L, "editor"); }
void RegisterConstants(lua_State* L) {
    SetGlobalNumber(L, "GoldMaster", 1);
    SetGlobalNumber(L, "TCFG_USE_VISIBLE_HEIGHTMAP", 1);
}

void OpenPluto(lua_State* L) {
    lua_pushcfunction(L, luaopen_pluto);
    lua_call(L, 0, 0);
}

const Library kLibraries[] = {
    {"RegisterGlobalFunctions", RegisterGlobalFunctions},
    {"RegisterPointType", RegisterPointType},
    {"RegisterBoxType", RegisterBoxType},
    {"RegisterEntityFlagConstants", nullptr},
    {"RegisterUILFunctions", nullptr},
    {"RegisterSoundFunctions", nullptr},
    {"RegisterExportConstants", nullptr},
    {"RegisterVarFunctions", RegisterVarFunctions},
    {"RegisterPerformanceFunctions", nullptr},
    {"RegisterSoundTestFunctions", nullptr},
    {"RegisterExportFunctions", nullptr},
    {"RegisterCObjectFunctions", nullptr},
    {"terrain", RegisterTerrainTable},
    {"RegisterRealmFunctions", nullptr},
    {"RegisterQueryFunctions", nullptr},
    {"XInput", RegisterXInputTable},
    {"RegisterDebuggerFunctions", nullptr},
    {"RegisterBacktraceFunctions", nullptr},
    {"RegisterDebuggerFunctions", nullptr},
    {"RegisterPrefabLibrary", nullptr},
    {"RegisterKeybindingFunctions", nullptr},
    {"RegisterGridLibrary", nullptr},
    {"RegisterCameraLibraries", nullptr},
    {"RegisterRendererFunctions", nullptr},
    {"DTM", RegisterDTMTable},
    {"RegisterTerminalFunctions", nullptr},
    {"RegisterReloadFunctions", nullptr},
    {"RegisterBounceControllerType", nullptr},
    {"RegisterSavegameLuaFunctions", nullptr},
    {"RegisterXbox360Functions", nullptr},
    {"GoldMaster", RegisterConstants},
    {"RegisterPathfindingFunctions", nullptr},
    {"RegisterCollisionFunctions", nullptr},
    {"RegisterNetworkFunctions", nullptr},
    {"zq", RegisterZQTable},
    {"RegisterEntityPersistFunction", nullptr},
    {"editor", RegisterEditorTable},
    {"pluto", OpenPluto},
};

}  // namespace

// ---- bootInit -----------------------------------------------------------------------------------

QAR::ErrorCat bootInit_FileSystems(const char* folder) {
    QAR::RCPtr<QAR::IFileSystem> native;
    QAR_CHECK(QAR::CreateNativeFS(native, folder));
    g_native = native;
    g_rootDispatch = QAR::CreateDispatchFS();
    g_packDispatch = QAR::CreateDispatchFS();
    g_union = QAR::CreateMultiFS();
    QAR_CHECK(QAR::CreateBlockDecompressFS(g_decompress, QAR::RCPtr<QAR::IFileSystem>(g_rootDispatch)));
    QAR::RegisterStandardDecoders(g_decompress.Get());

    g_rootDispatch->Mount(g_native.Get(), "");
    QAR::SetRootFS(QAR::RCPtr<QAR::IFileSystem>(g_decompress));
    UnionAdd(g_packDispatch.Get());

    QAR_CHECK(MountPackFolder("Packs/Boot", false, false));
    QAR_CHECK(MountPackFolder("Packs/Boot/Persist", true, false));
    QAR_CHECK(MountPackFolder("Packs/Patches/Boot", true, false));
    {
        // The persist and patch packs just read stay in memory for the whole run.
        std::lock_guard<std::mutex> guard(g_preloadLock);
        g_preloadPacks.clear();
    }
    QAR_CHECK(MountPackFolder("Packs/Boot/Preload", true, false));
    MountLocalizationPack();

    QAR::FSLockScope lock;
    g_rootDispatch->Unmount("");
    g_union->Add(g_native.Get());
    g_rootDispatch->Mount(g_union.Get(), "");
    g_rootDispatch->Mount(g_native.Get(), "write");
    return nullptr;
}

namespace {

// The absolute folder of the native file system, ending in '/'.
std::string WorkingFolderOnDisk(const char* folder) {
    std::error_code error;
    std::string path = std::filesystem::absolute(folder && *folder ? folder : ".", error).lexically_normal().string();
    if (error) path = folder && *folder ? folder : ".";
    if (path.empty() || path.back() != '/') path.push_back('/');
    return path;
}

}  // namespace

void bootInit(const char* folder) {
    g_bootStartTick = Sys::TickCountMs();
    g_stopping.store(false);
    g_rendererReady.store(false);
    QAR::ScopedTimer timer("bootInit");
    QAR_LOG(QAR::Cat::Debug, "Language: %s", QAR::GetLanguage().c_str());
    CGameApp* app = GetApp();
    if (app) app->SetGameState(app->CreateGameState());
    {
        QAR::ScopedTimer fsTimer("bootInit_FileSystems");
        if (QAR::ErrorCat err = bootInit_FileSystems(folder))
            QAR_LOG(QAR::Cat::Debug, "bootInit_FileSystems failed: %s", ErrorText(err));
    }
    delete g_reader.exchange(QAR::CreateAsyncReader("", 2));
    g_version = QAR::LoadVersion();
    QAR_LOG(QAR::Cat::Debug, "Version: %s", g_version->GetLongText());
    InitLuaState();
    QAR::CreateTranslationTable();
    InstallCriticalErrorHandler(true);
    g_random.reset(QAR::CreateRandomGenerator());
    g_random->Seed(Sys::TickCountMs());
    WriteInstallRegistry(GetAppName().c_str(), g_version->GetLongText(), "config.lua");
    QAR::ReadDebugConfig();
    {
        QAR::ScopedTimer registerTimer("bootInit_RegisterScriptFuncitons");
        if (app) app->RegisterScriptFunctions();
        else RegisterLuaLibraries();
        if (lua_State* L = GetMainLuaState()) RegisterFsFunctions(L);
    }
    if (IsLuaDeveloperMode()) QAR::SetVerboseOutput(true);
    // The working folder is the root of the virtual paths; the mounts made so far entered their
    // own folders.
    QAR::AddWatchedFolder(WorkingFolderOnDisk(folder), "");
    QAR::StartChangeMonitor({"AppData/ShaderCache"});
}

// ---- boot_start ---------------------------------------------------------------------------------

void boot_start() {
    QAR_LOG(QAR::Cat::Debug, "boot_start start: %d", MsSinceBoot());
    {
        QAR::ScopedTimer timer("InitPreload");
        Seam::InitPreload();
    }
    if (CGameApp* app = GetApp()) app->SetGameSession(app->CreateGameSession());
    Seam::RenderLoadingFrame();
    MountPackFolder("Packs", false, false);
    MountPackFolder("Packs/Patches", false, false);
    if (g_native) {
        // The working folder becomes the member searched first: a loose file overrides any pack.
        UnionRemove(g_native.Get());
        UnionAdd(g_native.Get());
    }
    QAR_LOG(QAR::Cat::Debug, "boot_start packs mounted: %d", MsSinceBoot());
    QueueBootPreloadOps();
    Seam::CreatePadReader();
    WaitForLuaAutorunOp();
    InitPostLoad();
    std::lock_guard<std::mutex> guard(g_opsLock);
    g_rendererReady.store(true);
    StartReadyOps();
}

void DoneBoot() {
    QAR::StopChangeMonitor();
    QAR::ClearWatchedFolders();
    // Operations not yet started are dropped; one in progress ends early where it can.
    g_stopping.store(true);
    DropReader();
    {
        std::lock_guard<std::mutex> guard(g_opsLock);
        g_ops.clear();
        g_entitiesOp = g_autorunOp = g_finalOp = g_dirsOp = 0;
    }
    {
        std::lock_guard<std::mutex> guard(g_preloadLock);
        g_preloadPacks.clear();
    }
    g_scriptPacks.clear();
    QAR::FSLockScope lock;
    if (g_rootDispatch) {
        g_rootDispatch->Unmount("write");
        g_rootDispatch->Unmount("");
    }
    g_union.Reset();
    g_packDispatch.Reset();
    g_native.Reset();
    g_decompress.Reset();
    g_rootDispatch.Reset();
}

// ---- packs --------------------------------------------------------------------------------------

QAR::ErrorCat MountPackFolder(const char* folder, bool inMemory, bool atOwnPoint) {
    std::vector<std::string> files;
    if (QAR::FSListFiles(folder, files, "*.zpk")) return nullptr;  // nothing to list, nothing to mount
    for (const std::string& path : files) {
        QAR::RCPtr<QAR::IBlock> block;
        if (QAR::ErrorCat err = OpenShared(block, path.c_str())) {
            QAR_LOG(QAR::Cat::Debug, "could not open packfile %s : %s", path.c_str(), ErrorText(err));
            continue;
        }
        if (inMemory) {
            QAR::RCPtr<QAR::IBlock> memory;
            QAR_CHECK(CopyToMemory(block.Get(), memory));
            block = memory;
        }
        if (QAR::ErrorCat err = MountPack(path.c_str(), block.Get(), inMemory, atOwnPoint))
            QAR_LOG(QAR::Cat::Debug, "could not load packfile %s : %s", path.c_str(), ErrorText(err));
    }
    return nullptr;
}

QAR::ErrorCat MountPack(const char* path, QAR::IBlock* block, bool addToPreloadList, bool atOwnPoint) {
    QAR::RCPtr<QAR::IPool> pool;
    QAR_CHECK(QAR::OpenBlockPool(pool, block));
    QAR::RCPtr<QAR::IFileSystem> pack;
    QAR_CHECK(QAR::CreatePackFS(pack, pool.Get()));
    if (atOwnPoint) {
        std::string folder, base, ext;
        QAR::SplitPathExt(path, folder, base, ext);
        QAR::FSLockScope lock;
        if (g_packDispatch) QAR_CHECK(g_packDispatch->Mount(pack.Get(), base.c_str()));
        return nullptr;
    }
    UnionAdd(pack.Get());
    if (addToPreloadList) {
        std::lock_guard<std::mutex> guard(g_preloadLock);
        g_preloadPacks.push_back(pack);
    }
    return nullptr;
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

void QueueMountDirsOp() { g_dirsOp = QueueBootOp(MountDirsOp, "Packs/dirs", kMountAtOwnPoint | kMountFolder, 0); }

void FreePreloadPacks() {
    DropReader();
    std::vector<QAR::RCPtr<QAR::IFileSystem>> packs;
    {
        std::lock_guard<std::mutex> guard(g_preloadLock);
        packs.swap(g_preloadPacks);
    }
    for (const auto& pack : packs) UnionRemove(pack.Get());
    // Boot places no memory in the texture manager's pool yet.
    QAR_LOG(QAR::Cat::Debug, "Freeing %d items in DTM memory", 0);
}

// ---- script libraries ---------------------------------------------------------------------------

void SetLibraryRegistrationObserver(LibraryObserver observer) { g_libraryObserver = observer; }

void RegisterFsFunctions(lua_State* L) {
    lua_newtable(L);
    lua_pushcfunction(L, FsMount);
    lua_setfield(L, -2, "Mount");
    lua_pushcfunction(L, FsUnmount);
    lua_setfield(L, -2, "Unmount");
    lua_setglobal(L, "fs");
}

void RegisterLuaLibraries() {
    MountScriptFolderFallback();
    lua_State* L = GetMainLuaState();
    if (!L) return;
    lua_checkstack(L, 256);
    const int top = lua_gettop(L);
    for (const Library& library : kLibraries) {
        if (g_libraryObserver) g_libraryObserver(L, library.name);
        if (library.registration) library.registration(L);
        else Seam::RegisterNothing(L, library.name);
    }
    // A failure has been reported by the host; boot goes on.
    RunLuaFile(kGlobalAutorun, true);
    lua_settop(L, top);
}

const QAR::IVersion* GetVersion() { return g_version.Get(); }
QAR::IRandomGenerator* GetRandomGenerator() { return g_random.get(); }
QAR::IAsyncReader* GetAsyncReader() { return g_reader.load(); }
bool IsRendererReady() { return g_rendererReady.load(); }

}  // namespace VYK
