// The terrain's device resources on the recording device: the shared minimap target and the normal
// texture uploaded from the terrain's levels.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "FakeTerrainSource.h"
#include "ZQ/Device/DeviceFixture.h"
#include "ZQ/Terrain/trTerrain.h"
#include "ZQ/Terrain/trTerrainDevice.h"

namespace {

using TerrainTest::FakeTerrainSource;

// Flat ground above dry water: x = y = 16, z = 31 and the dry bit.
constexpr uint16_t kFlatDry = 0x8000 | (16 << 10) | (16 << 5) | 31;

// Runs a terrain and its device parts over a fake map. The terrain's clock is the now field, moved
// by hand, so throttled refreshes don't depend on real time.
class TerrainDeviceTest : public ZQTest::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Throttle times are shared between terrains; one left by an earlier test could hold back
        // a refresh here.
        ZQ::Terrain::ResetRefreshThrottles();
    }
    void TearDown() override {
        // The terrain was given the parts and the source, so it goes first; the textures and the
        // shared target go while the device still stands.
        terrain.reset();
        parts.reset();
        ZQ::ReleaseTerrainMinimapTarget();
        ZQ::Terrain::ResetRefreshThrottles();
        DeviceTest::TearDown();
    }
    void Make(int32_t samples) {
        source = std::make_unique<FakeTerrainSource>(samples, samples, 1000, 0);
        parts = std::make_unique<ZQ::TerrainDeviceParts>();
        terrain = std::make_unique<ZQ::Terrain>(*source, parts.get(), [this] { return now; });
        // The terrain must exist by now, since the device texture is made from the normals it
        // holds.
        parts->CreateNormalTexture(terrain->GetNormalTexture());
    }
    // Reads a 16-bit texel back from the device, so tests see what was uploaded and not the
    // terrain's own copy.
    uint16_t DeviceTexel(uint32_t level, int32_t x, int32_t y) {
        D3D9::ITexture* t = parts->GetNormalTexture();
        D3D9::LockedRect locked;
        EXPECT_EQ(t->LockRect(level, locked, nullptr, D3D9::LockFlag::ReadOnly), D3D9::Result::Ok);
        uint16_t texel = 0;
        // Rows are stepped by the pitch the lock returned, which may exceed the width times 2
        // bytes.
        std::memcpy(&texel, static_cast<const uint8_t*>(locked.bits) + size_t(y) * size_t(locked.pitch) + size_t(x) * 2, 2);
        (void)t->UnlockRect(level);
        return texel;
    }

    int64_t now = 5000;
    std::unique_ptr<FakeTerrainSource> source;
    std::unique_ptr<ZQ::TerrainDeviceParts> parts;
    std::unique_ptr<ZQ::Terrain> terrain;
};

TEST_F(TerrainDeviceTest, TheSharedMinimapTargetIsAnR5G6B5TextureOf256) {
    EXPECT_EQ(ZQ::GetTerrainMinimapTexture(), nullptr);
    ZQ::InitTerrainMinimapTarget();
    const int32_t index = ZQ::GetTerrainMinimapTarget();
    ASSERT_GE(index, 0);
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(rd->GetRenderTargetSize(index, w, h));
    EXPECT_EQ(w, 256u);
    EXPECT_EQ(h, 256u);
    EXPECT_EQ(rd->GetRenderTargetFormat(index), D3D9::Format::R5G6B5);
    EXPECT_NE(ZQ::GetTerrainMinimapTexture(), nullptr);
    ZQ::ReleaseTerrainMinimapTarget();
    EXPECT_EQ(ZQ::GetTerrainMinimapTarget(), -1);
    EXPECT_EQ(ZQ::GetTerrainMinimapTexture(), nullptr);
}

TEST_F(TerrainDeviceTest, TheFirstChangePassUploadsEveryLevelAndClearsTheMinimapOnce) {
    ZQ::InitTerrainMinimapTarget();
    Make(65);  // a 64 x 64 texture with 2 levels
    D3D9::ITexture* t = parts->GetNormalTexture();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetLevelCount(), 2u);
    // The counter is a running total, so the checks compare against its value before the pass.
    const uint64_t clears = control->Counters().clears;
    terrain->ApplyChanges();
    EXPECT_EQ(control->Counters().clears, clears + 1);  // the whole minimap, cleared
    for (uint32_t level = 0; level < 2; ++level) {
        EXPECT_EQ(DeviceTexel(level, 0, 0), kFlatDry) << level;
        EXPECT_EQ(DeviceTexel(level, (64 >> level) - 1, (64 >> level) - 1), kFlatDry) << level;
    }
    // The target holds its picture now: the next pass redraws nothing.
    now += 5000;
    // A redraw needs a reason and not just elapsed time, so the count of clears stays put.
    terrain->ApplyChanges();
    EXPECT_EQ(control->Counters().clears, clears + 1);
}

TEST_F(TerrainDeviceTest, AHeightChangeUploadsItsRectangleOnEveryLevel) {
    Make(65);
    // Uploads the flat map first, so that later differences come from the one raised sample.
    terrain->ApplyChanges();
    // A slope over samples 8..9 of row 8: texels near (8, 8) tilt, (40, 40) stays flat.
    source->heights[8 * 65 + 9] = 3000;
    // Samples lie 200 units apart, so the box spans samples 8 to 10 around the raised sample 9.
    source->dirtyHeights = FakeTerrainSource::Box(1600, 1600, 2000, 2000);
    terrain->ApplyChanges();
    const uint16_t tilted = terrain->GetNormalTexture().At(0, 8, 8);
    EXPECT_NE(tilted, kFlatDry);
    EXPECT_EQ(DeviceTexel(0, 8, 8), tilted);
    // Texel (8, 8) halves to (4, 4) on level 1, which must be averaged and uploaded again as well.
    EXPECT_EQ(DeviceTexel(1, 4, 4), terrain->GetNormalTexture().At(1, 4, 4));
    EXPECT_NE(DeviceTexel(1, 4, 4), kFlatDry);
    EXPECT_EQ(DeviceTexel(0, 40, 40), kFlatDry);
}

// The device closes before the parts are made, so the calls below run with no texture and no
// target.
TEST_F(TerrainDeviceTest, WithoutADeviceNothingIsMadeAndNoRefreshIsAsked) {
    DeviceTest::Close();
    Make(33);
    EXPECT_EQ(parts->GetNormalTexture(), nullptr);
    EXPECT_FALSE(parts->MinimapTargetNeedsRefresh());
    parts->UpdateMinimap(FakeTerrainSource::Box(0, 0, 100, 100));  // nothing to draw into
    terrain->ApplyChanges();
}

}  // namespace
