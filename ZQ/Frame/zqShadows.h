// The process's sun shadows: the shadow map and the shadow-bias table, made with the engine and
// gone with it. The engine reaches them through its parts (zqEngineServices.h); the frame code and
// the object renderers read them here.
#pragma once

namespace ZQ {

class IRenderObj;
class IShadowBias;
class RenderDevice;
class ShaderParams;
class Shadowmap;
struct PlaneSet;
struct SceneView;

// The shadow map on the device and an empty bias table (the engine's Init).
void CreateShadows(RenderDevice& device);
// The bias table from the scripts, its classes bound and its values read (the engine's PostInit).
void InitShadowBias();
void DestroyShadows();
// zq.Shadowmap is set, the adapter is above "GPU_DX81" and the map exists.
bool ShadowsOn();
// A shadow caster met by the walk of the main view; the map takes the view's casters in the
// order met, all at once before the fit.
void AddShadowCaster(IRenderObj* renderObj);

// The frame's shadow steps. Building thread: the biases' culls for the frame (their script values
// read again first when asked), the collection begun around the main view and the fit after its
// fill, the matrices into a view's parameters, the casters' planes for the shadow view.
void ApplyShadowBias(ShaderParams& params, bool reread);
void BeginShadowView(SceneView& mainView);
void FitShadowView();
void LoadShadowMatrices(ShaderParams& params);
void GetShadowCasterPlanes(PlaneSet& planes);
// Device thread: the map made ready for the frame, the shadow pass of the shadow view, the map
// bound into the current parameters, the light's view-projection as the view (a debug view).
void InitShadowmap(bool first);
void RenderShadowPass(SceneView& shadowView);
void BindShadowmapForSampling();
void LoadShadowLightView(ShaderParams& params);

// Null outside the engine's life.
Shadowmap* GetShadowmap();
IShadowBias* GetShadowBias();

}  // namespace ZQ
