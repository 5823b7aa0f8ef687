// The null object and the installed parts.
#include "ZQ/Device/zqEngineServices.h"

#include "QAR/crNotBuilt.h"
#include "ZQ/Device/reDebugDraw.h"
#include "ZQ/Device/reDebugGraphs.h"
#include "ZQ/Device/reDynLights.h"
#include "ZQ/Device/reImmediate.h"
#include "ZQ/Device/zqEngine.h"
#include "ZQ/Device/zqWater.h"

namespace ZQ {

namespace {
// Holds the one set of renderer parts in use; GetRendererParts answers a NullRendererParts when
// none is installed, so callers need no null test.
QAR::SubsystemSlot<IRendererParts, NullRendererParts> g_slot;
}  // namespace

// The ZQ:: qualifier is needed here and in the wrappers below: inside the class the bare name
// finds the member itself, which hides the free function.
void IRendererParts::ImInit(RenderDevice& device) { ZQ::ImInit(device); }
void IRendererParts::ImShutdown() { ZQ::ImShutdown(); }
void IRendererParts::ResetDebugGraphs() { ZQ::ResetDebugGraphs(); }
void IRendererParts::DeleteAllDebugGraphs() { ZQ::DeleteAllDebugGraphs(); }
void IRendererParts::DrawDebugLayer() { ZQ::DrawDebugLayer(); }
void IRendererParts::FlipDebugDrawQueue() { ZQ::FlipDebugDrawQueue(); }
void IRendererParts::InitLightFlickerTable() { BuildLightFlickerTable(); }
// The water's steps are the process's engine's.
void IRendererParts::RenderReflectionView(FrameData& frame) {
    // Without an engine there is no water, so this and the three water steps after it do nothing
    // then.
    if (Engine* engine = GetEngine()) engine->GetWater().RenderReflectionView(frame);
}
void IRendererParts::EnsureReflectionTargets() {
    if (Engine* engine = GetEngine()) engine->GetWater().EnsureReflectionTargets();
}
void IRendererParts::EnsureRefractionTarget() {
    if (Engine* engine = GetEngine()) engine->GetWater().EnsureRefractionTarget();
}
void IRendererParts::RenderReflectionPass(FrameData& frame) {
    if (Engine* engine = GetEngine()) engine->GetWater().RenderReflectionPass(frame);
}

IRendererParts& GetRendererParts() { return g_slot.Get(); }
// The slot is handed a bare pointer, and the previous one comes back so that a caller can restore
// it afterwards.
IRendererParts* SetRendererParts(IRendererParts* installed) { return g_slot.Set(installed); }

}  // namespace ZQ
