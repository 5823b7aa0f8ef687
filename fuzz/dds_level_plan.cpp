// Fuzzes the DDS level plan: 128 bytes of header, then the target (format, edge, level count and
// the width bounds). Every planned read must fit its target level exactly and stay in 32 bits.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/D3D9/d3dFormat.h"
#include "ZQ/Texture/txDDSReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < ZQ::kDDSHeaderBytes + 4) return 0;
    ZQ::DDSHeaderInfo header;
    if (!ZQ::ParseDDSHeader(data, ZQ::kDDSHeaderBytes, header)) return 0;
    const uint8_t* t = data + ZQ::kDDSHeaderBytes;
    static const D3D9::Format kFormats[] = {D3D9::Format::DXT1, D3D9::Format::DXT3, D3D9::Format::DXT5,
                                            D3D9::Format::A8R8G8B8, D3D9::Format::R8G8B8, D3D9::Format::Unknown};
    const D3D9::Format format = kFormats[t[0] % 6];
    const uint32_t width = 1u << (t[1] % 13), height = 1u << (t[2] % 13);
    std::vector<ZQ::DDSTargetLevel> levels;
    for (uint32_t l = 0; l < uint32_t(t[3] % 14); ++l) levels.push_back({D3D9::LevelEdge(width, l), D3D9::LevelEdge(height, l)});
    const uint32_t minWidth = size > ZQ::kDDSHeaderBytes + 4 ? 1u << (t[4] % 13) : 0;
    std::vector<ZQ::DDSLevelRead> plan;
    if (!ZQ::PlanDDSLevels(header, format, levels, minWidth, 0, plan)) return plan.empty() ? 0 : (__builtin_trap(), 0);
    uint32_t previous = 0;
    for (const ZQ::DDSLevelRead& r : plan) {
        const ZQ::DDSTargetLevel& l = levels.at(r.targetLevel);
        if (r.bytes != D3D9::ImageBytes(format, l.width, l.height)) __builtin_trap();
        if (uint64_t(r.offset) + r.bytes > UINT32_MAX || r.offset < previous) __builtin_trap();
        previous = r.offset;
    }
    return 0;
}
