// The demo's grass effect on the OpenGL back end: the variants grass asks for link without the
// error effect standing in, the grass constants are found by name, a grass object's draw
// parameters reach the effect, and a grass block built by the engine's culling walk is drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FakeTerrainSource.h"
#include "GrassFixture.h"
#include "Platform/D3D9/d3dEffect.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Frame/zqEngine.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Terrain/trGrassRenderObj.h"
#include "ZQ/Terrain/trTerrainService.h"
#include "ZQ/Texture/txTexture.h"
#include "ZQ/Texture/txTexture_ll.h"
#include "support/NativeRoot.h"
#include "tests/ZQ/Device/GLRendererFixture.h"
#include "tests/ZQ/Device/TextureFixture.h"

namespace {

using namespace ZQ;

class GLGrassEffect : public ZQTest::GLBundledEffectTest {
protected:
    void SetUp() override {
        GLBundledEffectTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        InstallEffect(GrassRenderObj::kEffectFile, "Grass.fx");
    }
    QAR::RCPtr<Shader> Variant(uint16_t variant) {
        ShaderDesc desc;
        desc.features = 0x400000;  // the single-pass grass every grass material asks for
        desc.variant = variant;
        QAR::RCPtr<Shader> shader;
        EXPECT_TRUE(cache->GetShader(shader, QAR::StrID(GrassRenderObj::kEffectFile), desc, true));
        return shader;
    }
};

TEST_F(GLGrassEffect, VariantsLinkAndTheGrassConstantsAreBound) {
    for (uint16_t variant : {uint16_t(0), ShaderVariant::SHADOW}) {
        QAR::RCPtr<Shader> shader = Variant(variant);
        ASSERT_TRUE(shader && shader->GetEffect() && shader->GetPassCount() == 1) << variant;
        GrassShaderData* data = GetGrassShaderData(*shader);
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(data->grassCoef);
        EXPECT_TRUE(data->windPhase);
        EXPECT_TRUE(data->shadowRangeSq);
    }
}

TEST_F(GLGrassEffect, TheObjectSetsTheFadeAndTheWind) {
    QAR::RCPtr<Shader> shader = Variant(0);
    ASSERT_TRUE(shader && shader->GetEffect());
    ZQTest::IntVarScope fadeMin(Vars::zq_GrassFadeRangeMin, 10);
    ZQTest::IntVarScope fadeMax(Vars::zq_GrassFadeRangeMax, 20);
    ZQTest::IntVarScope period(Vars::zq_GrassWindPeriod, 0);
    GrassSlot slot(16, 16, 0);
    GrassFrame frame;
    Material material;
    GrassRenderObj object(material, slot, 0, 4, 0, 6, 1.0f, frame);
    object.Render(shader.Get(), 0, 0);
    object.OnDraw(shader.Get(), &object);
    GrassShaderData* data = GetGrassShaderData(*shader);
    ASSERT_NE(data, nullptr);
    D3D9::Vec4 coef, wind;
    ASSERT_EQ(shader->GetEffect()->GetValue(data->grassCoef, &coef, sizeof(coef)), D3D9::Result::Ok);
    EXPECT_FLOAT_EQ(coef.x, -100.0f / 300.0f);
    EXPECT_FLOAT_EQ(coef.y, 1.0f / 300.0f);
    ASSERT_EQ(shader->GetEffect()->GetValue(data->windPhase, &wind, sizeof(wind)), D3D9::Result::Ok);
    EXPECT_FLOAT_EQ(wind.y, 0.15f / 4096.0f);
}

// ---- A grass block drawn by the engine ---------------------------------------------------------

// The engine over a GL device (64 x 32) with the terrain service the game installs: a flat fake
// terrain at height 0 whose block (0, 0) holds three tufts of one class (an upright 1 m quad of a
// green texture, the demo's grass material flags) in a row 3 m ahead of a camera standing 0.5 m
// above the ground. The ground itself is not drawn: what is not clear colour is grass.
class GLEngineGrass : public ZQTest::GLEngineTest {
protected:
    void BeforeEngine() override {
        root.dir.Write(GrassRenderObj::kEffectFile, ZQTest::BundledEffect("Grass.fx"));
        root.dir.Write("textures/blades.tga", ZQTest::PlainTGA(8, 8, 40, 170, 60));
        ZQ::SetUseAsyncReader(false);
    }
    void SetUp() override {
        GLEngineTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        engine->GetDevice()->SetClearColour(kClear);
        // The light a world's scene would give: a grey sky and a white sun from straight above.
        engine->GetShaderParams().SetColor(0xFF808080, ShaderVector::SkyColor);
        engine->GetShaderParams().SetColor(0xFFFFFFFF, ShaderVector::SunColor);
        TextureManager* textures = TextureManager::Get();
        ASSERT_NE(textures, nullptr);
        material.textures[ShaderTexture::Diffuse] = textures->LoadTexture(TextureKind::Plain, "textures/blades.tga");
        material.flags = 0xB;  // both sides, alpha tested, as the demo's grass material
        GetGrassHooks().loadClasses = [this](std::vector<GrassClassSetup>& out) {
            GrassClassSetup setup;
            setup.material = &material;
            setup.geometry = std::make_unique<MeshGeometry>(GrassTest::QuadGeometry());
            out.push_back(std::move(setup));
        };
        // x 14.5, 16 and 17.5 m, y 12 m (steps of 12.5 units), size class 15: 100 percent.
        source.grass[{0, 0}] = {GrassTest::Entry(116, 96, 0), GrassTest::Entry(128, 96, 0), GrassTest::Entry(140, 96, 0)};
        Engine* e = engine.get();
        TerrainServiceHooks hooks;
        hooks.queueRenderObject = [e](IRenderObj* object, uint32_t layer, uint32_t flags) {
            (void)e->CullAndQueueObject(object, 0, layer, flags);  // culled or queued: the frame shows which
        };
        service = std::make_unique<TerrainService>(std::move(hooks));
        FillTerrainSlots(service.get());
        service->SetTerrain(&source);
        ASSERT_NE(service->GetGrass(), nullptr);
    }
    void TearDown() override {
        if (service) {
            service->SetTerrain(nullptr);
            EmptyTerrainSlots(service.get());
            service.reset();
        }
        GetGrassHooks() = GrassHooks{};
        material.ReleaseTextures();
        GLEngineTest::TearDown();
        ZQ::SetUseAsyncReader(true);
    }
    // Frames built on another thread and presented here, the camera at (16, 9, 0.5) m looking along
    // +y; the back buffer after the last.
    std::vector<uint32_t> Frames(int count) {
        CameraRecord camera = MakeCameraRecord();
        const float rows[9] = {-1, 0, 0, 0, 0, 1, 0, 1, 0};  // right, up, forward
        std::copy(rows, rows + 9, camera.rotation);
        camera.eye[0] = 16.0f, camera.eye[1] = 9.0f, camera.eye[2] = 0.5f;
        std::vector<uint32_t> frame;
        for (int i = 0; i < count; ++i) {
            engine->UpdateView(camera);
            frame = BuildAndPresent();
        }
        return frame;
    }

    static constexpr uint32_t kClear = 0xFF203040;
    TestSupport::ScopedNativeRoot root;
    Material material;
    TerrainTest::FakeTerrainSource source{33, 33, 0};
    std::unique_ptr<TerrainService> service;
    ZQTest::IntVarScope slots{Vars::zq_MaxGrassSlots, 2};
    ZQTest::IntVarScope vertexKb{Vars::zq_GrassVertexBufferSize, 16};
    ZQTest::IntVarScope indexKb{Vars::zq_GrassIndexBufferSize, 16};
    ZQTest::IntVarScope cellObjects{Vars::zq_MapRenderObjects, 1};
    ZQTest::IntVarScope noGround{Vars::zq_RenderTerrain, 0};
};

// The culling walk builds the block and its objects are queued and drawn: green blades over the
// clear colour where the tufts stand, none above them; with zq.RenderGrass 0 the frame is clear.
TEST_F(GLEngineGrass, TheTuftsOfABlockAreDrawnAndRenderGrassTakesThemAway) {
    const std::vector<uint32_t> grass = Frames(3);
    ASSERT_EQ(grass.size(), 64u * 32u);
    int32_t green = 0, other = 0;
    for (uint32_t argb : grass) {
        if (argb == kClear) continue;
        const int32_t r = int32_t(argb >> 16 & 0xFF), g = int32_t(argb >> 8 & 0xFF), b = int32_t(argb & 0xFF);
        (g > r + 20 && g > b + 20 ? green : other) += 1;
    }
    EXPECT_GT(green, 64 * 32 / 20) << "blades cover some of the frame";
    EXPECT_EQ(other, 0) << "only blades are drawn";
    for (uint32_t x = 0; x < 64; ++x) EXPECT_EQ(grass[x], kClear) << "the sky row, x " << x;

    ZQTest::IntVarScope off(Vars::zq_RenderGrass, 0);
    const std::vector<uint32_t> none = Frames(1);
    EXPECT_EQ(std::count(none.begin(), none.end(), kClear), 64 * 32);
}

}  // namespace
