// Sky sprites: textured bands scripts place on the sky cylinder, moved and faded between two
// rectangles and two colours over a span of game time, drawn by the sky every frame in list order.
// Scripts change the list on the logic thread while the device thread draws it, so every change
// and every draw holds the list's own lock. The geometry helpers are pure so the draw can be
// checked without a device.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "QAR/crPoint.h"
#include "ZQ/Texture/txTexture_ll.h"

namespace ZQ {

// Sprite rectangles: x in 1/4096 of a turn around the camera, y in 1/512 of the band between the
// low and the high angle; z is not used.
constexpr int32_t kSkyTurnUnits = 4096;
constexpr int32_t kSkyBandUnits = 512;
// A script width above one turn would ask for any number of vertices; one turn is 40 segments.
constexpr int32_t kSkySpriteMaxSegments = 40;
constexpr float kSkyRadius = 20.0f;
constexpr float kSkyLowDegrees = -10.0f;
constexpr float kSkyHighDegrees = 30.0f;

// Blend modes: source alpha / inverse source alpha, source alpha / one, one / inverse source alpha.
enum SkySpriteBlend : int32_t { kSkyBlendAlpha = 0, kSkyBlendAdd = 1, kSkyBlendPremultiplied = 2 };

struct SkySprite {
    TextureId texture = -1;
    QAR::Box from, to;
    uint32_t fromColour = 0, toColour = 0;  // ARGB
    int32_t start = 0, end = 0;             // game time, ms
    int32_t blend = kSkyBlendAlpha;
    int32_t key = 0;
};

// Appends a sprite with the texture of the file (-1 when the name gives none) and the next key;
// returns the key. Keys count from 0 for the process and are never reused.
int32_t InsertSkySprite(const char* textureFile, const QAR::Box& from, const QAR::Box& to, uint32_t fromColour,
                        uint32_t toColour, int32_t start, int32_t end, int32_t blend);
// Removes the first sprite with the key and releases its texture; false for a key no sprite has.
bool EraseSkySprite(int32_t key);
// Removes every sprite, releasing their textures; the key count goes on.
void ClearSkySprites();
// Visits every sprite in list order with the list locked (the visit must not change the list).
void VisitSkySprites(const std::function<void(const SkySprite&)>& visit);
size_t SkySpriteCount();

// A sprite at a game time: its rectangle and its colour as (red, green, blue, alpha) / 255.
struct SkySpriteFrame {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float colour[4] = {};
};
// The time clamped to the sprite's span, the corners moved between the two rectangles' minimum
// and maximum corners (integer, truncating), the colour channel by channel. A span of no length
// shows the end.
SkySpriteFrame SkySpriteAt(const SkySprite& sprite, int32_t now);

// Segments of at most 9 degrees over a width (negative widths are empty, widths above a turn
// are one turn).
int32_t SkySpriteSegments(int32_t width);

struct SkyVertex {
    float x, y, z, u, v;
};
// The triangle list of a sprite's rectangle: six vertices per segment on the cylinder.
void BuildSkySpriteVertices(const SkySpriteFrame& frame, std::vector<SkyVertex>& out);

}  // namespace ZQ
