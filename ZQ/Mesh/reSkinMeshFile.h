// The skinned-mesh file ("skmsh", or the extra-data form with bones) and the skinned animation
// file ("skanm"): readers that check every count against the bytes left before anything is made,
// and the writers the art tool, the tests and the fuzz seeds use. No device here.
//
// "skmsh": a 32-byte header (magic, version, bone count, a reserved word, vertex and index counts,
// vertex format 1, a reserved word), bone records (132 bytes below version 2, else 136: name,
// parent, 4x4 offset matrix, a float), 52-byte vertices, 16-bit indices. "skanm": a 40-byte header
// (magic, version, flags, frames, tracks, duration, sphere); version 3 holds 136-byte track
// records and keys of three float4 rows, older versions keys of 4x4 floats without track names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZQ/Mesh/reStaticMeshFile.h"

namespace ZQ {

namespace SkinMeshFormat {
constexpr uint32_t kMagic = 0x76ABD22D, kHeaderSize = 32, kVertexSize = 52;
constexpr uint32_t kAnimMagic = 0x54AA321F, kAnimHeaderSize = 40, kAnimVersion = 3;
constexpr uint32_t kShortBoneRecord = 132, kBoneRecord = 136, kNameSize = 64, kMaxNameLength = 63;
constexpr uint32_t kKeySize = 48, kOldKeySize = 64, kKeyFloats = 12;
// The bone palette holds 70 bones.
constexpr uint32_t kMaxBones = 70;
// Weights below these are dropped (their bone index becomes 0): format 1, format 2.
constexpr float kWeightFloor1 = 0.01f, kWeightFloor2 = 0.0038f;
}  // namespace SkinMeshFormat

// A bone or track record: the name as stored (cut at 63 characters), the parent, the 4x4 matrix
// row by row (row vectors) and the last float (0 in the short records).
struct SkinBoneRecord {
    std::string name;
    int32_t parent = -1;
    float matrix[16] = {};
    float extra = 0.0f;
};

// One vertex as the file holds it; the tangent frame exists only in format 2 (extra-data form).
struct SkinFileVertex {
    float position[3] = {}, normal[3] = {}, uv[2] = {};
    uint8_t bones[4] = {};
    float weights[4] = {};
    float tangent[4] = {}, frame[3] = {};
};

struct SkinMeshData {
    uint32_t version = 2;   // of the plain file; the record size follows it
    uint32_t format = 1;    // 2: tangent frame (extra-data form only)
    uint32_t reserved = 0;  // kept, not interpreted
    bool extraForm = false;
    std::vector<SkinBoneRecord> bones;
    std::vector<SkinFileVertex> vertices;
    std::vector<uint16_t> indices;
};

enum class SkinReadResult {
    Ok,
    Truncated,     // fewer bytes than the header, the counts or the arrays ask
    BadHeader,     // neither magic
    BadFormat,     // a plain file of a vertex format other than 1
    TooManyBones,  // more bones than the palette holds
    BadBone,       // a kept weight on a bone past the bone count
    BadIndex,      // an index at or past the vertex count (or above 16 bits)
    MissingArray,  // extra data counting vertices or indices it does not hold
};

// Reads either form; weights below the format's floor are dropped with their bone index.
SkinReadResult ReadSkinMeshData(QAR::ByteReader& reader, SkinMeshData& data);
// The plain file (its version picks the bone record size; format 1).
void WriteSkinMeshFile(const SkinMeshData& data, std::vector<uint8_t>& out);
// The extra-data form (bones, blend arrays, u32 indices; a tangent frame for format 2).
void WriteSkinMeshExtraFile(const SkinMeshData& data, std::vector<uint8_t>& out);

struct SkinAnimData {
    uint32_t version = SkinMeshFormat::kAnimVersion;
    uint32_t flags = 0;  // bit 0, old layout: the last frame repeats frame 0 and is not stored
    int32_t frameCount = 0, trackCount = 0, duration = 0;
    float sphere[4] = {};
    std::vector<SkinBoneRecord> tracks;  // version 3 only
    // frameCount x trackCount keys of three float4 rows (bone space to model space), frame-major.
    std::vector<float> keys;
};

enum class SkinAnimReadResult { Ok, Truncated, BadHeader, BadCounts };

// Reads either layout; old keys come out in the three-row form. Durations, frame and track counts
// below 1 are refused (the player divides by the duration and indexes the frames).
SkinAnimReadResult ReadSkinAnimData(QAR::ByteReader& reader, SkinAnimData& data);
// Writes the data's version: 3 with track records and three-row keys, older with 4x4 keys (with
// flag bit 0 the last frame is left out).
void WriteSkinAnimFile(const SkinAnimData& data, std::vector<uint8_t>& out);

// The three float4 rows of a 4x4 row-vector matrix: its first three columns, transposed.
void ThreeRowsOf(const float matrix[16], float rows[12]);
// The 4x4 row-vector matrix of three rows (last column 0, 0, 0, 1).
void MatrixOfThreeRows(const float rows[12], float matrix[16]);

}  // namespace ZQ
