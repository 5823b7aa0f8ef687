// Normal maps: the raw TGA reader, DXT5 blocks against hand-computed bytes (edges repeated, rows
// flipped), the renormalised halving and the levels filled.
#include <gtest/gtest.h>

#include <cstring>

#include "Platform/D3D9/d3dImage.h"
#include "ZQ/Device/TextureFixture.h"
#include "ZQ/Texture/txNormalMap.h"

using namespace ZQ;

namespace {

// A top-down 24-bit image whose pixel k has X (red) x[k] and Y (green) y[k].
std::string Pixels(const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
    std::string out;
    // A 24-bit TGA stores blue, green, red, so X lands at offset 2 and Y at offset 1. y must be at
    // least as long as x, which alone sets the pixel count.
    for (size_t k = 0; k < x.size(); ++k) out += {char(7), char(y[k]), char(x[k])};
    return out;
}

std::vector<uint8_t> Encode(const std::string& pixels, uint32_t w, uint32_t h, bool flip) {
    std::vector<uint8_t> blocks(size_t((w + 3) / 4) * ((h + 3) / 4) * 16);
    EncodeNormalMapLevel(reinterpret_cast<const uint8_t*>(pixels.data()), w, h, 3, flip, blocks.data(), ((w + 3) / 4) * 16);
    return blocks;
}

TEST(NormalMapBlocks, HandComputedBytes) {
    std::vector<uint8_t> x(16), y(16);
    // 17 and 50 sit at the rounding limits. With ends 0 and 100 the halfway points between the
    // thirds are 16.7 and 50, so 17 must already take the one-third code and 50 the two-thirds
    // code.
    const uint8_t ys[4] = {0, 17, 50, 100};
    for (int k = 0; k < 16; ++k) {
        x[k] = uint8_t((k % 8) * 10);  // steps 0..7 of the span 0..70
        y[k] = ys[k % 4];              // the four colour codes 1, 3, 2, 0
    }
    // The first eight bytes hold X: the ends 70 and 0, then 3-bit codes, lowest bits first. Rows 0
    // and 1 take codes 1 7 6 5 4 3 2 0, which pack into 0x09CBB9, and rows 2 and 3 repeat them.
    // The last eight hold Y as the green of a 5:6:5 colour: 100 >> 2 = 25 and 25 << 5 = 0x0320,
    // low byte first. A row of codes 1 3 2 0 packs into 0x2D.
    const std::vector<uint8_t> expected = {0x46, 0x00, 0xB9, 0xCB, 0x09, 0xB9, 0xCB, 0x09,
                                           0x20, 0x03, 0x00, 0x00, 0x2D, 0x2D, 0x2D, 0x2D};
    EXPECT_EQ(Encode(Pixels(x, y), 4, 4, false), expected);
    // Stored bottom-up, the rows come back in the same order.
    std::vector<uint8_t> fx, fy;
    for (int row = 3; row >= 0; --row)
        for (int i = 0; i < 4; ++i) {
            fx.push_back(x[row * 4 + i]);
            fy.push_back(y[row * 4 + i]);
        }
    EXPECT_EQ(Encode(Pixels(fx, fy), 4, 4, true), expected);
    // One value throughout: both ends equal, every code 0.
    const std::vector<uint8_t> flat = {200, 200, 0, 0, 0, 0, 0, 0, 0x40, 0x06, 0x40, 0x06, 0, 0, 0, 0};
    // Equal ends leave a span of zero, which must not be divided by. For Y, 200 >> 2 = 50 and 50
    // << 5 = 0x0640, stored as 0x40, 0x06.
    EXPECT_EQ(Encode(Pixels(std::vector<uint8_t>(16, 200), std::vector<uint8_t>(16, 200)), 4, 4, false), flat);
}

TEST(NormalMapBlocks, SidesBelowFourRepeatTheEdge) {
    // 2 x 2, X: 0 70 / 70 0. The block reads column 1 and row 1 again where the image ends: codes
    // 1 0 0 0 on the first row, 0 1 1 1 on the three below (alpha codes 1 = smallest, 0 = largest).
    const std::vector<uint8_t> blocks = Encode(Pixels({0, 70, 70, 0}, {5, 5, 5, 5}), 2, 2, false);
    const uint8_t codes[16] = {1, 0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1};
    uint64_t packed = 0;
    // Pixel k takes bits 3k to 3k + 2, so the sixteen codes fill 48 bits, the six bytes that
    // follow the two ends.
    for (int k = 0; k < 16; ++k) packed |= uint64_t(codes[k]) << (3 * k);
    ASSERT_EQ(blocks.size(), 16u);
    EXPECT_EQ(blocks[0], 70);
    EXPECT_EQ(blocks[1], 0);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(blocks[2 + k], uint8_t(packed >> (8 * k))) << k;
    // A 5 x 1 image: two blocks; the second repeats column 4.
    EXPECT_EQ(Encode(Pixels({0, 0, 0, 0, 90}, {0, 0, 0, 0, 0}), 5, 1, false).size(), 32u);
    // Byte 16 opens the second block and is its larger X end. Column 4 is the one image column
    // this block covers, so the value must be 90.
    EXPECT_EQ(Encode(Pixels({0, 0, 0, 0, 90}, {0, 0, 0, 0, 0}), 5, 1, false)[16], 90);
}

// Four pixels become one: the directions are averaged and brought back to unit length. 127 and 128
// lie on either side of 127.5, the zero of a channel, so in the first two cases X and Y cancel and
// blue alone is left. In the third all channels cancel, and the zero vector, with no length to
// divide by, must come out as 127s.
TEST(NormalMapReduction, RenormalisedAverages) {
    struct Case {
        const char* what;
        uint8_t in[4][3];
        uint8_t out[3];
    };
    const Case cases[] = {
        {"along blue", {{255, 127, 127}, {255, 128, 128}, {255, 127, 127}, {255, 128, 128}}, {255, 127, 127}},
        {"against blue", {{0, 127, 127}, {0, 128, 128}, {0, 127, 127}, {0, 128, 128}}, {0, 127, 127}},
        {"no direction", {{127, 127, 127}, {128, 128, 128}, {127, 127, 127}, {128, 128, 128}}, {127, 127, 127}},
    };
    for (const Case& c : cases) {
        uint8_t pixels[12];
        // The reduction works in place, so the constant case is copied first. The result is then
        // the first three bytes.
        std::memcpy(pixels, c.in, sizeof pixels);
        ReduceNormalMap(pixels, 2, 2, 3, 1, 1);
        EXPECT_EQ(pixels[0], c.out[0]) << c.what;
        EXPECT_EQ(pixels[1], c.out[1]) << c.what;
        EXPECT_EQ(pixels[2], c.out[2]) << c.what;
    }
}

TEST(NormalMapTGA, MalformedFilesAreRefused) {
    const std::string pixels(4 * 2 * 3, '\x40');
    const std::string good = ZQTest::TGAFile(4, 2, 24, pixels);
    NormalMapImage image;
    ASSERT_TRUE(ParseNormalMapTGA(reinterpret_cast<const uint8_t*>(good.data()), good.size(), image));
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(image.bytesPerPixel, 3u);
    EXPECT_TRUE(image.flip);
    const std::string withId = ZQTest::TGAFile(4, 2, 24, pixels, true, "id!");
    ASSERT_TRUE(ParseNormalMapTGA(reinterpret_cast<const uint8_t*>(withId.data()), withId.size(), image));
    EXPECT_FALSE(image.flip);
    // The identifier sits between header and pixels: 18 + 3 = 21. The image points into the file's
    // bytes instead of copying them, so those bytes must outlive it.
    EXPECT_EQ(image.pixels, reinterpret_cast<const uint8_t*>(withId.data()) + 21);
    struct Case {
        const char* what;
        std::string bytes;
    };
    const auto patched = [&good](size_t at, char value) {
        std::string b = good;
        b[at] = value;
        return b;
    };
    // Header offsets: 0 is the identifier length, 1 the colour map type, 2 the image type, 12 and
    // 14 the low bytes of width and height, 16 the bits per pixel. The good file has 18 + 24 = 42
    // bytes. An identifier of 5 would end the pixels at 47, and 32 bits would need 32 pixel bytes
    // where 24 exist.
    const Case bad[] = {
        {"colour-mapped", patched(2, 1)},
        {"run-length", patched(2, 10)},
        {"with a colour map", patched(1, 1)},
        {"16 bits", patched(16, 16)},
        {"zero width", patched(12, 0)},
        {"zero height", patched(14, 0)},
        {"a pixel byte short", good.substr(0, good.size() - 1)},
        {"an identifier over the pixels", patched(0, 5)},
        {"header cut", good.substr(0, 17)},
        {"32 bits declared over 24-bit data", patched(16, 32)},
    };
    for (const Case& c : bad)
        EXPECT_FALSE(ParseNormalMapTGA(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), image)) << c.what;
    EXPECT_FALSE(ParseNormalMapTGA(nullptr, 0, image));
}

// A 32-bit image of w x h whose pixel k is blue k, green 2k, red 255 - k, alpha 255, saved as the
// image saver writes a TGA (run-length packed).
std::vector<uint8_t> SavedTGA(uint32_t w, uint32_t h) {
    D3D9::ImageData image{D3D9::Format::A8R8G8B8, w, h, 1, false, {std::vector<uint8_t>(size_t(w) * h * 4)}};
    for (uint32_t k = 0; k < w * h; ++k) {
        // A8R8G8B8 lies in memory as blue, green, red, alpha. With the 32 and 64 pixels used here
        // nothing wraps: 2k reaches 126 at most.
        const uint8_t pixel[4] = {uint8_t(k), uint8_t(2 * k), uint8_t(255 - k), 255};
        std::memcpy(image.surfaces[0].data() + k * 4, pixel, 4);
    }
    std::vector<uint8_t> file;
    // EXPECT, because ASSERT cannot be used in a function that returns a value. After a failed
    // save the caller still gets file as it stands.
    EXPECT_EQ(D3D9::SaveImageToMemory(image, D3D9::ImageFileFormat::Tga, file), D3D9::Result::Ok);
    return file;
}

// The billboard generator saves its normal atlas through the image saver, which packs runs: the
// texture table must read such a file back as well as a raw one.
TEST(NormalMapTGA, RunLengthFilesUnpackTopRowFirst) {
    const std::vector<uint8_t> file = SavedTGA(8, 4);
    ASSERT_EQ(file[2], 10) << "the saver packs runs";
    NormalMapImage image;
    std::vector<uint8_t> storage;
    EXPECT_FALSE(ParseNormalMapTGA(file.data(), file.size(), image));
    ASSERT_TRUE(UnpackNormalMapTGA(file.data(), file.size(), storage, image));
    EXPECT_EQ(image.width, 8u);
    EXPECT_EQ(image.height, 4u);
    EXPECT_EQ(image.bytesPerPixel, 4u);
    EXPECT_FALSE(image.flip);
    // The unpacked pixels belong to storage, so image is good just as long as storage is kept
    // unchanged.
    ASSERT_EQ(image.pixels, storage.data());
    ASSERT_EQ(storage.size(), 8u * 4u * 4u);
    // The first pixel, one inside the second row and the last. For k = 9 the bytes must be 9, 18,
    // 246; rows in the wrong order would put another pixel there.
    for (uint32_t k : {0u, 9u, 31u}) {
        EXPECT_EQ(storage[k * 4], uint8_t(k)) << k;
        EXPECT_EQ(storage[k * 4 + 1], uint8_t(2 * k)) << k;
        EXPECT_EQ(storage[k * 4 + 2], uint8_t(255 - k)) << k;
    }
    const std::string raw = ZQTest::TGAFile(4, 2, 24, std::string(4 * 2 * 3, '\x40'));
    const auto patched = [&file](size_t at, uint8_t value) {
        std::vector<uint8_t> b = file;
        b[at] = value;
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Cut at 24 bytes, the file keeps six bytes of packets behind its header, too few for 32
    // pixels that differ from their neighbours.
    const Case bad[] = {
        {"raw (the other reader's)", std::vector<uint8_t>(raw.begin(), raw.end())},
        {"colour-mapped run-length", patched(2, 9)},
        {"with a colour map", patched(1, 1)},
        {"16 bits", patched(16, 16)},
        {"packets cut short", std::vector<uint8_t>(file.begin(), file.begin() + 24)},
        {"header cut", std::vector<uint8_t>(file.begin(), file.begin() + 17)},
    };
    for (const Case& c : bad) EXPECT_FALSE(UnpackNormalMapTGA(c.bytes.data(), c.bytes.size(), storage, image)) << c.what;
    EXPECT_FALSE(UnpackNormalMapTGA(nullptr, 0, storage, image));
}

class NormalMapTextureTest : public ZQTest::DeviceTest {
protected:
    // The first bytes of each level of a made normal map.
    std::vector<std::vector<uint8_t>> Levels(uint32_t edge) {
        std::string pixels;
        for (uint32_t i = 0; i < edge * edge; ++i) pixels += {char(200), char(200), char(200)};
        const std::string file = ZQTest::TGAFile(edge, edge, 24, pixels);
        std::vector<uint8_t> bytes(file.begin(), file.end());
        NormalMapImage image;
        EXPECT_TRUE(ParseNormalMapTGA(bytes.data(), bytes.size(), image));
        D3D9::ITexture* texture = nullptr;
        EXPECT_EQ(CompressNormalMap(device, image, bytes.data() + 18, texture), D3D9::Result::Ok);
        std::vector<std::vector<uint8_t>> levels;
        // An empty list makes the size check in the test fail cleanly instead of calling through a
        // null texture.
        if (!texture) return levels;
        for (uint32_t l = 0; l < texture->GetLevelCount(); ++l) {
            D3D9::LockedRect rect;
            EXPECT_EQ(texture->LockRect(l, rect, nullptr, 0), D3D9::Result::Ok);
            const auto* b = static_cast<const uint8_t*>(rect.bits);
            // Even the 2 x 2 and 1 x 1 levels store one whole 16-byte DXT5 block, so 16 bytes can
            // be read at every level. They are copied because rect.bits is valid just until
            // UnlockRect.
            levels.emplace_back(b, b + 16);
            EXPECT_EQ(texture->UnlockRect(l), D3D9::Result::Ok);
        }
        texture->Release();
        return levels;
    }
};

TEST_F(NormalMapTextureTest, LevelsDownToTheFirstBelowEight) {
    const std::vector<uint8_t> none(16, 0);
    const std::vector<std::vector<uint8_t>> small = Levels(4);
    ASSERT_EQ(small.size(), 3u);
    EXPECT_EQ(small[0][0], 200);
    EXPECT_EQ(small[1], none) << "below 8: one level filled";
    EXPECT_EQ(small[2], none);
    const std::vector<std::vector<uint8_t>> large = Levels(8);
    ASSERT_EQ(large.size(), 4u);
    EXPECT_EQ(large[0][0], 200);
    // 200 means 200 / 127.5 - 1 = 0.569 on each axis, a vector slightly shorter than one.
    // Renormalised, each axis is 0.577, and (0.577 + 1) * 127.5 = 201.1 is stored as 201. Level 0
    // is encoded as given and keeps 200.
    EXPECT_EQ(large[1][0], 201) << "the renormalised (1, 1, 1) direction";
    EXPECT_EQ(large[2], none);
    D3D9::ITexture* texture = nullptr;
    NormalMapImage image;
    EXPECT_EQ(CompressNormalMap(nullptr, image, nullptr, texture), D3D9::Result::InvalidCall);
}

TEST_F(NormalMapTextureTest, NormFilesLoadThroughTheTable) {
    TestSupport::ScopedNativeRoot root;
    std::string pixels;
    for (int i = 0; i < 16; ++i) pixels += {char(1), char(2), char(3)};
    root.dir.Write("n/wall.norm.tga", ZQTest::TGAFile(4, 4, 24, pixels));
    root.dir.Write("n/broken.norm.tga", ZQTest::TGAFile(4, 4, 16, pixels));
    CTextureLowLevel table;
    table.SetDeviceCaps(device);
    D3D9::IBaseTexture* wall = table.GetDeviceTexture(table.AddTexture("n/wall.norm.tga", TextureKind::Plain));
    ASSERT_NE(wall, nullptr);
    D3D9::SurfaceDesc desc;
    ASSERT_EQ(static_cast<D3D9::ITexture*>(wall)->GetLevelDesc(0, desc), D3D9::Result::Ok);
    EXPECT_EQ(desc.format, D3D9::Format::DXT5);
    EXPECT_EQ(table.GetDeviceTexture(table.AddTexture("n/broken.norm.tga", TextureKind::Plain)), nullptr);
    const std::vector<uint8_t> saved = SavedTGA(8, 8);
    root.dir.Write("n/saved.norm.tga", std::string(saved.begin(), saved.end()));
    D3D9::IBaseTexture* packed = table.GetDeviceTexture(table.AddTexture("n/saved.norm.tga", TextureKind::Plain));
    ASSERT_NE(packed, nullptr) << "a run-length packed file, as the image saver writes";
    ASSERT_EQ(static_cast<D3D9::ITexture*>(packed)->GetLevelDesc(0, desc), D3D9::Result::Ok);
    EXPECT_EQ(desc.format, D3D9::Format::DXT5);
    EXPECT_EQ(desc.width, 8u);
    D3D9::LockedRect rect;
    ASSERT_EQ(static_cast<D3D9::ITexture*>(packed)->LockRect(0, rect, nullptr, 0), D3D9::Result::Ok);
    // The first block's X (red) runs from 255 at the top-left pixel down to 255 - 27.
    EXPECT_EQ(static_cast<const uint8_t*>(rect.bits)[0], 255);
    // The block covers pixels 0 to 3, 8 to 11, 16 to 19 and 24 to 27, hence the 27. This also
    // checks the row order: read upside down, the block would start from rows 7 to 4 and its
    // larger end would be 255 - 32 = 223.
    EXPECT_EQ(static_cast<const uint8_t*>(rect.bits)[1], 255 - 27);
    EXPECT_EQ(static_cast<D3D9::ITexture*>(packed)->UnlockRect(0), D3D9::Result::Ok);
}

}  // namespace
