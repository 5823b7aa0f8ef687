// Texture streaming: the slot set sized to the video memory, fitted sizes, the placement rules by
// frame counters over a reader the test steps, the recent-load check with injected ticks,
// uncaching, forced fallbacks, and device loss with reads in flight.
#include "ZQ/Texture/txTextureDTM.h"

#include <gtest/gtest.h>

#include <thread>

#include "ZQ/Device/StepReader.h"
#include "ZQ/Device/TextureFixture.h"
#include "ZQ/Shader/reMaterial.h"
#include "support/LogCapture.h"

namespace ZQ {
namespace {

using D3D9::Format;

// The clock handed to the manager, moved by hand so that the age of a load against the reload
// delay is exact. StartStreaming sets it to 5000.
uint32_t g_ticks = 0;
uint32_t Ticks() { return g_ticks; }

// The forced-material hook is a lambda without captures, so it reaches the test's material through
// this global. It points at a local of the test, hence the reset in TearDown.
const Material* g_forcedMaterial = nullptr;

void ExpectRectEq(const D3D9::Vec4& a, const D3D9::Vec4& b) {
    EXPECT_EQ(std::vector<float>({a.x, a.y, a.z, a.w}), std::vector<float>({b.x, b.y, b.z, b.w}));
}

TEST(StreamingFittedSize, ByPriorityBoostAndAccuracy) {
    struct Case {
        uint32_t width;
        float priority;
        bool accurate;
        uint32_t fitted;
    };
    // The accurate size is the smallest halving of the width that still covers priority times 1.7.
    // For 1024 at 100 that is 170: 256 covers it, 128 does not. At 400 it is 680, so 1024 stays,
    // and 300 stays because 150 is too small. Without accuracy the first case ends one halving
    // lower, at 128. A negative priority gives 0, and 1e12, beyond a 32-bit integer, still ends at
    // the width.
    const Case cases[] = {
        {1024, 100, true, 256}, {1024, 100, false, 128}, {64, 1000, true, 64},   {1024, 10, true, 32},
        {1024, 1e12f, true, 1024}, {256, -5, true, 0}, {300, 100, true, 300}, {1024, 400, true, 1024},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FittedSize(c.width, c.priority, 1.7f, c.accurate), c.fitted) << c.width << " at " << c.priority;
}

TEST(StreamingSlotWants, FromTheVariables) {
    using ZQTest::IntVarScope;
    {
        const std::vector<SlotWants> wants = GetSlotWants();
        ASSERT_EQ(wants.size(), 5u) << "1024 down to 64";
        EXPECT_EQ(wants[0].size, 1024);
        for (const SlotWants& w : wants) EXPECT_EQ(std::make_pair(w.dxt1, w.dxt5), std::make_pair(1, 1)) << w.size;
    }
    // Sizes run downwards, so wants[1] is 512 and wants[2] is 256. The forced count replaces both
    // the number and the split of its size; 512 divides its three slots by the shares, where
    // DTM_dxt3 is the weight of DXT5.
    IntVarScope forced(Vars::DTM_forced_dxt1_256, 3), odd(Vars::DTM_num_512, 3), share(Vars::DTM_dxt1, 100),
        none(Vars::DTM_dxt3, 0);
    const std::vector<SlotWants> wants = GetSlotWants();
    EXPECT_EQ(std::make_pair(wants[2].dxt1, wants[2].dxt5), std::make_pair(3, 0)) << "forced counts";
    EXPECT_EQ(std::make_pair(wants[1].dxt1, wants[1].dxt5), std::make_pair(3, 0)) << "all DXT1";
    // Equal weights split three slots into 1.5 and 1.5, and the odd slot goes to DXT5.
    IntVarScope even(Vars::DTM_dxt3, 100);
    EXPECT_EQ(std::make_pair(GetSlotWants()[1].dxt1, GetSlotWants()[1].dxt5), std::make_pair(1, 2)) << "rounded up";
}

TEST(StreamingSlotWants, SizesRoundedToPowersOfTwo) {
    struct Case {
        int32_t min, max, smallest, largest;
    };
    // Both limits round down to a power of two between 4 and 4096: 1000 becomes 512, 100 becomes
    // 64, and 0 or -5 is raised to 4. A minimum above the maximum is brought down to it, so 2048
    // and 256 leave the single size 256.
    const Case cases[] = {{64, 1024, 64, 1024}, {0, 1000, 4, 512}, {2048, 256, 256, 256}, {-5, 100000, 4, 4096},
                          {100, 100, 64, 64}};
    for (const Case& c : cases) {
        ZQTest::IntVarScope min(Vars::DTM_min_size, c.min), max(Vars::DTM_max_size, c.max);
        const SlotSizeRange r = GetSlotSizeRange();
        EXPECT_EQ(std::make_pair(r.smallest, r.largest), std::make_pair(c.smallest, c.largest)) << c.min << ".." << c.max;
    }
}

// Drives the streaming manager by hand. A load takes three steps: a Frame queues the reads of its
// levels, step->Step() completes them, and the next Frame puts the texture in its slot. The clock
// moves just where a test adds to g_ticks.
class DTMTest : public ZQTest::TextureTest {
protected:
    void SetUp() override {
        TextureTest::SetUp();
        StartStreaming();
    }
    void TearDown() override {
        GetStreamingHooks() = {};
        g_forcedMaterial = nullptr;
        TextureTest::TearDown();
    }
    void StartStreaming() {
        // The factory has to be in place before MakeManager, which builds the streaming manager
        // from it. The readers are swapped after that, because they belong to the new table.
        SetTextureStreamingFactory(CreateDynamicTextureManager);
        SetUseAsyncReader(false);
        MakeManager(true);
        auto base = std::make_unique<ZQTest::StepReader>();
        step = base.get();
        LowLevel().UseDDSReaders(std::make_unique<CAsyncDDSReader>(LowLevel().Headers(), std::move(base)), nullptr);
        dtm = GetDynamicTextureManager();
        ASSERT_NE(dtm, nullptr);
        g_ticks = 5000;
        dtm->SetClock(Ticks);
    }
    // A streamed DDS file of that width, with a fallback in the fallback atlas.
    TextureId Streamed(const std::string& name, uint32_t width, Format format = Format::DXT5) {
        const std::string bytes = ZQTest::DDSFile(format, width, width);
        Write(name, bytes);
        // The file is needed twice: on disk, where LoadTexture finds it, and in the stepped
        // reader, which serves the level reads from its own copy. The worker test has no stepped
        // reader and reads from disk.
        if (step) step->files[name] = bytes;
        return textures->LoadTexture(TextureKind::Streamed, name.c_str());
    }
    // One frame: the frame start, the requests, the update after the frame.
    void Frame(const std::vector<std::pair<TextureId, float>>& requests = {}) {
        // Requests count for the frame opened here, and UpdateStreaming then places textures by
        // them. A texture left out of the list gets no new priority and decays.
        textures->BeginFrame();
        for (const auto& [id, priority] : requests) textures->RequestTexturePriority(id, priority);
        textures->UpdateStreaming();
    }
    const TextureSlot& SlotOf(TextureId id) { return dtm->Slots().at(size_t(dtm->ShownSlot(id))); }
    int32_t SlotIndex(int32_t size, Format format) {
        const auto& slots = dtm->Slots();
        for (size_t i = 0; i < slots.size(); ++i)
            if (slots[i].size == size && slots[i].format == format) return int32_t(i);
        return -1;
    }

    ZQTest::StepReader* step = nullptr;
    CDynamicTextureManager* dtm = nullptr;
};

TEST_F(DTMTest, DefaultSlotsRoundByRoundWithTheirLog) {
    TestSupport::LogCapture log;
    dtm->ResetSlots();
    const std::string text = log.Text();
    std::vector<std::pair<int32_t, Format>> made;
    for (const TextureSlot& s : dtm->Slots()) {
        made.emplace_back(s.size, s.format);
        EXPECT_NE(s.device, nullptr);
        EXPECT_EQ(s.texture, kNoTexture);
    }
    const std::vector<std::pair<int32_t, Format>> expected = {
        {1024, Format::DXT1}, {1024, Format::DXT5}, {512, Format::DXT1}, {512, Format::DXT5}, {256, Format::DXT1},
        {256, Format::DXT5},  {128, Format::DXT1},  {128, Format::DXT5}, {64, Format::DXT1},  {64, Format::DXT5}};
    EXPECT_EQ(made, expected);
    EXPECT_NE(text.find("DTM Reset slots:"), std::string::npos) << text;
    EXPECT_NE(text.find("    1024 - 2"), std::string::npos) << text;
    EXPECT_NE(text.find("    64 - 2"), std::string::npos) << text;
    // 32 is the size just below the smallest slot, and 32 / 1.7 = 18.8 is cut to 18. Priority 18
    // asks for 30.6 texels, which 32 covers; 19 asks for 32.3 and needs a slot of 64.
    EXPECT_EQ(Streaming::PriorityThreshold(), int32_t(32 / 1.7f));
}

TEST_F(DTMTest, SlotsStopAtTheVideoMemoryBudget) {
    struct Case {
        uint64_t videoBytes;
        int32_t percent;
        size_t slots;
    };
    ZQTest::IntVarScope many(Vars::DTM_num_1024, 6);
    ZQTest::IntVarScope n512(Vars::DTM_num_512, 0), n256(Vars::DTM_num_256, 0), n128(Vars::DTM_num_128, 0),
        n64(Vars::DTM_num_64, 0);
    // Three percent of 64 MB is 2013265 bytes. The DXT1 slot of 1024 costs 699050, which leaves
    // room, so the DXT5 slot of 1398101 is still made, although the sum of 2097151 passes the
    // budget. After that no slot follows. Zero percent makes none, and fifty percent, 32 MB, holds
    // all six.
    for (const Case& c : {Case{uint64_t(64) << 20, 3, 2}, Case{uint64_t(64) << 20, 0, 0}, Case{uint64_t(64) << 20, 50, 6}}) {
        ZQTest::IntVarScope percent(Vars::DTM_max_vidmem_usage, c.percent);
        // The old manager goes before the device is opened again with the new profile.
        // StartStreaming then makes the slots, so the percentage has to be set by this point.
        TextureManager::Destroy();
        D3D9::AdapterProfile profile = ZQTest::Profile("sm3");
        profile.videoMemory = c.videoBytes;
        OpenWith(profile);
        StartStreaming();
        EXPECT_EQ(dtm->Slots().size(), c.slots) << (c.videoBytes >> 20) << " MB: one round, then the budget is spent";
    }
}

// The budget counts a slot's full chain as its format stores it: DXT1 half a byte a texel, DXT5 one.
TEST_F(DTMTest, SlotBytesCountAFullChainByFormat) {
    struct Case {
        int32_t dxt1Share, dxt5Share;
        Format format;
        uint64_t bytes;
    };
    ZQTest::IntVarScope one(Vars::DTM_num_1024, 1);
    ZQTest::IntVarScope n512(Vars::DTM_num_512, 0), n256(Vars::DTM_num_256, 0), n128(Vars::DTM_num_128, 0),
        n64(Vars::DTM_num_64, 0);
    // A chain from 1024 down to 1 has (4^11 - 1) / 3 = 1398101 texels. At one byte each that is
    // the DXT5 figure; half of it, rounded down, is the DXT1 one.
    for (const Case& c : {Case{100, 0, Format::DXT1, 699050}, Case{0, 100, Format::DXT5, 1398101}}) {
        ZQTest::IntVarScope dxt1(Vars::DTM_dxt1, c.dxt1Share), dxt5(Vars::DTM_dxt3, c.dxt5Share);
        dtm->ResetSlots();
        ASSERT_EQ(dtm->Slots().size(), 1u) << TextureFormatName(uint32_t(c.format));
        EXPECT_EQ(dtm->Slots()[0].format, c.format);
        EXPECT_EQ(Streaming::SlotBytes(), c.bytes) << TextureFormatName(uint32_t(c.format));
    }
}

TEST_F(DTMTest, AReadStartsInAFreeSlotAndShowsWhenItArrives) {
    const TextureId a = Streamed("t/a.dds", 1024);
    Frame({{a, 100}});
    const int32_t slot = dtm->LoadingSlot(a);
    ASSERT_EQ(slot, SlotIndex(256, Format::DXT5)) << "rule c: fitted 256";
    EXPECT_EQ(dtm->ReadsInFlight(), 1u);
    // One read per level of the 256 slot, 256 down to 1. The larger levels of the 1024 file are
    // not read.
    EXPECT_EQ(step->queued.size(), 9u);
    // Until the image arrives, the remap must point at the fallback's place in the atlas, or the
    // texture would be drawn with the wrong rectangle.
    ExpectRectEq(textures->GetTextureRemap(a), GetAtlasRect(textures->FallbackAtlases(), a));
    Frame({{a, 100}});
    EXPECT_EQ(dtm->ShownSlot(a), -1) << "the read is still pending";
    step->Step();
    Frame({{a, 100}});
    EXPECT_EQ(dtm->ShownSlot(a), slot);
    EXPECT_EQ(dtm->ReadsInFlight(), 0u);
    EXPECT_EQ(textures->GetTexture(a), dtm->Slots()[size_t(slot)].device);
}

TEST_F(DTMTest, ALargerRequestMovesAndTheSmallerSlotIsRevivedWithoutARead) {
    const TextureId a = Streamed("t/a.dds", 1024);
    Frame({{a, 100}});
    step->Step();
    Frame({{a, 100}});
    const int32_t small = dtm->ShownSlot(a);
    // 400 * 1.7 = 680 now wants 1024, but no time has passed since the load.
    Frame({{a, 400}});
    EXPECT_EQ(dtm->LoadingSlot(a), -1) << "younger than the reload delay: no resize";
    g_ticks += 2000;
    Frame({{a, 400}});
    const int32_t large = dtm->LoadingSlot(a);
    EXPECT_EQ(large, SlotIndex(1024, Format::DXT5));
    step->Step();
    Frame({{a, 400}});
    EXPECT_EQ(dtm->ShownSlot(a), large);
    EXPECT_EQ(dtm->Slots()[size_t(small)].state, SlotState::Free);
    EXPECT_EQ(dtm->Slots()[size_t(small)].texture, a) << "the image is kept";
    const size_t reads = step->queued.size();
    g_ticks += 2000;
    Frame({{a, 100}});
    EXPECT_EQ(dtm->ShownSlot(a), small) << "rule b";
    EXPECT_EQ(step->queued.size(), reads) << "revived without a read";
    EXPECT_EQ(dtm->Slots()[size_t(large)].state, SlotState::Free);
    // A kept image answers only in its own size: wanting 128 now, it is read into a slot of 128,
    // not shown again from the larger slot that keeps it.
    g_ticks += 2000;
    // 50 * 1.7 = 85, so the fitted size is 128.
    Frame({{a, 50}});
    EXPECT_EQ(dtm->LoadingSlot(a), SlotIndex(128, Format::DXT5));
    EXPECT_EQ(dtm->Slots()[size_t(large)].state, SlotState::Free);
}

TEST_F(DTMTest, AReadGoesToASlotOfTheTexturesFormat) {
    for (const Format format : {Format::DXT1, Format::DXT5}) {
        const TextureId t = Streamed("t/" + std::string(TextureFormatName(uint32_t(format))) + ".dds", 1024, format);
        Frame({{t, 100}});
        EXPECT_EQ(dtm->LoadingSlot(t), SlotIndex(256, format)) << TextureFormatName(uint32_t(format));
    }
}

TEST_F(DTMTest, EvictionTakesTheLeastRecentlyFreedThenTheLeastUsefulShownSlot) {
    ZQTest::IntVarScope fourSlots(Vars::DTM_num_256, 4), dxt5Only(Vars::DTM_dxt1, 0);
    dtm->ResetSlots();
    TextureId t[7];
    for (int i = 0; i < 7; ++i) t[i] = Streamed("t/" + std::to_string(i) + ".dds", 256);
    // Four shown (two staging textures: two reads at a time).
    const std::vector<std::pair<TextureId, float>> four = {{t[0], 100}, {t[1], 99}, {t[2], 98}, {t[3], 97}};
    // Each round finishes the reads of the round before and starts up to two more, so four
    // textures need more than one round. The Frame after the loop shows what the last Step
    // completed.
    for (int round = 0; round < 3; ++round) {
        Frame(four);
        step->Step();
    }
    Frame(four);
    for (int i = 0; i < 4; ++i) ASSERT_GE(dtm->ShownSlot(t[i]), 0) << i;
    // Two given up in turn by the recent-load check: their slots keep the images.
    const int32_t firstFreed = dtm->ShownSlot(t[1]), secondFreed = dtm->ShownSlot(t[3]);
    // In one frame this decay takes 99 down to 9.9, which fits 32 and no longer 256, and the clock
    // has not moved, so the loads still count as recent. t[1] is left out one frame before t[3],
    // which fixes the order in which their slots are freed.
    dtm->SetDecay(0.1f);
    Frame({{t[0], 100}, {t[2], 98}, {t[3], 97}});
    Frame({{t[0], 100}, {t[2], 98}});
    EXPECT_EQ(dtm->ShownSlot(t[1]), -1);
    EXPECT_EQ(dtm->ShownSlot(t[3]), -1);
    EXPECT_EQ(dtm->Slots()[size_t(secondFreed)].texture, t[3]);
    // Slow decay and a later clock keep the recent-load check from giving up further slots, so
    // what follows tests the choice of slot alone.
    dtm->SetDecay(0.95f);
    g_ticks += 5000;
    Frame({{t[0], 100}, {t[2], 98}, {t[4], 90}});
    EXPECT_EQ(dtm->LoadingSlot(t[4]), firstFreed) << "rule d: the least recently freed";
    step->Step();
    Frame({{t[0], 100}, {t[2], 98}, {t[4], 90}, {t[5], 95}});
    EXPECT_EQ(dtm->LoadingSlot(t[5]), secondFreed) << "rule d again";
    step->Step();
    // Rule e: no free slot is left; t[2] now wants 64 of its 256 and has the lowest priority.
    const int32_t least = dtm->ShownSlot(t[2]);
    // The sharp decay makes the earlier priorities fade at once, so t[2] counts with the 20 asked
    // for here: 20 * 1.7 = 34 fits 64.
    dtm->SetDecay(0.1f);
    Frame({{t[0], 100}, {t[2], 20}, {t[4], 90}, {t[5], 95}, {t[6], 80}});
    EXPECT_EQ(dtm->LoadingSlot(t[6]), least) << "rule e";
    EXPECT_EQ(dtm->LoadingSlot(t[2]), SlotIndex(64, Format::DXT5)) << "moved down to the size it wants";
}

TEST_F(DTMTest, RecentLoadsAreCheckedOnlyWithinTheReloadDelay) {
    const TextureId a = Streamed("t/a.dds", 1024);
    Frame({{a, 100}});
    step->Step();
    Frame({{a, 100}});
    const int32_t slot = dtm->ShownSlot(a);
    dtm->SetDecay(0.5f);
    g_ticks += 2000;  // past the delay: the priority decays, the slot stays
    // Two frames without a request take 100 to 50 and then 25, which fits 64 instead of 256. The
    // slot stays all the same, because the load is older than the reload delay.
    Frame();
    Frame();
    EXPECT_EQ(dtm->ShownSlot(a), slot);
    // A fresh load that no longer fits its priority is given up while it is recent.
    const TextureId b = Streamed("t/b.dds", 1024);
    Frame({{b, 100}});
    step->Step();
    Frame({{b, 100}});
    const int32_t bSlot = dtm->ShownSlot(b);
    ASSERT_GE(bSlot, 0);
    // One frame halves the priority to 50, which fits 128. The clock has not moved since this
    // load, so here the mismatch frees the slot.
    Frame();
    EXPECT_EQ(dtm->ShownSlot(b), -1);
    EXPECT_EQ(dtm->Slots()[size_t(bSlot)].texture, b) << "freed, image kept";
}

TEST_F(DTMTest, UncacheWhileRequestedKeepsTheSlot) {
    const TextureId a = Streamed("t/a.dds", 1024);
    Frame({{a, 100}});
    step->Step();
    Frame({{a, 100}});
    const int32_t slot = dtm->ShownSlot(a);
    // For a streamed texture the release is a mark that the next update settles. A request in the
    // same frame cancels it and uses it up, so the idle frame after that does not drop the
    // texture; the second release, with no request, does.
    textures->ReleaseTexture(a);
    Frame({{a, 100}});
    EXPECT_EQ(dtm->ShownSlot(a), slot) << "still requested this frame";
    Frame();
    EXPECT_EQ(dtm->ShownSlot(a), slot) << "the uncache was used up";
    textures->ReleaseTexture(a);
    Frame();
    EXPECT_EQ(dtm->ShownSlot(a), -1);
    EXPECT_EQ(dtm->Slots()[size_t(slot)].texture, kNoTexture) << "not requested: dropped";
}

TEST_F(DTMTest, ForceFallbacksOnlyCountsFrames) {
    const TextureId a = Streamed("t/a.dds", 1024);
    dtm->SetForceFallbacks(true);
    const uint32_t frame = dtm->FrameCounter();
    Frame({{a, 100}});
    EXPECT_EQ(dtm->FrameCounter(), frame + 1);
    EXPECT_TRUE(step->queued.empty());
    EXPECT_EQ(dtm->LoadingSlot(a), -1);
}

TEST_F(DTMTest, TexturesBelowTheSmallestSlotAreNeverStreamed) {
    const TextureId a = Streamed("t/a.dds", 1024);
    Frame({{a, 10}});
    EXPECT_TRUE(step->queued.empty()) << "fitted 32 < DTM.min_size";
}

TEST_F(DTMTest, AfterADeviceResetFallbacksShowUntilTheReadsFinish) {
    const TextureId a = Streamed("t/a.dds", 1024);
    Frame({{a, 100}});
    step->Step();
    Frame({{a, 100}});
    ASSERT_GE(dtm->ShownSlot(a), 0);
    // The reset empties the slots and remakes their device textures, so the image has to be read
    // again before it shows.
    ASSERT_TRUE(rd->Reset());
    EXPECT_EQ(dtm->ShownSlot(a), -1);
    for (const TextureSlot& s : dtm->Slots()) EXPECT_NE(s.device, nullptr) << "made again, empty";
    g_ticks += 2000;
    Frame({{a, 100}});
    EXPECT_EQ(dtm->ShownSlot(a), -1);
    step->Step();
    Frame({{a, 100}});
    EXPECT_GE(dtm->ShownSlot(a), 0);
}

TEST_F(DTMTest, AStagedReadWithoutStagingFreesTheSlotAndAsksAgain) {
    ZQTest::IntVarScope three(Vars::DTM_num_256, 6), dxt5Only(Vars::DTM_dxt1, 0);
    dtm->ResetSlots();
    TextureId t[3];
    for (int i = 0; i < 3; ++i) t[i] = Streamed("t/" + std::to_string(i) + ".dds", 256);
    Frame({{t[0], 100}, {t[1], 100}, {t[2], 100}});
    EXPECT_EQ(dtm->ReadsInFlight(), 2u) << "two staging textures of 256";
    int32_t waiting = -1;
    // Which texture had to wait is looked up, so the test does not depend on the order of
    // placement.
    for (TextureId id : t)
        if (dtm->LoadingSlot(id) < 0) waiting = id;
    ASSERT_GE(waiting, 0);
    step->Step();
    // This frame collects the two finished reads, which gives their staging textures back, and can
    // then start the waiting one.
    Frame({{t[0], 100}, {t[1], 100}, {t[2], 100}});
    EXPECT_GE(dtm->LoadingSlot(waiting), 0) << "asked again once a staging texture is back";
}

TEST_F(DTMTest, SwitchingOffEmptiesAndReleasesTheSlots) {
    const TextureId a = Streamed("t/a.dds", 1024);
    Frame({{a, 100}});
    textures->EnableDTM(false);
    // The texture was loading into a 256 slot, so nine level reads are open. They have to stop
    // before the textures they fill are released.
    EXPECT_EQ(step->cancelled.size(), 9u) << "the read stops first";
    for (const TextureSlot& s : dtm->Slots()) EXPECT_EQ(s.device, nullptr);
    textures->EnableDTM(true);
    for (const TextureSlot& s : dtm->Slots()) EXPECT_NE(s.device, nullptr);
    EXPECT_EQ(dtm->LoadingSlot(a), -1);
}

TEST_F(DTMTest, ForcedObjectsRequestTheirMaterialAndLeaveWhenDestroyed) {
    const TextureId a = Streamed("t/a.dds", 1024);
    Material material;
    material.textures[ShaderTexture::Diffuse] = a;
    g_forcedMaterial = &material;
    GetStreamingHooks().forcedMaterial = [](const void*) { return g_forcedMaterial; };
    // The objects serve as addresses alone. Adding the second one twice must count once, or a
    // single removal would leave it forced.
    int objects[2];
    textures->AddForcedHiResObject(&objects[0]);
    textures->AddForcedHiResObject(&objects[1]);
    textures->AddForcedHiResObject(&objects[1]);
    EXPECT_EQ(dtm->ForcedCount(), 2u);
    Frame();
    EXPECT_EQ(dtm->LoadingSlot(a), SlotIndex(1024, Format::DXT5)) << "priority 20000";
    textures->RemoveForcedHiResObject(&objects[0]);
    textures->RemoveForcedHiResObject(&objects[1]);
    EXPECT_EQ(dtm->ForcedCount(), 0u);
    material.textures[ShaderTexture::Diffuse] = kNoTexture;
}

// The worker thread writes into the slot's staging levels while the device goes: the reads stop
// before the textures are released (checked by the sanitizers of the test build).
TEST_F(DTMTest, DeviceLossWithReadsInFlightOnTheWorker) {
    // Null readers put the table back on its own, which destroys the stepped one. step is cleared
    // so that Streamed does not write through a dangling pointer.
    LowLevel().UseDDSReaders(nullptr, nullptr);
    step = nullptr;
    SetUseAsyncReader(true);
    TextureId ids[4];
    for (int i = 0; i < 4; ++i) ids[i] = Streamed("t/w" + std::to_string(i) + ".dds", 1024);
    std::vector<std::pair<TextureId, float>> requests;
    for (TextureId id : ids) requests.emplace_back(id, 400);
    Frame(requests);
    ASSERT_GT(dtm->ReadsInFlight(), 0u);
    ASSERT_TRUE(rd->Reset());
    EXPECT_EQ(dtm->ReadsInFlight(), 0u);
    g_ticks += 2000;
    bool shown = false;
    // The worker finishes in its own time, so the loop polls and yields. The limit makes a read
    // that does not arrive fail the test instead of hanging it.
    for (int frame = 0; frame < 100000 && !shown; ++frame) {
        Frame(requests);
        shown = dtm->ShownSlot(ids[0]) >= 0;
        if (!shown) std::this_thread::yield();
    }
    EXPECT_TRUE(shown) << "streamed again after the reset";
}

}  // namespace
}  // namespace ZQ

namespace ZQ {
namespace {

struct ChartCall {
    char kind;  // 'f' fill, 'i' image, 't' text
    float x0, y0, x1, y1;
    uint32_t colour;
    std::string text;
};
// Global because the drawing hooks are lambdas without captures. The test empties it before the
// drawing it checks and again at its end.
std::vector<ChartCall> g_chart;

// A memory yield gives up the second half of the slots and lends the region's first bytes through
// DTMMemoryAlloc; the reclaim takes them back, naming the blocks still lent. Without a region the
// requests change nothing.
TEST_F(DTMTest, AYieldLendsTheRegionAndGivesUpHalfTheSlotsUntilTheReclaim) {
    ZQTest::IntVarScope fourSlots(Vars::DTM_num_256, 4), dxt5Only(Vars::DTM_dxt1, 0);
    dtm->ResetSlots();
    TextureId t[4];
    std::vector<std::pair<TextureId, float>> four;
    for (int i = 0; i < 4; ++i) {
        t[i] = Streamed("t/" + std::to_string(i) + ".dds", 256);
        four.emplace_back(t[i], float(100 - i));
    }
    const auto allShown = [&] {
        for (int round = 0; round < 8; ++round) {
            Frame(four);
            step->Step();
        }
        Frame(four);
        for (int i = 0; i < 4; ++i) EXPECT_GE(dtm->ShownSlot(t[i]), 0) << i;
    };
    allShown();
    if (HasFailure()) return;
    // The yield empties the slots from this index on. The checks below need textures on both sides
    // of it, so that one kind must survive and the other must go.
    const int32_t half = int32_t(dtm->Slots().size() / 2);
    int32_t before[4], beyond = 0;
    for (int i = 0; i < 4; ++i) {
        before[i] = dtm->ShownSlot(t[i]);
        beyond += before[i] >= half;
    }
    ASSERT_GT(beyond, 0) << "a texture shows in the half a yield gives up";
    ASSERT_LT(beyond, 4);

    // A negative amount asks for the region less that many bytes. With no region set there is
    // nothing to lend, so the request is dropped.
    dtm->RequestMemoryYield(-4096);
    dtm->ProcessMemoryRequests();
    EXPECT_FALSE(dtm->MemoryYielded()) << "no region";
    EXPECT_EQ(DTMMemoryAlloc(64), nullptr);

    std::vector<uint8_t> region(2u << 20);
    dtm->SetMemoryRegion(region.data(), uint32_t(region.size()));
    dtm->RequestMemoryYield(int32_t(region.size()) + 1);  // more than the region: refused
    dtm->ProcessMemoryRequests();
    EXPECT_FALSE(dtm->MemoryYielded());
    {
        TestSupport::LogCapture log;
        dtm->RequestMemoryYield(-(1 << 20));  // all but a megabyte
        Frame(four);                           // the frame start carries it out
        EXPECT_NE(log.Text().find("DTM memory (2 mb) is now available"), std::string::npos);
    }
    EXPECT_TRUE(dtm->MemoryYielded());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dtm->ShownSlot(t[i]), before[i] < half ? before[i] : -1) << i;
    for (size_t i = size_t(half); i < dtm->Slots().size(); ++i) {
        EXPECT_EQ(dtm->Slots()[i].state, SlotState::Free) << i;
        EXPECT_EQ(dtm->Slots()[i].texture, kNoTexture) << i;
    }
    void* lent = DTMMemoryAlloc(1000);
    ASSERT_NE(lent, nullptr);
    EXPECT_GE(static_cast<uint8_t*>(lent), region.data());
    EXPECT_LT(static_cast<uint8_t*>(lent) + 1000, region.data() + (1 << 20));
    // The region has two megabytes, but a yield of -(1 << 20) lends the first one. With 1000 bytes
    // of it in use, another full megabyte cannot fit.
    EXPECT_EQ(DTMMemoryAlloc(1u << 20), nullptr) << "only the yielded megabyte";
    EXPECT_TRUE(DTMMemoryFree(lent));
    int outside = 0;
    // A pointer from outside the region is answered with false and left alone, so a caller can
    // tell whose block it holds.
    EXPECT_FALSE(DTMMemoryFree(&outside));
    ASSERT_NE(DTMMemoryAlloc(500), nullptr);  // kept: the reclaim reports it

    dtm->RequestMemoryYield(-8);  // already yielded: stays as it is
    dtm->RequestMemoryReclaim();
    {
        TestSupport::LogCapture log;
        dtm->ProcessMemoryRequests();
        EXPECT_NE(log.Text().find("Memory leaks (1) in the DTM memory allocator"), std::string::npos);
    }
    EXPECT_FALSE(dtm->MemoryYielded());
    EXPECT_EQ(DTMMemoryAlloc(64), nullptr);
    g_ticks += 5000;  // past the reload delay
    allShown();  // every slot in use again
    // The region is a local vector, while the manager lives until TearDown, so it has to let go of
    // the memory here.
    dtm->SetMemoryRegion(nullptr, 0);
}

TEST_F(DTMTest, TheSlotChartDrawsOneBoxPerSlotOfTheSize) {
    StreamingHooks& hooks = GetStreamingHooks();
    hooks.fill = [](float x0, float y0, float x1, float y1, uint32_t c) { g_chart.push_back({'f', x0, y0, x1, y1, c, ""}); };
    hooks.image = [](float x0, float y0, float x1, float y1, D3D9::IBaseTexture*) {
        g_chart.push_back({'i', x0, y0, x1, y1, 0, ""});
    };
    hooks.text = [](float x, float y, const char* text, uint32_t c) { g_chart.push_back({'t', x, y, x, y, c, text}); };
    const TextureId a = Streamed("t/a.dds", 1024);
    Frame({{a, 100}});
    step->Step();
    Frame({{a, 100}});
    g_chart.clear();
    // Draws the two slots of 256. The empty DXT1 slot prints priority 0.0 and -1, the value of
    // kNoTexture, and draws no image; the DXT5 slot prints 100.0 and the id of its texture.
    dtm->DrawStats(0, 0, 200, 100, 256);
    ASSERT_FALSE(g_chart.empty());
    EXPECT_EQ(g_chart[0].colour, 0xBF000000u) << "the background";
    std::vector<std::string> texts;
    int images = 0;
    for (const ChartCall& c : g_chart) {
        if (c.kind == 't') texts.push_back(c.text);
        images += c.kind == 'i';
    }
    EXPECT_EQ(images, 1) << "the shown slot draws its texture";
    EXPECT_EQ(texts, (std::vector<std::string>{"0.0", "-1", "100.0", std::to_string(a)}))
        << "priority and texture id of the DXT1 and the DXT5 slot of 256";
    g_chart.clear();
}

}  // namespace
}  // namespace ZQ
