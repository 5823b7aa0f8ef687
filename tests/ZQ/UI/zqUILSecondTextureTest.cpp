// Second textures as the vertex build lays them over items: the second coordinates of every vertex
// for a plain, turned, wrapped, proportionally mapped, transitioned and animated second texture,
// in batches and in quads of their own, on the recording device.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UI/UILFixture.h"
#include "ZQ/UI/zqUILCommon.h"
#include "ZQ/UI/zqUILTransitions.h"

namespace ZQTest {
namespace {

uint32_t g_secondNow = 0;

using Pair = std::array<float, 2>;

class UILSecondTest : public UILTest {
protected:
    void SetUp() override {
        UILTest::SetUp();
        g_secondNow = 0;
        ZQ::SetUILClocks({[] { return g_secondNow; }, [] { return g_secondNow; }});
        root.dir.Write("pic.tga", ImageFile(8, 8, 0xFF808080));
        root.dir.Write("second.tga", ImageFile(16, 16, 0xFF0000FF));
        root.dir.Write("frame.tga", ImageFile(12, 12, 0xFF808080));
    }
    void TearDown() override {
        ZQ::SetUILClocks({});
        UILTest::TearDown();
    }
    void Build() {
        ZQ::UILSetVerticesDirty();
        ZQ::UILRebuildCache();
        ZQ::UILCommonUpdateImageAnimations();
        ZQ::UILBuildVertexBuffers();
    }
    // Second coordinates in the pixels of "second.tga", wherever the atlas placed it.
    static Pair SecondPixel(float u2, float v2) {
        ZQ::UILImageCache& cache = ZQ::UILGetImageCache();
        const ZQ::UILImage* image = cache.Image(ZQ::UILFindOrAddImage("second.tga"));
        EXPECT_NE(image, nullptr);
        if (!image || image->node < 0) return {-1e9f, -1e9f};
        const QAR::Point at = cache.Packer().NodePosition(image->node);
        return {u2 * float(cache.AtlasWidth()) - float(at.x), v2 * float(cache.AtlasHeight()) - float(at.y)};
    }
};

// The second coordinates at the corners of the rectangle (10, 4)-(30, 14): batch order (x1, y1),
// (x2, y2), (x2, y1), (x1, y1), (x1, y2), (x2, y2); a quad of its own gives its strip (x1, y1),
// (x2, y1), (x1, y2), (x2, y2).
TEST_F(UILSecondTest, VerticesTakeTheirSecondCoordinatesFromTheRecord) {
    struct Case {
        const char* name;
        std::function<void()> draw;
        bool ownQuad;
        std::vector<Pair> want;
    };
    const QAR::Box rect = Rect(10, 4, 30, 14);
    const std::vector<Case> cases = {
        {"plain", [] { ZQ::UILSetSecondTexture("second.tga", Rect(2, 2, 14, 10), true, true, 0.0f, nullptr); }, false,
         {{2, 2}, {14, 10}, {14, 2}, {2, 2}, {2, 10}, {14, 10}}},
        // A quarter turn clockwise: the second texture's top-left corner shows at the item's top right.
        {"turned", [] { ZQ::UILSetSecondTexture("second.tga", Rect(0, 0, 16, 16), true, true, 90.0f, nullptr); }, false,
         {{0, 16}, {16, 0}, {0, 0}, {0, 16}, {16, 16}, {16, 0}}},
        {"half turn", [] { ZQ::UILSetSecondTexture("second.tga", Rect(0, 0, 16, 8), true, true, 180.0f, nullptr); }, false,
         {{16, 8}, {0, 0}, {0, 8}, {16, 8}, {16, 0}, {0, 0}}},
        // Wrapped: a quad of its own (the wrapped pass), the box reaching past the picture.
        {"wrapped", [] { ZQ::UILSetSecondTexture("second.tga", Rect(0, 0, 32, 48), true, false, 0.0f, nullptr); }, true,
         {{0, 0}, {32, 0}, {0, 48}, {32, 48}}},
        // Without its box the second texture covers the item exactly: (0, 0)-(20, 10).
        {"item's box", [] { ZQ::UILSetSecondTexture("second.tga", Rect(3, 3, 9, 9), false, true, 0.0f, nullptr); }, false,
         {{0, 0}, {20, 10}, {20, 0}, {0, 0}, {0, 10}, {20, 10}}},
        // Halfway through its transition the box (0, 0)-(16, 16) has moved to (4, 4)-(20, 20).
        {"transitioned",
         [] {
             auto t = std::make_unique<ZQ::UILTransition>();
             t->flags = ZQ::kUILTransRect2;
             t->endRect2 = Rect(8, 8, 24, 24);
             for (uint32_t& start : t->start) start = 1000;
             t->duration[ZQ::kUILChRect2] = 1000;
             ZQ::UILSetTransition(ZQ::UILCreateTransition(std::move(t)));
             ZQ::UILSetSecondTexture("second.tga", Rect(0, 0, 16, 16), true, true, 0.0f, nullptr);
         },
         true, {{4, 4}, {20, 4}, {4, 20}, {20, 20}}},
        // Two cells side by side, on frame 1: the right half.
        {"animated",
         [] {
             ZQ::UILImageAnimation sheet;
             sheet.columns = 2, sheet.rows = 1, sheet.startTime = 0;
             ZQ::UILSetSecondTexture("second.tga", Rect(0, 0, 16, 16), true, true, 0.0f, &sheet);
         },
         true, {{8, 0}, {16, 0}, {8, 16}, {16, 16}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZQ::UILShutdown();
        ZQ::UILInit();
        g_secondNow = 0;
        const int32_t pic = ZQ::UILFindOrAddImage("pic.tga");
        c.draw();
        ZQ::UILAppendImage(ZQ::kUILEmptyBox, rect, pic, ~0u, 0, 0.0f, nullptr);
        ZQ::UILBindTransition(nullptr);
        ASSERT_GE(ZQ::UILItems().at(0).secondTexture, 0);
        g_secondNow = 1500;
        ZQ::UILApplyTransitions(1500);
        g_secondNow = 0;
        Build();
        std::vector<Pair> got;
        if (c.ownQuad) {
            ASSERT_EQ(ZQ::UILCommands().size(), 1u);
            const ZQ::UILDrawCommand& command = ZQ::UILCommands()[0];
            ASSERT_EQ(command.kind, ZQ::UILCommandKind::TexturedQuad);
            ZQ::UILVertex quad[4];
            ASSERT_TRUE(ZQ::UILQuadVertices(command, quad));
            for (const ZQ::UILVertex& v : quad) got.push_back(SecondPixel(v.u2, v.v2));
        } else {
            ASSERT_EQ(ZQ::UILCommands().size(), 1u);
            EXPECT_EQ(ZQ::UILCommands()[0].kind, ZQ::UILCommandKind::TriangleBatch) << "an atlas image joins the batch";
            for (const ZQ::UILVertex& v : ZQ::UILBuiltVertices()) got.push_back(SecondPixel(v.u2, v.v2));
        }
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i][0], c.want[i][0], 1e-3) << i;
            EXPECT_NEAR(got[i][1], c.want[i][1], 1e-3) << i;
        }
    }
}

TEST_F(UILSecondTest, TheStreamCarriesAngleAndAspectAndClippingKeepsTheMap) {
    const int32_t pic = ZQ::UILFindOrAddImage("pic.tga");
    ZQ::UILSetClip(Rect(20, 0, 64, 32));
    ZQ::UILSetSecondTexture("second.tga", Rect(0, 0, 16, 8), true, true, 90.0f, nullptr);
    ZQ::UILAppendImage(ZQ::kUILEmptyBox, Rect(10, 4, 30, 14), pic, ~0u, 0, 0.0f, nullptr);
    Build();
    const std::vector<ZQ::UILVertex>& v = ZQ::UILBuiltVertices();
    ASSERT_EQ(v.size(), 6u);
    for (const ZQ::UILVertex& vertex : v) {
        EXPECT_NEAR(vertex.angle2, 3.14159265f / 2.0f, 1e-6);
        EXPECT_FLOAT_EQ(vertex.aspect2, 2.0f);
    }
    // Cut at x 20, the middle of the item: the top-left vertex shows what the item's top middle
    // showed. Turned a quarter about (8, 4): top middle (8, 0) takes (4, 4) from (0, 0)..(16, 8).
    const Pair topLeft = SecondPixel(v[0].u2, v[0].v2);
    EXPECT_NEAR(topLeft[0], 4.0f, 1e-3);
    EXPECT_NEAR(topLeft[1], 4.0f, 1e-3);
    // An item without a second texture samples the white image.
    ZQ::UILClearSecondTexture();
    ZQ::UILAppendImage(ZQ::kUILEmptyBox, Rect(30, 4, 40, 14), pic, ~0u, 0, 0.0f, nullptr);
    Build();
    const ZQ::UILVertex& plain = ZQ::UILBuiltVertices().back();
    EXPECT_FLOAT_EQ(plain.angle2, 0.0f);
    ZQ::UILImageCache& cache = ZQ::UILGetImageCache();
    const ZQ::UILImage* white = cache.Image(cache.WhiteImage());
    ASSERT_NE(white, nullptr);
    const QAR::Box node = cache.Packer().NodeRect(white->node);
    EXPECT_FLOAT_EQ(plain.u2, (float(node.min.x) + float(node.max.x - node.min.x) / 2.0f) / float(cache.AtlasWidth()));
}

// The nine-slice frame lays its image proportionally onto the second texture's area: the corner
// (0, 0)-(4, 4) of the 12-pixel image takes (0, 0)-(8, 8) of the 24-pixel box and the centre
// (4, 4)-(8, 8) takes (8, 8)-(16, 16), whatever their size on the screen.
TEST_F(UILSecondTest, AFrameMapsEachPieceProportionally) {
    ZQ::UILSetSecondTexture("second.tga", Rect(0, 0, 24, 24), true, true, 0.0f, nullptr);
    ZQ::UILDrawFrame("frame.tga", Rect(0, 0, 40, 30), Rect(4, 4, 8, 8), true, false);
    Build();
    const std::vector<ZQ::UILVertex>& v = ZQ::UILBuiltVertices();
    ASSERT_EQ(v.size(), 9u * 6u);
    const Pair cornerMax = SecondPixel(v[1].u2, v[1].v2);
    EXPECT_NEAR(cornerMax[0], 8.0f, 1e-3);
    EXPECT_NEAR(cornerMax[1], 8.0f, 1e-3);
    const Pair centreMin = SecondPixel(v[24].u2, v[24].v2), centreMax = SecondPixel(v[25].u2, v[25].v2);
    EXPECT_NEAR(centreMin[0], 8.0f, 1e-3);
    EXPECT_NEAR(centreMin[1], 8.0f, 1e-3);
    EXPECT_NEAR(centreMax[0], 16.0f, 1e-3);
    EXPECT_NEAR(centreMax[1], 16.0f, 1e-3);
}

// A running transition of the second box moves the quad's second texture at every draw, without a
// rebuild of the vertices: the draw maps the item again from the command's rectangle.
TEST_F(UILSecondTest, TheDrawMapsARunningSecondTextureAgain) {
    auto t = std::make_unique<ZQ::UILTransition>();
    t->flags = ZQ::kUILTransRect2;
    t->endRect2 = Rect(16, 16, 32, 32);
    for (uint32_t& start : t->start) start = 0;
    t->duration[ZQ::kUILChRect2] = 1000;
    const int32_t id = ZQ::UILCreateTransition(std::move(t));
    ZQ::UILSetTransition(id);
    ZQ::UILSetSecondTexture("second.tga", Rect(0, 0, 16, 16), true, true, 0.0f, nullptr);
    ZQ::UILAppendImage(ZQ::kUILEmptyBox, Rect(10, 4, 30, 14), ZQ::UILFindOrAddImage("pic.tga"), ~0u, 0, 0.0f, nullptr);
    ZQ::UILBindTransition(nullptr);
    ZQ::UILApplyTransitions(250);
    Build();
    ASSERT_EQ(ZQ::UILCommands().size(), 1u);
    const ZQ::UILDrawCommand& command = ZQ::UILCommands()[0];
    EXPECT_EQ(BoxText(command.secondRect), BoxText(Rect(10, 4, 30, 14)));
    ZQ::UILApplyTransitions(750);
    ZQ::UILDrawItem item = *command.item;
    item.rect = command.secondRect;
    ZQ::UILSecondMap map;
    ASSERT_TRUE(ZQ::UILCommonSecondTextureMap(item, map));
    float u = 0, v = 0;
    map.At(10.0f, 4.0f, u, v);
    const Pair at = SecondPixel(u, v);
    EXPECT_NEAR(at[0], 12.0f, 1e-3);
    EXPECT_NEAR(at[1], 12.0f, 1e-3);
    command.second.At(10.0f, 4.0f, u, v);
    EXPECT_NEAR(SecondPixel(u, v)[0], 4.0f, 1e-3) << "the built map is the one of the build";
    EXPECT_EQ(DrawFrame().size(), 1u);
}

}  // namespace
}  // namespace ZQTest
