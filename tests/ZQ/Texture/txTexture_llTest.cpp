// The low-level texture table: names resolved to files through the substitution chain, load kinds,
// sizes and formats without loading (device clamp, header cache, synchronous header reads), DDS
// header binding, whole-file loads and the dump.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ZQ/Device/TextureFixture.h"
#include "support/LogCapture.h"

using namespace ZQ;
using ZQTest::DDSFile;
using ZQTest::DDSHeader;
using ZQTest::PlainTGA;

namespace {

// These tests drive the texture table through its public calls and then read back the entry
// fields, the log or the header cache. The name resolution cases build a private table over a
// fresh temporary root, while the fixture's tests write files first and then use the shared table
// from LowLevel(). An entry typically goes from AddTexture, which gives an id, to GetEntry for its
// size and format, and to GetDeviceTexture or ProcessAsyncLoads for the texture itself. Many
// checks therefore depend on the order of calls, since asking for a texture too early changes the
// state being tested.
class TextureLowLevelTest : public ZQTest::TextureTest {};

TEST(TextureResolution, SubstitutionChain) {
    struct Case {
        const char* what;
        std::vector<std::string> listed, disk;
        const char* set;
        const char* name;
        const char* expected;
    };
    // Listed names are only announced to the table and have no file on disk, whereas disk names
    // are real files nobody announced. The rows with two candidates fix the priority: for a/b.jpg
    // with a/b.png listed first and a/b.tga second, the answer is a/b.tga, so the table's own
    // extension order decides and not the order of listing.
    const Case cases[] = {
        {"listed as asked", {"foo/bar.tga"}, {}, "", "Foo/Bar.TGA", "foo/bar.tga"},
        {"a listed .dds stands for the .tga", {"foo/bar.dds"}, {}, "", "Foo/Bar.TGA", "foo/bar.dds"},
        {"listed extensions in their order", {"a/b.png", "a/b.tga"}, {}, "", "a/b.jpg", "a/b.tga"},
        {"xtex before ptc", {"a/b.ptc", "a/b.xtex"}, {}, "", "a/b.png", "a/b.xtex"},
        {"on disk as asked, any case", {}, {"A/B.png"}, "", "a/b.png", "a/b.png"},
        {"no extension, nowhere", {}, {}, "", "a/b", ""},
        {"no extension, on disk", {}, {"a/b"}, "", "a/b", "a/b"},
        {"no extension takes no sibling", {}, {"a/b.dds"}, "", "a/b", ""},
        {"the .tga sibling", {}, {"a/b.tga"}, "", "a/b.png", "a/b.tga"},
        {"the .dds sibling of a .tga", {}, {"a/b.dds"}, "", "a/b.tga", "a/b.dds"},
        {".tga before .dds", {}, {"a/b.dds", "a/b.tga"}, "", "a/b.png", "a/b.tga"},
        {"the texture set's copy", {}, {"textures/Winter/a/b.dds"}, "Winter", "a/b.dds", "textures/winter/a/b.dds"},
        {"the texture set's .tga sibling", {}, {"textures/winter/a/b.tga"}, "Winter", "a/b.dds", "textures/winter/a/b.tga"},
        {"the file before the set's copy", {}, {"a/b.dds", "textures/winter/a/b.dds"}, "Winter", "a/b.dds", "a/b.dds"},
        {"nothing anywhere", {}, {}, "Winter", "a/b.dds", ""},
    };
    for (const Case& c : cases) {
        // Root and texture set are put in place before the table and outlive it, and all three are
        // new for each case, so a file or listed name from one row cannot satisfy another.
        TestSupport::ScopedNativeRoot root;
        ZQTest::StrVarScope set(Vars::zq_TextureSet, c.set);
        for (const std::string& file : c.disk) root.dir.Write(file, "x");
        CTextureLowLevel table;
        for (const std::string& name : c.listed) table.AddKnownFile(QAR::StrID(name));
        // The asked name is lowered here, before the call, and the expected names are lower case
        // throughout, even where the file on disk was written with capitals.
        EXPECT_EQ(table.ResolveFileName(QAR::StrID(QAR::ToLowerCase(c.name))), QAR::StrID(c.expected)) << c.what;
    }
}

TEST_F(TextureLowLevelTest, KindOneStreamsDDSFilesOnly) {
    Write("t/a.dds", DDSFile(D3D9::Format::DXT1, 8, 8));
    Write("t/b.tga", PlainTGA(4, 4));
    TestSupport::LogCapture log;
    CTextureLowLevel& ll = LowLevel();
    // Both files are added as plain and loaded first, so the later request for streaming has a
    // device texture to release or to keep.
    const TextureId dds = ll.AddTexture("t/a.dds", TextureKind::Plain);
    const TextureId tga = ll.AddTexture("t/b.tga", TextureKind::Plain);
    ASSERT_NE(ll.GetDeviceTexture(dds), nullptr);
    ASSERT_NE(ll.GetDeviceTexture(tga), nullptr);
    // Asking again in another case must find the same entry; a second entry would leave the first
    // one's texture untouched and the checks below would say nothing about switching.
    EXPECT_EQ(ll.AddTexture("T/A.DDS", TextureKind::Streamed), dds);
    EXPECT_EQ(ll.AddTexture("t/b.tga", TextureKind::Streamed), tga);
    EXPECT_TRUE(ll.Entry(dds).streamed);
    EXPECT_EQ(ll.Entry(dds).device, nullptr) << "switched: its own texture is released";
    EXPECT_FALSE(ll.Entry(tga).streamed);
    EXPECT_NE(ll.Entry(tga).device, nullptr);
    // A new name is streamed at once when its file is a DDS file.
    Write("t/c.dds", DDSFile(D3D9::Format::DXT1, 8, 8));
    EXPECT_TRUE(ll.Entry(ll.AddTexture("t/c.dds", TextureKind::Streamed)).streamed);
    const std::string text = log.Text();
    EXPECT_NE(text.find("LowLevel::warring: texture t/a.dds switched to DTM"), std::string::npos) << text;
    EXPECT_EQ(text.find("t/b.tga switched"), std::string::npos) << text;
}

TEST_F(TextureLowLevelTest, SizesWithoutLoading) {
    CTextureLowLevel& ll = LowLevel();
    // A header read at once, its size clamped to the 4096-texel device.
    Write("big.dds", DDSHeader(D3D9::Format::DXT1, 8192, 2048, 1));
    // Both sides are halved together, 8192 x 2048 to 4096 x 1024, so the proportions survive
    // although only the width exceeds the limit.
    const TextureEntry& big = ll.GetEntry(ll.AddTexture("big.dds", TextureKind::Plain));
    EXPECT_EQ(big.width, 4096);
    EXPECT_EQ(big.height, 1024);
    EXPECT_EQ(big.format, D3D9::Format::DXT1);
    // The header gives one level, yet the entry leaves its level count unknown until something is
    // loaded.
    EXPECT_EQ(big.levels, kLevelsUnknown);
    EXPECT_EQ(big.device, nullptr) << "nothing loaded";
    // A header from the cache for a listed file that is not on disk.
    ll.AddKnownFile(QAR::StrID("listed.dds"));
    const std::string header = DDSHeader(D3D9::Format::DXT5, 256, 128, 9);
    // The header is stored under a differently cased name than the one asked for below, so the
    // lookup must also ignore case.
    ASSERT_TRUE(ll.Headers().Add(reinterpret_cast<const uint8_t*>(header.data()), QAR::StrID("Listed.DDS")));
    const TextureEntry& listed = ll.GetEntry(ll.AddTexture("listed.dds", TextureKind::Plain));
    EXPECT_EQ(listed.width, 256);
    EXPECT_EQ(listed.height, 128);
    EXPECT_EQ(listed.format, D3D9::Format::DXT5);
    // Other images through their image information.
    Write("small.tga", PlainTGA(16, 8));
    const TextureEntry& small = ll.GetEntry(ll.AddTexture("small.tga", TextureKind::Plain));
    EXPECT_EQ(small.width, 16);
    EXPECT_EQ(small.height, 8);
    EXPECT_TRUE(small.infoKnown);
}

TEST_F(TextureLowLevelTest, HeaderReadsOffAnswerFromMemoryOnly) {
    Write("h/a.dds", DDSHeader(D3D9::Format::DXT1, 64, 32, 1));
    CDDSHeaderManager& headers = LowLevel().Headers();
    {
        // The guard lives only in this inner block; once it ends, the same lookup further down may
        // read the file.
        HeaderReadsOff off;
        EXPECT_EQ(headers.Find("h/a.dds"), nullptr);
    }
    EXPECT_EQ(headers.Cached(QAR::StrID("h/a.dds")), nullptr) << "the file was not read";
    const DDSHeaderInfo* read = headers.Find("H/A.dds");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->width, 64u);
    EXPECT_EQ(read->mipCount, 1u);
    HeaderReadsOff off;
    // Comparing pointers shows that the very record read earlier is returned, under a lower-case
    // name and with reading switched off again.
    EXPECT_EQ(headers.Find("h/a.dds"), read) << "now from the cache";
}

TEST_F(TextureLowLevelTest, BindHeaderAnswers) {
    Write("h/a.dds", DDSHeader(D3D9::Format::DXT5, 64, 64, 7));
    Write("h/fewer.dds", DDSHeader(D3D9::Format::DXT5, 64, 64, 3));
    Write("h/dxt1.dds", DDSHeader(D3D9::Format::DXT1, 64, 64, 7));
    CTextureLowLevel& ll = LowLevel();
    const TextureId id = ll.NewEntry();
    // BindHeader returns null on success and a message on refusal, so each expected text names the
    // check that stopped it.
    EXPECT_STREQ(ll.BindHeader(QAR::StrID(), id), "Path Not Found");
    EXPECT_STREQ(ll.BindHeader(QAR::StrID("h/none.dds"), id), "No texture header");
    EXPECT_EQ(ll.BindHeader(QAR::StrID("h/a.dds"), id), nullptr);
    const TextureEntry& e = ll.Entry(id);
    ASSERT_NE(e.device, nullptr);
    EXPECT_EQ(static_cast<D3D9::IBaseTexture*>(e.texture2D), e.device);
    // Seven levels is the full chain for 64 x 64: 64, 32, 16, 8, 4, 2, 1.
    EXPECT_EQ(e.device->GetLevelCount(), 7u);
    // Width and height agree here and only the level count differs, 3 against 7, so the level
    // count is part of the size comparison.
    EXPECT_EQ(ll.BindHeader(QAR::StrID("h/fewer.dds"), id), std::string("Texture size differs"));
    EXPECT_EQ(ll.BindHeader(QAR::StrID("h/dxt1.dds"), id), std::string("Texture format differs"));
    // A request id other than -1 marks the entry as in use. The header itself still matches the
    // bound texture, so the request is the only reason left to refuse; the id is put back to -1
    // afterwards.
    ll.Entry(id).requestId = 7;
    EXPECT_EQ(ll.BindHeader(QAR::StrID("h/a.dds"), id), std::string("Texture in use"));
    ll.Entry(id).requestId = -1;
    // Without a device nothing can be made; LoadNew then takes its entry back.
    CTextureLowLevel bare;
    EXPECT_EQ(bare.BindHeader(QAR::StrID("h/a.dds"), bare.NewEntry()), std::string("CreateTexture failed"));
    // Counted after the failed bind above, whose entry stays in the table, so only an entry left
    // behind by LoadNew could change the number.
    const size_t count = bare.Count();
    EXPECT_EQ(bare.LoadNew("h/a.dds"), -1);
    EXPECT_EQ(bare.Count(), count);
    const TextureId bound = ll.LoadNew("H/A.DDS");
    ASSERT_NE(bound, -1);
    EXPECT_TRUE(ll.Entry(bound).fixed);
    EXPECT_EQ(ll.GetDeviceTexture(bound), ll.Entry(bound).device);
}

TEST_F(TextureLowLevelTest, WholeFileLoadsThroughTheSynchronousReader) {
    SetUseAsyncReader(false);
    Write("w/a.tga", PlainTGA(4, 4));
    Write("w/b.tga", PlainTGA(8, 4));
    CTextureLowLevel& ll = LowLevel();
    const TextureId now = ll.AddTexture("w/a.tga", TextureKind::WholeFile);
    EXPECT_TRUE(ll.IsBusy(now));
    EXPECT_FALSE(ll.IsReady(now));
    EXPECT_EQ(ll.GetDeviceTexture(now), nullptr) << "whole-file entries are not loaded on demand";
    // Adding an on-need entry starts no read, so the first ProcessAsyncLoads passes it by; a
    // second request for the name, even as plain, is what starts it.
    const TextureId onNeed = ll.AddTexture("w/b.tga", TextureKind::WholeFileOnNeed);
    EXPECT_FALSE(ll.IsBusy(onNeed));
    ll.ProcessAsyncLoads();
    EXPECT_NE(ll.Entry(now).device, nullptr);
    EXPECT_EQ(ll.Entry(now).width, 4);
    EXPECT_TRUE(ll.IsReady(now));
    EXPECT_EQ(ll.Entry(onNeed).device, nullptr);
    EXPECT_EQ(ll.AddTexture("W/B.TGA", TextureKind::Plain), onNeed);  // asked again: the read starts
    EXPECT_TRUE(ll.IsBusy(onNeed));
    ll.ProcessAsyncLoads();
    EXPECT_EQ(ll.Entry(onNeed).width, 8);
    // Without a file there is nothing to read: the entry is plain.
    const TextureId none = ll.AddTexture("w/none.tga", TextureKind::WholeFile);
    EXPECT_FALSE(ll.Entry(none).wholeFile);
    EXPECT_FALSE(ll.IsBusy(none));
}

TEST_F(TextureLowLevelTest, WholeFileLoadsThroughTheAsynchronousReader) {
    Write("w/a.tga", PlainTGA(4, 2));
    CTextureLowLevel& ll = LowLevel();
    const TextureId id = ll.AddTexture("w/a.tga", TextureKind::WholeFile);
    EXPECT_TRUE(ll.IsBusy(id));
    // The reader's worker finishes on its own; the device thread polls once per frame.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The time limit keeps a stalled read from hanging the test: the loop then ends without a
    // texture and the assertion after it fails.
    while (!ll.Entry(id).device && std::chrono::steady_clock::now() < deadline) {
        ll.ProcessAsyncLoads();
        std::this_thread::yield();
    }
    ASSERT_NE(ll.Entry(id).device, nullptr);
    EXPECT_EQ(ll.Entry(id).height, 2);
    EXPECT_FALSE(ll.IsBusy(id));
}

TEST_F(TextureLowLevelTest, DumpListsLoadedTexturesPtcLast) {
    Write("d/a.dds", DDSFile(D3D9::Format::A8R8G8B8, 32, 32, 1));
    Write("d/p.dds", DDSHeader(D3D9::Format::DXT1, 64, 64, 1));
    Write("d/idle.dds", DDSFile(D3D9::Format::A8R8G8B8, 32, 32, 1));
    CTextureLowLevel& ll = LowLevel();
    const TextureId a = ll.AddTexture("d/a.dds", TextureKind::Plain);
    (void)ll.GetEntry(a);
    ASSERT_NE(ll.GetDeviceTexture(a), nullptr);
    (void)ll.AddTexture("d/idle.dds", TextureKind::Plain);  // not loaded: not listed
    const TextureId ptc = ll.NewEntry();
    ASSERT_EQ(ll.BindHeader(QAR::StrID("d/p.dds"), ptc), nullptr);
    // The entry was bound from a DDS header and is renamed afterwards, so the dump must sort it by
    // the extension of its file name, not by its format or origin.
    ll.Entry(ptc).fileName = QAR::StrID("d/skin.ptc");
    TestSupport::LogCapture log;
    ll.Dump();
    const std::string text = log.Text();
    const size_t nonPtc = text.find("-----------Non-.ptc textures is LLTM:");
    // The sizes are in units of 1024 bytes: 32 x 32 texels at 4 bytes make 4096, or 4K, and 64 x
    // 64 DXT1 texels at half a byte make 2048, or 2K.
    const size_t line = text.find("4K - d/a.dds");
    const size_t ptcHead = text.find("-----------.ptc textures is LLTM:");
    const size_t ptcLine = text.find("2K - d/skin.ptc");
    ASSERT_NE(nonPtc, std::string::npos) << text;
    EXPECT_LT(nonPtc, line);
    EXPECT_LT(line, ptcHead);
    EXPECT_LT(ptcHead, ptcLine);
    // A text that is not found yields npos, the largest value, which would pass the comparison
    // just above; this check closes that gap, while a missing earlier text already breaks the
    // chain of comparisons.
    EXPECT_NE(ptcLine, std::string::npos) << text;
    EXPECT_EQ(text.find("idle"), std::string::npos) << text;
}

TEST(TextureByteSizes, ByFormat) {
    struct Case {
        D3D9::Format format;
        uint64_t bytes;
    };
    // The entry is 16 x 4, or 64 texels. Block formats store 4 x 4 texels together, giving four
    // blocks: 8 bytes each for DXT1 make 32, and 16 bytes each for DXT3 make 64. X8R8G8B8 is
    // expected to count as 0.
    for (const Case& c : {Case{D3D9::Format::R8G8B8, 3 * 64}, Case{D3D9::Format::A8R8G8B8, 4 * 64},
                          Case{D3D9::Format::A4R4G4B4, 2 * 64}, Case{D3D9::Format::DXT1, 32},
                          Case{D3D9::Format::DXT3, 64}, Case{D3D9::Format::X8R8G8B8, 0}}) {
        TextureEntry e;
        e.width = 16;
        e.height = 4;
        e.format = c.format;
        EXPECT_EQ(TextureByteSize(e), c.bytes) << D3D9::FormatName(c.format);
    }
}

}  // namespace
