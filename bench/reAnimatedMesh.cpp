// Animated meshes. UpdatePose of a 60-bone skinned object (two keys blended and composed with the
// offset per bone) against 60 plain 4x4 matrix products; baking a 2000-vertex, 30-frame vertex
// animation into frame pairs against a plain loop that copies the same floats to shorts. Items
// are bones and baked vertices.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Platform/D3D9/d3dMath.h"
#include "ZQ/Mesh/reSkinMesh.h"
#include "ZQ/Mesh/reVertexMesh.h"

namespace {

// Builds synthetic skinned and vertex animations in memory and times the engine's posing and
// baking, each beside a plain loop of comparable size. SkinFile and AnimFile write file bytes that
// the pose benchmark reads back through the loaders, so nothing comes from disk. VertexAnim feeds
// the same floats to the baker and its reference. Setup stays outside the timed loops, and these
// three constants size both sides of a pair, so their item rates compare directly.
constexpr int32_t kBones = 60;
constexpr uint32_t kVertices = 2000;
constexpr int32_t kFrames = 30;

std::vector<uint8_t> SkinFile() {
    ZQ::SkinMeshData mesh;
    for (int32_t b = 0; b < kBones; ++b) {
        ZQ::SkinBoneRecord bone;
        bone.name = "bone" + std::to_string(b);
        // The bones form one chain: bone 0 gets parent -1 as the root, and a parent stands before
        // its child in the list.
        bone.parent = b - 1;
        // Indices 0, 5, 10 and 15 are the diagonal of the 4x4 matrix. Element 14 then holds a
        // shift of -0.1 per bone, so -5.9 for bone 59.
        for (int i = 0; i < 4; ++i) bone.matrix[i * 5] = 1.0f;
        bone.matrix[14] = -0.1f * float(b);
        mesh.bones.push_back(bone);
    }
    mesh.vertices.resize(3);
    mesh.indices = {0, 1, 2};
    std::vector<uint8_t> out;
    ZQ::WriteSkinMeshFile(mesh, out);
    return out;
}

std::vector<uint8_t> AnimFile() {
    ZQ::SkinAnimData anim;
    anim.frameCount = kFrames;
    anim.trackCount = kBones;
    anim.duration = 1000;
    for (int32_t b = 0; b < kBones; ++b) {
        ZQ::SkinBoneRecord track;
        // The same names in the same order as in SkinFile, so tracks and bones pair up whether
        // matched by name or by position.
        track.name = "bone" + std::to_string(b);
        anim.tracks.push_back(track);
    }
    // Appends 1800 keys of 12 floats, three rows of four. Key 0 ends its first row with 0, key 1
    // with 0.01 and key 60 with 0.04 (60 % 7 = 4), so keys that are neighbours or 60 apart differ
    // and blending has unequal inputs.
    for (int32_t k = 0; k < kFrames * kBones; ++k)
        anim.keys.insert(anim.keys.end(),
                         {1, 0, 0, 0.01f * float(k % 7), 0, 1, 0, 0, 0, 0, 1, 0.1f * float(k % kBones)});
    std::vector<uint8_t> out;
    ZQ::WriteSkinAnimFile(anim, out);
    return out;
}

void BM_SkinUpdatePose(benchmark::State& state) {
    const std::vector<uint8_t> meshBytes = SkinFile(), animBytes = AnimFile();
    QAR::RCPtr<ZQ::SkinMesh> mesh(new ZQ::SkinMesh());
    QAR::RCPtr<ZQ::SkinMeshAnim> anim(new ZQ::SkinMeshAnim());
    QAR::ByteReader meshReader(meshBytes.data(), meshBytes.size()), animReader(animBytes.data(), animBytes.size());
    // The early return keeps the loop from posing a mesh or clip that failed to load.
    if (!mesh->Load(meshReader, "bench", nullptr) || !anim->Load(animReader, "bench")) {
        state.SkipWithError("the files did not load");
        return;
    }
    ZQ::SkinMeshRenderObj obj;
    obj.SetMesh(mesh.Get());
    ZQ::AnimChannelRecord record;
    obj.SetChannelAnim(0, &record, anim.Get(), 0, 0, 1);
    uint32_t time = 0;
    for (auto _ : state) {
        // A step of 7 gives each iteration a time different from the last, so a pose kept for an
        // unchanged time could not be reused.
        obj.SetAnimTime(time += 7);
        obj.UpdatePose();
        benchmark::DoNotOptimize(obj.GetPalette());
    }
    state.SetItemsProcessed(state.iterations() * kBones);
}
BENCHMARK(BM_SkinUpdatePose);

void BM_MatrixProductsReference(benchmark::State& state) {
    std::vector<D3D9::Matrix> a(kBones, D3D9::MatrixIdentity()), b(kBones, D3D9::MatrixIdentity()), out(kBones);
    for (int32_t i = 0; i < kBones; ++i) a[size_t(i)].m[3][2] = 0.1f * float(i);
    for (auto _ : state) {
        for (size_t i = 0; i < out.size(); ++i) out[i] = D3D9::MatrixMultiply(a[i], b[i]);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kBones);
}
BENCHMARK(BM_MatrixProductsReference);

ZQ::VertexAnimData VertexAnim() {
    ZQ::VertexAnimData anim;
    anim.vertexCount = kVertices;
    anim.frameCount = kFrames;
    anim.duration = 1000;
    // Six floats per vertex and frame make 360,000; the cast to size_t comes first so the product
    // is computed at that width.
    anim.frames.resize(size_t(kFrames) * kVertices * 6);
    // Values run from -0.5 to 0.5. One frame is 12,000 floats, which is not a multiple of 101, so
    // a vertex differs between neighbouring frames.
    for (size_t i = 0; i < anim.frames.size(); ++i) anim.frames[i] = float(i % 101) * 0.01f - 0.5f;
    return anim;
}

void BM_VertexBake(benchmark::State& state) {
    const ZQ::VertexAnimData anim = VertexAnim();
    const std::vector<float> uv(size_t(kVertices) * 2, 0.25f);
    std::vector<uint8_t> out;
    for (auto _ : state) {
        ZQ::BakeVertexAnim(anim, uv, out);
        benchmark::DoNotOptimize(out.data());
    }
    // 30 frames give 29 neighbouring pairs, so one iteration bakes 58,000 vertices.
    state.SetItemsProcessed(state.iterations() * int64_t(kFrames - 1) * kVertices);
}
BENCHMARK(BM_VertexBake);

void BM_FrameCopyReference(benchmark::State& state) {
    const ZQ::VertexAnimData anim = VertexAnim();
    // Each vertex has 16 shorts, of which the loop writes 12 and leaves four at zero. In it, i / 6
    // picks frame k or k + 1 and i % 6 the float: i = 8 reads float 2 of the later frame. Scaled
    // by 300, values stay within -150 to 150 and fit a short.
    std::vector<int16_t> out(size_t(kFrames - 1) * kVertices * 16);
    for (auto _ : state) {
        // Per baked vertex the same floats (two positions, two normals) become shorts.
        for (size_t k = 0; k + 1 < size_t(kFrames); ++k)
            for (size_t j = 0; j < kVertices; ++j)
                for (size_t i = 0; i < 12; ++i)
                    out[(k * kVertices + j) * 16 + i] =
                        int16_t(anim.frames[((k + i / 6) * kVertices + j) * 6 + i % 6] * 300.0f);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kFrames - 1) * kVertices);
}
BENCHMARK(BM_FrameCopyReference);

}  // namespace
