// The frame-time overlay: with zq.FpsCounter on and the developer switch set, a small counter in
// a corner of the screen shows the averaged frame time (or the frames per second) in seven-segment
// glyphs of its own, coloured by how good the rate is. The composition draws it on the device
// thread after the interface, through the immediate drawer; other counters (the object counter)
// use its number drawing on further rows.
#pragma once

#include <cstdint>

namespace ZQ {

// The glyphs: digits 0 to 9 and glyph 10, a short bar at the bottom centre.
constexpr int32_t kOverlayBarGlyph = 10;
constexpr int32_t kOverlayGlyphCount = 11;
// A glyph's triangles as indices into the 24 vertices (4 columns by 6 rows) of a vertex table.
struct OverlayGlyph {
    const uint16_t* indices;
    uint32_t count;
};
OverlayGlyph GetOverlayGlyph(int32_t glyph);
// A vertex of the outline table (every segment a pixel larger on each side) or the face table,
// in pixels from the glyph's corner.
void GetOverlayVertex(bool outline, uint32_t index, int16_t& x, int16_t& y);

// The running average of frame times in 10-microsecond units over span frames, published at
// most every 300 ms so that the number stays readable.
class FrameTimeAverage {
public:
    // now in 10-microsecond units; the published average. A span below 0 counts as 0.
    uint32_t Update(uint32_t now, int32_t span);

private:
    bool m_started = false;
    uint64_t m_average = 0;
    uint32_t m_previous = 0, m_windowStart = 0, m_published = 0;
};

// The process's average at the current time (GetTime10us).
uint32_t AverageFrameTime();
// The overlay's colour for an averaged frame time: red above 66.67 ms, yellow above 33.33 ms,
// green above 16.67 ms, else blue-violet.
uint32_t FrameTimeColour(uint32_t time10us);

// Where the counter stands: the current target's size, the display's and zq.FpsCounterPos.
struct OverlayScreen {
    float targetWidth = 1, targetHeight = 1;
    float displayWidth = 0, displayHeight = 0;
    int32_t position = 0;
};
// The post-projection x and y of a glyph-table point of the glyph at (column, row).
void OverlayPoint(const OverlayScreen& screen, int32_t column, int32_t row, float px, float py, float& x, float& y);

// The averaged frame time at column 2 of row 0: the frames per second with zq.FpsCounter 1,
// else the milliseconds with three digits behind the bar.
void DrawFrameTimeOverlay();
// A number whose lowest digit stands at column + digits (0 digits: as many as the value has),
// behind the bar unless zq.FpsCounter is 1; outlines first, then the faces. Nothing unless
// zq.FpsCounter is on and the developer switch is set.
void DrawOverlayNumber(int32_t column, int32_t row, int32_t value, int32_t digits, uint32_t colour);
// One glyph from the outline or the face table, in the given colour.
void DrawOverlayGlyph(int32_t glyph, int32_t column, int32_t row, bool outline, uint32_t colour);

}  // namespace ZQ
