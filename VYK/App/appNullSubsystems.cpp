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
#include "VYK/Map/mapWalkableSurfaces.h"
#include "VYK/Script/luaState.h"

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

std::atomic<TraceHook> g_trace{nullptr};

// A pipeline step of a subsystem not built yet: traced every time, logged once. The steps run
// every frame, so the once is a flag of their own rather than NotBuilt's shared set.
void Step(const char* what, std::atomic_flag& told) {
    Trace(what);
    if (!told.test_and_set()) QAR_LOG(QAR::Cat::Debug, "%s: not built yet, nothing done", what);
}

}  // namespace


void InitPreload() { NotBuilt("InitPreload (the main view)"); }
void InitRenderer() { NotBuilt("Engine::PostInit"); }
void ShowCursorFile(const char*) { NotBuilt("Cursor manager"); }

void ForgetHiResObject(GameObject*) {}

void LoadParticleSystems() { NotBuilt("Particle-system loader"); }
void LoadGrannyBinaryPacks() { NotBuilt("GrannyBinaryPack::LoadMeshes and LoadAnimations"); }

void* AllocTextureMemory(uint32_t size) {
    NotBuilt("Dynamic texture manager pool (global allocator used)");
    return QAR::GlobalAllocator()->Alloc(size ? size : 1);
}

void FreeTextureMemory(void* memory) { QAR::GlobalAllocator()->Free(memory); }

bool TextureMemoryYielded() { return false; }

namespace {
std::mutex g_renderObserverLock;
RenderRefreshObserver g_renderObserver;
}  // namespace

void UpdateRenderAt(GameObject* object, const QAR::Point& at) {
    RenderRefreshObserver observer;
    {
        std::lock_guard<std::mutex> guard(g_renderObserverLock);
        observer = g_renderObserver;
    }
    if (observer) {
        observer(object, at);
    } else {
        NotBuilt("UpdateRenderAt");
    }
}

void SetRenderRefreshObserver(RenderRefreshObserver observer) {
    std::lock_guard<std::mutex> guard(g_renderObserverLock);
    g_renderObserver = std::move(observer);
}

void RegisterNothing(lua_State*, const char* name) { NotBuilt(name); }

void SetTrace(TraceHook hook) { g_trace.store(hook); }

void Trace(const char* step) {
    if (TraceHook hook = g_trace.load()) hook(step);
}

void UILUpdate() {
    static std::atomic_flag told;
    Step("UILUpdate", told);
}
void UpdateWalkableSurfaces() {
    Trace("WalkableSurfaces::Update");
    WalkableSurfaces::Update();
}
void MapFrameStep() {
    static std::atomic_flag told;
    Step("Map frame step", told);
}
void UpdateCodeRenderables() {
    static std::atomic_flag told;
    Step("Code renderables update", told);
}
void CollectFinishedParticles() {
    static std::atomic_flag told;
    Step("Particles::CollectFinished", told);
}
void UpdateDistanceModifiers() {
    static std::atomic_flag told;
    Step("UpdateDistanceModifiers", told);
}
void SimulateParticles() {
    static std::atomic_flag told;
    Step("ParRenderer::Simulate", told);
}
void UpdateGrannySkinning() {
    static std::atomic_flag told;
    Step("UpdateGrannySkinning", told);
}
void ClearParticleLists() {
    static std::atomic_flag told;
    Step("ParticleManager::ClearLists", told);
}
void ResetParticleCounters() {
    static std::atomic_flag told;
    Step("ParticleManager::ResetCounters", told);
}
void InitRoadRendering() {
    static std::atomic_flag told;
    Step("InitRoadRendering", told);
}
void ClipCursorToWindow() {
    static std::atomic_flag told;
    Step("ClipCursorToWindow", told);
}
void UpdateTerrainCursor() {
    static std::atomic_flag told;
    Step("UpdateTerrainCursor", told);
}
void DrawTerrainCursor() {
    static std::atomic_flag told;
    Step("DrawTerrainCursor", told);
}
void UnloadFontFaces() {
    static std::atomic_flag told;
    Step("UnloadFontFaces", told);
}

}  // namespace VYK::Seam
