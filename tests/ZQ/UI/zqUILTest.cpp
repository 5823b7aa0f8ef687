// The interface layer on the recording device: layer order, the once-per-frame update, the frozen
// list, clipping of spans, rectangles, rotated quads, triangles and lines, batch breaks as the
// device sees them, the vertex buffer's growth and trimming, and device loss.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "QAR/crDebug.h"
#include "QAR/crHooks.h"
#include "ZQ/UI/UILFixture.h"
#include "ZQ/Texture/txTextureDTM.h"
#include "ZQ/UI/zqUserInterface.h"
#include "support/LogCapture.h"

namespace {

using namespace ZQ;
using ZQTest::ImageFile;
using ZQTest::IntVarScope;
using ZQTest::Pt;
using ZQTest::Rect;

// Exercises the interface layer at three depths: the item list that draw calls append to, the
// vertices and commands built from it, and the draws the recording device receives. Tests either
// call the draw functions directly or register renderers that run when an invalidated list is
// updated under a new frame number. Direct calls pile up in the list until a rebuild replaces it,
// so a rebuild placed after them discards them. PixelX and PixelY turn built vertices back into
// pixels, which lets the expected values be written in screen coordinates.
class UILLayerTest : public ZQTest::UILTest {
protected:
    // The pixel position a vertex was written for (the inverse of the clip mapping on 64 x 32).
    static float PixelX(const UILVertex& v) { return (v.x + 1.0f) * 32.0f + 0.5f; }
    // Pixel 4 is stored as 3.5 / 16 - 1 = -0.78125, and this undoes it. The 0.5 is the half-pixel
    // offset of Direct3D 9, and y is not flipped: -1 belongs to the top of the target. The factors
    // 32 and 16 are half the target's size and must change with it.
    static float PixelY(const UILVertex& v) { return (v.y + 1.0f) * 16.0f + 0.5f; }
    // Turns the current items into vertices and commands without drawing a frame. Unlike Rebuild,
    // it leaves directly drawn items in the list, so a test can draw, build and then draw more on
    // top.
    void Build() {
        UILSetVerticesDirty();
        UILRebuildCache();
        UILBuildVertexBuffers();
    }
};

// A layer sits at its number plus one, so -1 is the lowest accepted and takes position 0, while -2
// is refused. Layers run by number whatever the order of registration, and two renderers on one
// layer run in the order they were registered: -1, 0, 0b, 5.
TEST_F(UILLayerTest, LayersRunInOrderAndGrowWithEmptyLayers) {
    std::string order;
    Register(5, [&] { order += "5"; });
    EXPECT_EQ(UILLayerCount(), 7u) << "positions 0 to 6: layer 5 sits at 6";
    Register(0, [&] { order += "0"; });
    Register(-1, [&] { order += "m"; });
    Register(0, [&] { order += "0b"; });
    EXPECT_FALSE(UILRegisterRenderer(-2, std::make_unique<ZQTest::FnRenderer>([&] { order += "x"; })));
    EXPECT_EQ(UILLayerCount(), 7u);
    Rebuild();
    EXPECT_EQ(order, "m00b5");
}

TEST_F(UILLayerTest, UpdateRunsOncePerFrameNumber) {
    int runs = 0;
    Register(0, [&] { ++runs; });
    Rebuild();
    EXPECT_EQ(runs, 1);
    // The invalidation is not lost when the repeated frame number makes the next call do nothing:
    // the following Update, under a new number, serves it without another invalidation.
    UILInvalidate();
    UILUpdate();  // same frame number: nothing
    EXPECT_EQ(runs, 1);
    Update();
    EXPECT_EQ(runs, 2);
    Update();
    EXPECT_EQ(runs, 2) << "not invalidated";
}

// The game lock as the logic thread may hold it while the main thread updates the interface:
// a blocking entry while it is taken is counted (and let through) instead of waiting for good.
bool g_uilGameLockTaken = false;
int g_uilBlockedEntries = 0;

TEST_F(UILLayerTest, AnUpdateFindingTheGameLockTakenKeepsTheInvalidationForALaterFrame) {
    // The hooks capture nothing, so what they share with the test lives in the two globals. An
    // entry counts as blocked just when the lock is marked taken, which separates a plain entry
    // from a successful or refused try.
    QAR::Hooks().gameLockEnter = [] { g_uilBlockedEntries += g_uilGameLockTaken ? 1 : 0; };
    QAR::Hooks().gameLockLeave = [] {};
    QAR::Hooks().gameLockTryEnter = [] { return !g_uilGameLockTaken; };
    g_uilBlockedEntries = 0;
    int runs = 0;
    Register(0, [&] { ++runs; });
    g_uilGameLockTaken = true;
    // Both calls find the lock taken, the second without a fresh invalidation. Neither may run the
    // renderer, and neither may fall back to the blocking entry.
    Rebuild();
    Update();
    EXPECT_EQ(runs, 0) << "no rebuild without the game lock";
    EXPECT_EQ(g_uilBlockedEntries, 0) << "the update waited for the game lock";
    g_uilGameLockTaken = false;
    Update();
    EXPECT_EQ(runs, 1) << "the kept invalidation is served at the first free frame";
    Update();
    EXPECT_EQ(runs, 1);
    // The hooks are process-wide and would otherwise stay in place for the tests that follow.
    QAR::Hooks().gameLockEnter = nullptr;
    QAR::Hooks().gameLockLeave = nullptr;
    QAR::Hooks().gameLockTryEnter = nullptr;
}

TEST_F(UILLayerTest, WithTheActiveFlagOffTheLastListKeepsBeingDrawn) {
    uint32_t colour = 0xFF0000FF;
    Register(0, [&] { UILDrawSolidRect(Rect(0, 0, 10, 10), colour, 0); });
    Rebuild();
    EXPECT_EQ(DrawFrame().size(), 1u);
    UILSetActive(false);
    // The renderer reads the colour by reference, so a renderer run while the layer is inactive
    // would show up as green in the list. The item staying red proves that it did not run.
    colour = 0xFF00FF00;
    Rebuild();
    ASSERT_EQ(UILItems().size(), 1u);
    EXPECT_EQ(UILItems()[0].color, 0xFF0000FFu);
    EXPECT_EQ(DrawFrame().size(), 1u);
    EXPECT_EQ(DrawFrame().size(), 1u) << "drawn again without a rebuild";
    UILSetActive(true);
    Update();
    EXPECT_EQ(UILItems()[0].color, 0xFF00FF00u) << "the invalidation waited";
}

// The rectangle is drawn directly, with no renderer behind it. The rebuild therefore has nothing
// to put it back, and the list must end up empty rather than keep its old content.
TEST_F(UILLayerTest, AnInvalidationWithoutRenderersEmptiesTheLists) {
    UILDrawSolidRect(Rect(0, 0, 10, 10), ~0u, 0);
    EXPECT_EQ(DrawFrame().size(), 1u);
    Rebuild();
    EXPECT_TRUE(UILItems().empty());
    EXPECT_TRUE(DrawFrame().empty());
}

TEST(UILClipSpan, Cases) {
    struct Case {
        int32_t a, b, lo, hi;
        bool kept;
        int32_t wantA, wantB;
        float wantCa, wantCb;
    };
    // The coordinates run from 0 at a to 1 at b.
    const Case cases[] = {
        {10, 20, 0, 64, true, 10, 20, 0.0f, 1.0f},    // inside
        {-10, 10, 0, 64, true, 0, 10, 0.5f, 1.0f},    // cut at lo
        {50, 70, 0, 60, true, 50, 60, 0.0f, 0.5f},    // cut at hi
        {-10, 30, 0, 10, true, 0, 10, 0.25f, 0.5f},   // both ends
        {-5, 0, 0, 64, true, 0, 0, 1.0f, 1.0f},       // ends on the edge: zero width
        {65, 70, 0, 64, false, 65, 70, 0.0f, 1.0f},   // one pixel beyond
        {-9, -1, 0, 64, false, -9, -1, 0.0f, 1.0f},   // before
    };
    for (const Case& c : cases) {
        int32_t a = c.a, b = c.b;
        // Two coordinate pairs travel with the span to show that each is interpolated on its own.
        // For -10..10 cut at 0, half the span goes: the first pair starts at 0.5 and the second,
        // running from 2 to 4, at 2 + 2 * 0.5 = 3.
        float ca[2] = {0.0f, 2.0f}, cb[2] = {1.0f, 4.0f};
        EXPECT_EQ(UILClipSpan(a, b, c.lo, c.hi, ca, cb), c.kept) << c.a << ".." << c.b;
        // For a dropped span just the return value is checked; nothing is required of its ends or
        // coordinates.
        if (!c.kept) continue;
        EXPECT_EQ(a, c.wantA);
        EXPECT_EQ(b, c.wantB);
        EXPECT_FLOAT_EQ(ca[0], c.wantCa) << c.a << ".." << c.b;
        EXPECT_FLOAT_EQ(cb[0], c.wantCb) << c.a << ".." << c.b;
        EXPECT_FLOAT_EQ(ca[1], 2.0f + 2.0f * c.wantCa) << "the second pair moves by its own slope";
    }
}

// Clip edges are inclusive. The first rectangle shrinks to 10..10 and still yields its two
// triangles, six vertices all at x = 10; the second starts at 41, past the edge at 40, and yields
// none.
TEST_F(UILLayerTest, ARectOnTheClipEdgeStaysAtZeroWidthAndOneBeyondIsDropped) {
    UILSetClip(Rect(10, 0, 40, 32));
    UILDrawSolidRect(Rect(0, 0, 10, 8), ~0u, 0);   // x2 on the clip's x1
    UILDrawSolidRect(Rect(41, 0, 50, 8), ~0u, 0);  // starts one pixel beyond
    Build();
    const std::vector<UILVertex>& v = UILBuiltVertices();
    ASSERT_EQ(v.size(), 6u);
    for (const UILVertex& vertex : v) EXPECT_FLOAT_EQ(PixelX(vertex), 10.0f);
}

TEST_F(UILLayerTest, VerticesCarryPositionColourAndDesaturation) {
    UILDrawSolidRect(Rect(2, 4, 12, 20), 0x80112233, 255);
    Build();
    const std::vector<UILVertex>& v = UILBuiltVertices();
    ASSERT_EQ(v.size(), 6u);
    // (x1, y1), (x2, y2), (x2, y1), (x1, y1), (x1, y2), (x2, y2)
    const float want[6][2] = {{2, 4}, {12, 20}, {12, 4}, {2, 4}, {2, 20}, {12, 20}};
    // The six vertices are two triangles sharing the diagonal from the top left to the bottom
    // right corner. Desaturation 255 arrives as 1.0, and the colour passes through unchanged,
    // alpha included.
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(PixelX(v[i]), want[i][0]) << i;
        EXPECT_FLOAT_EQ(PixelY(v[i]), want[i][1]) << i;
        EXPECT_EQ(v[i].color, 0x80112233u);
        EXPECT_FLOAT_EQ(v[i].desaturation, 1.0f);
        EXPECT_FLOAT_EQ(v[i].u, 1.0f / 2048.0f) << "the white texels";
        EXPECT_FLOAT_EQ(v[i].v, 1.0f / 1024.0f);
    }
}

TEST_F(UILLayerTest, ARotatedAtlasImageIsNotClipped) {
    root.dir.Write("r.tga", ImageFile(8, 8, 0xFF808080));
    const int32_t r = UILFindOrAddImage("r.tga");
    // The clip ends at 12, yet x = 15 and y = -5 are expected below. The turn takes an offset (dx,
    // dy) from the centre to (-dy, dx): (-10, -5) becomes (5, -10), which is (15, -5) about (10,
    // 5).
    UILSetClip(Rect(0, 0, 12, 12));
    UILAppendImage(kUILEmptyBox, Rect(0, 0, 20, 10), r, ~0u, 0, 90.0f, nullptr);
    Build();
    const std::vector<UILVertex>& v = UILBuiltVertices();
    ASSERT_EQ(v.size(), 6u);
    // Centre (10, 5); a quarter turn clockwise takes corner (0, 0) to (15, -5) and (20, 10) to (5, 15).
    EXPECT_FLOAT_EQ(PixelX(v[0]), 15.0f);
    EXPECT_FLOAT_EQ(PixelY(v[0]), -5.0f);
    EXPECT_FLOAT_EQ(PixelX(v[1]), 5.0f);
    EXPECT_FLOAT_EQ(PixelY(v[1]), 15.0f);
    EXPECT_EQ(UILCommands().size(), 1u);
}

TEST_F(UILLayerTest, ARotatedOwnTextureQuadIsClippedThenRotated) {
    IntVarScope width(Vars::zq_uiTextureWidth, 64), height(Vars::zq_uiTextureHeight, 64);
    // The layer is restarted once the settings have changed, so that it works with the 64 x 64
    // size. The 40 pixel wide image then exceeds half of 64 and is drawn as a quad with its own
    // texture instead of joining a batch.
    UILShutdown();
    UILInit();
    root.dir.Write("big.tga", ImageFile(40, 10, 0xFF808080));  // wider than half the atlas
    const int32_t big = UILFindOrAddImage("big.tga");
    UILSetClip(Rect(0, 0, 30, 32));
    UILAppendImage(kUILEmptyBox, Rect(0, 0, 40, 10), big, ~0u, 0, 90.0f, nullptr);
    Build();
    ASSERT_EQ(UILCommands().size(), 1u);
    const UILDrawCommand& c = UILCommands()[0];
    EXPECT_EQ(c.kind, UILCommandKind::TexturedQuad);
    // The centre comes from the whole rectangle, 0..40 by 0..10, not from the part left by the
    // clip, whose middle would be x = 15. Otherwise a clipped image would turn about a different
    // point than an unclipped one.
    EXPECT_EQ(c.centerX, 20);
    EXPECT_EQ(c.centerY, 5);
    UILVertex quad[4];
    ASSERT_TRUE(UILQuadVertices(c, quad));
    // Clipped to x 0..30 first (u 0..0.75), then (30, 0) turns about (20, 5) to (25, 15).
    EXPECT_FLOAT_EQ(quad[1].u, 0.75f);
    EXPECT_FLOAT_EQ(PixelX(quad[1]), 25.0f);
    EXPECT_FLOAT_EQ(PixelY(quad[1]), 15.0f);
    // Corner (0, 0) is (-20, -5) from the centre, turns to (5, -20) and lands on (25, -15). That
    // lies above the clip, which shows that no second clipping follows the turn.
    EXPECT_FLOAT_EQ(PixelX(quad[0]), 25.0f);
    EXPECT_FLOAT_EQ(PixelY(quad[0]), -15.0f);
    EXPECT_EQ(DrawFrame().size(), 1u);
}

TEST_F(UILLayerTest, ATriangleCutAtACornerBecomesASevenPointFan) {
    UILSetClip(Rect(0, 0, 100, 100));
    // The three edges cross the square at (0, 30) and (30, 0), at (60, 0) and (100, 80), and at
    // (80, 100) and (0, 60). The square's corner (100, 100) lies inside the triangle and is the
    // seventh point. A fan of n points has n - 2 triangles, hence 5 * 3 = 15 vertices.
    UILDrawSolidTriangle(Pt(-20, 50), Pt(50, -20), Pt(120, 120), ~0u, 0);
    UILDrawSolidTriangle(Pt(200, 200), Pt(300, 200), Pt(250, 300), ~0u, 0);  // outside
    Build();
    const std::vector<UILVertex>& v = UILBuiltVertices();
    ASSERT_EQ(v.size(), 15u) << "7 points: 5 triangles";
    for (const UILVertex& vertex : v) {
        EXPECT_GE(PixelX(vertex), -0.001f);
        EXPECT_LE(PixelX(vertex), 100.001f);
        EXPECT_GE(PixelY(vertex), -0.001f);
        EXPECT_LE(PixelY(vertex), 100.001f);
    }
    // Every triangle of the fan shares the first point.
    for (size_t i = 0; i < v.size(); i += 3) {
        EXPECT_FLOAT_EQ(v[i].x, v[0].x);
        EXPECT_FLOAT_EQ(v[i].y, v[0].y);
    }
}

TEST_F(UILLayerTest, LinesAreClippedAndAClippedAwayLineStillSwitchesTheBatch) {
    UILSetClip(Rect(0, 0, 40, 20));
    UILDrawLine(Pt(-10, 10), Pt(50, 10), ~0u, 0);
    Build();
    ASSERT_EQ(UILBuiltVertices().size(), 2u);
    EXPECT_FLOAT_EQ(PixelX(UILBuiltVertices()[0]), 0.0f);
    EXPECT_FLOAT_EQ(PixelX(UILBuiltVertices()[1]), 40.0f);
    // No renderer is registered, so this empties the list and the counts below start from zero.
    Rebuild();
    UILDrawSolidRect(Rect(0, 0, 4, 4), ~0u, 0);
    UILDrawLine(Pt(100, 100), Pt(120, 130), ~0u, 0);  // outside
    UILDrawSolidRect(Rect(4, 4, 8, 8), ~0u, 0);
    Build();
    // The two rectangles give 6 vertices each and the line none. Its empty batch does not appear
    // among the commands, but the rectangles still do not merge into one.
    EXPECT_EQ(UILBuiltVertices().size(), 12u);
    EXPECT_EQ(CommandKinds(), (std::vector<UILCommandKind>{UILCommandKind::TriangleBatch, UILCommandKind::TriangleBatch}));
}

TEST_F(UILLayerTest, BatchBreaksAsTheDeviceSeesThem) {
    root.dir.Write("i.tga", ImageFile(4, 4, 0xFF808080));
    const int32_t image = UILFindOrAddImage("i.tga");
    UILDrawSolidRect(Rect(0, 0, 4, 4), ~0u, 0);
    UILAppendImage(kUILEmptyBox, Rect(4, 0, 8, 4), image, ~0u, 0, 0, nullptr);  // joins the batch
    UILDrawLine(Pt(0, 0), Pt(10, 10), ~0u, 0);
    UILDrawLine(Pt(0, 5), Pt(10, 5), ~0u, 0);
    UILDrawSolidTriangle(Pt(0, 0), Pt(5, 0), Pt(0, 5), ~0u, 0);
    // This quad is drawn from memory and puts nothing into the shared vertex buffer, though it
    // does end the batch. The last rectangle therefore starts right after the 19 vertices before
    // it, in a batch of its own.
    UILDrawDeviceTexture(nullptr, ~0u, Rect(0, 0, 8, 8));
    UILDrawSolidRect(Rect(0, 0, 4, 4), ~0u, 0);
    const std::vector<D3D9::DrawRecord> draws = DrawFrame();
    ASSERT_EQ(draws.size(), 5u);
    EXPECT_EQ(draws[0].type, D3D9::PrimitiveType::TriangleList);
    EXPECT_EQ(draws[0].primitiveCount, 4u);
    EXPECT_EQ(draws[1].type, D3D9::PrimitiveType::LineList);
    EXPECT_EQ(draws[1].primitiveCount, 2u);
    EXPECT_EQ(draws[2].type, D3D9::PrimitiveType::TriangleList);
    EXPECT_EQ(draws[2].primitiveCount, 1u);
    EXPECT_EQ(draws[3].type, D3D9::PrimitiveType::TriangleStrip);
    EXPECT_EQ(draws[3].kind, D3D9::DrawKind::PrimitiveFromMemory);
    EXPECT_EQ(draws[4].type, D3D9::PrimitiveType::TriangleList);
    EXPECT_EQ(draws[4].baseVertex, 19) << "after 12 triangle, 4 line and 3 more triangle vertices";
    EXPECT_EQ(CommandKinds(), (std::vector<UILCommandKind>{UILCommandKind::TriangleBatch, UILCommandKind::LineBatch,
                                                           UILCommandKind::TriangleBatch, UILCommandKind::TexturedQuad,
                                                           UILCommandKind::TriangleBatch}));
}

// Each rectangle adds 6 vertices, so 250 of them add 1500. Items already in the list stay, which
// makes a second call without a rebuild double the total.
void DrawRects(int32_t count) {
    for (int32_t i = 0; i < count; ++i) UILDrawSolidRect(Rect(0, 0, 2, 2), ~0u, 0);
}

// A new buffer has room for the vertices needed plus 1024: 1500 gives 2524. The 3000 of the second
// build no longer fit, so it becomes 4024. Six vertices after the rebuild leave that size alone.
TEST_F(UILLayerTest, TheVertexBufferGrowsWithSpareVerticesAndNeverShrinks) {
    DrawRects(250);  // 1500 vertices
    Build();
    EXPECT_EQ(UILVertexBufferCapacity(), 2524u);
    DrawRects(250);  // 3000
    Build();
    EXPECT_EQ(UILVertexBufferCapacity(), 4024u);
    Rebuild();
    DrawRects(1);
    Build();
    EXPECT_EQ(UILVertexBufferCapacity(), 4024u);
}

TEST_F(UILLayerTest, WithGrowthOffBatchesAreCutAtTheUploadedVertices) {
    IntVarScope grow(Vars::zq_UIL_DoGrow, 0);
    DrawRects(250);
    Build();
    ASSERT_EQ(UILVertexBufferCapacity(), 2524u) << "the first buffer is made whatever the setting";
    TestSupport::LogCapture log;
    // With the 250 rectangles already listed the batch covers vertices 0 to 2999 and is shortened
    // to 2524. The line starts at 3000, so its whole command goes. The device draws 2524 / 3 = 841
    // triangles, and the one vertex left over forms none.
    DrawRects(250);  // 3000 vertices in one batch, then a line batch beyond the cut
    UILDrawLine(Pt(0, 0), Pt(5, 5), ~0u, 0);
    Build();
    EXPECT_EQ(UILVertexBufferCapacity(), 2524u);
    ASSERT_EQ(UILCommands().size(), 1u) << "the line batch lies past the cut";
    EXPECT_EQ(UILCommands()[0].vertexCount, 2524);
    const std::vector<D3D9::DrawRecord> draws = DrawFrame();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].primitiveCount, 2524u / 3u);
    const std::string text = log.Text();
    EXPECT_NE(text.find("batches cut"), std::string::npos) << text;
}

TEST_F(UILLayerTest, AFailedVertexBufferDrawsNoBatchButQuadsStill) {
    EXPECT_TRUE(DrawFrame().empty());  // nothing drawn: no atlas yet
    TestSupport::LogCapture log;
    UILDrawSolidRect(Rect(0, 0, 4, 4), ~0u, 0);
    UILDrawDeviceTexture(nullptr, ~0u, Rect(0, 0, 8, 8));
    control->FailNthCreate(2, D3D9::Result::OutOfVideoMemory);  // the atlas first, then the buffer
    // The rectangle needs the vertex buffer and is skipped, whereas the quad brings its vertices
    // from memory and is the one draw left.
    const std::vector<D3D9::DrawRecord> draws = DrawFrame();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].kind, D3D9::DrawKind::PrimitiveFromMemory);
    EXPECT_TRUE(rd->HasResourceFailure());
    rd->ClearResourceFailure();
    allowedRefusals = 1;  // the failed creation
    // The size in the message is (6 + 1024) * 40 = 41200 bytes, cut to 40 whole Kb.
    const std::string text = log.Text();
    EXPECT_NE(text.find("zqUIL("), std::string::npos) << text;
    // 6 vertices and 1024 spare of 40 bytes.
    EXPECT_NE(text.find("Failed to allocate MANAGED WRITEONLY vertex buffer (40 Kb)"), std::string::npos) << text;
}

TEST_F(UILLayerTest, DeviceLossReleasesTheBufferAndTheNextFrameDrawsAgain) {
    UILDrawSolidRect(Rect(0, 0, 4, 4), ~0u, 0);
    EXPECT_EQ(DrawFrame().size(), 1u);
    EXPECT_GT(UILVertexBufferCapacity(), 0u);
    rd->EndScene();
    control->LoseDevice();
    // The reset happens between scenes. It takes the buffer but not the item list: the next frame
    // draws the same rectangle without a rebuild, from a buffer made anew.
    ASSERT_TRUE(rd->RequestReset());
    EXPECT_EQ(UILVertexBufferCapacity(), 0u);
    rd->BeginScene();
    EXPECT_EQ(DrawFrame().size(), 1u);
    EXPECT_GT(UILVertexBufferCapacity(), 0u);
}

TEST_F(UILLayerTest, DrawImageAppendsNothingForAnUnreadableImage) {
    UILDrawImage("nothing/here.tga", Rect(0, 0, 4, 4), kUILEmptyBox, ~0u, 0, 0, nullptr);
    EXPECT_TRUE(UILItems().empty());
    root.dir.Write("here.tga", ImageFile(6, 3, 0xFF808080));
    UILDrawImage("here.tga", Rect(0, 0, 4, 4), Rect(5, 5, 1, 1), ~0u, 0, 0, nullptr);  // inverted source
    ASSERT_EQ(UILItems().size(), 1u);
    EXPECT_EQ(UILItems()[0].kind, UILItemKind::Image);
    EXPECT_EQ(UILItems()[0].source.max.x, 6) << "an inverted source is the whole image";
    EXPECT_EQ(UILItems()[0].source.max.y, 3);
}

TEST_F(UILLayerTest, TheScreenIsTheMainTarget) {
    const QAR::Box screen = UILGetScreenBox();
    EXPECT_EQ(screen.max.x, 64);
    EXPECT_EQ(screen.max.y, 32);
    // A small clip is set first so that the next call has something to undo: setting the screen
    // size also puts the clip back to the full target.
    UILSetClip(Rect(1, 1, 2, 2));
    UILSetScreenSize();
    EXPECT_EQ(UILGetClip().max.x, 64);
}

TEST_F(UILLayerTest, TheEngineDrivesTheLayerThroughItsUserInterface) {
    IInterfaceLayer& ui = GetUILInterface().layer;
    int runs = 0;
    Register(0, [&] {
        ++runs;
        UILDrawSolidRect(Rect(0, 0, 4, 4), ~0u, 0);
    });
    UILInvalidate();
    // The frame number has to move on by hand, because the update goes through the engine's
    // interface here and a number already served would do nothing.
    SetRenderFrameNumber(++frame);
    ui.Update();
    EXPECT_EQ(runs, 1);
    control->ClearDraws();
    ui.RenderFrame();
    EXPECT_EQ(control->Draws().size(), 1u);
    control->ClearDraws();
    // The loading frame draws the list left by the last update, with no new update before it.
    ui.DrawLoadingFrame();
    EXPECT_EQ(control->Draws().size(), 1u);
}

// Frames that draw no item (the loading frame before the scripts draw anything) make no atlas; the
// first frame with an item makes it, white texels and all, and an emptied list keeps it.
TEST_F(UILLayerTest, TheAtlasIsMadeWithTheFirstFrameThatDrawsAnItem) {
    IInterfaceLayer& ui = GetUILInterface().layer;
    bool draw = false;
    Register(0, [&] {
        if (draw) UILDrawSolidRect(Rect(0, 0, 4, 4), ~0u, 0);
    });
    // The count is taken after the setup, so creations by the fixture do not matter, just those
    // made by the two empty frames.
    const uint64_t creates = control->Counters().creates;
    for (int i = 0; i < 2; ++i) {
        UILInvalidate();
        SetRenderFrameNumber(++frame);
        ui.Update();
        control->ClearDraws();
        ui.RenderFrame();
        EXPECT_TRUE(control->Draws().empty());
    }
    EXPECT_EQ(UILGetImageCache().Atlas(), nullptr);
    EXPECT_EQ(control->Counters().creates, creates) << "nothing made for frames without items";
    draw = true;
    UILInvalidate();
    SetRenderFrameNumber(++frame);
    ui.Update();
    control->ClearDraws();
    ui.RenderFrame();
    EXPECT_EQ(control->Draws().size(), 1u);
    D3D9::ITexture* atlas = UILGetImageCache().Atlas();
    ASSERT_NE(atlas, nullptr);
    D3D9::LockedRect lr;
    // The texel is read from the system memory copy, whose top left texel must be opaque white.
    // The lock is released before the next frame is drawn.
    ASSERT_EQ(UILGetImageCache().SystemCopy()->LockRect(0, lr, nullptr, D3D9::LockFlag::ReadOnly), D3D9::Result::Ok);
    uint32_t white = 0;
    std::memcpy(&white, lr.bits, 4);
    EXPECT_EQ(UILGetImageCache().SystemCopy()->UnlockRect(0), D3D9::Result::Ok);
    EXPECT_EQ(white, 0xFFFFFFFFu) << "the texels solid shapes sample";
    // The renderer still runs but appends nothing. The same pointer afterwards shows that the
    // atlas is neither released nor made again when the list empties.
    draw = false;
    UILInvalidate();
    SetRenderFrameNumber(++frame);
    ui.Update();
    ui.RenderFrame();
    EXPECT_EQ(UILGetImageCache().Atlas(), atlas);
}

}  // namespace

namespace {

TEST_F(UILLayerTest, TheStreamingChartDrawsThroughTheLayer) {
    InstallUILStreamingHooks(true);
    // The hooks are copied before they are uninstalled. The installed set is then cleared while
    // the copy can still be called, so the test leaves no hooks behind even if a later check
    // fails.
    const ZQ::StreamingHooks hooks = GetStreamingHooks();
    InstallUILStreamingHooks(false);
    ASSERT_TRUE(hooks.fill && hooks.image);
    EXPECT_EQ(GetStreamingHooks().fill, nullptr);
    hooks.fill(1.0f, 2.0f, 11.0f, 12.0f, 0xFF00FF00u);
    // A null texture still gives an item, with texture id -1, and a draw from memory.
    hooks.image(0.0f, 0.0f, 8.0f, 8.0f, nullptr);
    ASSERT_EQ(UILItems().size(), 2u);
    EXPECT_EQ(UILItems()[0].kind, UILItemKind::SolidRect);
    EXPECT_EQ(UILItems()[0].rect.max.x, 11);
    EXPECT_EQ(UILItems()[0].color, 0xFF00FF00u);
    EXPECT_EQ(UILItems()[1].kind, UILItemKind::Texture);
    EXPECT_EQ(UILItems()[1].textureId, -1);
    const std::vector<D3D9::DrawRecord> draws = DrawFrame();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[1].kind, D3D9::DrawKind::PrimitiveFromMemory);
}

}  // namespace
