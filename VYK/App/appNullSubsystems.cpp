// The stand-ins. Each says once in the log that it does nothing, so a run's log shows which
// subsystems the boot passed over.
#include "VYK/App/appNullSubsystems.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "Platform/Sys/sysThread.h"
#include "QAR/crDebug.h"
#include "QAR/crHooks.h"
#include "QAR/crPersist.h"
#include "QAR/crSync.h"
#include "QAR/memAlloc.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/App/appBoot.h"
#include "VYK/App/appBootOps.h"
#include "VYK/App/appGameApp.h"
#include "VYK/Script/luaState.h"
#include "VYK/Sound/sndGameSoundManager.h"
#include "VYK/Sound/sndSystem.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geStaticClassData.h"

namespace VYK::Seam {

namespace {

void NotBuilt(const char* what) {
    static std::mutex lock;
    static std::set<std::string> told;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!told.insert(what).second) return;
    }
    QAR_LOG(QAR::Cat::Debug, "%s: not built yet, nothing done", what);
}

std::atomic<bool> g_gameExists{false};

QAR::CriticalSection& GameLock() {
    static QAR::CriticalSection lock;
    return lock;
}

void EnterGameLock() { GameLock().Enter(); }
void LeaveGameLock() { GameLock().Leave(); }

}  // namespace

GameState* CreateGameState() {
    NotBuilt("GameState");
    return nullptr;
}

void DestroyGameState(GameState*) {}

Realm* CreateRealm(const char*) {
    NotBuilt("Realm");
    return nullptr;
}

void DestroyRealm(Realm*) {}
std::string GetRealmFolder(Realm*) { return ""; }

QAR::ErrorCat PersistRealmReference(QAR::IPersistStream* stream, Realm*& realm) {
    // No realm can exist yet: the reference is a null object either way.
    QAR::IPersistent* object = nullptr;
    if (QAR::ErrorCat e = stream->PersistObject(object)) return e;
    realm = nullptr;
    return nullptr;
}

void CreateGame() {
    NotBuilt("Game (frame pipeline)");
    g_gameExists.store(true);
}

void DestroyGame() { g_gameExists.store(false); }
bool GameExists() { return g_gameExists.load(); }

void InitPreload() { NotBuilt("InitPreload (input targets, view, render hook)"); }
void RenderLoadingFrame() { NotBuilt("UILUpdate and RenderUIFrame (loading frames)"); }
void CreatePadReader() { NotBuilt("Game-pad reader"); }
void ReleasePadReader() {}
void InitRenderer() { NotBuilt("Engine::PostInit"); }
void InitKeybindings() { NotBuilt("Key bindings"); }
void ShowCursorFile(const char*) { NotBuilt("Cursor manager"); }

void RemoveCachedSurfaces(GameObject*) {}
void ClearRenderObjOwner(GameRenderObj*) {}
int32_t GetRenderObjLOD(GameRenderObj*) { return -1; }
void ForgetHiResObject(GameObject*) {}

void PlayParticleSound(GameObject*, QAR::StrID) {}
void ReassignAttachSpots(GameObject*) {}

void LoadParticleSystems() { NotBuilt("Particle-system loader"); }
void LoadGrannyBinaryPacks() { NotBuilt("GrannyBinaryPack::LoadMeshes and LoadAnimations"); }

void* AllocTextureMemory(uint32_t size) {
    NotBuilt("Dynamic texture manager pool (global allocator used)");
    return QAR::GlobalAllocator()->Alloc(size ? size : 1);
}

void FreeTextureMemory(void* memory) { QAR::GlobalAllocator()->Free(memory); }

void RunGame() {
    NotBuilt("Frame pipeline (RunGame only raises OnRender)");
    while (!IsQuitFlagSet()) {
        {
            QAR::GameLockScope gameLock;
            if (lua_State* L = GetMainLuaState()) {
                const int top = lua_gettop(L);
                GetLuaFunction(nullptr, L, "RaiseSignal");
                if (lua_type(L, -1) == LUA_TFUNCTION) {
                    lua_pushstring(L, "OnRender");
                    CallLuaFunctionChecked(1, 0, L, "RaiseSignal");
                }
                lua_settop(L, top);
            }
        }
        Sys::SleepMs(16);
    }
    // The game waits for the mesh packs before it stops, and drops the preload packs.
    WaitForFinalBootOp();
    FreePreloadPacks();
}

void ShutdownGame() {
    NotBuilt("ShutdownGame");
    // What is built of the game's teardown, in its order.
    delete GetGameSoundManager();
    SetGameSoundManager(nullptr);
    DestroyAllEntities();
    DestroyStaticClassData();
    DestroySoundSystem();
}

void InstallGameLock() {
    QAR::EngineHooks& hooks = QAR::Hooks();
    if (hooks.gameLockEnter) return;
    hooks.gameLockEnter = EnterGameLock;
    hooks.gameLockLeave = LeaveGameLock;
}

void RegisterNothing(lua_State*, const char* name) { NotBuilt(name); }

}  // namespace VYK::Seam
