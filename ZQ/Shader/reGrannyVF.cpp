// The vertex-format table, format selection, quantisation and packers: plain memory, no device
// (the art tool packs through them too); the declarations are made in reGrannyVFDecl.cpp.
#include "ZQ/Shader/reGrannyVF.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "Platform/Granny/grObject.h"
#include "QAR/crString.h"

namespace ZQ {

namespace {

using D3D9::DeclType;
using D3D9::DeclUsage;
using D3D9::VertexElement;
using Granny::DataTypeDefinition;

// Every element reads from stream 0 with the default method.
constexpr VertexElement E(uint16_t offset, DeclType type, DeclUsage usage, uint8_t index = 0) {
    return {0, offset, type, 0, usage, index};
}
constexpr DeclType S4 = DeclType::Short4, S2 = DeclType::Short2, C = DeclType::Color;
constexpr DeclUsage Pos = DeclUsage::Position, Tex = DeclUsage::TexCoord, Col = DeclUsage::Color;

// In the unskinned formats the position's fourth short, at byte 6, is the instance index rather
// than a coordinate.
const VertexElement kNUV[] = {E(0, S4, Pos), E(8, S2, Tex), E(12, C, Col), D3D9::kDeclEnd};
const VertexElement kNUVS[] = {E(0, S4, Pos), E(8, S4, Tex), E(16, C, Col), D3D9::kDeclEnd};
const VertexElement kNUV2S[] = {E(0, S4, Pos), E(8, S4, Tex), E(16, S2, Tex, 1), E(20, C, Col), D3D9::kDeclEnd};
// One declaration serves TSUVS and TSUV2: the Short4 at byte 8 holds the first texture
// coordinates, then at byte 12 either the noise pair or the second coordinates. The skinned
// declarations are shared in the same way.
const VertexElement kTSUV[] = {E(0, S4, Pos), E(8, S4, Tex), E(16, C, Col), E(20, C, Col, 1), D3D9::kDeclEnd};
const VertexElement kTSUV2S[] = {E(0, S4, Pos), E(8, S4, Tex), E(16, S2, Tex, 1), E(20, C, Col), E(24, C, Col, 1),
                                 D3D9::kDeclEnd};
const VertexElement kTSUV3S[] = {E(0, S4, Pos), E(8, S4, Tex), E(16, S4, Tex, 1), E(24, C, Col), E(28, C, Col, 1),
                                 D3D9::kDeclEnd};
const VertexElement kSKINNUV[] = {E(0, S4, Pos), E(8, S4, Tex), E(16, C, Col), E(20, C, DeclUsage::BlendIndices),
                                  E(24, C, DeclUsage::BlendWeight), D3D9::kDeclEnd};
const VertexElement kSKINTSUV[] = {E(0, S4, Pos), E(8, S4, Tex), E(16, C, Col), E(20, C, Col, 1),
                                   E(24, C, DeclUsage::BlendIndices), E(28, C, DeclUsage::BlendWeight),
                                   D3D9::kDeclEnd};

// Members of the run-time's float vertices, and of the packed ones.
constexpr int32_t kF = Granny::kReal32Member;
constexpr DataTypeDefinition kP{kF, "Position", 3}, kN{kF, "Normal", 3}, kT{kF, "Tangent", 3}, kB{kF, "Binormal", 3},
    kUV0{kF, "TextureCoordinates0", 2}, kUV1{kF, "TextureCoordinates1", 2}, kUV2{kF, "TextureCoordinates2", 2},
    kW{Granny::kUNormUInt8Member, "BoneWeights", 4}, kI{Granny::kUInt8Member, "BoneIndices", 4},
    kEnd{Granny::kEndMember, nullptr, 0};
constexpr int32_t kS = Granny::kInt16Member, kD = Granny::kNormalUInt8Member;
constexpr DataTypeDefinition kPP{kS, "Position", 4}, kPUV0{kS, "TextureCoordinates0", 2},
    kPUV1{kS, "TextureCoordinates1", 2}, kPUV2{kS, "TextureCoordinates2", 2}, kPNoise{kS, "Noise", 2},
    kPN{kD, "Normal", 4}, kPT{kD, "Tangent", 4}, kPB{kD, "Binormal", 4}, kPad{Granny::kUInt8Member, "Pad", 4};

// Member order is the memory order PackVertex reads by fixed offsets, so changing a list means
// changing the offsets there and the source stride in kFormats.
const DataTypeDefinition kSrcNUV[] = {kP, kN, kUV0, kEnd};
const DataTypeDefinition kSrcNUV2[] = {kP, kN, kUV0, kUV1, kEnd};
const DataTypeDefinition kSrcTSUV[] = {kP, kN, kT, kB, kUV0, kEnd};
const DataTypeDefinition kSrcTSUV2[] = {kP, kN, kT, kB, kUV0, kUV1, kEnd};
const DataTypeDefinition kSrcTSUV3[] = {kP, kN, kT, kB, kUV0, kUV1, kUV2, kEnd};
const DataTypeDefinition kSrcSKINNUV[] = {kP, kW, kI, kN, kUV0, kEnd};
const DataTypeDefinition kSrcSKINNUV2[] = {kP, kW, kI, kN, kUV0, kUV1, kEnd};
const DataTypeDefinition kSrcSKINTSUV[] = {kP, kW, kI, kN, kT, kB, kUV0, kEnd};
const DataTypeDefinition kSrcSKINTSUV2[] = {kP, kW, kI, kN, kT, kB, kUV0, kUV1, kEnd};

const DataTypeDefinition kPkNUV[] = {kPP, kPUV0, kPN, kEnd};
const DataTypeDefinition kPkNUVS[] = {kPP, kPUV0, kPNoise, kPN, kPad, kEnd};
const DataTypeDefinition kPkNUV2S[] = {kPP, kPUV0, kPUV1, kPNoise, kPN, kEnd};
const DataTypeDefinition kPkTSUVS[] = {kPP, kPUV0, kPNoise, kPT, kPB, kEnd};
const DataTypeDefinition kPkTSUV2[] = {kPP, kPUV0, kPUV1, kPT, kPB, kEnd};
const DataTypeDefinition kPkTSUV2S[] = {kPP, kPUV0, kPUV1, kPNoise, kPT, kPB, kPad, kEnd};
const DataTypeDefinition kPkTSUV3S[] = {kPP, kPUV0, kPUV1, kPUV2, kPNoise, kPT, kPB, kEnd};
const DataTypeDefinition kPkSKINNUVS[] = {kPP, kPUV0, kPNoise, kPN, kI, kW, kEnd};
const DataTypeDefinition kPkSKINNUV2[] = {kPP, kPUV0, kPUV1, kPN, kI, kW, kEnd};
const DataTypeDefinition kPkSKINTSUVS[] = {kPP, kPUV0, kPNoise, kPT, kPB, kI, kW, kEnd};
const DataTypeDefinition kPkSKINTSUV2[] = {kPP, kPUV0, kPUV1, kPT, kPB, kI, kW, kEnd};

// Capability bit 1 marks formats with an instance index, bit 2 those with wind noise. The two
// strides are the source's and the packed vertex's, and the 6 or -1 is the byte offset of the
// instance index. Where two rows share a source type, the one without noise comes first, and the
// search by vertex type depends on that order.
const GrannyVertexFormat kFormats[kGrannyVertexFormatCount] = {
    {"NUV", 1, 32, 16, 6, kNUV, kSrcNUV, kPkNUV},
    {"NUVS", 3, 32, 24, 6, kNUVS, kSrcNUV, kPkNUVS},
    {"NUV2S", 3, 40, 24, 6, kNUV2S, kSrcNUV2, kPkNUV2S},
    {"TSUVS", 3, 56, 24, 6, kTSUV, kSrcTSUV, kPkTSUVS},
    {"TSUV2", 1, 64, 24, 6, kTSUV, kSrcTSUV2, kPkTSUV2},
    {"TSUV2S", 3, 64, 32, 6, kTSUV2S, kSrcTSUV2, kPkTSUV2S},
    {"TSUV3S", 3, 72, 32, 6, kTSUV3S, kSrcTSUV3, kPkTSUV3S},
    {"SKINNUVS", 2, 40, 28, -1, kSKINNUV, kSrcSKINNUV, kPkSKINNUVS},
    {"SKINNUV2", 0, 48, 28, -1, kSKINNUV, kSrcSKINNUV2, kPkSKINNUV2},
    {"SKINTSUVS", 2, 64, 32, -1, kSKINTSUV, kSrcSKINTSUV, kPkSKINTSUVS},
    {"SKINTSUV2", 0, 72, 32, -1, kSKINTSUV, kSrcSKINTSUV2, kPkSKINTSUV2},
};

// Where a packer puts each element of a format (-1: the format has none). The source vertex
// follows from the kind: position, then bone weights and indices when skinned, the normal, the
// tangent and binormal when tangent-space, then the texture coordinates.
struct PackLayout {
    // Byte offsets in the packed vertex. Position at 0 and the first texture coordinates at 8 are
    // the same in every format, so they have no entry.
    int8_t uv1, uv2, noise, normal, tangent, binormal, boneIndices, boneWeights;
    bool skinned, tangentSpace, tsuv2;
};
// Rows must stay in the order of kFormats, because the packer uses one index for both tables.
const PackLayout kLayouts[kGrannyVertexFormatCount] = {
    {-1, -1, -1, 12, -1, -1, -1, -1, false, false, false},  // NUV
    {-1, -1, 12, 16, -1, -1, -1, -1, false, false, false},  // NUVS
    {12, -1, 16, 20, -1, -1, -1, -1, false, false, false},  // NUV2S
    {-1, -1, 12, -1, 16, 20, -1, -1, false, true, false},   // TSUVS
    {12, -1, -1, -1, 16, 20, -1, -1, false, true, true},    // TSUV2
    {12, -1, 16, -1, 20, 24, -1, -1, false, true, false},   // TSUV2S
    {12, 16, 20, -1, 24, 28, -1, -1, false, true, false},   // TSUV3S
    {-1, -1, 12, 16, -1, -1, 20, 24, true, false, false},   // SKINNUVS
    {12, -1, -1, 16, -1, -1, 20, 24, true, false, false},   // SKINNUV2
    {-1, -1, 12, -1, 16, 20, 24, 28, true, true, false},    // SKINTSUVS
    {12, -1, -1, -1, 16, 20, 24, 28, true, true, false},    // SKINTSUV2
};

// ---- Conversions: truncating or rounding, always saturated ----

int32_t ToInt32(double v) {
    // NaN fails both comparisons below and would reach the cast, where converting it is undefined.
    if (std::isnan(v)) return 0;
    return v <= -2147483648.0 ? INT32_MIN : v >= 2147483647.0 ? INT32_MAX : int32_t(v);
}
int16_t TruncInt16(double v) {
    // Saturating to 32 bits first makes the narrowing well defined for any input: 40000 gives
    // 32767, and -1.9 truncates to -1.
    const int32_t i = ToInt32(v);
    return int16_t(i < INT16_MIN ? INT16_MIN : i > INT16_MAX ? INT16_MAX : i);
}
int16_t RoundInt16(double v) { return TruncInt16(std::round(v)); }
uint8_t TruncByte(double v) {
    const int32_t i = ToInt32(v);
    return uint8_t(i < 0 ? 0 : i > 255 ? 255 : i);
}

float LoadFloat(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}
void StoreShort(uint8_t* p, int16_t v) { std::memcpy(p, &v, 2); }
// A 4-byte element stored so that a D3DCOLOR read gives red = c0, green = c1, blue = c2, alpha = c3.
void StoreColour(uint8_t* p, uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3) {
    // A D3DCOLOR lies in memory as blue, green, red, alpha, so the first and third components swap
    // places: (1, 2, 3, 4) is written as 3, 2, 1, 4.
    p[0] = c2;
    p[1] = c1;
    p[2] = c0;
    p[3] = c3;
}

struct Vec {
    float x, y, z;
};
Vec LoadVec(const uint8_t* p) { return {LoadFloat(p), LoadFloat(p + 4), LoadFloat(p + 8)}; }

// The sine and cosine of 2 pi i / 512.
struct NoiseTable {
    float sine[512], cosine[512];
    NoiseTable() {
        for (int i = 0; i < 512; ++i) {
            sine[i] = float(std::sin(2 * std::numbers::pi * i / 512));
            cosine[i] = float(std::cos(2 * std::numbers::pi * i / 512));
        }
    }
};
// Filled during static initialisation, so vertices must not be packed from another source file's
// static initialisers, which may run earlier.
const NoiseTable kNoise;

// The wind noise pair from q: an angle picked by q.x + q.y, amplitude q.z; each value keeps the
// low 16 bits of its 32-bit integer.
void StoreNoise(uint8_t* p, Vec q) {
    // The mask wraps the rounded value into the 512 entries, negative ones too: -1 becomes 511.
    // One trip round the table takes a change of about 12.57 in q.x + q.y.
    const int32_t i = ToInt32(std::round(double((q.x + q.y) * 40.743664f))) & 511;
    // Unlike the other conversions this one wraps instead of saturating: at amplitude 20 a sine of
    // 1 gives 40960, which is stored as -24576. Amplitudes below 16 fit without wrapping.
    StoreShort(p, int16_t(uint16_t(uint32_t(ToInt32(std::round(double(kNoise.sine[i] * q.z * 2048.0f)))))));
    StoreShort(p + 2, int16_t(uint16_t(uint32_t(ToInt32(std::round(double(kNoise.cosine[i] * q.z * 2048.0f)))))));
}

// Two encodings of a -1..1 component. The tsuv2 one maps it to 18..238 with zero at 128, the other
// to 0..254 with zero at 127. Whatever decodes the vertex must match the format, and only TSUV2
// uses the first.
void StoreDirection(uint8_t* p, Vec n, uint8_t fourth, bool tsuv2) {
    if (tsuv2)
        StoreColour(p, TruncByte(n.x * 110.0 + 128), TruncByte(n.y * 110.0 + 128), TruncByte(n.z * 110.0 + 128), fourth);
    else
        StoreColour(p, TruncByte((n.x + 1.0) * 127), TruncByte((n.y + 1.0) * 127), TruncByte((n.z + 1.0) * 127), fourth);
}

// A coordinate of 1.0 becomes 4000, so the shorts reach about 8.19 either way; coordinates beyond
// that saturate and lose their tiling.
void StoreUV(uint8_t* p, const uint8_t* src) {
    StoreShort(p, TruncInt16(double(LoadFloat(src)) * 4000));
    StoreShort(p + 2, TruncInt16(double(LoadFloat(src + 4)) * 4000));
}

struct PackArgs {
    uint16_t copy;
    const float* offset;
    float scale;
    bool realNoise;
};

// One vertex of the format. Bytes no element covers (the skinned formats' fourth position short,
// the fourth byte of a normal or binormal, padding) are zero.
void PackVertex(const PackLayout& l, int32_t instanceOffset, const uint8_t* src, uint8_t* dst, uint32_t stride,
                const PackArgs& a) {
    std::memset(dst, 0, stride);
    const Vec p = LoadVec(src);
    StoreShort(dst, TruncInt16(double(p.x * a.scale + a.offset[0])));
    StoreShort(dst + 2, TruncInt16(double(p.y * a.scale + a.offset[1])));
    StoreShort(dst + 4, TruncInt16(double(p.z * a.scale + a.offset[2])));
    // Must follow the clearing of the vertex. Skinned formats pass -1 and have no room for a copy
    // number.
    if (instanceOffset >= 0) StoreShort(dst + instanceOffset, int16_t(a.copy));
    // n is the normal's offset in the source: 12 after the position, or 20 when four weight and
    // four index bytes come between. Tangent and binormal add 24 more before the texture
    // coordinates, so a skinned tangent-space vertex has them at 20 + 36 = 56.
    const uint32_t n = l.skinned ? 20 : 12, uv0 = l.tangentSpace ? n + 36 : n + 12;
    StoreUV(dst + 8, src + uv0);
    if (l.uv1 >= 0) StoreUV(dst + l.uv1, src + uv0 + 8);
    if (l.uv2 >= 0) StoreUV(dst + l.uv2, src + uv0 + 16);
    // Uses the unquantised source position, so the noise doesn't depend on scale or offset. With
    // real noise the amplitude is the vertex's z; otherwise it is a constant 20 and the angle
    // comes from stretched x and y.
    if (l.noise >= 0) StoreNoise(dst + l.noise, a.realNoise ? p : Vec{3 * p.x, 5 * p.y, 20});
    if (l.normal >= 0) StoreDirection(dst + l.normal, LoadVec(src + n), 0, false);
    if (l.tangentSpace) {
        const Vec nn = LoadVec(src + n), t = LoadVec(src + n + 12), b = LoadVec(src + n + 24);
        const Vec cross{t.y * b.z - t.z * b.y, t.z * b.x - t.x * b.z, t.x * b.y - t.y * b.x};
        // Tangent-space formats drop the normal and keep only which side of tangent x binormal it
        // lies on, in the tangent's fourth byte: 0 for the opposite side, else 254 or 255. The
        // slightly negative limit counts a degenerate frame, whose product is 0, as right-handed.
        const bool right = nn.x * cross.x + nn.y * cross.y + nn.z * cross.z > -0.00001f;
        StoreDirection(dst + l.tangent, t, right ? (l.tsuv2 ? 255 : 254) : 0, l.tsuv2);
        StoreDirection(dst + l.binormal, b, 0, l.tsuv2);
    }
    if (l.skinned) {
        const uint8_t* w = src + 12;
        const uint8_t* i = src + 16;
        // Indices are stored times three in a byte, so a bone index may be at most 85 (255); 86
        // would wrap to 2.
        StoreColour(dst + l.boneIndices, uint8_t(i[0] * 3), uint8_t(i[1] * 3), uint8_t(i[2] * 3), uint8_t(i[3] * 3));
        StoreColour(dst + l.boneWeights, w[0], w[1], w[2], w[3]);
    }
}

bool SameType(const DataTypeDefinition* a, const DataTypeDefinition* b) {
    for (;; ++a, ++b) {
        // Equal only if both lists end together, so a type that is merely a prefix of the other
        // doesn't match.
        if (a->type == Granny::kEndMember || b->type == Granny::kEndMember) return a->type == b->type;
        if (a->type != b->type || Granny::MemberWidth(*a) != Granny::MemberWidth(*b) ||
            !Granny::NameEqualNoCase(a->name, b->name))
            return false;
    }
}

}  // namespace

// The index isn't checked: it must be below kGrannyVertexFormatCount, and a -1 from the searches
// must be caught first.
const GrannyVertexFormat& GrannyVF_Get(uint32_t index) { return kFormats[index]; }

int32_t GrannyVF_FindByName(const char* name) {
    for (uint32_t i = 0; i < kGrannyVertexFormatCount; ++i)
        if (name && QAR::EqualNoCase(kFormats[i].name, name)) return int32_t(i);
    return -1;
}

// The first row with every required bit and the same source type wins. For position, normal and
// one coordinate set, mask 0 gives NUV and mask 2 gives NUVS.
int32_t GrannyVF_FindByVertexType(const DataTypeDefinition* vertexType, uint32_t requiredMask) {
    if (!vertexType) return -1;
    for (uint32_t i = 0; i < kGrannyVertexFormatCount; ++i)
        if ((kFormats[i].capabilities & requiredMask) == requiredMask && SameType(kFormats[i].sourceType, vertexType))
            return int32_t(i);
    return -1;
}

// The end marker is neither copied nor counted. The longest declaration has six elements, so out
// needs room for that many.
uint32_t GrannyVF_GetElements(uint32_t index, VertexElement* out) {
    uint32_t count = 0;
    for (const VertexElement* e = kFormats[index].elements; e->stream != D3D9::kDeclEnd.stream; ++e) out[count++] = *e;
    return count;
}

bool GrannyVertexBounds(const Granny::Mesh& mesh, float min[3], float max[3]) {
    const Granny::VertexData* data = mesh.primaryVertexData;
    if (!data || data->vertexCount <= 0 || !data->vertices || !data->vertexType) return false;
    // The position must be the first member, as three or more floats, because the loop reads it at
    // offset 0 of each vertex. On any false return min and max are left untouched.
    const DataTypeDefinition& first = data->vertexType[0];
    if (first.type != Granny::kReal32Member || Granny::MemberWidth(first) < 3) return false;
    const size_t stride = size_t(Granny::GrannyGetTotalObjectSize(data->vertexType));
    const uint8_t* v = static_cast<const uint8_t*>(data->vertices);
    for (int32_t i = 0; i < data->vertexCount; ++i, v += stride) {
        for (int axis = 0; axis < 3; ++axis) {
            const float c = LoadFloat(v + 4 * axis);
            if (i == 0) min[axis] = max[axis] = c;
            else if (c < min[axis]) min[axis] = c;
            else if (c > max[axis]) max[axis] = c;
        }
    }
    return true;
}

GrannyQuantization GrannyVF_ComputeQuantization(const float min[3], const float max[3]) {
    GrannyQuantization q;
    float c[3], lo = 0, hi = 0;
    for (int axis = 0; axis < 3; ++axis) {
        c[axis] = (min[axis] + max[axis]) / 2;
        const float below = min[axis] - c[axis], above = max[axis] - c[axis];
        // lo and hi gather the widest reach over all three axes, since one scale serves them all
        // and keeps the shape's proportions.
        if (axis == 0 || below < lo) lo = below;
        if (axis == 0 || above > hi) hi = above;
    }
    // The half-width is rounded out to whole units. Bounds 0..3 on every axis give centre 1.5,
    // reach -1.5..1.5, w = (2 + 2) / 2 = 2 and scale 16383.5, so the edges pack to about 24575,
    // inside the short's range.
    float w = (std::ceil(hi) - std::floor(lo)) / 2;
    if (!(w > 0)) w = 1;  // one point: nothing to spread over the 16 bits
    q.scale = 32767 / w;
    const float step = w * 3.0518509e-05f;
    D3D9::Matrix scaling;
    scaling.m[0][0] = scaling.m[1][1] = scaling.m[2][2] = step;
    scaling.m[3][3] = 1;
    // Undoes the packing: a short times step, plus the centre. In the 0..3 case 24575 x 2 / 32767
    // + 1.5 gives about 3.
    q.dequantisation = D3D9::MatrixMultiply(scaling, D3D9::MatrixTranslation(c[0], c[1], c[2]));
    for (int axis = 0; axis < 3; ++axis) {
        // Makes the centre pack to 0, so both signs of the short are used.
        q.offset[axis] = -q.scale * c[axis];
        q.record[axis] = c[axis];
    }
    q.record[3] = step;
    return q;
}

// Copies follow one another, each rereading the source and differing only in the instance index,
// where the format has one. dest needs vertexCount x copies x packed stride bytes: 100 TSUVS
// vertices in 4 copies take 9600.
void GrannyVF_PackVertices(uint32_t index, void* dest, const void* source, uint32_t vertexCount,
                           const float offset[3], float scale, uint32_t copies, int32_t windKind) {
    const GrannyVertexFormat& f = kFormats[index];
    uint8_t* out = static_cast<uint8_t*>(dest);
    for (uint32_t copy = 0; copy < copies; ++copy) {
        const PackArgs args{uint16_t(copy), offset, scale, windKind != 3};
        const uint8_t* in = static_cast<const uint8_t*>(source);
        for (uint32_t v = 0; v < vertexCount; ++v, in += f.sourceStride, out += f.packedStride)
            PackVertex(kLayouts[index], f.instanceIndexOffset, in, out, f.packedStride, args);
    }
}

// Rounds to nearest and saturates, unlike the truncating vertex packer: 1.5 at scale 100 gives
// 150. The fourth short is 1, so it can serve as w.
void PackPosition16(const float position[3], int32_t scale, int16_t out[4]) {
    for (int axis = 0; axis < 3; ++axis) out[axis] = RoundInt16(double(position[axis]) * scale);
    out[3] = 1;
}

// x ends in bits 16 to 23, y in 8 to 15 and z in 0 to 7, with the top byte 0. A zero component
// rounds from 127.5 to 128, so (0, 0, 1) gives 0x8080FF.
uint32_t PackNormalToColor(const float normal[3]) {
    uint32_t c = 0;
    for (int axis = 0; axis < 3; ++axis) c = c << 8 | TruncByte(std::round((double(normal[axis]) + 1) * 127.5));
    return c;
}

}  // namespace ZQ
