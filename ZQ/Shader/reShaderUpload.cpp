// The values a shader's effect reads before a draw: the scene part of the current parameter
// block, the object's World and its derived matrices, the material's textures with their remaps,
// per-object values, point lights, bones, and the arrays of an instanced draw. Every upload runs
// per draw: nothing is allocated, absent parameters are skipped by their null handle, and the
// effect's setter results are not checked (a value an effect cannot take is its own concern).
#include <algorithm>
#include <atomic>
#include <cmath>

#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Shader/reShader.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Texture/txTexture.h"

namespace ZQ {

using D3D9::EffectHandle;
using D3D9::Matrix;
using D3D9::Vec4;

namespace {

// Process-wide, device thread only.
int32_t g_disabledDiffuse = kNoTexture, g_blackDiffuse = kNoTexture, g_redDiffuse = kNoTexture,
        g_greenDiffuse = kNoTexture;
TextureId g_marble = kNoTexture;
// Set on the device thread; the particle builder asks whether there is one.
std::atomic<D3D9::IBaseTexture*> g_linearDepth{nullptr};
std::atomic<D3D9::IBaseTexture*> g_debugTextureOverride{nullptr};

constexpr uint32_t kMaxPointLights = 8;
constexpr uint32_t kMaxInstanceArrays = 8;  // vector arrays, and float arrays, of one instanced run

// Render flags read by the texture binding.
constexpr uint32_t kMarbleFlag = 0x40000, kDiffuseOverrideMask = 3;

// The arrays of one instanced run; their handles and counts belong to the shader current at its
// first instance.
struct InstanceArrays {
    Matrix worlds[kMaxShaderInstances];
    EffectHandle vectorHandles[kMaxInstanceArrays];
    Vec4 vectors[kMaxInstanceArrays][kMaxShaderInstances];
    EffectHandle floatHandles[kMaxInstanceArrays];
    float floats[kMaxInstanceArrays][kMaxShaderInstances];
    uint32_t vectorArrays = 0, floatArrays = 0, count = 0;
} g_instances;

Vec4 Halved(const Vec4& v) {
    const float x = v.x, y = v.y, z = v.z * 0.5f;
    const float length = std::sqrt(x * x + y * y + z * z);
    return length > 0.0f ? Vec4{x / length, y / length, z / length, 0.0f} : Vec4{};
}

}  // namespace

void SetDiffuseOverrideTextures(int32_t disabled, int32_t black, int32_t red, int32_t green) {
    // Set at engine start and cleared at its end, as the texture manager comes and goes: the
    // marble id belongs to that manager too and is loaded again from the next one.
    g_marble = kNoTexture;
    g_disabledDiffuse = disabled;
    g_blackDiffuse = black;
    g_redDiffuse = red;
    g_greenDiffuse = green;
}

int32_t GetDisabledDiffuseTexture() { return g_disabledDiffuse; }

void SetLinearDepthTexture(D3D9::IBaseTexture* texture) { g_linearDepth.store(texture); }
D3D9::IBaseTexture* GetLinearDepthTexture() { return g_linearDepth.load(); }
void SetDebugTextureOverride(D3D9::IBaseTexture* texture) { g_debugTextureOverride.store(texture); }
D3D9::IBaseTexture* GetDebugTextureOverride() { return g_debugTextureOverride.load(); }

// ---- Scene ----

void Shader::CommitSceneParams() {
    ShaderParams* b = GetCurrentShaderParams();
    if (!m_effect || !b) return;
    D3D9::IEffect& fx = *m_effect;
    const auto matrix = [&](uint32_t i) {
        if (m_matrixHandles[i]) (void)fx.SetMatrix(m_matrixHandles[i], b->GetMatrix(i));
    };
    const auto vector = [&](uint32_t i) {
        if (m_vectorHandles[i]) (void)fx.SetVector(m_vectorHandles[i], b->GetVector(i));
    };
    using namespace ShaderMatrix;
    using namespace ShaderVector;
    for (uint32_t i : {ViewProjection, LightViewProjection}) matrix(i);
    for (uint32_t i : {SunDirWorld, SunDirCamera, SkyColor, SunRealColor, SunRealBackColor, SunColor}) vector(i);
    // With a second fog colour the effect blends the scene's fog itself; with one only, the
    // object upload blends it per object.
    if (m_vectorHandles[FogColor2])
        for (uint32_t i : {FogColor, FogColor2, FogCoef}) vector(i);
    if (m_shadowMap) (void)fx.SetTexture(m_shadowMap, b->GetShadowmap());
    if (m_linearDepthMap) (void)fx.SetTexture(m_linearDepthMap, g_linearDepth.load());
    if (m_envMap) (void)fx.SetTexture(m_envMap, b->GetEnvMapTexture());
    for (uint32_t i : {ShaderMatrix::View, ViewIT, Projection, LightView, LightProjection, LightViewProjectionPersp, SpecEnvmapTransform})
        matrix(i);
    for (uint32_t i : {SkyColorUnits, EyePosWorld, SunBackColor, PostProcBloom, PostProcBloomScene, PostProcBloomColor,
                       PostProcSSAOParams, DiffuseDesat})
        vector(i);
    for (uint32_t i = 0; i < ShaderFloat::Count; ++i)
        if (m_floatHandles[i]) (void)fx.SetFloat(m_floatHandles[i], b->GetFloat(i));
}

// ---- One object ----

void Shader::SetObjectParams(const Matrix& world, const Material* material, const InstanceDataEntry* entries,
                             uint32_t count, uint32_t renderFlags, uint32_t slot) {
    ShaderParams* b = GetCurrentShaderParams();
    if (!m_effect || !b) return;
    D3D9::IEffect& fx = *m_effect;
    using namespace ShaderMatrix;
    using namespace ShaderVector;
    b->SetMatrix(World, world);
    for (uint32_t i : {WorldViewProjection, LightWorldViewProjection, LightWorldViewProjectionPersp, World, WorldIT,
                       WorldView, LightWorldView, SpecEnvmapTransform})
        if (m_matrixHandles[i]) (void)fx.SetMatrix(m_matrixHandles[i], b->GetMatrix(i));
    if (m_uniformScale) (void)fx.SetFloat(m_uniformScale, 1.0f);
    if (m_vectorHandles[FogColor] && !m_vectorHandles[FogColor2]) ApplyObjectFog(world);
    for (uint32_t i = 0; slot < InstanceDataEntry::kSlots && i < count; ++i) {
        const InstanceDataEntry& e = entries[i];
        const EffectHandle h = e.single[slot];
        if (!h) continue;
        const bool one = e.elements == 1;
        switch (e.kind) {
            case ParamKind::Float: {
                const auto* v = static_cast<const float*>(e.DrawnValue());
                (void)(one ? fx.SetFloat(h, *v) : fx.SetFloatArray(h, v, e.elements));
                break;
            }
            case ParamKind::Vector: {
                const auto* v = static_cast<const Vec4*>(e.DrawnValue());
                (void)(one ? fx.SetVector(h, *v) : fx.SetVectorArray(h, v, e.elements));
                break;
            }
            case ParamKind::Matrix: {
                const auto* v = static_cast<const Matrix*>(e.DrawnValue());
                (void)(one ? fx.SetMatrix(h, *v) : fx.SetMatrixArray(h, v, e.elements));
                break;
            }
            case ParamKind::Int: {
                const auto* v = static_cast<const int32_t*>(e.DrawnValue());
                (void)(e.elements < 2 ? fx.SetInt(h, *v) : fx.SetIntArray(h, v, e.elements));
                break;
            }
            default: break;
        }
    }
    SetMaterialTextures(renderFlags, material, 0);
    for (uint32_t i : {SunDirModel, EyePosModel, EyeAt, DebugConst})
        if (m_vectorHandles[i]) (void)fx.SetVector(m_vectorHandles[i], b->GetVector(i));
}

void Shader::ApplyObjectFog(const Matrix& world) {
    ShaderParams* b = GetCurrentShaderParams();
    if (!m_effect || !b) return;
    using namespace ShaderVector;
    const Vec4& eye = b->GetVector(EyePosWorld);
    const Vec4 d = Halved({world.m[3][0] - eye.x, world.m[3][1] - eye.y, world.m[3][2] - eye.z, 0.0f});
    const Vec4 s = Halved(b->GetVector(SunDirWorld));
    const float o = std::clamp(0.5f - 0.5f * (d.x * s.x + d.y * s.y + d.z * s.z), 0.0f, 1.0f);
    const float u = o * o * o * o;
    const Vec4& near = b->GetVector(FogColor);
    const Vec4& far = b->GetVector(FogColor2);
    const auto blend = [u](float towardsSun, float awayFromSun) { return towardsSun + (awayFromSun - towardsSun) * u; };
    if (m_vectorHandles[FogColor])
        (void)m_effect->SetVector(m_vectorHandles[FogColor], {blend(far.x, near.x), blend(far.y, near.y),
                                                               blend(far.z, near.z), blend(far.w, near.w)});
    const Vec4& c = b->GetVector(FogCoef);
    if (m_vectorHandles[FogCoef])
        (void)m_effect->SetVector(m_vectorHandles[FogCoef], {blend(c.z, c.x), blend(c.w, c.y), 0.0f, 0.0f});
}

void Shader::SetMaterialTextures(uint32_t renderFlags, const Material* m, int32_t instance) {
    if (!m_effect) return;
    TextureManager* textures = TextureManager::Get();
    if (m && textures) {
        const auto bind = [&](uint32_t slot, TextureId id) {
            (void)m_effect->SetTexture(m_textureHandles[slot], textures->GetTexture(id));
            if (!m_remapHandles[slot]) return;
            // The material's rectangle inside the part of the bound texture that is the id's.
            const Vec4 r = textures->GetTextureRemap(id);
            const float* uv = m->uvRect;
            (void)m_effect->SetVector(m_remapHandles[slot], {uv[0] * r.z + r.x, uv[1] * r.w + r.y, uv[2] * r.z, uv[3] * r.w});
        };
        const uint32_t override = renderFlags & kDiffuseOverrideMask;
        const bool diffuse = bool(m_textureHandles[ShaderTexture::Diffuse]);
        if (diffuse && (renderFlags & kMarbleFlag) && override == 0) {
            if (g_marble == kNoTexture) g_marble = textures->LoadTexture(TextureKind::Plain, "Textures/StatueMarble.tga");
            (void)m_effect->SetTexture(m_textureHandles[ShaderTexture::Diffuse], textures->GetTexture(g_marble));
            if (m_remapHandles[ShaderTexture::Diffuse])
                (void)m_effect->SetVector(m_remapHandles[ShaderTexture::Diffuse], {0.0f, 0.0f, 8.0f, 8.0f});
        } else if (diffuse) {
            const TextureId chosen[] = {m->textures[ShaderTexture::Diffuse], g_disabledDiffuse, g_redDiffuse, g_greenDiffuse};
            bind(ShaderTexture::Diffuse, chosen[override]);
        }
        for (uint32_t slot = ShaderTexture::Normal; slot < ShaderTexture::Count; ++slot)
            if (m_textureHandles[slot]) bind(slot, m->textures[slot]);
    }
    if (m_instanceData) (void)m_effect->SetVector(m_instanceData, {float(instance), 0.0f, 0.0f, 0.0f});
}

// ---- Lights and bones ----

void Shader::SetPointLights(const Vec4* q, const Vec4* k, uint32_t n) {
    if (!m_effect) return;
    n = std::min(n, kMaxPointLights);
    if (m_lightPos && m_lightParams) {
        (void)m_effect->SetVectorArray(m_lightPos, q, n);
        (void)m_effect->SetVectorArray(m_lightParams, k, n);
    }
    if (!m_lPos || !m_lColor || !m_lPar) return;
    // Four lights per vector, one coordinate each; lights n to 7 are zero.
    Vec4 pos[6] = {}, par[4] = {};
    const auto put = [](Vec4& v, uint32_t lane, float value) { (&v.x)[lane] = value; };
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t group = i / 4, lane = i % 4;
        put(pos[3 * group + 0], lane, q[i].x);
        put(pos[3 * group + 1], lane, q[i].y);
        put(pos[3 * group + 2], lane, q[i].z);
        put(par[2 * group + 0], lane, k[i].w);
        put(par[2 * group + 1], lane, q[i].w);
    }
    const bool second = n >= 5;
    (void)m_effect->SetVectorArray(m_lPos, pos, second ? 6 : 3);
    (void)m_effect->SetVectorArray(m_lColor, k, n);
    (void)m_effect->SetVectorArray(m_lPar, par, second ? 4 : 2);
}

void Shader::SetSkeleton(const Vec4* bones, uint32_t boneCount) {
    if (m_effect && m_skeleton) (void)m_effect->SetVectorArray(m_skeleton, bones, 3 * boneCount);
}

void Shader::SetUnpackCoef(const Vec4& coef) {
    if (m_effect && m_unpackCoef) (void)m_effect->SetVector(m_unpackCoef, coef);
}

// ---- Instances ----

bool Shader::AddInstanceTransform(const Matrix& world, const InstanceDataEntry* entries, uint32_t count, uint32_t slot) {
    InstanceArrays& a = g_instances;
    const uint32_t k = a.count;
    if (k == kMaxShaderInstances) return false;
    a.worlds[k] = world;
    // Effects derive the model-space sun direction from the World array themselves.
    if (m_vectorHandles[ShaderVector::SunDirModel])
        if (ShaderParams* b = GetCurrentShaderParams()) b->SetMatrix(ShaderMatrix::World, world);
    uint32_t vectors = 0, floats = 0;
    for (uint32_t i = 0; slot < InstanceDataEntry::kSlots && i < count; ++i) {
        const InstanceDataEntry& e = entries[i];
        const EffectHandle h = e.instanced[slot];
        if (!h) continue;
        if (e.kind == ParamKind::Vector) {
            // The first instance fixes the arrays; later ones fill only those.
            if (k == 0 && vectors < kMaxInstanceArrays) a.vectorHandles[vectors] = h;
            if (vectors < (k == 0 ? kMaxInstanceArrays : a.vectorArrays))
                a.vectors[vectors][k] = *static_cast<const Vec4*>(e.DrawnValue());
            ++vectors;
        } else if (e.kind == ParamKind::Float) {
            if (k == 0 && floats < kMaxInstanceArrays) a.floatHandles[floats] = h;
            if (floats < (k == 0 ? kMaxInstanceArrays : a.floatArrays)) a.floats[floats][k] = *static_cast<const float*>(e.DrawnValue());
            ++floats;
        }
    }
    if (k == 0) {
        a.vectorArrays = std::min(vectors, kMaxInstanceArrays);
        a.floatArrays = std::min(floats, kMaxInstanceArrays);
    }
    a.count = k + 1;
    return true;
}

void Shader::FlushInstances() {
    InstanceArrays& a = g_instances;
    const EffectHandle world = m_matrixHandles[ShaderMatrix::World];
    if (m_effect && world && a.count) {
        (void)m_effect->SetMatrixArray(world, a.worlds, a.count);
        for (uint32_t i = 0; i < a.vectorArrays; ++i) (void)m_effect->SetVectorArray(a.vectorHandles[i], a.vectors[i], a.count);
        for (uint32_t i = 0; i < a.floatArrays; ++i) (void)m_effect->SetFloatArray(a.floatHandles[i], a.floats[i], a.count);
    }
    a.count = a.vectorArrays = a.floatArrays = 0;
}

}  // namespace ZQ
