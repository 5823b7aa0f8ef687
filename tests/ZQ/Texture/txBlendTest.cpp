// Blend images (TGA and rledxt5) and the synthesized-texture queue: rledxt5 validation and rows,
// the layer rules (opaque replaces, transparent leaves, mixed blends by the pixel rule), the target
// checks and the queue order.
#include "ZQ/Texture/txBlend.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "ZQ/Device/EngineFixture.h"
#include "ZQ/Device/TextureFixture.h"
#include "support/StringIndexImage.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A DXT5 block whose bytes all say one number: enough to tell blocks apart once copied.
std::string Block(uint8_t tag) { return std::string(16, char(tag)); }

// Puts a header of four little-endian words, 16 bytes, before the body. The defaults for magic and
// version are the accepted ones, so a case overrides just the field it wants refused. Width and
// height are not checked against the body, which lets a case disagree with its own header.
std::string RleFile(uint32_t width, uint32_t height, const std::string& body, uint32_t magic = ZQ::kRleDxt5Magic,
                    uint32_t version = 0) {
    std::string out;
    TestSupport::AppendLE32(out, magic);
    TestSupport::AppendLE32(out, version);
    TestSupport::AppendLE32(out, width);
    TestSupport::AppendLE32(out, height);
    return out + body;
}
// One control word of a row. Its bytes are block counts taken from the highest down: empty,
// literal, empty, literal. 0x01010000 is thus one empty block and then one literal block, whose 16
// bytes follow the word.
std::string Word(uint32_t w) {
    std::string out;
    TestSupport::AppendLE32(out, w);
    return out;
}

// A 32-bit top-down TGA of B, G, R, A pixels, each pixel from f(x, y).
template <class F>
std::string RgbaTGA(uint32_t width, uint32_t height, F f) {
    // Pixels are appended row by row from y = 0, which has to agree with the top-down flag given
    // to TGAFile; otherwise patterns that vary with y would load upside down.
    std::string pixels;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const std::array<uint8_t, 4> p = f(x, y);
            pixels.append(reinterpret_cast<const char*>(p.data()), 4);
        }
    return ZQTest::TGAFile(width, height, 32, pixels, true);
}
// The arguments follow the byte order of the file, blue first, not the usual red first.
std::string SolidTGA(uint32_t width, uint32_t height, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    return RgbaTGA(width, height, [&](uint32_t, uint32_t) { return std::array<uint8_t, 4>{b, g, r, a}; });
}

class BlendTest : public ZQTest::TextureTest {
protected:
    // The queue and the blend images outlive the fixture object, so they are emptied here. The
    // queue runs first, while the images and the texture manager still exist, and the base fixture
    // goes last.
    void TearDown() override {
        ZQ::ProcessSynthQueue();  // nothing queued is left for the next test
        ZQ::DestroyAllBlendImages();
        ZQTest::TextureTest::TearDown();
    }
    // Writes the file and loads it at once. The answer is the handle, or -1 when the file is
    // refused, so callers must check it before they use it.
    int32_t Load(const std::string& file, const std::string& bytes) {
        Write(file, bytes);
        return ZQ::CreateBlendImage(file.c_str());
    }
    // Creating a synthesized texture only queues the work. Running the queue here gives the id its
    // device texture, which BlendImages needs. It also carries out anything else queued before, so
    // a test that wants something to stay queued must ask for it after its last Target call.
    ZQ::TextureId Target(int32_t width, int32_t height, D3D9::Format format = D3D9::Format::DXT5, bool mips = false) {
        const ZQ::TextureId id = ZQ::CreateSynthTexture(width, height, format, mips);
        ZQ::ProcessSynthQueue();
        return id;
    }
    // Level 0 of the id's device texture, rows of blocks without padding.
    Bytes Level0(D3D9::IBaseTexture* base) {
        // The cast is not checked: pass only plain 2D textures, and never null.
        auto* texture = static_cast<D3D9::ITexture*>(base);
        D3D9::SurfaceDesc desc;
        EXPECT_TRUE(D3D9::Succeeded(texture->GetLevelDesc(0, desc)));
        // Heights round up to whole blocks, so 4 gives one row and 8 gives two. The division by 4
        // holds for the block-compressed formats only. A DXT5 texture 16 wide has rows of 4 x 16 =
        // 64 bytes.
        const size_t rowBytes = D3D9::RowPitch(desc.format, desc.width), rows = (desc.height + 3) / 4;
        D3D9::LockedRect locked;
        EXPECT_TRUE(D3D9::Succeeded(texture->LockRect(0, locked, nullptr, 0)));
        // Copied row by row because the locked pitch may be larger than the row; the padding would
        // otherwise end up in the comparison.
        Bytes out(rowBytes * rows);
        for (size_t r = 0; r < rows; ++r)
            std::memcpy(out.data() + r * rowBytes, static_cast<uint8_t*>(locked.bits) + r * locked.pitch, rowBytes);
        EXPECT_TRUE(D3D9::Succeeded(texture->UnlockRect(0)));
        return out;
    }
    // Only for ids whose texture has been made: GetBaseTexture answers null while the creation is
    // still queued and after the texture is destroyed.
    Bytes Level0(ZQ::TextureId id) { return Level0(textures->GetBaseTexture(id)); }
    // A thread without an error slot reads as an empty text, so that comparing never touches a
    // null pointer.
    std::string ErrorText() { return QAR::FindThreadErrorSlot() ? QAR::FindThreadErrorSlot() : ""; }
};

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST_F(BlendTest, RleRowsDecodeOrAreRefused) {
    // An empty block is expected as 16 zero bytes.
    const std::string z(16, '\0');
    // The images are 16 wide, so the counts of a row must add up to exactly 4 blocks. 0x05000000
    // asks for 5 empty ones, and 0x00030200 for 3 literals and 2 empty ones, again 5. A row may be
    // spread over several words, but a word that adds no block is refused even when the next one
    // would fill the row. With a height of 8 a second row has to follow.
    struct Case {
        const char* what;
        std::string file;
        std::string blocks;  // the row as blended alone; empty: the file is refused
    } cases[] = {
        {"four literals", RleFile(16, 4, Word(0x00040000) + Block(1) + Block(2) + Block(3) + Block(4)),
         Block(1) + Block(2) + Block(3) + Block(4)},
        {"four empty", RleFile(16, 4, Word(0x04000000)), z + z + z + z},
        {"all four runs", RleFile(16, 4, Word(0x01010101) + Block(5) + Block(6)), z + Block(5) + z + Block(6)},
        {"two words", RleFile(16, 4, Word(0x01010000) + Block(7) + Word(0x00000200)), z + Block(7) + z + z},
        {"run past the row", RleFile(16, 4, Word(0x05000000)), ""},
        {"literal run past the row", RleFile(16, 4, Word(0x00030200) + Block(1) + Block(2) + Block(3)), ""},
        {"literals past the end", RleFile(16, 4, Word(0x00040000) + Block(1) + Block(2) + Block(3)), ""},
        {"row missing", RleFile(16, 8, Word(0x04000000)), ""},
        {"zero word", RleFile(16, 4, Word(0) + Word(0x04000000)), ""},
        {"bad magic", RleFile(16, 4, Word(0x04000000), 0x52445834), ""},
        {"version 1", RleFile(16, 4, Word(0x04000000), ZQ::kRleDxt5Magic, 1), ""},
        {"width not of 4", RleFile(14, 4, Word(0x04000000)), ""},
        {"short header", std::string("5XDR", 4), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same path, so every load has to read the file again rather than
        // answer from an earlier one.
        const int32_t handle = Load("img/layer.rledxt5", c.file);
        if (c.blocks.empty()) {
            EXPECT_EQ(handle, -1);
            continue;
        }
        ASSERT_GE(handle, 0);
        EXPECT_EQ(ZQ::GetBlendImageSize(handle).width, 16);
        const ZQ::TextureId target = Target(16, 4);
        // BlendImages answers zero on success, hence EXPECT_FALSE. A single layer reaches the
        // target as its own blocks, byte for byte; decoding and compressing them again would not
        // have to give the same bytes.
        EXPECT_FALSE(ZQ::BlendImages(target, 60, {handle}));
        EXPECT_EQ(Level0(target), AsBytes(c.blocks));
        ZQ::DestroySynthTexture(target);
        ZQ::ProcessSynthQueue();
    }
}

TEST_F(BlendTest, ImagesLoadByBaseNameWithHandlesNeverReused) {
    // 30 is no multiple of 4, so the image cannot be split into whole blocks and is refused.
    EXPECT_EQ(Load("img/odd.tga", SolidTGA(30, 32, 1, 2, 3, 255)), -1);
    EXPECT_EQ(ZQ::CreateBlendImage("img/missing.tga"), -1);
    EXPECT_EQ(ZQ::CreateBlendImage(nullptr), -1);
    // The TGA comes first whatever ending was asked for; the rledxt5 file when there is no TGA.
    Write("img/both.rledxt5", RleFile(16, 4, Word(0x04000000)));
    const int32_t tga = Load("img/both.tga", SolidTGA(8, 12, 1, 2, 3, 255));
    ASSERT_GE(tga, 0);
    EXPECT_EQ(ZQ::GetBlendImageSize(tga).width, 8);
    EXPECT_EQ(ZQ::GetBlendImageSize(tga).height, 12);
    // The ending asked for does not matter, only the base name does. Loading the same base name
    // again gives a new, higher handle instead of the first one.
    const int32_t rle = ZQ::CreateBlendImage("img/both.x");
    EXPECT_GT(rle, tga);
    Write("img/only.rledxt5", RleFile(16, 4, Word(0x04000000)));
    // No img/only.tga exists, so the search falls through to the rledxt5 file; its width of 16
    // shows which file was read.
    const int32_t only = ZQ::CreateBlendImage("img/only.tga");
    ASSERT_GT(only, rle);
    EXPECT_EQ(ZQ::GetBlendImageSize(only).width, 16);
    EXPECT_EQ(ZQ::GetBlendImageSize(only).levels, 0x7FFFFFFF);
    // A freed handle answers a size of 0 x 0. The next image gets a higher number, so an old
    // handle kept somewhere cannot come to mean a newer image.
    ZQ::DestroyBlendImage(only);
    EXPECT_EQ(ZQ::GetBlendImageSize(only).width, 0);
    EXPECT_EQ(ZQ::GetBlendImageSize(only).height, 0);
    EXPECT_GT(ZQ::CreateBlendImage("img/only.rledxt5"), only);
}

TEST_F(BlendTest, OpaqueTopReplacesAndTransparentTopLeaves) {
    // Colours differ from pixel to pixel so that a wrong block or row would show. The products may
    // wrap: y = 7 gives 280, stored as 24. Alpha stays at 255 throughout.
    const auto pattern = [](uint32_t x, uint32_t y) {
        return std::array<uint8_t, 4>{uint8_t(x * 30), uint8_t(y * 40), uint8_t(x * y * 9), 255};
    };
    const int32_t bottom = Load("img/bottom.tga", RgbaTGA(8, 8, pattern));
    const std::string rleBlocks = Block(0x11) + Block(0x22) + Block(0x33) + Block(0x44);
    // Literal blocks of 0xFF bytes decode fully opaque; the others are whatever their bytes say.
    const std::string opaqueRow = std::string(16, char(0xFF)) + std::string(16, char(0xFF));
    // Each word stands for two literals, a full row of an 8 wide image, and there are two rows.
    // The blocks are opaque because equal alpha ends select the DXT5 mode in which index 7, all
    // three bits set, means 255.
    const int32_t opaqueRle = Load("img/opaque.rledxt5", RleFile(8, 8, Word(0x00020000) + opaqueRow + Word(0x00020000) + opaqueRow));
    // The colour 9, 9, 9 is there to be noticed: with alpha 0 none of it may reach the target.
    const int32_t clear = Load("img/clear.tga", SolidTGA(8, 8, 9, 9, 9, 0));
    const int32_t opaqueTga = Load("img/top.tga", SolidTGA(8, 8, 0, 128, 255, 255));
    ASSERT_TRUE(bottom >= 0 && opaqueRle >= 0 && clear >= 0 && opaqueTga >= 0);
    const ZQ::TextureId target = Target(8, 8);

    EXPECT_FALSE(ZQ::BlendImages(target, 90, {bottom}));
    // The bottom layer's own result is the reference, so the next check asks for identical bytes
    // rather than for similar colours.
    const Bytes bottomOnly = Level0(target);
    EXPECT_FALSE(ZQ::BlendImages(target, 90, {bottom, clear}));
    EXPECT_EQ(Level0(target), bottomOnly);
    // The opaque blocks must arrive as they stand in the file, which shows that they are copied
    // and not blended and compressed again.
    EXPECT_FALSE(ZQ::BlendImages(target, 90, {bottom, opaqueRle}));
    EXPECT_EQ(Level0(target), AsBytes(opaqueRow + opaqueRow));
    // With three layers the opaque top decides alone, whatever the kinds and the order of those
    // below.
    EXPECT_FALSE(ZQ::BlendImages(target, 90, {opaqueRle, bottom, opaqueTga}));
    uint8_t pixels[64], block[16];
    // The same blue, green, red and alpha as in img/top.tga. Quality 90 lies above 80, so the
    // reference block has to be made with the iterative fit to match byte for byte.
    for (int i = 0; i < 16; ++i) pixels[i * 4] = 0, pixels[i * 4 + 1] = 128, pixels[i * 4 + 2] = 255, pixels[i * 4 + 3] = 255;
    D3D9::CompressDXT5Block(pixels, block, D3D9::DxtFit::IterativeCluster);
    const Bytes got = Level0(target);
    for (int b = 0; b < 4; ++b) EXPECT_EQ(0, std::memcmp(got.data() + b * 16, block, 16)) << "block " << b;
}

TEST_F(BlendTest, MixedBlockFollowsThePixelRule) {
    const int32_t bottom = Load("img/b.tga", SolidTGA(4, 4, 200, 100, 50, 255));
    // One pixel of alpha 0 among fifteen of 128 makes the block neither opaque nor transparent, so
    // neither shortcut applies and each pixel is mixed.
    const int32_t top = Load("img/t.tga", RgbaTGA(4, 4, [](uint32_t x, uint32_t y) {
        return std::array<uint8_t, 4>{0, 255, 10, uint8_t(x == 0 && y == 0 ? 0 : 128)};
    }));
    const ZQ::TextureId target = Target(4, 4);
    ASSERT_FALSE(ZQ::BlendImages(target, 10, {bottom, top}));
    uint8_t expected[64];
    for (int i = 0; i < 16; ++i) {
        const uint32_t a = i == 0 ? 0 : 128;
        const uint8_t s[3] = {0, 255, 10}, d[3] = {200, 100, 50};
        // The division truncates. Blue with alpha 128 is (0 x 128 + 200 x 127) / 255 = 25400 / 255
        // = 99; green comes to 177 and red to 29. Pixel 0 has alpha 0 and keeps the bottom's 200,
        // 100, 50.
        for (int c = 0; c < 3; ++c) expected[i * 4 + c] = uint8_t((s[c] * a + d[c] * (255 - a)) / 255);
        expected[i * 4 + 3] = 255;
    }
    uint8_t block[16];
    // Quality 10 selects the range fit, so the reference must use it too; another fit could pick
    // other end colours for this block of two colours.
    D3D9::CompressDXT5Block(expected, block, D3D9::DxtFit::Range);
    EXPECT_EQ(Level0(target), Bytes(block, block + 16));
}

// Solid blocks of colours exact in 5:6:5 come back as they went in: the channel order holds both ways.
TEST(DXT5Block, SolidColoursRoundTripInBGRAOrder) {
    // Every colour byte is 0 or 255, which 5 and 6 bits hold exactly, and alpha is constant over
    // the block, so an 8-bit end value stores it. The third colour has alpha 0 and must still keep
    // its red.
    const std::array<uint8_t, 4> colours[] = {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0}, {255, 255, 255, 7}};
    for (const auto& c : colours)
        for (D3D9::DxtFit fit : {D3D9::DxtFit::Range, D3D9::DxtFit::Cluster, D3D9::DxtFit::IterativeCluster}) {
            uint8_t pixels[64], block[16], back[64];
            for (int i = 0; i < 16; ++i) std::memcpy(pixels + i * 4, c.data(), 4);
            D3D9::CompressDXT5Block(pixels, block, fit);
            D3D9::DecompressDXT5Block(block, back);
            for (int i = 0; i < 64; ++i) ASSERT_EQ(back[i], pixels[i]) << "byte " << i << " fit " << int(fit);
        }
}

TEST_F(BlendTest, QualityChoosesTheFit) {
    // The values sit on both sides of each threshold: up to 50 the range fit, from 51 to 80 the
    // cluster fit, above that the iterative one. Tests that compare compressed bytes depend on
    // these limits.
    const std::pair<int32_t, D3D9::DxtFit> cases[] = {{50, D3D9::DxtFit::Range},
                                                      {51, D3D9::DxtFit::Cluster},
                                                      {80, D3D9::DxtFit::Cluster},
                                                      {81, D3D9::DxtFit::IterativeCluster}};
    for (const auto& [quality, fit] : cases) EXPECT_EQ(ZQ::BlendFit(quality), fit) << quality;
}

TEST_F(BlendTest, BadHandlesAndTargetsAreRefused) {
    const int32_t image = Load("img/i.tga", SolidTGA(8, 8, 1, 2, 3, 255));
    const int32_t freed = Load("img/f.tga", SolidTGA(8, 8, 1, 2, 3, 255));
    ZQ::DestroyBlendImage(freed);
    const ZQ::TextureId good = Target(8, 8);
    const ZQ::TextureId dxt1 = Target(8, 8, D3D9::Format::DXT1);
    const ZQ::TextureId small = Target(4, 4);
    // Must stay after the last Target call, since that one runs the queue and would make this
    // texture as well.
    const ZQ::TextureId notMade = ZQ::CreateSynthTexture(8, 8, D3D9::Format::DXT5, false);  // still queued
    // GetTexture answers a real texture for kNoTexture, whereas a blend must refuse that id. Its
    // bytes are kept to prove that a refused blend did not draw into it.
    D3D9::IBaseTexture* errorTexture = textures->GetTexture(ZQ::kNoTexture);
    ASSERT_NE(errorTexture, nullptr);
    const Bytes errorBefore = Level0(errorTexture);
    // One bad handle spoils the whole list, even after a good one. A target is refused when it has
    // no device texture yet or is not DXT5, and an image must have the target's exact size.
    struct Case {
        ZQ::TextureId target;
        std::vector<int32_t> handles;
        const char* detail;
    } cases[] = {
        {good, {image, 999}, "Invalid blend image handle"},
        {good, {freed}, "Invalid blend image handle"},
        {good, {}, "No images to blend"},
        {ZQ::kNoTexture, {image}, "Invalid blend target handle"},
        {notMade, {image}, "Invalid blend target handle"},
        {dxt1, {image}, "Invalid blend target handle"},
        {small, {image}, "Blend image size differs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        // A refusal shows in two places: the returned code and the text in the thread's error
        // slot, which names the reason.
        EXPECT_EQ(ZQ::BlendImages(c.target, 60, c.handles), ZQ::kBlendImageError);
        EXPECT_EQ(ErrorText(), std::string("BlendImage error -> ") + c.detail);
    }
    EXPECT_EQ(Level0(errorTexture), errorBefore);
    // The DXT1 target still holds the zeros it was made with: two rows of blocks of 16 bytes each.
    EXPECT_EQ(Level0(dxt1), Bytes(D3D9::RowPitch(D3D9::Format::DXT1, 8) * 2, 0));
}

TEST_F(BlendTest, QueueRunsInOrderAndKeepsImagesItNames) {
    const int32_t image = Load("img/q.tga", SolidTGA(8, 8, 0, 0, 255, 255));
    const ZQ::TextureId id = ZQ::CreateSynthTexture(8, 8, D3D9::Format::DXT5, true);
    // The size is known from the id before any device texture exists. 8 x 8 with mips has the
    // levels 8, 4, 2 and 1.
    EXPECT_EQ(textures->GetTextureSize(id).levels, 4);
    ZQ::BlendIntoSynthTexture(id, 60, {image});
    ZQ::DestroyBlendImage(image);  // after its blend was queued: the blend still has it
    EXPECT_EQ(textures->GetBaseTexture(id), nullptr);
    ZQ::ProcessSynthQueue();
    D3D9::IBaseTexture* made = textures->GetBaseTexture(id);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetLevelCount(), 4u);
    uint8_t pixels[64], block[16];
    for (int i = 0; i < 16; ++i) pixels[i * 4] = 0, pixels[i * 4 + 1] = 0, pixels[i * 4 + 2] = 255, pixels[i * 4 + 3] = 255;
    // Quality 60 selects the cluster fit.
    D3D9::CompressDXT5Block(pixels, block, D3D9::DxtFit::Cluster);
    const Bytes level = Level0(id);
    for (int b = 0; b < 4; ++b) EXPECT_EQ(0, std::memcmp(level.data() + b * 16, block, 16)) << "block " << b;

    // Create, blend, destroy in one frame: the texture is gone after it, the blend ran in between.
    const ZQ::TextureId second = ZQ::CreateSynthTexture(8, 8, D3D9::Format::DXT5, false);
    ZQ::BlendIntoSynthTexture(second, 60, {image});  // freed by now: the blend is dropped
    ZQ::DestroySynthTexture(second);
    ZQ::DestroySynthTexture(id);
    // One run carries out the creation, the dropped blend and both destructions in the order they
    // were queued. Destroying before creating would leave the second texture behind.
    ZQ::ProcessSynthQueue();
    EXPECT_EQ(textures->GetBaseTexture(second), nullptr);
    EXPECT_EQ(textures->GetBaseTexture(id), nullptr);
    // The id keeps its generated name after its texture is gone. rfind with position 0 tests the
    // start of the name only.
    EXPECT_EQ(textures->GetFileName(second).rfind(":synth_", 0), 0u);
}

// The engine runs the queue at its frame set-up: a texture asked for is made by the next frame.
using SynthEngineTest = ZQTest::EngineTest;
TEST_F(SynthEngineTest, TheFrameSetUpRunsTheSynthQueue) {
    PlaceCamera();
    const ZQ::TextureId id = ZQ::CreateSynthTexture(8, 8, D3D9::Format::DXT5, false);
    ASSERT_NE(id, ZQ::kNoTexture);
    EXPECT_EQ(ZQ::TextureManager::Get()->GetBaseTexture(id), nullptr);
    BuildOnOtherThread();
    // Nothing here runs the queue between the request and the check, so only the frame can have
    // made the texture.
    engine->Render();
    EXPECT_NE(ZQ::TextureManager::Get()->GetBaseTexture(id), nullptr);
    // This fixture does not empty the queue at its end as BlendTest does, so the test queues the
    // destruction and runs it itself.
    ZQ::DestroySynthTexture(id);
    ZQ::ProcessSynthQueue();
}

}  // namespace
