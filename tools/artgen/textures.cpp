// Textures of the demo: small uncompressed TGA images (64 x 64, 32 bits, blue-green-red-alpha)
// drawn from simple patterns: brick walls, bark and leaves, a worker's cloth, a dirt road, the magenta error
// checker, a tangent-space normal map of bumps for the tree and the ground, the interface's 4 x 4
// white, the demo interface's panel, its nine-slice marker, a badge, a sprite sheet and the
// minimap's round mask, two blend images, and the island's five terrain types.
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

// The island's ground: a base colour with a little grain, so that tiling shows.
Rgb Grain(uint32_t x, uint32_t y, Rgb base) {
    const int32_t g = int32_t((x * 37 + y * 61 + (x * y) % 13) % 17) - 8;
    const auto c = [g](uint8_t v) { return uint8_t(std::min(255, std::max(0, int32_t(v) + g))); };
    return {c(base.r), c(base.g), c(base.b)};
}
Rgb SeaFloor(uint32_t x, uint32_t y) { return Grain(x, y, {96, 104, 92}); }
Rgb Sand(uint32_t x, uint32_t y) { return Grain(x, y, {214, 190, 132}); }
Rgb Grass(uint32_t x, uint32_t y) { return Grain(x, y, {72, 132, 52}); }
Rgb Rock(uint32_t x, uint32_t y) { return Grain(x, y, {128, 122, 116}); }
Rgb RiverBed(uint32_t x, uint32_t y) { return Grain(x, y, {110, 96, 74}); }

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
           WriteTexture(out, "Textures/Terrain/seafloor.tga", SeaFloor) &&
           WriteTexture(out, "Textures/Terrain/sand.tga", Sand) && WriteTexture(out, "Textures/Terrain/grass.tga", Grass) &&
           WriteTexture(out, "Textures/Terrain/rock.tga", Rock) &&
           WriteTexture(out, "Textures/Terrain/riverbed.tga", RiverBed) &&
           WriteTexture(out, "Textures/Terrain/ground.norm.tga", Bumps);
}

}  // namespace

ARTGEN_RECIPE("textures", MakeTextures);
