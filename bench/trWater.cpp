// The terrain's water on the recording device over a 513-sample coastal map (an island in the sea):
// the water stream and triangles of the whole map made, as a terrain renderer's construction does;
// and the water pass of one view that sees the whole map, against a bare loop that binds and draws
// the same water blocks without the pass's shader, block split and parameters (the least any
// water pass does). Items are patches and drawn blocks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "BenchShaders.h"
#include "BuildInfo.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Terrain/trQuadTree.h"
#include "ZQ/Terrain/trWater.h"
#include "tests/ZQ/Terrain/FakeTerrainSource.h"

namespace {

constexpr int32_t kSamples = 513;

// An island 600 m across rising out of a sea 10 m deep.
void Island(TerrainTest::FakeTerrainSource& source) {
    const double centre = (kSamples - 1) / 2.0;
    for (int32_t y = 0; y < source.height; ++y)
        for (int32_t x = 0; x < source.width; ++x) {
            const double r = std::hypot(x - centre, y - centre);
            source.Height(x, y) = uint16_t(std::clamp(3000.0 - (r - 100.0) * 40.0, 0.0, 3000.0));
        }
}

// Ends the program when a set-up step failed: timing what it left would measure nothing.
void Need(bool ok, const char* step) {
    if (ok) return;
    std::fprintf(stderr, "benchmark set-up failed: %s\n", step);
    std::exit(1);
}

std::string DemoWater() {
    std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/data/demo/loose/shaders/ZQ/water.fx");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void BM_WaterGeometryWholeMap(benchmark::State& state) {
    BenchShaders::ShaderWorld world;
    TerrainTest::FakeTerrainSource source(kSamples, kSamples, 0, 1000);
    Island(source);
    ZQ::TerrainQuadTree tree(source);
    for (auto _ : state) {
        ZQ::TerrainWaterSet water(source, tree);
        benchmark::DoNotOptimize(water.GetRanges().data());
    }
    state.SetItemsProcessed(state.iterations() * (kSamples / 16) * (kSamples / 16));
}
BENCHMARK(BM_WaterGeometryWholeMap)->Unit(benchmark::kMillisecond);

// The pass's world: the device, the shader cache with the demo's effect, the coarse grid, its list
// and declaration, the water of the island and a view that drew the map as 16-patch blocks.
struct WaterScene {
    BenchShaders::ShaderWorld world;
    std::unique_ptr<ZQ::ShaderCache> cache;
    ZQ::ShaderParams params;
    TerrainTest::FakeTerrainSource source{kSamples, kSamples, 0, 1000};
    std::unique_ptr<ZQ::TerrainQuadTree> tree;
    std::unique_ptr<ZQ::TerrainWaterSet> water;
    D3D9::IVertexDeclaration* declaration = nullptr;
    ZQ::VertexBuffer grid;
    ZQ::IndexBuffer list;
    ZQ::WaterPassGeometry geometry;
    ZQ::SceneView view;
    std::vector<ZQ::VisiblePatch> patches;

    WaterScene() {
        world.Write(ZQ::kWaterShaderFile, DemoWater());
        cache = std::make_unique<ZQ::ShaderCache>();
        cache->UpdateHardwareFlags();
        ZQ::SetEngineShaderCache(cache.get());
        ZQ::SetCurrentShaderParams(&params);
        Island(source);
        tree = std::make_unique<ZQ::TerrainQuadTree>(source);
        water = std::make_unique<ZQ::TerrainWaterSet>(source, *tree);
        const D3D9::VertexElement elements[] = {{0, 0, D3D9::DeclType::Float2, 0, D3D9::DeclUsage::Position, 0},
                                                {0, 8, D3D9::DeclType::Float2, 0, D3D9::DeclUsage::TexCoord, 0},
                                                {1, 0, D3D9::DeclType::Color, 0, D3D9::DeclUsage::Color, 0},
                                                D3D9::kDeclEnd};
        Need(D3D9::Succeeded(world.Device()->CreateVertexDeclaration(elements, declaration)), "declaration");
        D3D9::IVertexBuffer* vb = nullptr;
        Need(world.Render().CreateDefaultVertexBuffer(vb, 400 * 16, D3D9::Usage::WriteOnly,
                                                                     D3D9::Pool::Managed, "bench", 1),
                            "coarse grid");
        grid.Attach(vb, 0, 400, 16);
        (void)vb->Release();
        D3D9::IIndexBuffer* ib = nullptr;
        Need(world.Render().CreateDefaultIndexBuffer(ib, 1536, D3D9::Usage::WriteOnly,
                                                                    D3D9::Pool::Managed, "bench", 2),
                            "coarse list");
        list.Attach(ib, 0, 1536);
        (void)ib->Release();
        geometry.declaration = declaration;
        geometry.coarseGrid = &grid;
        geometry.coarseList = &list;
        const int32_t blocks = (kSamples / 16) / 16;
        for (int32_t r = 0; r < blocks; ++r)
            for (int32_t c = 0; c < blocks; ++c) {
                ZQ::VisiblePatch p;
                p.column = c * 16, p.row = r * 16, p.size = 16, p.flags = ZQ::VisiblePatchFlag::Drawn;
                patches.push_back(p);
            }
        for (const ZQ::VisiblePatch& p : patches) view.visiblePatches.push_back(&p);
        view.waterVisible = 1;
        world.Render().BeginScene();
    }
    ~WaterScene() {
        world.Render().EndScene();
        water.reset();
        grid.Release();
        list.Release();
        if (declaration) (void)declaration->Release();
        ZQ::ReleaseWaterAnimFrames();
        ZQ::SetCurrentShaderParams(nullptr);
        ZQ::SetEngineShaderCache(nullptr);
        cache.reset();
    }
};

void BM_RenderWater(benchmark::State& state) {
    WaterScene scene;
    for (auto _ : state) scene.water->Render(scene.view, scene.geometry);
    state.SetItemsProcessed(state.iterations() * int64_t(scene.water->GetPass().GetBlocks().size()));
}
BENCHMARK(BM_RenderWater)->Unit(benchmark::kMicrosecond);

// The same blocks bound and drawn one by one, with nothing else.
void BM_BareWaterDrawLoop(benchmark::State& state) {
    WaterScene scene;
    scene.water->Render(scene.view, scene.geometry);
    const std::vector<ZQ::WaterBlock> blocks = scene.water->GetPass().GetBlocks();
    ZQ::TerrainWaterVb& vb = scene.water->GetWaterVb();
    ZQ::RenderDevice& rd = scene.world.Render();
    for (auto _ : state) {
        for (const ZQ::WaterBlock& b : blocks) {
            vb.GetStream().Activate(1, uint32_t(vb.WaterStreamIndex(b.row, b.column)) * 25, true, 0);
            const uint32_t s2 = uint32_t(b.size) * b.size;
            rd.DrawIndexed(D3D9::PrimitiveType::TriangleList, 0, 1, 25 * s2, 32 * s2);
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(blocks.size()));
}
BENCHMARK(BM_BareWaterDrawLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
