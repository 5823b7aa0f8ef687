// The CPU form of a mesh file: vertex records and indices read without device buffers, for
// callers that keep and transform the geometry themselves (grass bakes instances of it into its
// own buffers). Below the mesh kinds, so the terrain can read it too.
#pragma once

#include <cstdint>
#include <vector>

namespace ZQ {

// Vertices of 15 floats: position (3), normal (3) or tangent (4) and tangent-frame vector (3),
// texture coordinate (2). A mesh file read without device buffers, for the caller to keep.
struct MeshGeometry {
    static constexpr uint32_t kFloatsPerVertex = 15;
    // Offsets of the fields of one vertex record.
    enum : uint32_t { kPosition = 0, kNormal = 3, kTangent = 3, kTangentFrame = 7, kUV = 10 };

    int32_t vertexCount = 0;
    int32_t indexCount = 0;
    int32_t tangentFrame = 0;       // 1 when the records carry tangent and tangent-frame vector
    std::vector<float> vertices;    // vertexCount records; empty for formats without a record form
    std::vector<uint16_t> indices;  // indexCount
    float centre[3] = {0.0f, 0.0f, 0.0f};
    float radius = 0.0f;  // a sphere about the origin that holds the mesh
};

}  // namespace ZQ
