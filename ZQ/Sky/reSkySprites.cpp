// The sky-sprite list and the geometry of one sprite.
#include "ZQ/Sky/reSkySprites.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "QAR/crSync.h"
#include "ZQ/Texture/txTexture.h"

namespace ZQ {

namespace {

// Keeps the process's sky sprites in one locked list and works out how a sprite looks at a given
// time. A script adds a sprite with two rectangles, two colours and a time span; the draw visits
// the list, asks for the frame at the current time and turns that frame into triangles on the sky
// cylinder. Textures are loaded before the list is locked and released after it is unlocked, while
// visits run inside the lock. The frame and vertex helpers touch no shared state, so they take no
// lock.
struct SkySpriteList {
    QAR::CriticalSection lock;
    std::vector<SkySprite> sprites;
    int32_t nextKey = 0;
};

SkySpriteList& Sprites() {
    static SkySpriteList list;
    return list;
}

void ReleaseSpriteTexture(TextureId id) {
    if (id < 0) return;
    if (TextureManager* textures = TextureManager::Get()) textures->ReleaseTexture(id);
}

float ColourChannel(uint32_t colour, int32_t shift) { return float((colour >> shift) & 0xFF) / 255.0f; }

}  // namespace

int32_t InsertSkySprite(const char* textureFile, const QAR::Box& from, const QAR::Box& to, uint32_t fromColour,
                        uint32_t toColour, int32_t start, int32_t end, int32_t blend) {
    // The texture is found before the list is locked: the draw takes the texture lock inside it.
    TextureManager* textures = TextureManager::Get();
    SkySprite sprite;
    sprite.texture = textures ? textures->LoadTexture(0, textureFile) : -1;
    sprite.from = from;
    sprite.to = to;
    sprite.fromColour = fromColour;
    sprite.toColour = toColour;
    sprite.start = start;
    sprite.end = end;
    sprite.blend = blend;
    SkySpriteList& list = Sprites();
    QAR::ScopedLock hold(list.lock);
    // The key is taken and the sprite appended under one hold of the lock, so list order is key
    // order even when two threads insert.
    sprite.key = list.nextKey++;
    list.sprites.push_back(sprite);
    return sprite.key;
}

bool EraseSkySprite(int32_t key) {
    SkySpriteList& list = Sprites();
    TextureId released = -1;
    {
        QAR::ScopedLock hold(list.lock);
        const auto it = std::find_if(list.sprites.begin(), list.sprites.end(),
                                     [key](const SkySprite& s) { return s.key == key; });
        if (it == list.sprites.end()) return false;
        released = it->texture;
        list.sprites.erase(it);
    }
    ReleaseSpriteTexture(released);
    return true;
}

void ClearSkySprites() {
    std::vector<SkySprite> gone;
    {
        SkySpriteList& list = Sprites();
        QAR::ScopedLock hold(list.lock);
        // The swap empties the list at once. The releases then run on the private copy, and a
        // sprite inserted meanwhile stays in the list.
        gone.swap(list.sprites);
    }
    for (const SkySprite& s : gone) ReleaseSpriteTexture(s.texture);
}

void VisitSkySprites(const std::function<void(const SkySprite&)>& visit) {
    SkySpriteList& list = Sprites();
    QAR::ScopedLock hold(list.lock);
    for (const SkySprite& s : list.sprites) visit(s);
}

size_t SkySpriteCount() {
    SkySpriteList& list = Sprites();
    QAR::ScopedLock hold(list.lock);
    return list.sprites.size();
}

SkySpriteFrame SkySpriteAt(const SkySprite& sprite, int32_t now) {
    // A span of no length (or an inverted one) shows its end: num = den = 1.
    const bool span = sprite.end > sprite.start;
    // Outside its span a sprite holds the nearer end. Example: start 1000, end 3000 and now 1500
    // give 500 / 2000, so an x going from 0 to 100 is 25 and a channel going from 0 to 1 is 0.25.
    const int32_t t = span ? std::clamp(now, sprite.start, sprite.end) : sprite.end;
    const int32_t num = span ? t - sprite.start : 1;
    const int32_t den = span ? sprite.end - sprite.start : 1;
    const QAR::Point lo = QAR::Point::Lerp(sprite.from.min, sprite.to.min, num, den);
    const QAR::Point hi = QAR::Point::Lerp(sprite.from.max, sprite.to.max, num, den);
    SkySpriteFrame out;
    out.x0 = lo.x, out.y0 = lo.y, out.x1 = hi.x, out.y1 = hi.y;
    const float f = float(num) / float(den);
    const int32_t shifts[4] = {16, 8, 0, 24};  // red, green, blue, alpha
    for (int32_t i = 0; i < 4; ++i) {
        const float a = ColourChannel(sprite.fromColour, shifts[i]), b = ColourChannel(sprite.toColour, shifts[i]);
        out.colour[i] = a + (b - a) * f;
    }
    return out;
}

int32_t SkySpriteSegments(int32_t width) {
    if (width <= 0) return 0;
    // A width of 102 gives (1020 + 1023) / 1024 = 1 segment, 103 gives 2 and a whole turn 40.
    const int64_t w = std::min(width, kSkyTurnUnits);
    // ceil(w / 102.4) in integers: 102.4 units are 9 degrees.
    return int32_t((w * 10 + 1023) / 1024);
}

void BuildSkySpriteVertices(const SkySpriteFrame& frame, std::vector<SkyVertex>& out) {
    out.clear();
    // An inverted rectangle counts as width 0 and leaves the output empty.
    const int32_t width = std::clamp(frame.x1 - frame.x0, 0, kSkyTurnUnits);
    const int32_t n = SkySpriteSegments(width);
    if (n == 0) return;
    constexpr double kRadians = std::numbers::pi / 180.0;
    const double a0 = double(frame.x0) * 360.0 / kSkyTurnUnits;
    const double step = double(width) * 360.0 / kSkyTurnUnits / n;
    const double band = kSkyHighDegrees - kSkyLowDegrees;
    const double e0 = kSkyLowDegrees + band * frame.y0 / kSkyBandUnits;
    const double e1 = kSkyLowDegrees + band * frame.y1 / kSkyBandUnits;
    // The elevation angle, not the height, grows evenly with y: y 256 is 10 degrees, so z is 20 *
    // tan(10 degrees), about 3.53.
    const float z0 = float(kSkyRadius * std::tan(e0 * kRadians)), z1 = float(kSkyRadius * std::tan(e1 * kRadians));
    out.reserve(size_t(n) * 6);
    for (int32_t k = 0; k < n; ++k) {
        // Both edges come from the same formula, so the right edge of one segment matches the left
        // edge of the next and no crack opens.
        const double a = (a0 + k * step) * kRadians, b = (a0 + (k + 1) * step) * kRadians;
        const float ax = float(kSkyRadius * std::cos(a)), ay = float(kSkyRadius * std::sin(a));
        const float bx = float(kSkyRadius * std::cos(b)), by = float(kSkyRadius * std::sin(b));
        const float u = float(k) / float(n), u1 = float(k + 1) / float(n);
        out.push_back({ax, ay, z0, u, 1});
        out.push_back({ax, ay, z1, u, 0});
        out.push_back({bx, by, z0, u1, 1});
        out.push_back({bx, by, z0, u1, 1});
        out.push_back({ax, ay, z1, u, 0});
        out.push_back({bx, by, z1, u1, 0});
    }
}

}  // namespace ZQ
