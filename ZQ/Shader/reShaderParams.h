// The shader parameter block of one scene view: every scene-wide matrix, float and vector an
// effect may declare, known to effects by a fixed semantic name. Products, inverses and
// model-space values are derived lazily from dirty marks. Shaders read the current block when
// they commit scene and object parameters.
#pragma once

#include <cstdint>

#include "Platform/D3D9/d3dMath.h"
#include "ZQ/Device/reTransform.h"

namespace D3D9 {
class IBaseTexture;
class ITexture;
}

namespace ZQ {

struct View;

namespace ShaderMatrix {
enum : uint32_t {
    World, WorldIT, View, ViewIT, Projection, WorldView, ViewProjection, WorldViewProjection,
    LightView, LightProjection, LightWorldView, LightViewProjection, LightWorldViewProjection,
    LightWorldViewProjectionPersp, LightViewProjectionPersp, SpecEnvmapTransform, Count
};
}
namespace ShaderFloat {
enum : uint32_t {
    NearZ, FarZ, FogStart, FogEnd, FogStart2, FogEnd2, ShadowmapRange, ShadowmapInvRes, ShadowDarkness,
    Time, ShadowBias, WindPower, Count
};
}
namespace ShaderVector {
enum : uint32_t {
    SunDirWorld, SunDirCamera, SunBeamsDirWorld, SunBeamsDirCamera, SunColor, SunBackColor, SkyColor,
    SkyColorUnits, SunRealColor, SunRealBackColor, FogColor, FogColor2, FogCoef, EyePosWorld, HeightFog,
    PostProcBloom, PostProcBloomScene, PostProcBloomColor, PostProcSSAOParams, DiffuseDesat, SunDirModel,
    EyePosModel, EyeAt, DebugConst, Count
};
}

// The semantic names effects declare, by index.
extern const char* const kShaderMatrixNames[ShaderMatrix::Count];
extern const char* const kShaderFloatNames[ShaderFloat::Count];
extern const char* const kShaderVectorNames[ShaderVector::Count];

// Marks a matrix change sets on the matrices derived from it.
namespace ShaderDirty {
constexpr uint32_t World = 0xB4A2;
constexpr uint32_t View = 0xE8;
constexpr uint32_t Projection = 0xC0;
constexpr uint32_t LightView = 0x7C00;
constexpr uint32_t LightProjection = 0x7800;
}  // namespace ShaderDirty

// How the light projection maps the map: 2, or 3 when the determinant of its upper-left 2x2 block
// is below 0.00001 (the projection mirrors the image, so front and back faces swap; the shadow
// bias reads it).
namespace ShadowProjection {
constexpr int32_t Initial = 1;
constexpr int32_t Perspective = 2;
constexpr int32_t Degenerate = 3;
}  // namespace ShadowProjection
// Row 1 column 1 times row 2 column 2 minus row 2 column 1 times row 1 column 2.
float UpperLeftDeterminant(const D3D9::Matrix& m);
// The kind of a light projection matrix.
int32_t ShadowProjectionKindOf(const D3D9::Matrix& m);

class ShaderParams {
public:
    ShaderParams();
    void Copy(const ShaderParams& other) { *this = other; }

    void SetMatrix(uint32_t index, const D3D9::Matrix& m);
    // Recomputes a derived matrix when it is marked, and clears the mark (a base matrix's mark
    // tells the upload it changed).
    const D3D9::Matrix& GetMatrix(uint32_t index);
    uint32_t GetMatrixDirtyMask() const { return m_matrixDirty; }

    void SetFloat(uint32_t index, float value);
    float GetFloat(uint32_t index) const { return m_floats[index]; }

    void SetVector(uint32_t index, const D3D9::Vec4& v);
    // w becomes 1.
    void SetVector3(uint32_t index, const D3D9::Vec3& v);
    // Packed ARGB to (red, green, blue, alpha) / 255.
    void SetColor(uint32_t argb, uint32_t index);
    const D3D9::Vec4& GetVector(uint32_t index);
    bool IsVectorDirty(uint32_t index) const { return m_vectorDirty[index] != 0; }

    // The texture is the shadow system's; the block does not hold a reference.
    void SetShadowmap(D3D9::ITexture* texture, int32_t resolution);
    D3D9::ITexture* GetShadowmap() const { return m_shadowMap; }
    int32_t GetShadowmapResolution() const { return m_shadowmapResolution; }
    int32_t GetShadowProjectionKind() const { return m_shadowProjectionKind; }
    void SetShadowProjectionKind(int32_t kind) { m_shadowProjectionKind = kind; }
    // The environment map effects bind to "EnvMap": the previous texture id is released and the
    // named texture loaded through the texture manager.
    void SetEnvMap(const char* name);
    int32_t GetEnvMap() const { return m_envMap; }
    // The device texture of the environment map (the error texture when none is set); null
    // without a texture manager.
    D3D9::IBaseTexture* GetEnvMapTexture() const;

    // The camera: placement, View and Projection, eye and look-at point, near and far distances.
    void SetView(const View& view);
    const Transform& GetViewTransform() const { return m_view; }

    // Clip space to texture coordinates.
    static const D3D9::Matrix& ScaleBias();

private:
    const D3D9::Matrix& Resolve(uint32_t index);
    void Derive(uint32_t index);
    void DeriveVector(uint32_t index);
    void MarkVector(uint32_t index) { m_vectorDirty[index] = 1; }

    D3D9::Matrix m_matrices[ShaderMatrix::Count];
    uint32_t m_matrixDirty = 0xFFFFFFFFu;
    float m_floats[ShaderFloat::Count] = {};
    D3D9::Vec4 m_vectors[ShaderVector::Count];
    uint8_t m_vectorDirty[ShaderVector::Count];
    D3D9::ITexture* m_shadowMap = nullptr;
    int32_t m_shadowmapResolution = 0;
    int32_t m_envMap = -1;  // texture id; -1 none
    int32_t m_shadowProjectionKind = ShadowProjection::Initial;
    Transform m_view;
};

// The block shaders read; null until a block is made current.
void SetCurrentShaderParams(ShaderParams* block);
ShaderParams* GetCurrentShaderParams();

}  // namespace ZQ
