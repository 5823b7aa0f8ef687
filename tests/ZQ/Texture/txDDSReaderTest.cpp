// DDS files read level by level: the level plan, direct and staged reads over a reader the test
// steps, header misses, failed and lost reads, and the staging limits.
#include "ZQ/Texture/txDDSReader.h"

#include <gtest/gtest.h>

#include "QAR/crBytes.h"
#include "QAR/crString.h"
#include "ZQ/Device/StepReader.h"
#include "ZQ/Device/TextureFixture.h"

namespace ZQ {
namespace {

using D3D9::Format;

// A DDS file whose pixel bytes count up, so that every level's bytes are told apart.
std::string CountingDDS(Format format, uint32_t width, uint32_t height, uint32_t levels = 0) {
    std::string file = ZQTest::DDSFile(format, width, height, levels);
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 128 holds 128, while
    // byte 384 holds 129. Data read from an offset wrong by a multiple of 256 is therefore
    // noticed. The header bytes are left alone.
    for (size_t i = kDDSHeaderBytes; i < file.size(); ++i) file[i] = char(i * 7 + i / 251);
    return file;
}

// Goes through the real parser, so the plans below start from the same values a file would give.
// The header alone is enough; no pixel data has to follow.
DDSHeaderInfo HeaderOf(const std::string& file) {
    DDSHeaderInfo info;
    EXPECT_TRUE(ParseDDSHeader(file.data(), file.size(), info));
    return info;
}

// Edges halve from level to level and stop at 1, so Square(256, 9) runs from 256 down to 1.
std::vector<DDSTargetLevel> Square(uint32_t size, uint32_t levels) {
    std::vector<DDSTargetLevel> out;
    for (uint32_t l = 0; l < levels; ++l) out.push_back({D3D9::LevelEdge(size, l), D3D9::LevelEdge(size, l)});
    return out;
}

TEST(DDSLevelPlan, SkipsWiderLevelsAndReadsTheRest) {
    std::vector<DDSLevelRead> plan;
    // The file's widths 1024 and 512 are wider than the target's first level and are skipped, but
    // their bytes still count towards the offset of the first read. DXT5 takes one byte per pixel,
    // so 256 x 256 is 65536 bytes.
    ASSERT_TRUE(PlanDDSLevels(HeaderOf(ZQTest::DDSHeader(Format::DXT5, 1024, 1024, 11)), Format::DXT5, Square(256, 9), 0,
                              0, plan));
    ASSERT_EQ(plan.size(), 9u);
    EXPECT_EQ(plan[0].offset, 1310848u) << "128 + 1024 x 1024 + 512 x 512";
    EXPECT_EQ(plan[0].bytes, 65536u);
    EXPECT_EQ(plan[8].targetLevel, 8u);
    EXPECT_EQ(plan[8].bytes, 16u) << "a DXT5 level below 4 x 4 is one block";

    ASSERT_TRUE(PlanDDSLevels(HeaderOf(ZQTest::DDSHeader(Format::DXT1, 16, 16, 5)), Format::DXT1, Square(16, 5), 0, 0, plan));
    // DXT1 takes half a byte per pixel, 16 x 16 / 2 = 128, but never less than one block of 8
    // bytes, which is why the last three levels are equal.
    const std::vector<uint32_t> dxt1 = {128, 32, 8, 8, 8};
    for (size_t i = 0; i < dxt1.size(); ++i) EXPECT_EQ(plan[i].bytes, dxt1[i]) << "level " << i;
    EXPECT_EQ(plan[4].offset, 128u + 128 + 32 + 8 + 8);

    // The bounds 16 and 32 limit the widths that are read; the zeros in the calls above set no
    // bound. Of the six target levels only the first two get a read, and the file's 64 wide level
    // is skipped as before.
    ASSERT_TRUE(PlanDDSLevels(HeaderOf(ZQTest::DDSHeader(Format::DXT1, 64, 64, 7)), Format::DXT1, Square(32, 6), 16, 32,
                              plan));
    ASSERT_EQ(plan.size(), 2u) << "the widths 32 and 16 only";
    EXPECT_EQ(plan[0].targetLevel, 0u);
}

// A sky side eight times as wide as high: its height reaches 1 while its width still halves, so
// each level has its own size, not a quarter of the one before.
TEST(DDSLevelPlan, WideAndTallChainsAreSizedLevelByLevel) {
    struct Case {
        Format format;
        uint32_t width, height;
        std::vector<uint32_t> bytes;
    };
    // For A8R8G8B8 at 64 x 8 the fourth level is 8 x 1 with 32 bytes and the next is 4 x 1 with
    // 16; dividing by four would give 8 and shift every later offset. DXT1 at 8 x 1 still needs
    // two blocks, 16 bytes.
    const Case cases[] = {
        {Format::A8R8G8B8, 64, 8, {2048, 512, 128, 32, 16, 8, 4}},
        {Format::A8R8G8B8, 8, 64, {2048, 512, 128, 32, 16, 8, 4}},
        {Format::DXT1, 64, 8, {256, 64, 32, 16, 8, 8, 8}},
    };
    for (const Case& c : cases) {
        const uint32_t levels = D3D9::FullChainLength(c.width, c.height);
        std::vector<DDSTargetLevel> target;
        for (uint32_t l = 0; l < levels; ++l) target.push_back({D3D9::LevelEdge(c.width, l), D3D9::LevelEdge(c.height, l)});
        std::vector<DDSLevelRead> plan;
        ASSERT_TRUE(PlanDDSLevels(HeaderOf(ZQTest::DDSHeader(c.format, c.width, c.height, levels)), c.format, target, 0,
                                  0, plan))
            << c.width << " x " << c.height;
        ASSERT_EQ(plan.size(), c.bytes.size());
        // The levels follow the 128 header bytes without gaps, so each offset is the sum of all
        // the sizes before it.
        uint32_t offset = 128;
        for (size_t i = 0; i < plan.size(); ++i) {
            EXPECT_EQ(plan[i].bytes, c.bytes[i]) << c.width << " x " << c.height << " level " << i;
            EXPECT_EQ(plan[i].offset, offset);
            offset += c.bytes[i];
        }
    }
}

TEST(DDSLevelPlan, RefusesWhatDoesNotFitTheTarget) {
    struct Case {
        const char* what;
        DDSHeaderInfo header;
        Format target;
        std::vector<DDSTargetLevel> levels;
    };
    DDSHeaderInfo bogusPitch = HeaderOf(ZQTest::DDSHeader(Format::DXT5, 256, 256, 9));
    // A 256 x 256 DXT5 level has 65536 bytes, not the 1048576 claimed here. A size field that
    // contradicts the dimensions refuses the file.
    bogusPitch.pitchOrLinearSize = 1u << 20;
    // The first level alone has 65536 x 65536 = 2^32 bytes, so the small levels wanted lie at
    // offsets that 32 bits cannot hold. Letting them wrap would read from the wrong place.
    DDSHeaderInfo farAway = HeaderOf(ZQTest::DDSHeader(Format::DXT5, 65536, 65536, 17));
    DDSHeaderInfo unknown = HeaderOf(ZQTest::DDSHeader(Format::DXT5, 256, 256, 9));
    // The target of this case is Unknown too, so comparing the two formats is not enough to refuse
    // it.
    unknown.format = Format::Unknown;
    const Case cases[] = {
        {"another format", HeaderOf(ZQTest::DDSHeader(Format::DXT1, 256, 256, 9)), Format::DXT5, Square(256, 9)},
        {"a non-square file in a square slot", HeaderOf(ZQTest::DDSHeader(Format::DXT5, 256, 128, 9)), Format::DXT5,
         Square(256, 9)},
        {"a smaller file than the slot", HeaderOf(ZQTest::DDSHeader(Format::DXT5, 128, 128, 8)), Format::DXT5,
         Square(256, 9)},
        {"a bogus linear size", bogusPitch, Format::DXT5, Square(256, 9)},
        {"levels beyond the 32-bit file range", farAway, Format::DXT5, Square(16, 5)},
        {"an unknown format", unknown, Format::Unknown, Square(256, 9)},
        {"no target levels", HeaderOf(ZQTest::DDSHeader(Format::DXT5, 256, 256, 9)), Format::DXT5, {}},
    };
    for (const Case& c : cases) {
        // The plan starts with an entry in it to show that a refusal empties it; a caller that
        // ignored the answer would find no reads left over from earlier.
        std::vector<DDSLevelRead> plan{{1, 2, 3}};
        EXPECT_FALSE(PlanDDSLevels(c.header, c.target, c.levels, 0, 0, plan)) << c.what;
        EXPECT_TRUE(plan.empty()) << c.what;
    }
}

TEST(DDSLevelPlan, LevelSizesComputedForPowersOfTwoOnly) {
    // An expected value of 0 stands for a refusal, and the size field must then be 0 as well.
    struct Case {
        Format format;
        uint32_t flags, width, height, expected;
    };
    // Compressed formats get the size of the whole level: DXT5 at 64 x 32 is 16 x 8 blocks of 16
    // bytes, 2048. A8R8G8B8 gets the bytes of one row, 64 x 4 = 256, and only with the pitch flag
    // set, while DXT1 with that flag is refused.
    const Case cases[] = {
        {Format::DXT5, 0, 64, 32, 2048},
        {Format::DXT3, 0, 64, 64, 4096},
        {Format::DXT1, 0, 64, 64, 2048},
        {Format::DXT1, kDDSFlagPitch, 64, 64, 0},
        {Format::A8R8G8B8, kDDSFlagPitch, 64, 64, 256},
        {Format::A8R8G8B8, 0, 64, 64, 0},
        {Format::DXT5, 0, 48, 64, 0},
        {Format::R8G8B8, kDDSFlagPitch, 64, 64, 0},
    };
    for (const Case& c : cases) {
        DDSHeaderInfo info;
        info.flags = c.flags;
        info.width = c.width;
        info.height = c.height;
        // Set to 0 in every case: the count is corrected to 1 even when the size is refused.
        info.mipCount = 0;
        EXPECT_EQ(ComputeDDSLevelSize(info, c.format), c.expected != 0) << D3D9::FormatName(c.format) << c.width;
        EXPECT_EQ(info.pitchOrLinearSize, c.expected);
        EXPECT_EQ(info.mipCount, 1u) << "a missing mip count is one level";
    }
}

// ---- Reads into textures ----

class DDSReaderTest : public ZQTest::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        auto base = std::make_unique<ZQTest::StepReader>();
        // Taken before the reader becomes the owner. The pointer is good only as long as the
        // reader lives.
        step = base.get();
        reader = std::make_unique<CAsyncDDSReader>(headers, std::move(base));
        reader->SetDevice(device);
    }
    // The reader goes first because its open requests hold references to the textures. The test's
    // own references follow, and the device is torn down after everything made from it.
    void TearDown() override {
        reader.reset();
        for (D3D9::ITexture* t : made) t->Release();
        DeviceTest::TearDown();
    }
    // A file known to the step reader, its header in the cache unless asked otherwise.
    std::string File(const std::string& name, const std::string& bytes, bool cached = true) {
        step->files[name] = bytes;
        // The header manager gets a pointer without a length, so the bytes must hold a whole
        // 128-byte header. Files that are not DDS have to be registered with cached set to false.
        if (cached) headers.Add(reinterpret_cast<const uint8_t*>(bytes.data()), QAR::StrID(name));
        return name;
    }
    D3D9::ITexture* Texture(Format format, uint32_t size, D3D9::Pool pool = D3D9::Pool::Managed, uint32_t levels = 0) {
        D3D9::ITexture* t = nullptr;
        EXPECT_EQ(device->CreateTexture(size, size, levels, 0, format, pool, t), D3D9::Result::Ok);
        // TearDown releases whatever is listed here, so a test must not release these textures
        // itself.
        made.push_back(t);
        return t;
    }
    // The level's bytes as the texture holds them.
    std::string Level(D3D9::ITexture* t, uint32_t level) {
        D3D9::SurfaceDesc desc;
        EXPECT_EQ(t->GetLevelDesc(level, desc), D3D9::Result::Ok);
        D3D9::LockedRect bits;
        EXPECT_EQ(t->LockRect(level, bits, nullptr, D3D9::LockFlag::ReadOnly), D3D9::Result::Ok);
        // Copied in one piece without looking at the pitch, which fits only textures whose locked
        // rows lie packed.
        std::string out(static_cast<const char*>(bits.bits), size_t(D3D9::ImageBytes(desc.format, desc.width, desc.height)));
        EXPECT_EQ(t->UnlockRect(level), D3D9::Result::Ok);
        return out;
    }
    // The file's bytes of its level i.
    static std::string FileLevel(const std::string& file, Format format, uint32_t size, uint32_t i) {
        // Adds up the levels before i behind the header, for square files only. Level 2 of a 1024
        // DXT5 file starts at 128 + 1048576 + 262144 = 1310848.
        uint64_t offset = kDDSHeaderBytes;
        for (uint32_t l = 0; l < i; ++l) offset += D3D9::ImageBytes(format, D3D9::LevelEdge(size, l), D3D9::LevelEdge(size, l));
        const uint32_t edge = D3D9::LevelEdge(size, i);
        return file.substr(size_t(offset), size_t(D3D9::ImageBytes(format, edge, edge)));
    }
    // A level that the reader left locked refuses a second lock, so locking each level in turn
    // shows whether the reader let go of all of them.
    bool Unlocked(D3D9::ITexture* t) {
        for (uint32_t l = 0; l < t->GetLevelCount(); ++l) {
            D3D9::LockedRect bits;
            if (t->LockRect(l, bits, nullptr, 0) != D3D9::Result::Ok) return false;
            (void)t->UnlockRect(l);
        }
        return true;
    }

    // Names resolve to themselves here, so a header is found under exactly the name it was added
    // with. The reader shares this object, and it is declared before the reader so that it
    // outlives it.
    CDDSHeaderManager headers{[](QAR::StrID name) { return name; }};
    ZQTest::StepReader* step = nullptr;
    std::unique_ptr<CAsyncDDSReader> reader;
    std::vector<D3D9::ITexture*> made;
};

TEST_F(DDSReaderTest, DirectReadFillsTheNarrowerLevels) {
    const std::string bytes = CountingDDS(Format::DXT5, 1024, 1024);
    const std::string file = File("t/big.dds", bytes);
    D3D9::ITexture* dest = Texture(Format::DXT5, 256);
    // With true the bytes are read straight into the texture's locked levels, so no staging
    // texture is needed.
    const int32_t id = reader->QueueRead(dest, file.c_str(), true);
    ASSERT_GE(id, 0);
    // One read for each target level, 256 down to 1.
    ASSERT_EQ(step->queued.size(), 9u);
    EXPECT_EQ(step->queued[0].offset, 1310848u);
    EXPECT_EQ(reader->Poll(id), DDSRead::Pending);
    // The step completes the queued reads; the request itself ends only when Poll sees that they
    // are done.
    step->Step();
    EXPECT_EQ(reader->Poll(id), DDSRead::Finished);
    EXPECT_EQ(reader->Poll(id), DDSRead::Unknown) << "a finished request is forgotten";
    // Target level 0 is 256 wide, which is level 2 of the 1024 file, hence l + 2.
    for (uint32_t l = 0; l < 9; ++l) EXPECT_EQ(Level(dest, l), FileLevel(bytes, Format::DXT5, 1024, l + 2)) << l;
    EXPECT_EQ(reader->StagingCount(), 0u);
}

TEST_F(DDSReaderTest, HeaderMissReadsTheFirst128BytesThenTheLevels) {
    const std::string bytes = CountingDDS(Format::DXT1, 64, 64);
    const std::string file = File("t/miss.dds", bytes, false);
    D3D9::ITexture* dest = Texture(Format::DXT1, 64);
    const int32_t id = reader->QueueRead(dest, file.c_str(), true);
    ASSERT_GE(id, 0);
    ASSERT_EQ(step->queued.size(), 1u);
    EXPECT_EQ(step->queued[0].offset, 0u);
    EXPECT_EQ(step->queued[0].length, 128u);
    step->Step();
    // This Poll takes the header that has arrived, plans the levels and queues them. They need a
    // step of their own, so a request without a cached header takes two rounds.
    EXPECT_EQ(reader->Poll(id), DDSRead::Pending) << "the levels are queued now";
    // The list keeps the header read, and the seven levels from 64 down to 1 are added to it.
    EXPECT_EQ(step->queued.size(), 1u + 7u);
    EXPECT_NE(headers.Cached(QAR::StrID(file)), nullptr) << "the header is kept";
    step->Step();
    EXPECT_EQ(reader->Poll(id), DDSRead::Finished);
    EXPECT_EQ(Level(dest, 6), FileLevel(bytes, Format::DXT1, 64, 6));
}

TEST_F(DDSReaderTest, AnotherFormatFailsAtOnceOrWhenTheHeaderArrives) {
    D3D9::ITexture* dest = Texture(Format::DXT5, 64);
    const std::string cached = File("t/one.dds", CountingDDS(Format::DXT1, 64, 64));
    // With the header cached the mismatch shows before anything is queued, and the caller gets -1
    // instead of a request.
    EXPECT_EQ(reader->QueueRead(dest, cached.c_str(), true), -1);
    EXPECT_TRUE(step->queued.empty());
    const std::string missing = File("t/two.dds", CountingDDS(Format::DXT1, 64, 64), false);
    // Without the header the format is not known yet, so the request is accepted and can fail only
    // later. Callers need to handle both ways.
    const int32_t id = reader->QueueRead(dest, missing.c_str(), true);
    step->Step();
    EXPECT_EQ(reader->Poll(id), DDSRead::Failed);
    // 200 bytes are enough for the header read to succeed, so it is the parsing that fails and not
    // the read.
    const std::string notDDS = File("t/three.dds", std::string(200, 'x'), false);
    const int32_t bad = reader->QueueRead(dest, notDDS.c_str(), true);
    step->Step();
    EXPECT_EQ(reader->Poll(bad), DDSRead::Failed);
    // Failed requests are dropped by the Poll that reports them, and the texture they shared is
    // left unlocked for the next one.
    EXPECT_EQ(reader->RequestCount(), 0u);
    EXPECT_TRUE(Unlocked(dest));
}

TEST_F(DDSReaderTest, AFailedOrLostReadStopsTheOthersBeforeUnlockingAndCopiesNothing) {
    struct Case {
        const char* what;
        bool lose;
        int32_t answer;
    };
    for (const Case& c : {Case{"failed", false, DDSRead::Failed}, Case{"lost", true, DDSRead::Unknown}}) {
        // The step reader's records add up over its life, so they are cleared for the counts of
        // each case to stand alone.
        step->cancelled.clear();
        step->queued.clear();
        const std::string file = File(std::string("t/") + c.what + ".dds", CountingDDS(Format::DXT5, 64, 64));
        D3D9::ITexture* slot = Texture(Format::DXT5, 64);
        const std::string before = Level(slot, 0);
        const int32_t id = reader->QueueRead(slot, file.c_str(), false);
        ASSERT_GE(id, 0) << c.what;
        // Seven reads are open. The third is chosen so that there are reads both before and after
        // it that have to be stopped.
        const std::vector<int32_t> pending = step->Pending();
        ASSERT_EQ(pending.size(), 7u);
        if (c.lose) step->Lose(pending[2]);
        else step->Fail(pending[2]);
        // A failed read answers Failed and a lost one Unknown, but the clean-up is the same. The
        // others must be stopped before the levels are unlocked, since a read still running would
        // write into memory the texture has taken back.
        EXPECT_EQ(reader->Poll(id), c.answer) << c.what;
        // Seven reads less the one that ended by itself.
        EXPECT_EQ(step->cancelled.size(), 6u) << c.what << ": every other read is stopped";
        EXPECT_TRUE(step->Pending().empty());
        EXPECT_EQ(Level(slot, 0), before) << c.what << ": nothing copied";
        EXPECT_TRUE(Unlocked(slot)) << c.what;
    }
}

TEST_F(DDSReaderTest, StagedReadsCopyTheFileBytesAndShareFewStagingTextures) {
    const std::string small = CountingDDS(Format::DXT5, 512, 512);
    const std::string large = CountingDDS(Format::DXT5, 1024, 1024);
    const std::string a = File("t/a.dds", small), b = File("t/b.dds", small), c = File("t/c.dds", small);
    const std::string big = File("t/big.dds", large);
    D3D9::ITexture* slots[] = {Texture(Format::DXT5, 512), Texture(Format::DXT5, 512), Texture(Format::DXT5, 512)};
    // With false the file is read into a staging texture first and copied to the slot once
    // complete, so the slot keeps its old picture until then.
    const int32_t first = reader->QueueRead(slots[0], a.c_str(), false);
    const int32_t second = reader->QueueRead(slots[1], b.c_str(), false);
    EXPECT_GE(first, 0);
    EXPECT_GE(second, 0);
    // The limit is reached, not an error in the file: the same request is accepted further down,
    // after a staging texture has become free.
    EXPECT_EQ(reader->QueueRead(slots[2], c.c_str(), false), -1) << "two staging textures below 1024";
    D3D9::ITexture* bigSlots[] = {Texture(Format::DXT5, 1024), Texture(Format::DXT5, 1024)};
    const int32_t third = reader->QueueRead(bigSlots[0], big.c_str(), false);
    EXPECT_GE(third, 0);
    EXPECT_EQ(reader->QueueRead(bigSlots[1], big.c_str(), false), -1) << "one staging texture at 1024";
    // Two at 512 and one at 1024; the refused requests added none.
    EXPECT_EQ(reader->StagingCount(), 3u);

    step->Step();
    for (int32_t id : {first, second, third}) EXPECT_EQ(reader->Poll(id), DDSRead::Finished);
    // All ten levels from 512 to 1 are compared, so the copy has to cover the whole chain and not
    // just the first level.
    for (uint32_t l = 0; l < 10; ++l) EXPECT_EQ(Level(slots[0], l), FileLevel(small, Format::DXT5, 512, l)) << l;
    EXPECT_EQ(Level(bigSlots[0], 0), FileLevel(large, Format::DXT5, 1024, 0));
    const int32_t again = reader->QueueRead(slots[2], c.c_str(), false);
    EXPECT_GE(again, 0) << "a staging texture given back is taken again";
    EXPECT_EQ(reader->StagingCount(), 3u);
    // The reads of this request are never stepped, so it is ended by hand.
    reader->Cancel(again);
}

TEST_F(DDSReaderTest, StagedReadsIntoTheDefaultPoolGoThroughTheDevice) {
    ZQTest::IntVarScope defaultPool(Vars::DTM_UseManagedPool, 0);
    const std::string bytes = CountingDDS(Format::DXT1, 64, 64);
    const std::string file = File("t/d.dds", bytes);
    D3D9::ITexture* slot = nullptr;
    // Created directly because Texture passes no usage flags. Direct3D 9 lets a default-pool
    // texture be locked only when it is dynamic, and Level has to lock it to compare the bytes.
    ASSERT_EQ(device->CreateTexture(64, 64, 0, D3D9::Usage::Dynamic, Format::DXT1, D3D9::Pool::Default, slot),
              D3D9::Result::Ok);
    // Listed by hand so that TearDown releases it like the others.
    made.push_back(slot);
    const int32_t id = reader->QueueRead(slot, file.c_str(), false);
    step->Step();
    EXPECT_EQ(reader->Poll(id), DDSRead::Finished);
    EXPECT_EQ(Level(slot, 0), FileLevel(bytes, Format::DXT1, 64, 0));
    EXPECT_EQ(Level(slot, 6), FileLevel(bytes, Format::DXT1, 64, 6));
}

TEST_F(DDSReaderTest, ARequestHoldsItsDestinationUntilItEnds) {
    const std::string file = File("t/held.dds", CountingDDS(Format::DXT1, 64, 64));
    D3D9::ITexture* dest = nullptr;
    // Not made through Texture: the test drops the last reference itself, and TearDown would
    // release the texture a second time.
    ASSERT_EQ(device->CreateTexture(64, 64, 0, 0, Format::DXT1, D3D9::Pool::Managed, dest), D3D9::Result::Ok);
    const int32_t id = reader->QueueRead(dest, file.c_str(), true);
    // AddRef and Release return the new count, which makes the request's reference visible: 1 + 1
    // + 1 = 3, and 2 once this one is given back.
    EXPECT_EQ(dest->AddRef(), 3u) << "the creator's, the request's and this one";
    EXPECT_EQ(dest->Release(), 2u);
    // Cancelling stops all seven level reads and forgets the request, which also gives up its
    // reference; the last Release can then reach 0.
    reader->Cancel(id);
    EXPECT_EQ(step->cancelled.size(), 7u);
    EXPECT_EQ(reader->RequestCount(), 0u);
    EXPECT_EQ(dest->Release(), 0u) << "the request let go";
}

TEST_F(DDSReaderTest, ANonSquareFileIsRefusedBySquareSlot) {
    const std::string file = File("t/wide.dds", CountingDDS(Format::DXT5, 256, 128));
    // The width of 256 fits the slot and only the height of 128 does not. The header is cached, so
    // the refusal comes at once.
    EXPECT_EQ(reader->QueueRead(Texture(Format::DXT5, 256), file.c_str(), false), -1);
    EXPECT_EQ(reader->StagingCount(), 0u) << "refused before any staging texture is taken";
}

}  // namespace
}  // namespace ZQ
