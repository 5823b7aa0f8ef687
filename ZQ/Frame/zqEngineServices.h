// The renderer's own parts that the engine's life cycle and frame drive but that are built by
// later work: shadows, immediate drawing, post-processing, screenshots, the frame-time overlay,
// debug graphs, dynamic lights, the sky and horizon water. Each step is a call on this interface;
// a step whose part has landed does that part's work by default, the others do nothing until
// theirs lands, and tests install a fake that records the order.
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

class IRendererParts {
public:
    virtual ~IRendererParts() = default;
    // Shadow map and shadow bias: made at Init, the bias set up at PostInit, gone at teardown.
    virtual void CreateShadows(RenderDevice& device);
    virtual void InitShadowBias();
    virtual void DestroyShadows();
    // Whether shadows are drawn this frame; a shadow caster found by the walk of the shadow view.
    virtual bool ShadowsOn() const;
    virtual void AddShadowCaster(IRenderObj* renderObj);
    // Immediate drawing.
    virtual void ImInit(RenderDevice& device);
    virtual void ImShutdown();
    // Post-processing: the chain set up late, phase 0 after the solid scene, 1 at the composition.
    virtual void SetUpPostProcessing();
    virtual void RunPostProcessing(int32_t phase);
    virtual void ReleasePostProcessing();
    // The flicker table of dynamic lights (built here; a fake may only record the step).
    virtual void InitLightFlickerTable();
    // The sky's resources and cylinder, and the horizon water.
    virtual void CreateSky() {}
    virtual void ReleaseSky() {}
    virtual void ReleaseHorizonWater() {}
    // Drawing a view: the sky with the view's parameters; the water plane beyond the terrain's
    // edge (pass 1 with the opaque scene, 0 after the terrain's water).
    virtual void RenderSky(SceneView& /*view*/) {}
    virtual void RenderHorizonWater(SceneView& /*view*/, int32_t /*pass*/) {}
    // Debug graphs: reset with every terrain change, deleted at teardown.
    virtual void ResetDebugGraphs();
    virtual void DeleteAllDebugGraphs();
    // The debug shapes, lists and graphs, drawn after the scene and before the interface.
    virtual void DrawDebugLayer();
    // The shader compile times, reported at teardown.
    virtual void ReportShaderCompileTime() {}

    // ---- The frame's requests, in the order the frame makes them ----------------------------------
    // Building thread. The shadow bias into the engine's parameters (reread: the script values are
    // read again first; the implementation takes the game lock for that). The reflection view,
    // filled before the main view. The shadow map begun before the main view's fill and fitted
    // after it; its matrices loaded into a view's parameters; the casters' planes for the shadow
    // view's patch and object culling.
    virtual void ApplyShadowBias(ShaderParams& params, bool reread);
    virtual void RenderReflectionView(FrameData& frame);
    virtual void BeginShadowView(SceneView& mainView);
    virtual void FitShadowView();
    virtual void LoadShadowMatrices(ShaderParams& params);
    virtual void GetShadowCasterPlanes(PlaneSet& planes);
    // Device thread, at the frame's set-up: the shadow map made ready for the frame (first: false,
    // it was made at Init); the reflection and refraction targets sized to the screen target; the
    // movie and accumulated-screenshot steps; the post-processing chain loaded again (the engine
    // decides when); the debug-draw queue's halves swapped.
    virtual void InitShadowmap(bool first);
    virtual void EnsureReflectionTargets();
    virtual void EnsureRefractionTarget();
    virtual void BeginMovieFrame();
    virtual void EndAccumulatedScreenshot();
    virtual void EndMovieFrame();
    virtual void LoadPostProcessing();
    virtual void FlipDebugDrawQueue();
    // Device thread, drawing: the reflection pass of the frame; the shadow pass of its shadow view,
    // then the map bound for sampling; the light's view-projection as the view (zq.ShowShadowmap).
    virtual void RenderReflectionPass(FrameData& frame);
    virtual void RenderShadowPass(SceneView& shadowView);
    virtual void BindShadowmapForSampling();
    virtual void LoadShadowLightView(ShaderParams& params);
    // The debug view of the depth (zq.ShowDepthBuffer): the linear depth when there is one, else
    // the screen target's colour texture, else planes of grey drawn against the depth buffer.
    virtual void DrawDepthBufferView(D3D9::ITexture* /*linearDepth*/, D3D9::ITexture* /*screenTexture*/) {}
    // The screenshot forms a request is served with: an image file of the given size (0: the back
    // buffer's), a JPEG written through the file system, a copy of the back buffer in memory, one
    // sample of an accumulated still (its sub-pixel column and row).
    virtual void SaveScreenshot(int32_t width, int32_t height, const std::string& file);
    virtual void InternalScreenshot(int32_t width, int32_t height, const std::string& file);
    virtual void ScreenshotToMemory();
    virtual void AddUpsampledScreenshotSample(int32_t column, int32_t row);
    // After the interface: the frame-time overlay, and one number on a line of it.
    virtual void DrawFrameTimeOverlay();
    virtual void DrawOverlayNumber(int32_t line, int32_t value, uint32_t colour);
};

class NullRendererParts final : public IRendererParts {};

// The installed parts, the null object when none are.
IRendererParts& GetRendererParts();
// Installs parts (null: the null object again); returns the ones installed before.
IRendererParts* SetRendererParts(IRendererParts* installed);

}  // namespace ZQ
