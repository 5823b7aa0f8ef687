/*
 * Runs a Terrain over a FakeTerrainSource and checks the results of its changes: the normal
 * texture and its mip levels, the water level of patches, the spacing of full refreshes and the
 * water height for the reflection. A test edits the source, sets a dirty box where one is needed,
 * calls ApplyChanges and then reads the terrain or the calls that RecordingParts collected. Time
 * comes from the fixture's `now`, so a test moves the clock by hand. The refresh throttles are not
 * tied to one Terrain object, so the fixture resets them around each test.
 */
#include "ZQ/Terrain/trTerrain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZQ/Device/reVars.h"
#include "tests/ZQ/Device/FakeWorld.h"
#include "tests/ZQ/Terrain/FakeTerrainSource.h"

namespace {

using TerrainTest::FakeTerrainSource;
using ZQ::Terrain;
using ZQTest::ScopedVar;

// Records what the terrain drives of the other parts.
struct RecordingParts final : ZQ::ITerrainParts {
    // Reports a lost target once: the exchange clears the flag as it is read, so a single
    // `minimapLost = true` stands for one refresh and not for one per frame.
    bool MinimapTargetNeedsRefresh() override { return std::exchange(minimapLost, false); }
    bool BakedTargetNeedsRefresh() override { return std::exchange(bakedLost, false); }
    void UpdateMinimap(const QAR::Box& box) override { minimaps.push_back(box); }
    void BakeTerrain(const QAR::Box& box) override { bakes.push_back(box); }
    void InvalidatePatches(const QAR::Box& box) override { invalidated.push_back(box); }
    void RefreshSplats(const QAR::Box& box) override { splats.push_back(box); }
    void UpdateDebugTexture(const QAR::Box& box) override { debug.push_back(box); }
    void RefreshTypeTextures() override { ++typeRefreshes; }

    // Set by a test before ApplyChanges; the getters above clear them again.
    bool minimapLost = false, bakedLost = false;
    std::vector<QAR::Box> minimaps, bakes, invalidated, splats, debug;
    int typeRefreshes = 0;
};

class TerrainTestBase : public ::testing::Test {
protected:
    // Called without an object, so the throttle times outlive a Terrain. Without the reset, a
    // refresh in one test could hold off the first one of the next.
    void SetUp() override { Terrain::ResetRefreshThrottles(); }
    void TearDown() override { Terrain::ResetRefreshThrottles(); }
    // The lambda reads `now` anew at each call, so `now += 400` in a test reaches a terrain made
    // earlier. The terrain works on the caller's source and this fixture's parts, so the source
    // must be declared before the terrain that uses it.
    std::unique_ptr<Terrain> Make(FakeTerrainSource& source) {
        return std::make_unique<Terrain>(source, &parts, [this] { return now; });
    }
    RecordingParts parts;
    int64_t now = 10000;
};

using TerrainNormalTest = TerrainTestBase;
using TerrainChangesTest = TerrainTestBase;

// Compares exactly, without a tolerance: the boxes are expected to reach the parts with the very
// numbers the test gave.
bool Same(const QAR::Box& a, const QAR::Box& b) { return a.min == b.min && a.max == b.max; }

// Packs the expected texel: dryness in bit 15, then five bits each for x, y and z. Texel(16, 16,
// 31, false) is 0x421F and its dry twin 0xC21F. The components are not masked, so they must lie in
// 0..31.
uint16_t Texel(int32_t x, int32_t y, int32_t z, bool dry) {
    return uint16_t((dry ? 0x8000 : 0) | (x << 10) | (y << 5) | z);
}

TEST(TerrainSizesTest, NormalTextureLevelsAndWaterFrames) {
    // The sizes tested here halve until the smaller side is 32: 512, 256, 128, 64, 32 make five
    // levels, while 1024 x 64 stops after two.
    EXPECT_EQ(ZQ::NormalTextureLevelCount(512, 512), 5);
    EXPECT_EQ(ZQ::NormalTextureLevelCount(16, 16), 1);  // 17 x 17 samples keep one level
    EXPECT_EQ(ZQ::NormalTextureLevelCount(1024, 64), 2);
    struct Case {
        int64_t time;
        int32_t type, duration, frames, frame;
    };
    // Type 0 spreads its frames over the duration: 1300 / 65 = 20 ms each, so 19 is still frame 0
    // and 20 is frame 1. Type 1 holds each frame for the whole duration and has three of them
    // whatever the frame count says, so 3900 is frame 0 again. Negative times wrap backwards (-20
    // gives 64, -1300 gives 2), and a duration or frame count of 0 or less gives frame 0.
    const Case cases[] = {
        {0, 0, 1300, 65, 0},      {19, 0, 1300, 65, 0},  {20, 0, 1300, 65, 1},   {1299, 0, 1300, 65, 64},
        {1300, 0, 1300, 65, 0},   {-20, 0, 1300, 65, 64}, {1299, 1, 1300, 65, 0}, {1300, 1, 1300, 65, 1},
        {3900, 1, 1300, 65, 0},   {5, 0, 0, 65, 0},      {5, 0, 1300, 0, 0},     {5, 1, -1, 3, 0},
        {-1300, 1, 1300, 65, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZQ::WaterAnimFrame(c.time, c.type, c.duration, c.frames), c.frame) << c.time << " type " << c.type;
    // Type 1's frames are numbered after the first 32: 32 + 2 = 34. The file name pads the number
    // to two digits, so 7 is appended as 07.
    EXPECT_EQ(ZQ::WaterAnimFrameNumber(1, 2), 34);
    EXPECT_EQ(ZQ::WaterAnimFrameNumber(0, 7), 7);
    EXPECT_EQ(ZQ::WaterFrameFileName("Textures/Water/Waves/water_00", 7), "Textures/Water/Waves/water_0007.dds");
    EXPECT_EQ(ZQ::WaterFrameFileName("w", 34), "w34.dds");
}

TEST_F(TerrainNormalTest, FlatTerrainEncodesUprightAndDryAboveWater) {
    FakeTerrainSource source(33, 33, 1000, 0);
    source.Water(0, 0) = 2000;  // the first 800-unit cell under water
    auto terrain = Make(source);
    terrain->ApplyChanges();  // the first frame builds the whole texture
    const ZQ::NormalTextureLevels& n = terrain->GetNormalTexture();
    ASSERT_EQ(n.width, 32);
    ASSERT_EQ(n.levels.size(), 1u);
    // An upright normal has x = y = 0 and z = 1, which encodes as floor(16 + 15.5 * 0) = 16 and
    // floor(16 + 15.5) = 31. Samples stand 200 units apart, so the 800-unit water cell wets texels
    // 0..3 and texel 4 is the first dry one.
    EXPECT_EQ(n.At(0, 0, 0), Texel(16, 16, 31, false));
    EXPECT_EQ(n.At(0, 3, 3), Texel(16, 16, 31, false));
    EXPECT_EQ(n.At(0, 4, 4), Texel(16, 16, 31, true));
    EXPECT_EQ(n.At(0, 31, 31), Texel(16, 16, 31, true));
}

TEST_F(TerrainNormalTest, SlopesAndMipLevelsCombineTheirChildren) {
    FakeTerrainSource source(513, 513, 1000, 0);
    // The highest sample is 1000 + 100 * 512 = 52200, which still fits the 16-bit height.
    for (int32_t y = 0; y < 513; ++y)
        for (int32_t x = 0; x < 513; ++x) source.Height(x, y) = uint16_t(1000 + 100 * x);  // rising along x
    auto terrain = Make(source);
    terrain->ApplyChanges();
    const ZQ::NormalTextureLevels& n = terrain->GetNormalTexture();
    ASSERT_EQ(n.levels.size(), 5u);
    // gx = 200 * 0.005 = 1: x = floor(16 - 15.5 / sqrt 2) = 5, z = floor(16 + 15.5 / sqrt 2) = 26.
    const uint16_t slope = n.At(0, 100, 100);
    EXPECT_EQ((slope >> 10) & 31, 5);
    EXPECT_EQ((slope >> 5) & 31, 16);
    EXPECT_EQ(slope & 31, 26);
    // Four equal children: X = -44, Z = 40 renormalised and truncated: (4, 16, 26).
    EXPECT_EQ(n.At(1, 10, 10), Texel(4, 16, 26, true));
}

TEST(TerrainNormalCombineTest, ChildrenAreRenormalisedAndVoteOnDryness) {
    struct Case {
        uint16_t children[4];
        uint16_t texel;
    };
    // The vote needs two dry children of four: two keep the texel dry, one does not. The third
    // case sums to (-32, 0, 0), which has a direction and encodes as x = floor(16 - 15.5) = 0; the
    // fourth sums to zero and turns upright. In the last, -44 / 59.5 * 15.5 = -11.5 takes x from 5
    // down to 4.
    const Case cases[] = {
        {{Texel(16, 16, 31, true), Texel(16, 16, 31, true), Texel(16, 16, 31, false), Texel(16, 16, 31, false)},
         Texel(16, 16, 31, true)},
        {{Texel(16, 16, 31, true), Texel(16, 16, 31, false), Texel(16, 16, 31, false), Texel(16, 16, 31, false)},
         Texel(16, 16, 31, false)},
        // Children summing to the zero vector give the upright normal, not 0 / 0.
        {{Texel(0, 16, 16, true), Texel(0, 16, 16, true), Texel(16, 16, 16, true), Texel(16, 16, 16, true)},
         Texel(0, 16, 16, true)},
        {{Texel(16, 16, 16, false), Texel(16, 16, 16, false), Texel(16, 16, 16, false), Texel(16, 16, 16, false)},
         Texel(16, 16, 31, false)},
        {{Texel(5, 16, 26, false), Texel(5, 16, 26, false), Texel(5, 16, 26, false), Texel(5, 16, 26, false)},
         Texel(4, 16, 26, false)},
    };
    for (const Case& c : cases) EXPECT_EQ(ZQ::CombineNormalTexels(c.children), c.texel) << c.texel;
}

TEST_F(TerrainNormalTest, MipsAreRebuiltOnlyOverTheChangedRectangleAndVoteOnDryness) {
    FakeTerrainSource source(257, 257, 1000, 0);
    auto terrain = Make(source);
    terrain->ApplyChanges();
    // A reference, not a copy: the checks after the second ApplyChanges read the updated texels
    // through it.
    const ZQ::NormalTextureLevels& n = terrain->GetNormalTexture();
    ASSERT_EQ(n.levels.size(), 4u);
    EXPECT_EQ(n.At(1, 0, 0), Texel(16, 16, 31, true));
    // Water over the first 800-unit cell: texels 0..3 of level 0 go wet, so level 1's texel (0, 0)
    // (children 0..1) is wet and so is level 2's (0, 0) (children 0..3 of level 0 all wet).
    source.Water(0, 0) = 2000;
    // Water has no dirty box of its own here; the heights box makes the terrain look at dryness
    // again. It reaches to 1000, past the wet cell's end at 800, so texel 4 lies inside it and
    // must still come out dry.
    source.dirtyHeights = FakeTerrainSource::Box(0, 0, 1000, 1000);
    terrain->ApplyChanges();
    EXPECT_EQ(n.At(0, 3, 3), Texel(16, 16, 31, false));
    EXPECT_EQ(n.At(0, 4, 4), Texel(16, 16, 31, true));
    // Its children are texels 2..3 of level 0 in both directions, the far corner of the wet cell.
    EXPECT_EQ(n.At(1, 1, 1), Texel(16, 16, 31, false));
    EXPECT_EQ(n.At(2, 0, 0), Texel(16, 16, 31, false));
    // Level 2's texel (1, 0): children (2..3, 0..1) of level 1, (4..7, 0..3) of level 0: dry.
    EXPECT_EQ(n.At(2, 1, 0), Texel(16, 16, 31, true));
}

TEST_F(TerrainChangesTest, PatchWaterLevelsVoteAndStopBeforeAPatchEdge) {
    FakeTerrainSource source(65, 65, 1000, 0);  // 4 x 4 patches; water cells 4 per patch
    // Writes 25 samples, both edges of patch (0, 0) included: 8 of them get 1500 and 17 get 1200.
    for (int32_t cy = 0; cy <= 4; ++cy)
        for (int32_t cx = 0; cx <= 4; ++cx) source.Water(cx, cy) = (cx + cy) % 3 == 0 ? 1500 : 1200;
    auto terrain = Make(source);
    // Read without ApplyChanges: making the terrain already votes on the levels.
    EXPECT_EQ(terrain->GetPatchWaterLevel(0, 0), 1200);  // the majority wins the vote
    EXPECT_EQ(terrain->GetPatchWaterLevel(2, 2), 0);     // all under the terrain
    EXPECT_EQ(terrain->GetPatchColumns(), 4);

    for (int32_t cy = 0; cy < source.waterY; ++cy)
        for (int32_t cx = 0; cx < source.waterX; ++cx) source.Water(cx, cy) = 3000;
    // A patch is 16 * 200 = 3200 units wide, so the box ends exactly where patches (1, 0) and (0,
    // 1) begin. All water is at 3000 by now, so their old 1200, which came from the samples on the
    // shared edge, proves that they were not voted on again.
    terrain->UpdatePatchWaterLevels(FakeTerrainSource::Box(0, 0, 3200, 3200));  // ends on an edge
    EXPECT_EQ(terrain->GetPatchWaterLevel(0, 0), 3000);
    EXPECT_EQ(terrain->GetPatchWaterLevel(1, 0), 1200);  // past the edge: as it was
    EXPECT_EQ(terrain->GetPatchWaterLevel(0, 1), 1200);
}

TEST_F(TerrainChangesTest, TheVoteKeepsACandidateUntilItsCountIsSpent) {
    // Only the first row of water samples lies above the terrain; the rest do not count.
    struct Case {
        uint16_t row[5];
        uint16_t level;
    };
    // An equal sample strengthens the candidate, a different one weakens it, and a spent candidate
    // is replaced. Samples below the terrain are skipped, so the last row is just 1500, then 1300,
    // and the later one wins: without a majority the order of the samples decides.
    const Case cases[] = {
        {{1500, 1500, 1500, 1300, 1300}, 1500},  // two against three: the first keeps the patch
        {{1500, 1500, 1300, 1300, 1300}, 1300},
        {{1500, 1300, 1400, 1400, 1400}, 1400},
        {{900, 900, 900, 900, 900}, 0},          // all below the terrain (1000)
        {{1500, 900, 1300, 900, 900}, 1300},     // a replaced candidate wins with a count of 0
    };
    for (const Case& c : cases) {
        FakeTerrainSource source(17, 17, 1000, 0);
        for (int32_t o = 0; o < 5; ++o) source.Water(o, 0) = c.row[o];
        auto terrain = Make(source);
        EXPECT_EQ(terrain->GetPatchWaterLevel(0, 0), c.level) << c.row[0] << " " << c.row[4];
    }
}

TEST_F(TerrainChangesTest, TheFirstFrameRefreshesAllAndTheThrottlesSpaceFullRefreshes) {
    ScopedVar baked(ZQ::Vars::zq_UseBakedTerrain, 1);
    FakeTerrainSource source(65, 65);
    auto terrain = Make(source);
    const QAR::Box whole = FakeTerrainSource::Box(0, 0, 12800, 12800);
    EXPECT_EQ(parts.typeRefreshes, 1);
    EXPECT_TRUE(terrain->IsMinimapDirty());
    terrain->ApplyChanges();
    ASSERT_EQ(parts.minimaps.size(), 1u);
    EXPECT_TRUE(Same(parts.minimaps[0], whole));
    EXPECT_FALSE(terrain->IsMinimapDirty());

    // A bake within 500 ms of the minimap refresh waits; then it runs once.
    terrain->InvalidateBaked();
    // The first frame refreshed the minimap at 10000 and baked nothing. At 10400 only 400 ms have
    // passed; at 10600 the waiting bake runs.
    now += 400;
    terrain->ApplyChanges();
    EXPECT_TRUE(parts.bakes.empty());
    now += 200;
    terrain->ApplyChanges();
    ASSERT_EQ(parts.bakes.size(), 1u);
    EXPECT_TRUE(Same(parts.bakes[0], whole));
    // Again within a second of the last bake: held off.
    terrain->InvalidateBaked();
    // The last bake was at 10600: 11500 is 900 ms later and too early, 11700 is 1100 ms later and
    // goes through.
    now += 900;
    terrain->ApplyChanges();
    EXPECT_EQ(parts.bakes.size(), 1u);
    now += 200;
    terrain->ApplyChanges();
    EXPECT_EQ(parts.bakes.size(), 2u);
    // A lost target is refreshed at once, throttle or not.
    parts.minimapLost = true;
    terrain->ApplyChanges();
    EXPECT_EQ(parts.minimaps.size(), 2u);
}

TEST_F(TerrainChangesTest, ChangeBoxesAreTakenAndApplied) {
    FakeTerrainSource source(65, 65);
    auto terrain = Make(source);
    terrain->ApplyChanges();
    // Drops the first frame's full refresh so that the counts below belong to the changes. The
    // other lists need no clearing, as the first frame leaves them empty.
    parts.minimaps.clear();
    const QAR::Box heights = FakeTerrainSource::Box(200, 200, 400, 400);
    source.dirtyHeights = heights;
    source.Height(1, 1) = 9000;
    source.dirtyTypes = FakeTerrainSource::Box(3200, 0, 3400, 200);
    source.dirtyPassability = FakeTerrainSource::Box(0, 3200, 200, 3400);
    terrain->ApplyChanges();
    EXPECT_TRUE(source.dirtyHeights.IsEmpty());
    EXPECT_TRUE(Same(terrain->GetAppliedHeightsBox(), heights));
    ASSERT_EQ(parts.invalidated.size(), 1u);
    EXPECT_TRUE(Same(parts.invalidated[0], heights));
    // Source heights are in hundredths of the quadtree's unit: 9000 becomes 90.
    EXPECT_FLOAT_EQ(terrain->GetQuadTree().GetNode(0).maxHeight, 90.0f);
    ASSERT_EQ(parts.splats.size(), 1u);
    ASSERT_EQ(parts.minimaps.size(), 1u);  // the types redraw their part of the minimap
    EXPECT_TRUE(Same(parts.minimaps[0], FakeTerrainSource::Box(3200, 0, 3400, 200)));
    EXPECT_EQ(parts.debug.size(), 1u);
    // The mask drops the dryness bit, so the check is about the normal alone.
    EXPECT_NE(terrain->GetNormalTexture().At(0, 1, 1) & 0x7FFF, Texel(16, 16, 31, false));
    terrain->ApplyChanges();  // nothing new
    EXPECT_TRUE(terrain->GetAppliedHeightsBox().IsEmpty());
    EXPECT_EQ(parts.invalidated.size(), 1u);

    terrain->InvalidateTypeTextures();
    // The first call uses up the invalidation and the second finds nothing to do. With the refresh
    // made at construction that gives 2.
    terrain->RefreshTypeTexturesIfChanged();
    terrain->RefreshTypeTexturesIfChanged();
    EXPECT_EQ(parts.typeRefreshes, 2);
}

TEST_F(TerrainChangesTest, TheNearestDrawnBlockWithWaterBelowTheCameraSetsTheReflection) {
    FakeTerrainSource source(65, 65, 1000, 0);
    source.Water(0, 0) = 1500;  // patch (0, 0): water at 15 m
    source.Water(8, 0) = 4000;  // patch (2, 0): water at 40 m
    auto terrain = Make(source);
    std::vector<ZQ::VisiblePatch> list(3);
    list[0].column = 0, list[0].distanceSq = 50, list[0].flags = ZQ::VisiblePatchFlag::Drawn;
    list[1].column = 2, list[1].distanceSq = 10, list[1].flags = ZQ::VisiblePatchFlag::Drawn;
    list[2].column = 1, list[2].distanceSq = 1, list[2].flags = 0;  // a neighbour: never chosen
    // Heights here are in metres. At 100 both drawn patches lie below the camera and the nearer
    // one, at squared distance 10, wins with 40. At 20 only the 15 m water is left, and at 5 none
    // is, which gives 0 and also overwrites the stored height.
    EXPECT_FLOAT_EQ(terrain->FindReflectionWaterHeight(list, 100), 40.0f);
    EXPECT_FLOAT_EQ(terrain->FindReflectionWaterHeight(list, 20), 15.0f);  // 40 m is above the camera
    EXPECT_FLOAT_EQ(terrain->FindReflectionWaterHeight(list, 5), 0.0f);
    EXPECT_FLOAT_EQ(terrain->GetReflectionWaterHeight(), 0.0f);
}

}  // namespace
