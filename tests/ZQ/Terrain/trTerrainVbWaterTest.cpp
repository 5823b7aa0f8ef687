// The water stream and the water triangles on the recording device over small fake terrains: the
// Morton layout, the shore values, the triangle tests, the range allocator's growth and reuse, and
// the index buffer carried through a device loss.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/ZQ/Device/DeviceFixture.h"
#include "tests/ZQ/Terrain/FakeTerrainSource.h"
#include "ZQ/Terrain/trTerrainVbWater.h"

namespace {

using namespace ZQ;
using TerrainTest::FakeTerrainSource;

TEST(WaterStreamLayout, MortonIndexInGroupsOfFourByFour) {
    struct Case {
        int32_t columns, row, column, index;
    };
    const Case cases[] = {
        {30, 0, 0, 0},   {30, 0, 1, 1},    {30, 1, 0, 2},    {30, 1, 1, 3},    {30, 0, 2, 4},   {30, 2, 0, 8},
        {30, 3, 3, 15},  {30, 0, 4, 16},   {30, 4, 0, 128},  {30, 5, 6, 150},  {30, 7, 29, 251}, {5, 4, 0, 32},
        {5, 4, 4, 48},   {8, 4, 0, 32},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WaterStreamIndexOf(c.columns, c.row, c.column), c.index) << c.columns << " " << c.row << " " << c.column;
    // An aligned 2 x 2 block lies contiguous, in the coarse grid's order.
    for (int32_t r = 0; r < 8; r += 2)
        for (int32_t c = 0; c < 30; c += 2) {
            const int32_t base = WaterStreamIndexOf(30, r, c);
            EXPECT_EQ(WaterStreamIndexOf(30, r, c + 1), base + 1);
            EXPECT_EQ(WaterStreamIndexOf(30, r + 1, c), base + 2);
            EXPECT_EQ(WaterStreamIndexOf(30, r + 1, c + 1), base + 3);
        }
}

TEST(WaterShore, EdgeDistanceAndShoreValues) {
    struct EdgeCase {
        int32_t x, y, distance, along;
    };
    const EdgeCase edges[] = {
        {0, 5000, 0, 5000},     {800, 9000, 800, 9000},  {9000, 300, 300, 9000}, {102400, 7000, 0, 7000},
        {7000, 102400, 0, 7000}, {50000, 51000, 50000, 51000}, {103200, 0, 0, 0},
    };
    for (const EdgeCase& e : edges) {
        int32_t d = -1, along = -1;
        WaterEdgeDistance(e.x, e.y, 102400, 102400, d, along);
        EXPECT_EQ(d, e.distance) << e.x << " " << e.y;
        EXPECT_EQ(along, e.along) << e.x << " " << e.y;
    }
    const int32_t widths[][2] = {{0, 2000}, {4096, 2774}, {8192, 3549}, {5 * 8192, 9745}, {5 * 8192 + 4096, 6424}};
    for (const auto& w : widths) EXPECT_EQ(WaterShoreWidth(w[0]), w[1]) << w[0];
    for (int32_t e = 0; e < 200000; e += 777) {
        EXPECT_GE(WaterShoreWidth(e), 2000);
        EXPECT_LE(WaterShoreWidth(e), 10191);
    }
    // On the edge the depth is 2560 whatever the water, and the near-edge flag is set; 800 units
    // in still has the flag; at S and beyond the true depth.
    const int32_t S = 3549;
    EXPECT_EQ(WaterShoreValue(900, 0, S), 2560 + 0x4000);
    EXPECT_EQ(WaterShoreValue(0, 0, S), 2560 + 0x4000);
    EXPECT_EQ(WaterShoreValue(900, 800, S), (900 - 2560) * 800 / S + 2560 + 0x4000);
    EXPECT_EQ(WaterShoreValue(900, 801, S), (900 - 2560) * 801 / S + 2560);
    EXPECT_EQ(WaterShoreValue(900, S, S), 900);
    EXPECT_EQ(WaterShoreValue(900, 50000, S), 900);
    uint8_t bytes[4];
    PackWaterVertex(0x1234, 0x4A00 + 0x56, bytes);
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[1], 0x4A);
    EXPECT_EQ(bytes[2], 0x56);
    EXPECT_EQ(bytes[3], 0x34);
}

// Heights in a 2 x 2-patch terrain all above a water of 1000 except those a case lowers.
class WaterTriangles : public testing::Test {
protected:
    FakeTerrainSource source{33, 33, 2000, 1000};
    std::vector<uint16_t> list;
};

TEST_F(WaterTriangles, ADryPatchHasNone) {
    BuildWaterTriangleList(source, 0, 0, list);
    EXPECT_TRUE(list.empty());
}

TEST_F(WaterTriangles, OnlyTheDiagonalBelowEmitsBoth) {
    // Patch (1, 0), quad row 0, column 1: the inner diagonal samples (the corners are shared with
    // the neighbouring quads).
    for (int32_t j = 1; j <= 3; ++j) source.Height(4 + j, 16 + j) = 0;
    BuildWaterTriangleList(source, 1, 0, list);
    EXPECT_EQ(list, (std::vector<uint16_t>{6, 1, 7, 7, 1, 2}));
}

TEST_F(WaterTriangles, EachSideOfTheDiagonalEmitsItsOwnTriangle) {
    source.Height(16 + 0, 2) = 0;  // patch (0, 1), quad (0, 0): q = 0, j = 2, below the diagonal
    BuildWaterTriangleList(source, 0, 1, list);
    EXPECT_EQ(list, (std::vector<uint16_t>{5, 0, 6}));
    source.Height(16 + 0, 2) = 2000;
    source.Height(16 + 3, 1) = 0;  // q = 3, j = 1: above it
    BuildWaterTriangleList(source, 0, 1, list);
    EXPECT_EQ(list, (std::vector<uint16_t>{6, 0, 1}));
    // A level at the height is not above it.
    source.Height(16 + 3, 1) = 1000;
    BuildWaterTriangleList(source, 0, 1, list);
    EXPECT_TRUE(list.empty());
}

TEST_F(WaterTriangles, AFullyWetPatchHasThirtyTwoTriangles) {
    FakeTerrainSource wet(33, 33, 0, 1000);
    BuildWaterTriangleList(wet, 1, 1, list);
    ASSERT_EQ(list.size(), 96u);
    EXPECT_EQ((std::vector<uint16_t>(list.end() - 6, list.end())), (std::vector<uint16_t>{23, 18, 24, 24, 18, 19}));
    // The last patch's samples past the map's last row read that row.
    FakeTerrainSource even(32, 32, 0, 1000);
    BuildWaterTriangleList(even, 1, 1, list);
    EXPECT_EQ(list.size(), 96u);
}

class WaterVbTest : public ZQTest::DeviceTest {
protected:
    // Made after the device: a device starts with an empty list of loss holders.
    void SetUp() override {
        DeviceTest::SetUp();
        water = std::make_unique<TerrainWaterVb>();
    }
    void TearDown() override {
        water.reset();
        DeviceTest::TearDown();
    }
    // The patch's 25 vertices as the stream holds them.
    std::vector<uint8_t> PatchBytes(int32_t row, int32_t column) {
        VertexBuffer& stream = water->GetStream();
        const uint32_t first = uint32_t(water->WaterStreamIndex(row, column)) * 25;
        const auto* p = static_cast<const uint8_t*>(stream.Lock(first, 25, LockMode::NoOverwrite));
        std::vector<uint8_t> out;
        if (p) out.assign(p, p + 100);
        stream.Unlock();
        return out;
    }
    std::unique_ptr<TerrainWaterVb> water;
};

TEST_F(WaterVbTest, ThirtyByThirtyPatchesStoreThirtyTwoByThirtyTwo) {
    ASSERT_TRUE(water->CreateWaterStream(30, 30));
    EXPECT_EQ(water->GetStream().GetCount(), 32u * 32u * 25u);
    EXPECT_EQ(water->GetStream().GetStride(), 4u);
    EXPECT_EQ(water->GetStreamBytes(), 32u * 32u * 100u);
    EXPECT_EQ(water->GetIndexTotal(), 0u);
    EXPECT_EQ(water->GetIndices().GetDeviceBuffer(), nullptr);
}

TEST_F(WaterVbTest, FillWritesHeightsAndShoreValues) {
    FakeTerrainSource source(33, 33, 100, 900);  // 2 x 2 patches, 6400 units a side
    source.Water(4, 4) = 0x0123;
    ASSERT_TRUE(water->CreateWaterStream(2, 2));
    water->FillPatchWater(1, 1, source);
    water->FillPatchWater(5, 0, source);   // outside: ignored
    water->FillPatchWater(0, -1, source);  // likewise
    const std::vector<uint8_t> v = PatchBytes(1, 1);
    ASSERT_EQ(v.size(), 100u);
    // Vertex (0, 0) of patch (1, 1) is the map's middle (3200, 3200): 3200 units from every
    // edge, beyond the shore width at E = 3200 (2605): the true depth 0x123 - 100.
    EXPECT_EQ(WaterShoreWidth(3200), 2605);
    const int32_t depth = 0x0123 - 100;
    EXPECT_EQ(v[0], 0x01);
    EXPECT_EQ(v[3], 0x23);
    EXPECT_EQ(v[1], uint8_t(depth >> 8));
    EXPECT_EQ(v[2], uint8_t(depth & 0xFF));
    // Vertex (4, 4) is the map's far corner: on the edge, 2560 with the flag.
    const int32_t edge = 2560 + 0x4000;
    EXPECT_EQ(v[96 + 1], uint8_t(edge >> 8));
    EXPECT_EQ(v[96 + 2], uint8_t(edge & 0xFF));
    EXPECT_EQ(v[96 + 0], 900 >> 8);
    EXPECT_EQ(v[96 + 3], 900 & 0xFF);
}

TEST_F(WaterVbTest, DryPatchTakesNoRangeAndMakesNoBuffer) {
    FakeTerrainSource source(33, 33, 2000, 1000);
    ASSERT_TRUE(water->CreateWaterStream(2, 2));
    PatchWaterRange record;
    water->BuildPatchWaterTriangles(0, 0, source, record);
    EXPECT_EQ(record.count, 0);
    EXPECT_EQ(record.reserved, -1);
    EXPECT_EQ(water->GetIndexTotal(), 0u);
    EXPECT_EQ(water->GetIndices().GetDeviceBuffer(), nullptr);
}

TEST_F(WaterVbTest, RebuildGivesTheOldRangeBackFirst) {
    FakeTerrainSource source(33, 33, 0, 1000);
    ASSERT_TRUE(water->CreateWaterStream(2, 2));
    PatchWaterRange a, b;
    water->BuildPatchWaterTriangles(0, 0, source, a);
    water->BuildPatchWaterTriangles(0, 1, source, b);
    EXPECT_EQ(a.first, 0);
    EXPECT_EQ(a.count, 96);
    EXPECT_EQ(b.first, 96);
    EXPECT_EQ(water->GetIndexTotal(), 10240u);
    EXPECT_EQ(water->GetSystemCopy().size(), 10240u);
    // The same patch again: its range goes back before the new one is taken, so it lands where it was.
    water->BuildPatchWaterTriangles(0, 0, source, a);
    EXPECT_EQ(a.first, 0);
    EXPECT_EQ(water->GetRanges().GetUsedCount(), 2u);
    // Drier now: fewer indices, still one range for the patch.
    for (int32_t y = 0; y <= 8; ++y)
        for (int32_t x = 0; x < 17; ++x) source.Height(x, y) = 2000;
    water->BuildPatchWaterTriangles(0, 0, source, a);
    EXPECT_EQ(a.first, 0);
    EXPECT_EQ(a.count, 48);
    EXPECT_EQ(water->GetRanges().GetUsedCount(), 2u);
    EXPECT_EQ((std::vector<uint16_t>(water->GetSystemCopy().begin(), water->GetSystemCopy().begin() + 3)),
              (std::vector<uint16_t>{15, 10, 16}));
    water->ReleaseRange(a);
    water->ReleaseRange(b);
    EXPECT_EQ(water->GetRanges().GetUsedCount(), 0u);
    EXPECT_EQ(a.count, 0);
}

TEST_F(WaterVbTest, GrowsByAtLeastTenThousandIndicesKeepingTheCopy) {
    FakeTerrainSource source(16 * 12 + 1, 16 * 12 + 1, 0, 1000);  // 144 wet patches of 96 indices
    ASSERT_TRUE(water->CreateWaterStream(12, 12));
    std::vector<PatchWaterRange> records(144);
    for (int32_t r = 0; r < 12; ++r)
        for (int32_t c = 0; c < 12; ++c) water->BuildPatchWaterTriangles(r, c, source, records[size_t(r * 12 + c)]);
    EXPECT_EQ(water->GetIndexTotal(), 20480u);
    EXPECT_EQ(water->GetIndices().GetCount(), 20480u);
    ASSERT_EQ(water->GetSystemCopy().size(), 20480u);
    // The ranges taken before the growth are still in the copy.
    std::vector<uint16_t> list;
    BuildWaterTriangleList(source, 0, 0, list);
    EXPECT_TRUE(std::equal(list.begin(), list.end(), water->GetSystemCopy().begin()));
    const PatchWaterRange& last = records.back();
    EXPECT_EQ(last.first, 143 * 96);
    EXPECT_TRUE(std::equal(list.begin(), list.end(), water->GetSystemCopy().begin() + last.first));
    for (PatchWaterRange& r : records) water->ReleaseRange(r);
}

TEST_F(WaterVbTest, TheTrianglesOutliveALostDevice) {
    FakeTerrainSource source(33, 33, 0, 1000);
    ASSERT_TRUE(water->CreateWaterStream(2, 2));
    PatchWaterRange a;
    water->BuildPatchWaterTriangles(1, 1, source, a);
    ASSERT_NE(water->GetIndices().GetDeviceBuffer(), nullptr);
    const std::vector<uint16_t> before = water->GetSystemCopy();
    // The reset is refused while a default-pool buffer lives, so a kept buffer fails it.
    ASSERT_TRUE(rd->Reset());
    ASSERT_NE(water->GetIndices().GetDeviceBuffer(), nullptr);
    EXPECT_EQ(water->GetIndices().GetCount(), 10240u);
    EXPECT_EQ(water->GetSystemCopy(), before);
    EXPECT_EQ(a.count, 96);
    // The buffer holds the copy again.
    const auto* p = static_cast<const uint16_t*>(water->GetIndices().Lock(0, 96, LockMode::NoOverwrite));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 96, p));
    water->GetIndices().Unlock();
    water->ReleaseRange(a);
}

TEST_F(WaterVbTest, ReleaseLeavesNothingOnTheDevice) {
    FakeTerrainSource source(33, 33, 0, 1000);
    ASSERT_TRUE(water->CreateWaterStream(2, 2));
    PatchWaterRange a;
    water->BuildPatchWaterTriangles(0, 0, source, a);
    water->ReleaseWater();
    EXPECT_EQ(water->GetStream().GetDeviceBuffer(), nullptr);
    EXPECT_EQ(water->GetIndices().GetDeviceBuffer(), nullptr);
    EXPECT_TRUE(water->GetSystemCopy().empty());
    EXPECT_EQ(water->GetIndexTotal(), 0u);
}

TEST_F(WaterVbTest, AFailedStreamIsReportedAndFlagged) {
    control->FailNthCreate(1, D3D9::Result::OutOfVideoMemory);
    allowedRefusals = 1;
    EXPECT_FALSE(water->CreateWaterStream(4, 4));
    control->FailNthCreate(0, D3D9::Result::Ok);
    EXPECT_TRUE(rd->HasResourceFailure());
    FakeTerrainSource source(65, 65, 0, 1000);
    water->FillPatchWater(0, 0, source);  // nothing to write into: no crash
}

}  // namespace
