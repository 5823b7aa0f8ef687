// The static-mesh file ("smsh") and the flag-driven extra-data form the skinned meshes share:
// readers that check every count against the bytes left before anything is allocated, and the
// writers the art tool, the tests and the fuzz seeds make files with. No device here, so the
// command-line tools link it alone.
//
// "smsh": a 64-byte header (magic, version 3, vertex and index counts, vertex format 1, 2, 3 or 5,
// a reserved word, sphere centre and radius, box minimum and maximum), the vertices as floats in
// the format's layout, then 16-bit indices. Extra data: magic 0x80122500, version 1, a 52-byte
// block (counts, flags, sphere, box), then the arrays its flags name, in flag order.
#pragma once

#include <cstdint>
#include <vector>

#include "QAR/crBytes.h"

namespace ZQ {

// The little-endian field helpers the mesh and animation file readers and writers share. Reads
// multiply a count out in 64 bits and compare it with the bytes left before making an array.
namespace MeshBytes {
float FloatFromBits(uint32_t bits);
uint32_t BitsOfFloat(float f);
bool Fits(const QAR::ByteReader& reader, uint64_t count, uint64_t each);
// count x times items of each bytes, never forming a product that could wrap.
bool Fits(const QAR::ByteReader& reader, uint64_t count, uint64_t times, uint64_t each);
bool ReadFloats(QAR::ByteReader& reader, uint64_t count, std::vector<float>& out);
bool ReadU32s(QAR::ByteReader& reader, uint64_t count, std::vector<uint32_t>& out);
bool ReadBytesOf(QAR::ByteReader& reader, uint64_t count, std::vector<uint8_t>& out);
void PutU32(std::vector<uint8_t>& out, uint32_t v);
void PutFloat(std::vector<uint8_t>& out, float f);
// count values; missing ones are written as 0.
void PutFloats(std::vector<uint8_t>& out, const std::vector<float>& values, uint64_t count);
}  // namespace MeshBytes

namespace StaticMeshFormat {
constexpr uint32_t kMagic = 0x1037DF8E, kVersion = 3, kHeaderSize = 64;
constexpr uint32_t kExtraMagic = 0x80122500, kExtraVersion = 1, kExtraBlockSize = 52;
constexpr uint32_t kBoneRecordSize = 136;
// The floats of one file vertex of a format; 0 for a code that is not a format.
uint32_t FloatsOf(uint32_t format);
// Offsets (in floats) of the parts of a file vertex; -1 where the format has none.
struct Layout {
    int32_t normal = -1, tangent = -1, frame = -1, uv = -1, uv2 = -1;
};
Layout LayoutOf(uint32_t format);
}  // namespace StaticMeshFormat

// Flags of the extra-data form.
namespace ExtraFlag {
constexpr uint32_t Positions = 0x1, Normals = 0x2, Colours = 0x4, UV = 0x8, UV2 = 0x10, Tangents = 0x100, Blend = 0x200,
                   Indices = 0x800, Bones = 0x1000;
}

struct MeshBounds {
    float centre[3] = {};
    float radius = 0.0f;
    float boxMin[3] = {};
    float boxMax[3] = {};
};

// One extra-data record: the block and the arrays its flags name (empty otherwise).
struct MeshExtraData {
    uint32_t vertexCount = 0, indexCount = 0, flags = 0;
    MeshBounds bounds;
    uint32_t boneCount = 0, boneExtra = 0;
    std::vector<uint8_t> bones;  // boneCount records of 136 bytes, as read
    std::vector<float> positions, normals;
    std::vector<uint32_t> colours;
    std::vector<float> uv, uv2, tangents, frames;
    std::vector<uint8_t> blendIndices;
    std::vector<float> blendWeights;
    std::vector<uint32_t> indices;
};

// Fills the record from the reader, which stands after the magic and the version. False when the
// block, the bone header or records, or a flagged array is not all there; every count is checked
// against the bytes left before its array is made.
bool ReadMeshExtraData(MeshExtraData& record, QAR::ByteReader& reader);
// Appends magic, version, block and arrays (as many as each flag's count asks).
void WriteMeshExtraData(const MeshExtraData& record, std::vector<uint8_t>& out);

// A static mesh as its file holds it: the vertices in the file layout of the format.
struct StaticMeshData {
    uint32_t format = 1;
    uint32_t vertexCount = 0, indexCount = 0;
    MeshBounds bounds;
    std::vector<float> vertices;  // vertexCount x FloatsOf(format)
    std::vector<uint16_t> indices;
};

enum class MeshReadResult {
    Ok,
    Truncated,     // fewer bytes than the header, the counts or the arrays ask
    BadHeader,     // neither magic
    BadVersion,    // "smsh" magic, version other than 3 (in version)
    BadFormat,     // a vertex format code other than 1, 2, 3 or 5
    BadIndex,      // an index at or past the vertex count, or a 32-bit index above 65535
    MissingArray,  // extra data with vertices or indices counted but no positions or indices flagged
};

// Reads either form into data. version receives the version word read.
MeshReadResult ReadStaticMeshData(QAR::ByteReader& reader, StaticMeshData& data, uint32_t& version);
// Appends the "smsh" file of the data (version 3).
void WriteStaticMeshFile(const StaticMeshData& data, std::vector<uint8_t>& out);
// The extra-data record of the data (static flags from the format; u32 indices).
MeshExtraData ExtraDataOf(const StaticMeshData& data);

}  // namespace ZQ
