// The installed object renderer and its null object.
#include "VYK/World/geObjectRender.h"

#include <atomic>

#include "QAR/crNotBuilt.h"

namespace VYK {

namespace {

NullObjectRenderer g_nullRenderer;
std::atomic<IObjectRenderer*> g_renderer{nullptr};

}  // namespace

IObjectRenderer::~IObjectRenderer() = default;

IObjectRenderer& GetObjectRenderer() {
    IObjectRenderer* renderer = g_renderer.load(std::memory_order_acquire);
    return renderer ? *renderer : g_nullRenderer;
}

IObjectRenderer* SetObjectRenderer(IObjectRenderer* renderer) {
    return g_renderer.exchange(renderer, std::memory_order_acq_rel);
}

void NullObjectRenderer::UpdateRenderAt(GameObject*, const QAR::Point&) { QAR::LogNotBuilt("UpdateRenderAt"); }

}  // namespace VYK
