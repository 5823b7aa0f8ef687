// The vertex formats: the table, the choice of a format for a vertex type, the declarations under
// each instancing method, quantisation and the packers' bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ZQ/Device/DeviceFixture.h"
#include "Platform/D3D9/d3dDevice.h"
#include "Platform/Granny/grObject.h"
#include "ZQ/Shader/reGrannyVF.h"
#include "support/LogCapture.h"

using namespace ZQ;
using Granny::DataTypeDefinition;

namespace {

// Checks how mesh vertices become packed vertices and how the device is told their layout. A
// format's index in the table ties the parts together: it is found from a name or a vertex type,
// and it then selects the packer and the declaration. A mesh's bounds give the quantisation, whose
// scale and offset are the kind of values the packer takes. Table, quantisation and packers are
// tested without a device. The declarations need one, exist between GrannyVF_Init and
// GrannyVF_Release, and depend on the instancing method set before Init.
TEST(GrannyVF, TableRowsAndLookups) {
    struct Row {
        const char* name;
        uint32_t source, packed, elements;
        int32_t instanceOffset;
    };
    // The order matters, since the row number is the format index that later tests use as a plain
    // number: 0 is NUV, 1 NUVS, 4 TSUV2, 5 TSUV2S and 7 SKINNUVS. Offset 6 is the fourth short of
    // the position, where unskinned formats keep the copy index; -1 marks the skinned formats,
    // which have none.
    const Row rows[kGrannyVertexFormatCount] = {
        {"NUV", 32, 16, 3, 6},       {"NUVS", 32, 24, 3, 6},       {"NUV2S", 40, 24, 4, 6},
        {"TSUVS", 56, 24, 4, 6},     {"TSUV2", 64, 24, 4, 6},      {"TSUV2S", 64, 32, 5, 6},
        {"TSUV3S", 72, 32, 5, 6},    {"SKINNUVS", 40, 28, 5, -1},  {"SKINNUV2", 48, 28, 5, -1},
        {"SKINTSUVS", 64, 32, 6, -1}, {"SKINTSUV2", 72, 32, 6, -1},
    };
    for (uint32_t i = 0; i < kGrannyVertexFormatCount; ++i) {
        SCOPED_TRACE(rows[i].name);
        const GrannyVertexFormat& f = GrannyVF_Get(i);
        EXPECT_STREQ(f.name, rows[i].name);
        EXPECT_EQ(f.sourceStride, rows[i].source);
        EXPECT_EQ(f.packedStride, rows[i].packed);
        EXPECT_EQ(f.instanceIndexOffset, rows[i].instanceOffset);
        EXPECT_EQ(GrannyVF_FindByName(rows[i].name), int32_t(i));
        // The type descriptions lay out exactly the strides.
        EXPECT_EQ(Granny::GrannyGetTotalObjectSize(f.sourceType), int32_t(f.sourceStride));
        EXPECT_EQ(Granny::GrannyGetTotalObjectSize(f.packedType), int32_t(f.packedStride));

        D3D9::VertexElement elements[kGrannyMaxElements];
        // Fatal on a wrong count, because the loop below reads that many elements from the array.
        ASSERT_EQ(GrannyVF_GetElements(i, elements), rows[i].elements);
        // The position comes first and is quantised; every element ends inside the vertex, in order.
        EXPECT_EQ(elements[0].usage, D3D9::DeclUsage::Position);
        EXPECT_EQ(elements[0].type, D3D9::DeclType::Short4);
        for (uint32_t e = 0; e < rows[i].elements; ++e) {
            EXPECT_EQ(elements[e].stream, 0);
            // The elements may end short of the stride: NUVS has its last four bytes as padding.
            EXPECT_LE(elements[e].offset + D3D9::DeclTypeSize(elements[e].type), f.packedStride);
            if (e > 0) {
                // Elements follow each other without a gap, so any padding can only come after the
                // last one.
                EXPECT_EQ(elements[e].offset, elements[e - 1].offset + D3D9::DeclTypeSize(elements[e - 1].type));
            }
        }
    }
    // Names match whatever their case, but only as a whole: TSUV starts several rows and still
    // finds none, and a null name gives -1 as well.
    EXPECT_EQ(GrannyVF_FindByName("tsuvs"), 3);
    EXPECT_EQ(GrannyVF_FindByName("TSUV"), -1);
    EXPECT_EQ(GrannyVF_FindByName(nullptr), -1);
}

// Ends each member list below; a list is walked up to this entry, as it carries no count.
const DataTypeDefinition kEnd{Granny::kEndMember, nullptr, 0};
const DataTypeDefinition kPos{Granny::kReal32Member, "position", 3};  // case as some exporters write it
const DataTypeDefinition kNormal{Granny::kReal32Member, "Normal", 3};
const DataTypeDefinition kUV0{Granny::kReal32Member, "TextureCoordinates0", 2};
const DataTypeDefinition kUV1{Granny::kReal32Member, "TextureCoordinates1", 2};
const DataTypeDefinition kWeights{Granny::kUNormUInt8Member, "BoneWeights", 4};
const DataTypeDefinition kIndices{Granny::kUInt8Member, "BoneIndices", 4};

TEST(GrannyVF, FormatForAVertexType) {
    const DataTypeDefinition nuv[] = {kPos, kNormal, kUV0, kEnd};
    const DataTypeDefinition skinned[] = {kPos, kWeights, kIndices, kNormal, kUV0, kEnd};
    const DataTypeDefinition skinned2[] = {kPos, kWeights, kIndices, kNormal, kUV0, kUV1, kEnd};
    const DataTypeDefinition prefix[] = {kPos, kNormal, kEnd};
    // The names equal those of NUV and only the position's width differs, 4 floats for 3, so the
    // width has to take part in the match.
    const DataTypeDefinition wider[] = {{Granny::kReal32Member, "Position", 4}, kNormal, kUV0, kEnd};
    const struct {
        const char* name;
        const DataTypeDefinition* type;
        uint32_t mask;
        int32_t want;
    } cases[] = {
        {"NUV mask 0", nuv, 0, 0},
        {"NUV mask 1", nuv, 1, 0},
        {"NUV mask 2", nuv, 2, 1},
        {"NUV mask 3", nuv, 3, 1},
        {"skinned mask 0", skinned, 0, 7},
        {"skinned mask 1", skinned, 1, -1},
        {"skinned two sets mask 0", skinned2, 0, 8},
        {"skinned two sets mask 2", skinned2, 2, -1},
        {"a prefix of a row", prefix, 0, -1},
        {"another width", wider, 0, -1},
        {"no type", nullptr, 0, -1},
    };
    // The type alone cannot tell NUV from NUVS, as both start from the same 32 bytes. The mask
    // decides: with bit 1 set (2 or 3) the answer is row 1, without it (0 or 1) row 0. A type that
    // fits a row is still refused when no row goes with its mask, as for skinned with mask 1.
    for (const auto& c : cases) EXPECT_EQ(GrannyVF_FindByVertexType(c.type, c.mask), c.want) << c.name;
}

TEST(GrannyVF, Quantisation) {
    const float min[3] = {-1, -2, -3}, max[3] = {1, 2, 3};
    const GrannyQuantization q = GrannyVF_ComputeQuantization(min, max);
    // The half-widths are 1, 2 and 3. The largest serves all three axes, so the scale is 32767 /
    // 3, and record[3] holds its inverse for the way back.
    EXPECT_NEAR(q.scale, 10922.333f, 1e-3);
    EXPECT_FLOAT_EQ(q.record[3], 3.0f / 32767);
    EXPECT_EQ(q.offset[0], 0.0f);
    EXPECT_FLOAT_EQ(q.dequantisation.m[0][0], 3.0f / 32767);
    EXPECT_EQ(q.dequantisation.m[3][3], 1.0f);
    // Off-centre: the centre moves to the translation and the offsets.
    const float min2[3] = {10, 0, 0}, max2[3] = {12, 1, 1};
    // The centre in x is (10 + 12) / 2 = 11 and the largest half-width 1, so the scale is 32767.
    // Scaling x and adding the offset of -32767 x 11 takes 12 to 32767 and 10 to -32767, the full
    // range used evenly on both sides.
    const GrannyQuantization moved = GrannyVF_ComputeQuantization(min2, max2);
    EXPECT_EQ(moved.record[0], 11.0f);
    EXPECT_EQ(moved.dequantisation.m[3][0], 11.0f);
    EXPECT_FLOAT_EQ(moved.offset[0], -moved.scale * 11);
    // One point: no division by zero, half-width 1.
    const float point[3] = {5, 5, 5};
    const GrannyQuantization one = GrannyVF_ComputeQuantization(point, point);
    EXPECT_EQ(one.scale, 32767.0f);
    EXPECT_TRUE(std::isfinite(one.offset[0]));
}

TEST(GrannyVF, VertexBounds) {
    // The layout has to agree with the member list nuv below, three, three and two floats, because
    // the bounds are found through that list and not through this type.
    struct V {
        float p[3], n[3], uv[2];
    };
    // Each vertex holds one of the three minima and one of the three maxima, so skipping a vertex
    // or mixing up two axes changes the result.
    const V vertices[3] = {{{1, 5, -1}, {}, {}}, {{-2, 6, 0}, {}, {}}, {{0, -4, 3}, {}, {}}};
    const DataTypeDefinition nuv[] = {kPos, kNormal, kUV0, kEnd};
    Granny::VertexData data{nuv, 3, vertices};
    Granny::Mesh mesh;
    // The mesh keeps a pointer to data, so the later changes to its type and count reach the mesh
    // too.
    mesh.primaryVertexData = &data;
    float lo[3], hi[3];
    ASSERT_TRUE(GrannyVertexBounds(mesh, lo, hi));
    EXPECT_EQ(lo[0], -2.0f);
    EXPECT_EQ(lo[1], -4.0f);
    EXPECT_EQ(lo[2], -1.0f);
    EXPECT_EQ(hi[0], 1.0f);
    EXPECT_EQ(hi[1], 6.0f);
    EXPECT_EQ(hi[2], 3.0f);
    // A type without a position has no bounds, and the function says so by returning false.
    const DataTypeDefinition flat[] = {kUV0, kEnd};
    data.vertexType = flat;
    EXPECT_FALSE(GrannyVertexBounds(mesh, lo, hi));
    data.vertexCount = 0;
    EXPECT_FALSE(GrannyVertexBounds(mesh, lo, hi));
}

// Copies the bytes instead of casting the pointer, which keeps the read valid at whatever offset
// and alignment.
int16_t Short(const std::vector<uint8_t>& b, size_t at) {
    int16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

TEST(GrannyVF, CopiesCarryTheirIndex) {
    const float source[4][8] = {{0, 0, 0, 0, 0, 1, 0.5f, 0.25f}, {1, 0, 0, 0, 0, 1, 1, 0},
                                {1, 1, 0, 0, 0, 1, 1, 1}, {0, 1, 0, 0, 0, 1, 0, 1}};
    const float offset[3] = {0, 0, 0};
    // Room for 3 copies of 4 vertices at 16 bytes each. The filler 0xCD makes a byte the packer
    // leaves out stand out, such as the normal's fourth one, which must be 0.
    std::vector<uint8_t> packed(12 * 16, 0xCD);
    GrannyVF_PackVertices(0, packed.data(), source, 4, offset, 100, 3, 0);
    for (uint32_t v = 0; v < 12; ++v) {
        SCOPED_TRACE(v);
        // Copies lie one after the other, not interleaved: packed vertex 9 is source vertex 1 of
        // copy 2, so it carries index 2 and x 1 x 100 = 100.
        EXPECT_EQ(Short(packed, v * 16 + 6), int16_t(v / 4));
        EXPECT_EQ(Short(packed, v * 16), int16_t(source[v % 4][0] * 100));
    }
    EXPECT_EQ(Short(packed, 8), 2000);   // u 0.5 x 4000
    EXPECT_EQ(Short(packed, 10), 1000);  // v 0.25 x 4000
    // Normal (0, 0, 1) in colour order: blue byte first.
    EXPECT_EQ(packed[12], 254);
    EXPECT_EQ(packed[13], 127);
    EXPECT_EQ(packed[14], 127);
    EXPECT_EQ(packed[15], 0);
}

TEST(GrannyVF, NoiseFromThePositionOrTheWind) {
    const float source[8] = {0, 0, 1, 0, 0, 1, 0, 0};
    const float offset[3] = {0, 0, 0};
    std::vector<uint8_t> packed(24);
    GrannyVF_PackVertices(1, packed.data(), source, 1, offset, 1, 1, 0);
    EXPECT_EQ(Short(packed, 12), 0);     // angle 0: sine 0
    EXPECT_EQ(Short(packed, 14), 2048);  // cosine 1 x z 1 x 2048
    // Wind kind 3: from (3x, 5y, 20), an amplitude of 40960 kept as its low 16 bits.
    GrannyVF_PackVertices(1, packed.data(), source, 1, offset, 1, 1, 3);
    // The amplitude is z 20 x 2048 = 40960, which does not fit a signed short and wraps to -24576.
    // Unlike positions and texture coordinates, it is not clamped.
    EXPECT_EQ(Short(packed, 14), int16_t(40960 - 65536));
    // (x + y) picks the angle: a quarter of 512 steps gives the sine.
    const float turned[8] = {float(128 / 40.743664), 0, 1, 0, 0, 1, 0, 0};
    // Here x is 128 / 40.743664 and y is 0, so (x + y) x 40.743664 gives step 128, a quarter of
    // 512. The sine is 1 there, and with z 1 it is stored as 2048.
    GrannyVF_PackVertices(1, packed.data(), turned, 1, offset, 1, 1, 0);
    EXPECT_EQ(Short(packed, 12), 2048);
    EXPECT_EQ(Short(packed, 20), 0);  // the pad is zero
    EXPECT_EQ(packed[19], 0);         // so is the normal's fourth byte
}

// Tangent-space bytes: the plain encoding with handedness 254 / 0, and TSUV2's own.
TEST(GrannyVF, TangentFrames) {
    // P, N, T, B, UV0, UV1: a right-handed frame, then the binormal flipped.
    float v[16] = {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    const float offset[3] = {0, 0, 0};
    // Large enough for both formats used here, 24 bytes for TSUV2 and 32 for TSUV2S. It starts as
    // zeros, so the binormal's untouched fourth byte reads 0.
    std::vector<uint8_t> packed(32);
    GrannyVF_PackVertices(4, packed.data(), v, 1, offset, 1, 1, 0);  // TSUV2
    // Tangent (1, 0, 0): n x 110 + 128 per component, colour order, handedness 255.
    EXPECT_EQ(packed[16], 128);
    EXPECT_EQ(packed[17], 128);
    EXPECT_EQ(packed[18], 238);
    EXPECT_EQ(packed[19], 255);
    // Binormal (0, 1, 0), fourth byte untouched.
    EXPECT_EQ(packed[20], 128);
    EXPECT_EQ(packed[21], 238);
    EXPECT_EQ(packed[22], 128);
    EXPECT_EQ(packed[23], 0);
    GrannyVF_PackVertices(5, packed.data(), v, 1, offset, 1, 1, 0);  // TSUV2S
    // In TSUV2S the tangent starts at byte 20, not 16, and uses the plain encoding: z 0 gives 127
    // in the first byte, x 1 gives 254 in the third, and the handedness is 254 where TSUV2 has
    // 255.
    EXPECT_EQ(packed[20], 127);
    EXPECT_EQ(packed[22], 254);
    EXPECT_EQ(packed[23], 254);
    // Element 10 is the y of the binormal, after three floats each of position, normal and
    // tangent. Normal x tangent is (0, 1, 0), so a y of -1 makes the frame left-handed.
    v[10] = -1;  // left-handed
    GrannyVF_PackVertices(4, packed.data(), v, 1, offset, 1, 1, 0);
    EXPECT_EQ(packed[19], 0);
    // The flipped component follows TSUV2's formula: -1 x 110 + 128 = 18.
    EXPECT_EQ(packed[21], 18);
    GrannyVF_PackVertices(5, packed.data(), v, 1, offset, 1, 1, 0);
    EXPECT_EQ(packed[23], 0);
}

TEST(GrannyVF, SkinnedBonesAndSaturation) {
    // Laid out without padding as SKINNUVS expects its source: 12 + 4 + 4 + 12 + 8 = 40 bytes.
    struct Skinned {
        float p[3];
        uint8_t weights[4], indices[4];
        float n[3], uv[2];
    } v{{1e9f, -1e9f, NAN}, {10, 20, 30, 195}, {1, 2, 90, 0}, {0, 0, 1}, {100, -100}};
    const float offset[3] = {0, 0, 0};
    std::vector<uint8_t> packed(28, 0xCD);
    GrannyVF_PackVertices(7, packed.data(), &v, 1, offset, 1, 1, 0);
    // Values out of range clamp to the ends of the short and a NaN becomes 0. Clamping has to come
    // before the conversion, since C++ leaves converting such a float to an integer undefined.
    EXPECT_EQ(Short(packed, 0), INT16_MAX);
    EXPECT_EQ(Short(packed, 2), INT16_MIN);
    EXPECT_EQ(Short(packed, 4), 0);
    EXPECT_EQ(Short(packed, 6), 0);  // skinned formats carry no copy index
    // Texture coordinates clamp in the same way: 100 x 4000 = 400000 is far above 32767.
    EXPECT_EQ(Short(packed, 8), INT16_MAX);
    EXPECT_EQ(Short(packed, 10), INT16_MIN);
    // Indices x 3 in 8 bits and weights as they are, both in colour order.
    const uint8_t indices[4] = {uint8_t(90 * 3), 6, 3, 0}, weights[4] = {30, 20, 10, 195};
    EXPECT_EQ(std::memcmp(packed.data() + 20, indices, 4), 0);
    EXPECT_EQ(std::memcmp(packed.data() + 24, weights, 4), 0);
}

TEST(GrannyVF, SmallPackers) {
    const float up[3] = {0, 0, 1};
    const uint32_t c = PackNormalToColor(up);
    // This packer rounds differently from the vertex packers: 0 becomes 128 and 1 becomes 255,
    // where those give 127 and 254.
    EXPECT_EQ((c >> 16) & 0xFF, 128u);
    EXPECT_EQ((c >> 8) & 0xFF, 128u);
    EXPECT_EQ(c & 0xFF, 255u);
    EXPECT_EQ(c >> 24, 0u);
    const float down[3] = {-1, 0, 0};
    // Shifted without a mask, so this checks the unused top byte as well as the x of -1.
    EXPECT_EQ(PackNormalToColor(down) >> 16, 0u);
    const float p[3] = {1.25f, -0.5f, 200};
    int16_t out[4];
    PackPosition16(p, 300, out);
    EXPECT_EQ(out[0], 375);
    EXPECT_EQ(out[1], -150);
    // 200 x 300 = 60000 exceeds a short and saturates. The fourth value is a constant 1 here, not
    // a copy index.
    EXPECT_EQ(out[2], INT16_MAX);
    EXPECT_EQ(out[3], 1);
}

class GrannyVFDevice : public ZQTest::DeviceTest {
protected:
    void TearDown() override {
        // The declarations are released while their device still exists, even when a failed ASSERT
        // has left the test early.
        GrannyVF_Release();
        DeviceTest::TearDown();
    }
};

TEST_F(GrannyVFDevice, DeclarationsPerInstancingMethod) {
    {
        // The inner block ends this setting before the next one starts, so that the two scopes do
        // not overlap.
        ZQTest::IntVarScope method(Vars::zq_InstancingMethod, 1);
        GrannyVF_Init();
        for (uint32_t i = 0; i < kGrannyVertexFormatCount; ++i) {
            SCOPED_TRACE(i);
            D3D9::IVertexDeclaration* d = GrannyVF_GetDecl(i);
            ASSERT_NE(d, nullptr);
            D3D9::VertexElement own[kGrannyMaxElements];
            const uint32_t n = GrannyVF_GetElements(i, own);
            // Method 1 adds exactly one element after the format's own: a Short2 on stream 1, four
            // bytes like an entry of the index stream.
            ASSERT_EQ(d->GetElementCount(), n + 1);
            const D3D9::VertexElement& extra = d->GetElements()[n];
            EXPECT_EQ(extra.stream, 1);
            EXPECT_EQ(extra.type, D3D9::DeclType::Short2);
            EXPECT_EQ(extra.usage, D3D9::DeclUsage::TexCoord);
            EXPECT_EQ(extra.usageIndex, 7);
            EXPECT_TRUE(GrannyVF_HasQuantisedPosition(i));
        }
        GrannyVF_Release();
        EXPECT_EQ(GrannyVF_GetDecl(0), nullptr);
    }
    ZQTest::IntVarScope method(Vars::zq_InstancingMethod, 2);
    GrannyVF_Init();
    // With method 2, Init makes no plain declarations; they come from GrannyVF_GetInstancedDecl,
    // which also takes the number of instance vectors. The question about quantised positions is
    // still answered, as it does not hang on a declaration.
    for (uint32_t i = 0; i < kGrannyVertexFormatCount; ++i) EXPECT_EQ(GrannyVF_GetDecl(i), nullptr);
    EXPECT_TRUE(GrannyVF_HasQuantisedPosition(10));
    // Five instance vectors: stream 1, TEXCOORD7 down to TEXCOORD3, 16 bytes apart.
    D3D9::IVertexDeclaration* d = GrannyVF_GetInstancedDecl(0, 5);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->GetElementCount(), 3u + 5u);
    for (uint32_t j = 0; j < 5; ++j) {
        const D3D9::VertexElement& e = d->GetElements()[3 + j];
        EXPECT_EQ(e.stream, 1);
        EXPECT_EQ(e.offset, 16 * j);
        EXPECT_EQ(e.type, D3D9::DeclType::Float4);
        EXPECT_EQ(e.usageIndex, 7 - j);
    }
    EXPECT_EQ(GrannyVF_GetInstancedDecl(0, 5), d);  // made once
    // No vectors leaves just the format's three elements. Six vectors give null, and so does
    // format 11, the first index past the table.
    EXPECT_EQ(GrannyVF_GetInstancedDecl(0, 0)->GetElementCount(), 3u);
    EXPECT_EQ(GrannyVF_GetInstancedDecl(0, 6), nullptr);
    EXPECT_EQ(GrannyVF_GetInstancedDecl(11, 0), nullptr);
}

TEST_F(GrannyVFDevice, AFailedDeclarationIsLoggedAndTheRestMade) {
    TestSupport::LogCapture log;
    ZQTest::IntVarScope method(Vars::zq_InstancingMethod, 0);
    // Has to be set before Init. With method 0, Init makes one declaration per format in table
    // order, so the third creation is format 2.
    control->FailNthCreate(3, D3D9::Result::OutOfVideoMemory);
    allowedRefusals = 1;
    GrannyVF_Init();
    // One failure leaves only its own entry null; Init goes on and makes the formats after it.
    for (uint32_t i = 0; i < kGrannyVertexFormatCount; ++i) EXPECT_EQ(GrannyVF_GetDecl(i) == nullptr, i == 2) << i;
    EXPECT_EQ(GrannyVF_GetDecl(0)->GetElementCount(), 3u);  // method 0 adds nothing
    EXPECT_NE(log.Text().find("[GrVF Error] GrannyVF_Init(): unable to create a vertex declaration for vertex format 2 ('NUV2S')!"),
              std::string::npos);
}

}  // namespace
