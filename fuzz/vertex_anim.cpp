// Fuzzes the vertex-animation reader ("vanm") and the bake: a file that reads has two frames at
// least, a duration, vertices and every stored frame, so the file's own size bounds its bake; it
// bakes into its frame pairs against a mesh of its vertex count.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QAR/crBytes.h"
#include "ZQ/Mesh/reVertexMesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    QAR::ByteReader reader(data, size);
    ZQ::VertexAnimData anim;
    if (ZQ::ReadVertexAnimData(reader, anim) != ZQ::VertexReadResult::Ok) return 0;
    if (anim.frameCount < 2 || anim.duration < 1 || anim.vertexCount == 0) __builtin_trap();
    if (anim.frames.size() != size_t(anim.StoredFrames()) * anim.vertexCount * 6) __builtin_trap();
    // Every pair but a looped one's last has a stored frame of 24 bytes a vertex.
    if (uint64_t(anim.frameCount - 1) * anim.vertexCount * 24 > size) __builtin_trap();
    const std::vector<float> uv(size_t(anim.vertexCount) * 2, 0.5f);
    std::vector<uint8_t> baked;
    ZQ::BakeVertexAnim(anim, uv, baked);
    if (baked.size() != size_t(anim.frameCount - 1) * anim.vertexCount * ZQ::VertexMeshFormat::kStride)
        __builtin_trap();
    return 0;
}
