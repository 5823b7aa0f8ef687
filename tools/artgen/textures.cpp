// Textures of the demo: small uncompressed TGA images (64 x 64, 32 bits, blue-green-red-alpha)
// drawn from simple patterns: brick walls, bark and leaves, a worker's cloth, a dirt road, the magenta error
// checker, a tangent-space normal map of bumps for the tree and the ground, the interface's 4 x 4
// white, the demo interface's panel, its nine-slice marker, a badge, a sprite sheet and the
// minimap's round mask, two blend images, and the island's five terrain types (128 x 128).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "artgen.h"

namespace {

constexpr uint32_t kSide = 64;

struct Rgb {
    uint8_t r, g, b;
    uint8_t a = 255;
};

using Pattern = Rgb (*)(uint32_t x, uint32_t y);

Rgb Bricks(uint32_t x, uint32_t y) {
    const uint32_t row = y / 8, shift = (row % 2) * 8;
    const bool mortar = y % 8 == 0 || (x + shift) % 16 == 0;
    return mortar ? Rgb{200, 196, 184} : Rgb{uint8_t(150 + (x * 7 + y * 13) % 24), 70, 52};
}

Rgb Foliage(uint32_t x, uint32_t y) {
    if (x < 16) return {uint8_t(96 + (y * 5) % 20), 70, 40};  // the bark strip of the atlas
    return {40, uint8_t(110 + (x * 11 + y * 7) % 40), 36};
}

Rgb Cloth(uint32_t x, uint32_t y) { return ((x / 4 + y / 4) % 2) ? Rgb{60, 80, 150} : Rgb{70, 92, 168}; }

Rgb ErrorChecker(uint32_t x, uint32_t y) { return ((x / 8 + y / 8) % 2) ? Rgb{255, 0, 255} : Rgb{20, 20, 20}; }

// Bumps of radius 8 on a 16-texel grid: x and y of the normal in red and green, z in blue.
Rgb Bumps(uint32_t x, uint32_t y) {
    const float dx = float(x % 16) - 7.5f, dy = float(y % 16) - 7.5f;
    const float nx = -dx / 16.0f, ny = -dy / 16.0f, nz = std::sqrt(std::fmax(0.0f, 1.0f - nx * nx - ny * ny));
    return {uint8_t((nx + 1.0f) * 127.5f), uint8_t((ny + 1.0f) * 127.5f), uint8_t((nz + 1.0f) * 127.5f)};
}

// A dirt road: packed earth with a little grain, wheel ruts a quarter in from each side and darker
// verges along both edges (v runs across the road, from row 0 to row 63).
Rgb Road(uint32_t x, uint32_t y) {
    const uint32_t across = y < 32 ? y : 63 - y;
    if (across < 4) return {uint8_t(96 + (x * 5) % 10), 84, 52};
    const bool rut = across >= 14 && across <= 17;
    const int32_t g = int32_t((x * 29 + y * 43) % 11) - 5;
    const uint8_t base = uint8_t((rut ? 132 : 158) + g);
    return {base, uint8_t(base - 22), uint8_t(base - 58)};
}

Rgb White(uint32_t, uint32_t) { return {255, 255, 255}; }

// The interface's panel: a dark wooden border of 12 texels around a parchment centre.
Rgb Panel(uint32_t x, uint32_t y) {
    const bool border = x < 12 || y < 12 || x >= 52 || y >= 52;
    if (!border) return {232, 220, 188};
    const bool edge = x == 0 || y == 0 || x == 63 || y == 63 || x == 11 || y == 11 || x == 52 || y == 52;
    return edge ? Rgb{48, 32, 20} : Rgb{uint8_t(110 + (x + y) % 12), 76, 44};
}

// The panel's nine-slice marker: black, lit where the centre starts and ends on the top row and the
// left column.
Rgb PanelMarker(uint32_t x, uint32_t y) {
    const bool mark = (y == 0 && (x == 12 || x == 52)) || (x == 0 && (y == 12 || y == 52));
    return mark ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
}

// A round badge that fades in over the panel.
Rgb Badge(uint32_t x, uint32_t y) {
    const int32_t dx = int32_t(x) - 32, dy = int32_t(y) - 32, d = dx * dx + dy * dy;
    if (d > 30 * 30) return {232, 220, 188};
    return d > 26 * 26 ? Rgb{150, 110, 30} : Rgb{220, 180, 60};
}

// A sprite sheet of 4 x 2 cells, each a dot moving round a circle over its own colour.
Rgb Sprites(uint32_t x, uint32_t y) {
    const uint32_t cell = (y / 32) * 4 + x / 16;
    const float angle = float(cell) * 0.785398f;
    const float cx = 8.0f + 5.0f * std::cos(angle), cy = 16.0f + 5.0f * std::sin(angle);
    const float dx = float(x % 16) - cx, dy = float(y % 32) - cy;
    if (dx * dx + dy * dy < 9.0f) return {250, 250, 250};
    return {uint8_t(40 + cell * 24), 60, uint8_t(200 - cell * 20)};
}

// The minimap's mask: opaque inside a disc touching the edges, transparent outside, with a texel of
// soft edge so the round border does not stair-step when stretched.
Rgb MinimapMask(uint32_t x, uint32_t y) {
    const float dx = float(x) + 0.5f - 32.0f, dy = float(y) + 0.5f - 32.0f;
    const float inside = std::fmin(1.0f, std::fmax(0.0f, 31.0f - std::sqrt(dx * dx + dy * dy)));
    return {255, 255, 255, uint8_t(inside * 255.0f)};
}

// The two blend images the demo stacks into a synthesized texture: an opaque ground of diagonal
// stripes, and a ring whose edges fade out over it (transparent outside).
Rgb BlendGround(uint32_t x, uint32_t y) { return ((x + y) / 8) % 2 ? Rgb{40, 90, 150} : Rgb{60, 120, 190}; }
Rgb BlendMark(uint32_t x, uint32_t y) {
    const float dx = float(x) - 31.5f, dy = float(y) - 31.5f;
    const float ring = std::fabs(std::sqrt(dx * dx + dy * dy) - 20.0f);
    return {250, 210, 60, uint8_t(std::max(0.0f, 1.0f - ring / 6.0f) * 255.0f)};
}

// The island's ground (128 x 128, seamless): a base colour varied by soft noise at a few scales,
// so that patches of lighter and darker ground, drier and lusher, still show where the distance
// has the renderer sample the texture's small levels, and a little grain for the near ground.
constexpr uint32_t kGroundSide = 128;

uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Value noise in [0, 1] over a lattice of cells x cells that wraps at the texture's edge.
float Noise(uint32_t x, uint32_t y, uint32_t cells, uint32_t seed) {
    const float step = float(kGroundSide) / float(cells);
    const float fx = float(x) / step, fy = float(y) / step;
    const uint32_t x0 = uint32_t(fx) % cells, y0 = uint32_t(fy) % cells;
    const uint32_t x1 = (x0 + 1) % cells, y1 = (y0 + 1) % cells;
    const auto smooth = [](float t) { return t * t * (3.0f - 2.0f * t); };
    const float tx = smooth(fx - std::floor(fx)), ty = smooth(fy - std::floor(fy));
    const auto at = [seed](uint32_t cx, uint32_t cy) { return float(Hash(cx, cy, seed) & 0xFFFF) / 65535.0f; };
    const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * tx;
    const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * tx;
    return top + (bottom - top) * ty;
}

// Octaves from 2 to 16 cells across, the coarse ones strongest: mostly between 0.25 and 0.75.
float Patches(uint32_t x, uint32_t y, uint32_t seed) {
    return (Noise(x, y, 2, seed) * 8.0f + Noise(x, y, 4, seed + 1) * 4.0f + Noise(x, y, 8, seed + 2) * 2.0f +
            Noise(x, y, 16, seed + 3)) / 15.0f;
}

uint8_t Channel(float v) { return uint8_t(std::min(255.0f, std::max(0.0f, v + 0.5f))); }

// The base colour lit by `light` (1 is the base itself), pulled towards `other` by `mix`, grained.
Rgb Ground(uint32_t x, uint32_t y, Rgb base, Rgb other, float light, float mix) {
    const float g = float(int32_t(Hash(x, y, 7) % 17) - 8);
    const auto c = [&](uint8_t a, uint8_t b) { return Channel((float(a) + (float(b) - float(a)) * mix) * light + g); };
    return {c(base.r, other.r), c(base.g, other.g), c(base.b, other.b)};
}

Rgb SeaFloor(uint32_t x, uint32_t y) {
    return Ground(x, y, {96, 104, 92}, {70, 90, 96}, 0.7f + 0.6f * Patches(x, y, 11), Patches(x, y, 12));
}
// Sand: low ripples across, and darker damp patches.
Rgb Sand(uint32_t x, uint32_t y) {
    const float ripple = std::sin((float(y) + 6.0f * Noise(x, y, 4, 21)) * 6.2831853f * 8.0f / float(kGroundSide));
    return Ground(x, y, {214, 190, 132}, {176, 150, 102}, 0.85f + 0.3f * Patches(x, y, 22) + 0.05f * ripple,
                  std::max(0.0f, Patches(x, y, 23) * 2.0f - 0.8f));
}
// Grass: lusher and drier patches, the dry ones yellower.
Rgb Grass(uint32_t x, uint32_t y) {
    return Ground(x, y, {72, 132, 52}, {136, 142, 62}, 0.6f + 0.8f * Patches(x, y, 31),
                  std::max(0.0f, Patches(x, y, 32) * 2.2f - 1.0f));
}
// Rock: grey slabs with dark cracks where a coarse noise crosses its middle.
Rgb Rock(uint32_t x, uint32_t y) {
    const float crack = std::fabs(Noise(x, y, 8, 41) - 0.5f);
    const float light = (0.75f + 0.5f * Patches(x, y, 42)) * (crack < 0.025f ? 0.6f : 1.0f);
    return Ground(x, y, {128, 122, 116}, {112, 104, 92}, light, Patches(x, y, 43));
}
Rgb RiverBed(uint32_t x, uint32_t y) {
    return Ground(x, y, {110, 96, 74}, {84, 80, 70}, 0.75f + 0.5f * Patches(x, y, 51), Patches(x, y, 52));
}

bool WriteTexture(Artgen::ArtOutput& out, const char* path, Pattern pattern, uint32_t side = kSide) {
    std::vector<uint8_t> pixels(side * side * 4);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            const Rgb c = pattern(x, y);
            uint8_t* p = &pixels[(y * side + x) * 4];
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            p[3] = c.a;
        }
    return out.WriteImage(path, pixels, side, side);
}

bool MakeTextures(Artgen::ArtOutput& out) {
    return WriteTexture(out, "Entities/Demo/house_walls.tga", Bricks) &&
           WriteTexture(out, "Entities/Demo/tree.tga", Foliage) &&
           WriteTexture(out, "Entities/Demo/tree.norm.tga", Bumps) &&
           WriteTexture(out, "Entities/Demo/worker.tga", Cloth) &&
           WriteTexture(out, "Entities/Demo/road.tga", Road) &&
           WriteTexture(out, "Common/ui/system/ErrorStaticMesh/error.tga", ErrorChecker) &&
           // The interface layer's white image, which second textures and untextured shapes sample.
           WriteTexture(out, "Common/ui/system/white4x4.tga", White, 4) &&
           // The demo's interface: a nine-slice panel with its marker, a badge, a sprite sheet, the
           // minimap's round mask, and the two images the panel blends. One folder on disk,
           // "Common/ui": names spelt "Common/UI" find it without regard to case, which a second
           // folder differing only in case would defeat.
           WriteTexture(out, "Common/ui/panel.tga", Panel) && WriteTexture(out, "Common/ui/panel.rect.tga", PanelMarker) &&
           WriteTexture(out, "Common/ui/badge.tga", Badge) && WriteTexture(out, "Common/ui/sprites.tga", Sprites) &&
           WriteTexture(out, "Common/ui/minimapmask.tga", MinimapMask) &&
           WriteTexture(out, "Common/ui/blend_ground.tga", BlendGround) &&
           WriteTexture(out, "Common/ui/blend_mark.tga", BlendMark) &&
           // The island's five terrain types (sea floor, sand, grass, rock, river bed), each with
           // the bumps as its normal map.
           WriteTexture(out, "Textures/Terrain/seafloor.tga", SeaFloor, kGroundSide) &&
           WriteTexture(out, "Textures/Terrain/sand.tga", Sand, kGroundSide) &&
           WriteTexture(out, "Textures/Terrain/grass.tga", Grass, kGroundSide) &&
           WriteTexture(out, "Textures/Terrain/rock.tga", Rock, kGroundSide) &&
           WriteTexture(out, "Textures/Terrain/riverbed.tga", RiverBed, kGroundSide) &&
           WriteTexture(out, "Textures/Terrain/ground.norm.tga", Bumps);
}

}  // namespace

ARTGEN_RECIPE("textures", MakeTextures);
