// The terrain's water on the recording device over a 513-sample coastal map (an island in the sea):
// the water stream and triangles of the whole map made, as a terrain renderer's construction does;
// and the water pass of one view that sees the whole map, against a bare loop that binds and draws
// the same water blocks without the pass's shader, block split and parameters (the least any
// water pass does), and against a plain pass that does the pass's whole job with the same effect
// (side by side in the Ratio benchmark). Items are patches and drawn blocks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "BenchRatio.h"
#include "BenchShaders.h"
#include "BuildInfo.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Shader/reShader.h"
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

// A fair reference: the water pass's whole job done plainly with the same compiled effect. Per
// view the declaration, the grid and the effect are set and the pass's scene values and textures
// written; the blocks are split again from the quad tree's water bits under each visible patch;
// per block its stream is bound, its world matrix set and committed, the index buffer switched
// when the block's kind changes, and the block drawn (a block over dry land with its own
// triangles, open water as coarse cells).
struct PlainWaterPass {
    enum { kWorld, kViewProjection, kEyePos, kSunDir, kSunColour, kSkyColour, kFogColour, kHeightFog, kWaterParams,
           kBullOffset, kInvRTSize, kBump, kGlobalBump, kLinDepth, kFoam, kHandles };
    static constexpr const char* kNames[kHandles] = {
        "World",     "ViewProjection", "EyePosWorld", "SunDirWorld", "SunColor", "SkyColor",   "FogColor", "HeightFog",
        "WaterParams", "BullOffset",   "InvRTSize",   "WaterBump",   "GlobalBump", "LinDepth", "FoamMap"};
    struct Block {
        int32_t column, row, size;
        bool dry;
    };

    explicit PlainWaterPass(WaterScene& s) : scene(s) {
        scene.water->Render(scene.view, scene.geometry);  // the effect the pass chose
        ZQ::Shader* shader = scene.water->GetPass().GetShader();
        Need(shader && shader->GetEffect(), "water effect");
        fx = shader->GetEffect();
        for (int i = 0; i < kHandles; ++i) handles[i] = fx->GetParameterByName({}, kNames[i]);
        // The textures the pass bound (the bench world has no water pictures: none may be bound).
        for (int h : {kBump, kGlobalBump, kLinDepth, kFoam})
            if (handles[h]) (void)fx->GetTexture(handles[h], textures[h]);
    }
    ~PlainWaterPass() {
        for (D3D9::IBaseTexture* t : textures)
            if (t) (void)t->Release();
    }

    void Collect(int32_t column, int32_t row, int32_t size) {
        while (size > 0) {
            int32_t level = 0;
            while ((1 << (level + 1)) <= size) ++level;
            if (level < 7 - ZQ::TerrainQuadTree::kPatchLevel) {
                if (!scene.tree->TestPatchCellBit(row, column, level, false)) return;
                const bool dry = scene.tree->TestPatchCellBit(row, column, level, true);
                if ((size < 4 && !dry) || size == 1) {
                    blocks.push_back({column, row, size, dry});
                    return;
                }
            }
            size /= 2;
            Collect(column, row, size);
            Collect(column + size, row, size);
            Collect(column, row + size, size);
            column += size;
            row += size;
        }
    }

    void Run() {
        ZQ::RenderDevice& rd = scene.world.Render();
        ZQ::TerrainWaterVb& vb = scene.water->GetWaterVb();
        const std::vector<ZQ::PatchWaterRange>& ranges = scene.water->GetRanges();
        const int32_t columns = scene.tree->GetPatchColumns();
        (void)rd.GetDevice()->SetVertexDeclaration(scene.declaration);
        scene.grid.Activate(0, 0, true, 0);
        uint32_t passes = 0;
        (void)fx->Begin(passes, 0);
        (void)fx->BeginPass(0);
        (void)fx->SetMatrix(handles[kViewProjection], viewProjection);
        for (int h : {kEyePos, kSunDir, kSunColour, kSkyColour, kFogColour, kHeightFog})
            (void)fx->SetVector(handles[h], {0.5f, 0.5f, 0.5f, 1});
        (void)fx->SetVector(handles[kWaterParams], {0.25f, 1, 0, 0});
        (void)fx->SetVector(handles[kBullOffset], {1, 0, 0, 0});
        (void)fx->SetVector(handles[kInvRTSize], {1.0f / 1024, 1.0f / 768, 0, 0});
        for (int h : {kBump, kGlobalBump, kLinDepth, kFoam}) (void)fx->SetTexture(handles[h], textures[h]);
        blocks.clear();
        for (const ZQ::VisiblePatch& p : scene.patches)
            if (p.flags & ZQ::VisiblePatchFlag::Drawn) Collect(p.column, p.row, p.size);
        int32_t current = -1;
        drawn = 0;
        for (const Block& b : blocks) {
            const ZQ::PatchWaterRange* range = nullptr;
            if (b.dry) {
                const size_t at = size_t(b.row) * size_t(columns) + size_t(b.column);
                if (b.column >= columns || at >= ranges.size() || ranges[at].count <= 0) continue;
                range = &ranges[at];
            }
            vb.GetStream().Activate(1, uint32_t(vb.WaterStreamIndex(b.row, b.column)) * 25, true, 0);
            D3D9::Matrix world = D3D9::MatrixIdentity();
            world.m[2][2] = 2.55f;
            world.m[3][0] = float(b.column) * 32.0f;
            world.m[3][1] = float(b.row) * 32.0f;
            (void)fx->SetMatrix(handles[kWorld], world);
            (void)fx->CommitChanges();
            ++drawn;
            if (range) {
                if (current != 1) vb.GetIndices().Activate();
                current = 1;
                rd.DrawIndexed(D3D9::PrimitiveType::TriangleList, uint32_t(range->first), 1, 25, uint32_t(range->count) / 3);
                continue;
            }
            if (current != 0) scene.list.Activate();
            current = 0;
            const uint32_t s2 = uint32_t(b.size) * uint32_t(b.size);
            rd.DrawIndexed(D3D9::PrimitiveType::TriangleList, 0, 1, 25 * s2, 32 * s2);
        }
        (void)fx->EndPass();
        (void)fx->End();
        rd.SetRenderState(D3D9::RenderState::SeparateAlphaBlendEnable, 0);
    }

    WaterScene& scene;
    D3D9::IEffect* fx = nullptr;
    D3D9::EffectHandle handles[kHandles] = {};
    D3D9::IBaseTexture* textures[kHandles] = {};
    D3D9::Matrix viewProjection = D3D9::MatrixPerspectiveFovLH(1.0f, 1.3f, 1.0f, 1000.0f);
    std::vector<Block> blocks;
    int32_t drawn = 0;
};

// The water pass and the plain pass side by side, with both block counts.
void BM_RenderWaterFairRatio(benchmark::State& state) {
    WaterScene scene;
    PlainWaterPass plain(scene);
    bench::SideBySide(state, [&] { scene.water->Render(scene.view, scene.geometry); }, [&] { plain.Run(); });
    state.counters["blocks"] = double(scene.water->GetPass().GetBlocks().size());
    state.counters["plain_blocks"] = double(plain.blocks.size());
    state.counters["plain_drawn"] = plain.drawn;
    state.SetItemsProcessed(state.iterations() * int64_t(plain.blocks.size()));
}
BENCHMARK(BM_RenderWaterFairRatio)->Unit(benchmark::kMicrosecond);

}  // namespace
