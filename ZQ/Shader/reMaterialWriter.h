// Writes material sets in the three files LoadMaterialsFile reads: the name index (".mtlbin", a
// string index from material name to record), the 108-byte records (".materials") and the texts
// they point into (".strings"). The art tool makes the demo's materials with it, tests their sets.
// No device and no texture manager here, so the command-line tools link it alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ZQ {

// One material as its record holds it; an empty text is stored as "none".
struct MaterialRecordDesc {
    std::string name;
    std::string textures[7];  // diffuse, normal, gloss, colorization, env mask, AO, self-illumination
    std::string shader;       // effect file
    uint32_t features = 0, geometry = 0;
    uint16_t variant = 0, hardware = 0;
    uint32_t flags = 10;
    int32_t opacity = 100;
    int32_t instances = 1;
    float uvRect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    uint8_t noStreaming = 0;
    float perUseScale = 1.0f;
};

struct MaterialSetFiles {
    std::vector<uint8_t> index, records, strings;
};

// The three files of the materials, in the order given (names must differ).
MaterialSetFiles WriteMaterialSet(const std::vector<MaterialRecordDesc>& materials);

}  // namespace ZQ
