// The main-thread side of world changes.
#include "VYK/App/appWorldChange.h"

#include <atomic>

#include "Platform/Sys/sysThread.h"
#include "VYK/App/appBoot.h"
#include "VYK/App/appBootOps.h"
#include "VYK/App/appEngine.h"
#include "VYK/App/appGame.h"
#include "VYK/App/appNullSubsystems.h"

namespace VYK {

namespace {

// Written by the logic thread before it raises the flag, read by the main thread after it sees it
// and cleared there last.
struct MainThreadRequest {
    std::atomic<bool> pending{false};
    std::atomic<bool> realmHandover{false};
    std::atomic<IMap*> map{nullptr};
    std::atomic<TerrainModel*> terrain{nullptr};
};

MainThreadRequest g_request;
std::atomic<bool> g_dirsQueued{false};
std::atomic<bool> g_preloadFreed{false};
std::atomic<bool> g_worldReady{false};

void QueueDirsOnce() {
    if (!g_dirsQueued.exchange(true)) QueueMountDirsOp();
}

void FreePreloadOnce() {
    if (!g_preloadFreed.exchange(true)) FreePreloadPacks();
}

// The terrain swap itself, under the frame lock so no frame is built over a half-swapped terrain.
void SwapTerrain() {
    FrameLock().Enter();
    if (RenderEngine* engine = GetRenderEngine()) {
        engine->ClearFrameData();
        engine->SetTerrain(g_request.map.load(), g_request.terrain.load());
    }
    g_request.map.store(nullptr);
    g_request.terrain.store(nullptr);
    g_request.realmHandover.store(false);
    g_request.pending.store(false, std::memory_order_release);
    FrameLock().Leave();
}

}  // namespace

void PostMainThreadRequest(bool realmHandover, IMap* map, TerrainModel* terrain) {
    g_request.map.store(map);
    g_request.terrain.store(terrain);
    g_request.realmHandover.store(realmHandover);
    g_request.pending.store(true, std::memory_order_release);
}

bool IsMainThreadRequestPending() { return g_request.pending.load(std::memory_order_acquire); }

void ProcessMainThreadRequests() {
    if (!g_request.pending.load(std::memory_order_acquire)) return;
    RenderEngine* engine = GetRenderEngine();
    const bool handover = g_request.realmHandover.load();
    if (handover && engine && !engine->lateInitialised.load()) {
        // The renderer's late start waits for the mesh packs; the request stays pending.
        if (GetAsyncReader() && FinalBootOpRunning()) return;
        engine->LateInit();
        Seam::InitRoadRendering();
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
    SwapTerrain();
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
    g_request.pending.store(false);
    g_request.realmHandover.store(false);
    g_request.map.store(nullptr);
    g_request.terrain.store(nullptr);
    g_dirsQueued.store(false);
    g_preloadFreed.store(false);
    g_worldReady.store(false);
}

}  // namespace VYK
