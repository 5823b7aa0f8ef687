// The renderer's own parts that the engine's life cycle and frame drive but that are built by
// later work: shadows, immediate drawing, post-processing, screenshots, the frame-time overlay,
// debug graphs, dynamic lights, the sky and horizon water. Each step is a call on this interface;
// a step whose part has landed does that part's work by default, the others do nothing until
// theirs lands, and tests install a fake that records the order.
#pragma once

#include <cstdint>

namespace ZQ {

class IRenderObj;
class RenderDevice;

class IRendererParts {
public:
    virtual ~IRendererParts() = default;
    // Shadow map and shadow bias: made at Init, the bias set up at PostInit, gone at teardown.
    virtual void CreateShadows(RenderDevice& /*device*/) {}
    virtual void InitShadowBias() {}
    virtual void DestroyShadows() {}
    // Whether shadows are drawn this frame; a shadow caster found by the walk of the shadow view.
    virtual bool ShadowsOn() const { return false; }
    virtual void AddShadowCaster(IRenderObj* /*renderObj*/) {}
    // Immediate drawing.
    virtual void ImInit(RenderDevice& device);
    virtual void ImShutdown();
    // Post-processing: the chain set up late, phase 0 after the solid scene, 1 at the composition.
    virtual void SetUpPostProcessing() {}
    virtual void RunPostProcessing(int32_t /*phase*/) {}
    virtual void ReleasePostProcessing() {}
    // The flicker table of dynamic lights.
    virtual void InitLightFlickerTable() {}
    // The sky's resources and cylinder, and the horizon water.
    virtual void CreateSky() {}
    virtual void ReleaseSky() {}
    virtual void ReleaseHorizonWater() {}
    // Debug graphs: reset with every terrain change, deleted at teardown.
    virtual void ResetDebugGraphs();
    virtual void DeleteAllDebugGraphs();
    // The debug shapes, lists and graphs, drawn after the scene and before the interface.
    virtual void DrawDebugLayer();
    // The shader compile times, reported at teardown.
    virtual void ReportShaderCompileTime() {}
};

class NullRendererParts final : public IRendererParts {};

// The installed parts, the null object when none are.
IRendererParts& GetRendererParts();
// Installs parts (null: the null object again); returns the ones installed before.
IRendererParts* SetRendererParts(IRendererParts* installed);

}  // namespace ZQ
