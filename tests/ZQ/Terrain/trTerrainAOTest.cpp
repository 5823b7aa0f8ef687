#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/D3D9/d3dImage.h"
#include "TerrainDrawFixture.h"
#include "support/LogCapture.h"
#include "ZQ/Terrain/trTerrainAO.h"
#include "ZQ/Terrain/trTerrainService.h"

namespace TerrainTest {
namespace {

// A flat 33 x 33-sample map at 10 m (6400 units a side) with a pit of one sample in the middle.
class AOGridTest : public testing::Test {
protected:
    ZQ::AOGrid Grid(bool pit) {
        if (pit) source.Height(16, 16) = source.Height(17, 16) = source.Height(16, 17) = source.Height(17, 17) = 0;
        ZQ::AOGrid grid;
        ZQ::HalveHeights(source.GetVisibleHeights(), 33, 33, grid);
        return grid;
    }
    FakeTerrainSource source{33, 33, 1000};
};

TEST_F(AOGridTest, AFlatMapHasNoHorizonAndAPitSeesItsRim) {
    ZQ::AOGrid flat = Grid(false);
    EXPECT_EQ(flat.width, 16);
    EXPECT_EQ(flat.heights[0], 1000);
    ZQ::ComputeHorizonAO(flat);
    EXPECT_EQ(*std::max_element(flat.result.begin(), flat.result.end()), 0);
    ZQ::AOGrid pit = Grid(true);
    EXPECT_EQ(pit.heights[8 * 16 + 8], 0);
    ZQ::ComputeHorizonAO(pit);
    // Eight directions see the rim 1 m up: four 2 m away, four diagonals 2.83 m away.
    const int32_t straight = int32_t(std::atan(0.5) * 162.34283005547945);
    const int32_t diagonal = int32_t(std::atan(1.0 / (2.0 * 1.4142135)) * 162.34283005547945);
    EXPECT_NEAR(pit.result[8 * 16 + 8], 4 * straight + 4 * diagonal, 4);
    EXPECT_EQ(pit.result[0], 0);
}

TEST_F(AOGridTest, TheImageTermFollowsContrastAndMinimum) {
    ZQ::AOGrid grid = Grid(false);
    std::fill(grid.result.begin(), grid.result.end(), uint16_t(250));
    const std::vector<uint8_t> none;
    std::vector<uint32_t> image;
    const struct {
        int32_t contrast, minAO;
        uint32_t brightness;
    } cases[] = {
        {500, 180, 186},  // t = 250 * 255 / 500 = 127, d = 75 * 127 / 255 = 37, 218 * 218 / 255
        {500, 255, 255},  // the terrain term vanishes
        {500, 300, 255},
        {0, 0, 0},        // contrast 0 counts as 1: t = 255, d = 255
        {-7, 180, 127},   // t = 255, d = 75
    };
    for (const auto& c : cases) {
        ZQTest::IntVarScope contrast(ZQ::Vars::zq_MapAOContrast, c.contrast);
        ZQTest::IntVarScope minAO(ZQ::Vars::zq_MapMinAO, c.minAO);
        ZQ::BuildTerrainAOImage(grid, none, 16, image);
        ASSERT_EQ(image.size(), 256u);
        const uint32_t b = c.brightness;
        EXPECT_EQ(image[37] & 0xFF, b) << c.contrast << " " << c.minAO;
        EXPECT_EQ(image[37], b | (b << 8) | (b << 16));
    }
}

TEST_F(AOGridTest, AnObjectDarkensTheGroundUnderItByItsModifier) {
    ZQTest::IntVarScope objMin(ZQ::Vars::zq_ObjMinAO, 180);
    const QAR::Box box = FakeTerrainSource::Box(0, 0, 6400, 6400);
    std::vector<ZQ::TerrainAOObject> objects(1);
    objects[0].centre = QAR::Point{3200, 3200, 1000};
    objects[0].radius = 400;
    objects[0].modifier = 100;
    objects[0].z = 1000;  // on the ground
    std::vector<uint8_t> darkness;
    ZQ::ComputeObjectAO(darkness, 64, box, objects, source);
    EXPECT_EQ(darkness[32 * 64 + 32], 75);
    EXPECT_EQ(darkness[32 * 64 + 36], 0) << "at the radius";
    EXPECT_EQ(darkness[0], 0);
    objects[0].modifier = 0;
    ZQ::ComputeObjectAO(darkness, 64, box, objects, source);
    EXPECT_EQ(*std::max_element(darkness.begin(), darkness.end()), 0);
    // Far above the ground the darkness fades.
    objects[0].modifier = 100;
    objects[0].z = 1000 + 300;
    ZQ::ComputeObjectAO(darkness, 64, box, objects, source);
    EXPECT_LT(darkness[32 * 64 + 32], 75);
    // The object term wins over a brighter terrain term.
    ZQ::AOGrid grid = Grid(false);
    std::vector<uint32_t> image;
    objects[0].z = 1000;
    ZQ::ComputeObjectAO(darkness, 64, box, objects, source);
    ZQ::BuildTerrainAOImage(grid, darkness, 64, image);
    EXPECT_EQ(image[32 * 64 + 32] & 0xFF, uint32_t(180 * 180 / 255));
    EXPECT_EQ(image[0] & 0xFF, 255u);
}

TEST(AOFilters, BoxFilterAndResampleAverageTheirSpans) {
    std::vector<uint16_t> v = {0, 0, 10, 0, 0};
    ZQ::FilterAOTexture(v, 5, 1);
    EXPECT_EQ(v, (std::vector<uint16_t>{3, 2, 2, 2, 3}));  // 10/3, 10/4, 10/5, 10/4, 10/3
    std::vector<uint16_t> out;
    ZQ::ResampleAO({0, 100, 200, 300}, 2, 2, 4, out);
    ASSERT_EQ(out.size(), 16u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[15], 300);
    EXPECT_EQ(out[1], 50) << "the span of texel 1 touches both inputs";
}

class TerrainAOTest : public TerrainDrawTest {
protected:
    void TearDown() override {
        ZQ::ReleaseTerrainAO();
        TerrainDrawTest::TearDown();
    }
    std::string GreyDDS(uint8_t value) {
        std::vector<uint32_t> image(size_t(ZQ::kAOTextureSide) * ZQ::kAOTextureSide, value | (value << 8) | (value << 16));
        std::vector<uint8_t> dds;
        ZQ::EncodeAOImage(image, ZQ::kAOTextureSide, dds);
        return std::string(dds.begin(), dds.end());
    }
};

TEST_F(TerrainAOTest, ForcedOffThereIsNoTextureAndNoComputation) {
    ZQTest::IntVarScope off(ZQ::Vars::zq_ForceTerrainAmbientOcclusionOff, 1);
    ZQ::InitTerrainAO();
    EXPECT_EQ(ZQ::GetTerrainAOTexture(), nullptr);
    EXPECT_FALSE(ZQ::TerrainAO::LoadTexture("Maps/test/"));
    TestSupport::LogCapture log;
    EXPECT_FALSE(ZQ::TerrainAO::ComputeAndSave(source));
    EXPECT_NE(log.Text().find("You should not save terrain data with forced terrain AO off!"), std::string::npos);
    EXPECT_FALSE(root.dir.Exists("Maps/test/ao.dds"));
}

TEST_F(TerrainAOTest, AMissingFileBindsTheNeutralTextureAndAResetReloads) {
    ZQ::InitTerrainAO();
    EXPECT_TRUE(bool(ZQ::TerrainAO::LoadTexture("Maps/test/")));
    EXPECT_TRUE(ZQ::IsTerrainAOMissing());
    Write("Maps/test/ao.dds", GreyDDS(200));
    EXPECT_FALSE(ZQ::TerrainAO::LoadTexture("Maps/test/"));
    EXPECT_FALSE(ZQ::IsTerrainAOMissing());
    D3D9::IBaseTexture* loaded = ZQ::GetTerrainAOTexture();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetPool(), D3D9::Pool::Default);
    // The device resets: the texture goes with it and comes back loaded from the same folder.
    ASSERT_TRUE(rd->Reset());
    EXPECT_FALSE(ZQ::IsTerrainAOMissing());
    ASSERT_NE(ZQ::GetTerrainAOTexture(), nullptr);
    EXPECT_EQ(ZQ::GetTerrainAOTexture()->GetPool(), D3D9::Pool::Default);
}

// A debug-texture override of the shader system stands in for the occlusion map while it is set,
// whether the map was loaded or the neutral texture is bound; with the feature forced off nothing
// is bound at all.
TEST_F(TerrainAOTest, TheShaderSystemsDebugOverrideStandsInWhileSet) {
    D3D9::ITexture* debug = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3D9::Format::A8R8G8B8, D3D9::Pool::Managed, debug), D3D9::Result::Ok);
    ZQ::InitTerrainAO();
    EXPECT_TRUE(bool(ZQ::TerrainAO::LoadTexture("Maps/test/")));
    D3D9::IBaseTexture* neutral = ZQ::GetTerrainAOTexture();
    Write("Maps/test/ao.dds", GreyDDS(200));
    EXPECT_FALSE(ZQ::TerrainAO::LoadTexture("Maps/test/"));
    D3D9::IBaseTexture* loaded = ZQ::GetTerrainAOTexture();
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(loaded, neutral);
    ZQ::SetDebugTextureOverride(debug);
    EXPECT_EQ(ZQ::GetTerrainAOTexture(), debug);
    {
        ZQTest::IntVarScope off(ZQ::Vars::zq_ForceTerrainAmbientOcclusionOff, 1);
        EXPECT_EQ(ZQ::GetTerrainAOTexture(), nullptr);
    }
    ZQ::SetDebugTextureOverride(nullptr);
    EXPECT_EQ(ZQ::GetTerrainAOTexture(), loaded);
    EXPECT_EQ(debug->Release(), 0u);
}

// The computed texture goes into the user's folder for the realm (the realm's own folder may be
// read-only) and is loaded from there at once; a realm folder that would lead the write out of the
// user's folder writes nothing.
TEST_F(TerrainAOTest, TheComputedTextureIsWrittenIntoTheUsersFolderForTheRealmAndReloaded) {
    ZQ::InitTerrainAO();
    for (const char* outside : {"../Maps/test/", "/Maps/test/", ""}) {
        source.realmFolder = outside;
        TestSupport::LogCapture log;
        EXPECT_FALSE(ZQ::TerrainAO::ComputeAndSave(source)) << outside;
        EXPECT_NE(log.Text().find("TerrainAO: failed to save DDS file!"), std::string::npos) << outside;
    }
    source.realmFolder = "Maps/test/";
    ASSERT_TRUE(ZQ::TerrainAO::ComputeAndSave(source));
    EXPECT_FALSE(root.dir.Exists("Maps/test/ao.dds"));
    ASSERT_TRUE(root.dir.Exists("AppData/Maps/test/ao.dds"));
    EXPECT_FALSE(ZQ::IsTerrainAOMissing());
    EXPECT_EQ(ZQ::GetTerrainAOFolder(), "AppData/Maps/test/");
    const std::string file = root.dir.Read("AppData/Maps/test/ao.dds");
    D3D9::ImageData image;
    ASSERT_EQ(D3D9::LoadImageFromMemory(file.data(), uint32_t(file.size()), image), D3D9::Result::Ok);
    EXPECT_EQ(image.format, D3D9::Format::DXT1);
    EXPECT_EQ(image.width, 2048u);
    EXPECT_EQ(image.levels, 12u);
    std::vector<uint8_t> bgra(16 * 4);
    ASSERT_TRUE(D3D9::DecodePixels(D3D9::Format::DXT1, 4, 4, image.Surface(0, 0).data(), 8, bgra.data()));
    EXPECT_EQ(bgra[0], 255) << "a flat map is bright everywhere";
    EXPECT_EQ(bgra[2], 255);

    // The next start: the terrain made over the realm loads the computed file.
    ZQ::ReleaseTerrainAO();
    ZQ::InitTerrainAO();
    EXPECT_TRUE(ZQ::IsTerrainAOMissing());
    ZQ::TerrainService service(ZQ::TerrainServiceHooks{
        [](VYK::GameObject*, uint32_t, int32_t, int32_t, uint32_t) {}, [] { return 90; }, [] { return int64_t(0); }, {}, {}, {}});
    service.SetTerrain(&source);
    EXPECT_FALSE(ZQ::IsTerrainAOMissing());
    EXPECT_EQ(ZQ::GetTerrainAOFolder(), "AppData/Maps/test/");
    service.SetTerrain(nullptr);
}

// At a terrain's start the texture computed into the user's folder is taken before the one the
// realm ships; a computed file that is no image leaves the shipped one, and with neither the
// neutral texture stays bound.
TEST_F(TerrainAOTest, TheRealmsTextureIsTakenFromTheUsersFolderFirst) {
    ZQ::InitTerrainAO();
    EXPECT_TRUE(bool(ZQ::TerrainAO::LoadRealmTexture(source)));
    EXPECT_TRUE(ZQ::IsTerrainAOMissing());
    struct Case {
        bool user, userIsImage, shipped;
        const char* from;  // empty: none loaded
    } const cases[] = {{true, true, true, "AppData/Maps/test/"}, {true, true, false, "AppData/Maps/test/"},
                       {true, false, true, "Maps/test/"},        {false, false, true, "Maps/test/"},
                       {true, false, false, ""}};
    // One image for both: the folder of the load tells which was taken.
    const std::string image = GreyDDS(200);
    for (const Case& c : cases) {
        ZQ::ReleaseTerrainAO();
        ZQ::InitTerrainAO();
        std::filesystem::remove(root.dir / "AppData/Maps/test/ao.dds");
        std::filesystem::remove(root.dir / "Maps/test/ao.dds");
        if (c.user) Write("AppData/Maps/test/ao.dds", c.userIsImage ? image : std::string("not an image"));
        if (c.shipped) Write("Maps/test/ao.dds", image);
        const bool loaded = !ZQ::TerrainAO::LoadRealmTexture(source) && !ZQ::IsTerrainAOMissing();
        EXPECT_EQ(loaded, *c.from != 0) << c.from;
        if (loaded) { EXPECT_EQ(ZQ::GetTerrainAOFolder(), c.from); }
    }
}

}  // namespace
}  // namespace TerrainTest
