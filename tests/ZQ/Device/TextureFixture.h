// Texture files made by the tests (DDS files whole or as their 128-byte start, TGA images, header
// bundles, atlas indexes) and a fixture with a render device, a temporary folder as the root file
// system and the process's texture manager over both.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "Platform/D3D9/d3dFormat.h"
#include "Platform/D3D9/d3dImageDDS.h"
#include "ZQ/Texture/txTexture.h"
#include "support/NativeRoot.h"
#include "support/StringIndexImage.h"

namespace ZQTest {

// A DDS file of zeroed pixels with the whole chain of levels (levels 0: the full chain).
inline std::string DDSFile(D3D9::Format format, uint32_t width, uint32_t height, uint32_t levels = 0) {
    D3D9::ImageData image;
    image.format = format;
    image.width = width;
    image.height = height;
    image.levels = levels ? levels : D3D9::FullChainLength(width, height);
    for (uint32_t l = 0; l < image.levels; ++l)
        image.surfaces.emplace_back(
            D3D9::ImageBytes(format, D3D9::LevelEdge(width, l), D3D9::LevelEdge(height, l)), uint8_t(0));
    std::vector<uint8_t> bytes;
    D3D9::WriteDDS(image, bytes);
    return std::string(bytes.begin(), bytes.end());
}

// The 128-byte start of such a file: all a header cache or a bundle holds.
inline std::string DDSHeader(D3D9::Format format, uint32_t width, uint32_t height, uint32_t levels) {
    D3D9::ImageData image;
    image.format = format;
    image.width = width;
    image.height = height;
    image.levels = levels;
    std::vector<uint8_t> bytes;
    D3D9::WriteDDS(image, bytes);
    return std::string(bytes.begin(), bytes.begin() + 128);
}

// An uncompressed TGA: pixels are width x height x bits / 8 bytes, rows as stored.
inline std::string TGAFile(uint32_t width, uint32_t height, uint32_t bits, const std::string& pixels,
                           bool topDown = false, const std::string& identifier = "") {
    std::string h(18, '\0');
    h[0] = char(identifier.size());
    h[2] = 2;
    h[12] = char(width);
    h[13] = char(width >> 8);
    h[14] = char(height);
    h[15] = char(height >> 8);
    h[16] = char(bits);
    h[17] = char(topDown ? 0x20 : 0);
    return h + identifier + pixels;
}

// A TGA of one colour (blue, green, red bytes).
inline std::string PlainTGA(uint32_t width, uint32_t height, uint8_t b = 10, uint8_t g = 20, uint8_t r = 30) {
    std::string pixels;
    for (uint32_t i = 0; i < width * height; ++i) pixels += {char(b), char(g), char(r)};
    return TGAFile(width, height, 24, pixels);
}

// An atlas index of version 1 (or another) with records (name, atlas file, rectangle).
struct AtlasRow {
    std::string name, atlas;
    float u0, v0, u1, v1;
};
inline std::string AtlasIndex(const std::vector<AtlasRow>& rows, uint32_t version = 1) {
    std::string out;
    TestSupport::AppendLE32(out, ZQ::kAtlasIndexMagic);
    TestSupport::AppendLE32(out, version);
    const auto appendFloat = [&out](float f) {
        uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        TestSupport::AppendLE32(out, bits);
    };
    for (const AtlasRow& r : rows) {
        TestSupport::AppendLE32(out, uint32_t(r.name.size()));
        out += r.name;
        TestSupport::AppendLE32(out, uint32_t(r.atlas.size()));
        out += r.atlas;
        for (float f : {r.u0, r.v0, r.u1, r.v1}) appendFloat(f);
    }
    return out;
}

// The companion of a header bundle: magic, version and the 128-byte records.
inline std::string HeaderRecords(const std::vector<std::string>& records, uint32_t version = 0) {
    std::string out;
    TestSupport::AppendLE32(out, 0x54484452);
    TestSupport::AppendLE32(out, version);
    for (const std::string& r : records) out += r;
    return out;
}

// A render device, a temporary root and the texture manager (streaming as the test asks).
class TextureTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        MakeManager(false);
    }
    void TearDown() override {
        ZQ::TextureManager::Destroy();
        ZQ::SetTextureStreamingFactory(nullptr);
        ZQ::SetUseAsyncReader(true);
        DeviceTest::TearDown();
    }
    void MakeManager(bool streaming) {
        textures = ZQ::TextureManager::Create(streaming);
        textures->SetDevice(device);
    }
    void Write(const std::string& path, const std::string& bytes) { root.dir.Write(path, bytes); }
    ZQ::CTextureLowLevel& LowLevel() { return textures->LowLevel(); }

    TestSupport::ScopedNativeRoot root;
    ZQ::TextureManager* textures = nullptr;
};

}  // namespace ZQTest
