// Grass vertices, the grass render object and its shader constants.
#include "ZQ/Terrain/trGrassRenderObj.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/D3D9/d3dEffect.h"
#include "Platform/D3D9/d3dMath.h"
#include "QAR/crBytes.h"
#include "QAR/crSystem.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reDynLights.h"
#include "ZQ/Scene/reRenderQueue.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Scene/reWind.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Texture/txTexture.h"
#include "ZQ/Terrain/trQuadTree.h"
#include "ZQ/Texture/txTextureDTM.h"

namespace ZQ {

// Bakes single grass instances into shared vertex and index buffers and draws the result as one
// render object per index range. AppendGrassInstance turns, scales, tints and packs each mesh
// vertex into the 24-byte layout declared here, writes it to the scratch arrays and widens the
// slot's bounds. Positions are stored relative to a block frame, and GrassRenderObj holds the
// inverse of that frame as its transform, so baking and drawing must use the same GrassFrame. The
// object keeps its own copy of the material, gathers nearby lights in Update, and hands fade,
// shadow and wind constants to the effect in Render and OnDraw. A change to the packing in the
// bake has to be matched in the declaration and in the shader that unpacks it.
const D3D9::VertexElement kGrassVertexElements[] = {
    {0, 0, D3D9::DeclType::Short4, 0, D3D9::DeclUsage::Position, 0},
    {0, 8, D3D9::DeclType::Color, 0, D3D9::DeclUsage::Color, 0},
    {0, 12, D3D9::DeclType::Color, 0, D3D9::DeclUsage::Color, 1},
    {0, 16, D3D9::DeclType::Color, 0, D3D9::DeclUsage::TexCoord, 0},
    {0, 20, D3D9::DeclType::Short2, 0, D3D9::DeclUsage::TexCoord, 1},
    D3D9::kDeclEnd};

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr uint32_t kShadeFlag = 0x40, kCastsShadowFlag = 0x200, kReceivesShadowFlag = 0x400;
constexpr uint32_t kSinglePassFeature = 0x400000;
// Shared by all grass objects and null until SetDeclaration is called; nothing here creates or
// releases it.
D3D9::IVertexDeclaration* g_grassDeclaration = nullptr;

// Rounded half away from zero, as std::llround does, without its library call (a bake rounds
// several values per vertex). The fraction v - trunc(v) is exact in floats; a value out of the
// 64-bit range, or not a number, gets the library's answer.
inline int64_t RoundHalfAway(float v) {
    // The comparison is negated so that a NaN, for which every comparison is false, also takes the
    // library path instead of reaching the integer cast.
    if (!(std::fabs(v) < 0x1p62f)) return int64_t(std::llround(v));
    const int64_t t = int64_t(v);
    // For 2.5 the whole part is 2 and the fraction 0.5, which gives 3; for -2.5 they are -2 and
    // -0.5, which gives -3.
    const float fraction = v - float(t);
    // Without branches: which way a vertex's value rounds is as good as random.
    return t + int64_t(fraction >= 0.5f) - int64_t(fraction <= -0.5f);
}
int32_t RoundGrass(float v) { return int32_t(RoundHalfAway(v)); }
// Rounded and kept to its low 16 bits, as a 16-bit field holds it.
int16_t RoundGrass16(float v) { return int16_t(uint16_t(uint32_t(RoundHalfAway(v)))); }

// Maps -1..1 to 0..255: -1 gives 0, 0 gives 128 (127.5 rounded up) and 1 gives 255. The clamp
// catches components that stray slightly outside the range after a rotation, which would otherwise
// spill into the neighbouring byte.
uint32_t PackComponent(float c) { return uint32_t(std::clamp(RoundGrass((c + 1.0f) * 127.5f), 0, 255)); }

// The wind table: entry k is (sin, cos) of 2 pi k / 512, made once.
struct GrassWindTable {
    float sn[512], cs[512];
    GrassWindTable() {
        for (int32_t k = 0; k < 512; ++k) {
            const double a = 2.0 * 3.141592653589793 * double(k) / 512.0;
            sn[k] = float(std::sin(a));
            cs[k] = float(std::cos(a));
        }
    }
};
const GrassWindTable& WindTable() {
    // Built on the first call; the language guarantees that a local static is initialised once
    // even if several threads arrive together.
    static const GrassWindTable table;
    return table;
}

// (v, 0) turned by m, as D3D9::Vec3TransformNormal does it, term for term, but inlined into the
// bake's vertex loop.
inline D3D9::Vec3 Turn(const float v0, const float v1, const float v2, const D3D9::Matrix& m) {
    return D3D9::Vec3{v0 * m.m[0][0] + v1 * m.m[1][0] + v2 * m.m[2][0], v0 * m.m[0][1] + v1 * m.m[1][1] + v2 * m.m[2][1],
                      v0 * m.m[0][2] + v1 * m.m[1][2] + v2 * m.m[2][2]};
}

// Row r is what Turn makes of the unit vector along axis r, so row 2 is the turned (0, 0, 1).
D3D9::Vec3 GrassMatrixRow(const D3D9::Matrix& m, int r) { return D3D9::Vec3{m.m[r][0], m.m[r][1], m.m[r][2]}; }

// Writes one vertex byte by byte in little-endian order at the offsets of kGrassVertexElements:
// position at 0, the two colours at 8 and 12, the packed tint and sway at 16, the texture
// coordinates at 20.
void StoreVertex(uint8_t* v, const int16_t pos[4], uint32_t c0, uint32_t c1, uint32_t t0, const int16_t uv[2]) {
    for (int i = 0; i < 4; ++i) QAR::StoreLE16(v + 2 * i, uint16_t(pos[i]));
    QAR::StoreLE32(v + 8, c0);
    QAR::StoreLE32(v + 12, c1);
    QAR::StoreLE32(v + 16, t0);
    QAR::StoreLE16(v + 20, uint16_t(uv[0]));
    QAR::StoreLE16(v + 22, uint16_t(uv[1]));
}

// The terrain shade at the instance (x 300): how much the ground faces the sun, relative to
// level ground; 0 with the sun at or below the horizon.
int16_t TerrainShade(const GrassBakeContext& context, const GrassInstance& instance) {
    float n[3] = {0, 0, 1};
    // The instance position is relative to its block, and a block is 3200 position units wide, so
    // the block's origin is added before the terrain is sampled. Without a normal there the shade
    // is 0.
    if (!context.model->SampleTerrainNormal(context.bx * 3200 + instance.position.x,
                                            context.by * 3200 + instance.position.y, n))
        return 0;
    const D3D9::Vec3 nn = D3D9::Vec3Normalize(D3D9::Vec3{n[0], n[1], n[2]});
    // Without a hook the light falls straight down. The vector is the direction the light travels,
    // so it is negated below to point at the sun.
    float sun[3] = {0, 0, -1};
    if (GetGrassHooks().sunDirection) GetGrassHooks().sunDirection(sun);
    const D3D9::Vec3 l = D3D9::Vec3Normalize(D3D9::Vec3{-sun[0], -sun[1], -sun[2]});
    if (l.z <= 0.0f) return 0;
    const float dot = std::max(nn.x * l.x + nn.y * l.y + nn.z * l.z, 0.0f);
    // Level ground has a dot product equal to l.z and so always gets 300, whatever the sun's
    // height. With l.z at 0.5, a slope facing the sun squarely has a dot product of 1 and gets
    // 600. The check above keeps the divisor positive.
    return RoundGrass16(dot / l.z * 300.0f);
}

// Grows the slot's box by a sphere of radius r around q0; the first sphere replaces whatever the
// box held, since boundsValid is still false. Centre and radius are then derived afresh from the
// box, the radius being half its diagonal: a single sphere of radius 1 gives a box of -1..1 and a
// radius of about 1.73.
void MergeBounds(GrassSlot& slot, const float q0[3], float r) {
    for (int i = 0; i < 3; ++i) {
        const float lo = q0[i] - r, hi = q0[i] + r;
        slot.boxMin[i] = slot.boundsValid ? std::min(slot.boxMin[i], lo) : lo;
        slot.boxMax[i] = slot.boundsValid ? std::max(slot.boxMax[i], hi) : hi;
    }
    slot.boundsValid = true;
    float d2 = 0;
    for (int i = 0; i < 3; ++i) {
        slot.centre[i] = (slot.boxMin[i] + slot.boxMax[i]) * 0.5f;
        const float d = slot.boxMax[i] - slot.centre[i];
        d2 += d * d;
    }
    slot.radius = std::sqrt(d2);
}

}  // namespace

// Puts x in bits 16 to 23, y in 8 to 15 and z in 0 to 7, so a Color element hands them to the
// shader as its first three components in that order. The top byte stays 0, and the bake relies on
// that when it ORs a tint byte into it.
uint32_t PackGrassDirection(float x, float y, float z) {
    return (PackComponent(x) << 16) | (PackComponent(y) << 8) | PackComponent(z);
}

uint32_t PackGrassVector4(float x, float y, float z, float w) {
    return (PackComponent(w) << 24) | PackGrassDirection(x, y, z);
}

// Derives the tint from the position alone, so a rebake gives the same grass the same colour. The
// bytes of the three floats are summed into a seed, which a linear congruential generator,
// wrapping at 32 bits, turns into three 16-bit numbers.
GrassTint PickGrassColor(const float p[3]) {
    uint8_t bytes[12];
    std::memcpy(bytes, p, sizeof(bytes));
    uint32_t state = 0;
    for (uint8_t b : bytes) state += b;
    int32_t r[3];
    for (int32_t& v : r) {
        state = state * 1664525u + 1013904223u;
        v = int32_t(state & 0xFFFF);
    }
    const uint32_t lo = uint32_t(Vars::zq_GrassColorPercentMin.Get()), hi = uint32_t(Vars::zq_GrassColorPercentMax.Get());
    const auto pick = [&](int shift, int32_t random) {
        const int32_t l = int32_t((lo >> shift) & 0xFF), h = int32_t((hi >> shift) & 0xFF);
        // Scales a random 0..65535 into the range from l up to just below h: with 50 and 100, a
        // random value of 32768 gives 75 and 65535 gives 99. Equal limits always give that limit.
        return uint8_t(l + ((random * (h - l)) >> 16));
    };
    GrassTint t;
    t.c2 = pick(16, r[0]);
    t.c1 = pick(8, r[1]);
    t.c0 = pick(0, r[2]);
    return t;
}

// Computes how far a vertex leans in the wind, as two signed byte values. It uses the mesh's own
// unturned, unscaled coordinates; the amount grows with the height v[2], so a vertex at height 0
// does not move.
void GrassSway(const float p[3], const float v[3], int32_t& a, int32_t& b) {
    // The factor is 512 / (4 pi), so the phase goes once round the table every 12.57 units of the
    // summed coordinates. The mask wraps the index, negative values included, into 0..511.
    const int32_t k = RoundGrass((p[0] + p[1] + v[0] + v[1]) * 40.743664f) & 511;
    const GrassWindTable& table = WindTable();
    const float sn = table.sn[k], cs = table.cs[k];
    // Together with the division by 16 this makes 128 steps per unit of height: at height 0.5 and
    // a sine of 1 the result is 1024 / 16 = 64. At height 1 it would be 128, which the clamp holds
    // at 127.
    const float h = v[2] * 2048.0f;
    // Divided by 16 toward zero, as the integer division does.
    a = std::clamp(int32_t(RoundGrass16(sn * h)) / 16, -128, 127);
    b = std::clamp(int32_t(RoundGrass16(cs * h)) / 16, -128, 127);
}

bool IsGrassUpFacing(const float n[3]) { return n[0] < 0.001f && n[1] < 0.001f && n[2] > 0.999f; }

// Tests the normals once per mesh, so that the bake can reuse one packed direction per instance
// for the flagged vertices instead of turning each normal. It has to run again whenever the mesh's
// vertices change.
void ComputeGrassUpFacing(GrassClassGeometry& g) {
    g.upFacing.assign(size_t(std::max(g.mesh.vertexCount, 0)), 0);
    // The bake does not look at the flags of a mesh with a tangent frame, so they stay 0.
    if (g.mesh.tangentFrame) return;
    const size_t stride = MeshGeometry::kFloatsPerVertex;
    for (size_t i = 0; i < g.upFacing.size() && (i + 1) * stride <= g.mesh.vertices.size(); ++i)
        g.upFacing[i] = IsGrassUpFacing(&g.mesh.vertices[i * stride + MeshGeometry::kNormal]) ? 1 : 0;
}

// Returns false only when the slot has no room, and then before anything is written, so the same
// instance can be appended to another slot. An instance without geometry counts as done. Vertices
// and indices go to the scratch arrays, while the slot receives only the new counts and bounds.
bool AppendGrassInstance(GrassSlot& slot, GrassScratch& scratch, const GrassInstance& instance,
                         const GrassClassGeometry* g, uint32_t materialFlags, const GrassBakeContext& context) {
    if (!g) return true;
    const MeshGeometry& mesh = g->mesh;
    // With >=, the counts stay below the maximum: at 900 of 1000 vertices a mesh of 99 still fits
    // and one of 100 does not.
    if (slot.usedVertices + mesh.vertexCount >= slot.maxVertices || slot.usedIndices + mesh.indexCount >= slot.maxIndices)
        return false;
    // Instances are stored as integers: positions in hundredths of a world unit, the size in
    // percent, the axis in 4096ths and the angle in degrees.
    const float p[3] = {float(instance.position.x) * 0.01f, float(instance.position.y) * 0.01f,
                        float(instance.position.z) * 0.01f};
    const float scale = float(instance.size) * 0.01f;
    const D3D9::Vec3 axis{float(instance.axis[0]) / 4096.0f, float(instance.axis[1]) / 4096.0f,
                          float(instance.axis[2]) / 4096.0f};
    const D3D9::Matrix R = D3D9::MatrixRotationAxis(axis, float(instance.angle) * kPi / 180.0f);
    // Instances without the shade flag, or baked without a terrain model, carry the constant 1 in
    // the fourth position component.
    const int16_t w = (materialFlags & kShadeFlag) && context.model ? TerrainShade(context, instance) : int16_t(1);
    const D3D9::Vec3 up = GrassMatrixRow(R, 2);
    const uint32_t upPacked = PackGrassDirection(up.x, up.y, up.z);
    const GrassTint tint = PickGrassColor(p);
    const GrassFrame& f = context.frame;
    const size_t stride = MeshGeometry::kFloatsPerVertex;
    const bool tangents = mesh.tangentFrame != 0;
    for (int32_t i = 0; i < mesh.vertexCount; ++i) {
        const float* v = &mesh.vertices[size_t(i) * stride];
        int32_t a = 0, b = 0;
        GrassSway(p, v, a, b);
        const D3D9::Vec3 rp = Turn(v[0], v[1], v[2], R);
        const float world[3] = {rp.x * scale + p[0], rp.y * scale + p[1], rp.z * scale + p[2]};
        int16_t pos[4];
        // Position relative to the frame's centre, in 300ths of a frame unit. RoundGrass16 wraps
        // instead of saturating, so the frame must keep scaled coordinates within about 109 units
        // (32767 / 300) of the centre.
        for (int c = 0; c < 3; ++c) pos[c] = RoundGrass16((world[c] - f.centre[c]) * f.scale * 300.0f);
        pos[3] = w;
        uint32_t c0 = 0, c1 = 0;
        const float* n = v + MeshGeometry::kNormal;
        if (tangents) {
            const D3D9::Vec3 t = Turn(n[0], n[1], n[2], R);
            // Here the normal's fourth component fills the top byte of the first colour, and the
            // turned frame vector takes the low three bytes of the second. Without a tangent frame
            // those bytes stay 0.
            c0 = PackGrassVector4(t.x, t.y, t.z, n[3]);
            const float* fr = v + MeshGeometry::kTangentFrame;
            const D3D9::Vec3 rf = Turn(fr[0], fr[1], fr[2], R);
            c1 = PackGrassDirection(rf.x, rf.y, rf.z);
        } else if (size_t(i) < g->upFacing.size() && g->upFacing[size_t(i)]) {
            c0 = upPacked;
        } else {
            const D3D9::Vec3 rn = Turn(n[0], n[1], n[2], R);
            c0 = PackGrassDirection(rn.x, rn.y, rn.z);
        }
        c1 |= uint32_t(tint.c0) << 24;
        // Sway values are shifted by 128 to fit an unsigned byte, so 128 means no lean and 64 is
        // stored as 192. The three tint bytes are spread over the bits left free here and the top
        // byte of c1.
        const uint32_t t0 = uint32_t(tint.c2) | uint32_t(b + 128) << 8 | uint32_t(a + 128) << 16 | uint32_t(tint.c1) << 24;
        // In 5000ths, so a 16-bit value reaches texture coordinates up to about 6.55 either way.
        const int16_t uv[2] = {RoundGrass16(v[MeshGeometry::kUV] * 5000.0f), RoundGrass16(v[MeshGeometry::kUV + 1] * 5000.0f)};
        StoreVertex(&scratch.vertices[size_t(slot.usedVertices + i) * kGrassVertexBytes], pos, c0, c1, t0, uv);
    }
    // Indices are rebased onto the slot's earlier vertices, which is why drawing uses a base
    // vertex of 0. They are 16 bits wide, so a slot must not hold more vertices than that can
    // address.
    for (int32_t i = 0; i < mesh.indexCount; ++i)
        scratch.indices[size_t(slot.usedIndices + i)] = uint16_t(mesh.indices[size_t(i)] + slot.usedVertices);
    slot.usedVertices += mesh.vertexCount;
    slot.usedIndices += mesh.indexCount;
    // The bounds live in the block frame like the stored positions: the instance's origin is moved
    // and scaled, and the mesh radius is scaled by both the frame and the instance. A sphere
    // around the origin needs no allowance for the rotation.
    const float q0[3] = {(p[0] - f.centre[0]) * f.scale, (p[1] - f.centre[1]) * f.scale, (p[2] - f.centre[2]) * f.scale};
    MergeBounds(slot, q0, f.scale * scale * mesh.radius);
    return true;
}

// ---- Shader constants ----

void GrassShaderData::Bind(Shader* shader) {
    D3D9::IEffect* fx = shader ? shader->GetEffect() : nullptr;
    const auto find = [fx](const char* name) { return fx ? fx->GetParameterByName({}, name) : D3D9::EffectHandle{}; };
    grassCoef = find("GrassCoef");
    shadowRangeSq = find("ShadowRangeSq");
    windPhase = find("WindPhase");
}

// Attaches the grass data to the shader on first use and finds it there later. The cast gives null
// if the shader already carries data of another type, so callers must check the result.
GrassShaderData* GetGrassShaderData(Shader& shader) {
    if (!shader.GetShaderData()) shader.SetShaderData(new GrassShaderData);
    return dynamic_cast<GrassShaderData*>(shader.GetShaderData());
}

// The first two terms are chosen so that x + y * d * d rises from 0 at fadeMin to 1 at fadeMax,
// with no square root needed. For 30 and 50 they are -900 / 1600 = -0.5625 and 1 / 1600 =
// 0.000625: a squared distance of 900 gives 0 and 2500 gives 1. The third term is the deviation
// divided by the world scale.
D3D9::Vec4 GrassFadeCoef(int32_t fadeMin, int32_t fadeMax, int32_t deviation, float worldScale) {
    const float deviationTerm = worldScale != 0.0f ? float(deviation) / worldScale : 0.0f;
    // Multiplied in 64 bits, since the square of a large range setting would overflow 32.
    const float min2 = float(int64_t(fadeMin) * fadeMin), max2 = float(int64_t(fadeMax) * fadeMax);
    // An empty range would divide by zero: no fade then.
    if (max2 == min2) return D3D9::Vec4{0, 0, deviationTerm, 0};
    return D3D9::Vec4{-min2 / (max2 - min2), 1.0f / (max2 - min2), deviationTerm, 0};
}

D3D9::Vec4 GrassWindPhase(int64_t clockMs) {
    const WindVector w = ComputeWindVector(Vars::zq_GrassWindPeriod.Get(), Vars::zq_GrassWindCoefX.Get(),
                                           Vars::zq_GrassWindCoefY.Get(), clockMs);
    return D3D9::Vec4{w.v[0], w.v[1], w.v[2], w.v[3]};
}

// ---- GrassRenderObj ----

void GrassRenderObj::SetDeclaration(D3D9::IVertexDeclaration* declaration) { g_grassDeclaration = declaration; }
D3D9::IVertexDeclaration* GrassRenderObj::GetDeclaration() { return g_grassDeclaration; }

// Sets up the object for one index range of a slot. The slot is held by reference and must outlive
// the object.
GrassRenderObj::GrassRenderObj(const Material& material, GrassSlot& slot, int32_t /*firstVertex*/, int32_t vertexEnd,
                               int32_t firstIndex, int32_t indexEnd, float meshRadius, const GrassFrame& frame)
    : m_slot(slot), m_firstIndex(firstIndex), m_vertexEnd(vertexEnd), m_indexEnd(indexEnd),
      m_radius{0, 0, 0, meshRadius} {
    // A placeholder until SetBounds computes the real box; Update collects lights with it, so the
    // bounds should be set first.
    m_intBox.min = QAR::Point{0, 0, QAR::NoZ};
    m_intBox.max = QAR::Point{0, 0, QAR::NoZ};
    // A private copy, because the effect file, features and instance count changed below must not
    // reach the caller's material. The key has to be complete before SetMaterial is called with
    // it.
    m_ownMaterial = new Material();
    m_ownMaterial->Assign(material);
    m_ownMaterial->key.file = QAR::StrID(kEffectFile);
    // Unblended grass needs no second pass; blended grass draws in two unless every grass is
    // asked to draw single-pass.
    if (Vars::zq_SinglePassGrass.Get() || m_ownMaterial->blendMode == 0)
        m_ownMaterial->key.desc.features |= kSinglePassFeature;
    m_ownMaterial->instanceCount = 1;
    SetAlphaTest((m_ownMaterial->flags & 0x2) != 0);
    SetTranslucentFirst((m_ownMaterial->flags & 0x8) != 0);
    SetWindKind(WindKind::Grass);

    // The inverse of the block frame, moved to the block's origin.
    m_transform.SetScale(1.0f / frame.scale);
    // The bake stored (position - centre) * scale, so drawing divides by the scale, adds the
    // centre and then the block's origin, 32 world units per block. With centre x 16 and bx 2, a
    // stored 0 lands at 80.
    m_transform.SetPosition(frame.centre[0] + float(slot.bx) * 32.0f, frame.centre[1] + float(slot.by) * 32.0f,
                            frame.centre[2]);
    m_unpackCoef = D3D9::Vec4{0, 0, 0, 1.0f / frame.scale};
    AddInstanceDataToOps(QAR::StrID("UnpackCoef"), &m_unpackCoef);
    AddInstanceDataToOps(QAR::StrID("ColorModifier"), &m_colour);
    // Off the device thread a resolution that needs new shaders waits for it.
    IRenderOp::SetMaterial(m_ownMaterial, this, m_ownMaterial);
    SetOpsCallback(this);
    // The key is built from the slot's device buffers as they are now, so they should have been
    // made before the object.
    SetSortKey(MakeRenderSortKey(slot.vertexBuffer.GetDeviceBuffer(), 0, slot.indexBuffer.GetDeviceBuffer(),
                                 uint32_t(firstIndex)));
}

GrassRenderObj::~GrassRenderObj() {
    // Runs before the delete because the textures are reached through the material.
    m_ownMaterial->ReleaseTextures();
    delete m_ownMaterial;
}

// Takes bounds in the block frame, as MergeBounds leaves them in the slot, and derives the world
// sphere and the integer box from them.
void GrassRenderObj::SetBounds(const float boxMin[3], const float boxMax[3], const float centre[3], float radius) {
    for (int i = 0; i < 3; ++i) {
        m_box[i] = boxMin[i];
        m_box[i + 3] = boxMax[i];
        m_sphere[i] = centre[i];
    }
    m_sphere[3] = radius;
    UpdateWorldSphere();
    const float r = radius / m_transform.scale;
    SetSize(r * r);
    const D3D9::Matrix world = m_transform.ToMatrix();
    // Transforming two corners is enough because the transform set up in the constructor only
    // scales and moves; a rotation would need all eight.
    const D3D9::Vec3 lo = D3D9::Vec3TransformCoord(D3D9::Vec3{boxMin[0], boxMin[1], boxMin[2]}, world);
    const D3D9::Vec3 hi = D3D9::Vec3TransformCoord(D3D9::Vec3{boxMax[0], boxMax[1], boxMax[2]}, world);
    const auto units = [](float v) { return SaturateToInt(double(v) * 100.0 + 0.1); };
    // World units times 100, the unit of the instance positions; Update looks for lights in this
    // box.
    m_intBox.min = QAR::Point{units(lo.x), units(lo.y), units(lo.z)};
    m_intBox.max = QAR::Point{units(hi.x), units(hi.y), units(hi.z)};
}

void GrassRenderObj::SetMaterials(Material* material) { IRenderOp::SetMaterial(material, this, material); }

// Returns whether the object was offered to the queue, so it is true even when a full queue
// dropped it. Grass is left out of reflections.
bool GrassRenderObj::AddToQueue(IRenderQueue* queue) {
    if (!queue || !Vars::zq_RenderGrass.Get() || queue->GetPass() == SceneView::Reflection) return false;
    // A slot whose buffers could not be made has nothing to draw from.
    if (!m_slot.vertexBuffer.GetDeviceBuffer() || !m_slot.indexBuffer.GetDeviceBuffer()) return false;
    (void)queue->Add(this, false);  // a full queue drops the op for this frame; nothing to undo
    return true;
}

bool GrassRenderObj::IsShadowExcluded() const { return !CastsShadow(); }
bool GrassRenderObj::CastsShadow() const { return (m_ownMaterial->flags & kCastsShadowFlag) != 0; }
bool GrassRenderObj::ReceivesShadow() const { return (m_ownMaterial->flags & kReceivesShadowFlag) != 0; }

void GrassRenderObj::GetLocalSphere(float out[4]) const { std::copy(m_sphere, m_sphere + 4, out); }

void GrassRenderObj::GetLocalBox(float out[6]) const { std::copy(m_box, m_box + 6, out); }

// Adds the shadow-receiving flag whatever the caller passes, so it cannot be switched off through
// here.
void GrassRenderObj::SetFlags(uint32_t flags) { IRenderObj::SetFlags(flags | RenderFlag::ReceivesShadows); }

// The object is its own and only op, so any index gets the same answer. The cast is needed because
// the method is const but hands out a mutable op.
IRenderOp* GrassRenderObj::GetOp(uint32_t) const { return const_cast<GrassRenderObj*>(this); }

// The material's opacity is a percentage and the object's a fraction: 80 and 0.5 give 0.4.
float GrassRenderObj::GetVisibility() const { return float(m_ownMaterial->opacity) * GetOpacity() * 0.01f; }

// The threshold sits just below 1 so that rounding in the product does not turn opaque grass
// translucent.
bool GrassRenderObj::IsTranslucent() const { return GetVisibility() < 0.999f || m_ownMaterial->blendMode != 0; }

void GrassRenderObj::GetGeometry(uint32_t& vertexCount, IndexBuffer*& indices, uint32_t& startIndex,
                                 uint32_t& indexCount, D3D9::PrimitiveType& type) {
    // The end of the vertex range, not the object's own number of vertices: indices count from the
    // start of the buffer, so an object using vertices 200 to 299 reports 300.
    vertexCount = uint32_t(m_vertexEnd);
    indices = &m_slot.indexBuffer;
    startIndex = uint32_t(m_firstIndex);
    indexCount = uint32_t(m_indexEnd - m_firstIndex);
    type = D3D9::PrimitiveType::TriangleList;
}

void GrassRenderObj::GetVertexBuffer(VertexBuffer*& buffer, uint32_t& baseVertex) {
    buffer = &m_slot.vertexBuffer;
    baseVertex = 0;
}

D3D9::IVertexDeclaration* GrassRenderObj::GetVertexDecl(int32_t, bool) { return g_grassDeclaration; }

void GrassRenderObj::Render(Shader* shader, int32_t queuePass, int32_t) {
    if (!shader) return;
    const D3D9::Matrix world = m_transform.ToMatrix();
    // Only passes 0 to 3 have a slot; any other value uses slot 0.
    const uint32_t slot = queuePass >= 0 && queuePass < 4 ? uint32_t(queuePass) : 0;
    shader->SetObjectParams(world, m_material, m_instanceData, m_instanceDataCount, GetRenderFlags(), slot);
    GrassShaderData* data = GetGrassShaderData(*shader);
    D3D9::IEffect* fx = shader->GetEffect();
    if (!data || !fx) return;
    if (data->grassCoef) {
        // The transform scales evenly and does not turn, so the first matrix element is the world
        // scale.
        const D3D9::Vec4 coef = GrassFadeCoef(Vars::zq_GrassFadeRangeMin.Get(), Vars::zq_GrassFadeRangeMax.Get(),
                                              Vars::zq_GrassDeviation.Get(), world.m[0][0]);
        (void)fx->SetVector(data->grassCoef, coef);  // the handle is the effect's own: it takes it
    }
    if (data->shadowRangeSq) {
        // Without a hook the range is 0. It is passed squared, to be compared with squared
        // distances.
        const float range = GetGrassHooks().shadowRange ? GetGrassHooks().shadowRange() : 0.0f;
        (void)fx->SetFloat(data->shadowRangeSq, range * range);  // the handle is the effect's own
    }
}

void GrassRenderObj::OnDraw(Shader* shader, IRenderOp* op) {
    // Set before the shader check, so the cull mode is right for this material even without a
    // shader. Material flag 0x1 makes the grass visible from both sides.
    if (RenderDevice* device = RenderDevice::Get())
        device->SetRenderState(D3D9::RenderState::CullMode,
                               uint32_t((m_ownMaterial->flags & 0x1) ? D3D9::CullMode::None : D3D9::CullMode::CounterClockwise));
    if (!shader) return;
    if (Vars::zq_GrassWind.Get() && op && op->GetWindKind() == WindKind::Grass) {
        GrassShaderData* data = GetGrassShaderData(*shader);
        if (data && data->windPhase && shader->GetEffect()) {
            const GrassHooks& hooks = GetGrassHooks();
            // With game time chosen but no clock hook, the time stays 0 and the wind phase does
            // not advance.
            const int64_t clock = Vars::zq_WindGameTime.Get() ? (hooks.gameClock ? hooks.gameClock() : 0)
                                                               : int64_t(QAR::GetTimeMs());
            (void)shader->GetEffect()->SetVector(data->windPhase, GrassWindPhase(clock));  // the effect's own handle
        }
    }
    // Lights are kept in two halves; this reads the one CurrentFrameHalf names at draw time, which
    // Update must have filled.
    const int32_t half = CurrentFrameHalf();
    shader->SetPointLights(m_lightPositions[half], m_lightColours[half], uint32_t(m_lightCount[half]));
}

// Refreshes what depends on the viewer's distance: wanted texture detail, the op's distance and
// the lights. Texture requests are made on the device thread only.
void GrassRenderObj::Update(float distance) {
    if (IsDeviceThread()) {
        const GrassHooks& hooks = GetGrassHooks();
        const float factor = hooks.screenSizeFactor ? hooks.screenSizeFactor() : 0.0f;
        // Approximate size on screen, twice the projected radius: radius 2 at distance 40 with a
        // factor of 500 gives 50. The distance is held at 1 or more, so standing inside the grass
        // does not divide by zero.
        const float size = m_radius.w / std::max(distance, 1.0f) * factor * 2.0f;
        TextureManager* textures = TextureManager::Get();
        if (textures && textures->IsDTMEnabled() && size > float(Streaming::PriorityThreshold()))
            textures->RequestMaterialTextures(m_ownMaterial, size);
    }
    IRenderOp::SetDistance(distance);
    const int64_t counter = int64_t(GetLightVersion());
    // The light list is reused until the light version passes m_lightsFrame. A list collected at
    // version 100 is renewed at 102 if it found lights, but only at 111 if it found none, which
    // spares unlit grass most of the searches.
    if (counter > m_lightsFrame) {
        (void)CollectLightsInBox(m_intBox, std::min<int32_t>(Vars::zq_MaxObjectLights.Get(), 3), m_lights);  // the list is what counts
        m_lightsCollected = int32_t(std::min<size_t>(m_lights.size(), 3));
        m_lightsFrame = int32_t(counter + (m_lightsCollected > 0 ? 1 : 10));
    }
    const int32_t half = CurrentFrameHalf();
    // Copied on every update, even when the list is reused, so that the current half is filled and
    // changes in a light's position or colour show at once.
    m_lightCount[half] = m_lightsCollected;
    for (int32_t i = 0; i < m_lightsCollected; ++i)  // a gone light reads zeros
        (void)GetLightShaderConstants(m_lights[size_t(i)], m_lightColours[half][i], m_lightPositions[half][i]);
}

}  // namespace ZQ
