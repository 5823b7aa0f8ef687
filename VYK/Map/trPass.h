// Passability's shared pieces: the span rows every triangle rasterisation of the terrain fills
// (one global table of 8192 rows, logic thread only), the edge rasteriser, the tuning values the
// rebuild reads once per process, and what the rules ask of the walkable surfaces. The grid
// computations themselves are TerrainModel members in trPass.cpp.
#pragma once

#include <cstdint>

#include "QAR/crPoint.h"

namespace VYK {

inline constexpr int32_t kSpanRows = 8192;
// A row whose leftmost column is this is empty.
inline constexpr int32_t kSpanEmpty = 8192;

struct SpanRow {
    int32_t left = kSpanEmpty, leftZ = QAR::NoZ;
    int32_t right = kSpanEmpty, rightZ = QAR::NoZ;
    bool IsEmpty() const { return left == kSpanEmpty; }
};

class SpanTable {
public:
    // Empties rows first..last (clipped to the table).
    void Reset(int32_t first, int32_t last);
    // A column at or left of the leftmost replaces it (on an empty row it is also the rightmost);
    // one right of the rightmost replaces that. Rows outside the table are skipped.
    void Widen(int32_t row, int32_t column, int32_t z);
    const SpanRow& Row(int32_t row) const { return m_rows[row]; }

private:
    SpanRow m_rows[kSpanRows];
};

// The one table of the logic thread.
SpanTable& GetSpanTable();

// Widens the spans of every row (y / cell) the edge from a to b crosses with its entry and exit
// columns (x / cell) and z interpolated along the edge (a missing z stays missing).
void RasterEdge(SpanTable& spans, int32_t cell, const QAR::Point& a, const QAR::Point& b);

// Tuning of the passability rules: the slope step S (200 x tan of the slope limit), the deepest
// water land units wade (D) and the largest height spread of a walkable surface that still counts
// as a flat roof (M).
struct PassTuning {
    int32_t slopeStep = 0;
    int32_t maxWaterDepth = 0;
    int32_t maxHeightDiff = 60;
};
// Read from the engine variables at the first call and kept for the process: the rebuild and the
// water pass each keep their own copy. The reset is for tests.
const PassTuning& RebuildPassTuning();
const PassTuning& WaterPassTuning();
void ResetPassTuning();
// 200 x sin / cos of the whole degrees clamped to 0..80, from the 1/4096 table.
int32_t SlopeStepForDegrees(int32_t degrees);

// What the rules ask of the walkable surfaces (the surfaces units walk on above the terrain).
class IWalkableQuery {
public:
    virtual ~IWalkableQuery() = default;
    virtual bool HasSurfacesInBox(const QAR::Box& box) = 0;
    // The walkable height at (x, y); onSurface tells whether a surface covers the point, and
    // ownerAngle is its owner's orientation in whole degrees (0 without an owner).
    virtual int32_t GetHeight(int32_t x, int32_t y, bool& onSurface, int32_t& ownerAngle) = 0;
};

// Surface effect flags of ApplySurfaceSpan and keep flags (bit set: leave that grid alone).
enum : uint8_t {
    seBlock = 0x01,
    seWater = 0x02,
    seRoad = 0x04,
    seGate = 0x08,
    seOver = 0x10,
    skLand = 0x01,
    skWaterPass = 0x02,
    skRoad = 0x04,
    skGate = 0x08,
};

}  // namespace VYK
