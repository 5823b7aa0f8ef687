// The hand-over state and the installed engine.
#include "ZQ/Frame/zqRenderEngine.h"

#include <limits>

namespace ZQ {

CameraRecord MakeCameraRecord() {
    CameraRecord camera{};
    camera.rotation[0] = camera.rotation[4] = camera.rotation[8] = 1.0f;
    camera.eye[0] = std::numeric_limits<float>::quiet_NaN();
    camera.scale = 1.0f;
    return camera;
}

RenderEngine::RenderEngine() : m_deviceThread(Sys::CurrentThreadId()) {}
RenderEngine::~RenderEngine() = default;

bool RenderEngine::OnDeviceThread() const { return Sys::CurrentThreadId() == m_deviceThread; }

void RenderEngine::MarkSceneView() {
    // Only the building thread fills views; the wrap past 0xFFFFFFFF lands on 0 and then 2.
    uint32_t mark = m_frameMark.load(std::memory_order_relaxed) + 1;
    if (mark == 1) ++mark;
    m_frameMark.store(mark, std::memory_order_relaxed);
}

void RenderEngine::ClearFrameData() { m_handover.DropFramesInFlight(); }

namespace {
std::atomic<RenderEngine*> g_engine{nullptr};
}  // namespace

RenderEngine* GetRenderEngine() { return g_engine.load(std::memory_order_acquire); }
RenderEngine* SetRenderEngine(RenderEngine* engine) { return g_engine.exchange(engine, std::memory_order_acq_rel); }

}  // namespace ZQ
