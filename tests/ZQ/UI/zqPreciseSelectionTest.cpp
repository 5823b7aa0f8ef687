// Precise selection on the recording device: ids handed out along the cursor ray, the halves, the
// one-pixel pass and the look-up of the read-back id.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "ZQ/Device/DeviceFixture.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reView.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/UI/zqPreciseSelection.h"
#include "support/NativeRoot.h"

namespace {

using ZQ::PreciseSelection;
using ZQTest::IntVarScope;

ZQ::PreciseCursor g_cursor;
bool FakeCursor(ZQ::PreciseCursor& out) {
    out = g_cursor;
    return true;
}

VYK::GameObject* Obj(uintptr_t n) { return reinterpret_cast<VYK::GameObject*>(n * 16); }

// A camera at the origin looking along +y (right +x, up +z), the cursor at the window's centre.
ZQ::View CentreView() {
    ZQ::View view;
    view.placement.rows[0] = {1, 0, 0};
    view.placement.rows[1] = {0, 0, 1};
    view.placement.rows[2] = {0, 1, 0};
    view.placement.SetPosition(0, 0, 0);
    view.fovX = view.fovY = 1.5707964f;
    return view;
}

class PreciseSelectionTest : public testing::Test {
protected:
    void SetUp() override {
        g_cursor = ZQ::PreciseCursor{50, 50, 100, 100, 0.0f, 0.0f};
        ZQ::SetPreciseCursorSource(&FakeCursor);
        sel.Reset();
    }
    void TearDown() override { ZQ::SetPreciseCursorSource(nullptr); }

    PreciseSelection sel;
    ZQ::View view = CentreView();
    float onRay[4] = {0, 10, 0, 1};
    float offRay[4] = {10, 10, 0, 1};
};

TEST_F(PreciseSelectionTest, TheRayRunsThroughTheCursorPixel) {
    D3D9::Vec3 origin, dir;
    ZQ::PreciseCursorRay(view, g_cursor, origin, dir);
    EXPECT_FLOAT_EQ(dir.y, 1.0f);
    g_cursor.x = 100;  // the right edge: 45 degrees to the right with a 90 degree field
    ZQ::PreciseCursorRay(view, g_cursor, origin, dir);
    EXPECT_NEAR(dir.x, dir.y, 1e-6f);
    g_cursor.x = 50, g_cursor.y = 0;  // the top edge looks up
    ZQ::PreciseCursorRay(view, g_cursor, origin, dir);
    EXPECT_NEAR(dir.z, dir.y, 1e-6f);
    EXPECT_GT(dir.z, 0.0f);
    const float behind[4] = {0, -10, 0, 5};
    EXPECT_FALSE(ZQ::PreciseRayMeetsSphere({0, 0, 0}, {0, 1, 0}, behind));
    const float around[4] = {0, -3, 0, 5};  // the eye inside the sphere
    EXPECT_TRUE(ZQ::PreciseRayMeetsSphere({0, 0, 0}, {0, 1, 0}, around));
    const float touching[4] = {2, 10, 0, 2};
    EXPECT_TRUE(ZQ::PreciseRayMeetsSphere({0, 0, 0}, {0, 1, 0}, touching));
}

TEST_F(PreciseSelectionTest, IdsAlongTheRayAndA128thObjectGetsZero) {
    std::vector<std::atomic<uint8_t>> ids(129);
    for (auto& id : ids) id = PreciseSelection::kNotUnderCursor;
    for (size_t i = 0; i < 128; ++i) sel.Assign(ids[i], Obj(i + 1), onRay, view);
    sel.Assign(ids[128], Obj(500), offRay, view);
    EXPECT_EQ(ids[0].load(), 2);
    EXPECT_EQ(ids[1].load(), 4);
    EXPECT_EQ(ids[126].load(), 254);
    EXPECT_EQ(ids[127].load(), 0);  // the table is full
    EXPECT_EQ(ids[128].load(), 0);  // full stays full, on the ray or not
    EXPECT_EQ(sel.Count(1), 127);
    EXPECT_EQ(sel.Count(0), 0);  // the current half is not touched
}

TEST_F(PreciseSelectionTest, AnObjectQueuedTwiceKeepsItsFirstIdAndOffTheRayGets255) {
    std::atomic<uint8_t> a{255}, b{255}, c{255};
    sel.Assign(a, Obj(1), onRay, view);
    sel.Assign(b, Obj(2), onRay, view);
    sel.Assign(a, Obj(1), onRay, view);
    sel.Assign(c, Obj(3), offRay, view);
    EXPECT_EQ(a.load(), 2);
    EXPECT_EQ(b.load(), 4);
    EXPECT_EQ(c.load(), 255);
    EXPECT_EQ(sel.Count(1), 2);
    // An id of another frame naming this object's old entry is handed out anew after the flip.
    sel.Flip();
    sel.Assign(b, Obj(2), onRay, view);
    EXPECT_EQ(b.load(), 2);
    EXPECT_EQ(sel.Count(0), 1);
    EXPECT_EQ(sel.Count(1), 2);  // the half just shown keeps its table
}

TEST_F(PreciseSelectionTest, TheReadBackIdNamesAnObjectOfTheCurrentHalf) {
    std::atomic<uint8_t> a{255}, b{255};
    sel.Assign(a, Obj(1), onRay, view);
    sel.Assign(b, Obj(2), onRay, view);
    sel.Flip();  // the built half (1) is current
    ASSERT_EQ(sel.CurrentHalf(), 1);
    struct Case {
        uint8_t readBack;
        VYK::GameObject* expected;
    };
    for (const Case& c : {Case{2, Obj(1)}, Case{4, Obj(2)}, Case{6, nullptr}, Case{0, nullptr}, Case{1, nullptr},
                          Case{255, nullptr}}) {
        sel.SetReadBack(1, c.readBack);
        EXPECT_EQ(sel.GetObject(), c.expected) << int(c.readBack);
    }
    sel.SetReadBack(1, 2);
    IntVarScope off(ZQ::Vars::zq_EnablePreciseSelection, 0);
    EXPECT_EQ(sel.GetObject(), nullptr);
}

TEST_F(PreciseSelectionTest, SwitchedOffAssignsNothing) {
    IntVarScope off(ZQ::Vars::zq_EnablePreciseSelection, 0);
    std::atomic<uint8_t> a{7};
    sel.Assign(a, Obj(1), onRay, view);
    EXPECT_EQ(a.load(), 7);
    EXPECT_EQ(sel.Count(1), 0);
}

// ---- the pass on the recording device ----

class PreciseSelectionPassTest : public ZQTest::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        g_cursor = ZQ::PreciseCursor{32, 16, 64, 32, 0.0f, 0.0f};
        ZQ::SetPreciseCursorSource(&FakeCursor);
        ZQ::InitShaderGlobals(device);
        root.dir.Write("shaders/ZQ/ErrorShader.fx", "technique E { pass P { } }\n");
        root.dir.Write(ZQ::kPreciseSelectionShaderFile, "technique T { pass P0 { CullMode = None; } }\n");
        cache = std::make_unique<ZQ::ShaderCache>();
        cache->UpdateHardwareFlags();
        ZQ::SetEngineShaderCache(cache.get());
        sel.Reset();
        sel.Init();
        rd->SelectRenderTarget(rd->GetMainRenderTarget(), true);
        rd->BeginScene();
        rd->SetRenderState(D3D9::RenderState::StencilPass, 3);  // replace, as a queue leaves it
        control->SetLogging(true);
        control->ClearDraws();
    }
    void TearDown() override {
        rd->EndScene();
        sel.Release();
        ZQ::SetEngineShaderCache(nullptr);
        cache.reset();
        ZQ::InitShaderGlobals(nullptr);
        ZQ::SetPreciseCursorSource(nullptr);
        DeviceTest::TearDown();
    }
    TestSupport::ScopedNativeRoot root;
    std::unique_ptr<ZQ::ShaderCache> cache;
    PreciseSelection sel;
};

TEST_F(PreciseSelectionPassTest, EightPointDrawsOnOnePixelAndOneCopy) {
    ASSERT_TRUE(sel.HasSurface());
    ASSERT_TRUE(sel.HasTarget());
    sel.SetReadBack(0, 77);
    sel.Pass();
    const std::vector<D3D9::DrawRecord>& draws = control->Draws();
    ASSERT_EQ(draws.size(), 8u);
    for (const D3D9::DrawRecord& d : draws) {
        EXPECT_EQ(d.type, D3D9::PrimitiveType::PointList);
        EXPECT_EQ(d.primitiveCount, 1u);
    }
    // The ids are only read (keep): the scene's last queue leaves its draws replacing the stencil.
    for (D3D9::RenderState op : {D3D9::RenderState::StencilPass, D3D9::RenderState::StencilFail,
                                 D3D9::RenderState::StencilZFail})
        EXPECT_EQ(ZQTest::RenderStateIn(draws[0], op), 1u) << int(op);
    EXPECT_EQ(ZQTest::RenderStateIn(draws[0], D3D9::RenderState::ScissorTestEnable), 1u);
    EXPECT_EQ(ZQTest::RenderStateIn(draws[0], D3D9::RenderState::StencilFunc), 8u);  // always: the clear
    EXPECT_EQ(ZQTest::RenderStateIn(draws[0], D3D9::RenderState::AlphaBlendEnable), 0u);
    EXPECT_EQ(ZQTest::RenderStateIn(draws[1], D3D9::RenderState::StencilFunc), 3u);  // equal
    EXPECT_EQ(ZQTest::RenderStateIn(draws[1], D3D9::RenderState::AlphaBlendEnable), 1u);
    std::vector<uint32_t> masks;
    for (size_t i = 1; i < draws.size(); ++i) masks.push_back(ZQTest::RenderStateIn(draws[i], D3D9::RenderState::StencilMask));
    EXPECT_EQ(masks, (std::vector<uint32_t>{2, 4, 8, 16, 32, 64, 128}));
    ASSERT_EQ(control->Copies().size(), 1u);
    EXPECT_EQ(control->Copies()[0].drawsBefore, 8u);
    EXPECT_EQ(sel.ReadBack(0), 0);  // the recording device's cleared pixel
}

TEST_F(PreciseSelectionPassTest, ACursorOnTheEdgeOrSwitchedOffReadsNothing) {
    sel.SetReadBack(0, 77);
    g_cursor.nx = 1.0f;  // the last column: px + 1 reaches the width
    sel.Pass();
    EXPECT_TRUE(control->Draws().empty());
    g_cursor.nx = -1.5f;  // truncation toward zero keeps -1.01 on column 0
    sel.Pass();
    EXPECT_TRUE(control->Draws().empty());
    g_cursor.nx = 0.0f;
    {
        IntVarScope off(ZQ::Vars::zq_EnablePreciseSelection, 0);
        sel.Pass();
    }
    EXPECT_TRUE(control->Draws().empty());
    EXPECT_TRUE(control->Copies().empty());
    EXPECT_EQ(sel.ReadBack(0), 77);  // the last value stays
}

}  // namespace
