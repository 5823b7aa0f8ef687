// Cursor icons of the window system: colour cursors made from pixels with a hotspot, put into
// effect over the window, and destroyed. Where the window system makes no cursor (no video, the
// dummy driver when headless) every creation answers null and the renderer draws the cursor.
#pragma once

#include <cstdint>

namespace Window {

// The system's cursor; only this layer looks inside.
struct CursorIcon;

// A cursor from 32-bit pixels, bytes blue, green, red and alpha from the lowest up, rows from the
// top, width pixels a row; the hotspot in pixels from the top-left corner. Null when none is made.
CursorIcon* CreateColourCursor(const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX, int32_t hotY);
// A cursor from 24-bit pixels (blue, green, red; rows from the top, 3 x width bytes a row) and a
// transparency mask of one bit a pixel: most significant bit first, rows from the bottom up,
// without row padding; a set bit is transparent.
CursorIcon* CreateMaskedCursor(const uint8_t* pixels, const uint8_t* mask, int32_t width, int32_t height,
                               int32_t hotX, int32_t hotY);
// Shows the icon over the window; null shows no cursor there.
void SetCursorIcon(CursorIcon* icon);
void DestroyCursorIcon(CursorIcon* icon);

// On: the renderer draws the cursor, so the system's stays hidden whatever ShowSystemCursor is
// asked later (hiding and showing then only concern the drawn one). Off gives it back to them.
void SetSystemCursorSuppressed(bool on);
bool IsSystemCursorSuppressed();

}  // namespace Window
