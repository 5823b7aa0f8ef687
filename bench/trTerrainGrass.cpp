// Grass block builds on the recording device: instances baked per second for one block, and the
// frame of 16 blocks built at once, against a plain loop that only turns, scales and quantises the
// same meshes' positions (the floor any bake has to pay).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "BenchDevice.h"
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
void BM_PlainMeshTransform(benchmark::State& state) {
    const ZQ::MeshGeometry mesh = Tuft();
    GrassSource source;
    std::vector<int16_t> out(size_t(kEntriesPerBlock) * 12 * 4);
    for (auto _ : state) {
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
    state.SetItemsProcessed(state.iterations() * kEntriesPerBlock);
}
BENCHMARK(BM_PlainMeshTransform)->Unit(benchmark::kMicrosecond);

}  // namespace
