// Shader keys: an effect file and a description of flag words, counts and extra defines that
// together name one compiled variant. Keys are parsed from text ("file.fx|DIFFUSEMAP|AO 2|VNUV"),
// turned into the effect compiler's macro list, and written back as text for the cache's index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Platform/D3D9/d3dEffectSource.h"
#include "QAR/crStrID.h"

namespace ZQ {

namespace ShaderHardware {
constexpr uint16_t SM3 = 0x1, GPU_DX81 = 0x2, GPU_DX9 = 0x4, SHADOWATI = 0x8, SHADOWNV = 0x10, SHADOWFP = 0x18,
                   SHADOWXBOX = 0x20, USE_FXL = 0x40, DEPTH_INTZ = 0x80, DEPTH_RAWZ = 0x100;
}
namespace ShaderFeature {
constexpr uint32_t DIFFUSEMAP = 0x1, AO = 0x20, GLOSSMAP_BOTH = 0x18, ALPHATEST = 0x10000,
                   VIEWDEPENDENTOPACITY = 0x8000, TERRAINSHADED = 0x20000, SOFTSHADOWS = 0x2000000,
                   LINEAR_COLOR = 0x4000000, RT_SHADOWMAP = 0x10000000, RT_ZBUFFER = 0x20000000;
}
namespace ShaderGeometry {
constexpr uint32_t FormatShift = 7, FormatMask = 0x1F << FormatShift;
constexpr uint32_t InstMethodShift = 16;
constexpr uint32_t MaxInstShift = 24;
}
namespace ShaderVariant {
constexpr uint16_t SHADOW = 0x2;
constexpr uint32_t PointLightShift = 5, PointLightMask = 0xF << PointLightShift;
}

struct ShaderDesc {
    QAR::StrID extras;  // "|NAME" or "|NAME VALUE" items; empty when none
    uint32_t features = 0;
    uint32_t geometry = 0;  // flags; format index + 1 in bits 7-11; MAX_INST - 1 in bits 24-31
    uint16_t variant = 0;   // flags in bits 1-4; point lights in bits 5-8
    uint16_t hardware = 0;

    bool operator==(const ShaderDesc&) const = default;
    // The format index, or -1 when the description names none.
    int32_t VertexFormat() const { return int32_t((geometry & ShaderGeometry::FormatMask) >> ShaderGeometry::FormatShift) - 1; }
};

struct TShaderKey {
    QAR::StrID file;
    ShaderDesc desc;
    bool operator==(const TShaderKey&) const = default;
};

// File ids first (by identity), then the description's bytes as stored, unsigned.
bool ShaderKeyLess(const TShaderKey& a, const TShaderKey& b);
// The sum of the six fields masked to 31 bits.
uint32_t ShaderKeyHash(const TShaderKey& key);
struct ShaderKeyHasher {
    size_t operator()(const TShaderKey& key) const { return ShaderKeyHash(key); }
};

// Reads the defines after the first "|" into desc (the file name before it is the caller's);
// false, with desc empty, when the text holds no "|". Unknown tokens become extras (at most 2047
// characters, whole tokens only); MAX_INST is read as 1..256 and POINTLIGHTS as 0..15.
bool ParseShaderKey(const char* text, ShaderDesc& desc);

// The compiler's macros of desc, ended by a (null, null) pair; the number of pairs with the end,
// or 0 when they do not fit in capacity (the list is still ended). Texts live as long as the
// process (interned).
constexpr uint32_t kShaderMacroCapacity = 32;
uint32_t BuildShaderMacros(const ShaderDesc& desc, D3D9::EffectMacro* out, uint32_t capacity = kShaderMacroCapacity);

// The text form of desc ("|DIFFUSEMAP|AO 2|VNUV|MAX_INST 8") into out of capacity bytes, ended by
// a zero; false when it does not fit.
bool FormatShaderKey(char* out, const ShaderDesc& desc, uint32_t capacity);
// The file name followed by the text form, within 2047 characters; false when it does not fit.
constexpr uint32_t kShaderKeyTextCapacity = 2048;
bool FormatShaderKeyWithFile(std::string& out, const TShaderKey& key);

}  // namespace ZQ
