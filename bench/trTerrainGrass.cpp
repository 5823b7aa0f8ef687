// Grass block builds on the recording device: instances baked per second for one block, and the
// frame of 16 blocks built at once, against a plain loop that only turns, scales and quantises the
// same meshes' positions (the floor any bake has to pay). BM_GrassBuildBlockFairRatio measures one
// block side by side against that old loop and a fair plain loop that writes the bake's whole
// 24-byte vertex (positions, normals, sway, tint, texture coordinates), the indices and the bounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "BenchDevice.h"
#include "BenchRatio.h"
#include "BenchTerrainSource.h"
#include "Platform/D3D9/d3dMath.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Terrain/trQuadTree.h"
#include "ZQ/Terrain/trTerrainGrass.h"

namespace {

constexpr int32_t kEntriesPerBlock = 1500;
constexpr int32_t kBlocks = 16;

// A tuft: three crossed blades of four vertices each.
ZQ::MeshGeometry Tuft() {
    ZQ::MeshGeometry g;
    for (int blade = 0; blade < 3; ++blade) {
        const float a = float(blade) * 1.0472f, c = std::cos(a) * 0.3f, s = std::sin(a) * 0.3f;
        const float corners[4][3] = {{-c, -s, 0}, {c, s, 0}, {c, s, 0.6f}, {-c, -s, 0.6f}};
        for (int k = 0; k < 4; ++k) {
            const float r[15] = {corners[k][0], corners[k][1], corners[k][2], -s, c, 0, 0, 0, 0, 0,
                                 float(k == 1 || k == 2), float(k < 2), 0, 0, 0};
            g.vertices.insert(g.vertices.end(), r, r + 15);
        }
        const uint16_t b = uint16_t(blade * 4);
        g.indices.insert(g.indices.end(), {b, uint16_t(b + 1), uint16_t(b + 2), b, uint16_t(b + 2), uint16_t(b + 3)});
    }
    g.vertexCount = 12;
    g.indexCount = 18;
    g.radius = 0.7f;
    return g;
}

// A flat 512 m terrain with 16 grass blocks of packed entries of class 0.
class GrassSource final : public BenchTerrain::TypeMapSource {
public:
    GrassSource() : TypeMapSource(256) {
        for (int32_t b = 0; b < kBlocks; ++b)
            for (uint32_t i = 0; i < uint32_t(kEntriesPerBlock); ++i)
                blocks[b].push_back((i * 2654435761u) | 0x3C0u);  // class 0, size class 15
    }
    void CopyGrassBlock(int32_t column, int32_t row, std::vector<uint32_t>& out) const override {
        out = blocks[row * 4 + column];
    }
    void UnpackGrassEntry(uint32_t e, int32_t, int32_t, ZQ::GrassInstance& out) const override {
        out = ZQ::GrassInstance{};
        out.position = QAR::Point{int32_t((e >> 24) * 3200 / 256), int32_t(((e >> 16) & 0xFF) * 3200 / 256), 500};
        out.classIndex = 0;
        out.size = 100;
        out.angle = int32_t((e & 0x1F) * 45 / 4);
    }

    std::vector<uint32_t> blocks[kBlocks];
};

struct GrassBench {
    GrassBench() {
        ZQ::GetGrassHooks().loadClasses = [this](std::vector<ZQ::GrassClassSetup>& out) {
            ZQ::GrassClassSetup setup;
            setup.material = &material;
            setup.geometry = std::make_unique<ZQ::MeshGeometry>(Tuft());
            out.push_back(std::move(setup));
        };
        ZQ::Vars::zq_MaxGrassSlots.Set(24);
        ZQ::Vars::zq_GrassVertexBufferSize.Set(1536);
        ZQ::Vars::zq_GrassIndexBufferSize.Set(1024);
        quadTree = std::make_unique<ZQ::TerrainQuadTree>(source);
        grass = std::make_unique<ZQ::GrassRenderer>(source, *rd.device, *quadTree);
    }
    ~GrassBench() {
        grass.reset();
        ZQ::GetGrassHooks() = ZQ::GrassHooks{};
    }
    BenchSetup::RecordingRenderDevice rd;
    ZQ::Material material;
    GrassSource source;
    std::unique_ptr<ZQ::TerrainQuadTree> quadTree;
    std::unique_ptr<ZQ::GrassRenderer> grass;
};

void BM_GrassBuildBlock(benchmark::State& state) {
    GrassBench b;
    for (auto _ : state) {
        b.grass->BuildBlock(0, 0, 10.0f);
        b.grass->ReleaseBlock(0, 0, false);
    }
    state.SetItemsProcessed(state.iterations() * kEntriesPerBlock);
}
BENCHMARK(BM_GrassBuildBlock)->Unit(benchmark::kMicrosecond);

void BM_GrassFrameOf16Blocks(benchmark::State& state) {
    GrassBench b;
    int32_t frame = 1000;
    for (auto _ : state) {
        ZQ::SetRenderFrameNumber(++frame);
        for (int32_t i = 0; i < kBlocks; ++i) b.grass->BuildBlock(i % 4, i / 4, 10.0f);
        for (int32_t i = 0; i < kBlocks; ++i) b.grass->ReleaseBlock(i % 4, i / 4, false);
    }
    state.SetItemsProcessed(state.iterations() * kEntriesPerBlock * kBlocks);
}
BENCHMARK(BM_GrassFrameOf16Blocks)->Unit(benchmark::kMillisecond);

// The reference: every instance's mesh turned, scaled and quantised, nothing else.
void PlainMeshTransform(const ZQ::MeshGeometry& mesh, const GrassSource& source, std::vector<int16_t>& out) {
    size_t at = 0;
    for (uint32_t e : source.blocks[0]) {
        ZQ::GrassInstance instance;
        source.UnpackGrassEntry(e, 0, 0, instance);
        const D3D9::Matrix R = D3D9::MatrixRotationAxis(D3D9::Vec3{0, 0, 1}, float(instance.angle) * 0.0174533f);
        for (int32_t v = 0; v < mesh.vertexCount; ++v) {
            const float* p = &mesh.vertices[size_t(v) * 15];
            const D3D9::Vec3 q = D3D9::Vec3TransformNormal(D3D9::Vec3{p[0], p[1], p[2]}, R);
            out[at++] = int16_t(std::lround((q.x + float(instance.position.x) * 0.01f) * 300.0f));
            out[at++] = int16_t(std::lround((q.y + float(instance.position.y) * 0.01f) * 300.0f));
            out[at++] = int16_t(std::lround((q.z + float(instance.position.z) * 0.01f) * 300.0f));
            out[at++] = 1;
        }
    }
    benchmark::DoNotOptimize(out.data());
}

void BM_PlainMeshTransform(benchmark::State& state) {
    const ZQ::MeshGeometry mesh = Tuft();
    GrassSource source;
    std::vector<int16_t> out(size_t(kEntriesPerBlock) * 12 * 4);
    for (auto _ : state) PlainMeshTransform(mesh, source, out);
    state.SetItemsProcessed(state.iterations() * kEntriesPerBlock);
}
BENCHMARK(BM_PlainMeshTransform)->Unit(benchmark::kMicrosecond);

// The bake's whole job written plainly over one block: per instance a turn, a tint drawn from its
// position and the bounds grown; per vertex the position relative to the block's centre, the
// normal turned and packed, the sway from a sine table, tint and texture coordinates in a 24-byte
// vertex; the mesh's indices moved past the vertices before them; both copied to the device's
// buffers. It rounds inline, halves away
// from zero, as the bake does (the library's rounding alone would take about 40% of it).
struct FairPlainBake {
    FairPlainBake() {
        for (int k = 0; k < 512; ++k) {
            sn[k] = float(std::sin(6.283185307179586 * k / 512.0));
            cs[k] = float(std::cos(6.283185307179586 * k / 512.0));
        }
        vertices.resize(size_t(kEntriesPerBlock) * 12 * 24);
        indices.resize(size_t(kEntriesPerBlock) * 18);
    }
    static int16_t Round16(float x) {
        return int16_t(std::clamp<long>(long(x + (x < 0 ? -0.5f : 0.5f)), -32768, 32767));
    }
    static uint32_t Pack(float c) { return uint32_t(std::clamp<long>(long((c + 1.0f) * 127.5f + 0.5f), 0, 255)); }

    void Bake(const ZQ::MeshGeometry& mesh, const GrassSource& source) {
        const float centre[3] = {16.0f, 16.0f, 5.0f}, scale = 1.0f;
        float boxMin[3] = {}, boxMax[3] = {};
        bool any = false;
        size_t vertex = 0, index = 0;
        for (uint32_t e : source.blocks[0]) {
            ZQ::GrassInstance instance;
            source.UnpackGrassEntry(e, 0, 0, instance);
            const float p[3] = {float(instance.position.x) * 0.01f, float(instance.position.y) * 0.01f,
                                float(instance.position.z) * 0.01f};
            const float size = float(instance.size) * 0.01f;
            const D3D9::Matrix R = D3D9::MatrixRotationAxis(D3D9::Vec3{0, 0, 1}, float(instance.angle) * 0.0174533f);
            uint32_t hash = uint32_t(instance.position.x) * 73856093u ^ uint32_t(instance.position.y) * 19349663u;
            uint8_t tint[3];
            for (uint8_t& t : tint) {
                hash = hash * 1664525u + 1013904223u;
                t = uint8_t(200 + ((int32_t(hash & 0xFFFF) * 55) >> 16));
            }
            const uint32_t first = uint32_t(vertex);
            for (int32_t v = 0; v < mesh.vertexCount; ++v, ++vertex) {
                const float* m = &mesh.vertices[size_t(v) * 15];
                const int32_t k = int32_t((p[0] + p[1] + m[0] + m[1]) * 40.743664f + 0.5f) & 511;
                const float h = m[2] * 2048.0f;
                const int32_t a = std::clamp(Round16(sn[k] * h) / 16, -128, 127);
                const int32_t b = std::clamp(Round16(cs[k] * h) / 16, -128, 127);
                const D3D9::Vec3 q = D3D9::Vec3TransformNormal(D3D9::Vec3{m[0], m[1], m[2]}, R);
                const D3D9::Vec3 n = D3D9::Vec3TransformNormal(D3D9::Vec3{m[3], m[4], m[5]}, R);
                const int16_t pos[4] = {Round16((q.x * size + p[0] - centre[0]) * scale * 300.0f),
                                        Round16((q.y * size + p[1] - centre[1]) * scale * 300.0f),
                                        Round16((q.z * size + p[2] - centre[2]) * scale * 300.0f), 1};
                const uint32_t c0 = Pack(n.x) << 16 | Pack(n.y) << 8 | Pack(n.z);
                const uint32_t c1 = uint32_t(tint[0]) << 24;
                const uint32_t t0 =
                    uint32_t(tint[2]) | uint32_t(b + 128) << 8 | uint32_t(a + 128) << 16 | uint32_t(tint[1]) << 24;
                const int16_t uv[2] = {Round16(m[10] * 5000.0f), Round16(m[11] * 5000.0f)};
                uint8_t* out = &vertices[vertex * 24];
                std::memcpy(out, pos, 8);
                std::memcpy(out + 8, &c0, 4);
                std::memcpy(out + 12, &c1, 4);
                std::memcpy(out + 16, &t0, 4);
                std::memcpy(out + 20, uv, 4);
            }
            for (int32_t i = 0; i < mesh.indexCount; ++i) indices[index++] = uint16_t(mesh.indices[size_t(i)] + first);
            const float r = scale * size * mesh.radius;
            for (int c = 0; c < 3; ++c) {
                const float q0 = (p[c] - centre[c]) * scale;
                boxMin[c] = any ? std::min(boxMin[c], q0 - r) : q0 - r;
                boxMax[c] = any ? std::max(boxMax[c], q0 + r) : q0 + r;
            }
            any = true;
        }
        // Handed to the device as the bake does: copied into its buffers.
        deviceVertices.assign(vertices.begin(), vertices.begin() + ptrdiff_t(vertex * 24));
        deviceIndices.assign(indices.begin(), indices.begin() + ptrdiff_t(index));
        benchmark::DoNotOptimize(deviceVertices.data());
        benchmark::DoNotOptimize(deviceIndices.data());
        benchmark::DoNotOptimize(boxMin);
        benchmark::DoNotOptimize(boxMax);
    }

    float sn[512], cs[512];
    std::vector<uint8_t> vertices;
    std::vector<uint16_t> indices;
    std::vector<uint8_t> deviceVertices;
    std::vector<uint16_t> deviceIndices;
};

void BM_PlainBake(benchmark::State& state) {
    const ZQ::MeshGeometry mesh = Tuft();
    GrassSource source;
    FairPlainBake plain;
    for (auto _ : state) plain.Bake(mesh, source);
    state.SetItemsProcessed(state.iterations() * kEntriesPerBlock);
}
BENCHMARK(BM_PlainBake)->Unit(benchmark::kMicrosecond);

// One block baked by the engine, the old plain loop and the fair plain bake, one round of each per
// iteration, timed by this thread's processor time. ratio is engine / fair plain, old_ratio engine
// / old plain.
void BM_GrassBuildBlockFairRatio(benchmark::State& state) {
    GrassBench b;
    const ZQ::MeshGeometry mesh = Tuft();
    std::vector<int16_t> out(size_t(kEntriesPerBlock) * 12 * 4);
    FairPlainBake fair;
    double engineNs = 0, oldNs = 0, fairNs = 0;
    for (auto _ : state) {
        const double t0 = bench::ThreadNanos();
        b.grass->BuildBlock(0, 0, 10.0f);
        b.grass->ReleaseBlock(0, 0, false);
        const double t1 = bench::ThreadNanos();
        PlainMeshTransform(mesh, b.source, out);
        const double t2 = bench::ThreadNanos();
        fair.Bake(mesh, b.source);
        const double t3 = bench::ThreadNanos();
        engineNs += t1 - t0;
        oldNs += t2 - t1;
        fairNs += t3 - t2;
    }
    const double rounds = double(state.iterations());
    state.counters["engine_us"] = engineNs / rounds * 1e-3;
    state.counters["old_plain_us"] = oldNs / rounds * 1e-3;
    state.counters["fair_plain_us"] = fairNs / rounds * 1e-3;
    state.counters["old_ratio"] = oldNs > 0 ? engineNs / oldNs : 0;
    state.counters["ratio"] = fairNs > 0 ? engineNs / fairNs : 0;
}
BENCHMARK(BM_GrassBuildBlockFairRatio)->Unit(benchmark::kMicrosecond);

}  // namespace
