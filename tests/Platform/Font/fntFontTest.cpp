/*
 * Exercises the font code from UTF-8 decoding up to rendered glyphs. The decoder is run on its own
 * from a table of byte strings, while the remaining tests share a fixture whose library holds a
 * single embedded font and has the system lookup turned off, so results do not depend on the fonts
 * installed on the machine. Those tests request faces by family, size and style, then check
 * metrics, advances and bitmaps against one another more than against fixed pixel values. The last
 * test checks how long font bytes live once their library or outside owner is gone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Font/fntFont.h"
#include "support/EmbeddedFonts.h"

namespace {

// A valid sequence joins the payload bits of its bytes: E2 82 AC gives 2, 02 and 2C, so 0x2000 +
// 0x80 + 0x2C = 0x20AC. An invalid one yields a single 0xFFFD however many bytes it spans, and
// decoding resumes at the next byte that can start a character.
TEST(FntUtf8, DecodesAndReplacesInvalidSequences) {
    struct Case {
        std::string text;
        std::vector<char32_t> expected;
    };
    // Hex escapes take every hex digit that follows, so the plain characters after them here are
    // ones such as x, z or an opening bracket. A letter from a to f would be swallowed into the
    // escape.
    const Case cases[] = {
        {"Ab", {U'A', U'b'}},
        {"\xC3\xA9", {0xE9}},
        {"\xE2\x82\xAC!", {0x20AC, U'!'}},
        {"\xF0\x9F\x98\x80", {0x1F600}},
        {"\x80x", {0xFFFD, U'x'}},          // stray continuation byte
        {"\xC0\xAFz", {0xFFFD, U'z'}},   // an overlong '/' is one replacement
        {"\xED\xA0\x80", {0xFFFD}},  // a surrogate is not a character
        {"\xED\xBF\xBF", {0xFFFD}},  // nor is the last one
        {"\xED\x9F\xBF", {0xD7FF}},  // the characters just below and above them are
        {"\xEE\x80\x80", {0xE000}},
        {"\xF4\x8F\xBF\xBF", {0x10FFFF}},  // the last code point, and one past it
        {"\xF4\x90\x80\x80", {0xFFFD}},
        {"a\xE2\x82", {U'a', 0xFFFD}},      // cut at the end: nothing past it is read
        {"\xE2(", {0xFFFD, U'('}},          // a sequence broken by an ASCII byte keeps the byte
    };
    for (const Case& c : cases) {
        // Copied into a buffer of the exact size, so a read past the end shows under the sanitizer.
        std::vector<char> exact(c.text.begin(), c.text.end());
        std::vector<char32_t> out;
        Fnt::DecodeUtf8(exact.data(), exact.size(), out);
        EXPECT_EQ(out, c.expected) << c.text;
    }
}

// The test framework builds a new fixture for each test, so a test may remove the fonts without
// affecting the others.
class FntLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        library.SetSystemLookup(false);
        std::vector<std::string> families;
        ASSERT_TRUE(library.AddFontFile(TestSupport::DejaVuSansBytes(), &families));
        // The reported name carries the style, Book, although faces are requested as plain "DejaVu
        // Sans".
        ASSERT_EQ(families, std::vector<std::string>{"DejaVu Sans Book"});
    }
    // The result is null when no face can be opened, so callers check it before use.
    std::unique_ptr<Fnt::Face> Open(const char* family, int32_t size, bool bold = false, bool italic = false) {
        Fnt::FaceRequest request;
        request.family = family;
        request.pixelSize = size;
        request.bold = bold;
        request.italic = italic;
        return library.OpenFace(request);
    }
    Fnt::Library library;
};

TEST_F(FntLibraryTest, FindsAddedFamiliesWithoutCaseAndNothingElseWithoutTheSystem) {
    EXPECT_NE(Open("DejaVu Sans", 16), nullptr);
    EXPECT_NE(Open("dejavu sans", 16), nullptr);
    EXPECT_EQ(Open("Arial", 16), nullptr);
    EXPECT_EQ(Open("DejaVu Sans", 0), nullptr);
    EXPECT_EQ(Open("DejaVu Sans", 5000), nullptr);
    EXPECT_EQ(library.FontFileCount(), 1u);
    library.RemoveFontFiles();
    EXPECT_EQ(Open("DejaVu Sans", 16), nullptr);
}

TEST_F(FntLibraryTest, RefusesBytesThatAreNoFont) {
    EXPECT_FALSE(library.AddFontFile({}));
    EXPECT_FALSE(library.AddFontFile(std::vector<uint8_t>(300, 0x41)));
    // These 200 bytes begin like a real font, so looking at the opening bytes alone would not be
    // enough to refuse them.
    std::vector<uint8_t> cut = TestSupport::DejaVuSansBytes();
    cut.resize(200);
    EXPECT_FALSE(library.AddFontFile(std::move(cut)));
    EXPECT_EQ(library.FontFileCount(), 1u);
}

TEST_F(FntLibraryTest, MetricsFollowTheEmSize) {
    auto small = Open("DejaVu Sans", 12);
    auto large = Open("DejaVu Sans", 40);
    ASSERT_TRUE(small && large);
    // The bound of 20 lies between the two em sizes, 12 and 40, so a face that ignored the
    // requested size would fail one of the checks.
    EXPECT_LE(small->Metrics().ascent, 20);
    EXPECT_GT(large->Metrics().ascent, 20);
    for (const Fnt::Face* face : {small.get(), large.get()}) {
        const Fnt::FaceMetrics& m = face->Metrics();
        EXPECT_EQ(m.height, m.ascent + m.descent);
        // Descent is a positive distance, which is why height is a sum and not a difference.
        EXPECT_GT(m.descent, 0);
        EXPECT_GT(m.underlinePosition, 0);
        EXPECT_GE(m.underlineThickness, 1);
        EXPECT_GT(m.strikeoutPosition, 0);
        EXPECT_LT(m.strikeoutPosition, m.ascent);
    }
}

TEST_F(FntLibraryTest, ExtentSumsTheAdvances) {
    auto face = Open("DejaVu Sans", 16);
    ASSERT_TRUE(face);
    const std::u32string text = U"Hello";
    std::vector<int32_t> cumulative;
    int32_t width = 0, height = 0;
    ASSERT_TRUE(face->Extent(text.data(), text.size(), width, height, &cumulative));
    ASSERT_EQ(cumulative.size(), text.size());
    int32_t sum = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        Fnt::GlyphMetrics g;
        ASSERT_TRUE(face->Glyph(text[i], g));
        sum += g.advance;
        // Each entry includes its own character's advance, so the last one equals the full width.
        EXPECT_EQ(cumulative[i], sum);
    }
    EXPECT_EQ(width, sum);
    EXPECT_EQ(height, face->Metrics().height);
}

TEST_F(FntLibraryTest, RendersSixtyFiveLevelsOrOneBit) {
    auto face = Open("DejaVu Sans", 24);
    ASSERT_TRUE(face);
    Fnt::GlyphBitmap gray, mono;
    ASSERT_TRUE(face->Render(U'\u2588', true, gray));  // full block: solid ink inside
    ASSERT_TRUE(face->Render(U'o', false, mono));
    ASSERT_FALSE(gray.levels.empty());
    EXPECT_EQ(*std::max_element(gray.levels.begin(), gray.levels.end()), 64);
    EXPECT_EQ(gray.levels.size(), size_t(gray.metrics.width) * size_t(gray.metrics.height));
    for (uint8_t v : mono.levels) EXPECT_LE(v, 1);
    // Without this check an empty bitmap would pass the loop above.
    EXPECT_NE(std::count(mono.levels.begin(), mono.levels.end(), 1), 0);
    Fnt::GlyphBitmap space;
    ASSERT_TRUE(face->Render(U' ', true, space));
    EXPECT_TRUE(space.levels.empty());
    EXPECT_GT(space.metrics.advance, 0);
}

TEST_F(FntLibraryTest, MakesMissingStylesSynthetically) {
    auto regular = Open("DejaVu Sans", 24);
    auto bold = Open("DejaVu Sans", 24, true, false);
    auto italic = Open("DejaVu Sans", 24, false, true);
    ASSERT_TRUE(regular && bold && italic);
    EXPECT_EQ(regular->Describe(), "DejaVu Sans Book");
    EXPECT_EQ(bold->Describe(), "DejaVu Sans Book +bold");
    EXPECT_EQ(italic->Describe(), "DejaVu Sans Book +italic");
    Fnt::GlyphBitmap r, b, i;
    ASSERT_TRUE(regular->Render(U'l', true, r));
    ASSERT_TRUE(bold->Render(U'l', true, b));
    ASSERT_TRUE(italic->Render(U'l', true, i));
    // The letter is a single upright stem, so added weight shows directly as width.
    EXPECT_GT(b.metrics.width, r.metrics.width);
    EXPECT_GT(i.metrics.width, r.metrics.width);  // the shear leans the stem
}

TEST_F(FntLibraryTest, FacesKeepTheirBytesPastTheLibrary) {
    std::unique_ptr<Fnt::Face> face;
    {
        Fnt::Library own;
        own.SetSystemLookup(false);
        ASSERT_TRUE(own.AddFontFile(TestSupport::DejaVuSansMonoBytes()));
        Fnt::FaceRequest request;
        request.family = "DejaVu Sans Mono";
        request.pixelSize = 17;
        face = own.OpenFace(request);
        own.RemoveFontFiles();
    }
    ASSERT_TRUE(face);
    Fnt::GlyphBitmap glyph;
    EXPECT_TRUE(face->Render(U'W', true, glyph));
    auto bytes = std::make_shared<const std::vector<uint8_t>>(TestSupport::DejaVuSansMonoBytes());
    Fnt::FaceRequest request;
    request.pixelSize = 10;
    auto direct = library.OpenFaceFromMemory(bytes, request);
    // Dropping the test's own reference leaves the face to keep the bytes alive.
    bytes.reset();
    ASSERT_TRUE(direct);
    EXPECT_TRUE(direct->Render(U'W', false, glyph));
    EXPECT_EQ(library.OpenFaceFromMemory(std::make_shared<const std::vector<uint8_t>>(10, uint8_t(1)), request), nullptr);
}

}  // namespace
