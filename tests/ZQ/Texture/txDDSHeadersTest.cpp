// DDS headers known ahead of the files: the header record, header bundles (whole and damaged) and
// texture lists.
#include <gtest/gtest.h>

#include "ZQ/Device/TextureFixture.h"
#include "ZQ/Texture/txDDSHeaders.h"
#include "support/LogCapture.h"

using namespace ZQ;
using TestSupport::AppendLE32;
using TestSupport::BuildStringIndex;
using TestSupport::Named;
using ZQTest::DDSHeader;
using ZQTest::HeaderRecords;

namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(DDSHeaderRecord, FormatByPixelFormat) {
    // The flags decide which other field counts: with 0x4 the format comes from the four-character
    // code, with 0x40 from the bit count, and the extra bit in 0x41 changes nothing.
    struct Case {
        uint32_t pixelFlags, fourCC, bits;
        D3D9::Format expected;
    };
    const Case cases[] = {
        {0x4, uint32_t(D3D9::Format::DXT1), 0, D3D9::Format::DXT1},
        {0x4, uint32_t(D3D9::Format::DXT2), 0, D3D9::Format::DXT2},
        {0x4, uint32_t(D3D9::Format::DXT4), 0, D3D9::Format::DXT4},
        {0x4, D3D9::FourCC('A', 'T', 'I', '2'), 0, D3D9::Format::Unknown},
        {0x40, 0, 16, D3D9::Format::A4R4G4B4},
        {0x41, 0, 24, D3D9::Format::R8G8B8},
        {0x40, 0, 32, D3D9::Format::A8R8G8B8},
        {0x40, 0, 8, D3D9::Format::Unknown},
        {0x20000, 0, 32, D3D9::Format::Unknown},
    };
    for (const Case& c : cases) {
        std::string h = DDSHeader(D3D9::Format::DXT1, 8, 8, 1);
        std::string fields;
        AppendLE32(fields, c.pixelFlags);
        AppendLE32(fields, c.fourCC);
        AppendLE32(fields, c.bits);
        // Three little-endian words, 12 bytes, overwrite the pixel format's flags, code and bit
        // count, which begin at byte 80 of the file; the rest of the header stays valid.
        h.replace(80, 12, fields);
        DDSHeaderInfo info;
        // A format that is not known does not make the header invalid: parsing succeeds and
        // answers Unknown, so callers have to look at the format themselves.
        ASSERT_TRUE(ParseDDSHeader(Bytes(h), h.size(), info));
        EXPECT_EQ(info.format, c.expected) << c.pixelFlags << " " << c.bits;
    }
    DDSHeaderInfo info;
    const std::string chain = DDSHeader(D3D9::Format::DXT5, 64, 32, 7);
    ASSERT_TRUE(ParseDDSHeader(Bytes(chain), chain.size(), info));
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(info.height, 32u);
    EXPECT_EQ(info.mipCount, 7u);
    std::string noCount = chain;
    // Byte 10 is the third byte of the little-endian flags at offset 8, so all flags in bits 16 to
    // 23 go. The count field still says 7, but without its flag it is ignored and the file has one
    // level.
    noCount[10] = 0;  // clears the mip-count flag (0x20000)
    ASSERT_TRUE(ParseDDSHeader(Bytes(noCount), noCount.size(), info));
    EXPECT_EQ(info.mipCount, 1u);
    std::string badSize = chain;
    // The size field after the magic must be 124; a file with another value is not taken for a DDS
    // file.
    badSize[4] = 100;
    EXPECT_FALSE(ParseDDSHeader(Bytes(badSize), badSize.size(), info));
    // One byte less than the 128 of magic and header is refused, although the string behind the
    // pointer is longer: the length passed in is what counts.
    EXPECT_FALSE(ParseDDSHeader(Bytes(chain), 127, info));
    EXPECT_FALSE(ParseDDSHeader(Bytes(std::string(128, 'D')), 128, info));
}

// Walks a bundle and answers the names it visited, or the fault.
std::vector<std::string> Walk(const std::string& strings, const std::string& headers, BundleFault* fault = nullptr) {
    std::vector<std::string> names;
    const BundleWalk walk = WalkHeaderBundle(Bytes(strings), strings.size(), Bytes(headers), headers.size(),
                                             [&](const char* name, const uint8_t*) { names.emplace_back(name); });
    if (fault) *fault = walk.fault;
    // The walk's own count must agree with the number of calls made, also when the bundle is
    // refused and both are 0.
    EXPECT_EQ(walk.walked, names.size());
    return names;
}

TEST(DDSHeaderBundles, DamagedBundlesAreBoundedOrRefused) {
    const std::string record = DDSHeader(D3D9::Format::DXT1, 8, 8, 1);
    const std::string two = HeaderRecords({record, record});
    // Unsorted hashes are fine: a bundle is walked, never searched.
    const std::string strings = BuildStringIndex({Named("b.dds", 1), Named("a.dds", 0)});
    // Names come in stored order, b before a, each with the record its value points at.
    EXPECT_EQ(Walk(strings, two), (std::vector<std::string>{"b.dds", "a.dds"}));
    // Only min(2 strings, 1 record) = 1 string is visited. That is b.dds, whose value 1 has no
    // record, so it is skipped; a.dds lies behind the limit and is not reached.
    EXPECT_EQ(Walk(strings, HeaderRecords({record})), std::vector<std::string>{}) << "value 1 is beyond one record";
    EXPECT_EQ(Walk(BuildStringIndex({Named("a.dds", 0), Named("b.dds", 0), Named("c.dds", 1)}), two),
              (std::vector<std::string>{"a.dds", "b.dds"}))
        << "min(strings, records)";
    EXPECT_EQ(Walk(strings, two + std::string(127, 'x')).size(), 2u) << "a cut record is no record";

    struct Case {
        const char* what;
        std::string strings, headers;
        BundleFault fault;
    };
    // Each damaged copy differs from a good one in a single byte, so a refusal can be traced to
    // the one check that byte concerns.
    std::string countBeyond = strings;
    countBeyond[8] = 50;
    std::string offsetBeyond = strings;
    offsetBeyond[32 + 8] = char(200);
    std::string unterminated = strings;
    // The final byte ends the last name. Without it, reading that name as a C string would run
    // past the buffer, so the bundle is refused before anything is visited.
    unterminated.back() = 'x';
    std::string badMagic = two;
    badMagic[0] = 'X';
    // The fault says which of the two files is bad. In the companion cases the string set is
    // whole, so the header file has to be checked on its own before the first name is handed out.
    const Case cases[] = {
        {"count beyond the image", countBeyond, two, BundleFault::StringSet},
        {"name offset beyond the names", offsetBeyond, two, BundleFault::StringSet},
        {"last name unterminated", unterminated, two, BundleFault::StringSet},
        {"string set cut", strings.substr(0, 20), two, BundleFault::StringSet},
        {"companion version 1", strings, HeaderRecords({record}, 1), BundleFault::Companion},
        {"companion magic", strings, badMagic, BundleFault::Companion},
        {"companion cut", strings, two.substr(0, 6), BundleFault::Companion},
    };
    for (const Case& c : cases) {
        BundleFault fault = BundleFault::None;
        EXPECT_TRUE(Walk(c.strings, c.headers, &fault).empty()) << c.what;
        EXPECT_EQ(fault, c.fault) << c.what;
    }
}

class HeaderBundleTest : public ZQTest::TextureTest {};

TEST_F(HeaderBundleTest, BundlesFillTheCacheUnderResolvedNames) {
    // Makes tex/a.dds a known name, although no such file is written. The bundle below asks for
    // Tex/A.TGA, which resolves to it only if the lists are read before the bundles.
    Write("texlst/all.lst", "Tex/A.dds\r\n");
    Write("tex/b.dds", "x");
    // This becomes record 1, the one tex/b.dds points at. Only its magic is spoilt, so the bundle
    // as a whole stays good and just this header is left out.
    std::string noMagic = DDSHeader(D3D9::Format::DXT1, 8, 8, 1);
    noMagic[0] = 'X';
    Write("Materials/one.hdrbin",
          BuildStringIndex({Named("Tex/A.TGA", 0), Named("tex/b.dds", 1), Named("tex/nowhere.dds", 0)}));
    Write("Materials/one.hdrbin.headers", HeaderRecords({DDSHeader(D3D9::Format::DXT5, 32, 16, 6), noMagic}));
    // The record for tex/b.dds is good here, but the companion's version 1 refuses the whole file;
    // otherwise tex/b.dds would be in the cache after all.
    Write("Materials/old.hdrbin", BuildStringIndex({Named("tex/b.dds", 0)}));
    Write("Materials/old.hdrbin.headers", HeaderRecords({DDSHeader(D3D9::Format::DXT1, 8, 8, 1)}, 1));
    Write("Materials/junk.hdrbin", "not a string set");
    Write("Materials/junk.hdrbin.headers", HeaderRecords({}));
    Write("Materials/alone.hdrbin", BuildStringIndex({Named("tex/b.dds", 0)}));  // no companion
    // Has to exist before the loading starts, since the messages of that call are what is checked.
    TestSupport::LogCapture log;
    textures->LoadTextureLists();
    const DDSHeaderInfo* a = LowLevel().Headers().Cached(QAR::StrID("tex/a.dds"));
    ASSERT_NE(a, nullptr) << "the .tga name stands for its listed .dds sibling";
    EXPECT_EQ(a->width, 32u);
    EXPECT_EQ(a->format, D3D9::Format::DXT5);
    EXPECT_EQ(LowLevel().Headers().Cached(QAR::StrID("tex/b.dds")), nullptr) << "a record without \"DDS \"";
    // Just tex/a.dds got in: neither the refused bundles nor the one without a companion added a
    // header.
    EXPECT_EQ(LowLevel().Headers().Count(), 1u);
    const std::string text = log.Text();
    EXPECT_NE(text.find("Invalid header of DDS headers file Materials/old.hdrbin.headers"), std::string::npos) << text;
    EXPECT_NE(text.find("Failed parsing of DDS header SSV Materials/junk.hdrbin"), std::string::npos) << text;
    // A string set without a companion is passed over silently, unlike a damaged one.
    EXPECT_EQ(text.find("alone"), std::string::npos) << text;
}

TEST(TextureLists, LinesSplitAtEveryBreak) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // Any run of \r and \n in any mix counts as one break, so blank lines are never reported.
    // Spaces belong to the name, and a last line without a break still counts.
    const Case cases[] = {
        {"a.dds\r\nb.dds\r\n", {"a.dds", "b.dds"}},
        {"\r\n\r\na\n\n\rb\rc", {"a", "b", "c"}},
        {" spaced name ", {" spaced name "}},
        {"", {}},
        {"\r\n", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        SplitTextureList(c.text, [&](std::string_view line) { lines.emplace_back(line); });
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}

TEST_F(HeaderBundleTest, ListsAndBillboardsNameTheKnownFiles) {
    // Listed names are known in lower case, whether or not the file exists; neither of these two
    // is written to disk.
    Write("texlst/a.lst", "Foo/Bar.DDS\r\n\r\nother/x.tga\n");
    Write("texlst/empty.lst", "");
    // Only the ending .lst makes a list, so the name in this file must stay unknown.
    Write("texlst/skip.txt", "not/listed.dds\n");
    // Known without being listed anywhere: the billboard file is found by its own name in the
    // texture folder.
    Write("Textures/Billboard_Trees.dds", "x");
    textures->LoadTextureLists();
    for (const char* known : {"foo/bar.dds", "other/x.tga", "textures/billboard_trees.dds"})
        EXPECT_TRUE(LowLevel().IsKnownFile(known)) << known;
    EXPECT_FALSE(LowLevel().IsKnownFile("not/listed.dds"));
    // The blank line in a.lst and the empty list must not make the empty name a known one.
    EXPECT_FALSE(LowLevel().IsKnownFile(""));
    // No foo/bar.tga is listed, so the name falls to its .dds sibling.
    EXPECT_EQ(LowLevel().ResolveFileName(QAR::StrID("foo/bar.tga")), QAR::StrID("foo/bar.dds"));
}

}  // namespace
