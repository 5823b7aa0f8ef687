// Images in memory: each file format written and read back, DDS chains and cubes, the box-filtered
// chain to the byte, DXT within an error bound, and damaged or oversized files refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Platform/D3D9/d3dFormat.h"
#include "Platform/D3D9/d3dImage.h"
#include "Platform/D3D9/d3dImageDDS.h"
#include "Platform/D3D9/d3dImagePixels.h"
#include "QAR/crBytes.h"
#include "RecordingDevice.h"
#include "support/TempDir.h"

namespace {

using namespace D3D9;

// A w x h A8R8G8B8 image whose channels follow the position: B = 40x + 10y, G = 255 - B,
// R = 100y mod 256, A = 200 + x (or opaque).
ImageData Pattern(uint32_t w, uint32_t h, bool alpha = true) {
    // One level and one surface, so the result can go straight to SaveImageToMemory or serve as
    // level 0 for ConvertImage. A cube is made from it by setting the cube flag and adding five
    // more surfaces.
    ImageData img{alpha ? Format::A8R8G8B8 : Format::X8R8G8B8, w, h, 1, false, {std::vector<uint8_t>(size_t(w) * h * 4)}};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &img.surfaces[0][(y * w + x) * 4];
            // Bytes lie in memory as B, G, R, A. The cast wraps on wider images: at x = 7, y = 0
            // the sum is 280 and 24 is stored. Green is taken from the stored byte, so the two
            // still add up to 255.
            p[0] = uint8_t(40 * x + 10 * y);
            p[1] = uint8_t(255 - p[0]);
            p[2] = uint8_t(100 * y);
            // Without alpha the fourth byte must be 255, because the round-trip test compares that
            // byte too and expects readers to fill it in as opaque. With alpha, 200 + x wraps to 0
            // at x = 56, which the 64 x 64 images reach.
            p[3] = alpha ? uint8_t(200 + x) : 255;
        }
    return img;
}

TEST(D3DImage, EachFileFormatWrittenAndReadBack) {
    struct Case {
        ImageFileFormat format;
        bool alpha;
        // Largest difference allowed in a single byte; 0 demands an exact round trip, and that
        // includes the fourth byte of images without alpha.
        int tolerance;
    } const cases[] = {
        {ImageFileFormat::Png, true, 0}, {ImageFileFormat::Png, false, 0}, {ImageFileFormat::Bmp, false, 0},
        {ImageFileFormat::Tga, true, 0}, {ImageFileFormat::Dds, true, 0},  {ImageFileFormat::Dds, false, 0},
        {ImageFileFormat::Jpg, false, 64},  // lossy, and the pattern's edges are sharp
    };
    for (const Case& c : cases) {
        const ImageData img = Pattern(5, 3, c.alpha);
        std::vector<uint8_t> file;
        ASSERT_EQ(SaveImageToMemory(img, c.format, file), Result::Ok) << int(c.format);
        ImageInfo info;
        ASSERT_EQ(GetImageInfoFromMemory(file.data(), uint32_t(file.size()), info), Result::Ok) << int(c.format);
        EXPECT_EQ(info.fileFormat, c.format);
        EXPECT_EQ(info.width, 5u);
        EXPECT_EQ(info.height, 3u);
        EXPECT_EQ(info.mipLevels, 1u);
        // The reported format must follow the file's own alpha: an image saved without it comes
        // back as X8R8G8B8, not as A8R8G8B8 with opaque pixels.
        EXPECT_EQ(info.format, c.alpha ? Format::A8R8G8B8 : Format::X8R8G8B8) << int(c.format);
        ImageData back;
        ASSERT_EQ(LoadImageFromMemory(file.data(), uint32_t(file.size()), back), Result::Ok);
        ASSERT_EQ(back.surfaces.size(), 1u);
        ASSERT_EQ(back.surfaces[0].size(), img.surfaces[0].size());
        for (size_t i = 0; i < img.surfaces[0].size(); ++i)
            ASSERT_NEAR(back.surfaces[0][i], img.surfaces[0][i], c.tolerance) << int(c.format) << " byte " << i;
    }
    // A file format outside the enumeration is the caller's mistake, so the answer is InvalidCall;
    // InvalidData is kept for bad file contents.
    std::vector<uint8_t> none;
    EXPECT_EQ(SaveImageToMemory(Pattern(2, 2), ImageFileFormat(9), none), Result::InvalidCall);
}

TEST(D3DImage, FiveByThreeChainToTheByte) {
    ImageData chain;
    // A level count of 0 asks for the full chain. Each side is halved, rounded down and kept at 1
    // or more: 5 x 3, 2 x 1, 1 x 1, hence three levels.
    ASSERT_EQ(ConvertImage(Pattern(5, 3), Format::A8R8G8B8, 5, 3, 0, chain), Result::Ok);
    ASSERT_EQ(chain.levels, 3u);
    EXPECT_EQ(chain.surfaces[0], Pattern(5, 3).surfaces[0]);
    // 2 x 1: the left pixel averages columns 0-1, the right columns 2-4, all three rows.
    EXPECT_EQ(chain.surfaces[1], (std::vector<uint8_t>{30, 225, 100, 201, 130, 125, 100, 203}));
    // Level 2 is filtered from level 1, not from level 0: blue is (30 + 130) / 2 = 80, while
    // averaging the fifteen original pixels would give 90. Halves round up on the way, as the 201
    // above comes from an alpha mean of 200.5.
    EXPECT_EQ(chain.surfaces[2], (std::vector<uint8_t>{80, 175, 100, 202}));
}

TEST(D3DImage, DdsRoundTripsWithChainsAndCubes) {
    for (Format f : {Format::A8R8G8B8, Format::X8R8G8B8, Format::R5G6B5, Format::A4R4G4B4, Format::DXT1, Format::DXT3, Format::DXT5}) {
        for (bool cube : {false, true}) {
            ImageData src = Pattern(8, 8);
            if (cube) {
                src.cube = true;
                // Pattern gives one surface, so with a single level the list needs five more to
                // hold one surface for each of the six faces.
                for (int face = 1; face < 6; ++face) src.surfaces.push_back(Pattern(8, 8).surfaces[0]);
            }
            ImageData chain;
            ASSERT_EQ(ConvertImage(src, f, 8, 8, 0, chain), Result::Ok) << FormatName(f);
            // 8, 4, 2 and 1 texels a side. The last two are smaller than a DXT block but still
            // take a whole one, so the compressed formats exercise that rounding in both the
            // writer and the reader.
            EXPECT_EQ(chain.levels, 4u);
            std::vector<uint8_t> file;
            WriteDDS(chain, file);
            ImageData back;
            ASSERT_EQ(ReadDDS(file.data(), file.size(), back), Result::Ok) << FormatName(f) << cube;
            EXPECT_EQ(back.format, f);
            EXPECT_EQ(back.cube, cube);
            EXPECT_EQ(back.levels, 4u);
            // The comparison is with the converted chain, not with the pattern: conversion to
            // 16-bit or DXT formats loses detail, but the file itself must keep each byte.
            EXPECT_EQ(back.surfaces, chain.surfaces) << FormatName(f) << cube;
            ImageInfo info;
            ASSERT_EQ(GetImageInfoFromMemory(file.data(), uint32_t(file.size()), info), Result::Ok);
            EXPECT_EQ(info.resourceType, cube ? ResourceType::CubeTexture : ResourceType::Texture);
            EXPECT_EQ(info.mipLevels, 4u);
        }
    }
}

TEST(D3DImage, Dxt5StaysWithinAnErrorBound) {
    ImageData src{Format::A8R8G8B8, 64, 64, 1, false, {std::vector<uint8_t>(64 * 64 * 4)}};
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            uint8_t* p = &src.surfaces[0][(y * 64 + x) * 4];
            // Smooth ramps chosen to stay within a byte: blue and green reach 252, red swings
            // between 64 and 192, alpha falls from 255 to 129. A wrap would put a hard edge inside
            // a block and spoil the error measurement.
            p[0] = uint8_t(x * 4), p[1] = uint8_t(y * 4), p[2] = uint8_t(128 + 64 * std::sin(x * 0.2)), p[3] = uint8_t(255 - y * 2);
        }
    ImageData dxt, back;
    ASSERT_EQ(ConvertImage(src, Format::DXT5, 64, 64, 1, dxt), Result::Ok);
    // 64 / 4 = 16 blocks each way, at 16 bytes a block.
    EXPECT_EQ(dxt.surfaces[0].size(), 16u * 16 * 16);
    ASSERT_EQ(ConvertImage(dxt, Format::A8R8G8B8, 64, 64, 1, back), Result::Ok);
    double squared[4] = {};
    for (size_t i = 0; i < src.surfaces[0].size(); ++i) {
        const double d = double(back.surfaces[0][i]) - src.surfaces[0][i];
        // Errors are summed by channel, since i % 4 is the byte's place in B, G, R, A. Dividing by
        // the 64 * 64 pixels and taking the root gives the RMS error that the bounds limit.
        squared[i % 4] += d * d;
    }
    // Colour keeps 5-6 bits and four shades a block, alpha eight shades a block.
    const double bound[4] = {6.0, 6.0, 6.0, 2.0};
    for (int c = 0; c < 4; ++c) EXPECT_LT(std::sqrt(squared[c] / (64 * 64)), bound[c]) << "channel " << c;
    // The chain of a DXT image is filtered decompressed and compressed again.
    ImageData chain;
    ASSERT_EQ(ConvertImage(dxt, Format::DXT5, 64, 64, 0, chain), Result::Ok);
    // Level 0 already has the wanted size and format, so its blocks must come through unchanged.
    // Compressing them a second time could alter them.
    EXPECT_EQ(chain.surfaces[0], dxt.surfaces[0]);
    // Index 6 is the 1 x 1 level (64, 32, 16, 8, 4, 2, 1), stored as one 16-byte block. A block of
    // zeros decodes to black with alpha 0, which cannot be the average of this source, whose alpha
    // never falls below 129. Any nonzero byte afterwards therefore shows that the level was
    // rebuilt.
    chain.surfaces[6].assign(chain.surfaces[6].size(), 0);
    ASSERT_EQ(FilterImageLevels(chain, 0), Result::Ok);
    EXPECT_NE(chain.surfaces[6], std::vector<uint8_t>(16, 0));
}

std::vector<uint8_t> DdsFile(uint32_t w, uint32_t h, uint32_t levels, Format f = Format::A8R8G8B8, bool cube = false) {
    ImageData src = Pattern(w, h), chain;
    if (cube) {
        src.cube = true;
        for (int face = 1; face < 6; ++face) src.surfaces.push_back(Pattern(w, h).surfaces[0]);
    }
    // EXPECT, because the ASSERT macros return without a value and do not compile in a function
    // that returns one. A levels argument of 0 gives the full chain here as well.
    EXPECT_EQ(ConvertImage(src, f, w, h, levels, chain), Result::Ok);
    std::vector<uint8_t> file;
    WriteDDS(chain, file);
    return file;
}

// A block-compressed rectangle written into a larger level keeps the level's pitch: its rows of
// blocks land under each other, the blocks beside them untouched.
TEST(D3DImage, CompressedPixelsFollowThePitchOfTheLevelTheyGoInto) {
    for (Format format : {Format::DXT1, Format::DXT5}) {
        // A DXT1 block takes 8 bytes and a DXT5 block 16, so the pitch below is 32 or 64 bytes for
        // one row of blocks, which covers four rows of texels.
        const size_t blockBytes = format == Format::DXT1 ? 8 : 16;
        // An 8 x 8 rectangle (2 x 2 blocks) into a 16-wide level: 4 blocks a row.
        const size_t pitch = 4 * blockBytes;
        std::vector<uint8_t> bgra(8 * 8 * 4);
        for (size_t i = 0; i < 64; ++i) {
            const uint8_t shade = i % 8 < 4 ? 0x10 : 0xF0;  // the left blocks dark, the right ones light
            bgra[i * 4 + 0] = bgra[i * 4 + 1] = bgra[i * 4 + 2] = shade;
            bgra[i * 4 + 3] = 255;
        }
        // Two rows of blocks, filled with a marker byte so that a write outside the rectangle
        // shows.
        std::vector<uint8_t> level(pitch * 2, 0xAB);
        ASSERT_TRUE(EncodePixels(format, 8, 8, bgra.data(), level.data(), pitch));
        for (size_t b = 0; b < 2 * blockBytes; ++b) {
            // The rectangle fills the left half of each row of blocks. For DXT1 that is bytes 0-15
            // and 32-47, so 16-31 and 48-63 must keep the marker. An encoder that packed its rows
            // tightly would put the second row of blocks at byte 16.
            EXPECT_EQ(level[pitch - 2 * blockBytes + b], 0xAB) << "beside the first row, byte " << b;
            EXPECT_EQ(level[2 * pitch - 2 * blockBytes + b], 0xAB) << "beside the second row, byte " << b;
        }
        std::vector<uint8_t> back(8 * 8 * 4);
        ASSERT_TRUE(DecodePixels(format, 8, 8, level.data(), pitch, back.data()));
        // Blue stands for the other colour channels, which hold the same shade. The slack of 8 is
        // about one step of a 5-bit channel. Swapped or misplaced blocks would be off by far more,
        // 0x10 against 0xF0.
        for (size_t i = 0; i < 64; ++i) EXPECT_NEAR(back[i * 4], bgra[i * 4], 8) << "texel " << i;
    }
}

TEST(D3DImage, DamagedAndOversizedDdsIsRefused) {
    // The full chain of 8 x 4 has four levels (8 x 4, 4 x 2, 2 x 1, 1 x 1); the level-count case
    // below relies on that by claiming five.
    const std::vector<uint8_t> good = DdsFile(8, 4, 0);
    ImageData out;
    // Every cut is refused, of a plain chain and of a cube map (whose size counts all six faces).
    for (const std::vector<uint8_t>& whole : {good, DdsFile(4, 4, 0, Format::A8R8G8B8, true)}) {
        for (size_t n = 0; n < whole.size(); ++n) ASSERT_EQ(ReadDDS(whole.data(), n, out), Result::InvalidData) << n;
        ASSERT_EQ(ReadDDS(whole.data(), whole.size(), out), Result::Ok);
    }
    // Still the image from the last pass of the loop, the 4 x 4 cube: six faces with three levels
    // each. Reordering the list above would break these two checks.
    EXPECT_TRUE(out.cube);
    EXPECT_EQ(out.surfaces.size(), 6u * 3u);
    struct Damage {
        const char* what;
        // Byte offset from the start of the file, the four magic bytes included, of a 32-bit
        // little-endian field to overwrite.
        size_t at;
        uint32_t value;
    } const damages[] = {
        {"magic", 0, 0x20534444 + 1},
        {"header size", 4, 100},
        {"width 0", 16, 0},
        {"width above 16384", 16, 16385},
        {"more levels than the chain", 28, 5},
        {"unknown four-character code", 84, 0x31545844 + 0x100},
        {"cube without all faces", 112, 0x200 | 0x400},
        {"volume", 112, 0x200000},
        {"1 GB of pixels", 12, 16384},
    };
    for (const Damage& d : damages) {
        std::vector<uint8_t> bad = good;
        QAR::StoreLE32(bad.data() + d.at, d.value);
        // The good file holds plain 32-bit pixels, so the code at 84 would not count until the
        // pixel format flags at 80 say that there is one.
        if (d.at == 84) QAR::StoreLE32(bad.data() + 80, 4);  // a four-character format
        // Height and width both become 16384. Each side is within the limit by itself, and at 4
        // bytes a pixel they come to 16384 * 16384 * 4 = 1 GB.
        if (d.at == 12) QAR::StoreLE32(bad.data() + 16, 16384);
        EXPECT_EQ(ReadDDS(bad.data(), bad.size(), out), Result::InvalidData) << d.what;
    }
    // The pitch field is not trusted: nonsense there changes nothing.
    std::vector<uint8_t> pitch = good;
    QAR::StoreLE32(pitch.data() + 20, 0xFFFFFFFF);
    EXPECT_EQ(ReadDDS(pitch.data(), pitch.size(), out), Result::Ok);
    // 24-bit files are read as X8R8G8B8.
    std::vector<uint8_t> rgb24(128 + 2 * 3);
    std::memcpy(rgb24.data(), good.data(), 128);
    // Pairs of byte offset and value that turn the copied header into a 2 x 1 image with one
    // level, 24 bits a pixel, red in the high byte, blue in the low one and no alpha mask.
    const uint32_t fields[][2] = {{8, 0x100F}, {16, 2}, {12, 1}, {28, 1}, {80, 0x40}, {88, 24}, {92, 0xFF0000}, {96, 0xFF00}, {100, 0xFF}, {104, 0}};
    for (const auto& f : fields) QAR::StoreLE32(rgb24.data() + f[0], f[1]);
    // Two pixels as B, G, R with no padding. Reading must widen each to four bytes and set the
    // added one to 255.
    rgb24[128] = 1, rgb24[129] = 2, rgb24[130] = 3, rgb24[131] = 4, rgb24[132] = 5, rgb24[133] = 6;
    ASSERT_EQ(ReadDDS(rgb24.data(), rgb24.size(), out), Result::Ok);
    EXPECT_EQ(out.format, Format::X8R8G8B8);
    EXPECT_EQ(out.surfaces[0], (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
}

TEST(D3DImage, OtherFilesAboveTheLimitsOrUnknownAreRefused) {
    // One pixel wider than the 16384 limit. Saving accepts it, which is how the test gets a
    // well-formed file that is refused for its size when read.
    ImageData wide{Format::X8R8G8B8, 16385, 1, 1, false, {std::vector<uint8_t>(16385 * 4)}};
    std::vector<uint8_t> png;
    ASSERT_EQ(SaveImageToMemory(wide, ImageFileFormat::Png, png), Result::Ok);
    ImageInfo info;
    ImageData out;
    EXPECT_EQ(GetImageInfoFromMemory(png.data(), uint32_t(png.size()), info), Result::InvalidData);
    EXPECT_EQ(LoadImageFromMemory(png.data(), uint32_t(png.size()), out), Result::InvalidData);
    const char junk[] = "not an image at all";
    EXPECT_EQ(GetImageInfoFromMemory(junk, sizeof junk, info), Result::InvalidData);
    EXPECT_EQ(GetImageInfoFromMemory(nullptr, 0, info), Result::InvalidData);
    std::vector<uint8_t> small;
    ASSERT_EQ(SaveImageToMemory(Pattern(4, 4), ImageFileFormat::Png, small), Result::Ok);
    // First the 8-byte PNG signature with nothing after it, then a file that breaks off halfway.
    for (size_t n : {size_t(8), small.size() / 2})
        EXPECT_EQ(LoadImageFromMemory(small.data(), uint32_t(n), out), Result::InvalidData) << n;
    // Formats the engine does not read are refused before any decoder sees them (the PNM one is a
    // file that made the decoder read past its input).
    const std::string others[] = {
        std::string("P5\n5555\n\n5555\n\n5555\xec" "10"),
        std::string("P6\n2 2\n255\n") + std::string(12, '\x7f'),
        std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;") + std::string(8, '\0'),
        std::string("8BPS\x00\x01") + std::string(24, '\0'),
        std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n") + std::string(4, '\0'),
    };
    for (const std::string& other : others) {
        EXPECT_EQ(GetImageInfoFromMemory(other.data(), uint32_t(other.size()), info), Result::InvalidData) << other;
        EXPECT_EQ(LoadImageFromMemory(other.data(), uint32_t(other.size()), out), Result::InvalidData) << other;
    }
}

// A PNG whose header claims more pixels than its deflate stream could ever hold is refused before
// the decoder allocates for them; one that packs a large plain image into few bytes still loads.
TEST(D3DImage, PngFilesMustBeAbleToHoldThePixelsTheyClaim) {
    std::vector<uint8_t> png;
    ASSERT_EQ(SaveImageToMemory(Pattern(1, 1), ImageFileFormat::Png, png), Result::Ok);
    ASSERT_LT(png.size(), 100u);
    // Returns a copy of the small file with another size in its header. Width starts at byte 16,
    // after the 8-byte signature, the chunk length and the chunk name. For 16384 (0x4000) the four
    // bytes are 0, 0, 0x40, 0.
    const auto claiming = [&](uint32_t w, uint32_t h) {
        std::vector<uint8_t> lying = png;
        for (int i = 0; i < 4; ++i) {  // the header's width and height, big-endian after "IHDR"
            lying[16 + i] = uint8_t(w >> (24 - 8 * i));
            lying[20 + i] = uint8_t(h >> (24 - 8 * i));
        }
        return lying;
    };
    ImageInfo info;
    ImageData out;
    // The sides are within 16384, so the size limit does not catch these. Deflate expands by about
    // 1032 to 1 at best, so fewer than 100 bytes give some 100 KB, while even 1024 x 1024 is over
    // a million pixels.
    for (const auto& size : {std::pair<uint32_t, uint32_t>{16384, 4096}, {8192, 8192}, {1024, 1024}}) {
        const std::vector<uint8_t> lying = claiming(size.first, size.second);
        EXPECT_EQ(GetImageInfoFromMemory(lying.data(), uint32_t(lying.size()), info), Result::InvalidData) << size.first;
        EXPECT_EQ(LoadImageFromMemory(lying.data(), uint32_t(lying.size()), out), Result::InvalidData) << size.first;
    }
    ImageData plain{Format::X8R8G8B8, 1024, 1024, 1, false, {std::vector<uint8_t>(size_t(1024) * 1024 * 4)}};
    std::vector<uint8_t> packed;
    ASSERT_EQ(SaveImageToMemory(plain, ImageFileFormat::Png, packed), Result::Ok);
    // The pixels take 4,194,304 bytes, so the file must be under 65,536. This guards the other
    // side of the rule: a plausibility check with too low a ratio would refuse this honest file.
    ASSERT_LT(packed.size() * 64, plain.surfaces[0].size());  // more than 64 times smaller
    ASSERT_EQ(LoadImageFromMemory(packed.data(), uint32_t(packed.size()), out), Result::Ok);
    EXPECT_EQ(out.width, 1024u);
}

// An 18-byte TGA header: true colour (type 2) or its run-length form (10), 32 bits a pixel.
std::vector<uint8_t> TgaHeader(uint8_t type, uint16_t w, uint16_t h) {
    std::vector<uint8_t> t(18, 0);
    t[2] = type;
    QAR::StoreLE16(&t[12], w);
    QAR::StoreLE16(&t[14], h);
    t[16] = 32;
    // The low four bits of this byte give the number of alpha bits in a pixel, 8 here.
    t[17] = 8;
    return t;
}

TEST(D3DImage, TgaFilesMustHoldThePixelsTheyClaim) {
    std::vector<uint8_t> whole;
    ASSERT_EQ(SaveImageToMemory(Pattern(64, 64), ImageFileFormat::Tga, whole), Result::Ok);  // run-length packed
    std::vector<uint8_t> raw = TgaHeader(2, 64, 64);
    raw.resize(raw.size() + 64 * 64 * 4, 0x5A);
    std::vector<uint8_t> packed = TgaHeader(10, 64, 64);  // 32 packets of 128 equal pixels
    // In the count byte 0xFF the top bit marks a run and the low seven bits hold its length less
    // one, so each five-byte packet stands for 128 pixels, and 32 * 128 = 64 * 64. Dropping five
    // bytes later removes exactly one packet.
    for (int i = 0; i < 32; ++i) packed.insert(packed.end(), {0xFF, 1, 2, 3, 4});
    // The vector is passed by value, so the file that is cut stays whole for the other cases.
    const auto cut = [](std::vector<uint8_t> f, size_t drop) {
        f.resize(f.size() - drop);
        return f;
    };
    std::vector<uint8_t> tenBytes = TgaHeader(2, 64, 64);
    tenBytes.resize(tenBytes.size() + 10, 0x11);
    std::vector<uint8_t> lying = TgaHeader(10, 8192, 2600);  // 19 bytes claiming 85 MB
    // The count byte of a run with no pixel behind it. Both claimed sides are within 16384, so the
    // refusal has to come from comparing the claim with the bytes present.
    lying.push_back(0xFF);
    std::vector<uint8_t> idPastEnd = TgaHeader(2, 1, 1);
    // Byte 0 is the length of the identification field that precedes the pixels. They would start
    // at 18 + 200 = 218, but the file ends at 22. The four bytes added next are just enough for
    // the one pixel, so a reader that ignored the field would accept the file.
    idPastEnd[0] = 200;
    idPastEnd.resize(idPastEnd.size() + 4);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool loads;
    } const cases[] = {
        {"written by the saver", whole, true},
        {"plain", raw, true},
        {"run-length", packed, true},
        {"plain, last byte cut", cut(raw, 1), false},
        {"run-length, last byte cut", cut(packed, 1), false},
        {"run-length, last packet cut", cut(packed, 5), false},
        {"saver's file cut", cut(whole, 1), false},
        {"64x64 with 10 bytes of pixels", tenBytes, false},
        {"19 bytes claiming 8192x2600", lying, false},
        {"identification field past the end", idPastEnd, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageInfo info;
        ImageData out;
        EXPECT_EQ(GetImageInfoFromMemory(c.file.data(), uint32_t(c.file.size()), info), c.loads ? Result::Ok : Result::InvalidData);
        EXPECT_EQ(LoadImageFromMemory(c.file.data(), uint32_t(c.file.size()), out), c.loads ? Result::Ok : Result::InvalidData);
        // Every case that loads is 64 x 64, so the expected size can be fixed here; a loading case
        // of another size would need its own.
        if (c.loads) {
            EXPECT_EQ(out.width, 64u);
            EXPECT_EQ(out.height, 64u);
        }
    }
}

using D3DImageOnDevice = RecordingDeviceTest;

// Copies a level out row by row without the padding that the lock's pitch may add, so the result
// can be compared directly with an ImageData surface. For compressed formats a row is a row of
// blocks: a 4 x 2 DXT1 level gives one row of 8 bytes.
std::vector<uint8_t> LevelBytes(ITexture* t, uint32_t level) {
    SurfaceDesc d;
    EXPECT_EQ(t->GetLevelDesc(level, d), Result::Ok);
    LockedRect lr;
    EXPECT_EQ(t->LockRect(level, lr, nullptr, LockFlag::ReadOnly), Result::Ok);
    const size_t row = size_t(RowPitch(d.format, d.width));
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < StoredRows(d.format, d.height); ++y) {
        const uint8_t* p = static_cast<const uint8_t*>(lr.bits) + size_t(y) * size_t(lr.pitch);
        out.insert(out.end(), p, p + row);
    }
    EXPECT_EQ(t->UnlockRect(level), Result::Ok);
    return out;
}

TEST_F(D3DImageOnDevice, TexturesFromFilesTakeTheFilesOrTheGivenShape) {
    std::vector<uint8_t> png;
    ASSERT_EQ(SaveImageToMemory(Pattern(5, 3), ImageFileFormat::Png, png), Result::Ok);
    ImageData chain;
    ASSERT_EQ(ConvertImage(Pattern(5, 3), Format::A8R8G8B8, 5, 3, 0, chain), Result::Ok);
    ITexture* t = nullptr;
    ImageInfo info;
    // Zero for width, height and levels takes the size from the file and builds a full chain;
    // Unknown keeps the file's format. The PNG holds just one level, so the other two checked
    // below are filtered during loading.
    ASSERT_EQ(CreateTextureFromFileInMemory(device, png.data(), uint32_t(png.size()), 0, 0, 0, 0, Format::Unknown,
                                            Pool::Managed, t, &info),
              Result::Ok);
    EXPECT_EQ(info.fileFormat, ImageFileFormat::Png);
    EXPECT_EQ(t->GetLevelCount(), 3u);
    for (uint32_t l = 0; l < 3; ++l) EXPECT_EQ(LevelBytes(t, l), chain.surfaces[l]) << l;
    t->Release();
    // A given size, format and level count.
    ASSERT_EQ(CreateTextureFromFileInMemory(device, png.data(), uint32_t(png.size()), 8, 8, 2, 0, Format::DXT5,
                                            Pool::Managed, t),
              Result::Ok);
    SurfaceDesc d;
    ASSERT_EQ(t->GetLevelDesc(0, d), Result::Ok);
    EXPECT_EQ(d.format, Format::DXT5);
    EXPECT_EQ(d.width, 8u);
    EXPECT_EQ(t->GetLevelCount(), 2u);
    t->Release();
    // A DDS chain kept as the file has it.
    const std::vector<uint8_t> dds = DdsFile(16, 8, 3, Format::DXT1);
    ASSERT_EQ(CreateTextureFromFileInMemory(device, dds.data(), uint32_t(dds.size()), 0, 0, kLevelsFromFile, 0,
                                            Format::Unknown, Pool::Managed, t),
              Result::Ok);
    EXPECT_EQ(t->GetLevelCount(), 3u);
    ImageData file;
    ASSERT_EQ(ReadDDS(dds.data(), dds.size(), file), Result::Ok);
    // Level 2 is 4 x 2, a single DXT1 block; equal bytes show that the file's blocks are stored as
    // they are.
    EXPECT_EQ(LevelBytes(t, 2), file.surfaces[2]);
    t->Release();
    // Damaged files and cubes are refused; nothing is left behind.
    EXPECT_EQ(CreateTextureFromFileInMemory(device, png.data(), 20, 0, 0, 0, 0, Format::Unknown, Pool::Managed, t),
              Result::InvalidData);
    ICubeTexture* cube = nullptr;
    EXPECT_EQ(CreateCubeTextureFromFileInMemory(device, png.data(), uint32_t(png.size()), 0, 0, Format::Unknown,
                                                Pool::Managed, cube),
              Result::InvalidData);
}

TEST_F(D3DImageOnDevice, CubeTexturesFromDdsAndFiltering) {
    ImageData src = Pattern(8, 8);
    src.cube = true;
    // Odd faces are opaque and even ones carry alpha, so face 3, the one checked below, differs
    // from face 0 and a mix-up between them would show.
    for (int face = 1; face < 6; ++face) src.surfaces.push_back(Pattern(8, 8, face % 2 == 0).surfaces[0]);
    for (auto& s : src.surfaces) s[0] = uint8_t(s[0] + 1);
    ImageData chain;
    ASSERT_EQ(ConvertImage(src, Format::A8R8G8B8, 8, 8, 0, chain), Result::Ok);
    std::vector<uint8_t> dds;
    WriteDDS(chain, dds);
    ICubeTexture* cube = nullptr;
    ASSERT_EQ(CreateCubeTextureFromFileInMemory(device, dds.data(), uint32_t(dds.size()), kLevelsFromFile, 0,
                                                Format::Unknown, Pool::Managed, cube),
              Result::Ok);
    EXPECT_EQ(cube->GetLevelCount(), 4u);
    // Spoil face 3's small levels, then filter them back from level 0.
    for (uint32_t l = 1; l < 4; ++l) {
        LockedRect lr;
        ASSERT_EQ(cube->LockRect(CubeFace(3), l, lr, nullptr, 0), Result::Ok);
        // Four bytes are one texel, the first of each small level. At level 3 that is the whole 1
        // x 1 image.
        std::memset(lr.bits, 0x5A, 4);
        ASSERT_EQ(cube->UnlockRect(CubeFace(3), l), Result::Ok);
    }
    ASSERT_EQ(FilterTexture(cube, 0), Result::Ok);
    LockedRect lr;
    ASSERT_EQ(cube->LockRect(CubeFace(3), 3, lr, nullptr, LockFlag::ReadOnly), Result::Ok);
    // Since face 3 is opaque, its alpha averages to 255, where face 0 would give about 204. The
    // spoiled texel in level 1 must be replaced before level 2 is filtered from it, or the marker
    // would leak down to here.
    EXPECT_EQ(std::memcmp(lr.bits, chain.Surface(3, 3).data(), 4), 0);
    ASSERT_EQ(cube->UnlockRect(CubeFace(3), 3), Result::Ok);
    cube->Release();
}

TEST_F(D3DImageOnDevice, SavingTexturesAndSurfaces) {
    TestSupport::TempDir dir;
    ITexture* t = nullptr;
    const std::vector<uint8_t> dds = DdsFile(8, 4, 0, Format::A8R8G8B8);
    ASSERT_EQ(CreateTextureFromFileInMemory(device, dds.data(), uint32_t(dds.size()), 0, 0, kLevelsFromFile, 0,
                                            Format::Unknown, Pool::Managed, t),
              Result::Ok);
    struct Case {
        const char* name;
        ImageFileFormat format;
    } const cases[] = {{"a.png", ImageFileFormat::Png}, {"a.bmp", ImageFileFormat::Bmp}, {"a.tga", ImageFileFormat::Tga},
                       {"a.jpg", ImageFileFormat::Jpg}, {"a.dds", ImageFileFormat::Dds}};
    for (const Case& c : cases) {
        ASSERT_EQ(SaveTextureToFile(device, (dir / c.name).c_str(), c.format, t), Result::Ok) << c.name;
        const std::string bytes = dir.Read(c.name);
        ImageInfo info;
        ASSERT_EQ(GetImageInfoFromMemory(bytes.data(), uint32_t(bytes.size()), info), Result::Ok) << c.name;
        EXPECT_EQ(info.fileFormat, c.format);
        EXPECT_EQ(info.width, 8u);
        // DDS stores the whole chain of 8 x 4, four levels; the other formats hold a single image.
        EXPECT_EQ(info.mipLevels, c.format == ImageFileFormat::Dds ? 4u : 1u);
    }
    EXPECT_EQ(SaveTextureToFile(device, (dir / "a.xyz").c_str(), ImageFileFormat(7), t), Result::InvalidCall);
    t->Release();

    // A render target cannot be locked: it is read through a copy, here into JPEG bytes.
    ISurface* target = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(16, 8, Format::X8R8G8B8, MultisampleType::None, 0, false, target), Result::Ok);
    ASSERT_EQ(device->SetRenderTarget(0, target), Result::Ok);
    // The colour is written as 0xAARRGGBB: red 0x20, green 0x40, blue 0xC0. The loaded image has
    // blue first, hence the order of the three checks below. A flat colour survives JPEG well, so
    // 4 is enough slack here against 64 for the pattern.
    ASSERT_EQ(device->Clear(0, nullptr, ClearFlag::Target, 0xFF2040C0, 1.0f, 0), Result::Ok);
    std::vector<uint8_t> jpg;
    ASSERT_EQ(SaveSurfaceToFileInMemory(device, jpg, ImageFileFormat::Jpg, target), Result::Ok);
    ImageData back;
    ASSERT_EQ(LoadImageFromMemory(jpg.data(), uint32_t(jpg.size()), back), Result::Ok);
    EXPECT_NEAR(back.surfaces[0][0], 0xC0, 4);
    EXPECT_NEAR(back.surfaces[0][1], 0x40, 4);
    EXPECT_NEAR(back.surfaces[0][2], 0x20, 4);

    // Into 32-bit colour from 16-bit.
    ISurface* wide = nullptr;
    ISurface* narrow = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(2, 1, Format::A8R8G8B8, Pool::SystemMem, wide), Result::Ok);
    ASSERT_EQ(device->CreateOffscreenPlainSurface(2, 1, Format::R5G6B5, Pool::SystemMem, narrow), Result::Ok);
    LockedRect lr;
    ASSERT_EQ(narrow->LockRect(lr, nullptr, 0), Result::Ok);
    // The 5-bit channels are at their maximum, 31, and must widen to 255, not to 31 * 8 = 248. The
    // missing alpha becomes 0xFF.
    const uint16_t px[2] = {0xF800, 0x001F};  // red, blue
    std::memcpy(lr.bits, px, 4);
    ASSERT_EQ(narrow->UnlockRect(), Result::Ok);
    ASSERT_EQ(LoadSurfaceFromSurface(device, wide, narrow), Result::Ok);
    ASSERT_EQ(wide->LockRect(lr, nullptr, LockFlag::ReadOnly), Result::Ok);
    uint32_t got[2];
    std::memcpy(got, lr.bits, 8);
    ASSERT_EQ(wide->UnlockRect(), Result::Ok);
    EXPECT_EQ(got[0], 0xFFFF0000u);
    EXPECT_EQ(got[1], 0xFF0000FFu);
    EXPECT_EQ(LoadSurfaceFromSurface(device, narrow, wide), Result::InvalidCall);  // only into 32-bit colour
    wide->Release();
    narrow->Release();
    ISurface* back0 = nullptr;
    ASSERT_EQ(device->GetBackBuffer(back0), Result::Ok);
    // Binds the back buffer again so that the device no longer has the test's target set when the
    // target is released. GetBackBuffer hands out a reference of its own, which is why back0 is
    // released too.
    ASSERT_EQ(device->SetRenderTarget(0, back0), Result::Ok);
    back0->Release();
    target->Release();
}

}  // namespace
