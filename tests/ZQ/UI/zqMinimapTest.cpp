// The minimap on the recording device: the dirty box and its markers over a fake world, the
// object texture's scissored redraw, the whole redraw after a reset and the frustum overlay.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ZQ/Device/ImmediateFixture.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/UI/zqMinimap.h"
#include "ZQ/UI/zqUIL.h"

namespace {

using QAR::NoZ;
using ZQ::MinimapMarker;

QAR::Box MakeBox(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return QAR::Box{{x0, y0, NoZ}, {x1, y1, NoZ}}; }

::testing::AssertionResult SameBox(const QAR::Box& a, const QAR::Box& b) {
    if (a.min == b.min && a.max == b.max) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.min.x << ", " << a.min.y << ")-(" << a.max.x << ", " << a.max.y
                                         << ") is not (" << b.min.x << ", " << b.min.y << ")-(" << b.max.x << ", "
                                         << b.max.y << ")";
}

// A 10000 x 8000 terrain whose map hands out a queue of dirty boxes and the listed markers of
// every box asked for (it remembers the boxes).
class FakeMinimapWorld final : public ZQ::IMinimapWorld {
public:
    bool TakeMinimapDirtyBox(QAR::Box& out) override {
        if (dirty.empty()) return false;
        out = dirty.front();
        dirty.erase(dirty.begin());
        return true;
    }
    bool GetTerrainBox(QAR::Box& out) override {
        if (!realm) return false;
        out = MakeBox(0, 0, width, height);
        return true;
    }
    void CollectMinimapMarkers(const QAR::Box& box, std::vector<MinimapMarker>& out) override {
        queries.push_back(box);
        out.insert(out.end(), markers.begin(), markers.end());
    }
    bool realm = true;
    int32_t width = 10000, height = 8000;
    std::vector<QAR::Box> dirty;
    std::vector<MinimapMarker> markers;
    std::vector<QAR::Box> queries;
};

// The immediate drawer's set-up with the minimap's effect beside it; the object texture opens its
// own scene, so the fixture's is closed while a test runs.
class MinimapTest : public ZQTest::ImmediateTest {
protected:
    void SetUp() override {
        ImmediateTest::SetUp();
        rd->EndScene();
        root.dir.Write(ZQ::kMinimapShaderFile,
                       "float4 BuildObjsScale;\ntechnique T { pass P0 { } pass P1 { } pass P2 { } pass P3 { } "
                       "pass P4 { } pass P5 { } }\n");
        ZQ::SetMinimapWorld(&world);
        minimap.Reset();
        minimap.Init(64);
    }
    void TearDown() override {
        minimap.Release();
        ZQ::SetMinimapWorld(nullptr);
        rd->BeginScene();
        ImmediateTest::TearDown();
    }

    FakeMinimapWorld world;
    ZQ::Minimap minimap;
};

TEST_F(MinimapTest, TheWholeMapAtStartAndAfterAResetThenTheMapsBoxes) {
    world.dirty = {MakeBox(1, 1, 2, 2), MakeBox(3, 3, 4, 4)};
    QAR::Box box;
    ASSERT_TRUE(minimap.GetDirtyBox(box));  // no reset seen yet: everything, the map's boxes drained
    EXPECT_TRUE(SameBox(box, MakeBox(0, 0, 10000, 8000)));
    EXPECT_TRUE(world.dirty.empty());
    EXPECT_FALSE(minimap.GetDirtyBox(box));  // nothing changed since
    world.dirty = {MakeBox(100, 200, 300, 400)};
    ASSERT_TRUE(minimap.GetDirtyBox(box));
    EXPECT_TRUE(SameBox(box, MakeBox(100, 200, 300, 400)));
    // A reset loses the object texture: the whole map once more.
    control->LoseDevice();
    ASSERT_TRUE(rd->Reset());
    world.dirty = {MakeBox(5, 5, 6, 6)};
    ASSERT_TRUE(minimap.GetDirtyBox(box));
    EXPECT_TRUE(SameBox(box, MakeBox(0, 0, 10000, 8000)));
    EXPECT_FALSE(minimap.GetDirtyBox(box));
    // Without a realm: nothing, and the box reads as the empty inverted one.
    world.realm = false;
    EXPECT_FALSE(minimap.GetDirtyBox(box));
    EXPECT_TRUE(SameBox(box, MakeBox(0, 0, -1, -1)));
}

TEST_F(MinimapTest, TheDirtyBoxGrowsAndIsClippedAndTheMarkersSortByPriority) {
    world.markers = {{5, 100, 100, 0, 10, 0xFF0000}, {1, 200, 200, 0, 10, 0x00FF00}, {3, 300, 300, 0, 10, 0x0000FF}};
    minimap.CollectMarkers(MakeBox(1000, 7000, 1500, 7500));
    // Grown by 2000 and cut at the terrain.
    EXPECT_TRUE(SameBox(minimap.GetDirty(), MakeBox(0, 5000, 3500, 8000)));
    ASSERT_EQ(world.queries.size(), 1u);
    EXPECT_TRUE(SameBox(world.queries[0], MakeBox(0, 3500, 5000, 8000)));  // 1500 more, cut again
    std::vector<int32_t> order;
    for (const MinimapMarker& m : minimap.Markers()) order.push_back(m.priority);
    EXPECT_EQ(order, (std::vector<int32_t>{1, 3, 5}));
    // A second box before the redraw unites with the first, and its query over the united box
    // replaces the markers: an object that moved in between is drawn once, where it is now.
    world.markers = {{5, 150, 100, 0, 10, 0xFF0000}, {1, 200, 200, 0, 10, 0x00FF00}, {3, 300, 300, 0, 10, 0x0000FF}};
    minimap.CollectMarkers(MakeBox(9000, 100, 9500, 200));
    EXPECT_TRUE(SameBox(minimap.GetDirty(), MakeBox(0, 0, 10000, 8000)));
    ASSERT_EQ(minimap.Markers().size(), 3u);
    EXPECT_EQ(minimap.Markers().back().x, 150);
    // An empty box gathers nothing.
    minimap.CollectMarkers(MakeBox(7, 7, 7, 7));
    EXPECT_EQ(world.queries.size(), 2u);
}

TEST_F(MinimapTest, TheScissorRoundsOutward) {
    struct Case {
        QAR::Box dirty;
        int32_t side, W, H;
        D3D9::Rect expected;
    } cases[] = {
        {MakeBox(0, 0, 10000, 8000), 64, 10000, 8000, {0, 0, 64, 64}},
        {MakeBox(100, 100, 101, 101), 64, 10000, 8000, {0, 0, 1, 1}},
        {MakeBox(5000, 4000, 5157, 4126), 64, 10000, 8000, {32, 32, 34, 34}},
        // The product of a large box and a large side stays in 64 bits.
        {MakeBox(0, 0, 2000000000, 2000000000), 4096, 2000000000, 2000000000, {0, 0, 4096, 4096}},
        {MakeBox(0, 0, 5, 5), 64, 0, 8000, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const D3D9::Rect r = ZQ::MinimapScissor(c.dirty, c.side, c.W, c.H);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

TEST_F(MinimapTest, TheObjectTextureRedrawsTheDirtyPartOnceWithTheFirstMarkerWinning) {
    world.markers = {{2, 1000, 1000, 0, 50, 0xFF0000}, {1, 1000, 1000, 0, 50, 0x00FF00}};
    minimap.CollectMarkers(MakeBox(1000, 1000, 1100, 1100));
    ASSERT_EQ(minimap.Markers().size(), 2u);
    minimap.RenderObjects();
    const std::vector<D3D9::DrawRecord>& draws = control->Draws();
    ASSERT_EQ(draws.size(), 2u);  // two triangles per marker
    EXPECT_EQ(draws[0].primitiveCount, 2u);
    EXPECT_EQ(ZQTest::RenderStateIn(draws[0], D3D9::RenderState::ScissorTestEnable), 1u);
    // Colour = source x (1 - destination alpha) + destination x destination alpha: the first drawn,
    // the lowest priority, stays.
    EXPECT_EQ(ZQTest::RenderStateIn(draws[0], D3D9::RenderState::SrcBlend), 8u);
    EXPECT_EQ(ZQTest::RenderStateIn(draws[0], D3D9::RenderState::DestBlend), 7u);
    EXPECT_EQ(ZQTest::RenderStateIn(draws[0], D3D9::RenderState::BlendOpAlpha), 5u);
    EXPECT_TRUE(minimap.Markers().empty());
    EXPECT_TRUE(minimap.GetDirty().IsEmpty());
    // Nothing dirty: nothing drawn.
    control->ClearDraws();
    minimap.RenderObjects();
    EXPECT_TRUE(control->Draws().empty());
    // A terrain of width 0 draws nothing either.
    world.width = 0;
    minimap.CollectMarkers(MakeBox(1, 1, 2, 2));
    minimap.RenderObjects();
    EXPECT_TRUE(control->Draws().empty());
}

// A camera 100 m above (50, 50) looking straight down with a 90 degree field each way: its four
// side planes meet the ground z = 0 along x = 150, x = -50, y = 150 and y = -50 (metres); on the
// minimap a point lands at 1 - x / terrain width (units).
TEST(MinimapFrustum, VerticesAgainstHandValues) {
    const float s = 0.70710678f;
    const D3D9::Plane xHigh{s, 0, s, -150 * s}, xLow{-s, 0, s, -50 * s};
    const D3D9::Plane yHigh{0, s, s, -150 * s}, yLow{0, -s, s, -50 * s};
    struct Case {
        const char* what;
        D3D9::Plane planes[4];  // 1st..4th: the pairs (4, 1), (4, 2), (3, 2), (3, 1) give P0..P3
        float width;
        float expected[4][2];
    } cases[] = {
        {"short far edge, ordinary: kept", {xHigh, xLow, yLow, yHigh}, 80000,
         {{0.8125f, 0.8125f}, {1.0625f, 0.8125f}, {1.0625f, 1.0625f}, {0.8125f, 1.0625f}}},
        {"long far edge: pulled in to 0.4", {xHigh, xLow, yLow, yHigh}, 40000,
         {{0.625f, 0.725f}, {1.125f, 0.725f}, {1.125f, 1.125f}, {0.625f, 1.125f}}},
        {"folded: turned over", {xHigh, xLow, yHigh, yLow}, 40000,
         {{0.625f, 0.225f}, {1.125f, 0.225f}, {1.125f, 0.625f}, {0.625f, 0.625f}}},
    };
    for (const Case& c : cases) {
        ZQ::MinimapVertex v[12];
        ASSERT_TRUE(ZQ::MinimapFrustumVertices(c.planes, 0.0f, c.width, 512.0f, v)) << c.what;
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(v[i].x, c.expected[i][0], 1e-5f) << c.what << " P" << i;
            EXPECT_NEAR(v[i].y, c.expected[i][1], 1e-5f) << c.what << " P" << i;
        }
    }
    ZQ::MinimapVertex v[12];
    ASSERT_TRUE(ZQ::MinimapFrustumVertices(cases[0].planes, 0.0f, 80000, 512.0f, v));
    // The band of 0.02 beside the edges: left(e23) of P0 and P1, right(e23) of P2.
    const float band[3][3] = {{4, 0.8125f, 0.7925f}, {5, 1.0625f, 0.7925f}, {8, 1.0625f, 1.0825f}};
    for (const auto& b : band) {
        EXPECT_NEAR(v[int(b[0])].x, b[1], 1e-4f) << b[0];
        EXPECT_NEAR(v[int(b[0])].y, b[2], 1e-4f) << b[0];
    }
    EXPECT_EQ(v[0].colour, 0x00FFFFFFu);
    EXPECT_EQ(v[2].colour, 0xFFFFFFFFu);
    EXPECT_EQ(v[7].colour, 0xFF000000u);
    EXPECT_EQ(v[11].colour, 0u);
    EXPECT_FLOAT_EQ(v[0].u, 0.05f);
    EXPECT_FLOAT_EQ(v[4].v, 1.0f);
    // Parallel side planes meet in no line; a terrain of width 0 has no minimap; a far edge of
    // length 0 has no direction.
    const D3D9::Plane parallel[4] = {xHigh, xHigh, yLow, yHigh};
    EXPECT_FALSE(ZQ::MinimapFrustumVertices(parallel, 0.0f, 40000, 512.0f, v));
    EXPECT_FALSE(ZQ::MinimapFrustumVertices(cases[0].planes, 0.0f, 0, 512.0f, v));
    const D3D9::Plane collapsed[4] = {xHigh, xLow, yLow, yLow};
    EXPECT_FALSE(ZQ::MinimapFrustumVertices(collapsed, 0.0f, 40000, 512.0f, v));
}

}  // namespace

namespace {

// A main view 100 m above (50, 50) looking straight down.
ZQ::SceneView* g_mainView = nullptr;
bool g_hasTerrain = true;

TEST_F(MinimapTest, TheScreenDrawTheTerrainTheObjectsAndTheFrustum) {
    ZQ::SceneView view;
    view.params = std::make_unique<ZQ::ShaderParams>();
    view.view.placement.LookAt({50, 50, 0}, {50, 50, 100}, {0, 1, 0});
    view.view.UpdateMatrices();
    g_mainView = &view;
    ZQ::MinimapEngine engine;
    engine.hasTerrain = [] { return g_hasTerrain; };
    engine.mainView = []() -> const ZQ::SceneView* { return g_mainView; };
    ZQ::SetMinimapEngine(engine);
    ZQ::UILDrawCommand command;
    command.clip = MakeBox(0, 0, 64, 32);
    command.rect = MakeBox(10, 4, 42, 28);
    rd->BeginScene();
    minimap.Draw(command);
    std::vector<D3D9::DrawRecord> draws = control->Draws();
    ASSERT_EQ(draws.size(), 3u);  // the terrain picture, the objects, the frustum
    EXPECT_EQ(draws[0].type, D3D9::PrimitiveType::TriangleStrip);
    EXPECT_EQ(draws[0].primitiveCount, 2u);
    EXPECT_EQ(ZQTest::RenderStateIn(draws[0], D3D9::RenderState::ScissorTestEnable), 1u);
    EXPECT_EQ(draws[1].primitiveCount, 2u);
    EXPECT_EQ(draws[2].type, D3D9::PrimitiveType::TriangleList);
    EXPECT_EQ(draws[2].primitiveCount, 14u);
    // Without the frustum, one draw fewer; without a terrain, or with an empty rectangle, none.
    control->ClearDraws();
    {
        ZQTest::IntVarScope off(ZQ::Vars::zq_RenderMinimapCameraFrustum, 0);
        minimap.Draw(command);
    }
    EXPECT_EQ(control->Draws().size(), 2u);
    control->ClearDraws();
    g_hasTerrain = false;
    minimap.Draw(command);
    g_hasTerrain = true;
    command.rect = MakeBox(5, 5, 5, 5);
    minimap.Draw(command);
    EXPECT_TRUE(control->Draws().empty());
    rd->EndScene();
    ZQ::SetMinimapEngine(ZQ::MinimapEngine{});
    g_mainView = nullptr;
}

}  // namespace
