/*
 * Checks how a font description becomes a face in the registry and what that face measures and
 * draws. A description is parsed, or first replaced by a script style, and gives an index;
 * GetFontFace turns the index into the face that measures texts and writes 32-bit pixels into a
 * caller's buffer. The registry, the list of loaded font files and the system lookup switch are
 * shared by the whole process, so the fixture empties and resets them around each test. Where
 * exact numbers matter, a second font library opened on the same font bytes supplies the expected
 * metrics and glyphs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Font/fntFont.h"
#include "ZQ/Device/reScriptReader.h"
#include "ZQ/UI/zqUIL.h"
#include "ZQ/UI/zqUserInterface.h"
#include "ZQ/UI/zqWinFontFace.h"
#include "support/EmbeddedFonts.h"
#include "support/LogCapture.h"
#include "support/NativeRoot.h"

namespace {

// FontStyles of the scripts: entries by name, and every path read.
class StyleReader final : public ZQ::IScriptReader {
public:
    // The reader installs itself for its own lifetime and puts the earlier one back when it goes,
    // so a local variable in a test is enough.
    StyleReader() { m_previous = ZQ::SetScriptReader(this); }
    ~StyleReader() override { ZQ::SetScriptReader(m_previous); }
    std::vector<std::pair<std::string, std::string>> styles;
    std::vector<std::string> reads;

    bool RunFile(const char*) override { return false; }
    bool RunCode(const char*) override { return false; }
    bool IsTable(const ZQ::ScriptPath&) override { return false; }
    float ReadFloat(const ZQ::ScriptPath&, float def) override { return def; }
    int32_t ReadInt(const ZQ::ScriptPath&, int32_t def) override { return def; }
    bool ReadBool(const ZQ::ScriptPath&, bool def) override { return def; }
    bool ListTableKeys(const ZQ::ScriptPath&, std::vector<std::string>& out) override {
        out.clear();
        return false;
    }
    std::string ReadString(const ZQ::ScriptPath& path, const char* def) override {
        std::string joined;
        for (const ZQ::ScriptKey& key : path) joined += (joined.empty() ? "" : "/") + key.text;
        // The path is noted before the lookup, so names that are not found are recorded as well.
        reads.push_back(joined);
        if (path.size() == 2 && path[0].text == "FontStyles")
            for (const auto& [name, value] : styles)
                if (name == path[1].text) return value;
        // A null default must not reach the string constructor, so it becomes an empty string.
        return def ? def : "";
    }

private:
    ZQ::IScriptReader* m_previous = nullptr;
};

// The game's fonts in the test's own "Fonts/", loaded into an empty registry; the system's fonts
// are never looked at.
class FontFaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: the registry is emptied so indices start at 0, the system lookup is
        // off before any face is asked for, and the files are written before they are loaded.
        ZQ::UnloadFontFaces();
        ZQ::SetSystemFontLookup(false);
        TestSupport::WriteDejaVuFonts(root.dir.Path() + "/Fonts");
        ZQ::LoadFontFiles();
        // The two files are DejaVu Sans and DejaVu Sans Mono. Without them the tests would fail in
        // less obvious ways, so this one stops at once.
        ASSERT_EQ(ZQ::LoadedFontFileCount(), 2);
    }
    void TearDown() override {
        ZQ::UnloadFontFaces();
        ZQ::SetSystemFontLookup(true);
    }
    // Gives null both for an index without a face and for a face of another type.
    static ZQ::CWinFontFace* Face(int32_t index) { return dynamic_cast<ZQ::CWinFontFace*>(ZQ::GetFontFace(index)); }

    // As a member, the root exists before SetUp writes the fonts into it and outlives TearDown.
    TestSupport::ScopedNativeRoot root;
};

TEST_F(FontFaceTest, DescriptionsNameFacesExactly) {
    // The text itself is the key. The same text gives the same index again, while a different
    // spacing makes a second face even though both ask for the same font.
    const int32_t a = ZQ::CreateFontFace("DejaVu Sans, 16");
    const int32_t b = ZQ::CreateFontFace("DejaVu Sans,16");  // no blank: another description
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(ZQ::CreateFontFace("DejaVu Sans, 16"), a);
    EXPECT_EQ(ZQ::FontFaceCount(), 2);
    EXPECT_EQ(ZQ::FontFaceDescription(1), "DejaVu Sans,16");
    EXPECT_EQ(ZQ::GetFontFace(2), nullptr);
    EXPECT_EQ(ZQ::GetFontFace(-1), nullptr);

    struct Case {
        const char* description;
        bool bold, italic, underline, strikeout;
        // 0 is the automatic mode used when nothing is said, 1 comes from "aa" and 2 from "noaa".
        int32_t aaMode;
        const char* made;
    };
    // Flags are found as words whatever separates them, so "bold,italic" and "aa underline" both
    // give two, and unknown words change nothing. Only the Book fonts are loaded, so bold and
    // italic are made from them, which shows as "+bold" and "+italic". Underline and strikeout do
    // not change the font that is opened.
    const Case cases[] = {
        {"DejaVu Sans, 12, bold,italic", true, true, false, false, 0, "DejaVu Sans Book +bold +italic"},
        {"DejaVu Sans Mono, 12, bold", true, false, false, false, 0, "DejaVu Sans Mono Book +bold"},
        {"DejaVu Sans, 12, noaa", false, false, false, false, 2, "DejaVu Sans Book"},
        {"DejaVu Sans, 12, aa underline", false, false, true, false, 1, "DejaVu Sans Book"},
        {"DejaVu Sans, 12, strikeout, words ignored", false, false, false, true, 0, "DejaVu Sans Book"},
    };
    for (const Case& c : cases) {
        ZQ::CWinFontFace* face = Face(ZQ::CreateFontFace(c.description));
        ASSERT_NE(face, nullptr) << c.description;
        EXPECT_EQ(face->Bold(), c.bold) << c.description;
        EXPECT_EQ(face->Italic(), c.italic) << c.description;
        EXPECT_EQ(face->Underline(), c.underline) << c.description;
        EXPECT_EQ(face->Strikeout(), c.strikeout) << c.description;
        EXPECT_EQ(face->AAMode(), c.aaMode) << c.description;
        EXPECT_EQ(face->Describe(), c.made) << c.description;
        EXPECT_EQ(face->Size(), 12);
    }
}

TEST_F(FontFaceTest, AutomaticModeAntialiasesOnlyLargeFaces) {
    ZQ::CWinFontFace* large = Face(ZQ::CreateFontFace("DejaVu Sans, 40"));
    ZQ::CWinFontFace* small = Face(ZQ::CreateFontFace("DejaVu Sans, 12"));
    ASSERT_TRUE(large && small);
    // Automatic mode goes by the ascent, not by the size asked for. These two checks make sure the
    // faces lie on either side of the limit of 20.
    EXPECT_GT(large->Ascent(), 20);
    EXPECT_LE(small->Ascent(), 20);
    // Draws one letter and returns the distinct pixel values. The row pitch is given in bytes,
    // hence 64 * 4 for 64 pixels.
    auto levels = [](ZQ::CWinFontFace* face) {
        std::vector<uint32_t> pixels(64 * 64, 0);
        face->RenderGlyphs("O", pixels.data(), 64 * 4, 64);
        std::sort(pixels.begin(), pixels.end());
        pixels.erase(std::unique(pixels.begin(), pixels.end()), pixels.end());
        return pixels;
    };
    // Empty and opaque alone would be two values; more than three means partly covered edges.
    EXPECT_GT(levels(large).size(), 3u);
    EXPECT_EQ(levels(small), (std::vector<uint32_t>{0, 0xFFFFFFFF}));
}

TEST_F(FontFaceTest, FailuresGiveIndexZeroAndAMessageEveryTime) {
    TestSupport::LogCapture log;
    // This face takes index 0, the same number a failure returns. The caller can't tell the two
    // apart by the index, so the message is the only sign of a failure.
    EXPECT_EQ(ZQ::CreateFontFace("DejaVu Sans, 16"), 0);
    // The descriptions lack the comma, name an unknown family or ask for size 0. The first is
    // given twice because a failure is not remembered: it is tried and reported again.
    for (const char* bad : {"DejaVu Sans 16", "DejaVu Sans 16", "Unknown Family, 16", "DejaVu Sans, 0"})
        EXPECT_EQ(ZQ::CreateFontFace(bad), 0) << bad;
    EXPECT_EQ(ZQ::FontFaceCount(), 1);
    const std::string text = log.Text();
    size_t count = 0;
    // The search goes on one character past each hit, so each message is counted once.
    for (size_t at = text.find("Error creating font face"); at != std::string::npos;
         at = text.find("Error creating font face", at + 1))
        ++count;
    EXPECT_EQ(count, 4u);
}

TEST_F(FontFaceTest, StyleNamesAreReplacedWholeAndReadLiterally) {
    StyleReader reader;
    // The second name contains a quote, which must reach the reader as part of the key and not end
    // the name.
    reader.styles = {{"title", "DejaVu Sans Mono, 20, bold"}, {"we\"ird", "DejaVu Sans, 14"}};
    ZQ::CWinFontFace* title = Face(ZQ::CreateFontFace("italic, style:title, noaa"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->Describe(), "DejaVu Sans Mono Book +bold");  // nothing of the caller's flags
    // The caller's "noaa" would have given 2. Only the style's own text counts, and it names no
    // mode.
    EXPECT_EQ(title->AAMode(), 0);
    EXPECT_EQ(title->Size(), 20);
    ZQ::CWinFontFace* quoted = Face(ZQ::CreateFontFace("style:we\"ird"));
    ASSERT_NE(quoted, nullptr);
    EXPECT_EQ(quoted->Size(), 14);
    // One read for each description, with the name passed on unchanged.
    EXPECT_EQ(reader.reads, (std::vector<std::string>{"FontStyles/title", "FontStyles/we\"ird"}));
    EXPECT_EQ(ZQ::FontFaceCount(), 2);
}

TEST_F(FontFaceTest, MeasuresTextsAndTheLastOverhang) {
    ZQ::CWinFontFace* face = Face(ZQ::CreateFontFace("DejaVu Sans, 24"));
    ASSERT_NE(face, nullptr);
    QAR::Box empty, space, two, one;
    // Starts at a value the call must overwrite, so the 0 below can't be a leftover.
    int32_t overhang = 99;
    face->MeasureText(empty, "", &overhang);
    EXPECT_EQ(overhang, 0);
    // The overhang is optional; null is accepted.
    face->MeasureText(space, " ", nullptr);
    EXPECT_EQ(empty.max.x, 0);
    // An empty text has no width but keeps the height of a line.
    EXPECT_EQ(empty.max.y, space.max.y);
    EXPECT_GT(empty.max.y, 0);
    EXPECT_EQ(empty.min, (QAR::Point{0, 0, QAR::NoZ}));
    EXPECT_EQ(empty.max.z, QAR::NoZ);

    face->MeasureText(two, "Af", &overhang);
    face->MeasureText(one, "A", nullptr);
    Fnt::Library library;
    library.SetSystemLookup(false);
    ASSERT_TRUE(library.AddFontFile(TestSupport::DejaVuSansBytes()));
    Fnt::FaceRequest request;
    request.family = "DejaVu Sans";
    request.pixelSize = 24;
    auto direct = library.OpenFace(request);
    Fnt::GlyphMetrics a, f;
    ASSERT_TRUE(direct->Glyph(U'A', a) && direct->Glyph(U'f', f));
    // The width is the plain sum of the advances. The part of the last glyph beyond its advance is
    // not in it and is reported as the overhang.
    EXPECT_EQ(two.max.x, a.advance + f.advance);
    EXPECT_EQ(one.max.x, a.advance);
    // The distance between the right edge of the last glyph's ink and its advance. An origin of 0,
    // a width of 10 and an advance of 8 would give 2.
    EXPECT_EQ(overhang, std::abs(f.originX + f.width - f.advance));
    EXPECT_GT(overhang, 0);  // the hook of an 'f' reaches past its advance
}

TEST_F(FontFaceTest, GlyphsAreCutAtTheBufferEdges) {
    ZQ::CWinFontFace* face = Face(ZQ::CreateFontFace("DejaVu Sans, 40"));
    ASSERT_NE(face, nullptr);
    // A capital with two marks above it reaches over the ascent: its upper rows fall above the buffer.
    Fnt::Library library;
    library.SetSystemLookup(false);
    ASSERT_TRUE(library.AddFontFile(TestSupport::DejaVuSansBytes()));
    Fnt::FaceRequest request;
    request.family = "DejaVu Sans";
    request.pixelSize = 40;
    auto direct = library.OpenFace(request);
    ASSERT_TRUE(direct);
    Fnt::GlyphBitmap glyph;
    ASSERT_TRUE(direct->Render(U'\u01D7', true, glyph));
    const int32_t ascent = direct->Metrics().ascent;
    // The baseline lies ascent rows below the top of the buffer, so a glyph reaching higher loses
    // the difference. A top at 41 over an ascent of 38 would lose 3 rows.
    const int32_t above = glyph.metrics.originY - ascent;
    // Without a cut row the test would prove nothing about the upper edge.
    ASSERT_GT(above, 0);
    ASSERT_EQ(face->Ascent(), ascent);
    // Half the glyph's width: the right half is cut at the edge, not wrapped into the next row.
    const int32_t width = glyph.metrics.originX + glyph.metrics.width / 2, height = 12;
    std::vector<uint32_t> narrow(size_t(width) * height, 0);
    face->RenderGlyphs("\xC7\x97", narrow.data(), width * 4, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // Goes back from a buffer pixel to the glyph's own pixel. The first buffer row shows
            // glyph row "above", so gy can't be negative, while gx is negative left of the glyph.
            const int32_t gx = x - glyph.metrics.originX, gy = y + above;
            uint32_t v = 0;
            if (gx >= 0 && gx < glyph.metrics.width && gy < glyph.metrics.height)
                v = glyph.levels[size_t(gy) * size_t(glyph.metrics.width) + size_t(gx)];
            // Level 1 gives alpha 3, level 32 gives 127 and level 64 gives 255. Level 0 is handled
            // apart: the whole pixel stays 0, and 4 * 0 - 1 would wrap around.
            const uint32_t expected = v ? (((4 * v - 1) << 24) | 0xFFFFFFu) : 0;
            EXPECT_EQ(narrow[size_t(y) * width + x], expected) << x << "," << y;
        }
    // Level 64 is opaque white; every other covered level has alpha 4v - 1.
    std::vector<uint32_t> roomy(64 * 64, 0);
    face->RenderGlyphs("a", roomy.data(), 64 * 4, 64);
    bool sawFull = false, sawPartial = false;
    for (uint32_t p : roomy) {
        if (!p) continue;
        EXPECT_EQ(p & 0xFFFFFF, 0xFFFFFFu);
        // 4v - 1 leaves 3 in the two lowest bits for every level from 1 up.
        EXPECT_EQ((p >> 24) & 3, 3u);
        sawFull |= p == 0xFFFFFFFF;
        sawPartial |= p != 0xFFFFFFFF;
    }
    // Both kinds must occur, or the checks in the loop could pass on a blank buffer.
    EXPECT_TRUE(sawFull && sawPartial);
}

TEST_F(FontFaceTest, InvalidUtf8IsDrawnAsReplacements) {
    ZQ::CWinFontFace* face = Face(ZQ::CreateFontFace("DejaVu Sans, 20"));
    ASSERT_NE(face, nullptr);
    QAR::Box cut, replacement;
    // The first two bytes of a three-byte sequence. They count as one replacement character
    // together, not one each; the next line measures that character, U+FFFD.
    face->MeasureText(cut, "\xE2\x82", nullptr);
    face->MeasureText(replacement, "\xEF\xBF\xBD", nullptr);
    EXPECT_EQ(cut.max.x, replacement.max.x);
    std::vector<uint32_t> pixels(64 * 32, 0);
    // A four-byte sequence cut after two bytes. Nothing is compared: the call only has to come
    // back.
    face->RenderGlyphs("\xF0\x9F", pixels.data(), 64 * 4, 32);
}

TEST_F(FontFaceTest, UnreadableAndRefusedFilesAreSkipped) {
    // Unloading also forgets the font files, so the load below reads both folders anew, with the
    // two bad files next to the good ones.
    ZQ::UnloadFontFaces();
    EXPECT_EQ(ZQ::LoadedFontFileCount(), 0);
    root.dir.Write("Fonts/broken.ttf", "not a font");
    root.dir.Write("Common/Fonts/extra.otf", std::string(64, '\0'));
    TestSupport::LogCapture log;
    ZQ::LoadFontFiles();
    // The bad files are not counted and do not stop the loading of the others.
    EXPECT_EQ(ZQ::LoadedFontFileCount(), 2);
    EXPECT_NE(ZQ::GetFontFace(ZQ::CreateFontFace("DejaVu Sans Mono, 10")), nullptr);
    // Each refused file is named once, with the reason.
    const std::string text = log.Text();
    for (const char* name : {"Fonts/broken.ttf\nnot a scalable font", "Common/Fonts/extra.otf\nnot a scalable font"}) {
        const size_t at = text.find(name);
        EXPECT_NE(at, std::string::npos) << name << "\n" << text;
        // A second hit after the first would mean the file was reported twice.
        EXPECT_EQ(text.find(name, at + 1), std::string::npos) << name;
    }
}

}  // namespace

namespace {

TEST_F(FontFaceTest, TheLayerAnswersFontCallsFromTheRegistry) {
    ZQ::IInterfaceTexts& ui = ZQ::GetUILInterface().texts;
    const int32_t index = ui.CreateFontFace("DejaVu Sans, 16");
    // The layer and the free function share one registry, so the same description gives the same
    // index through both.
    EXPECT_EQ(index, ZQ::CreateFontFace("DejaVu Sans, 16"));
    QAR::Box byIndex, direct;
    int32_t overhangA = -1, overhangB = -1;
    ui.MeasureText(index, byIndex, "Hi", &overhangA);
    ZQ::GetFontFace(index)->MeasureText(direct, "Hi", &overhangB);
    EXPECT_EQ(byIndex.max.x, direct.max.x);
    EXPECT_EQ(byIndex.max.y, direct.max.y);
    EXPECT_EQ(overhangA, overhangB);
    // The box and the overhang still hold the result for "Hi", so this shows that they are reset
    // and not just left alone.
    ui.MeasureText(99, byIndex, "Hi", &overhangA);  // no face: nothing measured
    EXPECT_TRUE(byIndex.IsEmpty());
    EXPECT_EQ(overhangA, 0);
    std::vector<uint32_t> pixels(32 * 32, 0);
    ui.RenderGlyphs(99, "Hi", pixels.data(), 32 * 4, 32);
    // An index without a face leaves the buffer as it was.
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0u), 32 * 32);
    ui.RenderGlyphs(index, "Hi", pixels.data(), 32 * 4, 32);
    EXPECT_LT(std::count(pixels.begin(), pixels.end(), 0u), 32 * 32);
}

}  // namespace

namespace {

// Underline and strikeout are solid rows at the face's positions across the characters' advances,
// over the glyphs; nothing else differs from the plain face. A buffer narrower than the text cuts
// them at its right edge.
TEST_F(FontFaceTest, UnderlineAndStrikeoutAreDrawnAtTheFacePositions) {
    Fnt::Library library;
    library.SetSystemLookup(false);
    ASSERT_TRUE(library.AddFontFile(TestSupport::DejaVuSansBytes()));
    Fnt::FaceRequest request;
    request.family = "DejaVu Sans";
    request.pixelSize = 24;
    auto direct = library.OpenFace(request);
    ASSERT_TRUE(direct);
    const Fnt::FaceMetrics& m = direct->Metrics();
    int32_t advance = 0, lineHeight = 0;
    const char32_t text[] = {U'a', U'b'};
    // Gives the width of both advances, where the rules must end, and the line height, used as the
    // buffer height.
    ASSERT_TRUE(direct->Extent(text, 2, advance, lineHeight, nullptr));
    // The underline position counts down from the baseline to the middle of the rule, so half the
    // thickness is taken off to get its top row. With ascent 22, position 3 and thickness 2 that
    // would be 24, and rows 24 and 25 are filled.
    const int32_t underTop = m.ascent + m.underlinePosition - m.underlineThickness / 2;
    // The strikeout position counts up from the baseline and already names the top row, so nothing
    // is halved.
    const int32_t strikeTop = m.ascent - m.strikeoutPosition;
    ASSERT_GE(underTop, m.ascent);  // below the baseline
    ASSERT_LT(strikeTop, m.ascent);  // above it
    // The underline has to fit into the buffer, or its lower rows would go unchecked.
    ASSERT_LT(underTop + m.underlineThickness, lineHeight);

    struct Case {
        const char* flags;
        int32_t top, rows;
    };
    const Case cases[] = {{"underline", underTop, m.underlineThickness}, {"strikeout", strikeTop, m.strikeoutThickness}};
    // The wide buffer has 8 columns past the text, which the rule must leave alone; the narrow one
    // ends in the middle of the text and cuts both glyphs and rule.
    for (const int32_t width : {advance + 8, advance / 2}) {
        const int32_t height = lineHeight;
        auto render = [&](const std::string& description) {
            std::vector<uint32_t> pixels(size_t(width) * size_t(height), 0);
            ZQ::GetFontFace(ZQ::CreateFontFace(description.c_str()))->RenderGlyphs("ab", pixels.data(), width * 4, height);
            return pixels;
        };
        // All faces ask for "aa", so the plain and the ruled one differ in nothing but the rule
        // and can be compared pixel by pixel.
        const std::vector<uint32_t> plain = render("DejaVu Sans, 24, aa");
        for (const Case& c : cases) {
            const std::vector<uint32_t> ruled = render(std::string("DejaVu Sans, 24, aa ") + c.flags);
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x) {
                    const size_t at = size_t(y) * size_t(width) + size_t(x);
                    const bool onRule = y >= c.top && y < c.top + c.rows && x < advance;
                    // On the rule a pixel is opaque white whatever the glyph left there;
                    // everywhere else it must equal the plain face's pixel.
                    EXPECT_EQ(ruled[at], onRule ? 0xFFFFFFFFu : plain[at]) << c.flags << " " << x << "," << y << " in " << width;
                }
        }
    }
}

}  // namespace
