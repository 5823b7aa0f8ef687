/*
 * Drives the text overlay through the UI layer and checks the draw items it leaves, not pixels. A
 * test sets a text, shows it, lets the layer update or rebuild, then reads positions and colours
 * from the item list. A stub font with fixed metrics turns the expected rows and widths into plain
 * arithmetic, and a counting renderer tells whether a change made the layer rebuild.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "UI/UILFixture.h"
#include "ZQ/UI/zqTextDraw.h"
#include "ZQ/UI/zqUIL.h"
#include "ZQ/UI/zqUILText.h"
#include "ZQ/UI/zqWinFontFace.h"

namespace {

// Characters 7 wide, a line 14 high (the overlay's own face in these tests).
class LineFace final : public ZQ::IFontFace {
public:
    void MeasureText(QAR::Box& box, const char* text, int32_t* overhang) override {
        if (overhang) *overhang = 0;
        box = ZQ::kUILEmptyBox;
        box.max.x = int32_t(std::strlen(text)) * 7;
        box.max.y = 14;
    }
    // Left empty because the tests look at item rectangles and colours, never at glyph pixels.
    void RenderGlyphs(const char*, uint32_t*, int32_t, int32_t) override {}
};

class TextDrawTest : public ZQTest::UILTest {
protected:
    void SetUp() override {
        ZQTest::UILTest::SetUp();
        ZQ::UnloadFontFaces();
        ZQ::RegisterFontFace("Lucida Console,12,bold", std::make_unique<LineFace>());
        // Runs with each rebuild of the set, so the counter shows whether an Update really
        // rebuilt.
        Register(0, [this] { ++rebuilds; });
    }
    void TearDown() override {
        // The overlay goes while the layer and its font still exist.
        ZQ::DeleteTextOverlay();
        ZQTest::UILTest::TearDown();
        ZQ::UnloadFontFaces();
    }
    // The y of every white (not shadow) item, and how many black copies there were.
    std::vector<int32_t> WhiteRows(size_t& shadows) const {
        std::vector<int32_t> rows;
        shadows = 0;
        for (const ZQ::UILDrawItem& item : ZQ::UILItems()) {
            // Whatever is not opaque black counts as white text.
            if (item.color == 0xFF000000u) ++shadows;
            else rows.push_back(item.rect.min.y);
        }
        return rows;
    }
    int32_t rebuilds = 0;
};

TEST_F(TextDrawTest, LinesStackByTheLineHeightEachWithItsBlackCopy) {
    ZQ::CreateTextOverlay(5, 90);
    ZQ::TextDraw* overlay = ZQ::GetTextOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(ZQ::TextDrawRendererExists());
    EXPECT_EQ(overlay->GetLineHeight(), 14);
    EXPECT_EQ(overlay->GetText(), nullptr);
    EXPECT_EQ(overlay->GetTextWidth(), 0);
    overlay->SetText("one\ntwo\nsix\n");
    // The whole string is measured at once, line breaks included: 12 characters of 7 give 84, not
    // the 21 of the widest line.
    EXPECT_EQ(overlay->GetTextWidth(), 7 * 12);
    overlay->Show();
    Update();
    size_t shadows = 0;
    EXPECT_EQ(WhiteRows(shadows), (std::vector<int32_t>{90, 104, 118}));
    EXPECT_EQ(shadows, 3u);
    // The black copy comes first in the list, one pixel right and down of its word.
    const ZQ::UILDrawItem& shadow = ZQ::UILItems()[0];
    const ZQ::UILDrawItem& word = ZQ::UILItems()[1];
    EXPECT_EQ(shadow.rect.min.x, word.rect.min.x + 1);
    EXPECT_EQ(shadow.rect.min.y, word.rect.min.y + 1);
    EXPECT_EQ(word.rect.min.x, 5);

    overlay->SetText("top\n\nbottom");  // an empty line draws nothing but takes its row
    overlay->Show();
    Update();
    // The empty second line uses up row 104, so the third lands at 90 + 2 * 14 = 118.
    EXPECT_EQ(WhiteRows(shadows), (std::vector<int32_t>{90, 118}));
}

TEST_F(TextDrawTest, SettingTextsInvalidatesExceptEmptyOnEmpty) {
    ZQ::CreateTextOverlay(5, 90);
    ZQ::TextDraw* overlay = ZQ::GetTextOverlay();
    Update();
    // Taken after a first Update, so rebuilds caused by creating the overlay don't count.
    const int32_t start = rebuilds;
    overlay->SetText("");
    Update();
    EXPECT_EQ(rebuilds, start);  // empty on empty
    overlay->SetText("same");
    Update();
    overlay->SetText("same");
    Update();
    // Setting an equal text still invalidates; the strings are not compared.
    EXPECT_EQ(rebuilds, start + 2);
    overlay->SetText(nullptr);
    Update();
    EXPECT_EQ(rebuilds, start + 3);
    // Null clears to an empty string, whereas a new overlay returns null.
    EXPECT_STREQ(overlay->GetText(), "");
    overlay->SetText("");  // emptied before: empty on empty again
    Update();
    EXPECT_EQ(rebuilds, start + 3);
}

TEST_F(TextDrawTest, OnlyATextShownSinceTheLastRebuildIsDrawn) {
    ZQ::CreateTextOverlay(5, 90);
    ZQ::TextDraw* overlay = ZQ::GetTextOverlay();
    overlay->SetText("hello");
    Update();
    EXPECT_TRUE(ZQ::UILItems().empty());  // set but never shown
    overlay->Show();
    overlay->Show();
    Rebuild();
    EXPECT_EQ(ZQ::UILItems().size(), 2u);  // once, however often shown
    Rebuild();
    // Show lasts for one rebuild and has to be repeated.
    EXPECT_TRUE(ZQ::UILItems().empty());
    overlay->Show();
    ZQ::DeleteTextOverlay();  // a deleted text leaves the set
    Rebuild();
    EXPECT_TRUE(ZQ::UILItems().empty());
}

}  // namespace
