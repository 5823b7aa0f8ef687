// The stand-ins. Each says once in the log that it does nothing, so a run's log shows which
// subsystems the boot passed over.
#include "VYK/App/appNullSubsystems.h"

#include <atomic>

#include "QAR/crDebug.h"
#include "QAR/crNotBuilt.h"
#include "VYK/Map/mapWalkableSurfaces.h"

namespace VYK::Seam {

namespace {

std::atomic<TraceHook> g_trace{nullptr};

// A pipeline step of a subsystem not built yet: traced every time, logged once. The steps run
// every frame, so the once is a flag of their own rather than LogNotBuilt's shared set.
void Step(const char* what, std::atomic_flag& told) {
    Trace(what);
    if (!told.test_and_set()) QAR_LOG(QAR::Cat::Debug, "%s: not built yet, nothing done", what);
}

}  // namespace

void InitPreload() { QAR::LogNotBuilt("InitPreload (the main view)"); }
void InitRenderer() { QAR::LogNotBuilt("Engine::PostInit"); }
void ShowCursorFile(const char*) { QAR::LogNotBuilt("Cursor manager"); }

void LoadParticleSystems() { QAR::LogNotBuilt("Particle-system loader"); }
void LoadGrannyBinaryPacks() { QAR::LogNotBuilt("GrannyBinaryPack::LoadMeshes and LoadAnimations"); }

void RegisterNothing(lua_State*, const char* name) { QAR::LogNotBuilt(name); }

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
