// The demo's sky: "terrain/sky/demo/day.dds", the side wrapped once around the camera (eight times
// as wide as high: a blue that pales towards the horizon over a band of distant hills, below them
// the ground's haze), and "terrain/sky/demo/day.top.dds", the top cap (the zenith's blue with a
// few soft clouds). Uncompressed 32-bit DDS files with their whole chain of levels.
#include <algorithm>
#include <cmath>
#include <vector>

#include "artgen.h"

namespace {

constexpr uint32_t kSkySideWidth = 512, kSkySideHeight = 64, kSkyTopSide = 64;

struct SkyColour {
    float r, g, b;
};

SkyColour MixSky(SkyColour a, SkyColour b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// One level from a pixel function of (u, v) in 0..1; bytes blue, green, red, alpha.
template <typename Pixel>
std::vector<uint8_t> SkyLevel(uint32_t width, uint32_t height, Pixel pixel) {
    std::vector<uint8_t> bytes(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const SkyColour c = pixel((float(x) + 0.5f) / float(width), (float(y) + 0.5f) / float(height));
            uint8_t* p = &bytes[(size_t(y) * width + x) * 4];
            p[0] = uint8_t(std::clamp(c.b, 0.0f, 1.0f) * 255.0f);
            p[1] = uint8_t(std::clamp(c.g, 0.0f, 1.0f) * 255.0f);
            p[2] = uint8_t(std::clamp(c.r, 0.0f, 1.0f) * 255.0f);
            p[3] = 255;
        }
    return bytes;
}

template <typename Pixel>
bool WriteSkyDDS(Artgen::ArtOutput& out, const char* path, uint32_t width, uint32_t height, Pixel pixel) {
    return out.WriteDDS(path, width, height, [&pixel](uint32_t w, uint32_t h) { return SkyLevel(w, h, pixel); });
}

constexpr SkyColour kZenith{0.22f, 0.45f, 0.85f}, kHorizon{0.75f, 0.85f, 0.95f}, kHills{0.35f, 0.45f, 0.42f},
    kHaze{0.55f, 0.62f, 0.62f};

// v runs from the top of the band (+30 degrees) to its bottom (-10 degrees); the horizon lies at 3/4.
SkyColour SkySide(float u, float v) {
    const float hill = 0.70f - 0.04f * (std::sin(u * 6.2831853f * 5.0f) * 0.5f + 0.5f) -
                       0.02f * std::sin(u * 6.2831853f * 13.0f + 1.0f);
    if (v < hill) return MixSky(kZenith, kHorizon, std::pow(v / hill, 2.0f));
    if (v < 0.75f) return kHills;
    return MixSky(kHills, kHaze, (v - 0.75f) / 0.25f);
}

SkyColour SkyTop(float u, float v) {
    const float dx = u - 0.5f, dy = v - 0.5f;
    const float edge = std::min(1.0f, std::sqrt(dx * dx + dy * dy) * 2.0f);
    const SkyColour blue = MixSky(kZenith, kHorizon, edge * 0.2f);
    const float cloud = std::max(0.0f, std::sin(u * 12.0f) * std::sin(v * 9.0f + 0.5f) - 0.6f) * 1.5f;
    return MixSky(blue, SkyColour{1, 1, 1}, std::min(1.0f, cloud));
}

bool MakeSky(Artgen::ArtOutput& out) {
    return WriteSkyDDS(out, "terrain/sky/demo/day.dds", kSkySideWidth, kSkySideHeight, SkySide) &&
           WriteSkyDDS(out, "terrain/sky/demo/day.top.dds", kSkyTopSide, kSkyTopSide, SkyTop);
}

}  // namespace

ARTGEN_RECIPE("sky", MakeSky);
