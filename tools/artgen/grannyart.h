// The run-time mesh records the art tool's recipes share: the float vertex types of the plain and
// the skinned format with normals and one uv, and the material's extended record the mesh loader
// reads (its material index, wind and the bones a vertex hangs on); and the binary mesh pack the
// recipes append their meshes and animations to.
#pragma once

#include <cstdint>
#include <vector>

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

// The binary mesh pack's files: "meshes.vb.bin", "meshes.ib.bin", "meshes.gr2.bin" and
// "animations.bin".
struct MeshPack {
    std::vector<uint8_t> vertices, indices, records, animations;
};
// Appends the file's mesh (info names it among its meshes), packed: its vertices and indices each
// in a block starting on 32 bytes, and its record, registered under name, with the packed form's
// extended data. The mesh is changed while its record is written and restored after.
bool AppendPackedMesh(Granny::FileInfo& info, Granny::Mesh& mesh, const char* name, MeshPack& pack);
// The worker's mesh and its idle and walk animations under the file names its entity gives them.
bool AppendWorkerToPack(MeshPack& pack);

}  // namespace Artgen::GrannyArt
