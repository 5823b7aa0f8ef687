// The installed object renderer and its null object.
#include "VYK/World/geObjectRender.h"

#include "QAR/crNotBuilt.h"

namespace VYK {

namespace {
QAR::SubsystemSlot<IObjectRenderer, NullObjectRenderer> g_objectRenderer;
}  // namespace

IObjectRenderer::~IObjectRenderer() = default;

IObjectRenderer& GetObjectRenderer() { return g_objectRenderer.Get(); }
IObjectRenderer* SetObjectRenderer(IObjectRenderer* renderer) { return g_objectRenderer.Set(renderer); }

void NullObjectRenderer::UpdateRenderAt(GameObject*, const QAR::Point&) { QAR::LogNotBuilt("UpdateRenderAt"); }

}  // namespace VYK
