// The vertex-mesh file ("vmsh": texture coordinates and 16-bit indices) and the vertex-animation
// file ("vanm": every vertex's position and normal per key frame), their readers and writers. No
// device here, so the command-line tools link it alone.
//
// "vmsh": magic, version, vertex count V, index count I, V x (u, v), I indices. "vanm": a 64-byte
// header (magic, version, flags with bit 0 looped, vertices per frame P, frames F, duration,
// sphere), then F frames (F - 1 when looped) of P x (position, normal).
#pragma once

#include <cstdint>
#include <vector>

#include "QAR/crBytes.h"

namespace ZQ {

namespace VertexMeshFormat {
constexpr uint32_t kMeshMagic = 0x56AB2007, kMeshHeaderSize = 16;
constexpr uint32_t kAnimMagic = 0x667349A0, kAnimHeaderSize = 64, kFrameVertexSize = 24;
// The baked vertex: position in frame k and k + 1 (x 300), normals as colours, uv x 5000.
constexpr uint32_t kStride = 32, kPositionScale = 300, kUVScale = 5000;
}  // namespace VertexMeshFormat

struct VertexMeshData {
    std::vector<float> uv;  // V x (u, v)
    std::vector<uint16_t> indices;
    uint32_t VertexCount() const { return uint32_t(uv.size() / 2); }
};

struct VertexAnimData {
    bool looped = false;
    uint32_t vertexCount = 0;  // P
    int32_t frameCount = 0;    // F
    int32_t duration = 0;      // ms
    float sphere[4] = {};
    std::vector<float> frames;  // stored frames x P x 6 floats
    int32_t StoredFrames() const { return looped ? frameCount - 1 : frameCount; }
};

enum class VertexReadResult { Ok, Truncated, BadHeader, BadIndex, BadCounts };

// Indices must lie inside the vertices.
VertexReadResult ReadVertexMeshData(QAR::ByteReader& reader, VertexMeshData& data);
void WriteVertexMeshFile(const VertexMeshData& data, std::vector<uint8_t>& out);
// At least 2 frames (one pair) and a duration of at least 1 ms.
VertexReadResult ReadVertexAnimData(QAR::ByteReader& reader, VertexAnimData& data);
void WriteVertexAnimFile(const VertexAnimData& data, std::vector<uint8_t>& out);

}  // namespace ZQ
