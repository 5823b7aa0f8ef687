/*
 * Pins the text helpers to fixed expected values: comparison and hashing without regard to case,
 * paths, wildcards, source references in messages, packed colours, UTF conversion and Base64. The
 * tests share no fixture; where a helper fills a caller's buffer, the test declares that buffer
 * itself and reads it back. The UTF converters return null on success and an Err value on failure,
 * while the Base64 decoder returns a byte count. Several cases sit one byte either side of a
 * limit, so a changed size rule shows up there first.
 */
#include "QAR/crString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace QAR;

TEST(StringCompare, HighBytesOrderBeforeAsciiInNoCaseButAfterInStricmp) {
    // As a signed char 0xE9 is -23 and sorts before 'a' (97); as an unsigned byte it is 233 and
    // sorts after it. Data sorted with one order must not be searched with the other, or names
    // with high bytes are missed.
    const char e9[] = "\xE9";
    EXPECT_TRUE(LessNoCase(e9, "a"));
    EXPECT_FALSE(LessNoCase("a", e9));
    EXPECT_FALSE(LessStricmp(e9, "a"));
    EXPECT_TRUE(LessStricmp("a", e9));
    EXPECT_LT(CompareNoCase(e9, "a", 1), 0);
}

TEST(StringCompare, CaseFoldsAsciiOnlyAndShorterPrefixOrdersFirst) {
    EXPECT_EQ(CompareNoCase("MAP.lua", "map.LUA", 7), 0);
    EXPECT_NE(CompareNoCase("\xC9", "\xE9", 1), 0);  // no folding beyond ASCII
    // The counts are upper limits. "abc" cut to 2 equals "AB", while a limit of 10 on "ab" ends at
    // the terminator, so the shorter text orders first.
    EXPECT_EQ(CompareStringNoCase("abc", 2, "AB", 2), 0);
    EXPECT_EQ(CompareStringNoCase("ab", 10, "abc", 3), -1);
    EXPECT_EQ(CompareStringNoCase("abcd", 10, "ABC", 3), 1);
    EXPECT_FALSE(LessNoCase("Abc", "aBC"));
    EXPECT_TRUE(LessNoCase("ab", "abc"));
    EXPECT_TRUE(LessStricmp("ab", "ABC"));
    EXPECT_FALSE(LessStricmp("ABC", "abc"));
    EXPECT_TRUE(CharEqualNoCase('q', 'Q'));
    // '[' (0x5B) and '{' (0x7B) differ by 0x20 just as 'Q' and 'q' do, so folding by that bit
    // without a range check would fail here.
    EXPECT_FALSE(CharEqualNoCase('[', '{'));
    EXPECT_TRUE(EqualNoCase("Data/MAP.lua", "data/map.LUA"));
    EXPECT_FALSE(EqualNoCase("map", "maps"));
    EXPECT_FALSE(EqualNoCase("\xC9", "\xE9"));
    EXPECT_FALSE(EqualNoCase("@", "`"));  // neighbours of the letters do not fold
    // The views carry an explicit length of 3, so the zero in the middle is compared like other
    // bytes and the letters after it still count.
    EXPECT_TRUE(EqualNoCase(std::string_view("a\0B", 3), std::string_view("A\0b", 3)));
    EXPECT_EQ(ToUpperAscii('q'), 'Q');
    EXPECT_EQ(ToUpperAscii('{'), '{');
    EXPECT_EQ(ToUpperAscii('\xE9'), '\xE9');

    std::map<std::string, int, NoCaseLess> byName{{"Tree", 1}};
    EXPECT_EQ(byName.count("TREE"), 1u);
}

TEST(StringHash, NoCaseHashIgnoresCaseAndSamplesLongTexts) {
    EXPECT_EQ(HashNoCase(""), 0xDEADBEEFu);
    EXPECT_EQ(HashNoCase("Entity"), HashNoCase("ENTITY"));
    EXPECT_EQ(HashNoCase("a"), 0xDEADBEEFu + 'a');
    // 17 characters: step 2, positions 0, 2, .., 14 are summed, odd positions and 16 are not.
    const std::string a = "aXaXaXaXaXaXaXaXa";
    std::string b = a;
    // Changes just the positions the sampling skips: eight odd ones and the last. The texts then
    // differ in nine places and still hash alike, so equal hashes do not prove equal names and a
    // lookup has to compare the texts too.
    for (size_t i = 1; i < b.size(); i += 2) b[i] = 'z';
    b[16] = 'q';
    EXPECT_EQ(HashNoCase(a), HashNoCase(b));
    EXPECT_EQ(HashNoCase(a), 0xDEADBEEFu + 8u * 'a');
    // Bytes above 0x7F add negative amounts.
    EXPECT_EQ(HashNoCase("\xFF"), 0xDEADBEEFu - 1u);
}

TEST(StringHash, SuperFastHashGoldenValues) {
    struct Case {
        const char* text;
        uint32_t length;
        uint32_t hash;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"a", 1, 0x4866210B},
        {"\x80", 1, 0xB0FD084B},  // the odd byte is unsigned
        {"ab", 2, 0x8D55535E},
        {"abc", 3, 0x1D272C17},
        {"abcd", 4, 0x1CB7712C},
        {"hello world", 11, 0x0721B312},
        {"Data/Script.lua", 15, 0x6EDEDA8E},
    };
    for (const Case& c : cases) EXPECT_EQ(SuperFastHash(c.text, c.length), c.hash) << c.text;
    // A null text gives 0 even with a length of 5, so its hash cannot be told from that of an
    // empty text.
    EXPECT_EQ(SuperFastHash(nullptr, 5), 0u);
}

TEST(StringPaths, NamesExtensionsJoinAndSplit) {
    EXPECT_STREQ(GetFileNameFromPath("Data/Scripts\\Map.lua"), "Map.lua");
    EXPECT_STREQ(GetFileNameFromPath("Map.lua"), "Map.lua");
    // An empty path gives null, not "", so a caller has to test the result before using it as
    // text. A name without a dot does the same for the extension below.
    EXPECT_EQ(GetFileNameFromPath(""), nullptr);
    EXPECT_STREQ(GetFileExtension("a.b/c.tar.gz"), "gz");
    EXPECT_EQ(GetFileExtension("README"), nullptr);
    // JoinPath takes the file name first and the folder second; PathJoin further down takes them
    // the other way round.
    EXPECT_EQ(JoinPath("x.lua", "Data"), "Data/x.lua");
    EXPECT_EQ(JoinPath("x.lua", "Data/"), "Data/x.lua");
    EXPECT_EQ(JoinPath("x.lua", "Data\\"), "Data\\x.lua");
    EXPECT_EQ(JoinPath("x.lua", ""), "x.lua");
    EXPECT_EQ(JoinPath("x.lua", nullptr), "x.lua");
    // The engine's own join knows '/' only: a '\\' at the end of a folder is part of a name on Linux.
    EXPECT_EQ(PathJoin("Data", "x.lua"), "Data/x.lua");
    EXPECT_EQ(PathJoin("/", "tmp"), "/tmp");
    EXPECT_EQ(PathJoin("Data\\", "x.lua"), "Data\\/x.lua");
    EXPECT_EQ(PathJoin("", "x.lua"), "x.lua");
    // An empty name still gets the separator, which makes a folder prefix, whereas an empty folder
    // adds none.
    EXPECT_EQ(PathJoin("Data", ""), "Data/");

    std::vector<std::string> pieces;
    // Each character of the second argument separates on its own, and empty pieces are dropped,
    // whether they come from leading, doubled or trailing separators.
    SplitString(",,a,,b,", ",", pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b"}));
    pieces.clear();
    SplitString("one two\tthree", " \t", pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(ToLowerCase("MiXeD\xC9"), "mixed\xC9");
}

TEST(StringFormat, FormatsAndCutsLongResults) {
    // The double dash is the literal one followed by the minus sign of -3.
    EXPECT_EQ(FormatString("%s-%d-%02x", "a", -3, 10), "a--3-0a");
    const std::string big(20000, 'x');
    // The cut is at 16384 - 1 characters. The caller gets the shortened text with no sign that
    // 3617 characters are gone.
    EXPECT_EQ(FormatString("%s", big.c_str()).size(), 16383u);
}

TEST(StringWildcard, MatchTable) {
    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    };
    // The pattern must cover the whole text, and '?' needs exactly one character. A star may have
    // to grow after a first try: for "abcc" against "*c" the 'c' at index 2 leaves one character
    // over, so the star takes "abc" and the last 'c' matches. With "abcd" no such position exists.
    const Case cases[] = {
        {"Map.lua", "*.LUA", true},
        {"ab", "a?c", false},
        {"abc", "a?c", true},
        {"", "", true},
        {"", "*", true},
        {"a", "", false},
        {"abc", "*", true},
        {"abc", "a*", true},
        {"abcd", "*c", false},
        {"abcc", "*c", true},
        {"ab", "*?b", true},
        {"b", "*?b", false},
        {"xaybzc", "*a*b*c", true},
        {"xaybzd", "*a*b*c", false},
        {"mississippi", "m*issip*", true},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*x*", false},
        {"Textures/grass_01.dds", "textures/*_??.DDS", true},
        {"Textures/grass_1.dds", "textures/*_??.DDS", false},
        {"aaa", "a*a*a*a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WildcardMatch(c.text, c.pattern), c.match) << c.text << " vs " << c.pattern;
}

TEST(StringSourceReference, FindsLastReferenceInMessages) {
    std::string name;
    int line = -1;
    const char* rest = nullptr;
    const char* msg = "Data/Script.lua:12: attempt to call a nil value";
    const char* at = ParseSourceReference("lua", msg, name, line, rest);
    ASSERT_EQ(at, msg);
    EXPECT_EQ(name, "Data/Script.lua");
    EXPECT_EQ(line, 12);
    ASSERT_NE(rest, nullptr);
    // The name has 15 characters and ":12" adds 3, so the rest starts at offset 18, on the colon
    // before the message.
    EXPECT_EQ(rest, msg + 18);
    EXPECT_EQ(*rest, ':');

    // The last reference wins; the parenthesised form skips spaces around the number.
    const char* two = "error in a.lua:1 called from x/b.lua ( 345 ) here";
    at = ParseSourceReference("lua", two, name, line, rest);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(name, "x/b.lua");
    EXPECT_EQ(line, 345);
    EXPECT_STREQ(rest, " here");

    EXPECT_EQ(ParseSourceReference("lua", "no reference 12 here", name, line, rest), nullptr);
    // Twelve digits do not fit a 32-bit int, so the text counts as holding no reference instead of
    // giving a wrapped line number.
    EXPECT_EQ(ParseSourceReference("lua", "x.lua:123456789012", name, line, rest), nullptr);
    EXPECT_EQ(ParseSourceReference("lua", "", name, line, rest), nullptr);
    EXPECT_EQ(ParseSourceReference("lua", "x.LUA:3", name, line, rest), nullptr);  // case-sensitive
}

TEST(StringColour, LerpAndPackedHsv) {
    // The four bytes, alpha included, blend separately and the fraction is dropped: 255 * 0.5 =
    // 127.5 becomes 0x7F.
    EXPECT_EQ(LerpColor(0x00000000, 0xFFFFFFFF, 0.5f), 0x7F7F7F7Fu);
    EXPECT_EQ(LerpColor(0xFF102030, 0x00102030, 1.0f), 0x00102030u);
    EXPECT_EQ(LerpColor(0x11223344, 0x55667788, 0.0f), 0x11223344u);

    // Hue starts at bit 20, saturation at bit 10 and value at bit 0, with 1023 as the full amount
    // of the last two. A sector spans 170 hue steps: 340 / 170 = 2, 680 / 170 = 4, and 1020 / 170
    // = 6 lies past the last sector and gives black.
    EXPECT_EQ(PackedHsvToRgb(1023), 0xFFFFFFu);                            // saturation 0
    EXPECT_EQ(PackedHsvToRgb(1023u << 10 | 1023), 0xFF0000u);              // pure red, hue 0
    EXPECT_EQ(PackedHsvToRgb(340u << 20 | 1023u << 10 | 1023), 0x00FF00u);  // sector 2 starts at green
    EXPECT_EQ(PackedHsvToRgb(680u << 20 | 1023u << 10 | 1023), 0x0000FFu);  // sector 4 at blue
    EXPECT_EQ(PackedHsvToRgb(1020u << 20 | 1023u << 10 | 1023), 0u);        // sector 6
}

TEST(StringUtf, Utf16ToUtf8EncodesEachUnitAndReportsOverflow) {
    const char16_t text[] = {u'A', 0x00E9, 0x20AC, 0};
    char buf[16];
    ASSERT_EQ(Utf16ToUtf8(text, buf, buf + sizeof(buf)), nullptr);
    EXPECT_STREQ(buf, "A\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(Utf16ToUtf8String(text), "A\xC3\xA9\xE2\x82\xAC");

    // Exactly 6 bytes plus the terminator fit in 7; one byte short fails and keeps what was written.
    char small[7];
    EXPECT_EQ(Utf16ToUtf8(text, small, small + 7), nullptr);
    // Overwrites the result of the call before, so the bytes compared below must come from the
    // failing call. That call leaves six bytes and no terminator, so the buffer is not a C string
    // then.
    std::memset(small, 0x55, sizeof(small));
    EXPECT_EQ(Utf16ToUtf8(text, small, small + 6), Err::Utf8Overflow);
    EXPECT_EQ(std::memcmp(small, "A\xC3\xA9\xE2\x82\xAC", 6), 0);
    EXPECT_STREQ(FindThreadErrorSlot(), "UTF8 buffer overflow -> no other information available");
}

TEST(StringUtf, Utf8ToUtf16DecodesCountsAndStopsAtZero) {
    char16_t out[8];
    ASSERT_EQ(Utf8ToUtf16("A\xC3\xA9\xE2\x82\xAC", out, out + 8, -1), nullptr);
    EXPECT_EQ(out[0], u'A');
    EXPECT_EQ(out[1], 0x00E9);
    EXPECT_EQ(out[2], 0x20AC);
    EXPECT_EQ(out[3], 0);
    // The terminator needs a unit of its own.
    EXPECT_EQ(Utf8ToUtf16("abc", out, out + 3, -1), Err::Utf8Overflow);
    // With a count of 3 in place of -1 no terminator is asked for, so three units are enough.
    EXPECT_EQ(Utf8ToUtf16("abc", out, out + 3, 3), nullptr);
    // A sequence cut by the terminator never reads past it.
    const char cut[] = {'\xE2', '\x82', 0, 'X', 0};
    // The lead byte announces three bytes but the zero comes third. One unit is stored for the
    // broken sequence, then the terminator; the 'X' behind the zero would show up in out[1] if
    // decoding ran on.
    ASSERT_EQ(Utf8ToUtf16(cut, out, out + 8, -1), nullptr);
    EXPECT_EQ(out[1], 0);

    EXPECT_EQ(Utf8Length("A\xC3\xA9\xE2\x82\xAC"), 3u);
    const char* s = "A\xC3\xA9\xE2\x82\xAC";
    // Steps count characters, not bytes: two characters take 1 + 2 = 3 bytes, and one step back
    // from the end skips the 3-byte one. Steps beyond either end stop there.
    EXPECT_EQ(Utf8Advance(s, s, 2), s + 3);
    EXPECT_EQ(Utf8Advance(s, s, 10), s + 6);
    EXPECT_EQ(Utf8Advance(s, s + 6, -1), s + 3);
    EXPECT_EQ(Utf8Advance(s, s + 6, -10), s);
}

TEST(StringBase64, Rfc4648Vectors) {
    const char* vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"}};
    for (auto& v : vectors) {
        const uint32_t n = uint32_t(std::strlen(v[0]));
        EXPECT_EQ(Base64Encode(v[0], n), v[1]);
        char buf[16] = {};
        const uint32_t got = Base64Decode(v[1], buf, sizeof(buf));
        EXPECT_EQ(got, n) << v[1];
        EXPECT_EQ(std::string(buf, got), v[0]);
    }
}

TEST(StringBase64, LineBreaksAndPaddingAcrossThem) {
    std::string data(57, '\x5A');
    std::string text = Base64Encode(data.data(), 57);
    // 57 bytes make 19 groups of 4 digits, 76 in all, and the feed follows at once even though no
    // digits come after it.
    ASSERT_EQ(text.size(), 77u);
    EXPECT_EQ(text[76], '\n');

    // 168 bytes: 224 digits, a feed after digit 76 and after the next 75.
    std::string more(168, '\x01');
    text = Base64Encode(more.data(), uint32_t(more.size()));
    EXPECT_EQ(text.size(), 226u);
    EXPECT_EQ(text.find('\n'), 76u);
    EXPECT_EQ(text.find('\n', 77), 152u);
    // After 76 and 75 digits, 73 of the 224 are left, too few for a third feed.
    EXPECT_EQ(text.find('\n', 153), std::string::npos);

    // 113 bytes: the last group's digits straddle the feed at 152; padding skips it.
    std::string odd(113, '\x7F');
    text = Base64Encode(odd.data(), uint32_t(odd.size()));
    // 113 bytes are 37 full groups and 2 bytes over: 151 digits, one pad and two feeds make 154.
    ASSERT_EQ(text.size(), 154u);
    EXPECT_EQ(text[152], '\n');
    EXPECT_EQ(text.substr(149), "f38\n=");

    for (const std::string& in : {data, more, odd}) {
        std::string enc = Base64Encode(in.data(), uint32_t(in.size()));
        std::vector<char> buf(in.size() + 3);
        ASSERT_EQ(Base64Decode(enc.c_str(), buf.data(), uint32_t(buf.size())), in.size());
        EXPECT_EQ(std::string(buf.data(), in.size()), in);
    }
}

TEST(StringBase64, DecodeStoresWithinCapacityAndCountsPads) {
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(Base64Decode("Zm8=", buf, 4), 2u);
    // A padded group stores its third byte as zero but leaves it out of the count, so a buffer
    // sized by the count alone has no room for that zero.
    EXPECT_EQ(std::string(buf, 3), std::string("fo\0", 3));
    EXPECT_EQ(buf[3], 'x');
    char one[1] = {'x'};
    // The result is the full decoded length even when the buffer is smaller, so a call with a null
    // buffer and capacity 0 measures the size needed.
    EXPECT_EQ(Base64Decode("Zm9vYmFy", one, 1), 6u);
    EXPECT_EQ(one[0], 'f');
    // Characters outside the alphabet, here the line break and the star, are skipped and do not
    // disturb the grouping.
    EXPECT_EQ(Base64Decode("Zm9v\r\n*YmFy", nullptr, 0), 6u);
    EXPECT_EQ(Base64Decode("====", nullptr, 0), 0u);
}
