// Terrain ray marches: fixed horizontal steps, then bisection of the bracket around the crossing.
#include "VYK/Map/trRay.h"

#include "VYK/Map/trModel.h"
#include "VYK/Map/trRayMarch.h"
#include "VYK/Map/trSample.h"

namespace VYK {

// The three variants differ only in the height callback they hand to MarchRay, so a change to the
// march reaches all of them.
bool IntersectRayTerrain(RayVec& hit, const TerrainModel& t, const RayVec& origin, const RayVec& vector) {
    return MarchRay(hit, float(t.GetSizeX()), float(t.GetSizeY()), origin, vector,
                    [&](int32_t x, int32_t y) { return SampleTerrainHeight(t, x, y); });
}

bool IntersectRaySurface(RayVec& hit, const TerrainModel& t, const RayVec& origin, const RayVec& vector) {
    return MarchRay(hit, float(t.GetSizeX()), float(t.GetSizeY()), origin, vector,
                    [&](int32_t x, int32_t y) { return SampleSurfaceHeight(t, x, y); });
}

// Marches against single height map samples with no blending, so the ground is a step function,
// level around each sample.
bool IntersectRayRealTerrain(RayVec& hit, const TerrainModel& t, const RayVec& origin, const RayVec& vector) {
    const TerrainSizes& s = t.GetSizes();
    const uint16_t* heights = t.GetHeightMap();
    return MarchRay(hit, float(t.GetSizeX()), float(t.GetSizeY()), origin, vector, [&](int32_t x, int32_t y) {
        // The added 100 picks the nearest sample: with 200-unit cells, x = 90 gives column 0 and x
        // = 130 column 1. Clamping after the shift holds points beyond the map to its border.
        const int64_t cx = std::clamp<int64_t>(int64_t(x) + 100, 0, s.sizeX - 1) / kHeightCellSize;
        const int64_t cy = std::clamp<int64_t>(int64_t(y) + 100, 0, s.sizeY - 1) / kHeightCellSize;
        return heights[size_t(cy) * size_t(s.w) + size_t(cx)];
    });
}

}  // namespace VYK
