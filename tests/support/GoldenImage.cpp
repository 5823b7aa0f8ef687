// Golden images: decoding the embedded PNGs, comparing, and writing what a test drew.
#include "support/GoldenImage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "EmbeddedGoldens.h"
#include "Platform/D3D9/d3dImage.h"

namespace TestSupport {

namespace {

using namespace D3D9;

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The stream creates the file but not its folder. A failed open leaves the stream in its
    // failed state, so the write does nothing and the result is false.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// Wraps the pixels as an image with one level and one tightly packed surface, four bytes a pixel,
// then encodes it. An empty result means that the encoder failed.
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
    // The table has no count: an entry with a null name ends it, so that entry must stay last.
    for (const EmbeddedGolden* g = kEmbeddedGoldens; g->name; ++g) {
        if (name == g->name) return g;
    }
    return nullptr;
}

// The golden as 0xAARRGGBB pixels; false when it does not decode.
bool Decode(const EmbeddedGolden& golden, ImageData& out) {
    // Decoded first in whatever format the loader gives, then converted at the same size with a
    // single level, so that callers can read surface 0 as 32-bit pixels.
    ImageData decoded;
    if (Failed(LoadImageFromMemory(golden.bytes, uint32_t(golden.size), decoded))) return false;
    return Succeeded(ConvertImage(decoded, Format::A8R8G8B8, decoded.width, decoded.height, 1, out));
}

// The golden's pixels as 0xAARRGGBB into `out`; success, or the failure that tells why there are
// none (the frame is then written to `actual`, beside the test's files). With ENGINE_WRITE_GOLDENS=1
// the frame replaces the golden and `written` is set. `png` is the frame, for a failure to write.
testing::AssertionResult LoadGolden(const std::string& name, uint32_t width, uint32_t height,
                                    const std::vector<uint32_t>& argb, std::vector<uint32_t>& out,
                                    std::string& actual, std::vector<uint8_t>& png, bool& written) {
    written = false;
    // Everything after this relies on the size: the encoder is told width and height, and the
    // comparisons index the golden by the frame's pixel numbers. Widening to size_t keeps the
    // product from wrapping at 32 bits.
    if (argb.size() != size_t(width) * height) return testing::AssertionFailure() << "a frame of the wrong size";
    png = Png(width, height, argb);
    const char* write = std::getenv("ENGINE_WRITE_GOLDENS");
    // Only the exact value "1" turns writing on; unset, empty or "0" compares as usual. This comes
    // before the lookup, so a golden that does not exist yet can be created.
    if (write && std::strcmp(write, "1") == 0) {
        const std::string path = std::string(ENGINE_GOLDEN_DIR) + "/" + name + ".png";
        if (!WriteFile(path, png)) return testing::AssertionFailure() << "could not write " << path;
        written = true;
        return testing::AssertionSuccess() << "golden written: " << path;
    }
    // Set only on the comparing path, so callers may use it once this function has succeeded
    // without setting `written`.
    actual = testing::TempDir() + "golden-" + name + "-actual.png";
    const EmbeddedGolden* golden = Find(name);
    ImageData expected;
    // A name that is not in the table and an image that does not decode end in the same failure.
    if (!golden || !Decode(*golden, expected)) {
        WriteFile(actual, png);
        return testing::AssertionFailure() << "no golden image \"" << name << "\"; the frame is in " << actual;
    }
    // Equal pixel counts are not enough: a 4x2 golden against a 2x4 frame would fit in memory but
    // compare the wrong pixels.
    if (expected.width != width || expected.height != height) {
        WriteFile(actual, png);
        return testing::AssertionFailure() << "golden \"" << name << "\" is " << expected.width << "x"
                                           << expected.height << "; the frame is in " << actual;
    }
    // The dimensions match by now, so the golden has as many pixels as the frame and the copy
    // fills `out` exactly.
    out.resize(argb.size());
    std::memcpy(out.data(), expected.surfaces[0].data(), out.size() * 4);
    return testing::AssertionSuccess();
}

// The largest difference of one channel of two pixels.
uint32_t ChannelDistance(uint32_t a, uint32_t b) {
    // Takes the four bytes in turn, alpha included, and keeps the largest gap rather than the sum.
    // For 0xFF102030 and 0xFF0D2131 the gaps are 1, 1, 3 and 0 from the lowest byte up, so the
    // result is 3. The subtraction is done in int because it may go negative.
    uint32_t worst = 0;
    for (int shift = 0; shift < 32; shift += 8)
        worst = std::max(worst, uint32_t(std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF))));
    return worst;
}

}  // namespace

// The strict comparison: a single channel beyond the tolerance fails the frame. It counts
// channels, not pixels, so one pixel wrong in all four adds four to the total.
testing::AssertionResult MatchesGolden(const std::string& name, uint32_t width, uint32_t height,
                                       const std::vector<uint32_t>& argb, uint32_t tolerance) {
    std::vector<uint32_t> want;
    std::vector<uint8_t> png;
    std::string actual;
    bool written = false;
    testing::AssertionResult loaded = LoadGolden(name, width, height, argb, want, actual, png, written);
    // After a golden has been written `want` is still empty, so the comparison must not run; the
    // success is passed on with its message.
    if (!loaded || written) return loaded;
    uint32_t differing = 0, worst = 0, firstAt = 0;
    for (size_t i = 0; i < argb.size(); ++i) {
        for (int shift = 0; shift < 32; shift += 8) {
            // Both arguments are already cut down to one channel, so the three upper bytes compare
            // as zero and the distance is that channel's alone.
            const uint32_t d = ChannelDistance((want[i] >> shift) & 0xFF, (argb[i] >> shift) & 0xFF);
            if (d > tolerance) {
                // Keeps the pixel index of the first mismatch only. The message turns it into a
                // position: with width 640, index 1290 is x 10, y 2.
                if (differing++ == 0) firstAt = uint32_t(i);
                worst = std::max(worst, d);
            }
        }
    }
    if (differing == 0) return testing::AssertionSuccess();
    WriteFile(actual, png);
    return testing::AssertionFailure() << differing << " channels of \"" << name << "\" differ by more than "
                                       << tolerance << " (worst " << worst << ", first at x " << firstAt % width
                                       << " y " << firstAt / width << "); the frame is in " << actual;
}

// The lenient comparison: first a limit on differing pixels over the whole frame, then each region
// by itself, so that a small part that went missing cannot hide under that limit. Failures are
// gathered in one text, so a single run reports them all.
testing::AssertionResult MatchesGoldenFrame(const std::string& name, uint32_t width, uint32_t height,
                                            const std::vector<uint32_t>& argb, uint32_t tolerance,
                                            uint32_t maxPixels, const std::vector<GoldenRegion>& regions,
                                            uint32_t clear) {
    std::vector<uint32_t> want;
    std::vector<uint8_t> png;
    std::string actual;
    bool written = false;
    testing::AssertionResult loaded = LoadGolden(name, width, height, argb, want, actual, png, written);
    if (!loaded || written) return loaded;
    // A pixel counts once however many of its channels are off, and alpha counts too.
    auto off = [&](size_t i) { return ChannelDistance(want[i], argb[i]) > tolerance; };
    std::string failures;
    uint32_t differing = 0;
    for (size_t i = 0; i < argb.size(); ++i) differing += off(i) ? 1 : 0;
    if (differing > maxPixels)
        failures += "\n  " + std::to_string(differing) + " pixels differ by more than " + std::to_string(tolerance) +
                    " (at most " + std::to_string(maxPixels) + " may)";
    for (const GoldenRegion& r : regions) {
        // The colour that means "nothing was drawn here": the region's own `behind` if it has one,
        // else the frame's clear colour. Alpha is masked off here and in the pixels compared with
        // it.
        const uint32_t empty = r.behind.value_or(clear) & 0xFFFFFF;
        uint32_t cleared = 0, wrong = 0, count = 0;
        // Clipped to the frame's edges, so a region reaching past them is judged by its visible
        // part, and `count` holds just those pixels.
        for (uint32_t y = r.y; y < std::min(height, r.y + r.height); ++y) {
            for (uint32_t x = r.x; x < std::min(width, r.x + r.width); ++x) {
                const size_t i = size_t(y) * width + x;
                ++count;
                cleared += ChannelDistance(argb[i] & 0xFFFFFF, empty) <= tolerance ? 1 : 0;
                wrong += off(i) ? 1 : 0;
            }
        }
        // Multiplying avoids the rounding of a division. Of 100 pixels, 50 left empty fail and 49
        // pass this test; then 26 differing from the golden fail and 25 pass. A region wholly
        // outside the frame has a count of 0 and fails, instead of passing without having looked
        // at anything.
        if (count == 0 || cleared * 2 >= count)
            failures += std::string("\n  region ") + r.name + ": " + std::to_string(cleared) + " of " +
                        std::to_string(count) + " pixels left " +
                        (r.behind ? "showing only what lies behind" : "in the clear colour");
        else if (!r.behind && wrong * 4 > count)
            failures += std::string("\n  region ") + r.name + ": " + std::to_string(wrong) + " of " +
                        std::to_string(count) + " pixels differ from the golden";
    }
    if (failures.empty()) return testing::AssertionSuccess();
    // The frame is written only on failure, once all regions have been judged.
    WriteFile(actual, png);
    return testing::AssertionFailure() << "frame \"" << name << "\" differs:" << failures << "\nthe frame is in "
                                       << actual;
}

}  // namespace TestSupport
