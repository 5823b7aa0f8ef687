// Golden images: decoding the embedded PNGs, comparing, and writing what a test drew.
#include "support/GoldenImage.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "EmbeddedGoldens.h"
#include "Platform/D3D9/d3dImage.h"

namespace TestSupport {

namespace {

using namespace D3D9;

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

std::vector<uint8_t> Png(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb) {
    ImageData image;
    image.format = Format::A8R8G8B8;
    image.width = width;
    image.height = height;
    image.levels = 1;
    image.surfaces.emplace_back(argb.size() * 4);
    std::memcpy(image.surfaces[0].data(), argb.data(), argb.size() * 4);
    std::vector<uint8_t> png;
    if (Failed(SaveImageToMemory(image, ImageFileFormat::Png, png))) png.clear();
    return png;
}

const EmbeddedGolden* Find(const std::string& name) {
    for (const EmbeddedGolden* g = kEmbeddedGoldens; g->name; ++g) {
        if (name == g->name) return g;
    }
    return nullptr;
}

// The golden as 0xAARRGGBB pixels; false when it does not decode.
bool Decode(const EmbeddedGolden& golden, ImageData& out) {
    ImageData decoded;
    if (Failed(LoadImageFromMemory(golden.bytes, uint32_t(golden.size), decoded))) return false;
    return Succeeded(ConvertImage(decoded, Format::A8R8G8B8, decoded.width, decoded.height, 1, out));
}

}  // namespace

testing::AssertionResult MatchesGolden(const std::string& name, uint32_t width, uint32_t height,
                                       const std::vector<uint32_t>& argb, uint32_t tolerance) {
    if (argb.size() != size_t(width) * height) return testing::AssertionFailure() << "a frame of the wrong size";
    const std::vector<uint8_t> png = Png(width, height, argb);
    const char* write = std::getenv("ENGINE_WRITE_GOLDENS");
    if (write && std::strcmp(write, "1") == 0) {
        const std::string path = std::string(ENGINE_GOLDEN_DIR) + "/" + name + ".png";
        if (!WriteFile(path, png)) return testing::AssertionFailure() << "could not write " << path;
        return testing::AssertionSuccess() << "golden written: " << path;
    }
    const std::string actual = testing::TempDir() + "golden-" + name + "-actual.png";
    const EmbeddedGolden* golden = Find(name);
    ImageData expected;
    if (!golden || !Decode(*golden, expected)) {
        WriteFile(actual, png);
        return testing::AssertionFailure() << "no golden image \"" << name << "\"; the frame is in " << actual;
    }
    if (expected.width != width || expected.height != height) {
        WriteFile(actual, png);
        return testing::AssertionFailure() << "golden \"" << name << "\" is " << expected.width << "x"
                                           << expected.height << "; the frame is in " << actual;
    }
    const uint8_t* want = expected.surfaces[0].data();
    const auto* got = reinterpret_cast<const uint8_t*>(argb.data());
    uint32_t differing = 0, worst = 0, firstAt = 0;
    for (size_t i = 0; i < argb.size() * 4; ++i) {
        const uint32_t d = uint32_t(std::abs(int(want[i]) - int(got[i])));
        if (d > tolerance) {
            if (differing++ == 0) firstAt = uint32_t(i / 4);
            worst = std::max(worst, d);
        }
    }
    if (differing == 0) return testing::AssertionSuccess();
    WriteFile(actual, png);
    return testing::AssertionFailure() << differing << " channels of \"" << name << "\" differ by more than "
                                       << tolerance << " (worst " << worst << ", first at x " << firstAt % width
                                       << " y " << firstAt / width << "); the frame is in " << actual;
}

}  // namespace TestSupport
