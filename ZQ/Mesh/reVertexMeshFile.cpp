// Reading and writing vertex meshes and their animations. Counts come from the file: each
// is multiplied out in 64 bits and compared with the bytes left before an array is made.
#include "ZQ/Mesh/reVertexMeshFile.h"

#include "ZQ/Mesh/reStaticMeshFile.h"

namespace ZQ {

using QAR::ByteReader;
using namespace MeshBytes;

VertexReadResult ReadVertexMeshData(ByteReader& reader, VertexMeshData& data) {
    const uint8_t* h = nullptr;
    if (!reader.ReadSpan(h, VertexMeshFormat::kMeshHeaderSize)) return VertexReadResult::Truncated;
    if (QAR::LoadLE32(h) != VertexMeshFormat::kMeshMagic) return VertexReadResult::BadHeader;
    const uint64_t vertices = QAR::LoadLE32(h + 8), indices = QAR::LoadLE32(h + 12);
    if (vertices * 8 + indices * 2 > reader.Remaining()) return VertexReadResult::Truncated;
    if (!ReadFloats(reader, vertices * 2, data.uv)) return VertexReadResult::Truncated;
    const uint8_t* p = nullptr;
    if (!reader.ReadSpan(p, size_t(indices * 2))) return VertexReadResult::Truncated;
    data.indices.resize(size_t(indices));
    for (size_t i = 0; i < data.indices.size(); ++i) {
        data.indices[i] = QAR::LoadLE16(p + 2 * i);
        if (data.indices[i] >= vertices) return VertexReadResult::BadIndex;
    }
    return VertexReadResult::Ok;
}

void WriteVertexMeshFile(const VertexMeshData& data, std::vector<uint8_t>& out) {
    PutU32(out, VertexMeshFormat::kMeshMagic);
    PutU32(out, 1);
    PutU32(out, data.VertexCount());
    PutU32(out, uint32_t(data.indices.size()));
    PutFloats(out, data.uv, uint64_t(data.VertexCount()) * 2);
    for (uint16_t i : data.indices) {
        out.push_back(uint8_t(i));
        out.push_back(uint8_t(i >> 8));
    }
}

VertexReadResult ReadVertexAnimData(ByteReader& reader, VertexAnimData& data) {
    const uint8_t* h = nullptr;
    if (!reader.ReadSpan(h, VertexMeshFormat::kAnimHeaderSize)) return VertexReadResult::Truncated;
    if (QAR::LoadLE32(h) != VertexMeshFormat::kAnimMagic) return VertexReadResult::BadHeader;
    data.looped = (h[8] & 1) != 0;
    data.vertexCount = QAR::LoadLE32(h + 12);
    data.frameCount = int32_t(QAR::LoadLE32(h + 16));
    data.duration = int32_t(QAR::LoadLE32(h + 20));
    for (int i = 0; i < 4; ++i) data.sphere[i] = FloatFromBits(QAR::LoadLE32(h + 24 + 4 * i));
    // One pair at least, a duration to divide the clock by, and vertices: without them no frame takes
    // a byte, and the file's size would not bound the frame count the bake runs through.
    if (data.frameCount < 2 || data.duration < 1 || data.vertexCount == 0) return VertexReadResult::BadCounts;
    // Frames times vertices can pass 64 bits: checked by division before the product is formed.
    if (!Fits(reader, uint64_t(data.StoredFrames()), data.vertexCount, 6 * 4)) return VertexReadResult::Truncated;
    const uint64_t floats = uint64_t(data.StoredFrames()) * data.vertexCount * 6;
    if (!ReadFloats(reader, floats, data.frames)) return VertexReadResult::Truncated;
    return VertexReadResult::Ok;
}

void WriteVertexAnimFile(const VertexAnimData& data, std::vector<uint8_t>& out) {
    PutU32(out, VertexMeshFormat::kAnimMagic);
    PutU32(out, 1);
    PutU32(out, data.looped ? 1 : 0);
    PutU32(out, data.vertexCount);
    PutU32(out, uint32_t(data.frameCount));
    PutU32(out, uint32_t(data.duration));
    for (float f : data.sphere) PutFloat(out, f);
    out.resize(out.size() + 24, 0);
    const int64_t stored = data.StoredFrames() > 0 ? data.StoredFrames() : 0;
    PutFloats(out, data.frames, uint64_t(stored) * data.vertexCount * 6);
}

}  // namespace ZQ
