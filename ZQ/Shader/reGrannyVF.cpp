// The vertex-format table.
#include "ZQ/Shader/reGrannyVF.h"

#include "QAR/crString.h"

namespace ZQ {

namespace {

using D3D9::DeclType;
using D3D9::DeclUsage;
using D3D9::VertexElement;

constexpr VertexElement E(uint16_t offset, DeclType type, DeclUsage usage, uint8_t index = 0) {
    return {0, offset, type, 0, usage, index};
}
constexpr DeclType S4 = DeclType::Short4, S2 = DeclType::Short2, C = DeclType::Color;
constexpr DeclUsage Pos = DeclUsage::Position, Tex = DeclUsage::TexCoord, Col = DeclUsage::Color;

const VertexElement kNUV[] = {E(0, S4, Pos), E(8, S2, Tex), E(12, C, Col), D3D9::kDeclEnd};
const VertexElement kNUVS[] = {E(0, S4, Pos), E(8, S4, Tex), E(16, C, Col), D3D9::kDeclEnd};
const VertexElement kNUV2S[] = {E(0, S4, Pos), E(8, S4, Tex), E(16, S2, Tex, 1), E(20, C, Col), D3D9::kDeclEnd};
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

const GrannyVertexFormat kFormats[kGrannyVertexFormatCount] = {
    {"NUV", 1, 32, 16, 6, kNUV},
    {"NUVS", 3, 32, 24, 6, kNUVS},
    {"NUV2S", 3, 40, 24, 6, kNUV2S},
    {"TSUVS", 3, 56, 24, 6, kTSUV},
    {"TSUV2", 1, 64, 24, 6, kTSUV},
    {"TSUV2S", 3, 64, 32, 6, kTSUV2S},
    {"TSUV3S", 3, 72, 32, 6, kTSUV3S},
    {"SKINNUVS", 2, 40, 28, -1, kSKINNUV},
    {"SKINNUV2", 0, 48, 28, -1, kSKINNUV},
    {"SKINTSUVS", 2, 64, 32, -1, kSKINTSUV},
    {"SKINTSUV2", 0, 72, 32, -1, kSKINTSUV},
};

}  // namespace

const GrannyVertexFormat& GrannyVF_Get(uint32_t index) { return kFormats[index]; }

int32_t GrannyVF_FindByName(const char* name) {
    for (uint32_t i = 0; i < kGrannyVertexFormatCount; ++i)
        if (QAR::EqualNoCase(kFormats[i].name, name)) return int32_t(i);
    return -1;
}

uint32_t GrannyVF_GetElements(uint32_t index, VertexElement* out) {
    uint32_t count = 0;
    for (const VertexElement* e = kFormats[index].elements; e->stream != D3D9::kDeclEnd.stream; ++e) out[count++] = *e;
    return count;
}

}  // namespace ZQ
