// The null object and the installed parts.
#include "ZQ/Frame/zqEngineServices.h"

#include "QAR/crNotBuilt.h"
#include "ZQ/Debug/reDebugDraw.h"
#include "ZQ/Debug/reDebugGraphs.h"
#include "ZQ/Debug/reFrameTimeOverlay.h"
#include "ZQ/Debug/reImmediate.h"
#include "ZQ/Device/zqVars.h"
#include "ZQ/Effects/reScreenshot.h"
#include "ZQ/Effects/zqEnginePostproc.h"
#include "ZQ/Frame/zqEngine.h"
#include "ZQ/Frame/zqShadows.h"
#include "ZQ/Frame/zqWater.h"
#include "ZQ/Scene/reDynLights.h"

namespace ZQ {

namespace {
QAR::SubsystemSlot<IRendererParts, NullRendererParts> g_rendererParts;
}  // namespace

void IRendererParts::CreateShadows(RenderDevice& device) { ZQ::CreateShadows(device); }
void IRendererParts::InitShadowBias() { ZQ::InitShadowBias(); }
void IRendererParts::DestroyShadows() { ZQ::DestroyShadows(); }
bool IRendererParts::ShadowsOn() const { return ZQ::ShadowsOn(); }
void IRendererParts::AddShadowCaster(IRenderObj* renderObj) { ZQ::AddShadowCaster(renderObj); }
void IRendererParts::ApplyShadowBias(ShaderParams& params, bool reread) { ZQ::ApplyShadowBias(params, reread); }
void IRendererParts::BeginShadowView(SceneView& mainView) { ZQ::BeginShadowView(mainView); }
void IRendererParts::FitShadowView() { ZQ::FitShadowView(); }
void IRendererParts::LoadShadowMatrices(ShaderParams& params) { ZQ::LoadShadowMatrices(params); }
void IRendererParts::GetShadowCasterPlanes(PlaneSet& planes) { ZQ::GetShadowCasterPlanes(planes); }
void IRendererParts::InitShadowmap(bool first) { ZQ::InitShadowmap(first); }
void IRendererParts::RenderShadowPass(SceneView& shadowView) { ZQ::RenderShadowPass(shadowView); }
void IRendererParts::BindShadowmapForSampling() { ZQ::BindShadowmapForSampling(); }
void IRendererParts::LoadShadowLightView(ShaderParams& params) { ZQ::LoadShadowLightView(params); }
void IRendererParts::ImInit(RenderDevice& device) { ZQ::ImInit(device); }
void IRendererParts::ImShutdown() { ZQ::ImShutdown(); }
void IRendererParts::ResetDebugGraphs() { ZQ::ResetDebugGraphs(); }
void IRendererParts::DeleteAllDebugGraphs() { ZQ::DeleteAllDebugGraphs(); }
void IRendererParts::DrawDebugLayer() { ZQ::DrawDebugLayer(); }
void IRendererParts::FlipDebugDrawQueue() { ZQ::FlipDebugDrawQueue(); }
void IRendererParts::InitLightFlickerTable() { BuildLightFlickerTable(); }
// The post-processing chain of the process's engine, over its screen target.
void IRendererParts::SetUpPostProcessing() {
    if (Engine* engine = GetEngine(); engine && engine->GetDevice()) InitPostProcessing(*engine->GetDevice());
}
void IRendererParts::LoadPostProcessing() {
    Engine* engine = GetEngine();
    if (!engine || !engine->GetDevice()) return;
    const std::shared_ptr<const std::string> file = Vars::zq_Postprocess.Get();
    ZQ::LoadPostProcessing(file->c_str(), *engine->GetDevice(), engine->GetScreenTarget());
}
void IRendererParts::RunPostProcessing(int32_t phase) {
    Engine* engine = GetEngine();
    if (!engine || !engine->GetDevice()) return;
    PostFrame frame;
    frame.screenTarget = engine->GetScreenTarget();
    frame.linearDepth = engine->GetDepthTexture();
    frame.gameTime = engine->GetSessionClocks().gameTime;
    IGameObjects* objects = GetGameObjects();
    frame.scene = objects ? objects->GetSceneParams() : nullptr;
    frame.view = GetCurrentShaderParams();
    ZQ::RunPostProcessing(phase, *engine->GetDevice(), frame);
}
void IRendererParts::ReleasePostProcessing() {
    Engine* engine = GetEngine();
    FreePostProcessing(engine ? engine->GetDevice() : nullptr);
}
void IRendererParts::DrawFrameTimeOverlay() { ZQ::DrawFrameTimeOverlay(); }
// The frame-time overlay's column, its digits as many as the value has.
void IRendererParts::DrawOverlayNumber(int32_t line, int32_t value, uint32_t colour) {
    ZQ::DrawOverlayNumber(2, line, value, 0, colour);
}
// The water's steps are the process's engine's.
void IRendererParts::RenderReflectionView(FrameData& frame) {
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
// Screenshots: the frame's movie steps and the forms of a request.
void IRendererParts::BeginMovieFrame() { ServeMovieSetup(); }
void IRendererParts::EndAccumulatedScreenshot() { ServeScreenshotFinish(); }
void IRendererParts::EndMovieFrame() { ServeMovieRelease(); }
void IRendererParts::SaveScreenshot(int32_t width, int32_t height, const std::string& file) {
    ZQ::SaveScreenshot(width, height, file.c_str());
}
void IRendererParts::InternalScreenshot(int32_t width, int32_t height, const std::string& file) {
    QAR_REPORT(ZQ::InternalScreenshot(width, height, file.c_str()));
}
void IRendererParts::ScreenshotToMemory() { ZQ::ScreenshotToMemory(); }
void IRendererParts::AddUpsampledScreenshotSample(int32_t column, int32_t row) {
    ZQ::AddUpsampledScreenshotSample(column, row);
}

IRendererParts& GetRendererParts() { return g_rendererParts.Get(); }
IRendererParts* SetRendererParts(IRendererParts* installed) { return g_rendererParts.Set(installed); }

}  // namespace ZQ
