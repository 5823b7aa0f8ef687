// The terrain's near pass on the recording device: a 16 x 16-patch map of two types drawn with the
// demo's terrain effect, the visible list in a scattered order with zq.SortPatches off and on,
// against a bare loop that binds a patch's stream and draws the same number of strips, and against
// a plain pass that sets each patch's state through the same effects (side by side in the Ratio
// benchmark). Items are drawn patches.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "BenchRatio.h"
#include "BenchShaders.h"
#include "BenchTerrainSource.h"
#include "BuildInfo.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Shader/reShader.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Terrain/trQuadTree.h"
#include "ZQ/Terrain/trTerrainPasses.h"

namespace {

constexpr int32_t kPatches = 16, kCells = kPatches * 16;

// Type 1 covers the east half of the map; type 0 the rest.
BenchTerrain::TypeMapSource HalvesSource() {
    BenchTerrain::TypeMapSource source(kCells);
    for (int32_t y = 0; y < kCells; ++y)
        for (int32_t x = kCells / 2; x < kCells; ++x) source.Type(x, y) = 1;
    ZQ::TerrainTypeInfo t;
    t.diffuse = "d.tga";
    t.tiles = 4.0f;
    source.info = {t, t};
    return source;
}

// A grid, a patch's vertices and a strip, each a real buffer on the device.
class BenchGeometry final : public ZQ::ITerrainPatchGeometry {
public:
    explicit BenchGeometry(D3D9::IDevice* d) : device(d) {
        const D3D9::VertexElement elements[] = {{0, 0, D3D9::DeclType::Float2, 0, D3D9::DeclUsage::Position, 0},
                                                {1, 0, D3D9::DeclType::Color, 0, D3D9::DeclUsage::Color, 0},
                                                D3D9::kDeclEnd};
        Check(device->CreateVertexDeclaration(elements, declaration));
        Check(device->CreateVertexBuffer(289 * 16, 0, D3D9::Pool::Managed, grid));
        Check(device->CreateVertexBuffer(289 * 4, 0, D3D9::Pool::Managed, slot));
        Check(device->CreateIndexBuffer(574 * 2, 0, D3D9::Format::Index16, D3D9::Pool::Managed, strip));
    }
    ~BenchGeometry() override {
        for (D3D9::IObject* o : std::initializer_list<D3D9::IObject*>{declaration, grid, slot, strip}) (void)o->Release();
    }
    static void Check(D3D9::Result r) {
        if (D3D9::Failed(r)) std::exit(1);
    }
    void SetPatchDeclaration(int32_t) override {
        (void)device->SetVertexDeclaration(declaration);
        (void)device->SetStreamSource(0, grid, 0, 16);
    }
    bool SetPatchVertices(int32_t, int32_t) override {
        (void)device->SetStreamSource(1, slot, 0, 4);
        return true;
    }
    void ActivatePatchStrip() override { (void)device->SetIndices(strip); }

    D3D9::IDevice* device;
    D3D9::IVertexDeclaration* declaration = nullptr;
    D3D9::IVertexBuffer* grid = nullptr;
    D3D9::IVertexBuffer* slot = nullptr;
    D3D9::IIndexBuffer* strip = nullptr;
};

std::string DemoEffect(const char* file) {
    std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/data/demo/loose/shaders/ZQ/" + file, std::ios::binary);
    if (!in) std::exit(1);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct PassWorld {
    PassWorld() {
        for (const char* file : {"terrain.fx", "terrainMisc.fx", "TerrainError.fx"})
            world.Write(std::string("shaders/ZQ/") + file, DemoEffect(file));
        cache.UpdateHardwareFlags();
        ZQ::SetEngineShaderCache(&cache);
        ZQ::SetCurrentShaderParams(&params);
        geometry = std::make_unique<BenchGeometry>(world.Device());
        passes = std::make_unique<ZQ::TerrainPasses>(source, &world.Render(), *geometry);
        passes->RefreshTypeTextures();
        view.params = std::make_unique<ZQ::ShaderParams>();
        // Every patch, in a scattered order: column-major, distances growing along the rows.
        for (int32_t c = 0; c < kPatches; ++c)
            for (int32_t r = 0; r < kPatches; ++r) {
                ZQ::VisiblePatch p;
                p.column = c, p.row = r, p.flags = 1, p.size = 1;
                p.distanceSq = float(((r * 7 + c * 3) % kPatches) * 32) * float(((r * 7 + c * 3) % kPatches) * 32);
                records.push_back(p);
            }
    }
    ~PassWorld() {
        passes.reset();
        geometry.reset();
        ZQ::SetCurrentShaderParams(nullptr);
        ZQ::SetEngineShaderCache(nullptr);
    }
    void Publish() {
        view.visiblePatches.clear();
        for (const ZQ::VisiblePatch& p : records) view.visiblePatches.push_back(&p);
    }
    // The engine's near pass over the published patches, one scene.
    void RenderNearPass() {
        Publish();
        world.Render().BeginScene();
        passes->SetupPassDistances(view);
        passes->RenderTerrain();
        passes->CountVisiblePatches();
        world.Render().EndScene();
    }

    BenchShaders::ShaderWorld world;
    ZQ::ShaderCache cache;
    ZQ::ShaderParams params;
    BenchTerrain::TypeMapSource source = HalvesSource();
    std::unique_ptr<BenchGeometry> geometry;
    std::unique_ptr<ZQ::TerrainPasses> passes;
    std::vector<ZQ::VisiblePatch> records;
    ZQ::SceneView view;
};

void BM_TerrainNearPass(benchmark::State& state) {
    PassWorld w;
    ZQ::Vars::zq_TerrainTexture.Set(1);
    ZQ::Vars::zq_SortPatches.Set(int32_t(state.range(0)));
    ZQ::Vars::zq_BakedBlendEnd.Set(1000.0f);
    int64_t draws = 0;
    for (auto _ : state) {
        w.RenderNearPass();
        draws += int64_t(kPatches * kPatches + kPatches * kPatches / 2 + kPatches);  // base, type 1 and its border
    }
    state.SetItemsProcessed(draws);
    ZQ::Vars::zq_TerrainTexture.Set(0);
    ZQ::Vars::zq_SortPatches.Set(0);
    ZQ::Vars::zq_BakedBlendEnd.Set(250.0f);
}
BENCHMARK(BM_TerrainNearPass)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The reference: the same draws with only the stream bound per patch.
void BM_BareDrawLoop(benchmark::State& state) {
    PassWorld w;
    const int32_t perScene = kPatches * kPatches + kPatches * kPatches / 2 + kPatches;
    int64_t draws = 0;
    for (auto _ : state) {
        w.world.Render().BeginScene();
        w.geometry->SetPatchDeclaration(1);
        w.geometry->ActivatePatchStrip();
        for (int32_t i = 0; i < perScene; ++i) {
            (void)w.geometry->SetPatchVertices(0, 0);
            w.world.Render().DrawIndexed(D3D9::PrimitiveType::TriangleStrip, 0, 1, 289, 572);
        }
        w.world.Render().EndScene();
        draws += perScene;
    }
    state.SetItemsProcessed(draws);
}
BENCHMARK(BM_BareDrawLoop)->Unit(benchmark::kMicrosecond);

// A fair reference: the same layers drawn with the same compiled effects, but plainly. Per layer
// the effect is begun and its diffuse texture bound; per patch the patch's vertices are bound, its
// world and world-view-projection matrices and its three constants set (a splat layer's patch also
// its splat texture and remap), the changes committed and the strip drawn. The patches a splat
// layer draws are those whose type is present, read from a plain mask.
struct PlainNearPass {
    explicit PlainNearPass(PassWorld& w) : w(w) {
        layers[0].shader = w.passes->GetShaders().GetTypeShader(w.source.info[0], false, false);
        layers[1].shader = w.passes->GetShaders().GetTypeShader(w.source.info[1], true, false);
        for (Layer& layer : layers) {
            if (!layer.shader || !layer.shader->GetEffect()) std::exit(1);
            D3D9::IEffect& fx = *layer.shader->GetEffect();
            for (int i = 0; i < kHandles; ++i) layer.handles[i] = fx.GetParameterByName({}, kNames[i]);
        }
        // The textures the pass binds, read from the effects after one pass (the bench world has no
        // pictures for its types: none may be bound).
        w.Publish();
        w.world.Render().BeginScene();
        w.passes->SetupPassDistances(w.view);
        w.passes->RenderTerrain();
        w.world.Render().EndScene();
        for (Layer& layer : layers) {
            D3D9::IEffect& fx = *layer.shader->GetEffect();
            for (int h : {kDiffuse, kSplatMap})
                if (layer.handles[h]) (void)fx.GetTexture(layer.handles[h], layer.textures[h]);
        }
        // Type 1 (the east half) and the column bordering it carry the splat layer.
        for (int32_t c = 0; c < kPatches; ++c)
            for (int32_t r = 0; r < kPatches; ++r) present[size_t(c * kPatches + r)] = c >= kPatches / 2 - 1;
        viewProjection = D3D9::MatrixPerspectiveFovLH(1.0f, 1.3f, 1.0f, 1000.0f);
    }
    ~PlainNearPass() {
        for (Layer& layer : layers)
            for (D3D9::IBaseTexture* t : layer.textures)
                if (t) (void)t->Release();
    }
    void Run() {
        w.world.Render().BeginScene();
        w.geometry->SetPatchDeclaration(1);
        w.geometry->ActivatePatchStrip();
        for (int32_t l = 0; l < 2; ++l) {
            Layer& layer = layers[l];
            D3D9::IEffect& fx = *layer.shader->GetEffect();
            uint32_t passes = 0;
            (void)fx.Begin(passes, 0);
            (void)fx.BeginPass(0);
            (void)fx.SetTexture(layer.handles[kDiffuse], layer.textures[kDiffuse]);
            for (const ZQ::VisiblePatch& p : w.records) {
                if (l == 1 && !present[size_t(p.column * kPatches + p.row)]) continue;
                (void)w.geometry->SetPatchVertices(p.column, p.row);
                const D3D9::Matrix world = D3D9::MatrixTranslation(float(p.column) * 32.0f, float(p.row) * 32.0f, 0);
                (void)fx.SetMatrix(layer.handles[kWorld], world);
                (void)fx.SetMatrix(layer.handles[kWvp], D3D9::MatrixMultiply(world, viewProjection));
                (void)fx.SetVector(layer.handles[kPatchInfo], {(float(p.column * 16) + 0.5f) / 256.0f,
                                                               (float(p.row * 16) + 0.5f) / 256.0f, 0.125f, 0.125f});
                (void)fx.SetFloat(layer.handles[kInvWorldSize], 1.0f / 512.0f);
                (void)fx.SetVector(layer.handles[kAngleInfo], {float(p.column) * 32.0f, float(p.row) * 32.0f, 1, 0});
                if (l == 1) {
                    (void)fx.SetTexture(layer.handles[kSplatMap], layer.textures[kSplatMap]);
                    (void)fx.SetVector(layer.handles[kSplatRemap], {float(p.column) / 16.0f, float(p.row) / 16.0f,
                                                                    0.015625f, 0.015625f});
                }
                (void)fx.CommitChanges();
                w.world.Render().DrawIndexed(D3D9::PrimitiveType::TriangleStrip, 0, 1, 289, 572);
            }
            (void)fx.EndPass();
            (void)fx.End();
        }
        w.world.Render().EndScene();
    }

    enum { kWorld, kWvp, kPatchInfo, kInvWorldSize, kAngleInfo, kDiffuse, kSplatMap, kSplatRemap, kHandles };
    static constexpr const char* kNames[kHandles] = {"World",     "WorldViewProjection", "PatchInfo", "InvWorldSize",
                                                     "AngleInfo", "DiffuseMap",          "SplatMap",  "SplatRemap"};
    struct Layer {
        ZQ::Shader* shader = nullptr;
        D3D9::EffectHandle handles[kHandles] = {};
        D3D9::IBaseTexture* textures[kHandles] = {};
    };
    PassWorld& w;
    Layer layers[2];
    bool present[kPatches * kPatches] = {};
    D3D9::Matrix viewProjection;
};

// The near pass (patches sorted) and the plain pass side by side, with the draws of each counted
// on the device.
void BM_TerrainNearPassFairRatio(benchmark::State& state) {
    PassWorld w;
    ZQ::Vars::zq_TerrainTexture.Set(1);
    ZQ::Vars::zq_SortPatches.Set(1);
    ZQ::Vars::zq_BakedBlendEnd.Set(1000.0f);
    PlainNearPass plain(w);
    const auto draws = [&w] { return double(w.world.Render().GetFrameDraws()); };
    double engineDraws = 0, plainDraws = 0;
    bench::SideBySide(
        state,
        [&] {
            w.RenderNearPass();
            engineDraws = draws();  // the scene's, counted from its start
        },
        [&] {
            plain.Run();
            plainDraws = draws();
        });
    state.counters["draws"] = engineDraws;
    state.counters["plain_draws"] = plainDraws;
    int textures = 0;
    for (const PlainNearPass::Layer& layer : plain.layers)
        for (const D3D9::IBaseTexture* t : layer.textures) textures += t != nullptr;
    state.counters["textures"] = textures;  // the pass's textures the plain side binds too
    state.SetItemsProcessed(state.iterations() * int64_t(kPatches * kPatches + kPatches * kPatches / 2 + kPatches));
    ZQ::Vars::zq_TerrainTexture.Set(0);
    ZQ::Vars::zq_SortPatches.Set(0);
    ZQ::Vars::zq_BakedBlendEnd.Set(250.0f);
}
BENCHMARK(BM_TerrainNearPassFairRatio)->Unit(benchmark::kMicrosecond);

}  // namespace
