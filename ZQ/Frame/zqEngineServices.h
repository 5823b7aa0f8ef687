// The renderer's parts that the engine's life cycle and frame drive, one small interface each:
// shadows, immediate drawing, post-processing, screenshots, water and sky, debug drawing, the
// frame-time overlay and the lights. Each slot holds the part's real implementation until
// something else is installed; every part also has a null object that does nothing, and tests
// install fakes (most derive from the real part and record the calls they care about).
#pragma once

#include <cstdint>
#include <string>

namespace D3D9 {
class ITexture;
}

namespace ZQ {

class IRenderObj;
class RenderDevice;
class ShaderParams;
struct FrameData;
struct PlaneSet;
struct SceneView;

// Shadow map and shadow bias: made at Init, the bias set up at PostInit, gone at teardown; the
// frame's shadow view and pass.
class IShadowPart {
public:
    virtual ~IShadowPart() = default;
    virtual void CreateShadows(RenderDevice& device) = 0;
    virtual void InitShadowBias() = 0;
    virtual void DestroyShadows() = 0;
    // Whether shadows are drawn this frame; a shadow caster found by the walk of the shadow view.
    virtual bool ShadowsOn() const = 0;
    virtual void AddShadowCaster(IRenderObj* renderObj) = 0;
    // Building thread: the shadow bias into the engine's parameters (reread: the script values
    // are read again first; the implementation takes the game lock for that); the shadow map
    // begun before the main view's fill and fitted after it; its matrices loaded into a view's
    // parameters; the casters' planes for the shadow view's patch and object culling.
    virtual void ApplyShadowBias(ShaderParams& params, bool reread) = 0;
    virtual void BeginShadowView(SceneView& mainView) = 0;
    virtual void FitShadowView() = 0;
    virtual void LoadShadowMatrices(ShaderParams& params) = 0;
    virtual void GetShadowCasterPlanes(PlaneSet& planes) = 0;
    // Device thread: the map made ready for the frame (first: false, it was made at Init); the
    // shadow pass of the shadow view, then the map bound for sampling; the light's
    // view-projection as the view (zq.ShowShadowmap).
    virtual void InitShadowmap(bool first) = 0;
    virtual void RenderShadowPass(SceneView& shadowView) = 0;
    virtual void BindShadowmapForSampling() = 0;
    virtual void LoadShadowLightView(ShaderParams& params) = 0;
};

// Immediate drawing's buffers, made at Init and gone at teardown.
class IImmediatePart {
public:
    virtual ~IImmediatePart() = default;
    virtual void ImInit(RenderDevice& device) = 0;
    virtual void ImShutdown() = 0;
};

// Post-processing: the chain set up late, loaded again when the engine decides, run in phase 0
// after the solid scene and 1 at the composition, released at teardown.
class IPostProcessPart {
public:
    virtual ~IPostProcessPart() = default;
    virtual void SetUpPostProcessing() = 0;
    // False when the chain could not be loaded now (the game lock held elsewhere): ask again later.
    virtual bool LoadPostProcessing() = 0;
    virtual void RunPostProcessing(int32_t phase) = 0;
    virtual void ReleasePostProcessing() = 0;
};

// Screenshots and movies: the frame's movie steps and the forms a request is served with (an
// image file of the given size, 0: the back buffer's; a JPEG written through the file system; a
// copy of the back buffer in memory; one sample of an accumulated still at a sub-pixel column
// and row).
class IScreenshotPart {
public:
    virtual ~IScreenshotPart() = default;
    virtual void BeginMovieFrame() = 0;
    virtual void EndAccumulatedScreenshot() = 0;
    virtual void EndMovieFrame() = 0;
    virtual void SaveScreenshot(int32_t width, int32_t height, const std::string& file) = 0;
    virtual void InternalScreenshot(int32_t width, int32_t height, const std::string& file) = 0;
    virtual void ScreenshotToMemory() = 0;
    virtual void AddUpsampledScreenshotSample(int32_t column, int32_t row) = 0;
};

// Water and sky: the reflection view filled before the main view and its pass drawn first, the
// reflection and refraction targets sized to the screen target; the sky's resources and
// cylinder drawn with a view's parameters; the water plane beyond the terrain's edge (pass 1
// with the opaque scene, 0 after the terrain's water).
class IWaterSkyPart {
public:
    virtual ~IWaterSkyPart() = default;
    virtual void RenderReflectionView(FrameData& frame) = 0;
    virtual void EnsureReflectionTargets() = 0;
    virtual void EnsureRefractionTarget() = 0;
    virtual void RenderReflectionPass(FrameData& frame) = 0;
    virtual void CreateSky() = 0;
    virtual void ReleaseSky() = 0;
    virtual void ReleaseHorizonWater() = 0;
    virtual void RenderSky(SceneView& view) = 0;
    virtual void RenderHorizonWater(SceneView& view, int32_t pass) = 0;
};

// Debug drawing: graphs reset with every terrain change and deleted at teardown, the queue's
// halves swapped at the frame's set-up, the shapes, lists and graphs drawn after the scene and
// before the interface; the depth view (zq.ShowDepthBuffer: the linear depth when there is one,
// else the screen target's colour texture, else planes of grey drawn against the depth buffer);
// the shader compile times reported at teardown.
class IDebugDrawPart {
public:
    virtual ~IDebugDrawPart() = default;
    virtual void ResetDebugGraphs() = 0;
    virtual void DeleteAllDebugGraphs() = 0;
    virtual void FlipDebugDrawQueue() = 0;
    virtual void DrawDebugLayer() = 0;
    virtual void DrawDepthBufferView(D3D9::ITexture* linearDepth, D3D9::ITexture* screenTexture) = 0;
    virtual void ReportShaderCompileTime() = 0;
};

// The frame-time overlay after the interface, and one number on a line of it.
class IFrameTimeOverlayPart {
public:
    virtual ~IFrameTimeOverlayPart() = default;
    virtual void DrawFrameTimeOverlay() = 0;
    virtual void DrawOverlayNumber(int32_t line, int32_t value, uint32_t colour) = 0;
};

// Dynamic lights: the flicker table, built at PostInit.
class ILightsPart {
public:
    virtual ~ILightsPart() = default;
    virtual void InitLightFlickerTable() = 0;
};

// ---- The real parts (what the slots hold by default; fakes derive from them) ----------------

class ShadowPart : public IShadowPart {
public:
    void CreateShadows(RenderDevice& device) override;
    void InitShadowBias() override;
    void DestroyShadows() override;
    bool ShadowsOn() const override;
    void AddShadowCaster(IRenderObj* renderObj) override;
    void ApplyShadowBias(ShaderParams& params, bool reread) override;
    void BeginShadowView(SceneView& mainView) override;
    void FitShadowView() override;
    void LoadShadowMatrices(ShaderParams& params) override;
    void GetShadowCasterPlanes(PlaneSet& planes) override;
    void InitShadowmap(bool first) override;
    void RenderShadowPass(SceneView& shadowView) override;
    void BindShadowmapForSampling() override;
    void LoadShadowLightView(ShaderParams& params) override;
};

class ImmediatePart : public IImmediatePart {
public:
    void ImInit(RenderDevice& device) override;
    void ImShutdown() override;
};

// The chain of the process's engine, over its screen target.
class PostProcessPart : public IPostProcessPart {
public:
    void SetUpPostProcessing() override;
    bool LoadPostProcessing() override;
    void RunPostProcessing(int32_t phase) override;
    void ReleasePostProcessing() override;
};

class ScreenshotPart : public IScreenshotPart {
public:
    void BeginMovieFrame() override;
    void EndAccumulatedScreenshot() override;
    void EndMovieFrame() override;
    void SaveScreenshot(int32_t width, int32_t height, const std::string& file) override;
    void InternalScreenshot(int32_t width, int32_t height, const std::string& file) override;
    void ScreenshotToMemory() override;
    void AddUpsampledScreenshotSample(int32_t column, int32_t row) override;
};

// The water's steps are the process's engine's; the horizon water is the terrain's (its
// teardown also lets the water animation's frames go); the sky is the engine's.
class WaterSkyPart : public IWaterSkyPart {
public:
    void RenderReflectionView(FrameData& frame) override;
    void EnsureReflectionTargets() override;
    void EnsureRefractionTarget() override;
    void RenderReflectionPass(FrameData& frame) override;
    void CreateSky() override;
    void ReleaseSky() override;
    void ReleaseHorizonWater() override;
    void RenderSky(SceneView& view) override;
    void RenderHorizonWater(SceneView& view, int32_t pass) override;
};

class DebugDrawPart : public IDebugDrawPart {
public:
    void ResetDebugGraphs() override;
    void DeleteAllDebugGraphs() override;
    void FlipDebugDrawQueue() override;
    void DrawDebugLayer() override;
    void DrawDepthBufferView(D3D9::ITexture* linearDepth, D3D9::ITexture* screenTexture) override;
    void ReportShaderCompileTime() override;
};

class FrameTimeOverlayPart : public IFrameTimeOverlayPart {
public:
    void DrawFrameTimeOverlay() override;
    void DrawOverlayNumber(int32_t line, int32_t value, uint32_t colour) override;
};

class LightsPart : public ILightsPart {
public:
    void InitLightFlickerTable() override;
};

// ---- The null parts: nothing is made and nothing drawn ---------------------------------------

class NullShadowPart final : public IShadowPart {
public:
    void CreateShadows(RenderDevice&) override {}
    void InitShadowBias() override {}
    void DestroyShadows() override {}
    bool ShadowsOn() const override { return false; }
    void AddShadowCaster(IRenderObj*) override {}
    void ApplyShadowBias(ShaderParams&, bool) override {}
    void BeginShadowView(SceneView&) override {}
    void FitShadowView() override {}
    void LoadShadowMatrices(ShaderParams&) override {}
    void GetShadowCasterPlanes(PlaneSet&) override {}
    void InitShadowmap(bool) override {}
    void RenderShadowPass(SceneView&) override {}
    void BindShadowmapForSampling() override {}
    void LoadShadowLightView(ShaderParams&) override {}
};

class NullImmediatePart final : public IImmediatePart {
public:
    void ImInit(RenderDevice&) override {}
    void ImShutdown() override {}
};

class NullPostProcessPart final : public IPostProcessPart {
public:
    void SetUpPostProcessing() override {}
    bool LoadPostProcessing() override { return true; }
    void RunPostProcessing(int32_t) override {}
    void ReleasePostProcessing() override {}
};

class NullScreenshotPart final : public IScreenshotPart {
public:
    void BeginMovieFrame() override {}
    void EndAccumulatedScreenshot() override {}
    void EndMovieFrame() override {}
    void SaveScreenshot(int32_t, int32_t, const std::string&) override {}
    void InternalScreenshot(int32_t, int32_t, const std::string&) override {}
    void ScreenshotToMemory() override {}
    void AddUpsampledScreenshotSample(int32_t, int32_t) override {}
};

class NullWaterSkyPart final : public IWaterSkyPart {
public:
    void RenderReflectionView(FrameData&) override {}
    void EnsureReflectionTargets() override {}
    void EnsureRefractionTarget() override {}
    void RenderReflectionPass(FrameData&) override {}
    void CreateSky() override {}
    void ReleaseSky() override {}
    void ReleaseHorizonWater() override {}
    void RenderSky(SceneView&) override {}
    void RenderHorizonWater(SceneView&, int32_t) override {}
};

class NullDebugDrawPart final : public IDebugDrawPart {
public:
    void ResetDebugGraphs() override {}
    void DeleteAllDebugGraphs() override {}
    void FlipDebugDrawQueue() override {}
    void DrawDebugLayer() override {}
    void DrawDepthBufferView(D3D9::ITexture*, D3D9::ITexture*) override {}
    void ReportShaderCompileTime() override {}
};

class NullFrameTimeOverlayPart final : public IFrameTimeOverlayPart {
public:
    void DrawFrameTimeOverlay() override {}
    void DrawOverlayNumber(int32_t, int32_t, uint32_t) override {}
};

class NullLightsPart final : public ILightsPart {
public:
    void InitLightFlickerTable() override {}
};

// ---- The installed parts: each accessor answers the real part until another is installed;
// each setter installs one (null: the real part again) and returns the one installed before.
IShadowPart& GetShadowPart();
IShadowPart* SetShadowPart(IShadowPart* installed);
IImmediatePart& GetImmediatePart();
IImmediatePart* SetImmediatePart(IImmediatePart* installed);
IPostProcessPart& GetPostProcessPart();
IPostProcessPart* SetPostProcessPart(IPostProcessPart* installed);
IScreenshotPart& GetScreenshotPart();
IScreenshotPart* SetScreenshotPart(IScreenshotPart* installed);
IWaterSkyPart& GetWaterSkyPart();
IWaterSkyPart* SetWaterSkyPart(IWaterSkyPart* installed);
IDebugDrawPart& GetDebugDrawPart();
IDebugDrawPart* SetDebugDrawPart(IDebugDrawPart* installed);
IFrameTimeOverlayPart& GetFrameTimeOverlayPart();
IFrameTimeOverlayPart* SetFrameTimeOverlayPart(IFrameTimeOverlayPart* installed);
ILightsPart& GetLightsPart();
ILightsPart* SetLightsPart(ILightsPart* installed);

}  // namespace ZQ
