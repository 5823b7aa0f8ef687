// Grass vertices and the grass render object: the bytes of one instance, sizes, tints, sway,
// terrain shade, up-facing normals, the fade and wind constants and the light refresh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "GrassFixture.h"
#include "QAR/crBytes.h"
#include "ZQ/Scene/reDynLights.h"
#include "ZQ/Scene/reRenderQueue.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Scene/reWind.h"

namespace {

using namespace GrassTest;

// One instance baked into a fresh slot of 64 vertices and 96 indices.
struct Bake {
    ZQ::GrassSlot slot{64, 96, 0};
    ZQ::GrassScratch scratch;
    ZQ::GrassClassGeometry geometry;
    ZQ::GrassBakeContext context;
    Bake() {
        scratch.vertices.assign(64 * 24, 0);
        scratch.indices.assign(96, 0);
        geometry.mesh = QuadGeometry();
        ZQ::ComputeGrassUpFacing(geometry);
        context.frame.scale = 1.0f;
    }
    // Calls on one Bake share its slot and scratch, so a second instance lands behind the first;
    // false means the slot had no room left.
    bool Add(const ZQ::GrassInstance& instance, uint32_t flags = 0) {
        return ZQ::AppendGrassInstance(slot, scratch, instance, &geometry, flags, context);
    }
    const uint8_t* Vertex(int32_t i) const { return &scratch.vertices[size_t(i) * 24]; }
    // Within a vertex the shorts at offsets 0, 2 and 4 are the position and the one at 6 is w. The
    // word at 8 is the packed normal, the word at 12 has tint c0 in its top byte, and the word at
    // 16 holds c2, the two sway bytes and c1.
    int16_t Short(int32_t i, int32_t offset) const { return int16_t(QAR::LoadLE16(Vertex(i) + offset)); }
    uint32_t Word(int32_t i, int32_t offset) const { return QAR::LoadLE32(Vertex(i) + offset); }
};

TEST(GrassVertex, OneInstanceWritesItsBytes) {
    Bake b;
    // The instance's 1000, 2000 and 500 are hundredths of a metre, so it stands exactly on the
    // frame's centre and the stored position is the mesh offset alone: -0.5 * 10 * 300 = -1500,
    // little-endian 24 FA.
    b.context.frame.centre[0] = 10, b.context.frame.centre[1] = 20, b.context.frame.centre[2] = 5;
    b.context.frame.scale = 10;
    ASSERT_TRUE(b.Add(Instance(0, 1000, 2000, 500)));
    const float p[3] = {10, 20, 5};
    const ZQ::GrassTint tint = ZQ::PickGrassColor(p);
    // Vertex 0: (-0.5, 0, 0) about (10, 20, 5), frame scale 10, x 300; up-facing; no sway.
    const uint8_t expected[24] = {
        0x24, 0xFA, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,  // -1500, 0, 0, w 1
        0xFF, 0x80, 0x80, 0x00,                          // up (0, 0, 1) packed
        0x00, 0x00, 0x00, tint.c0,                       // no tangent frame, tint c0
        tint.c2, 0x80, 0x80, tint.c1,                    // sway 128 128
        0x00, 0x00, 0x88, 0x13};                         // u 0, v 5000
    EXPECT_EQ(std::vector<uint8_t>(b.Vertex(0), b.Vertex(0) + 24), std::vector<uint8_t>(expected, expected + 24));
    EXPECT_EQ(b.slot.usedVertices, 4);
    EXPECT_EQ(b.slot.usedIndices, 6);
    // Vertex 2 stands 1 m high: its sway bytes, a in bits 16-23 and b in 8-15.
    const float top[3] = {0.5f, 0, 1};
    int32_t a = 0, sb = 0;
    ZQ::GrassSway(p, top, a, sb);
    // If the two values were equal, bytes written in the wrong order would still pass the next
    // check.
    ASSERT_NE(a, sb);
    EXPECT_EQ(b.Word(2, 16), uint32_t(tint.c2) | uint32_t(sb + 128) << 8 | uint32_t(a + 128) << 16 |
                                 uint32_t(tint.c1) << 24);
    // The second instance's indices address its own vertices.
    ASSERT_TRUE(b.Add(Instance(0, 1100, 2000, 500)));
    // The first instance took vertices 0 to 3 and the first six indices, so the quad's 0 1 2 0 2 3
    // is stored with 4 added.
    EXPECT_EQ(std::vector<uint16_t>(b.scratch.indices.begin() + 6, b.scratch.indices.begin() + 12),
              (std::vector<uint16_t>{4, 5, 6, 4, 6, 7}));
}

// The quantised position rounds half away from zero on both sides of the frame's centre: vertex 0
// lies at x -0.5 and the centre moves in eighths, so x lands on 37.5 j, a half for every odd j.
TEST(GrassVertex, PositionsRoundHalfAwayFromZero) {
    // Eighths are exact in binary floating point, so the odd steps are true ties: j = 1 gives 37.5
    // and must store 38, j = -1 must store -38. The largest, 41 * 37.5 = 1537.5, stays well inside
    // a short.
    for (int32_t j = -41; j <= 41; ++j) {
        Bake b;
        b.context.frame.centre[0] = -0.5f - float(j) / 8.0f;
        ASSERT_TRUE(b.Add(Instance(0, 0, 0, 0)));
        const double x = 37.5 * double(j);
        // Rounding the magnitude and putting the sign back makes this symmetric; floor(x + 0.5)
        // alone would turn -37.5 into -37.
        const int32_t expected = int32_t(x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5));
        EXPECT_EQ(b.Short(0, 0), expected) << "x " << x;
    }
}

TEST(GrassVertex, SizeClassesScaleTheMesh) {
    struct Case {
        int32_t sizeClass;
        int16_t x;  // vertex 1 at (0.5, 0, 0)
    };
    for (const Case c : {Case{0, 9}, Case{31, 300}}) {
        Bake b;
        // Integer division maps classes 0 to 31 onto 6 to 200 percent: 200 / 32 gives 6 and 32 *
        // 200 / 32 gives 200. At x 0.5 m and 300 steps a metre that is 0.5 * 0.06 * 300 = 9 and
        // 0.5 * 2 * 300 = 300.
        const int32_t percent = (c.sizeClass + 1) * 200 / 32;
        ASSERT_TRUE(b.Add(Instance(0, 0, 0, 0, percent)));
        EXPECT_EQ(b.Short(1, 0), c.x) << c.sizeClass;
        EXPECT_EQ(b.Short(2, 4), int16_t(std::lround(float(percent) * 3.0f))) << "height scales too";
    }
}

TEST(GrassVertex, SamePositionGetsTheSameTintWhateverItsClass) {
    Bake a, b;
    ASSERT_TRUE(a.Add(Instance(0, 1234, 567, 800)));
    ASSERT_TRUE(b.Add(Instance(3, 1234, 567, 800)));
    EXPECT_EQ(a.Word(0, 16), b.Word(0, 16));
    EXPECT_EQ(a.Word(0, 12) >> 24, b.Word(0, 12) >> 24);
    // Every tint stays within the bytes of the two variables.
    for (int32_t x = 0; x < 3200; x += 97) {
        const float p[3] = {float(x) * 0.01f, 3.0f, 1.0f};
        const ZQ::GrassTint t = ZQ::PickGrassColor(p);
        EXPECT_GE(t.c2, 95);
        EXPECT_LE(t.c2, 105);
        EXPECT_GE(t.c1, 85);
        EXPECT_LE(t.c1, 120);
        EXPECT_GE(t.c0, 95);
        EXPECT_LE(t.c0, 105);
    }
}

TEST(GrassVertex, SwayFollowsTheVertexHeight) {
    Bake b;
    ASSERT_TRUE(b.Add(Instance(0, 700, 300, 0)));
    for (int32_t i : {0, 1}) {
        EXPECT_EQ((b.Word(i, 16) >> 8) & 0xFF, 128u) << "height 0 sways not";
        EXPECT_EQ((b.Word(i, 16) >> 16) & 0xFF, 128u);
    }
    // At k = 0 a 1 m vertex gets (sin, cos) = (0, 1): a 0, b 2048 / 16 clamped to 127.
    const float origin[3] = {0, 0, 0}, top[3] = {0, 0, 1};
    // Both start at 5, which neither expected result equals, so an output left unwritten fails.
    int32_t sa = 5, sb = 5;
    ZQ::GrassSway(origin, top, sa, sb);
    EXPECT_EQ(sa, 0);
    EXPECT_EQ(sb, 127);
    // A quarter turn on (k = 128): all in a, divided toward zero.
    const float quarter[3] = {3.14159265f, 0, 0}, low[3] = {0, 0, -0.25f};
    // Height enters with its sign: -0.25 * 2048 / 16 = -32, with the sine at 1 and the cosine near
    // 0.
    ZQ::GrassSway(quarter, low, sa, sb);
    EXPECT_EQ(sa, -32);
    EXPECT_EQ(sb, 0);
}

TEST(GrassVertex, TerrainShadeOnlyWithTheMaterialFlag) {
    TerrainTest::FakeTerrainSource source(9, 9);
    Bake b;
    b.context.model = &source;
    ASSERT_TRUE(b.Add(Instance(0, 100, 100, 0)));
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(b.Short(i, 6), 1) << "w 1 without flag 0x40";

    struct Case {
        float sun[3];
        float normal[3];
        int16_t shade;
    };
    // A shade of 300 stands for level ground under the same sun, and other slopes scale by the
    // ratio of the two cosines: in the third case 1 / 0.7071 * 300 = 424. In the last case both
    // cosines are -1 and the bare ratio would give 300, so a sun below the horizon needs its own
    // answer of 0.
    const Case cases[] = {
        {{0, 0, -1}, {0, 0, 1}, 300},                   // sun overhead, level ground
        {{-0.70710678f, 0, -0.70710678f}, {0, 0, 1}, 300},  // level ground is the reference
        {{-0.70710678f, 0, -0.70710678f}, {1, 0, 1}, 424},  // ground facing the sun
        {{0.70710678f, 0, -0.70710678f}, {1, 0, 1}, 0},     // ground facing away
        {{0, 0, 1}, {0, 0, 1}, 0},                      // sun below the horizon
    };
    for (const Case& c : cases) {
        ZQ::GetGrassHooks().sunDirection = [&c](float out[3]) { std::copy(c.sun, c.sun + 3, out); };
        // The normals need not have unit length: (1, 0, 1) used as it is would give the third case
        // 600 instead of 424.
        std::copy(c.normal, c.normal + 3, source.grassNormal);
        Bake shaded;
        shaded.context.model = &source;
        ASSERT_TRUE(shaded.Add(Instance(0, 100, 100, 0), 0x40));
        EXPECT_EQ(shaded.Short(0, 6), c.shade) << c.sun[0] << " " << c.normal[0];
        EXPECT_EQ(shaded.Short(3, 6), c.shade) << "one shade per instance";
    }
    // The hooks are global and the last one refers to a case local to this test, so it must not be
    // left for later tests to call.
    ZQ::GetGrassHooks() = ZQ::GrassHooks{};
}

TEST(GrassVertex, UpFacingVerticesTakeTheRotatedUpVector) {
    Bake b;
    ZQ::GrassInstance tilted = Instance(0, 0, 0, 0);
    tilted.axis[0] = 4096, tilted.axis[2] = 0;
    tilted.angle = 90;
    ASSERT_TRUE(b.Add(tilted));
    const D3D9::Matrix R = D3D9::MatrixRotationAxis(D3D9::Vec3{1, 0, 0}, 3.14159265f / 2.0f);
    const D3D9::Vec3 up = D3D9::Vec3TransformNormal(D3D9::Vec3{0, 0, 1}, R);
    EXPECT_EQ(b.Word(0, 8), ZQ::PackGrassDirection(up.x, up.y, up.z)) << "(0, 0, 1) is up-facing";
    // This unit normal leans only about half a degree from vertical and still keeps its own
    // direction, so being nearly upright is not enough to count as up-facing.
    const D3D9::Vec3 own = D3D9::Vec3TransformNormal(D3D9::Vec3{0.01f, 0, 0.99995f}, R);
    EXPECT_EQ(b.Word(2, 8), ZQ::PackGrassDirection(own.x, own.y, own.z)) << "(0.01, 0, 0.99995) is not";
    EXPECT_NE(b.Word(2, 8), b.Word(0, 8));
    EXPECT_EQ(b.geometry.upFacing, (std::vector<uint8_t>{1, 1, 0, 0}));
}

TEST(GrassVertex, FullSlotKeepsItsLastPlacesEmpty) {
    Bake b;
    // Only the slot's limit is lowered; the scratch keeps its 64 vertices. The first quad is
    // accepted because 0 + 4 is below 8, the second refused because 4 + 4 is not.
    b.slot.maxVertices = 8;
    ASSERT_TRUE(b.Add(Instance(0, 0, 0, 0)));
    EXPECT_FALSE(b.Add(Instance(0, 0, 0, 0))) << "4 + 4 would reach the last place";
    EXPECT_EQ(b.slot.usedVertices, 4);
    // True although the slot could not take another quad: false is kept for want of room, and an
    // instance with nothing to draw needs none.
    EXPECT_TRUE(ZQ::AppendGrassInstance(b.slot, b.scratch, Instance(0, 0, 0, 0), nullptr, 0, b.context))
        << "a class without geometry adds nothing";
    EXPECT_EQ(b.slot.usedVertices, 4);
}

TEST(GrassConstants, FadeCoefficientsAndAnEmptyRange) {
    const D3D9::Vec4 empty = ZQ::GrassFadeCoef(0, 0, 6, 2.0f);
    EXPECT_EQ(empty.x, 0.0f);
    EXPECT_EQ(empty.y, 0.0f);
    EXPECT_FLOAT_EQ(empty.z, 3.0f);
    EXPECT_EQ(empty.w, 0.0f);
    // The fade is linear in the squared distance: with 10 and 20 as its ends, y = 1 / (400 - 100)
    // and x = -100 / 300. At 15 m that gives 225 / 300 - 100 / 300, about 0.42.
    const D3D9::Vec4 range = ZQ::GrassFadeCoef(10, 20, 0, 1.0f);
    EXPECT_FLOAT_EQ(range.x, -100.0f / 300.0f);
    EXPECT_FLOAT_EQ(range.y, 1.0f / 300.0f);
    // Fully drawn at the near end, gone at the far end.
    EXPECT_FLOAT_EQ(100.0f * range.y + range.x, 0.0f);
    EXPECT_FLOAT_EQ(400.0f * range.y + range.x, 1.0f);
}

TEST(GrassConstants, WindPhaseAtPeriodZeroIsStill) {
    ZQTest::IntVarScope period(ZQ::Vars::zq_GrassWindPeriod, 0);
    for (int64_t clock : {int64_t(0), int64_t(123456789)}) {
        const D3D9::Vec4 w = ZQ::GrassWindPhase(clock);
        EXPECT_FLOAT_EQ(w.x, 0.0f);
        EXPECT_FLOAT_EQ(w.y, 0.15f / 4096.0f);
        EXPECT_FLOAT_EQ(w.z, 0.15f / 4096.0f);
        EXPECT_FLOAT_EQ(w.w, 0.0f);
    }
}

class GrassObjectTest : public GrassRendererTest {};

TEST_F(GrassObjectTest, ObjectDrawsTheRunThroughTheGrassEffect) {
    Make(1, 64, 64);
    ZQ::GrassSlot& slot = *grass->GetSlots()[0];
    // Blocks are 32 m wide, so block (2, 3) moves the object by 64 and 96 m from the frame's
    // centre, as the transform checks expect.
    slot.bx = 2, slot.by = 3;
    ZQ::GrassFrame frame;
    frame.centre[0] = 16, frame.centre[1] = 16, frame.centre[2] = 10;
    frame.scale = 4;
    materials[0].flags = 0x2 | 0x400;
    // The runs are given as first and end, not first and count: indices 6 to 60 are reported below
    // as start 6 and count 54.
    ZQ::GrassRenderObj object(materials[0], slot, 0, 40, 6, 60, 1.5f, frame);
    EXPECT_EQ(object.GetTypeId(), 16266);
    EXPECT_EQ(object.GetOwnMaterial()->key.file, QAR::StrID("shaders/ZQ/Grass.fx"));
    EXPECT_TRUE(object.GetOwnMaterial()->key.desc.features & 0x400000);
    EXPECT_TRUE(object.GetAlphaTest());
    EXPECT_TRUE(object.IsShadowExcluded()) << "no flag 0x200";
    EXPECT_FALSE(object.CastsShadow());
    EXPECT_TRUE(object.ReceivesShadow());
    EXPECT_FLOAT_EQ(object.GetUnpackCoef().w, 0.25f);
    EXPECT_FLOAT_EQ(object.GetTransform().position.x, 16.0f + 64.0f);
    EXPECT_FLOAT_EQ(object.GetTransform().position.y, 16.0f + 96.0f);
    EXPECT_FLOAT_EQ(object.GetTransform().scale, 0.25f);
    EXPECT_EQ(object.GetWindKind(), ZQ::WindKind::Grass);

    uint32_t vertices = 0, start = 0, count = 0;
    ZQ::IndexBuffer* indices = nullptr;
    D3D9::PrimitiveType type{};
    object.GetGeometry(vertices, indices, start, count, type);
    EXPECT_EQ(vertices, 40u);
    EXPECT_EQ(indices, &slot.indexBuffer);
    EXPECT_EQ(start, 6u);
    EXPECT_EQ(count, 54u);
    EXPECT_EQ(type, D3D9::PrimitiveType::TriangleList);

    // Bounds: the local box through the world transform, in units.
    const float lo[3] = {-4, -8, 0}, hi[3] = {4, 8, 2}, centre[3] = {0, 0, 1};
    // The local box is in stored units, enlarged by the frame scale of 4: the lowest x is 80 - 4 *
    // 0.25 = 79 m, or 7900 hundredths, the highest y is 112 + 8 * 0.25 = 114 m and the highest z
    // is 10 + 2 * 0.25 = 10.5 m.
    object.SetBounds(lo, hi, centre, 9.0f);
    EXPECT_EQ(object.GetIntegerBox().min.x, 7900);
    EXPECT_EQ(object.GetIntegerBox().max.y, 11400);
    EXPECT_EQ(object.GetIntegerBox().max.z, 1050);
    EXPECT_FLOAT_EQ(object.GetSize(), 36.0f * 36.0f);
}

// The material's blend mode: unblended grass draws single-pass and opaque; blended grass draws in
// two passes (unless every grass is asked to draw single-pass) and among the translucent objects.
TEST_F(GrassObjectTest, TheBlendModeChoosesThePassesAndTranslucency) {
    struct BlendCase {
        int32_t blendMode, singlePassGrass;
        bool singlePass, translucent;
    };
    const BlendCase cases[] = {
        {0, 0, true, false}, {1, 0, false, true}, {2, 0, false, true},
        {3, 0, false, true}, {4, 0, false, true}, {4, 1, true, true},
    };
    Make(1, 64, 64);
    ZQ::GrassFrame frame;
    for (const BlendCase& c : cases) {
        // Set before the object is built, because its own material carries the single-pass bit.
        // The last case shows that translucency follows the blend mode and not the number of
        // passes.
        ZQTest::IntVarScope single(ZQ::Vars::zq_SinglePassGrass, c.singlePassGrass);
        materials[0].blendMode = c.blendMode;
        ZQ::GrassRenderObj object(materials[0], *grass->GetSlots()[0], 0, 4, 0, 6, 1.0f, frame);
        EXPECT_EQ(object.GetOwnMaterial()->blendMode, c.blendMode);
        EXPECT_EQ((object.GetOwnMaterial()->key.desc.features & 0x400000) != 0, c.singlePass)
            << "blend mode " << c.blendMode << ", single-pass grass " << c.singlePassGrass;
        EXPECT_EQ(object.IsTranslucent(), c.translucent) << "blend mode " << c.blendMode;
    }
}

TEST_F(GrassObjectTest, QueuedOnlyWhileGrassIsOnAndNotInTheReflection) {
    Make(1, 64, 64);
    ZQ::GrassFrame frame;
    ZQ::GrassRenderObj object(materials[0], *grass->GetSlots()[0], 0, 4, 0, 6, 1.0f, frame);
    // A queue that remembers its pass and counts what is added. Add accepts everything, so a false
    // from AddToQueue can only be the object's own refusal.
    struct CountingQueue final : ZQ::IRenderQueue {
        void SetPass(int32_t p) override { pass = p; }
        int32_t GetPass() const override { return pass; }
        void Clear() override {}
        bool Add(ZQ::IRenderOp*, bool) override { return ++added, true; }
        void Render() override {}
        void RenderZList() override {}
        void RenderTranslucent() override {}
        int32_t GetOpCount() const override { return added; }
        void SetStateHook(ZQ::IQueueStateHook*) override {}
        void Prepare() override {}
        int32_t pass = 0, added = 0;
    } queue;
    EXPECT_TRUE(object.AddToQueue(&queue));
    queue.SetPass(ZQ::SceneView::Reflection);
    EXPECT_FALSE(object.AddToQueue(&queue));
    // Back to the main pass, so that the switch is the only reason left for the next refusal.
    queue.SetPass(ZQ::SceneView::Main);
    {
        ZQTest::IntVarScope off(ZQ::Vars::zq_RenderGrass, 0);
        EXPECT_FALSE(object.AddToQueue(&queue));
    }
    EXPECT_EQ(queue.added, 1);
}

TEST_F(GrassObjectTest, LightsAreGatheredAgainAfterTenQuietSteps) {
    Make(1, 64, 64);
    // The global light version starts at 50, so an update that finds no light sets the mark to 60.
    // At version 60 the object still waits; at 61 it gathers again and moves the mark to 61 + 10 =
    // 71.
    ZQ::ResetDynamicLights(50);
    ZQ::GrassFrame frame;
    ZQ::GrassRenderObj object(materials[0], *grass->GetSlots()[0], 0, 4, 0, 6, 1.0f, frame);
    object.Update(5.0f);
    EXPECT_EQ(object.GetLightsFrame(), 60) << "no light found: ten steps";
    EXPECT_EQ(object.GetLightCount(), 0);
    ZQ::AdvanceLightVersion(10);
    object.Update(5.0f);
    EXPECT_EQ(object.GetLightsFrame(), 60) << "not yet past it";
    ZQ::AdvanceLightVersion(1);
    object.Update(5.0f);
    EXPECT_EQ(object.GetLightsFrame(), 71);
    EXPECT_FLOAT_EQ(object.IRenderOp::GetDistance(), 5.0f);
    ZQ::ResetDynamicLights(0);
}

}  // namespace
