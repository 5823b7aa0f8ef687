// Shader parameter block.
#include "ZQ/Shader/reShaderParams.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "ZQ/Device/reMaths.h"
#include "ZQ/Device/reView.h"
#include "ZQ/Texture/txTexture.h"

namespace ZQ {

using D3D9::Matrix;
using D3D9::Vec3;
using D3D9::Vec4;

// Entries are found by enum index, so their order must follow ShaderMatrix exactly. Too many names
// fail to compile, but a missing one leaves a null pointer at the end.
const char* const kShaderMatrixNames[ShaderMatrix::Count] = {
    "World", "WorldIT", "View", "ViewIT", "Projection", "WorldView", "ViewProjection", "WorldViewProjection",
    "LightView", "LightProjection", "LightWorldView", "LightViewProjection", "LightWorldViewProjection",
    "LightWorldViewProjectionPersp", "LightViewProjectionPersp", "SpecEnvmapTransform"};
const char* const kShaderFloatNames[ShaderFloat::Count] = {
    "NearZ", "FarZ", "FogStart", "FogEnd", "FogStart2", "FogEnd2", "ShadowmapRange", "ShadowmapInvRes",
    "ShadowDarkness", "Time", "ShadowBias", "WindPower"};
const char* const kShaderVectorNames[ShaderVector::Count] = {
    "SunDirWorld", "SunDirCamera", "SunBeamsDirWorld", "SunBeamsDirCamera", "SunColor", "SunBackColor",
    "SkyColor", "SkyColorUnits", "SunRealColor", "SunRealBackColor", "FogColor", "FogColor2", "FogCoef",
    "EyePosWorld", "HeightFog", "PostProcBloom", "PostProcBloomScene", "PostProcBloomColor",
    "PostProcSSAOParams", "DiffuseDesat", "SunDirModel", "EyePosModel", "EyeAt", "DebugConst"};

namespace {

// Holds a plain pointer without ownership: the block must outlive its time as the current one.
std::atomic<ShaderParams*> g_current{nullptr};

Vec3 Xyz(const Vec4& v) { return {v.x, v.y, v.z}; }
Matrix Mul(const Matrix& a, const Matrix& b) { return D3D9::MatrixMultiply(a, b); }

// Bits of the matrices that are products of others; base matrices are only ever set.
constexpr uint32_t kBaseMatrices = (1u << ShaderMatrix::World) | (1u << ShaderMatrix::View) |
                                   (1u << ShaderMatrix::Projection) | (1u << ShaderMatrix::LightView) |
                                   (1u << ShaderMatrix::LightProjection);

}  // namespace

// For a pure scale the result is the product of the x and y scales, so mirroring one axis makes it
// negative: 0.5 and -0.5 give -0.25.
float UpperLeftDeterminant(const Matrix& m) { return m.m[0][0] * m.m[1][1] - m.m[1][0] * m.m[0][1]; }

int32_t ShadowProjectionKindOf(const Matrix& m) {
    // The limit is slightly above zero, so a tiny positive determinant counts as Degenerate too:
    // scales of 0.002 and 0.002 give 0.000004.
    return UpperLeftDeterminant(m) < 0.00001f ? ShadowProjection::Degenerate : ShadowProjection::Perspective;
}

const Matrix& ShaderParams::ScaleBias() {
    // With row vectors x becomes 0.5x + 0.5w and y becomes -0.5y + 0.5w, while z and w stay. After
    // the divide by w, the corner (-1, 1) lands on (0, 0) and (1, -1) on (1, 1).
    static const Matrix m = {{{0.5f, 0, 0, 0}, {0, -0.5f, 0, 0}, {0, 0, 1, 0}, {0.5f, 0.5f, 0, 1}}};
    return m;
}

ShaderParams::ShaderParams() {
    // The flag array has no initializer in the class. Starting at 1 makes the first GetVector of a
    // derived vector compute it, just as m_matrixDirty starts with all bits set.
    std::fill(std::begin(m_vectorDirty), std::end(m_vectorDirty), uint8_t(1));
}

void ShaderParams::SetMatrix(uint32_t index, const Matrix& m) {
    m_matrices[index] = m;
    // The stored value is now the valid one, even for a product: it stays until one of its sources
    // is set and marks it again.
    m_matrixDirty &= ~(1u << index);
    switch (index) {
    case ShaderMatrix::World:
        // 0xB4A2 has bits 1, 5, 7, 10, 12, 13 and 15: WorldIT, WorldView, WorldViewProjection,
        // LightWorldView, the two LightWorldViewProjection forms and SpecEnvmapTransform. A new
        // matrix built from World needs its bit here, or it keeps its old value.
        m_matrixDirty |= ShaderDirty::World;
        MarkVector(ShaderVector::SunDirModel);
        MarkVector(ShaderVector::EyePosModel);
        break;
    case ShaderMatrix::View:
        m_matrixDirty |= ShaderDirty::View;
        MarkVector(ShaderVector::EyePosModel);
        MarkVector(ShaderVector::SunDirCamera);
        MarkVector(ShaderVector::SunBeamsDirCamera);
        break;
    case ShaderMatrix::Projection: m_matrixDirty |= ShaderDirty::Projection; break;
    case ShaderMatrix::LightView: m_matrixDirty |= ShaderDirty::LightView; break;
    case ShaderMatrix::LightProjection:
        m_matrixDirty |= ShaderDirty::LightProjection;
        // Replaces any kind given earlier through SetShadowProjectionKind, so an override has to
        // come after the light projection is set.
        m_shadowProjectionKind = ShadowProjectionKindOf(m);
        break;
    default: break;
    }
}

// Brings one matrix up to date and returns a reference into the block, whose contents change with
// later sets. Base matrices skip Derive, which has no case for them.
const Matrix& ShaderParams::Resolve(uint32_t index) {
    const uint32_t bit = 1u << index;
    if ((m_matrixDirty & bit) && !(kBaseMatrices & bit)) {
        m_matrixDirty &= ~bit;
        Derive(index);
    }
    return m_matrices[index];
}

const Matrix& ShaderParams::GetMatrix(uint32_t index) {
    const Matrix& m = Resolve(index);
    // Matters for base matrices, whose mark Resolve leaves alone; a derived one is already clear
    // here.
    m_matrixDirty &= ~(1u << index);
    return m;
}

// Base matrices are read directly because they are never stale, but a product used as a factor
// must go through Resolve. LightWorldViewProjectionPersp can thus pull in LightWorldViewProjection
// and then LightViewProjection.
void ShaderParams::Derive(uint32_t index) {
    namespace M = ShaderMatrix;
    Matrix* m = m_matrices;
    switch (index) {
    case M::WorldIT: m[M::WorldIT] = InvertScaledRigidMatrix(m[M::World]); break;
    case M::ViewIT: m[M::ViewIT] = InvertScaledRigidMatrix(m[M::View]); break;
    case M::WorldView: m[M::WorldView] = Mul(m[M::World], m[M::View]); break;
    case M::ViewProjection: m[M::ViewProjection] = Mul(m[M::View], m[M::Projection]); break;
    // Per object only World changes: one product with the view's kept ViewProjection.
    case M::WorldViewProjection: m[index] = Mul(m[M::World], Resolve(M::ViewProjection)); break;
    case M::LightWorldView: m[M::LightWorldView] = Mul(m[M::World], m[M::LightView]); break;
    case M::LightViewProjection: m[M::LightViewProjection] = Mul(m[M::LightView], m[M::LightProjection]); break;
    case M::LightWorldViewProjection: m[index] = Mul(m[M::World], Resolve(M::LightViewProjection)); break;
    case M::LightWorldViewProjectionPersp:
        m[index] = Mul(Resolve(M::LightWorldViewProjection), ScaleBias());
        break;
    case M::LightViewProjectionPersp: m[index] = Mul(Resolve(M::LightViewProjection), ScaleBias()); break;
    case M::SpecEnvmapTransform: {
        // Turns the environment map so that its pole faces the sun.
        const Vec4& s = m_vectors[ShaderVector::SunDirWorld];
        // The clamp keeps rounding just past 1 from making acos return NaN. The angle is right
        // only for a unit sun direction: (1, 0, 0) gives 90 degrees about the axis (0, 1, 0).
        const float angle = std::acos(std::clamp(-s.z, -1.0f, 1.0f));
        m[index] = Mul(m[M::World], D3D9::MatrixRotationAxis({-s.y, s.x, 0}, angle));
        break;
    }
    default: break;
    }
}

void ShaderParams::SetFloat(uint32_t index, float value) {
    m_floats[index] = value;
    // The range test relies on FogStart, FogEnd, FogStart2 and FogEnd2 being adjacent in the enum.
    if (index >= ShaderFloat::FogStart && index <= ShaderFloat::FogEnd2) MarkVector(ShaderVector::FogCoef);
}

void ShaderParams::SetVector(uint32_t index, const Vec4& v) {
    m_vectors[index] = v;
    m_vectorDirty[index] = 0;
    // A set source leaves none of its derived values stale.
    switch (index) {
    case ShaderVector::SunDirWorld:
        m_matrixDirty |= 1u << ShaderMatrix::SpecEnvmapTransform;
        MarkVector(ShaderVector::SunDirModel);
        MarkVector(ShaderVector::SunDirCamera);
        break;
    case ShaderVector::SunBeamsDirWorld: MarkVector(ShaderVector::SunBeamsDirCamera); break;
    case ShaderVector::EyePosWorld: MarkVector(ShaderVector::EyePosModel); break;
    default: break;
    }
}

void ShaderParams::SetVector3(uint32_t index, const Vec3& v) { SetVector(index, {v.x, v.y, v.z, 1.0f}); }

// The colour comes before the index, unlike the other setters, and both are uint32_t, so swapped
// arguments still compile. 0x80FF0000 becomes (1, 0, 0, 0.502).
void ShaderParams::SetColor(uint32_t argb, uint32_t index) {
    const auto channel = [argb](int shift) { return float((argb >> shift) & 0xFF) / 255.0f; };
    SetVector(index, {channel(16), channel(8), channel(0), channel(24)});
}

const Vec4& ShaderParams::GetVector(uint32_t index) {
    if (m_vectorDirty[index]) DeriveVector(index);
    return m_vectors[index];
}

void ShaderParams::DeriveVector(uint32_t index) {
    using namespace ShaderVector;
    // Turns a world direction by the rotation part of View; w is 0 and the length is not
    // renormalized.
    const auto direction = [this](uint32_t source) {
        const Vec3 d = D3D9::Vec3TransformNormal(Xyz(m_vectors[source]), m_matrices[ShaderMatrix::View]);
        return Vec4{d.x, d.y, d.z, 0.0f};
    };
    Vec4& out = m_vectors[index];
    switch (index) {
    case SunDirCamera: out = direction(SunDirWorld); break;
    case SunBeamsDirCamera: out = direction(SunBeamsDirWorld); break;
    case FogCoef: {
        const float* f = m_floats;
        using namespace ShaderFloat;
        // Each pair is a slope and an offset for a linear ramp over distance. Start 100 and end
        // 500 give -0.0025 and 1.25, so distance * slope + offset is 1 at 100 and 0 at 500. Start
        // and end must differ, as both terms divide by their difference.
        out = {1.0f / (f[FogStart] - f[FogEnd]), f[FogEnd] / (f[FogEnd] - f[FogStart]),
               1.0f / (f[FogStart2] - f[FogEnd2]), f[FogEnd2] / (f[FogEnd2] - f[FogStart2])};
        break;
    }
    // Runs only if the eye is read before SetView or SetVector supplies it, since nothing marks
    // this vector after construction.
    case EyePosWorld: out = {m_view.position.x, m_view.position.y, m_view.position.z, 1.0f}; break;
    case SunDirModel: {
        // The world direction taken into model space by the transposed rotation of World.
        const Matrix& w = m_matrices[ShaderMatrix::World];
        const Vec3 s = Xyz(m_vectors[SunDirWorld]);
        const Vec3 d = {Dot(Row(w, 0), s), Dot(Row(w, 1), s), Dot(Row(w, 2), s)};
        // Scale in World stretches the dot products, so the result is brought back to about unit
        // length.
        const float k = FastInvSqrt(Dot(d, d));
        out = {d.x * k, d.y * k, d.z * k, 1.0f};
        break;
    }
    case EyePosModel: {
        const Vec4 eye = GetVector(EyePosWorld);
        // WorldIT holds the inverse of World, translation included, which carries the eye from
        // world to model space.
        out = D3D9::Vec4Transform({eye.x, eye.y, eye.z, 1.0f}, Resolve(ShaderMatrix::WorldIT));
        out.w = 1.0f;
        break;
    }
    default: break;
    }
    // Also clears the mark of vectors without a case above, which simply keep their stored value.
    m_vectorDirty[index] = 0;
}

void ShaderParams::SetShadowmap(D3D9::ITexture* texture, int32_t resolution) {
    m_shadowMap = texture;
    m_shadowmapResolution = resolution;
    // The resolution must not be zero. A 1024 map gives 0.0009765625.
    m_floats[ShaderFloat::ShadowmapInvRes] = 1.0f / float(resolution);
}

void ShaderParams::SetView(const View& view) {
    m_view = view.placement;
    // Going through SetMatrix and SetVector, not plain writes, marks the products and model-space
    // values that depend on the camera.
    SetMatrix(ShaderMatrix::View, view.viewMatrix);
    SetMatrix(ShaderMatrix::Projection, view.projectionMatrix);
    const Vec3& eye = view.placement.position;
    const Vec3& forward = view.placement.rows[2];
    SetVector(ShaderVector::EyePosWorld, {eye.x, eye.y, eye.z, 1.0f});
    // The view keeps no target: the point one metre ahead of the eye stands for it.
    SetVector(ShaderVector::EyeAt, {eye.x + forward.x, eye.y + forward.y, eye.z + forward.z, 1.0f});
    // Written directly because no derived value depends on these two distances.
    m_floats[ShaderFloat::NearZ] = view.zNear;
    m_floats[ShaderFloat::FarZ] = view.zFar;
}

// Without a texture manager the old id stays. Otherwise the old id is released before the load,
// and on the first call that id is -1.
void ShaderParams::SetEnvMap(const char* name) {
    TextureManager* textures = TextureManager::Get();
    if (!textures) return;
    textures->ReleaseTexture(m_envMap);
    m_envMap = textures->LoadTexture(TextureKind::Plain, name);
}

D3D9::IBaseTexture* ShaderParams::GetEnvMapTexture() const {
    TextureManager* textures = TextureManager::Get();
    return textures ? textures->GetTexture(m_envMap) : nullptr;
}

// Release here pairs with acquire in the getter: a thread that sees the pointer also sees what was
// written to the block before it was published. Later writes to the block get no such ordering.
void SetCurrentShaderParams(ShaderParams* block) { g_current.store(block, std::memory_order_release); }
ShaderParams* GetCurrentShaderParams() { return g_current.load(std::memory_order_acquire); }

}  // namespace ZQ
