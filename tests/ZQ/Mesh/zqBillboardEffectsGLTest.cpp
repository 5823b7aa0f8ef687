// The demo's two billboard effects on the OpenGL back end: the atlas capture ("genbb.fx") and the
// distant-object quads ("bbobject.fx") link every pass without the error effect standing in, the
// parameters the generator and the renderer set are found by name, and the renderer draws a row of
// distant trees through "bbobject.fx" as its golden frame shows them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/D3D9/d3dEffect.h"
#include "ZQ/Mesh/reGenerateBillboards.h"
#include "ZQ/Mesh/reRenderBillboardObjects.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Shader/reShaderParams.h"
#include "support/GoldenImage.h"
#include "support/NativeRoot.h"
#include "tests/ZQ/Device/GLRendererFixture.h"

namespace {

using namespace ZQ;

class GLBillboardEffects : public ZQTest::GLBundledEffectTest {
protected:
    // The effect as the engine loads it, every pass begun once (which links its program).
    QAR::RCPtr<Shader> LoadLinked(const char* path, const char* bundled, int32_t passes) {
        InstallEffect(path, bundled);
        QAR::RCPtr<Shader> shader;
        EXPECT_TRUE(cache->GetShaderDefault(shader, QAR::StrID(path))) << bundled;
        if (!shader || !shader->GetEffect()) {
            ADD_FAILURE() << bundled << " gave no effect";
            return nullptr;
        }
        EXPECT_EQ(shader->GetPassCount(), passes) << bundled;
        D3D9::IEffect* effect = shader->GetEffect();
        uint32_t count = 0;
        EXPECT_EQ(effect->Begin(count, 0), D3D9::Result::Ok) << bundled;
        EXPECT_EQ(count, uint32_t(passes)) << bundled;
        for (uint32_t pass = 0; pass < count; ++pass) {
            EXPECT_EQ(effect->BeginPass(pass), D3D9::Result::Ok) << bundled << " pass " << pass;
            EXPECT_EQ(effect->EndPass(), D3D9::Result::Ok) << bundled << " pass " << pass;
        }
        EXPECT_EQ(effect->End(), D3D9::Result::Ok) << bundled;
        return shader;
    }
};

TEST_F(GLBillboardEffects, TheCaptureEffectLinksAndHasItsSwitches) {
    QAR::RCPtr<Shader> shader = LoadLinked(kBillboardCaptureShader, "genbb.fx", 1);
    ASSERT_TRUE(shader);
    for (const char* name : {"TangentSpace", "Granny", "GenerateNMap"})
        EXPECT_TRUE(shader->FindParam(name, D3D9::ParameterClass::Scalar, D3D9::ParameterType::Float)) << name;
}

TEST_F(GLBillboardEffects, TheObjectEffectLinksEveryPassAndBindsItsParameters) {
    QAR::RCPtr<Shader> shader = LoadLinked(kBillboardObjectShader, "bbobject.fx", 5);
    ASSERT_TRUE(shader);
    BillboardShaderData data;
    data.Bind(shader.Get());
    EXPECT_TRUE(data.diffuseMap);
    EXPECT_TRUE(data.normalMap);
    EXPECT_TRUE(data.distanceModifier);
    EXPECT_TRUE(data.patchOffset);
}

// Trees standing in a row along x at y = 5 m, every one of one entity whose still state is 4 m wide
// and 10 m high; the terrain is 16 x 16 patches of 256 units (cells of four patches a side).
class GLTreeRow final : public IBillboardWorld, public IBillboardTerrain {
public:
    bool TakeBillboardDirtyBox(QAR::Box& out) override {
        if (!dirty) return false;
        dirty = false;
        out = QAR::Box{QAR::Point{0, 0, QAR::NoZ}, QAR::Point{4096, 4096, QAR::NoZ}};
        return true;
    }
    void CollectBillboardObjects(const QAR::Box& box, std::vector<BillboardObjectFacts>& out) override {
        for (const BillboardObjectFacts& o : trees)
            if (box.Contains2D(o.visualPos)) out.push_back(o);
    }
    bool GetBillboardStateBox(const VYK::Entity*, int32_t state, QAR::Point& min, QAR::Point& max) override {
        min = QAR::Point{-200, -50, 0};
        max = QAR::Point{200, 50, 1000};
        return state == 2;
    }
    bool GetPatchGrid(int32_t& widthUnits, int32_t& perRow, int32_t& perColumn) override {
        widthUnits = 4096;
        perRow = perColumn = 16;
        return true;
    }
    bool DescribeVisiblePatch(const void*, int32_t& column, int32_t& row, int32_t& size) override {
        column = row = 0;
        size = 16;  // one record over the whole terrain
        return true;
    }
    // A tree at x (engine units) turned by the heading (degrees), fading at `fade` metres.
    void Add(int32_t x, int32_t heading, int32_t fade) {
        BillboardObjectFacts o;
        o.entity = reinterpret_cast<const VYK::Entity*>(uintptr_t(64));
        o.billboardValue = 2 * 65536 + 0;
        o.fadePacked = fade * 64;
        o.visualPos = QAR::Point{x, 500, 0};
        o.visualAngle = heading * 60;
        trees.push_back(o);
    }
    std::vector<BillboardObjectFacts> trees;
    bool dirty = true;
};

// An atlas of 256 x 256 whose slot 0 holds in each of its eight views (8 x 8 pixels) a crown of
// that view's own colour over a brown trunk, clear around the trunk.
std::vector<uint32_t> TreeAtlas() {
    static const uint32_t crowns[8] = {0xFFE04040u, 0xFF40C040u, 0xFF4060E0u, 0xFFE0E040u,
                                       0xFF40E0E0u, 0xFFE040E0u, 0xFFF0F0F0u, 0xFFF09030u};
    std::vector<uint32_t> atlas(256 * 256, 0x00000000u);
    for (uint32_t view = 0; view < 8; ++view)
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x) {
                const bool trunk = x >= 3 && x <= 4;
                atlas[y * 256 + view * 8 + x] = y < 5 ? crowns[view] : trunk ? 0xFF604020u : 0x00000000u;
            }
    return atlas;
}

// Three trees seen side on from 100 m south through an orthographic camera that frames 16 m of the
// row: the left one unturned (view 2 from that bearing), the middle one turned by 80 degrees (view
// 0: two views back round), the right one fading only beyond 200 m and so not shown (its mesh
// still draws there). The quads stand upright, untwisted, on the ground line.
TEST_F(GLBillboardEffects, ARowOfDistantTreesAgainstItsGoldenFrame) {
    InstallEffect(kBillboardObjectShader, "bbobject.fx");
    ZQTest::IntVarScope perCell(Vars::zq_TerrainPatchesPerBbPatch, 4), enabled(Vars::zq_ObjectBillboards, 1);
    GLTreeRow world;
    world.Add(250, 0, 10);
    world.Add(800, 80, 10);
    world.Add(1350, 0, 200);
    BillboardObjectRenderer renderer(world, world);
    ASSERT_TRUE(renderer.Init());
    renderer.UpdateVisibleCells();
    renderer.BuildBuffers();
    D3D9::ITexture* atlas = MakeTexture(256, 256, TreeAtlas());
    ASSERT_NE(atlas, nullptr);

    // World x across the frame and z up it, y into it: x and z from 0 to 16 m fill the frame.
    D3D9::Matrix side{};
    side.m[0][0] = side.m[1][2] = side.m[2][1] = side.m[3][3] = 1.0f;
    D3D9::Matrix ortho = D3D9::MatrixIdentity();
    ortho.m[0][0] = ortho.m[1][1] = 1.0f / 8.0f;
    ortho.m[2][2] = 0.001f;
    ortho.m[3][0] = ortho.m[3][1] = -1.0f;
    ortho.m[3][2] = 0.5f;
    ShaderParams params;
    params.SetMatrix(ShaderMatrix::View, side);
    params.SetMatrix(ShaderMatrix::Projection, ortho);
    params.SetVector(ShaderVector::EyePosWorld, {10, -95, 5, 1});
    params.SetFloat(ShaderFloat::FogStart, 10000);
    params.SetFloat(ShaderFloat::FogEnd, 100000);
    SetCurrentShaderParams(&params);
    SceneView view;
    view.view.placement.rows[2] = D3D9::Vec3{0, 1, 0};  // looking level: the fade distances as they are
    const int record = 0;
    view.visiblePatches.push_back(&record);

    rd->SetClearColour(0xFF203040);
    rd->BeginScene();
    rd->Clear(1);
    const BillboardDrawCounts before = GetBillboardDrawCounts();
    renderer.Render(view, atlas, nullptr);
    rd->EndScene();
    const std::vector<uint32_t> frame = Frame();
    SetCurrentShaderParams(nullptr);
    EXPECT_EQ(GetBillboardDrawCounts().quads - before.quads, 3u) << "the hidden tree is drawn, and discarded";
    ASSERT_EQ(frame.size(), 64u * 64u);
    // Frame rows run down from z = 16 m: the crowns span z 4.8 m to 9.8 m (rows 25 to 44), the
    // trunks reach the ground (row 63); each tree is 4 m (16 pixels) wide.
    EXPECT_EQ(frame[35 * 64 + 10], 0xFF4060E0u) << "the left tree's crown, view 2";
    EXPECT_EQ(frame[35 * 64 + 32], 0xFFE04040u) << "the turned tree's crown, view 0";
    EXPECT_EQ(frame[35 * 64 + 54], 0xFF203040u) << "the tree that fades further off is not shown";
    EXPECT_EQ(frame[35 * 64 + 1], 0xFF203040u) << "left of the left tree";
    EXPECT_EQ(frame[58 * 64 + 10], 0xFF604020u) << "the left tree's trunk";
    EXPECT_EQ(frame[58 * 64 + 4], 0xFF203040u) << "clear beside the trunk";
    EXPECT_TRUE(TestSupport::MatchesGolden("gl_billboard_row", 64, 64, frame));

    (void)atlas->Release();  // the test held the only reference
    renderer.Release();
}

}  // namespace
