#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "../Device/DeviceFixture.h"
#include "FakeTerrainSource.h"
#include "Platform/D3D9/d3dDevice.h"
#include "ZQ/Terrain/trTerrainSplats.h"

using TerrainTest::FakeTerrainSource;

namespace {

TEST(TerrainSplatKernel, SumsToOneAndFallsOffFromTheCentre) {
    const std::array<uint16_t, 25> k = ZQ::BuildSplatKernel();
    const int32_t sum = std::accumulate(k.begin(), k.end(), 0);
    EXPECT_NEAR(sum, 32768, 12);
    EXPECT_EQ(k[0], k[24]);
    EXPECT_EQ(k[4], k[20]);
    EXPECT_GT(k[12], k[7]);
    EXPECT_GT(k[7], k[2]);
    EXPECT_GT(k[2], k[0]);
}

struct BlockCase {
    const char* name;
    uint8_t weights[16];
    uint16_t colour0, colour1;
    uint32_t indices;
};

TEST(TerrainSplatBlock, EncodesWeightsIntoGreenAndFourSteps) {
    const BlockCase cases[] = {
        {"equal", {77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77}, (77 * 8) & 0x7E0, (77 * 8) & 0x7E0, 0},
        {"two values", {255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x7E0, 0, 0x55555554},
        // steps of 100 / 255: 0 -> 1, 0.3 -> 3, 0.6 -> 2, 1 -> 0
        {"ramp", {0, 77, 153, 255, 0, 77, 153, 255, 0, 77, 153, 255, 0, 77, 153, 255}, 0x7E0, 0, 0x2D2D2D2D},
    };
    for (const BlockCase& c : cases) {
        const uint64_t block = ZQ::EncodeSplatBlock(c.weights);
        EXPECT_EQ(uint16_t(block), c.colour0) << c.name;
        EXPECT_EQ(uint16_t(block >> 16), c.colour1) << c.name;
        EXPECT_EQ(uint32_t(block >> 32), c.indices) << c.name;
    }
}

TEST(TerrainSplatClasses, FollowTheBlendEndAndTheMap) {
    const ZQ::SplatSlotClasses standard = ZQ::ComputeSplatSlotClasses(250.0f, 1 << 20);
    EXPECT_EQ(standard.size, (std::array<int32_t, 7>{1228, 952, 721, 522, 368, 245, 153}));
    EXPECT_EQ(standard.count, (std::array<int32_t, 7>{170, 194, 218, 267, 315, 328, 607}));
    const ZQ::SplatSlotClasses none = ZQ::ComputeSplatSlotClasses(0.0f, 1 << 20);
    EXPECT_EQ(none.count, (std::array<int32_t, 7>{2, 2, 2, 3, 3, 4, 7}));
    // Below 0 counts as 0; a huge distance asks for no more than the map's patches.
    EXPECT_EQ(ZQ::ComputeSplatSlotClasses(-500.0f, 1 << 20).count, none.count);
    const ZQ::SplatSlotClasses capped = ZQ::ComputeSplatSlotClasses(1e9f, 4);
    EXPECT_EQ(capped.count, (std::array<int32_t, 7>{2, 3, 3, 4, 5, 5, 10}));
}

// A 2 x 2-patch map (33 x 33 samples, 32 x 32 type cells) of type 0 with patches of other types
// drawn in by the cases.
class SplatTest : public ZQTest::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        source.FillTypes(0);
    }
    std::unique_ptr<ZQ::TerrainSplats> Make(int32_t types = 3) {
        return std::make_unique<ZQ::TerrainSplats>(source, types, rd.get());
    }
    FakeTerrainSource source{33, 33};
};

TEST_F(SplatTest, WeightsCoverTheTypeAndReachAcrossInnerBordersOnly) {
    // Type 1 fills patch (1, 0); type 2 the first cell row of patch (0, 1).
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 16; x < 32; ++x) source.Type(x, y) = 1;
    for (int32_t x = 0; x < 16; ++x) source.Type(x, 16) = 2;
    auto splats = Make();
    std::vector<uint8_t> w(17 * 17);
    ASSERT_TRUE(splats->ComputeSplatWeights(1, 0, 1, w.data(), 17));
    EXPECT_EQ(w[8 * 17 + 8], 255);  // the inside of a full patch
    // Patch (0, 0) sees type 1 across its right border: the last column has weight, the middle none.
    ASSERT_TRUE(splats->ComputeSplatWeights(0, 0, 1, w.data(), 17));
    EXPECT_GT(w[8 * 17 + 16], 100);
    EXPECT_EQ(w[8 * 17 + 8], 0);
    // Type 2 lies on the first row of the lower patch: the upper patch sees it at its bottom edge.
    ASSERT_TRUE(splats->ComputeSplatWeights(0, 0, 2, w.data(), 17));
    EXPECT_GT(w[16 * 17 + 4], 0);
    EXPECT_EQ(w[0 * 17 + 4], 0);
    // On the map's first row the rows above repeat row 0: a full top row weighs as much at the
    // edge as one row further in.
    source.FillTypes(0);
    for (int32_t x = 0; x < 16; ++x) source.Type(x, 0) = 1;
    auto edge = Make();
    ASSERT_TRUE(edge->ComputeSplatWeights(0, 0, 1, w.data(), 17));
    EXPECT_GT(w[0 * 17 + 8], w[1 * 17 + 8]);
    EXPECT_FALSE(edge->ComputeSplatWeights(1, 1, 1, w.data(), 17));
}

TEST_F(SplatTest, FullCoverageHasNoSubsetAndPartialCoverageListsItsQuads) {
    auto splats = Make();
    std::vector<uint8_t> w(17 * 17, 255);
    std::vector<uint16_t> indices(ZQ::kSplatWholePatchIndices);
    EXPECT_EQ(splats->BuildSplatIndices(w.data(), indices.data()), 0);  // 1536 > 1228
    std::fill(w.begin(), w.end(), uint8_t(0));
    w[0] = 9;  // touches only quad (0, 0)
    ASSERT_EQ(splats->BuildSplatIndices(w.data(), indices.data()), 6);
    EXPECT_EQ(std::vector<uint16_t>(indices.begin(), indices.begin() + 6), (std::vector<uint16_t>{17, 0, 18, 18, 0, 1}));
    w[0] = 0;
    w[17 * 16 + 16] = 9;  // the last vertex: quad (15, 15)
    ASSERT_EQ(splats->BuildSplatIndices(w.data(), indices.data()), 6);
    EXPECT_EQ(indices[1], 15 * 17 + 15);
}

TEST_F(SplatTest, PatchesRecordPresentTypesInDxtTiles) {
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 16; x < 32; ++x) source.Type(x, y) = 1;
    auto splats = Make();
    for (int32_t r = 0; r < 2; ++r)
        for (int32_t c = 0; c < 2; ++c) splats->UpdatePatchSplats(c, r, true);
    EXPECT_TRUE(splats->SplatTypePresent(1, 0, 1));
    EXPECT_TRUE(splats->SplatTypePresent(0, 0, 1));   // across the border
    EXPECT_FALSE(splats->SplatTypePresent(0, 1, 2));  // nowhere
    EXPECT_FALSE(splats->SplatTypePresent(0, 0, 0));  // the base type has no layer
    EXPECT_EQ(splats->GetSplatTextureCount(), 1);
    EXPECT_EQ(splats->GetSplatTextureBytes(), 524288);
    // Equal blocks of a full tile encode colour 0 = colour 1 = 255's green and indices 0.
    D3D9::ITexture* texture = nullptr;
    const D3D9::Vec4 remap = splats->GetSplatTileRemap(1, 0, 1, texture);
    ASSERT_NE(texture, nullptr);
    const uint32_t tile = splats->GetTileNumber(1, 0, 1);
    const int32_t x = int32_t(tile % 51) * 20, y = int32_t(tile / 51) * 20;
    EXPECT_FLOAT_EQ(remap.x, (float(x) + 0.5f) / 1024.0f);
    EXPECT_FLOAT_EQ(remap.z, 16.0f / 1024.0f);
    D3D9::LockedRect locked;
    D3D9::Rect rect{x + 4, y + 4, x + 8, y + 8};
    ASSERT_EQ(texture->LockRect(0, locked, &rect, 0), D3D9::Result::Ok);
    uint8_t block[8];
    std::memcpy(block, locked.bits, 8);
    ASSERT_EQ(texture->UnlockRect(0), D3D9::Result::Ok);
    EXPECT_EQ(block[0] | block[1] << 8, 0x7E0);
    EXPECT_EQ(block[2] | block[3] << 8, 0x7E0);
    EXPECT_EQ(block[4] | block[5] | block[6] | block[7], 0);
}

TEST_F(SplatTest, ARegionBuiltOnAnotherThreadTouchesNoDeviceUntilTheUpload) {
    // Type 1 covers a 2 x 2-cell corner of patch (0, 0): a small subset.
    source.Type(0, 0) = 1, source.Type(1, 0) = 1, source.Type(0, 1) = 1, source.Type(1, 1) = 1;
    auto splats = Make(2);
    for (int32_t r = 0; r < 2; ++r)
        for (int32_t c = 0; c < 2; ++c) splats->UpdatePatchSplats(c, r, true);
    ASSERT_TRUE(splats->SplatUsesSubset(0, 0, 1));
    const uint64_t before = control->Counters().locks;
    std::thread builder([&] { splats->UpdateSplatRegion(10.0f, 10.0f); });
    builder.join();
    EXPECT_EQ(control->Counters().violations, 0u);
    EXPECT_EQ(control->Counters().locks, before);
    EXPECT_GT(splats->GetStagingOffset(), 0);
    ZQ::IndexBuffer* buffer = nullptr;
    int32_t count = 0;
    EXPECT_FALSE(splats->FindSplatIndexSlot(0, 0, 1, buffer, count));
    splats->UploadSplatIndexBuffers();
    EXPECT_EQ(splats->GetStagingOffset(), 0);
    ASSERT_TRUE(splats->FindSplatIndexSlot(0, 0, 1, buffer, count));
    EXPECT_GT(count, 0);
    EXPECT_EQ(count % 6, 0);
    EXPECT_LT(count, 1228);
    // The patch's other types without weights lose their subset bit: drawn over the whole patch.
    EXPECT_FALSE(splats->SplatUsesSubset(1, 1, 1));
    // A rebuilt patch gives its slot back.
    splats->UpdatePatchSplats(0, 0, true);
    EXPECT_FALSE(splats->FindSplatIndexSlot(0, 0, 1, buffer, count));
}

TEST_F(SplatTest, DeviceLossDisablesStagingUntilTheBuffersReturn) {
    source.Type(0, 0) = 1;
    auto splats = Make(2);
    splats->UpdatePatchSplats(0, 0, true);
    splats->ReleaseSplatIndexBuffers();
    EXPECT_EQ(splats->GetStagingOffset(), -1);
    splats->UpdateSplatRegion(10.0f, 10.0f);
    EXPECT_EQ(splats->GetStagingOffset(), -1);
    splats->UploadSplatIndexBuffers();
    ZQ::IndexBuffer* buffer = nullptr;
    int32_t count = 0;
    EXPECT_FALSE(splats->FindSplatIndexSlot(0, 0, 1, buffer, count));
    splats->CreateSplatIndexBuffers();
    splats->UpdateSplatRegion(10.0f, 10.0f);
    splats->UploadSplatIndexBuffers();
    EXPECT_TRUE(splats->FindSplatIndexSlot(0, 0, 1, buffer, count));
}

TEST_F(SplatTest, WithoutABlendEndNoSubsetIsStaged) {
    TerrainTest::FloatVarScope end(ZQ::Vars::zq_BakedBlendEnd, 0.0f);
    source.Type(0, 0) = 1;
    auto splats = Make(2);
    splats->UpdatePatchSplats(0, 0, true);
    splats->UpdateSplatRegion(10.0f, 10.0f);
    EXPECT_EQ(splats->GetStagingOffset(), 0);
    EXPECT_EQ(splats->GetClasses().count[6], 3 * 250 / 100);  // a disc of 3 patches
}

}  // namespace

namespace {

// 128 x 128 patches with five types ask for 81920 tiles: numbers past 65535 stay apart.
TEST_F(SplatTest, TileNumbersPassSixteenBits) {
    FakeTerrainSource big(2049, 2049);
    big.FillTypes(0);
    ZQ::TerrainSplats splats(big, 5, rd.get());
    D3D9::ITexture* first = nullptr;
    D3D9::ITexture* texture = nullptr;
    (void)splats.GetSplatTileRemap(0, 0, 0, first);
    uint32_t previous = splats.GetTileNumber(0, 0, 0);
    EXPECT_EQ(previous, 0u);
    for (int32_t row = 0; row < 128; ++row)
        for (int32_t column = 0; column < 128; ++column)
            for (int32_t type = 0; type < 5; ++type) {
                if (row == 0 && column == 0 && type == 0) continue;
                (void)splats.GetSplatTileRemap(column, row, type, texture);
                const uint32_t tile = splats.GetTileNumber(column, row, type);
                ASSERT_EQ(tile, previous + 1) << column << " " << row << " " << type;
                previous = tile;
            }
    EXPECT_EQ(previous, 81919u);
    EXPECT_EQ(splats.GetSplatTextureCount(), (81920 + 2600) / 2601);
    EXPECT_NE(texture, first);
    // A tile once given keeps its number.
    (void)splats.GetSplatTileRemap(0, 0, 0, texture);
    EXPECT_EQ(splats.GetTileNumber(0, 0, 0), 0u);
    EXPECT_EQ(texture, first);
}

}  // namespace
