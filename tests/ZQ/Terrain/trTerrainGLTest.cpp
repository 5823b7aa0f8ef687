// The demo's terrain effects on the OpenGL back end: every combination of the defines the
// effects test links its GLSL programs, so no terrain variant falls back to the error effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "../Device/TextureFixture.h"
#include "FakeTerrainSource.h"
#include "Platform/D3D9/d3dEffect.h"
#include "ZQ/Device/GLRendererFixture.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Terrain/trQuadTree.h"
#include "ZQ/Terrain/trTerrainBaked.h"
#include "ZQ/Terrain/trTerrainPasses.h"
#include "ZQ/Terrain/trTerrainTypes.h"
#include "ZQ/Texture/txTexture.h"
#include "support/GoldenImage.h"
#include "support/NativeRoot.h"

namespace {

class GLTerrainEffects : public ZQTest::GLRendererTest {
protected:
    void SetUp() override {
        GLRendererTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* file : {"ErrorShader.fx", "terrain.fx", "terrainMisc.fx", "TerrainError.fx", "TerrainBake.fx"})
            root.dir.Write(std::string("shaders/ZQ/") + file, ZQTest::BundledEffect(file));
        cache = std::make_unique<ZQ::ShaderCache>();
        cache->UpdateHardwareFlags();
        cache->SetErrorShaderName(QAR::StrID("shaders/ZQ/ErrorShader.fx"));
        ZQ::SetEngineShaderCache(cache.get());
    }
    void TearDown() override {
        if (cache) {
            shaders.ReleaseAll();
            ZQ::SetEngineShaderCache(nullptr);
            cache.reset();
        }
        GLRendererTest::TearDown();
    }
    void ExpectTechnique(ZQ::Shader* shader, const char* technique, int32_t what) {
        ASSERT_NE(shader, nullptr) << what;
        ASSERT_NE(shader->GetEffect(), nullptr) << what;
        EXPECT_TRUE(shader->GetEffect()->GetTechniqueByName(technique)) << technique << " " << what;
    }

    TestSupport::ScopedNativeRoot root;
    std::unique_ptr<ZQ::ShaderCache> cache;
    ZQ::TerrainShaders shaders;
};

TEST_F(GLTerrainEffects, EveryDefineCombinationLinks) {
    // The defines the type variants test: SPLAT, VERTICAL, NORMALMAP, GLOSSMAP or SPECCOLOR,
    // SELFILLUM and AO (the others change nothing in the source).
    for (int32_t bits = 0; bits < 64; ++bits) {
        ZQ::TerrainTypeInfo t;
        t.diffuse = "d.tga";
        t.vertical = bits & 2;
        t.normal = (bits & 4) ? "n.tga" : "";
        t.specular = (bits & 8) ? "s.tga" : "";
        t.specularColor = (bits & 16) ? 0xFF808080u : 0u;
        t.selfillum = bits & 32;
        t.noAO = (bits & 1) == 0;
        ExpectTechnique(shaders.GetTypeShader(t, bits & 1, false), "Type", bits);
    }
    for (int32_t detail = 0; detail < 2; ++detail) {
        ZQTest::IntVarScope near(ZQ::Vars::zq_TerrainBakedDetailNear, detail);
        for (int32_t k = 0; k < 4; ++k) ExpectTechnique(shaders.GetBakedShader(k & 1, k & 2, false), "Baked", k);
    }
    ExpectTechnique(shaders.GetShadowShader(), "Shadow", 0);
    // The influence overlay over near patches and LOD blocks, and the bake.
    for (uint32_t feature : {ZQ::TerrainFeature::BAKED, ZQ::TerrainFeature::LOD}) {
        ZQ::ShaderDesc desc;
        desc.features = feature;
        desc.extras = QAR::StrID("|RENDER_INFLUENCE");
        QAR::RCPtr<ZQ::Shader> influence;
        ASSERT_TRUE(cache->GetShader(influence, QAR::StrID(ZQ::kTerrainMiscEffectFile), desc, true));
        ExpectTechnique(influence.Get(), "Influence", int32_t(feature));
    }
    QAR::RCPtr<ZQ::Shader> bake;
    ASSERT_TRUE(cache->GetShader(bake, QAR::StrID(ZQ::kTerrainBakeEffectFile), ZQ::ShaderDesc{}, true));
    ExpectTechnique(bake.Get(), "Bake", 0);
    EXPECT_EQ(bake->GetPassCount(), 2);
    ExpectTechnique(shaders.GetDebugShader(), "Debug", 0);
    QAR::RCPtr<ZQ::Shader> fallback;
    ASSERT_TRUE(cache->GetShader(fallback, QAR::StrID(ZQ::kTerrainErrorEffectFile), ZQ::TypeShaderDesc({}, true, true), true));
    ExpectTechnique(fallback.Get(), "TerrainError", 0);
}

}  // namespace

// ---- A 2 x 2-patch map of two types drawn through the demo's effect ----

namespace {

// The geometry of flat patches at height 0: the 17 x 17 grid (x, y in metres, u, v), every slot
// vertex a flat normal, and the strip of 16 rows joined by repeated indices.
class FlatPatchGeometry final : public ZQ::ITerrainPatchGeometry {
public:
    explicit FlatPatchGeometry(D3D9::IDevice* d) : device(d) {
        const D3D9::VertexElement elements[] = {{0, 0, D3D9::DeclType::Float2, 0, D3D9::DeclUsage::Position, 0},
                                                {0, 8, D3D9::DeclType::Float2, 0, D3D9::DeclUsage::TexCoord, 0},
                                                {1, 0, D3D9::DeclType::Color, 0, D3D9::DeclUsage::Color, 0},
                                                D3D9::kDeclEnd};
        EXPECT_EQ(device->CreateVertexDeclaration(elements, declaration), D3D9::Result::Ok);
        std::vector<float> grid;
        std::vector<uint8_t> slot;
        for (int32_t r = 0; r < 17; ++r)
            for (int32_t c = 0; c < 17; ++c) {
                grid.insert(grid.end(), {2.0f * float(c), 2.0f * float(r), float(c) / 16.0f, float(r) / 16.0f});
                slot.insert(slot.end(), {0, 128, 128, 0});  // height 0, normal (0, 0)
            }
        std::vector<uint16_t> strip;
        for (int32_t r = 0; r < 16; ++r) {
            if (r > 0) strip.insert(strip.end(), {uint16_t(r * 17 + 16), uint16_t(r * 17)});
            for (int32_t c = 0; c < 17; ++c) strip.insert(strip.end(), {uint16_t(r * 17 + c), uint16_t((r + 1) * 17 + c)});
        }
        EXPECT_EQ(strip.size(), 574u);
        gridBuffer = Fill<D3D9::IVertexBuffer>(grid.data(), grid.size() * 4, false);
        slotBuffer = Fill<D3D9::IVertexBuffer>(slot.data(), slot.size(), false);
        stripBuffer = Fill<D3D9::IIndexBuffer>(strip.data(), strip.size() * 2, true);
    }
    ~FlatPatchGeometry() override {
        for (D3D9::IObject* o : std::initializer_list<D3D9::IObject*>{declaration, gridBuffer, slotBuffer, stripBuffer})
            if (o) (void)o->Release();
    }
    template <class Buffer>
    Buffer* Fill(const void* data, size_t bytes, bool indices) {
        Buffer* b = nullptr;
        D3D9::Result r;
        if constexpr (std::is_same_v<Buffer, D3D9::IIndexBuffer>)
            r = device->CreateIndexBuffer(uint32_t(bytes), 0, D3D9::Format::Index16, D3D9::Pool::Managed, b);
        else
            r = device->CreateVertexBuffer(uint32_t(bytes), 0, D3D9::Pool::Managed, b);
        EXPECT_EQ(r, D3D9::Result::Ok) << indices;
        void* at = nullptr;
        if (b && b->Lock(0, 0, at, 0) == D3D9::Result::Ok) {
            std::memcpy(at, data, bytes);
            EXPECT_EQ(b->Unlock(), D3D9::Result::Ok);
        }
        return b;
    }
    void SetPatchDeclaration(int32_t) override {
        (void)device->SetVertexDeclaration(declaration);
        (void)device->SetStreamSource(0, gridBuffer, 0, 16);
    }
    bool SetPatchVertices(int32_t, int32_t) override {
        (void)device->SetStreamSource(1, slotBuffer, 0, 4);
        return true;
    }
    void ActivatePatchStrip() override { (void)device->SetIndices(stripBuffer); }

    D3D9::IDevice* device;
    D3D9::IVertexDeclaration* declaration = nullptr;
    D3D9::IVertexBuffer* gridBuffer = nullptr;
    D3D9::IVertexBuffer* slotBuffer = nullptr;
    D3D9::IIndexBuffer* stripBuffer = nullptr;
};

class GLTerrainFrame : public GLTerrainEffects {
protected:
    // Straight down on the 64 x 64 m map: x to the right, y up, every metre a pixel; a grey sky,
    // the sun from above, no fog.
    static void LookStraightDown(ZQ::ShaderParams& p) {
        D3D9::Matrix ortho = D3D9::MatrixIdentity();
        ortho.m[0][0] = 2.0f / 64.0f, ortho.m[1][1] = 2.0f / 64.0f, ortho.m[2][2] = 0.001f;
        ortho.m[3][0] = -1.0f, ortho.m[3][1] = -1.0f, ortho.m[3][2] = 0.5f;
        p.SetMatrix(ZQ::ShaderMatrix::View, D3D9::MatrixIdentity());
        p.SetMatrix(ZQ::ShaderMatrix::Projection, ortho);
        p.SetVector(ZQ::ShaderVector::SunDirWorld, D3D9::Vec4{0, 0, -1, 0});
        p.SetVector(ZQ::ShaderVector::SunColor, D3D9::Vec4{0.6f, 0.6f, 0.6f, 1});
        p.SetVector(ZQ::ShaderVector::SkyColor, D3D9::Vec4{0.4f, 0.4f, 0.4f, 1});
        p.SetVector(ZQ::ShaderVector::EyePosWorld, D3D9::Vec4{32, 32, 100, 1});
        p.SetFloat(ZQ::ShaderFloat::FogStart, 10000.0f);
        p.SetFloat(ZQ::ShaderFloat::FogEnd, 100000.0f);
    }
    void SetUp() override {
        GLTerrainEffects::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        textures = ZQ::TextureManager::Create(false);
        textures->SetDevice(device);
        root.dir.Write("textures/sand.tga", ZQTest::PlainTGA(8, 8, 90, 190, 220));
        root.dir.Write("textures/grass.tga", ZQTest::PlainTGA(8, 8, 40, 150, 50));
    }
    void TearDown() override {
        passes.reset();
        geometry.reset();
        if (textures) ZQ::TextureManager::Destroy();
        ZQ::SetCurrentShaderParams(nullptr);
        GLTerrainEffects::TearDown();
    }

    // The view's visible patches drawn through the passes into a frame cleared to `clear`.
    std::vector<uint32_t> DrawPatches(ZQ::SceneView& view, uint32_t clear) {
        rd->SetClearColour(clear);
        rd->BeginScene();
        rd->Clear(1);
        passes->SetupPassDistances(view);
        passes->RenderTerrain();
        passes->CountVisiblePatches();
        rd->EndScene();
        return Frame();
    }

    ZQ::TextureManager* textures = nullptr;
    std::unique_ptr<FlatPatchGeometry> geometry;
    std::unique_ptr<ZQ::TerrainPasses> passes;
};

TEST_F(GLTerrainFrame, TwoTypesBlendAcrossTheirBorder) {
    ZQTest::IntVarScope texture(ZQ::Vars::zq_TerrainTexture, 1);
    TerrainTest::FakeTerrainSource source(33, 33);
    source.FillTypes(0);
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 16; x < 32; ++x) source.Type(x, y) = 1;
    ZQ::TerrainTypeInfo sand, grass;
    sand.diffuse = "textures/sand.tga", grass.diffuse = "textures/grass.tga";
    sand.tiles = grass.tiles = 4.0f;
    sand.noAO = grass.noAO = true;
    source.types = {sand, grass};
    geometry = std::make_unique<FlatPatchGeometry>(device);
    passes = std::make_unique<ZQ::TerrainPasses>(source, rd.get(), *geometry);
    passes->RefreshTypeTextures();

    ZQ::SceneView view;
    view.params = std::make_unique<ZQ::ShaderParams>();
    LookStraightDown(*view.params);
    std::vector<ZQ::VisiblePatch> records(4);
    for (int32_t i = 0; i < 4; ++i) {
        records[size_t(i)].column = i % 2, records[size_t(i)].row = i / 2;
        records[size_t(i)].flags = 1, records[size_t(i)].distanceSq = 10.0f;
        view.visiblePatches.push_back(&records[size_t(i)]);
    }
    const std::vector<uint32_t> frame = DrawPatches(view, 0xFF000000);
    ASSERT_EQ(frame.size(), 64u * 64u);
    const auto green = [](uint32_t argb) { return int32_t((argb >> 8) & 0xFF); };
    const auto red = [](uint32_t argb) { return int32_t((argb >> 16) & 0xFF); };
    const uint32_t west = frame[32 * 64 + 8], east = frame[32 * 64 + 56], border = frame[32 * 64 + 32];
    EXPECT_GT(red(west), red(east) + 60) << std::hex << west << " " << east;  // sand is reddish, grass is not
    EXPECT_GT(red(border), red(east)) << std::hex << border;
    EXPECT_LT(red(border), red(west)) << std::hex << border;
    EXPECT_GT(green(east), 0);
    EXPECT_TRUE(TestSupport::MatchesGolden("gl_terrain_two_types", 64, 64, frame));
}

}  // namespace

namespace {

// The far ground on GL: the same two types baked into a 256 x 256 texture show sand in the west
// and grass in the east of the texture, where the passes sample them.
TEST_F(GLTerrainFrame, TheBakeDrawsTheTypesIntoTheBakedLevels) {
    TerrainTest::FakeTerrainSource source(33, 33);
    source.FillTypes(0);
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 16; x < 32; ++x) source.Type(x, y) = 1;
    ZQ::TerrainTypeInfo sand, grass;
    sand.diffuse = "textures/sand.tga", grass.diffuse = "textures/grass.tga";
    sand.tiles = grass.tiles = 4.0f;
    source.types = {sand, grass};
    geometry = std::make_unique<FlatPatchGeometry>(device);
    passes = std::make_unique<ZQ::TerrainPasses>(source, rd.get(), *geometry);
    passes->RefreshTypeTextures();
    ZQ::TerrainBaked baked(source, rd.get(), &passes->GetSplats(), 256, 256);
    baked.BakeTerrain(QAR::Box{});
    ASSERT_EQ(baked.GetTilesBaked(), 1);
    const std::vector<uint16_t>& level0 = baked.GetLevels().levels[0];
    const auto red = [](uint16_t c) { return int32_t(c >> 11); };
    const uint16_t west = level0[128 * 256 + 40], east = level0[128 * 256 + 216];
    EXPECT_NE(west, 0x07FF) << "drawn over the clear colour";
    EXPECT_NE(east, 0x07FF);
    EXPECT_GT(red(west), red(east) + 6) << std::hex << west << " " << east;  // sand is reddish, grass is not
    EXPECT_EQ(baked.GetLevels().levels.back()[0], ZQ::AverageRGB565(baked.GetLevels().levels[5][0],
                                                                     baked.GetLevels().levels[5][1],
                                                                     baked.GetLevels().levels[5][8],
                                                                     baked.GetLevels().levels[5][9]));
}

}  // namespace

namespace {

// The flat patches above and one flat LOD block of 2 x 2 patches (19 x 19 vertices: x, y, z = 0
// and an upright colour normal, the outer ring repeating the edge) over the whole 64 x 64 m map,
// with the shared LOD list and a plain baked texture.
class FlatBlockGeometry final : public ZQ::ITerrainPatchGeometry {
public:
    FlatBlockGeometry(D3D9::IDevice* d, D3D9::ITexture* bakedTexture) : patches(d), device(d), baked(bakedTexture) {
        const D3D9::VertexElement elements[] = {{0, 0, D3D9::DeclType::Float3, 0, D3D9::DeclUsage::Position, 0},
                                                {0, 12, D3D9::DeclType::Color, 0, D3D9::DeclUsage::Color, 0},
                                                D3D9::kDeclEnd};
        EXPECT_EQ(device->CreateVertexDeclaration(elements, declaration), D3D9::Result::Ok);
        std::vector<uint32_t> block;  // four 32-bit words a vertex
        for (int32_t l = -1; l <= 17; ++l)
            for (int32_t j = -1; j <= 17; ++j) {
                const float x = 4.0f * float(std::clamp(j, 0, 16)), y = 4.0f * float(std::clamp(l, 0, 16)), z = 0.0f;
                uint32_t words[3];
                std::memcpy(words, &x, 4), std::memcpy(words + 1, &y, 4), std::memcpy(words + 2, &z, 4);
                block.insert(block.end(), {words[0], words[1], words[2], 0x008080FFu});
            }
        std::vector<uint16_t> list;
        for (int32_t row = 0; row < 18; ++row)
            for (int32_t column = 0; column < 18; ++column) {
                const int32_t a = 19 * row + column;
                for (int32_t i : {a, a + 1, a + 19, a + 19, a + 1, a + 20}) list.push_back(uint16_t(i));
            }
        blockBuffer = patches.Fill<D3D9::IVertexBuffer>(block.data(), block.size() * 4, false);
        listBuffer = patches.Fill<D3D9::IIndexBuffer>(list.data(), list.size() * 2, true);
    }
    ~FlatBlockGeometry() override {
        for (D3D9::IObject* o : std::initializer_list<D3D9::IObject*>{declaration, blockBuffer, listBuffer})
            if (o) (void)o->Release();
    }
    void SetPatchDeclaration(int32_t kind) override {
        if (kind != 3) return patches.SetPatchDeclaration(kind);
        (void)device->SetVertexDeclaration(declaration);
    }
    bool SetPatchVertices(int32_t column, int32_t row) override { return patches.SetPatchVertices(column, row); }
    void ActivatePatchStrip() override { patches.ActivatePatchStrip(); }
    int32_t GetLODTableSize() const override { return 1; }
    int32_t GetLODBase(int32_t size) const override { return size == 2 ? 0 : -1; }
    bool ActivateLODBlock(int32_t index) override {
        if (index != 0) return false;
        (void)device->SetStreamSource(0, blockBuffer, 0, 16);
        (void)device->SetIndices(listBuffer);
        return true;
    }
    D3D9::IBaseTexture* GetBakedTexture() override { return baked; }

    FlatPatchGeometry patches;
    D3D9::IDevice* device;
    D3D9::ITexture* baked;
    D3D9::IVertexDeclaration* declaration = nullptr;
    D3D9::IVertexBuffer* blockBuffer = nullptr;
    D3D9::IIndexBuffer* listBuffer = nullptr;
};

// The 64 x 64 m map drawn with its ground baked green, seen straight down as above, the view's
// camera (the baked fade's centre) `distance` metres south of it.
class GLTerrainBlockFrame : public GLTerrainFrame {
protected:
    void SetUp() override {
        GLTerrainFrame::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        bakedTexture = MakeTexture(8, 8, std::vector<uint32_t>(64, 0xFF30A040));
        blocks = std::make_unique<FlatBlockGeometry>(device, bakedTexture);
        source.FillTypes(0);
        ZQ::TerrainTypeInfo grass;
        grass.diffuse = "textures/grass.tga";
        grass.noAO = true;
        source.types = {grass};
        passes = std::make_unique<ZQ::TerrainPasses>(source, rd.get(), *blocks);
        passes->RefreshTypeTextures();
    }
    void TearDown() override {
        passes.reset();
        blocks.reset();
        if (bakedTexture) (void)bakedTexture->Release();
        GLTerrainFrame::TearDown();
    }
    std::vector<uint32_t> Draw(const std::vector<ZQ::VisiblePatch>& records, float distance) {
        ZQ::SceneView view;
        view.params = std::make_unique<ZQ::ShaderParams>();
        LookStraightDown(*view.params);
        view.cameraPos[0] = 32.0f, view.cameraPos[1] = -distance;
        for (const ZQ::VisiblePatch& r : records) view.visiblePatches.push_back(&r);
        return DrawPatches(view, kClear);
    }
    // Four drawn patches, or the one block of 2 x 2 patches that stands for them, `distance`
    // metres from the camera.
    static std::vector<ZQ::VisiblePatch> Records(bool block, float distance) {
        std::vector<ZQ::VisiblePatch> records(block ? 1 : 4);
        for (size_t i = 0; i < records.size(); ++i) {
            records[i].column = int32_t(i % 2), records[i].row = int32_t(i / 2);
            records[i].flags = ZQ::VisiblePatchFlag::Drawn;
            records[i].size = block ? 2 : 1;
            records[i].distanceSq = distance * distance;
        }
        return records;
    }
    // Pixels of the frame more than `tolerance` off the other's in a channel.
    static int32_t Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int32_t tolerance) {
        int32_t count = 0;
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            for (int32_t shift : {0, 8, 16})
                if (std::abs(int32_t(a[i] >> shift & 0xFF) - int32_t(b[i] >> shift & 0xFF)) > tolerance) {
                    ++count;
                    break;
                }
        return count + int32_t(std::max(a.size(), b.size()) - std::min(a.size(), b.size()));
    }

    static constexpr uint32_t kClear = 0xFF000000;
    TerrainTest::FakeTerrainSource source{33, 33};
    D3D9::ITexture* bakedTexture = nullptr;
    std::unique_ptr<FlatBlockGeometry> blocks;
    ZQTest::IntVarScope texture{ZQ::Vars::zq_TerrainTexture, 1};
    ZQTest::IntVarScope baked{ZQ::Vars::zq_UseBakedTerrain, 1};
};

// Where the levels of detail begin inside the baked blend range (or nearer than its start), the
// block shows the same ground as the patches beyond the range: nothing lies beneath a block, so
// a block faded in as the near patches are showed the clear colour through the land.
TEST_F(GLTerrainBlockFrame, ABlockInTheBlendRangeShowsTheGroundOfThePatchesBeyondIt) {
    TerrainTest::FloatVarScope<decltype(ZQ::Vars::zq_BakedBlendStart)> start(ZQ::Vars::zq_BakedBlendStart, 200.0f);
    TerrainTest::FloatVarScope<decltype(ZQ::Vars::zq_BakedBlendEnd)> end(ZQ::Vars::zq_BakedBlendEnd, 250.0f);
    const std::vector<ZQ::VisiblePatch> far = Records(false, 600.0f);
    const std::vector<uint32_t> plain = Draw(far, 600.0f);
    ASSERT_EQ(plain.size(), 64u * 64u);
    // The patches cover the frame but for one edge row or column on the map's border.
    ASSERT_LE(std::count(plain.begin(), plain.end(), kClear), 64);
    for (float distance : {600.0f, 210.0f, 100.0f}) {
        const std::vector<ZQ::VisiblePatch> block = Records(true, distance);
        EXPECT_EQ(Differing(Draw(block, distance), plain, 3), 0) << distance << " m";
    }
}

}  // namespace
