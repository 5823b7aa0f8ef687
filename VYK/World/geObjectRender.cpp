// The installed object renderer and its null object.
#include "VYK/World/geObjectRender.h"

#include "QAR/crNotBuilt.h"

namespace VYK {

namespace {
QAR::SubsystemSlot<IObjectRenderer, NullObjectRenderer> g_slot;
}  // namespace

IObjectRenderer::~IObjectRenderer() = default;

IObjectRenderer& GetObjectRenderer() { return g_slot.Get(); }
IObjectRenderer* SetObjectRenderer(IObjectRenderer* renderer) { return g_slot.Set(renderer); }

void NullObjectRenderer::UpdateRenderAt(GameObject*, const QAR::Point&) { QAR::LogNotBuilt("UpdateRenderAt"); }

}  // namespace VYK
