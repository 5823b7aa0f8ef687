// The vertex-format table: names, strides and declarations that stay inside their vertex.
#include <gtest/gtest.h>

#include "ZQ/Shader/reGrannyVF.h"

using namespace ZQ;

TEST(GrannyVF, TableRowsAndLookups) {
    struct Row {
        const char* name;
        uint32_t source, packed, elements;
        int32_t instanceOffset;
    };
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

        D3D9::VertexElement elements[kGrannyMaxElements];
        ASSERT_EQ(GrannyVF_GetElements(i, elements), rows[i].elements);
        // The position comes first and is quantised; every element ends inside the vertex, in order.
        EXPECT_EQ(elements[0].usage, D3D9::DeclUsage::Position);
        EXPECT_EQ(elements[0].type, D3D9::DeclType::Short4);
        for (uint32_t e = 0; e < rows[i].elements; ++e) {
            EXPECT_EQ(elements[e].stream, 0);
            EXPECT_LE(elements[e].offset + D3D9::DeclTypeSize(elements[e].type), f.packedStride);
            if (e > 0) {
                EXPECT_EQ(elements[e].offset, elements[e - 1].offset + D3D9::DeclTypeSize(elements[e - 1].type));
            }
        }
    }
    EXPECT_EQ(GrannyVF_FindByName("tsuvs"), 3);
    EXPECT_EQ(GrannyVF_FindByName("TSUV"), -1);
}
