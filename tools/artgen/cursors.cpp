// The demo's mouse cursors: an arrow pointing up-left with its hotspot companion marking the tip,
// and an hourglass for the busy cursor marked at its centre. Both are 32 x 32, white inside a black
// outline, transparent around.
#include <cstdint>
#include <vector>

#include "artgen.h"

namespace {

constexpr uint32_t kSide = 32;

// A shape given by an inside test, outlined one pixel wide.
std::vector<uint8_t> Outlined(bool (*inside)(int32_t, int32_t)) {
    std::vector<uint8_t> bgra(size_t(kSide) * kSide * 4, 0);
    for (int32_t y = 0; y < int32_t(kSide); ++y)
        for (int32_t x = 0; x < int32_t(kSide); ++x) {
            if (!inside(x, y)) continue;
            const bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
            uint8_t* p = &bgra[(size_t(y) * kSide + size_t(x)) * 4];
            p[0] = p[1] = p[2] = edge ? 0 : 255;
            p[3] = 255;
        }
    return bgra;
}

// Black with a 3 x 3 white block centred at (cx, cy): the hotspot image.
std::vector<uint8_t> Hotspot(int32_t cx, int32_t cy) {
    std::vector<uint8_t> bgra(size_t(kSide) * kSide * 4, 0);
    for (int32_t y = cy - 1; y <= cy + 1; ++y)
        for (int32_t x = cx - 1; x <= cx + 1; ++x) {
            if (x < 0 || y < 0 || x >= int32_t(kSide) || y >= int32_t(kSide)) continue;
            uint8_t* p = &bgra[(size_t(y) * kSide + size_t(x)) * 4];
            p[0] = p[1] = p[2] = p[3] = 255;
        }
    return bgra;
}

// The arrow: a triangle from the tip at (1, 1) widening downwards, with a short tail.
bool Arrow(int32_t x, int32_t y) {
    if (x < 1 || y < 1) return false;
    if (y <= 20) return x <= 1 + (y - 1) * 2 / 3;
    return y <= 28 && x >= 6 && x <= 10 && x - 6 <= (y - 20) / 2 + 2;
}

// The hourglass: two triangles meeting in the middle, capped top and bottom.
bool Hourglass(int32_t x, int32_t y) {
    if (x < 6 || x > 25 || y < 2 || y > 29) return false;
    if (y <= 4 || y >= 27) return true;
    const int32_t half = y < 16 ? 16 - y : y - 15;  // 11 at the caps, 0..1 at the waist
    return x >= 16 - half && x <= 15 + half;
}

bool MakeCursors(Artgen::ArtOutput& out) {
    return out.WriteImage("Common/ui/cursor.tga", Outlined(Arrow), kSide, kSide) &&
           out.WriteImage("Common/ui/cursor.hotspot", Hotspot(1, 1), kSide, kSide) &&
           out.WriteImage("Common/ui/waitcursor.tga", Outlined(Hourglass), kSide, kSide) &&
           out.WriteImage("Common/ui/waitcursor.hotspot", Hotspot(16, 16), kSide, kSide);
}

}  // namespace

ARTGEN_RECIPE("cursors", MakeCursors);
