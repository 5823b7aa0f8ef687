// The process's sun shadows.
#include "ZQ/Frame/zqShadows.h"

#include <memory>
#include <vector>

#include "QAR/crHooks.h"
#include "ZQ/Frame/zqEngineOptions.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Shadow/reShadowBias.h"
#include "ZQ/Shadow/reShadowmap.h"

namespace ZQ {

namespace {
// Made and dropped on the device thread while no frame is built; read by the frame threads between.
std::unique_ptr<Shadowmap> g_shadowmap;
std::unique_ptr<IShadowBias> g_shadowBias;
// The main view between the collection's start and the fit (building thread).
SceneView* g_fitView = nullptr;
// The casters that view's walk met, handed to the map in one batch before the fit (building
// thread): one hold of the shadow lock per view instead of one per object.
std::vector<IRenderObj*> g_casters;
}  // namespace

void CreateShadows(RenderDevice& device) {
    g_shadowmap = std::make_unique<Shadowmap>(&device);
    g_shadowBias = CreateShadowBias();
}

void InitShadowBias() {
    if (!g_shadowBias) return;
    g_shadowBias->Init();
    g_shadowBias->ReadValues();
}

void DestroyShadows() {
    g_fitView = nullptr;
    g_casters = {};
    g_shadowmap.reset();
    g_shadowBias.reset();
}

// The frame's copy, not the variable: a script's change waits for the next options pass.
bool ShadowsOn() { return GetFrameOptions().shadows && g_shadowmap; }

void AddShadowCaster(IRenderObj* renderObj) {
    if (!g_shadowmap) return;
    if (g_fitView) g_casters.push_back(renderObj);
    else g_shadowmap->AddObject(renderObj);  // no collection open: the map has no view to add to
}

void ApplyShadowBias(ShaderParams& params, bool reread) {
    if (!g_shadowBias) return;
    // The values are script tables. This runs on the frame builder, under the frame lock: the game
    // lock is only tried, and while it is held elsewhere the values read before are kept.
    if (reread) {
        QAR::GameLockTryScope game;
        if (game.Held()) g_shadowBias->ReadValues();
    }
    g_shadowBias->Apply(params);
}

// The object thresholds are fractions of the main target's height.
void BeginShadowView(SceneView& mainView) {
    if (!g_shadowmap) return;
    RenderDevice* device = RenderDevice::Get();
    uint32_t width = 0, height = 0;
    if (!device || !device->GetMainRenderTargetSize(width, height) || !height) height = 768;
    g_shadowmap->BeginView(mainView, float(height));
    g_fitView = &mainView;
    g_casters.clear();
}

void FitShadowView() {
    if (g_shadowmap && g_fitView) {
        g_shadowmap->AddObjects(g_casters.data(), g_casters.size());
        (void)g_shadowmap->FitView(*g_fitView);  // no shadow: the map is still drawn
    }
    g_casters.clear();
    g_fitView = nullptr;
}

void LoadShadowMatrices(ShaderParams& params) {
    if (g_shadowmap) g_shadowmap->LoadMatrices(params);
}

void GetShadowCasterPlanes(PlaneSet& planes) {
    if (g_shadowmap) planes = g_shadowmap->GetCasterPlanes();
}

void InitShadowmap(bool first) {
    if (g_shadowmap) g_shadowmap->Init(first);
}

void RenderShadowPass(SceneView& shadowView) {
    if (g_shadowmap) g_shadowmap->RenderPass(shadowView, ShadowsOn());
}

void BindShadowmapForSampling() {
    if (g_shadowmap)
        if (ShaderParams* params = GetCurrentShaderParams()) g_shadowmap->BindForSampling(*params);
}

void LoadShadowLightView(ShaderParams& params) {
    if (g_shadowmap) params.SetMatrix(ShaderMatrix::View, g_shadowmap->GetShadowMatrix());
}

Shadowmap* GetShadowmap() { return g_shadowmap.get(); }
IShadowBias* GetShadowBias() { return g_shadowBias.get(); }

}  // namespace ZQ
