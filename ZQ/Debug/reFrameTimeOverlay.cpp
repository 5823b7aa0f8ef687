// The frame-time overlay.
#include "ZQ/Debug/reFrameTimeOverlay.h"

#include <algorithm>
#include <array>
#include <vector>

#include "QAR/crSystem.h"
#include "ZQ/Debug/reImmediate.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"

namespace ZQ {

namespace {

// The segments as two triangles each over the 4 x 6 vertex grid (vertex = row x 4 + column).
enum Segment { kTop, kUpperLeft, kUpperRight, kMiddle, kLowerLeft, kLowerRight, kBottom, kBar };
// Indexed by Segment, so the rows must keep the order of that enum. The first entry spans grid
// rows 0 to 1 and columns 0 to 3, which for a face is x 1 to 13 and y 1 to 4.
constexpr uint16_t kSegments[][6] = {
    {0, 4, 7, 0, 7, 3},       {0, 12, 13, 0, 13, 1},    {2, 14, 15, 2, 15, 3},    {8, 12, 15, 8, 15, 11},
    {8, 20, 21, 8, 21, 9},    {10, 22, 23, 10, 23, 11}, {16, 20, 23, 16, 23, 19}, {17, 21, 22, 17, 22, 18},
};

// The segments of each glyph, in the order their triangles are drawn.
const std::vector<Segment> kGlyphSegments[kOverlayGlyphCount] = {
    {kTop, kUpperLeft, kLowerLeft, kUpperRight, kLowerRight, kBottom},
    {kUpperRight, kLowerRight},
    {kTop, kUpperRight, kMiddle, kLowerLeft, kBottom},
    {kTop, kUpperRight, kMiddle, kLowerRight, kBottom},
    {kUpperLeft, kUpperRight, kMiddle, kLowerRight},
    {kTop, kUpperLeft, kMiddle, kLowerRight, kBottom},
    {kTop, kUpperLeft, kLowerLeft, kMiddle, kLowerRight, kBottom},
    {kTop, kUpperLeft, kUpperRight, kLowerRight},
    {kTop, kUpperLeft, kLowerLeft, kMiddle, kUpperRight, kLowerRight, kBottom},
    {kTop, kUpperLeft, kMiddle, kUpperRight, kLowerRight, kBottom},
    {kBar},
};

// Flattens each glyph's segments into one index list, six indices per segment: the digit 8 has
// seven segments and so 42 indices, the bar has 6.
struct GlyphIndices {
    std::array<std::vector<uint16_t>, kOverlayGlyphCount> lists;
    GlyphIndices() {
        for (int32_t g = 0; g < kOverlayGlyphCount; ++g)
            for (Segment s : kGlyphSegments[g]) lists[size_t(g)].insert(lists[size_t(g)].end(), kSegments[s], kSegments[s] + 6);
    }
};

// Built once on first use and kept until the program ends, so the pointers GetOverlayGlyph hands
// out stay valid.
const GlyphIndices& Indices() {
    static const GlyphIndices indices;
    return indices;
}

// Columns and rows of the vertex grid: the faces, and the outlines one pixel larger all round.
constexpr int16_t kFaceColumns[4] = {1, 4, 10, 13}, kFaceRows[6] = {1, 4, 10, 13, 19, 22};
// The inner lines move inwards as the outer ones move outwards, so a digit's stroke is 3 pixels
// wide in the face and 5 in the outline.
constexpr int16_t kOutlineColumns[4] = {0, 5, 9, 14}, kOutlineRows[6] = {0, 5, 9, 14, 18, 23};

// Needs both a non-zero counter variable and developer mode; a hook that was not filled counts as
// developer mode off.
bool OverlayShown() {
    if (Vars::zq_FpsCounter.Get() == 0) return false;
    bool (*developer)() = GetRendererVarHooks().developerMode;  // config.Developer
    return developer && developer();
}

// Starts at 1 so that 0 still takes one digit.
int32_t DecimalDigits(uint32_t value) {
    int32_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// Carries state from one call to the next: AverageFrameTime measures the time since its previous
// call, so it has to run once per frame.
FrameTimeAverage g_average;

}  // namespace

OverlayGlyph GetOverlayGlyph(int32_t glyph) {
    if (glyph < 0 || glyph >= kOverlayGlyphCount) return {nullptr, 0};
    const std::vector<uint16_t>& list = Indices().lists[size_t(glyph)];
    return {list.data(), uint32_t(list.size())};
}

// An index past the grid is clamped to its last vertex. Index 14 is column 2, row 3, which in the
// face is (10, 13).
void GetOverlayVertex(bool outline, uint32_t index, int16_t& x, int16_t& y) {
    const uint32_t i = index < 24 ? index : 23;
    const int16_t* columns = outline ? kOutlineColumns : kFaceColumns;
    const int16_t* rows = outline ? kOutlineRows : kFaceRows;
    x = columns[i % 4];
    y = rows[i / 4];
}

uint32_t FrameTimeAverage::Update(uint32_t now, int32_t span) {
    if (!m_started) {
        m_started = true;
        m_previous = m_windowStart = now;
    }
    // A running average in which the old value weighs span times the new one; a span of 0 or less
    // gives just the latest frame. With span 9, an average of 1000 and a frame of 2000, the result
    // is (9000 + 2000) / 10 = 1100. The unsigned 32-bit difference stays right when the clock
    // wraps round.
    const uint64_t weight = uint64_t(std::max(span, 0));
    m_average = (m_average * weight + uint32_t(now - m_previous)) / (weight + 1);
    m_previous = now;
    // Times are in units of 10 microseconds, so the published figure changes at most about every
    // 0.3 seconds and stays readable.
    if (uint32_t(now - m_windowStart) > 30000) {
        m_published = uint32_t(std::min<uint64_t>(m_average, UINT32_MAX));
        m_windowStart = now;
    }
    return m_published;
}

uint32_t AverageFrameTime() { return g_average.Update(QAR::GetTime10us(), Vars::zq_FpsCounterSpan.Get()); }

// The limits match 15, 30 and 60 frames per second. They are exclusive: 1667 is still blue, 1668
// is green.
uint32_t FrameTimeColour(uint32_t time10us) {
    if (time10us > 6667) return 0xFFFF0000u;
    if (time10us > 3333) return 0xFFF0F000u;
    if (time10us > 1667) return 0xFF00F000u;
    return 0xFF4040FFu;
}

// Glyph cells are 17 x 30 pixels, and column 3 starts half a pixel from the left edge. Bit 1 of
// the position moves the text to the right, bit 2 to the bottom. On a 1280 x 720 target at
// position 0, the point (1, 1) of column 3, row 0 is pixel (1.5, 3.5), or about (-0.998, 0.990).
void OverlayPoint(const OverlayScreen& screen, int32_t column, int32_t row, float px, float py, float& x, float& y) {
    const float sx = 2.0f / screen.targetWidth, sy = -2.0f / screen.targetHeight;
    float ox = (0.5f - 51.0f + float(column) * 17.0f) * sx - 1.0f;  // no safe-area margin here
    float oy = (float(row) * 30.0f + 2.5f) * sy + 1.0f;
    if (screen.position & 1) ox += (screen.displayWidth - 70.0f) * sx;
    if (screen.position & 2) oy += (screen.displayHeight - 30.0f) * sy;
    x = px * sx + ox;
    y = py * sy + oy;
}

void DrawFrameTimeOverlay() {
    // Updated before any visibility test, so the average keeps running while the overlay is
    // hidden.
    const uint32_t t = AverageFrameTime();
    const uint32_t colour = FrameTimeColour(t);
    // Mode 1 shows frames per second, other modes whole milliseconds in three digits. A time of
    // 1667 shows as 59 or as 016; a time of 0 would divide by zero and shows 999.
    if (Vars::zq_FpsCounter.Get() == 1)
        DrawOverlayNumber(2, 0, t > 0 ? int32_t(100000 / t) : 999, 0, colour);
    else
        DrawOverlayNumber(2, 0, int32_t(t / 100), 3, colour);
}

void DrawOverlayNumber(int32_t column, int32_t row, int32_t value, int32_t digits, uint32_t colour) {
    if (!OverlayShown()) return;
    const uint32_t shown = uint32_t(std::max(value, 0));
    // A fixed count pads with zeros or drops the high digits: 1234 in three digits shows 234.
    const int32_t count = digits > 0 ? digits : DecimalDigits(shown);
    const bool bar = Vars::zq_FpsCounter.Get() != 1;
    ImResetState();
    // Depth testing is off, so the later pass covers the earlier one and the outlines must come
    // first.
    for (const bool outline : {true, false}) {
        const uint32_t c = outline ? 0u : colour;
        if (bar) DrawOverlayGlyph(kOverlayBarGlyph, column, row, outline, c);
        uint32_t rest = shown;
        // Digits go from right to left, lowest first, into column + count down to column + 1; the
        // column itself is left for the bar.
        for (int32_t i = count; i >= 1; --i, rest /= 10) DrawOverlayGlyph(int32_t(rest % 10), column + i, row, outline, c);
    }
}

void DrawOverlayGlyph(int32_t glyph, int32_t column, int32_t row, bool outline, uint32_t colour) {
    RenderDevice* device = RenderDevice::Get();
    const OverlayGlyph list = GetOverlayGlyph(glyph);
    if (!device || !list.count) return;
    OverlayScreen screen;
    uint32_t w = 0, h = 0;
    if (device->GetRenderTargetSize(device->GetCurrentRenderTarget(), w, h) && w && h) {
        screen.targetWidth = float(w);
        screen.targetHeight = float(h);
    }
    screen.displayWidth = float(device->GetPresentParams().backBufferWidth);
    screen.displayHeight = float(device->GetPresentParams().backBufferHeight);
    screen.position = Vars::zq_FpsCounterPos.Get();
    using D3D9::RenderState;
    // With blending and alpha test off, the outline's colour 0 is written as solid black although
    // its alpha is 0.
    device->SetRenderState(RenderState::ZEnable, 0);
    device->SetRenderState(RenderState::FillMode, uint32_t(D3D9::FillMode::Solid));
    device->SetRenderState(RenderState::AlphaTestEnable, 0);
    device->SetRenderState(RenderState::CullMode, uint32_t(D3D9::CullMode::None));
    device->SetRenderState(RenderState::AlphaBlendEnable, 0);
    ImBegin(ImAttr::Color, ImSpace::PostProjection, ImKind::TriangleList);
    ImColor(colour);
    // The indices are expanded into plain vertices here, three per triangle.
    for (uint32_t i = 0; i < list.count; ++i) {
        int16_t px = 0, py = 0;
        GetOverlayVertex(outline, list.indices[i], px, py);
        float x = 0, y = 0;
        OverlayPoint(screen, column, row, float(px), float(py), x, y);
        ImVertex(x, y, 0);
    }
    ImEnd();
}

}  // namespace ZQ
