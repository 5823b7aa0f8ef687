// The demo's particle textures, named by its particle systems: "Particles/smoke.dds", one soft
// puff that the chimneys' smoke and the campfire draw (the systems tint and fade it): a light grey
// disc whose alpha falls off smoothly to nothing at its rim, a little uneven so that overlapping
// puffs do not show one round edge; and "Particles/raindrop.dds", the rain's thin white streak,
// fading out to its ends and sides. Uncompressed 32-bit DDS files with their whole chain of levels.
#include <algorithm>
#include <cmath>
#include <vector>

#include "artgen.h"

namespace {

struct GreyAlpha {
    float grey, alpha;
};

float SmoothStep(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// One level from a function of (u, v), each -0.5..0.5 from the middle; bytes blue, green, red, alpha.
template <typename Shape>
std::vector<uint8_t> ParticleLevel(uint32_t width, uint32_t height, Shape shape) {
    std::vector<uint8_t> bytes(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const GreyAlpha c = shape((float(x) + 0.5f) / float(width) - 0.5f, (float(y) + 0.5f) / float(height) - 0.5f);
            uint8_t* p = &bytes[(size_t(y) * width + x) * 4];
            p[0] = p[1] = p[2] = uint8_t(std::clamp(c.grey, 0.0f, 1.0f) * 255.0f);
            p[3] = uint8_t(std::clamp(c.alpha, 0.0f, 1.0f) * 255.0f);
        }
    return bytes;
}

template <typename Shape>
bool WriteParticleDDS(Artgen::ArtOutput& out, const char* path, uint32_t width, uint32_t height, Shape shape) {
    return out.WriteDDS(path, width, height, [&shape](uint32_t w, uint32_t h) { return ParticleLevel(w, h, shape); });
}

GreyAlpha Puff(float u, float v) {
    const float angle = std::atan2(v, u);
    // The rim wobbles by a tenth of the radius around the disc.
    const float rim = 0.5f * (0.9f + 0.1f * std::sin(angle * 5.0f) * std::cos(angle * 3.0f + 1.0f));
    const float t = std::clamp(1.0f - std::sqrt(u * u + v * v) / rim, 0.0f, 1.0f);
    // Brighter towards the middle, as lit from within.
    return {0.78f + 0.17f * t, SmoothStep(t)};
}

GreyAlpha Streak(float u, float v) {
    return {1.0f, SmoothStep(1.0f - std::fabs(u) * 2.0f) * SmoothStep(1.0f - std::fabs(v) * 2.0f)};
}

bool MakeParticles(Artgen::ArtOutput& out) {
    return WriteParticleDDS(out, "Particles/smoke.dds", 64, 64, Puff) &&
           WriteParticleDDS(out, "Particles/raindrop.dds", 8, 64, Streak);
}

}  // namespace

ARTGEN_RECIPE("particles", MakeParticles);
