// The grid algorithms that are more than one loop over the cells: resizing, percentiles, filters,
// distance fields and region fills. The script bindings (gridLib*.cpp), engine code and the
// benchmarks call them directly.
#pragma once

#include <cstdint>

#include "VYK/Map/gridFloat.h"

namespace VYK {

class TerrainModel;
struct PathfindConfig;

// The terrain and pass classes the grid terrain functions and the building surfaces work on: the
// current realm's, or what a test installs (null terrain: back to the current realm's).
struct GridTerrainSource {
    TerrainModel* terrain = nullptr;
    const PathfindConfig* pathfind = nullptr;
};
void SetGridTerrainOverride(const GridTerrainSource* source);
GridTerrainSource GetGridTerrain();

// Euclidean remainder in 64 bits: any offset, however negative, lands on the grid.
inline int64_t WrapIndex(int64_t v, int64_t side) {
    const int64_t r = v % side;
    return r < 0 ? r + side : r;
}

// Into out (zeroed, its side chosen by the caller): out smaller than g is the mean of blocks (both
// sides powers of two, else out stays 0); larger or equal, the bicubic upscale (interpolate) or the
// block upscale.
void ResizeGrid(const FloatGrid& g, FloatGrid& out, bool interpolate);

// The value below which the share of the cells lies, over a 1024-bin histogram; with lo and hi only
// cells in [lo, hi] count. No cell counted: -3.4028235e38.
float GridLevel(const FloatGrid& g, float share, const float* lo, const float* hi);
// The offset d for which percent per cent of the cells with m > 0 satisfy g < r + d (bisection).
// All grids of one side.
float GridMaskLevel(const FloatGrid& g, const FloatGrid& r, const FloatGrid& m, int32_t percent);

// ---- Filters and distance fields (same side for every grid given) --------------------------------

// The wrapped box blur of radius min(n, side - 1) (at least 1) as two running-sum passes, each
// final sum times (1 / (2n + 1))^2: n = 0 sums 3 x 3 windows.
void BoxBlur(const FloatGrid& g, FloatGrid& out, int32_t n);  // out may be g
// The same passes over g x w and over w: the ratio where the cell's own weight is above 0, the
// cell of g elsewhere.
void WeightedBlur(const FloatGrid& g, const FloatGrid& w, FloatGrid& out, int32_t n);
// In place: the two-pass chamfer distance (step 2, diagonal 2.828427) of every 0 cell to the
// nearest non-zero cell; the first row and column start at side x 4.
void DistanceTransform(FloatGrid& g);
// Into out (zeroed): the ring number (1, 2, ... up to d) of the cells above t counted from the
// border of their area.
void CalculateProximity(const FloatGrid& g, FloatGrid& out, float t, int32_t d);
// Into out: the Euclidean distance to the nearest interior cell above t, d + 1 beyond d. d >= 0.
void CalculateProximityPrecise(const FloatGrid& g, FloatGrid& out, float t, int32_t d);

// ---- Regions ---------------------------------------------------------------------------------------

// In place: the 4-connected patch of cells bit-equal to the cell at (x, y) takes the value's bits
// (a scan-line fill). Nothing when (x, y) is outside or the value has the seed's bits.
void FloodFill(FloatGrid& g, int32_t x, int32_t y, float value);
// Into out (zeroed): 1.0 on the patch of cells within tol of the cell (x, y), which is inside,
// connected through 4 or 8 neighbours.
void ContinuousMask(const FloatGrid& g, FloatGrid& out, int32_t x, int32_t y, float tol, bool eightWays);

}  // namespace VYK
