// The run-time mesh records the art tool's recipes share: the float vertex types of the plain and
// the skinned format with normals and one uv, and the material's extended record the mesh loader
// reads (its material index, wind and the bones a vertex hangs on).
#pragma once

#include <cstdint>

#include "Platform/Granny/grTypes.h"

namespace Artgen::GrannyArt {

using Granny::DataTypeDefinition;

inline constexpr DataTypeDefinition kPosition{Granny::kReal32Member, "Position", 3},
    kNormal{Granny::kReal32Member, "Normal", 3}, kUV{Granny::kReal32Member, "TextureCoordinates0", 2},
    kWeights{Granny::kUNormUInt8Member, "BoneWeights", 4}, kIndices{Granny::kUInt8Member, "BoneIndices", 4},
    kEnd{Granny::kEndMember, nullptr, 0};
inline const DataTypeDefinition kPlainVertex[] = {kPosition, kNormal, kUV, kEnd};
inline const DataTypeDefinition kSkinVertex[] = {kPosition, kWeights, kIndices, kNormal, kUV, kEnd};

struct PlainVertex {
    float position[3], normal[3], uv[2];
};
struct SkinVertex {
    float position[3];
    uint8_t weights[4], indices[4];
    float normal[3], uv[2];
};

inline const DataTypeDefinition kMaterialRecord[] = {{Granny::kInt32Member, "Material index", 0},
                                                     {Granny::kInt32Member, "Wind", 0},
                                                     {Granny::kInt32Member, "MaxBonesPerVertex", 0},
                                                     {Granny::kEndMember, nullptr, 0}};
struct MaterialRecord {
    int32_t materialIndex = 0, wind = 0, maxBonesPerVertex = 0;
};

}  // namespace Artgen::GrannyArt
