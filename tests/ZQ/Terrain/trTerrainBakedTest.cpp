/*
 * Checks the one texture that stands for the whole terrain from afar, first its rectangle, level
 * and colour arithmetic alone, then the object that bakes it on a recording device. A bake turns a
 * box in map units into texels of level 0, redraws the tiles it touches, averages the smaller
 * levels from that rectangle and uploads the result in 4 x 4 blocks. Make has to run before Bake.
 * The first bake is whole whatever its box, unless a loaded file takes its place.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/D3D9/d3dImageDDS.h"
#include "Platform/D3D9/d3dImagePixels.h"
#include "TerrainDrawFixture.h"
#include "ZQ/Terrain/trTerrainBaked.h"
#include "ZQ/Terrain/trTerrainRenderer.h"

namespace TerrainTest {
namespace {

using ZQ::BakedRect;

constexpr uint16_t kCleared = 0x07FF;  // the bake's clear colour 0xFF00FFFF in R5G6B5

// Units scale by 2048 / 6400 = 0.32 texels; the low edge rounds down and the high edge up, with x1
// and y1 exclusive. So 100 to 301 becomes 32 to 96.32, hence 32 to 97.
TEST(BakedTexels, ABoxRoundsOutToTheTexelsItTouches) {
    const struct {
        QAR::Box box;
        BakedRect rect;
    } cases[] = {
        {FakeTerrainSource::Box(0, 0, 6400, 6400), {0, 0, 2048, 2048}},
        {FakeTerrainSource::Box(3200, 3200, 3201, 3201), {1024, 1024, 1025, 1025}},  // one unit: one texel
        {FakeTerrainSource::Box(100, 0, 301, 200), {32, 0, 97, 64}},
        {FakeTerrainSource::Box(-50, -50, 7000, 9000), {0, 0, 2048, 2048}},  // clamped to the texture
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZQ::BakedTexelRect(c.box, 6400, 6400, 2048, 2048), c.rect) << c.box.min.x << " " << c.box.max.x;
    // 64 bits: a map of a million units times 2048 texels does not wrap.
    EXPECT_EQ(ZQ::BakedTexelRect(FakeTerrainSource::Box(0, 0, 1 << 21, 1 << 21), 1 << 21, 1 << 21, 2048, 2048),
              (BakedRect{0, 0, 2048, 2048}));
}

// Both sides must keep at least four texels, so 64 x 16 gives 64 x 16, 32 x 8 and 16 x 4, which is
// 3 levels. The 2^20 case could halve 18 times but stops at 12 levels.
TEST(BakedTexels, LevelsStopAboveThreeTexels) {
    const struct {
        int32_t w, h, levels;
    } cases[] = {{2048, 2048, 10}, {64, 64, 5}, {64, 16, 3}, {4, 4, 1}, {3, 64, 0}, {1 << 20, 1 << 20, 12}};
    for (const auto& c : cases) EXPECT_EQ(ZQ::BakedLevelCount(c.w, c.h), c.levels) << c.w << " x " << c.h;
}

TEST(BakedTexels, MipsAverageEachChannelWithRounding) {
    // Red 1+1+1+0 = 3 -> (3 + 2) >> 2 = 1; green 2+2+3+3 = 10 -> 3; blue 31 x 3 + 0 = 93 -> 23.
    EXPECT_EQ(ZQ::AverageRGB565(0x085F, 0x085F, 0x087F, 0x0060), uint16_t((1 << 11) | (3 << 5) | 23));
    EXPECT_EQ(ZQ::AverageRGB565(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF), 0xFFFF);
    EXPECT_EQ(ZQ::AverageRGB565(0, 0, 0, 0x0801), 0);  // one in four rounds down per channel
    EXPECT_EQ(ZQ::AverageRGB565(0, 0, 0x0802, 0x0802), uint16_t((1 << 11) | 1));
}

// DXT1 stores blocks of 4 x 4 texels, so the upload rectangle is the mip rectangle widened to
// multiples of four. At level 3, 1027 / 8 rounds down to 128 and 1028 / 8 = 128.5 up to 129, which
// then widens to 128 to 132.
TEST(BakedTexels, UploadsCoverWholeFourByFourBlocksOnEveryLevel) {
    const BakedRect one{1027, 513, 1028, 514};
    EXPECT_EQ(ZQ::BakedMipRect(one, 0), one);
    EXPECT_EQ(ZQ::BakedUploadRect(one, 0), (BakedRect{1024, 512, 1028, 516}));
    EXPECT_EQ(ZQ::BakedMipRect(one, 3), (BakedRect{128, 64, 129, 65}));
    EXPECT_EQ(ZQ::BakedUploadRect(one, 3), (BakedRect{128, 64, 132, 68}));
    EXPECT_EQ(ZQ::BakedUploadRect(BakedRect{0, 0, 2048, 2048}, 9), (BakedRect{0, 0, 4, 4}));
}

TEST(BakedTexels, MipsFollowTheChangedRectangleDownToFourByFour) {
    ZQ::BakedLevels levels;
    levels.Resize(16, 16);
    ASSERT_EQ(levels.levels.size(), 3u);  // 16, 8, 4
    for (int32_t i = 0; i < 256; ++i) levels.levels[0][size_t(i)] = 0xFFFF;
    ZQ::BuildBakedMips(levels, BakedRect{0, 0, 2, 2});  // only the first texel of each level below
    EXPECT_EQ(levels.levels[1][0], 0xFFFF);
    EXPECT_EQ(levels.levels[1][1], 0);
    // One white texel among three untouched ones gives red (31 + 2) >> 2 = 8, so this level was
    // averaged from the 8 x 8 one and not from the all-white level 0.
    EXPECT_EQ(levels.levels[2][0], ZQ::AverageRGB565(0xFFFF, 0, 0, 0));
    ZQ::BuildBakedMips(levels, BakedRect{0, 0, 16, 16});
    EXPECT_EQ(levels.levels[2][15], 0xFFFF);
}

// Bakes on the recording device, which logs draws but paints nothing, so a texel holds the clear
// colour wherever a bake reached it.
class TerrainBakedTest : public TerrainDrawTest {
protected:
    void SetUp() override {
        TerrainDrawTest::SetUp();
        Write("shaders/ZQ/TerrainBake.fx", DemoFile("data/demo/loose/shaders/ZQ/TerrainBake.fx"));
        PaintSecondType();
        // The save name outlives a test; one left over would make the next whole bake write a
        // file.
        ZQ::SetBakeTargetFile("");
    }
    void TearDown() override {
        // The baked terrain was given the source, the device and the address of the splats in
        // passes, so it goes before the base class takes those down.
        baked.reset();
        ZQ::SetBakeTargetFile("");
        TerrainDrawTest::TearDown();
    }
    // A 512 x 512 texture: 2 x 2 tiles over the 2 x 2-patch map.
    void Make() {
        Build();
        baked = std::make_unique<ZQ::TerrainBaked>(source, rd.get(), &passes->GetSplats(), 512, 512);
    }
    void Bake(const QAR::Box& box) {
        control->SetLogging(true);
        control->ClearDraws();
        baked->BakeTerrain(box);
    }
    // A patch layer goes out as a fan of two triangles, one quad, with its vertices in memory;
    // other draws in the log are not counted.
    size_t FanDraws() const {
        size_t n = 0;
        for (const D3D9::DrawRecord& d : Draws())
            n += d.kind == D3D9::DrawKind::PrimitiveFromMemory && d.type == D3D9::PrimitiveType::TriangleFan &&
                 d.primitiveCount == 2;
        return n;
    }
    // Writes one level only, the low byte of each texel first: 0xF800 becomes 00 F8. Smaller
    // levels that the tests read must come from the loader.
    std::string BakedDDS(uint16_t texel, uint32_t side) {
        D3D9::ImageData image;
        image.format = D3D9::Format::R5G6B5;
        image.width = image.height = side;
        image.levels = 1;
        image.surfaces.assign(1, std::vector<uint8_t>(size_t(side) * side * 2));
        for (size_t i = 0; i < size_t(side) * side; ++i) {
            image.surfaces[0][2 * i] = uint8_t(texel);
            image.surfaces[0][2 * i + 1] = uint8_t(texel >> 8);
        }
        std::vector<uint8_t> bytes;
        D3D9::WriteDDS(image, bytes);
        return std::string(bytes.begin(), bytes.end());
    }

    std::unique_ptr<ZQ::TerrainBaked> baked;
};

TEST_F(TerrainBakedTest, TheFirstBakeCoversTheWholeMapTileByTile) {
    Make();
    ASSERT_NE(baked->GetTexture(), nullptr);
    ASSERT_GE(baked->GetTarget(), 0);
    EXPECT_TRUE(baked->IsFirstBakePending());
    EXPECT_FALSE(baked->IsLoadedFromFile());  // no "Maps/test/baked.dds"
    const int32_t mainTarget = rd->GetCurrentRenderTarget();
    Bake(QAR::Box{});  // even an empty box: the first bake is whole
    EXPECT_FALSE(baked->IsFirstBakePending());
    EXPECT_EQ(baked->GetTilesBaked(), 4);
    // One patch per tile, each with its base layer; patch (1, 0) and the border of (0, 0) carry
    // the second type as well.
    EXPECT_GE(FanDraws(), 4u + 2u);
    EXPECT_LE(FanDraws(), 4u * 2u);
    EXPECT_EQ(baked->GetLevels().levels[0][0], kCleared);  // the recording device only clears
    EXPECT_EQ(baked->GetLevels().levels.back()[0], kCleared);
    EXPECT_EQ(rd->GetCurrentRenderTarget(), mainTarget);
    // An empty box after the first bake does nothing.
    Bake(QAR::Box{});
    EXPECT_EQ(baked->GetTilesBaked(), 4);
    EXPECT_EQ(FanDraws(), 0u);
}

TEST_F(TerrainBakedTest, OneSampleRebakesOneTileAndItsRoundedOutMips) {
    Make();
    Bake(QAR::Box{});
    // Mark every level so that the next bake shows what it touched.
    for (std::vector<uint16_t>& level : baked->GetLevels().levels) std::fill(level.begin(), level.end(), 0);
    // At 512 / 6400 = 0.08 texels a unit the box covers texels 320 to 336 on both axes, inside one
    // tile, so the running count goes from 4 to 5.
    Bake(FakeTerrainSource::Box(4000, 4000, 4200, 4200));
    EXPECT_EQ(baked->GetTilesBaked(), 5);
    const ZQ::BakedLevels& levels = baked->GetLevels();
    const BakedRect rect = ZQ::BakedTexelRect(FakeTerrainSource::Box(4000, 4000, 4200, 4200), 6400, 6400, 512, 512);
    EXPECT_EQ(levels.levels[0][size_t(rect.y0) * 512 + size_t(rect.x0)], kCleared);
    EXPECT_EQ(levels.levels[0][0], 0) << "outside the tile's rectangle";
    // Down to level 4 the 16 baked texels shrink evenly to one. After that three zero neighbours
    // join each average: green goes 63, 16, 4, 1 and blue 31, 8, 2, 1. Hence the check for
    // non-zero instead of kCleared.
    for (int32_t i = 1; i < int32_t(levels.levels.size()); ++i) {
        const BakedRect r = ZQ::BakedMipRect(rect, i);
        const int32_t w = levels.LevelWidth(i);
        EXPECT_NE(levels.levels[size_t(i)][size_t(r.y0) * size_t(w) + size_t(r.x0)], 0) << "level " << i;
        EXPECT_EQ(levels.levels[size_t(i)][0], 0) << "level " << i;
    }
}

// The file answers for the first bake, and that request also clears the loaded flag. The next box
// bakes as usual: 0 to 200 units is 0 to 16 texels, one tile.
TEST_F(TerrainBakedTest, ABakedFileSkipsTheFirstBakeOnly) {
    Write("Maps/test/baked.dds", BakedDDS(0xF800, 512));
    Make();
    EXPECT_TRUE(baked->IsLoadedFromFile());
    EXPECT_EQ(baked->GetLevels().levels[0][0], 0xF800);
    // The file holds level 0 alone, so red here proves that loading built the mips.
    EXPECT_EQ(baked->GetLevels().levels[3][5], 0xF800);
    Bake(FakeTerrainSource::Box(0, 0, 6400, 6400));
    EXPECT_EQ(baked->GetTilesBaked(), 0);
    EXPECT_FALSE(baked->IsLoadedFromFile());
    Bake(FakeTerrainSource::Box(0, 0, 200, 200));
    EXPECT_EQ(baked->GetTilesBaked(), 1);
    EXPECT_EQ(baked->GetLevels().levels[0][0], kCleared);
}

// The texel of the baked texture's level as the device holds it (DXT1 decoded), as R5G6B5.
uint16_t TextureTexel(D3D9::ITexture* texture, uint32_t level, int32_t x, int32_t y) {
    D3D9::LockedRect lr;
    // Block-compressed levels are locked on 4 x 4 boundaries, so the texel's whole block is taken:
    // x = 335 locks 332 to 336.
    const D3D9::Rect block{x & ~3, y & ~3, (x & ~3) + 4, (y & ~3) + 4};
    // A failed lock or decode gives 0, which is none of the colours the test compares with, so it
    // shows as a failed check.
    if (texture->LockRect(level, lr, &block, D3D9::LockFlag::ReadOnly) != D3D9::Result::Ok) return 0;
    uint8_t bgra[64] = {};
    const bool decoded = D3D9::DecodePixels(D3D9::Format::DXT1, 4, 4, static_cast<const uint8_t*>(lr.bits),
                                            size_t(lr.pitch), bgra);
    (void)texture->UnlockRect(level);
    if (!decoded) return 0;
    const uint8_t* p = &bgra[((y & 3) * 4 + (x & 3)) * 4];
    // Bytes run blue, green, red, alpha; dropping the low bits takes 255 back to 31, or to 63 for
    // green.
    return uint16_t((p[2] >> 3) << 11 | (p[1] >> 2) << 5 | p[0] >> 3);
}

// What reaches the texture: every level of a whole upload read in place, and a rebaked rectangle's
// rows gathered from its level, the texels beside it left as they were.
TEST_F(TerrainBakedTest, TheTextureGetsTheLevelsWholeAndARebakedRectangleAlone) {
    Write("Maps/test/baked.dds", BakedDDS(0xF800, 512));
    Make();
    D3D9::ITexture* texture = baked->GetTexture();
    ASSERT_NE(texture, nullptr);
    const size_t count = baked->GetLevels().levels.size();
    for (uint32_t level = 0; level < count; ++level) {
        const int32_t w = baked->GetLevels().LevelWidth(int32_t(level)), h = baked->GetLevels().LevelHeight(int32_t(level));
        EXPECT_EQ(TextureTexel(texture, level, 0, 0), 0xF800) << level;
        EXPECT_EQ(TextureTexel(texture, level, w - 1, h - 1), 0xF800) << level;
    }
    Bake(FakeTerrainSource::Box(0, 0, 6400, 6400));  // the file stood for the first bake
    Bake(FakeTerrainSource::Box(4000, 4000, 4200, 4200));
    const BakedRect rect = ZQ::BakedTexelRect(FakeTerrainSource::Box(4000, 4000, 4200, 4200), 6400, 6400, 512, 512);
    EXPECT_EQ(TextureTexel(texture, 0, rect.x0, rect.y0), kCleared);
    EXPECT_EQ(TextureTexel(texture, 0, rect.x1 - 1, rect.y1 - 1), kCleared);
    EXPECT_EQ(TextureTexel(texture, 0, 511, rect.y0), 0xF800) << "beside the rectangle on its rows";
    EXPECT_EQ(TextureTexel(texture, 0, 0, 0), 0xF800);
}

TEST_F(TerrainBakedTest, ADamagedFileIsLoggedAndItsLevelsUploadedAsTheyAre) {
    Write("Maps/test/baked.dds", "DDS damaged");
    Make();
    // The file was read: the first bake is still skipped, over the levels as they were.
    EXPECT_TRUE(baked->IsLoadedFromFile());
    EXPECT_EQ(baked->GetLevels().levels[0][0], 0);
    // The result converts to true on an error, here a missing file; a good load, as in the save
    // test below, gives false.
    EXPECT_TRUE(bool(baked->LoadTexture("Maps/none/baked.dds"))) << "the file system's category";
}

TEST_F(TerrainBakedTest, ASaveNameIsWrittenOnceByTheWholeBakeWhichStillFinishes) {
    Make();
    ZQ::SetBakeTargetFile("bake.dds");
    const int32_t mainTarget = rd->GetCurrentRenderTarget();
    Bake(FakeTerrainSource::Box(0, 0, 200, 200));  // the first bake: whole
    EXPECT_EQ(ZQ::GetBakeTargetFile(), "") << "taken by the bake";
    ASSERT_TRUE(root.dir.Exists("bake.dds"));
    EXPECT_EQ(rd->GetCurrentRenderTarget(), mainTarget);
    rd->BeginScene();  // the bake ended its scene
    rd->EndScene();
    // The file reads back as the level it saved, mips and upload included.
    ZQ::TerrainBaked copy(source, rd.get(), nullptr, 512, 512);
    EXPECT_FALSE(copy.LoadTexture("bake.dds"));
    EXPECT_EQ(copy.GetLevels().levels[0], baked->GetLevels().levels[0]);
    EXPECT_EQ(copy.GetLevels().levels.back(), baked->GetLevels().levels.back());
    std::filesystem::remove(root.dir / "bake.dds");
    Bake(FakeTerrainSource::Box(0, 0, 6400, 6400));
    EXPECT_FALSE(root.dir.Exists("bake.dds")) << "written once";
}

// A saved file has to hold the entire map, so a bake of 200 x 200 units leaves the name waiting
// until a box covers everything.
TEST_F(TerrainBakedTest, APartialBakeLeavesTheSaveNameForTheWholeOne) {
    Make();
    Bake(QAR::Box{});
    ZQ::SetBakeTargetFile("later.tga");
    Bake(FakeTerrainSource::Box(0, 0, 200, 200));
    EXPECT_EQ(ZQ::GetBakeTargetFile(), "later.tga");
    EXPECT_FALSE(root.dir.Exists("later.tga"));
    Bake(FakeTerrainSource::Box(0, 0, 6400, 6400));
    EXPECT_TRUE(root.dir.Exists("later.tga"));
}

// A new target counts as having lost its contents. Asking reports that once and marks them valid,
// so a caller has to act on the first true answer.
TEST_F(TerrainBakedTest, TheTargetAsksForAWholeBakeOnceAfterItsContentsGo) {
    Make();
    EXPECT_TRUE(baked->BakedTargetNeedsRefresh());
    EXPECT_FALSE(baked->BakedTargetNeedsRefresh());
    baked->GetLevels();  // nothing else marks it
    EXPECT_TRUE(rd->HasValidRenderTargetContent(baked->GetTarget()));
}

TEST_F(TerrainBakedTest, ARemappedTypeBakesWithItsNewTexture) {
    Make();
    const int32_t sand = baked->GetBakeTexture(0), grass = baked->GetBakeTexture(1);
    EXPECT_GE(sand, 0);
    EXPECT_NE(sand, grass);
    // Texture indices are looked up by RefreshTypeTextures, so it has to follow a change to the
    // type list.
    source.types[1] = TypeNamed("textures/sand.tga");
    baked->RefreshTypeTextures();
    EXPECT_EQ(baked->GetBakeTexture(0), sand);
    EXPECT_EQ(baked->GetBakeTexture(1), sand);
    EXPECT_EQ(baked->GetBakeTexture(2), -1);
}

TEST_F(TerrainBakedTest, TheSurfaceSavesAsATwentyFourBitImage) {
    Make();
    std::fill(baked->GetLevels().levels[0].begin(), baked->GetLevels().levels[0].end(), uint16_t(0xF81F));
    ASSERT_TRUE(baked->SaveSurfaceAsTga("surface.tga"));
    const std::string tga = root.dir.Read("surface.tga");
    // An uncompressed TGA is an 18-byte header, with the pixel depth at byte 16, then three bytes
    // a texel in blue, green, red order: 18 + 786432 bytes.
    ASSERT_EQ(tga.size(), 18u + 512u * 512u * 3u);
    EXPECT_EQ(uint8_t(tga[16]), 24);
    EXPECT_EQ(uint8_t(tga[18]), 0xFF);  // blue
    EXPECT_EQ(uint8_t(tga[19]), 0x00);  // green
    EXPECT_EQ(uint8_t(tga[20]), 0xFF);  // red
    EXPECT_FALSE(baked->SaveLevel0("surface.unknown"));
}

TEST_F(TerrainBakedTest, TheMinimapDrawsEveryPatchThroughTheBakeRightToLeft) {
    Make();
    ZQ::RenderTargetDesc desc;
    desc.width = desc.height = 256;
    desc.colourFormat = D3D9::Format::R5G6B5;
    desc.depthKind = ZQ::TargetKind::Surface;
    const int32_t target = rd->CreateRenderTarget(desc);
    ASSERT_GE(target, 0);
    control->SetLogging(true);
    control->ClearDraws();
    baked->DrawMinimap(FakeTerrainSource::Box(0, 0, 6400, 6400), target);
    EXPECT_GE(FanDraws(), 4u);
    ZQ::Shader* shader = nullptr;
    {
        QAR::RCPtr<ZQ::Shader> s;
        ASSERT_TRUE(cache->GetShader(s, QAR::StrID(ZQ::kTerrainBakeEffectFile), ZQ::ShaderDesc{}, true));
        // The cache returns the shader the minimap drew with, so its effect still holds the last
        // patch's parameters.
        shader = s.Get();
    }
    // The last patch drawn is (1, 1): left of the first column, above the first row.
    D3D9::Vec4 mapping{0, 0, 0, 0};
    D3D9::IEffect* effect = shader->GetEffect();
    ASSERT_FALSE(D3D9::Failed(effect->GetValue(effect->GetParameterByName(D3D9::EffectHandle{}, "PatchMapping"),
                                               &mapping, sizeof mapping)));
    // Clip space is 2 wide, so each of the two patches spans 1. Columns start at 1 less half a
    // pixel, 1 / 256 on this target, and run left, so column 1 starts at -1 / 256. Rows run up
    // from -1 plus half a pixel.
    EXPECT_FLOAT_EQ(mapping.x, 1.0f - 1.0f / 256.0f - 1.0f);
    EXPECT_FLOAT_EQ(mapping.y, -1.0f + 1.0f / 256.0f + 1.0f);
    EXPECT_FLOAT_EQ(mapping.z, -1.0f);
    EXPECT_FLOAT_EQ(mapping.w, 1.0f);
    rd->ReleaseRenderTarget(target);
}

}  // namespace
}  // namespace TerrainTest
