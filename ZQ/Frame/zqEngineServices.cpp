// The real parts and their slots.
#include "ZQ/Frame/zqEngineServices.h"

#include <cmath>

#include "QAR/crNotBuilt.h"
#include "QAR/crProfile.h"
#include "ZQ/Debug/reDebugDraw.h"
#include "ZQ/Debug/reDebugGraphs.h"
#include "ZQ/Debug/reFrameTimeOverlay.h"
#include "ZQ/Debug/reImmediate.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Effects/reScreenshot.h"
#include "ZQ/Effects/reEnginePostproc.h"
#include "ZQ/Frame/zqEngine.h"
#include "ZQ/Frame/zqShadows.h"
#include "ZQ/Frame/zqWater.h"
#include "ZQ/Scene/reDynLights.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Terrain/trHorizonWater.h"

namespace ZQ {

namespace {
// Connects the renderer's part interfaces to the code that does the work. Each slot holds one
// part, reached through the Get and Set functions at the end, so callers name neither the real
// class nor a fake. Many methods only forward to a free function; post-processing, sky and the
// reflection and refraction steps first look up the process's engine at each call. The depth view
// is the exception, as it is drawn here with immediate calls.
QAR::SubsystemSlot<IShadowPart, ShadowPart> g_shadowPart;
QAR::SubsystemSlot<IImmediatePart, ImmediatePart> g_immediatePart;
QAR::SubsystemSlot<IPostProcessPart, PostProcessPart> g_postProcessPart;
QAR::SubsystemSlot<IScreenshotPart, ScreenshotPart> g_screenshotPart;
QAR::SubsystemSlot<IWaterSkyPart, WaterSkyPart> g_waterSkyPart;
QAR::SubsystemSlot<IDebugDrawPart, DebugDrawPart> g_debugDrawPart;
QAR::SubsystemSlot<IFrameTimeOverlayPart, FrameTimeOverlayPart> g_frameTimeOverlayPart;
QAR::SubsystemSlot<ILightsPart, LightsPart> g_lightsPart;
}  // namespace

// The ZQ:: in front matters throughout these forwarders: inside the method the bare name finds the
// member itself, which would then call itself without end.
void ShadowPart::CreateShadows(RenderDevice& device) { ZQ::CreateShadows(device); }
void ShadowPart::InitShadowBias() { ZQ::InitShadowBias(); }
void ShadowPart::DestroyShadows() { ZQ::DestroyShadows(); }
bool ShadowPart::ShadowsOn() const { return ZQ::ShadowsOn(); }
void ShadowPart::AddShadowCaster(IRenderObj* renderObj) { ZQ::AddShadowCaster(renderObj); }
void ShadowPart::ApplyShadowBias(ShaderParams& params, bool reread) { ZQ::ApplyShadowBias(params, reread); }
void ShadowPart::BeginShadowView(SceneView& mainView) { ZQ::BeginShadowView(mainView); }
void ShadowPart::FitShadowView() { ZQ::FitShadowView(); }
void ShadowPart::LoadShadowMatrices(ShaderParams& params) { ZQ::LoadShadowMatrices(params); }
void ShadowPart::GetShadowCasterPlanes(PlaneSet& planes) { ZQ::GetShadowCasterPlanes(planes); }
void ShadowPart::InitShadowmap(bool first) { ZQ::InitShadowmap(first); }
void ShadowPart::RenderShadowPass(SceneView& shadowView) { ZQ::RenderShadowPass(shadowView); }
void ShadowPart::BindShadowmapForSampling() { ZQ::BindShadowmapForSampling(); }
void ShadowPart::LoadShadowLightView(ShaderParams& params) { ZQ::LoadShadowLightView(params); }
void ImmediatePart::ImInit(RenderDevice& device) { ZQ::ImInit(device); }
void ImmediatePart::ImShutdown() { ZQ::ImShutdown(); }
void DebugDrawPart::ResetDebugGraphs() { ZQ::ResetDebugGraphs(); }
void DebugDrawPart::DeleteAllDebugGraphs() { ZQ::DeleteAllDebugGraphs(); }
void DebugDrawPart::DrawDebugLayer() { ZQ::DrawDebugLayer(); }
void DebugDrawPart::FlipDebugDrawQueue() { ZQ::FlipDebugDrawQueue(); }
void DebugDrawPart::ReportShaderCompileTime() { QAR::ReportTimingHook(); }

namespace {

// A texture over the whole target in clip space, shifted by half a texel when asked so that its
// texels meet the pixels.
void DrawTextureQuad(D3D9::ITexture* texture, int32_t colorMode, bool halfTexel) {
    // Both shifts stay zero when none was asked for or the viewport cannot be read, so the quad is
    // still drawn, only unshifted.
    float dx = 0.0f, dy = 0.0f;
    D3D9::Viewport viewport;
    RenderDevice* rd = RenderDevice::Get();
    // The order of the tests counts: the device is used only once it is known to exist, and the
    // sizes are read only after the viewport call succeeded. A zero width or height is refused
    // because both are divisors below.
    if (halfTexel && rd && rd->GetDevice() && D3D9::Succeeded(rd->GetDevice()->GetViewport(viewport)) &&
        viewport.width && viewport.height) {
        // Clip space is 2 units across, so one pixel is 2 / width and half a pixel is 1 / width.
        // At 1280 by 720, dx is 1/1280, about 0.00078, and dy is 1/720, about 0.0014.
        dx = 1.0f / float(viewport.width);
        dy = 1.0f / float(viewport.height);
    }
    ImSetTexture(texture);
    ImSetColorMode(colorMode);
    ImBegin(ImAttr::TexCoord, ImSpace::PostProjection, ImKind::TriangleStrip);
    // Each row is x, y, u, v. Clip y points up while v runs down the texture, so the top edge, y =
    // 1, takes v = 0. The shift goes left and up, because Direct3D 9 puts pixel centres on whole
    // coordinates. Top left, top right, bottom left, bottom right is the order in which a strip's
    // two triangles fill the rectangle.
    const float corners[4][4] = {{-1 - dx, 1 + dy, 0, 0}, {1 - dx, 1 + dy, 1, 0}, {-1 - dx, -1 + dy, 0, 1},
                                 {1 - dx, -1 + dy, 1, 1}};
    for (const auto& c : corners) {
        ImTexCoord(c[2], c[3]);
        ImVertex(c[0], c[1], 0.0f);
    }
    ImEnd();
    // The texture is taken off again so that later immediate drawing does not go on using it.
    ImSetTexture(nullptr);
}

// Without a depth texture: 256 grey planes, nearer ones darker, drawn against the scene's depth;
// each pixel keeps the grey of the nearest plane in front of what the scene drew there.
void DrawDepthPlanes() {
    static constexpr float kCorners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    RenderDevice* rd = RenderDevice::Get();
    // The scene's depth must survive this clear, since the planes are tested against it. Pixels
    // that no plane reaches stay black.
    if (rd && rd->GetDevice())
        (void)rd->GetDevice()->Clear(0, nullptr, D3D9::ClearFlag::Target, 0xFF000000u, 1.0f, 0);  // colour only
    ImSetDepthTest(true);
    // The planes go from near to far, so a farther plane that still passes the depth test covers
    // the grey of the nearer ones. Turning the loop round would change the picture.
    for (int32_t i = 0; i < 256; ++i) {
        // The depths crowd towards 1, where a perspective depth buffer packs most of the distance.
        // Plane 0 lies at 0, plane 1 at 1 - 1/2 = 0.5, plane 4 at 1 - 1/9, about 0.889, and plane
        // 255 at about 0.99975, so the far limit of 1 is never reached.
        const float z = 1.0f - 1.0f / (std::pow(float(i), 1.5f) + 1.0f);
        ImBegin(ImAttr::Color, ImSpace::PostProjection, ImKind::TriangleStrip);
        // The plane's index is its grey level, which is why there are 256 planes: 0 to 255 just
        // fills an 8-bit channel.
        ImColorRGB(uint32_t(i), uint32_t(i), uint32_t(i));
        for (const auto& c : kCorners) ImVertex(c[0], c[1], z);
        ImEnd();
    }
}

}  // namespace

void DebugDrawPart::DrawDepthBufferView(D3D9::ITexture* linearDepth, D3D9::ITexture* screenTexture) {
    ImResetState();
    // Only the linear depth gets the half-texel shift; the screen's colour texture is drawn
    // unshifted.
    if (linearDepth) DrawTextureQuad(linearDepth, ImColorMode::DepthTexture, true);
    else if (screenTexture) DrawTextureQuad(screenTexture, ImColorMode::Texture, false);
    else DrawDepthPlanes();
    // The branches leave a colour mode or the depth test set, so the state is reset once more to
    // keep it from the next immediate drawing.
    ImResetState();
}
void LightsPart::InitLightFlickerTable() { BuildLightFlickerTable(); }
// The post-processing chain of the process's engine, over its screen target.
void PostProcessPart::SetUpPostProcessing() {
    if (Engine* engine = GetEngine(); engine && engine->GetDevice()) InitPostProcessing(*engine->GetDevice());
}
bool PostProcessPart::LoadPostProcessing() {
    Engine* engine = GetEngine();
    // False would tell the caller to ask again later. Without an engine or device there is nothing
    // to load for, so the answer is true and the asking ends.
    if (!engine || !engine->GetDevice()) return true;
    // The local shared pointer keeps the string alive for the whole load, even if the variable is
    // given another value meanwhile; c_str() alone would not.
    const std::shared_ptr<const std::string> file = Vars::zq_Postprocess.Get();
    return ZQ::LoadPostProcessing(file->c_str(), *engine->GetDevice(), engine->GetScreenTarget());
}
void PostProcessPart::RunPostProcessing(int32_t phase) {
    Engine* engine = GetEngine();
    if (!engine || !engine->GetDevice()) return;
    // The frame is gathered anew at each call, so each phase works with the targets, game time and
    // parameters current at that moment.
    PostFrame frame;
    frame.screenTarget = engine->GetScreenTarget();
    frame.linearDepth = engine->GetDepthTexture();
    frame.gameTime = engine->GetSessionClocks().gameTime;
    IFrameWorld* world = GetFrameWorld();
    // Without a world the chain still runs, with a null scene.
    frame.scene = world ? world->GetSceneParams() : nullptr;
    frame.view = GetCurrentShaderParams();
    ZQ::RunPostProcessing(phase, *engine->GetDevice(), frame);
}
void PostProcessPart::ReleasePostProcessing() {
    Engine* engine = GetEngine();
    // Unlike the steps above, this one goes on without an engine and hands over a null device, so
    // the chain's release is still called at a late teardown.
    FreePostProcessing(engine ? engine->GetDevice() : nullptr);
}
void FrameTimeOverlayPart::DrawFrameTimeOverlay() { ZQ::DrawFrameTimeOverlay(); }
// The frame-time overlay's column, its digits as many as the value has.
void FrameTimeOverlayPart::DrawOverlayNumber(int32_t line, int32_t value, uint32_t colour) {
    ZQ::DrawOverlayNumber(2, line, value, 0, colour);
}
// The water's steps are the process's engine's.
void WaterSkyPart::RenderReflectionView(FrameData& frame) {
    // The engine is looked up at each call and not kept, so the part holds no pointer that could
    // outlive it. With no engine the step is skipped silently.
    if (Engine* engine = GetEngine()) engine->GetWater().RenderReflectionView(frame);
}
void WaterSkyPart::EnsureReflectionTargets() {
    if (Engine* engine = GetEngine()) engine->GetWater().EnsureReflectionTargets();
}
void WaterSkyPart::EnsureRefractionTarget() {
    if (Engine* engine = GetEngine()) engine->GetWater().EnsureRefractionTarget();
}
void WaterSkyPart::RenderReflectionPass(FrameData& frame) {
    if (Engine* engine = GetEngine()) engine->GetWater().RenderReflectionPass(frame);
}
void WaterSkyPart::ReleaseHorizonWater() {
    // Neither call asks for the engine, so both releases also take place when there is none.
    GetHorizonWater().Release();
    ReleaseWaterAnimFrames();
}
void WaterSkyPart::CreateSky() {
    if (Engine* engine = GetEngine()) engine->CreateSky();
}
void WaterSkyPart::ReleaseSky() {
    if (Engine* engine = GetEngine()) engine->ReleaseSky();
}
void WaterSkyPart::RenderSky(SceneView& view) {
    // The sky only borrows the parameters through a raw pointer; the view goes on owning them and
    // must outlive the call.
    if (Engine* engine = GetEngine()) engine->GetSky().Render(view.params.get());
}
// Pass 1 the seabed with the opaque scene, 0 the surface after the terrain's water.
void WaterSkyPart::RenderHorizonWater(SceneView& view, int32_t pass) { GetHorizonWater().Render(view.params.get(), pass); }
// Screenshots: the frame's movie steps and the forms of a request.
void ScreenshotPart::BeginMovieFrame() { ServeMovieSetup(); }
void ScreenshotPart::EndAccumulatedScreenshot() { ServeScreenshotFinish(); }
void ScreenshotPart::EndMovieFrame() { ServeMovieRelease(); }
void ScreenshotPart::SaveScreenshot(int32_t width, int32_t height, const std::string& file) {
    ZQ::SaveScreenshot(width, height, file.c_str());
}
void ScreenshotPart::InternalScreenshot(int32_t width, int32_t height, const std::string& file) {
    // The interface returns nothing, so the outcome goes to QAR_REPORT and the caller does not
    // learn of it.
    QAR_REPORT(ZQ::InternalScreenshot(width, height, file.c_str()));
}
void ScreenshotPart::ScreenshotToMemory() { ZQ::ScreenshotToMemory(); }
void ScreenshotPart::AddUpsampledScreenshotSample(int32_t column, int32_t row) {
    ZQ::AddUpsampledScreenshotSample(column, row);
}

// Fetch the part at each use: a reference kept from here does not follow a later SetShadowPart.
// The same holds for the other accessors.
IShadowPart& GetShadowPart() { return g_shadowPart.Get(); }
// Handing the returned pointer back to the same setter restores the earlier part, which is how a
// temporary replacement is undone.
IShadowPart* SetShadowPart(IShadowPart* installed) { return g_shadowPart.Set(installed); }
IImmediatePart& GetImmediatePart() { return g_immediatePart.Get(); }
IImmediatePart* SetImmediatePart(IImmediatePart* installed) { return g_immediatePart.Set(installed); }
IPostProcessPart& GetPostProcessPart() { return g_postProcessPart.Get(); }
IPostProcessPart* SetPostProcessPart(IPostProcessPart* installed) { return g_postProcessPart.Set(installed); }
IScreenshotPart& GetScreenshotPart() { return g_screenshotPart.Get(); }
IScreenshotPart* SetScreenshotPart(IScreenshotPart* installed) { return g_screenshotPart.Set(installed); }
IWaterSkyPart& GetWaterSkyPart() { return g_waterSkyPart.Get(); }
IWaterSkyPart* SetWaterSkyPart(IWaterSkyPart* installed) { return g_waterSkyPart.Set(installed); }
IDebugDrawPart& GetDebugDrawPart() { return g_debugDrawPart.Get(); }
IDebugDrawPart* SetDebugDrawPart(IDebugDrawPart* installed) { return g_debugDrawPart.Set(installed); }
IFrameTimeOverlayPart& GetFrameTimeOverlayPart() { return g_frameTimeOverlayPart.Get(); }
IFrameTimeOverlayPart* SetFrameTimeOverlayPart(IFrameTimeOverlayPart* installed) { return g_frameTimeOverlayPart.Set(installed); }
ILightsPart& GetLightsPart() { return g_lightsPart.Get(); }
ILightsPart* SetLightsPart(ILightsPart* installed) { return g_lightsPart.Set(installed); }

}  // namespace ZQ
