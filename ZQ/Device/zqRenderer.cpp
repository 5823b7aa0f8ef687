// The null object and the installed one.
#include "ZQ/Device/zqRenderer.h"

#include <atomic>

#include "QAR/crNotBuilt.h"

namespace ZQ {

namespace {
// The engine reaches its renderer through this slot, so a call made before one is installed lands
// on a NullRenderer and only writes to the log.
QAR::SubsystemSlot<IRenderer, NullRenderer> g_slot;
}  // namespace

IRenderer& GetRenderer() { return g_slot.Get(); }
IRenderer* SetRenderer(IRenderer* installed) { return g_slot.Set(installed); }

void NullRenderer::InitPreload() { QAR::LogNotBuilt("InitPreload (the main view)"); }

void NullRenderer::PostInit() { QAR::LogNotBuilt("Engine::PostInit"); }

void NullRenderer::InitRoadRendering() {
    // Static, so it outlives the call; each of these three functions has its own flag and reports
    // independently of the others.
    static std::atomic_flag told;
    QAR::LogNotBuiltOnce(told, "InitRoadRendering");
}

void NullRenderer::UpdateTerrainCursor() {
    static std::atomic_flag told;
    QAR::LogNotBuiltOnce(told, "UpdateTerrainCursor");
}

void NullRenderer::DrawTerrainCursor() {
    static std::atomic_flag told;
    QAR::LogNotBuiltOnce(told, "DrawTerrainCursor");
}

}  // namespace ZQ
