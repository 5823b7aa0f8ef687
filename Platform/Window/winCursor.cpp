// Cursor icons over SDL2's colour cursors.
#include "Platform/Window/winCursor.h"

#include <SDL.h>

#include <atomic>
#include <vector>

namespace Window {

// Turns pixel arrays into SDL colour cursors and applies, hides or frees them. Both creation
// functions copy or convert their input into a 32-bit buffer and pass it to FromPixels, which
// answers null while the video subsystem is down. The icon handed back is a heap object that holds
// its SDL cursor until DestroyCursorIcon. The suppression flag kept here is read by
// ShowSystemCursor in winMain.cpp before it shows the cursor.
struct CursorIcon {
    SDL_Cursor* cursor = nullptr;
};

namespace {

std::atomic<bool> g_suppressed{false};

// SDL's ARGB8888 is, on a little-endian machine, the byte order blue, green, red, alpha.
CursorIcon* FromPixels(std::vector<uint32_t>& argb, int32_t width, int32_t height, int32_t hotX, int32_t hotY) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return nullptr;
    // The surface borrows argb instead of copying it, so the buffer must outlive the surface. The
    // cursor takes its own copy of the pixels, so the surface can go right after.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(argb.data(), width, height, 32, width * 4,
                                                              SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return nullptr;
    SDL_Cursor* cursor = SDL_CreateColorCursor(surface, hotX, hotY);
    SDL_FreeSurface(surface);
    if (!cursor) return nullptr;
    return new CursorIcon{cursor};
}

bool SizeFits(int32_t width, int32_t height) {
    return width > 0 && height > 0;
}

// The window system shows no cursor for a null icon: a transparent one of a single pixel.
SDL_Cursor* BlankCursor() {
    static SDL_Cursor* blank = nullptr;
    if (!blank) {
        const Uint8 data = 0, mask = 0;
        blank = SDL_CreateCursor(&data, &mask, 1, 1, 0, 0);
    }
    return blank;
}

}  // namespace

CursorIcon* CreateColourCursor(const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX, int32_t hotY) {
    if (!pixels || !SizeFits(width, height)) return nullptr;
    std::vector<uint32_t> argb(pixels, pixels + size_t(width) * size_t(height));
    return FromPixels(argb, width, height, hotX, hotY);
}

CursorIcon* CreateMaskedCursor(const uint8_t* pixels, const uint8_t* mask, int32_t width, int32_t height,
                               int32_t hotX, int32_t hotY) {
    if (!pixels || !mask || !SizeFits(width, height)) return nullptr;
    std::vector<uint32_t> argb(size_t(width) * size_t(height));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const size_t at = size_t(y) * size_t(width) + size_t(x);
            // The mask runs from the bottom row up. In a 10 x 3 cursor, pixel (2, 0) is colour
            // entry 2 but mask bit 2 * 10 + 2 = 22, which is byte 2, shifted right by 1.
            const size_t bit = size_t(height - 1 - y) * size_t(width) + size_t(x);
            const bool transparent = (mask[bit / 8] >> (7 - bit % 8)) & 1;
            const uint8_t* p = pixels + at * 3;
            argb[at] = (transparent ? 0u : 0xFF000000u) | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
    return FromPixels(argb, width, height, hotX, hotY);
}

void SetCursorIcon(CursorIcon* icon) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
    SDL_Cursor* cursor = icon ? icon->cursor : BlankCursor();
    if (cursor) SDL_SetCursor(cursor);
}

void DestroyCursorIcon(CursorIcon* icon) {
    if (!icon) return;
    // SDL frees its cursors when video shuts down; after that only the wrapper is left to delete.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_FreeCursor(icon->cursor);
    delete icon;
}

void SetSystemCursorSuppressed(bool on) {
    g_suppressed.store(on);
    if (on && SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_ShowCursor(SDL_DISABLE);
}

bool IsSystemCursorSuppressed() { return g_suppressed.load(); }

}  // namespace Window
