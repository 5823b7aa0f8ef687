// Height sampling: the one interpolation every layer uses for terrain, water and surface heights
// (integer, so game logic gets the same heights on every machine), and the normals built on it.
// Called many thousand times per frame: inline, no allocation, one division per axis.
#pragma once

#include <algorithm>
#include <cstdint>

#include "QAR/crPoint.h"
#include "VYK/Map/trModel.h"

namespace VYK {

// The height at (x, y) of a w x h grid of samples `cell` units apart over a map of sizeX x sizeY
// units. The point is clamped to the map; a point on or past the last sample column or row is the
// far edge of the last cell. The cell is split along its diagonal from the low to the high corner.
// A terrain without samples (a realm whose height files are missing) is flat at 0.
inline uint32_t SampleHeightGrid(int32_t x, int32_t y, int32_t sizeX, int32_t sizeY, uint32_t cell,
                                 const uint16_t* grid, int32_t w, int32_t h) {
    if (!grid || w < 2 || h < 2 || sizeX < 1 || sizeY < 1) return 0;
    const uint32_t px = uint32_t(std::clamp(x, 0, sizeX - 1));
    const uint32_t py = uint32_t(std::clamp(y, 0, sizeY - 1));
    uint32_t i = px / cell, fx = px - i * cell;
    uint32_t j = py / cell, fy = py - j * cell;
    if (i >= uint32_t(w - 1)) {
        i -= 1;
        fx = cell;
    }
    if (j >= uint32_t(h - 1)) {
        j -= 1;
        fy = cell;
    }
    const uint16_t* row = grid + size_t(j) * size_t(w) + i;
    const uint32_t h00 = row[0], h11 = row[w + 1];
    if (fx <= fy) return (h00 * (cell - fy) + uint32_t(row[w]) * (fy - fx) + h11 * fx) / cell;
    return (h00 * (cell - fx) + uint32_t(row[1]) * (fx - fy) + h11 * fy) / cell;
}

// The visible terrain height (200-unit samples).
inline uint16_t SampleTerrainHeight(const TerrainModel& t, int32_t x, int32_t y) {
    const TerrainSizes& s = t.GetSizes();
    return uint16_t(SampleHeightGrid(x, y, s.sizeX, s.sizeY, kHeightCellSize, t.GetVisibleHeightMap(), s.w, s.h));
}
// The water surface height (800-unit samples); 0 where dry.
inline uint16_t SampleWaterHeight(const TerrainModel& t, int32_t x, int32_t y) {
    const TerrainSizes& s = t.GetSizes();
    return uint16_t(SampleHeightGrid(x, y, s.sizeX, s.sizeY, kWaterCellSize, t.GetWaterMap(), s.waterX, s.waterY));
}
// The higher of terrain and water.
inline uint16_t SampleSurfaceHeight(const TerrainModel& t, int32_t x, int32_t y) {
    return std::max(SampleTerrainHeight(t, x, y), SampleWaterHeight(t, x, y));
}
inline uint16_t SampleTerrainHeight(const TerrainModel& t, const QAR::Point& p) { return SampleTerrainHeight(t, p.x, p.y); }
inline uint16_t SampleWaterHeight(const TerrainModel& t, const QAR::Point& p) { return SampleWaterHeight(t, p.x, p.y); }
inline uint16_t SampleSurfaceHeight(const TerrainModel& t, const QAR::Point& p) { return SampleSurfaceHeight(t, p.x, p.y); }

struct TerrainNormal {
    float x = 0, y = 0, z = 1;
};
// Unit normals from height differences 50 units either side on x and y, times 0.01, with z = 1.
TerrainNormal SampleTerrainNormal(const TerrainModel& t, const QAR::Point& p);
TerrainNormal SampleSurfaceNormal(const TerrainModel& t, const QAR::Point& p);

}  // namespace VYK
