// Water reflection and refraction: the mirrored reflection view, its pass with frame skipping, the
// three-pass blur and the reflection and refraction targets.
#include "ZQ/Frame/zqWater.h"

#include <cmath>

#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Frame/zqEngine.h"
#include "ZQ/Frame/zqEngineOptions.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Scene/reRenderHooks.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Terrain/trTerrainRenderer.h"
#include "ZQ/Terrain/trWater.h"

namespace ZQ {

// Runs a frame's water reflection in two halves and owns the render targets the water reads. The
// scene half mirrors the main camera in a plane just above the water, sets a clip plane there and
// fills the reflection view through the engine. The device half draws that view when the skip
// counter or the camera's movement asks for it, then blurs the result into the small target. The
// Ensure methods must have made the targets before the device half can draw. A hook set in the
// constructor hands textures, options and clocks to the terrain's water.
const char kReflectionBlurShader[] = "shaders/ZQ/PostProcCommon.fx";

namespace {

// The reflection plane lies half a metre above the water's level.
constexpr float kPlaneLift = 0.5f;

// The frame's copies: a script's change waits for the next options pass.
bool ReflectionOn() { return GetFrameOptions().reflection; }
bool RefractionOn() { return GetFrameOptions().refraction; }

void SetVec3(float out[3], const D3D9::Vec3& v) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

// p -> (x, y, 2c - z): the mirror in the horizontal plane at height c.
D3D9::Matrix MirrorAtHeight(float c) {
    // Vectors are rows here, so the translation sits in row 3. With c = 10.5 a point at z = 30
    // lands at -30 + 21 = -9, as far below the plane as it was above; a point on the plane stays
    // put.
    D3D9::Matrix m = D3D9::MatrixIdentity();
    m.m[2][2] = -1.0f;
    m.m[3][2] = 2.0f * c;
    return m;
}

// The plane carried into the view's clip space (through the inverse transpose of world to clip).
void ClipSpacePlane(const View& view, const D3D9::Plane& plane, float out[4]) {
    D3D9::Matrix inverse;
    if (!D3D9::MatrixInverse(inverse, D3D9::MatrixMultiply(view.viewMatrix, view.projectionMatrix))) {
        out[0] = out[1] = out[2] = out[3] = 0.0f;  // a degenerate camera clips nothing
        return;
    }
    // With vertex shaders running, Direct3D 9 tests user clip planes in clip space, so the world
    // plane has to be transformed first. Planes transform by the inverse transpose of the matrix
    // that moves points.
    const D3D9::Plane p = D3D9::PlaneTransform(plane, D3D9::MatrixTranspose(inverse));
    out[0] = p.a;
    out[1] = p.b;
    out[2] = p.c;
    out[3] = p.d;
}

// The depth kind is the caller's choice: the reflection target takes a depth surface because a
// whole scene is drawn into it, while the blur and refraction targets take none.
int32_t MakeTarget(RenderDevice& device, const char* name, uint32_t width, uint32_t height, TargetKind depth) {
    RenderTargetDesc desc;
    desc.width = width;
    desc.height = height;
    desc.colourKind = TargetKind::Texture;
    desc.colourFormat = D3D9::Format::R5G6B5;
    desc.depthKind = depth;
    desc.depthFormat = D3D9::Format::D24S8;
    desc.name = QAR::StrID(name);
    return device.CreateRenderTarget(desc);
}

// Only an index above 0 is given back to the device. The index becomes -1 even without a device,
// and -1 is the value the Ensure methods test before making a target.
void ReleaseTarget(RenderDevice* device, int32_t& index) {
    if (index > 0 && device) device->ReleaseRenderTarget(index);
    index = -1;
}

// A target whose size cannot be read counts as different, so it is made again.
bool SizeDiffers(const RenderDevice& device, int32_t index, uint32_t width, uint32_t height) {
    uint32_t w = 0, h = 0;
    return !device.GetRenderTargetSize(index, w, h) || w != width || h != height;
}

}  // namespace

// The sums run in 64 bits so that a large screen times the percentage cannot overflow. For 1366 x
// 768 at 50 percent, 683 + 3 = 686 gives 684 and 384 + 3 = 387 gives 384. The multiple of 4 lets
// the small targets be exactly a quarter as wide and high. A negative percentage counts as 0,
// which gives 0 x 0.
void ReflectionTargetSize(uint32_t screenWidth, uint32_t screenHeight, int32_t percent, uint32_t& width,
                          uint32_t& height) {
    const int64_t s = percent < 0 ? 0 : percent;
    width = uint32_t((int64_t(screenWidth) * s / 100 + 3) & ~int64_t(3));
    height = uint32_t((int64_t(screenHeight) * s / 100 + 3) & ~int64_t(3));
}

// No rounding to 4 here, as nothing is derived from this size: 1366 x 768 at 33 percent gives 450
// x 253. A negative percentage gives 0 x 0, for which no target is made.
void RefractionTargetSize(uint32_t screenWidth, uint32_t screenHeight, int32_t percent, uint32_t& width,
                          uint32_t& height) {
    const int64_t s = percent < 0 ? 0 : percent;
    width = uint32_t(int64_t(screenWidth) * s / 100);
    height = uint32_t(int64_t(screenHeight) * s / 100);
}

namespace {

// The hook is a plain function without an object, so it finds the water through the global engine.
// Without an engine the inputs stay as the caller set them.
void FillEngineWaterInputs(WaterFrameInputs& out) {
    if (Engine* engine = GetEngine()) engine->GetWater().FillWaterInputs(out);
}

}  // namespace

WaterReflection::WaterReflection(Engine& engine) : m_engine(engine) { (void)SetWaterInputsHook(&FillEngineWaterInputs); }

WaterReflection::~WaterReflection() {
    Release();
    (void)SetWaterInputsHook(nullptr);  // the engine goes: the water reads no inputs
}

void WaterReflection::FillWaterInputs(WaterFrameInputs& out) const {
    const FrameOptions options = GetFrameOptions();
    out.reflection = options.reflection;
    out.refraction = options.refraction;
    out.shadowsActive = options.shadows;
    if (RenderDevice* rd = m_engine.GetDevice()) {
        // The water's reflection texture is the small target, which holds the blurred picture; the
        // full reflection target goes out separately. A target that does not exist gives null.
        // Without a device the three texture fields are left as they came in.
        out.reflectionTexture = m_small > 0 ? rd->GetRenderTargetTexture(m_small) : nullptr;
        out.reflectionTargetTexture = m_reflection > 0 ? rd->GetRenderTargetTexture(m_reflection) : nullptr;
        out.refractionTexture = m_refraction > 0 ? rd->GetRenderTargetTexture(m_refraction) : nullptr;
    }
    out.linearDepth = m_engine.GetDepthTexture();
    const SessionClocks& clocks = m_engine.GetSessionClocks();
    out.gameTimeMs = clocks.gameTime;
    out.realTimeMs = clocks.realTime;
    // The water's wind vector comes with the wind parameters; still until they are built.
    out.windX = out.windY = 0.0f;
}

void WaterReflection::Release() {
    m_blurShader = nullptr;
    ReleaseReflectionTargets();
    ReleaseRefractionTarget();
}

// ---- scene side ---------------------------------------------------------------------------------

void WaterReflection::RenderReflectionView(FrameData& frame) { FillReflectionView(*frame.reflection, *frame.main); }

// Works on the mirrored copy of the main view and marks the reflection built on both paths. When
// it is not used, enabled is false, the engine is not asked to fill it, and DrawReflectionView
// later passes over it.
void WaterReflection::FillReflectionView(SceneView& reflection, SceneView& main) {
    reflection.building = 1;
    // A height of 0 stands for no water in sight. waterVisible depends on this height alone, so it
    // can be true while reflections are switched off.
    const float h = GetTerrainFrameSteps().FindReflectionWaterHeight(reflection);
    main.waterVisible = h != 0.0f;
    const bool used = ReflectionOn() && Vars::zq_RenderWater.Get() != 0 && h != 0.0f;
    main.reflectionUsed = used;
    reflection.enabled = used;
    if (used) {
        reflection.reflection = 1;
        reflection.kind = SceneView::Reflection;
        reflection.passMask = SceneView::kColourPass;
        // The engine's parameters are copied first because the view and projection matrices set
        // below replace two of them; copying later would undo the mirroring.
        reflection.params->Copy(m_engine.GetShaderParams());
        View view = main.view;
        const D3D9::Vec3 eye = view.placement.position;
        const float c = h + kPlaneLift;
        view.placement.FromMatrix(D3D9::MatrixMultiply(view.placement.ToMatrix(), MirrorAtHeight(c)));
        // The matrices must follow the mirrored placement before the frustum and the clip plane
        // are derived from them.
        view.UpdateMatrices();
        view.UpdateLodScale();
        reflection.view = view;
        reflection.params->SetMatrix(ShaderMatrix::View, view.viewMatrix);
        view.BuildFrustum(reflection.planesA);
        reflection.planesB = reflection.planesA;
        SetVec3(reflection.previousCameraPos, eye);
        SetVec3(reflection.cameraPos, view.placement.position);
        // The plane keeps points with z + offset - c >= 0. With water at 10, c is 10.5, and an
        // offset of 0.2 keeps what lies at z = 10.3 or higher, so geometry below the surface does
        // not show up in the reflection.
        ClipSpacePlane(view, D3D9::Plane{0, 0, 1, Vars::zq_WaterClipPlaneOffset.Get() - c}, reflection.clipPlane);
        // The reflection carries no projection offset of the camera.
        const D3D9::Matrix projection = reflection.params->GetMatrix(ShaderMatrix::Projection);
        reflection.params->SetMatrix(ShaderMatrix::Projection,
                                     D3D9::MatrixMultiply(projection, D3D9::MatrixTranslation(-view.offsetX, -view.offsetY, 0)));
    }
    reflection.prepared = 1;
    if (used) m_engine.RenderView(reflection);
    reflection.built = 1;
    reflection.building = 0;
}

// ---- device side --------------------------------------------------------------------------------

void WaterReflection::RenderReflectionPass(FrameData& frame) { DrawReflectionView(*frame.reflection); }

// With a skip of 3 the pass runs at counter 0; the caller then resets the counter and adds one, so
// the next two frames read 1 and 2 and the third reads 3 and is due again. A skip of 0 makes each
// frame due and also keeps the modulo from dividing by zero. Between those frames a probe further
// than the set distance from the last drawn one makes the pass due early.
bool WaterReflection::ReflectionDue(const float probe[3]) const {
    const int32_t skip = Vars::zq_ReflectionSkipFrames.Get();
    if (skip == 0 || m_skipCounter % skip == 0) return true;
    const float dx = probe[0] - m_lastProbe[0], dy = probe[1] - m_lastProbe[1], dz = probe[2] - m_lastProbe[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz) > float(Vars::zq_ReflectionSkipDist.Get());
}

void WaterReflection::DrawReflectionView(SceneView& view) {
    RenderDevice* device = m_engine.GetDevice();
    // The pass needs all three targets: the blur reads and writes the two small ones.
    if (std::isnan(view.cameraPos[0]) || !view.enabled || !HasReflectionTargets() || !device) {
        view.drawn = 1;
        return;
    }
    const uint32_t tick = EngineTickMs();
    // The subtraction is unsigned, so the difference stays right when the tick counter wraps
    // around.
    const float dt = float(tick - m_previousTick);
    m_previousTick = tick;
    const D3D9::Vec3& forward = view.view.placement.rows[2];
    const float probe[3] = {view.cameraPos[0] + forward.x * 1000.0f * dt, view.cameraPos[1] + forward.y * 1000.0f * dt,
                            view.cameraPos[2] + forward.z * 1000.0f * dt};
    if (ReflectionDue(probe)) {
        for (int i = 0; i < 3; ++i) m_lastProbe[i] = probe[i];
        m_skipCounter = 0;
        view.drawing = 1;
        // The current target is remembered because both the scene and the blur select others; it
        // is selected again at the end.
        const int32_t previous = device->GetCurrentRenderTarget();
        m_engine.SetFullViewport();
        if (D3D9::IDevice* d = device->GetDevice()) (void)ZQ_CHECK(d->SetClipPlane(0, view.clipPlane));
        device->SetRenderState(D3D9::RenderState::ClipPlaneEnable, 1);
        device->SelectRenderTarget(m_reflection, true);
        RunRenderHooks(RenderEvent::ReflectionBegin);
        m_engine.SetDrawView(&view);
        m_engine.RenderScene(view);
        m_engine.SetDrawView(nullptr);
        RunRenderHooks(RenderEvent::ReflectionEnd);
        device->ResolveRenderTarget(m_reflection, 3);
        device->MarkRenderTargetContentValid(m_reflection);
        // Clipping must be off before the blur, or the water's plane would also cut its
        // full-screen quads.
        device->SetRenderState(D3D9::RenderState::ClipPlaneEnable, 0);
        BlurReflection();
        device->SelectRenderTarget(previous, true);
    }
    // Counts skipped frames as well as drawn ones. A pass that leaves early above does not count.
    ++m_skipCounter;
    view.drawing = 0;
    view.drawn = 1;
}

// The effect is loaded on the first blur and kept; if loading fails, the next blur tries again.
// Without it the small target keeps its former content.
void WaterReflection::BlurReflection() {
    IShaderCache* cache = GetEngineShaderCache();
    if (!m_blurShader && cache) {
        QAR::RCPtr<Shader> shader;
        if (cache->GetShaderDefault(shader, QAR::StrID(kReflectionBlurShader))) m_blurShader = shader;
    }
    Shader* shader = m_blurShader.Get();
    // BeginShader stands last in the test, so that no earlier failure leaves a begun shader
    // without its EndShader.
    if (!shader || !HasReflectionTargets() || !shader->BeginShader()) return;
    BlurPass(*shader, "down_4x", m_reflection, m_small);
    // A target cannot be sampled while it is drawn into, so the vertical pass goes to the
    // temporary target and the horizontal one brings the result back into the small one.
    BlurPass(*shader, "vgauss", m_small, m_temporary);
    BlurPass(*shader, "hgauss", m_temporary, m_small);
    shader->EndShader();
}

// Must run between BeginShader and EndShader. The parameters are set before BeginPass, and an
// effect that lacks "data" or "tex0" just goes without it. An unknown pass name draws nothing,
// though the destination is still selected and resolved.
void WaterReflection::BlurPass(Shader& shader, const char* pass, int32_t source, int32_t destination) {
    RenderDevice& device = *m_engine.GetDevice();
    device.SelectRenderTarget(destination, true);
    D3D9::IEffect* effect = shader.GetEffect();
    uint32_t width = 0, height = 0;
    (void)device.GetRenderTargetSize(destination, width, height);
    if (const D3D9::EffectHandle data = effect->GetParameterByName({}, "data"); data != D3D9::EffectHandle{})
        (void)ZQ_CHECK(effect->SetVector(data, {float(width), float(height), 0, 0}));
    if (const D3D9::EffectHandle tex0 = effect->GetParameterByName({}, "tex0"); tex0 != D3D9::EffectHandle{})
        shader.SetTexture(device.GetRenderTargetTexture(source), tex0);
    const int32_t index = shader.GetPassIndex(pass);
    if (index >= 0) {
        shader.BeginPass(index);
        shader.CommitChanges();
        device.DrawFullScreenQuad();
        shader.EndPass();
    }
    device.ResolveRenderTarget(destination, 3);
}

// ---- targets ------------------------------------------------------------------------------------

bool WaterReflection::WantedSize(bool on, int32_t percent, SizeRule rule, uint32_t& width, uint32_t& height) const {
    RenderDevice* device = m_engine.GetDevice();
    uint32_t screenWidth = 0, screenHeight = 0;
    // On a false answer width and height are left untouched; the callers then release their
    // targets instead of using the size.
    if (!on || !device || !device->GetRenderTargetSize(m_engine.m_screenTarget, screenWidth, screenHeight)) return false;
    rule(screenWidth, screenHeight, percent, width, height);
    return true;
}

void WaterReflection::EnsureReflectionTargets() {
    uint32_t w = 0, h = 0;
    if (!WantedSize(ReflectionOn(), Vars::zq_ReflectionRenderTargetSize.Get(), ReflectionTargetSize, w, h)) {
        ReleaseReflectionTargets();
        return;
    }
    RenderDevice& device = *m_engine.GetDevice();
    if (m_reflection > 0 && SizeDiffers(device, m_reflection, w, h)) ReleaseReflectionTargets();
    // An existing set of the right size is kept. Below 4 pixels a side, the quarter-size targets
    // would be 0 wide or high, so none are made.
    if (m_reflection != -1 || w < 4 || h < 4) return;
    m_reflection = MakeTarget(device, "reflection", w, h, TargetKind::Surface);
    m_small = MakeTarget(device, "reflection_small", w / 4, h / 4, TargetKind::None);
    m_temporary = MakeTarget(device, "reflection_small (temp)", w / 4, h / 4, TargetKind::None);
    if (!HasReflectionTargets()) ReleaseReflectionTargets();
}

void WaterReflection::EnsureRefractionTarget() {
    uint32_t w = 0, h = 0;
    if (!WantedSize(RefractionOn(), Vars::zq_RefractionRenderTargetSize.Get(), RefractionTargetSize, w, h)) {
        ReleaseRefractionTarget();
        return;
    }
    RenderDevice& device = *m_engine.GetDevice();
    if (m_refraction > 0 && SizeDiffers(device, m_refraction, w, h)) ReleaseRefractionTarget();
    if (m_refraction != -1 || w == 0 || h == 0) return;
    m_refraction = MakeTarget(device, "refraction", w, h, TargetKind::None);
}

void WaterReflection::ReleaseReflectionTargets() {
    RenderDevice* device = m_engine.GetDevice();
    // The three go together, because drawing needs the full set and the small ones take their size
    // from the large one.
    for (int32_t* index : {&m_reflection, &m_small, &m_temporary}) ReleaseTarget(device, *index);
}

void WaterReflection::ReleaseRefractionTarget() { ReleaseTarget(m_engine.GetDevice(), m_refraction); }

}  // namespace ZQ
