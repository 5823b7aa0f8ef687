#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UI/UILFixture.h"
#include "ZQ/UI/zqUIL.h"
#include "ZQ/UI/zqUILCommon.h"
#include "ZQ/UI/zqUILText.h"
#include "ZQ/UI/zqWinFontFace.h"

namespace {

using ZQ::UILGetTextCache;
using ZQ::UILItems;
using ZQ::UILText;
using ZQTest::Rect;

// Every character a 10 x 99 box of full coverage, no overhang: a line is 99 high, so a cached
// text is 100 high and 100 % is easy to reach.
class BoxFace final : public ZQ::IFontFace {
public:
    static constexpr int32_t kCell = 10, kLine = 99;
    void MeasureText(QAR::Box& box, const char* text, int32_t* overhang) override {
        if (overhang) *overhang = 0;
        box = ZQ::kUILEmptyBox;
        box.max.x = int32_t(std::strlen(text)) * kCell;
        box.max.y = kLine;
    }
    void RenderGlyphs(const char* text, uint32_t* buffer, int32_t pitch, int32_t height) override {
        const int32_t width = pitch / 4;
        for (int32_t i = 0; text[i]; ++i)
            if (text[i] != ' ')
                for (int32_t y = 0; y < std::min(height, kLine); ++y)
                    for (int32_t x = i * kCell; x < std::min(width, (i + 1) * kCell); ++x) buffer[size_t(y) * width + x] = 0xFFFFFFFF;
    }
};

using Corners = std::array<int32_t, 4>;
Corners C(const QAR::Box& b) { return {b.min.x, b.min.y, b.max.x, b.max.y}; }

class UILTextTest : public ZQTest::UILTest {
protected:
    void SetUp() override {
        ZQTest::UILTest::SetUp();
        ZQ::UnloadFontFaces();
        font = ZQ::RegisterFontFace("box", std::make_unique<BoxFace>());
    }
    void TearDown() override {
        ZQ::UnloadFontFaces();
        ZQTest::UILTest::TearDown();
    }
    // Draws through a renderer and rebuilds the list.
    void Draw(std::function<void()> fn) {
        Register(0, std::move(fn));
        Rebuild();
    }
    static std::vector<Corners> Rects() {
        std::vector<Corners> rects;
        for (const ZQ::UILDrawItem& item : UILItems()) rects.push_back(C(item.rect));
        return rects;
    }
    int32_t font = 0;
};

TEST_F(UILTextTest, WordsAndSpacesBecomeItemsAdvancingByWidthLessOne) {
    Draw([this] { ZQ::UILAddText("ab cd ef", Rect(10, 20, 10, 20), font, 0xFF00FF00, 0, 0.0f, nullptr, 0, nullptr); });
    // "ab" is 21 wide (20 + 1), " " 11; every word 100 high.
    EXPECT_EQ(Rects(), (std::vector<Corners>{Corners{10, 20, 31, 120}, Corners{30, 20, 41, 120}, Corners{40, 20, 61, 120},
                                              Corners{60, 20, 71, 120}, Corners{70, 20, 91, 120}}));
    EXPECT_EQ(UILItems()[1].index, UILItems()[3].index);  // one shared space
    EXPECT_EQ(UILGetTextCache().Size(), 4u);
    for (const ZQ::UILDrawItem& item : UILItems()) {
        EXPECT_EQ(item.kind, ZQ::UILItemKind::Text);
        EXPECT_EQ(item.color, 0xFF00FF00u);
    }
}

TEST_F(UILTextTest, AnAngledTextIsOneItem) {
    Draw([this] { ZQ::UILAddText("ab cd ef", Rect(10, 20, 10, 20), font, 0xFFFFFFFF, 0, 30.0f, nullptr, 0, nullptr); });
    ASSERT_EQ(UILItems().size(), 1u);
    EXPECT_EQ(UILGetTextCache().Text(UILItems()[0].index)->text, "ab cd ef");
    EXPECT_EQ(C(UILItems()[0].rect), (Corners{10, 20, 91, 120}));
}

// A turned line turns about its top-left corner: each of its atlas strips becomes a quad of its
// own, all turning about that one point, so the strips stay joined and the corner stays put.
TEST_F(UILTextTest, ATurnedTextTurnsEveryStripAboutTheLinesTopLeftCorner) {
    ZQTest::IntVarScope width(ZQ::Vars::zq_uiTextureWidth, 2048);
    const std::string line(70, 'x');  // 700 wide: three strips of at most 341
    Draw([&] { ZQ::UILAddText(line.c_str(), Rect(10, 4, 10, 4), font, 0xFFFFFFFF, 0, 90.0f, nullptr, 0, nullptr); });
    (void)DrawFrame();
    ASSERT_EQ(UILGetTextCache().Text(UILItems()[0].index)->strips.size(), 3u);
    ASSERT_EQ(ZQ::UILCommands().size(), 3u);
    for (const ZQ::UILDrawCommand& c : ZQ::UILCommands()) {
        EXPECT_EQ(c.kind, ZQ::UILCommandKind::TexturedQuad);
        EXPECT_EQ(c.centerX, 10);
        EXPECT_EQ(c.centerY, 4);
    }
    ZQ::UILVertex quad[4];
    ASSERT_TRUE(ZQ::UILQuadVertices(ZQ::UILCommands()[0], quad));
    // The corner (10, 4) on the 64 x 32 target, and the strip's top-right corner a quarter turn on.
    EXPECT_FLOAT_EQ((quad[0].x + 1.0f) * 32.0f + 0.5f, 10.0f);
    EXPECT_FLOAT_EQ((quad[0].y + 1.0f) * 16.0f + 0.5f, 4.0f);
    EXPECT_FLOAT_EQ((quad[1].x + 1.0f) * 32.0f + 0.5f, 10.0f);
    EXPECT_FLOAT_EQ((quad[1].y + 1.0f) * 16.0f + 0.5f, 4.0f + 54.0f);
}

TEST_F(UILTextTest, ABoxStretchesEveryWord) {
    // Measured 80 wide; a box of 160 x 50 doubles the widths, the heights follow the box.
    Draw([this] { ZQ::UILAddText("ab cd ef", Rect(0, 0, 160, 50), font, 0xFFFFFFFF, 0, 0.0f, nullptr, 0, nullptr); });
    EXPECT_EQ(Rects(), (std::vector<Corners>{Corners{0, 0, 42, 50}, Corners{41, 0, 63, 50}, Corners{62, 0, 104, 50},
                                              Corners{103, 0, 125, 50}, Corners{124, 0, 166, 50}}));
}

TEST_F(UILTextTest, LongTextsAreCutIntoStripsOfASixthOfTheAtlas) {
    ZQTest::IntVarScope width(ZQ::Vars::zq_uiTextureWidth, 2048);
    ZQ::UILTextCache& cache = UILGetTextCache();
    const int32_t index = cache.FindOrAdd(std::string(70, 'x'), font, ZQ::kUILTextNoEffect, 0, 0);
    ASSERT_EQ(cache.Text(index)->rasterWidth, 700);
    ASSERT_TRUE(cache.Place(index, false, ZQ::UILGetImageCache().Packer()));
    std::vector<int32_t> widths;
    for (int32_t node : cache.Text(index)->strips) widths.push_back(ZQ::UILGetImageCache().Packer().Node(node).width);
    EXPECT_EQ(widths, (std::vector<int32_t>{341, 341, 18}));
}

TEST_F(UILTextTest, AStripLimitBelowOneCountsAsOne) {
    ZQTest::IntVarScope width(ZQ::Vars::zq_uiTextureWidth, 4);
    EXPECT_EQ(UILGetTextCache().StripLimit(), 1);
}

TEST_F(UILTextTest, StretchingPast105PercentBordersOnceAndRasterisesInTheNextRebuild) {
    int32_t boxHeight = 105;
    Register(0, [&] { ZQ::UILAddText("ab", Rect(0, 0, 0, boxHeight), font, 0xFFFFFFFF, 0, 0.0f, nullptr, 0, nullptr); });
    Rebuild();
    DrawFrame();  // placed and rasterised
    const int32_t index = UILItems().at(0).index;
    UILText* text = UILGetTextCache().Text(index);
    ASSERT_EQ(text->strips.size(), 1u);
    EXPECT_FALSE(text->bordered);  // 105 % is not enough
    const int32_t before = text->strips[0];

    boxHeight = 106;
    control->ClearDraws();
    Rebuild();
    EXPECT_TRUE(text->bordered);
    ASSERT_EQ(text->strips.size(), 1u);
    const int32_t after = text->strips[0];
    EXPECT_NE(after, before);
    const QAR::Box node = ZQ::UILGetImageCache().Packer().NodeRect(after);
    EXPECT_EQ(node.max.x - node.min.x, text->rasterWidth + 2);
    EXPECT_EQ(node.max.y - node.min.y, text->height + 2);
    // Nothing was written on the logic thread: the new strip is still empty.
    auto pixel = [](int32_t x, int32_t y) {
        D3D9::ITexture* system = ZQ::UILGetImageCache().SystemCopy();
        D3D9::LockedRect lr;
        EXPECT_EQ(system->LockRect(0, lr, nullptr, D3D9::LockFlag::ReadOnly), D3D9::Result::Ok);
        uint32_t value = 0;
        std::memcpy(&value, static_cast<const uint8_t*>(lr.bits) + size_t(y) * lr.pitch + size_t(x) * 4, 4);
        EXPECT_EQ(system->UnlockRect(0), D3D9::Result::Ok);
        return value;
    };
    EXPECT_EQ(pixel(node.min.x + 1, node.min.y + 1), 0u);
    DrawFrame();
    EXPECT_EQ(pixel(node.min.x + 1, node.min.y + 1), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(node.min.x, node.min.y + 1), 0u);  // the border texel
    EXPECT_EQ(pixel(node.min.x + 1, node.min.y), 0u);
    // Drawn again stretched: already bordered, not placed again.
    Rebuild();
    EXPECT_EQ(text->strips[0], after);
}

TEST_F(UILTextTest, BakedShadowAndOutlineGeometry) {
    // "ab" measures 20 x 99: plain entry 21 x 100.
    Draw([this] {
        ZQ::UILAddStretchedText("ab", Rect(0, 0, 20, 99), font, 0xFFFFFFFF, 3, 0xFF000000, 2, QAR::Point{1, 0, QAR::NoZ}, 0, 0.0f);
    });
    ASSERT_EQ(UILItems().size(), 2u);
    const UILText* effect = UILGetTextCache().Text(UILItems()[0].index);
    const UILText* plain = UILGetTextCache().Text(UILItems()[1].index);
    EXPECT_EQ(effect->rasterWidth, plain->rasterWidth + 2);
    EXPECT_EQ(effect->effect, ZQ::kUILTextShadow);
    EXPECT_EQ(UILItems()[0].rect.min.x, 0);
    EXPECT_EQ(UILItems()[0].rect.max.x, UILItems()[1].rect.max.x + 2);
    EXPECT_EQ(UILItems()[0].color, 0xFF000000u);

    ZQ::UILShutdown();
    ZQ::UILInit();
    Draw([this] {
        ZQ::UILAddStretchedText("ab", Rect(0, 0, 20, 99), font, 0xFFFFFFFF, 1, 0xFF000000, 2, QAR::Point{}, 0, 0.0f);
    });
    ASSERT_EQ(UILItems().size(), 2u);
    const QAR::Box outline = UILItems()[0].rect, text = UILItems()[1].rect;
    EXPECT_EQ(outline.max.x - outline.min.x, text.max.x - text.min.x + 4);
    EXPECT_EQ(outline.min.x, text.min.x - 2);
    EXPECT_EQ(outline.min.y, -2);
    EXPECT_EQ(outline.max.y, 99 + 2);
    // The outline bitmap spreads every glyph pixel 2 each way.
    const UILText* entry = UILGetTextCache().Text(UILItems()[0].index);
    const std::vector<uint32_t> bitmap = UILGetTextCache().Bitmap(*entry);
    EXPECT_EQ(bitmap[0], 0xFFFFFFFFu);
    EXPECT_EQ(bitmap[size_t(entry->height - 1) * entry->rasterWidth], 0u);  // below the last spread row
}

TEST_F(UILTextTest, EffectsAtAPointKeepTheirEntrysHeight) {
    // "ab" at (10, 50): plain item (10, 50)-(31, 150); d = 2.
    struct Case {
        int32_t style;
        QAR::Point offset;
        Corners effect;
    };
    const Case cases[] = {
        {1, QAR::Point{}, {8, 48, 33, 152}},                       // 2 round the plain text
        {3, QAR::Point{0, 1, QAR::NoZ}, {10, 50, 31, 152}},        // 2 below
        {3, QAR::Point{0, -1, QAR::NoZ}, {10, 48, 31, 150}},       // 2 above
        {3, QAR::Point{-1, 1, QAR::NoZ}, {8, 50, 31, 152}},        // 2 left and below
    };
    for (const Case& c : cases) {
        ZQ::UILShutdown();  // a layer of its own for each case
        ZQ::UILInit();
        Draw([this, c] {
            ZQ::UILAddStretchedText("ab", Rect(10, 50, 10, 50), font, 0xFFFFFFFF, c.style, 0xFF000000, 2, c.offset, 0, 0.0f);
        });
        ASSERT_EQ(UILItems().size(), 2u) << c.style;
        EXPECT_EQ(C(UILItems()[1].rect), (Corners{10, 50, 31, 150})) << c.style;
        EXPECT_EQ(C(UILItems()[0].rect), c.effect) << c.style << " " << c.offset.x << ", " << c.offset.y;
    }
}

TEST_F(UILTextTest, ShadowCopiesPrecedeEveryWord) {
    Draw([this] {
        ZQ::UILAddStretchedText("ab cd", Rect(5, 90, 5, 90), font, 0xFFFFFFFF, 2, 0xFF000000, 1, QAR::Point{1, 1, QAR::NoZ}, 0, 0.0f);
    });
    ASSERT_EQ(UILItems().size(), 5u);  // shadow, word, space, shadow, word
    EXPECT_EQ(UILItems()[0].color, 0xFF000000u);
    EXPECT_EQ(C(UILItems()[0].rect), (Corners{6, 91, 27, 191}));
    EXPECT_EQ(C(UILItems()[1].rect), (Corners{5, 90, 26, 190}));
    EXPECT_EQ(UILItems()[2].color, 0xFFFFFFFFu);
    EXPECT_EQ(UILItems()[3].color, 0xFF000000u);
}

TEST_F(UILTextTest, HugeEffectsAreNotCachedAndNegativeDistancesCountAsZero) {
    ZQ::UILTextCache& cache = UILGetTextCache();
    EXPECT_EQ(cache.FindOrAdd("ab", font, ZQ::kUILTextOutline, 0x7FFFFFFF, 0x7FFFFFFF), -1);
    EXPECT_EQ(cache.FindOrAdd("ab", font, ZQ::kUILTextOutline, 9000, 9000), -1);
    EXPECT_EQ(cache.FindOrAdd("", font, ZQ::kUILTextNoEffect, 0, 0), -1);
    Draw([this] {
        ZQ::UILAddStretchedText("ab", Rect(0, 0, 0, 0), font, 0xFFFFFFFF, 1, 0xFF000000, -5, QAR::Point{}, 0, 0.0f);
    });
    ASSERT_EQ(UILItems().size(), 2u);
    EXPECT_EQ(UILGetTextCache().Text(UILItems()[0].index)->rasterWidth, 20);
}

TEST_F(UILTextTest, ATextWithoutStripsOrTextureIsDrawnSolid) {
    Draw([this] { ZQ::UILAddText("ab", Rect(0, 0, 0, 0), font, 0xFFFFFFFF, 0, 0.0f, nullptr, 0, nullptr); });
    UILGetTextCache().Text(UILItems()[0].index)->strips.clear();
    ZQ::UILSetVerticesDirty();
    ZQ::UILBuildVertexBuffers();
    ASSERT_EQ(ZQ::UILBuiltVertices().size(), 6u);
    const float u = 1.0f / float(ZQ::UILGetImageCache().AtlasWidth());
    for (const ZQ::UILVertex& v : ZQ::UILBuiltVertices()) EXPECT_EQ(v.u, u);
}

}  // namespace

namespace {

// A stretched text lays a pending second texture proportionally over its block: each item's line
// box relative to the box's min, over the box's size, scales onto the second texture's area; the
// texture serves that one call.
TEST_F(UILTextTest, AStretchedTextMapsItsSecondTextureProportionally) {
    root.dir.Write("second.tga", ZQTest::ImageFile(16, 16, 0xFF0000FF));
    struct Case {
        int32_t style;
        QAR::Box box;
    };
    for (const Case c : {Case{1, Rect(10, 20, 50, 70)}, Case{3, Rect(10, 20, 50, 70)}, Case{1, Rect(10, 20, 10, 20)}}) {
        SCOPED_TRACE(c.style);
        Draw([this, c] {
            ZQ::UILSetSecondTexture("second.tga", Rect(0, 0, 80, 100), true, true, 0.0f, nullptr);
            ZQ::UILAddStretchedText("ab", c.box, font, 0xFFFFFFFF, c.style, 0xFF000000, 2, QAR::Point{1, 1, QAR::NoZ}, 0,
                                    0.0f);
            EXPECT_FALSE(ZQ::UILHasPendingSecondTexture());
        });
        ASSERT_EQ(UILItems().size(), 2u);
        // The drawing size: the box's (40 x 50), or the text's extent (20 x 99) for a box without width.
        const bool sized = c.box.max.x > c.box.min.x;
        const int32_t w = sized ? 40 : 20, h = sized ? 50 : 99;
        for (const ZQ::UILDrawItem& item : UILItems()) {
            const ZQ::UILSecondTexture* second = ZQ::UILSecondTextureAt(item.secondTexture);
            ASSERT_NE(second, nullptr);
            const QAR::Box& r = item.rect;
            const Corners want{80 * (r.min.x - c.box.min.x) / w, 100 * (r.min.y - c.box.min.y) / h,
                               80 * (r.max.x - c.box.min.x) / w, 100 * (r.max.y - c.box.min.y) / h};
            EXPECT_EQ(C(second->box), want) << ZQTest::BoxText(r);
        }
        // The plain text's item starts at the box's min: so does its part of the second texture.
        const QAR::Box plain = ZQ::UILSecondTextureAt(UILItems()[1].secondTexture)->box;
        EXPECT_EQ(plain.min.x, 0);
        EXPECT_EQ(plain.min.y, 0);
        ZQ::UILShutdown();
        ZQ::UILInit();
        ZQ::UnloadFontFaces();
        font = ZQ::RegisterFontFace("box", std::make_unique<BoxFace>());
    }
}

}  // namespace
