// The terrain shaping work area and its area tests.
#include "VYK/Map/bldFlatten.h"

#include <algorithm>

#include "VYK/Map/trModel.h"
#include "VYK/Script/luaVarCatalogue.h"

namespace VYK {

namespace {

// Keeps one shared pair of span-row sets sized to the bound terrain and uses the main set to
// measure which terrain types lie under triangles. PrepareFlattening has to bind the terrain
// before the rows are filled; RasterTriangleToArea then marks a triangle's cells, and
// CheckTerrainTypesUnder counts them row by row. As the main set is shared, a check wipes whatever
// spans it held.
struct WorkArea {
    int32_t terrainId = -1;
    bool bound = false;
    SpanRows main{kFlattenCell};
    SpanRows second{kFlattenCell};
};

WorkArea& Area() {
    static WorkArea area;
    return area;
}

// Rounds down where plain division cuts toward zero: -50 / 200 gives 0 with remainder -50, the
// signs differ, so the result is -1. Without this, cells on both sides of zero would merge. b must
// not be 0.
int32_t FloorDiv(int32_t a, int32_t b) {
    int32_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0)) --q;
    return q;
}

}  // namespace

void PrepareFlattening(const TerrainModel& terrain) {
    WorkArea& area = Area();
    // With the same id the old spans stay in place, so a caller that needs empty rows must reset
    // them itself.
    if (area.bound && area.terrainId == terrain.GetUniqueId()) return;
    const TerrainSizes& size = terrain.GetSizes();
    area.main.Resize(size.h, size.w);
    area.second.Resize(size.h, size.w);
    area.terrainId = terrain.GetUniqueId();
    area.bound = true;
}

SpanRows& FlattenArea() { return Area().main; }
SpanRows& SecondFlattenArea() { return Area().second; }

void ResetFlattening() {
    WorkArea& area = Area();
    area.bound = false;
    area.main.Resize(0, 0);
    area.second.Resize(0, 0);
}

void RasterTriangleToArea(SpanRows& rows, const Entity::Surface& t) {
    const QAR::Point* c = t.corners;
    const int32_t cell = rows.GetCellSize();
    const int32_t lo = std::min({c[0].y, c[1].y, c[2].y}), hi = std::max({c[0].y, c[1].y, c[2].y});
    // The end is exclusive and one row is spare: for y from 150 to 450 and cell 200, rows 0 to 3
    // are emptied and the edges touch 0 to 2. Spans in other rows survive.
    rows.ResetRange(FloorDiv(lo, cell), FloorDiv(hi, cell) + 2);
    // Three edges are enough, because a row's span covers everything between its first and last
    // column.
    rows.RasterEdge(c[0], c[1]);
    rows.RasterEdge(c[1], c[2]);
    rows.RasterEdge(c[2], c[0]);
}

bool CheckTerrainTypesUnder(const TerrainModel& terrain, const std::vector<Entity::Surface>& triangles,
                            const std::vector<int32_t>& allowed) {
    PrepareFlattening(terrain);
    SpanRows& rows = FlattenArea();
    const TerrainSizes& size = terrain.GetSizes();
    const uint8_t* types = terrain.GetTypeMap();
    const int64_t tolerance = Vars::const_TerrainTypeCheckTolerance.Get();
    bool passed = true;
    for (const Entity::Surface& t : triangles) {
        rows.Reset();
        RasterTriangleToArea(rows, t);
        int32_t begin = 0, end = 0;
        rows.RowRange(begin, end);
        int64_t foreign = 0, total = 0;
        // Samples on the last row or column have no type cell of their own: they are not counted.
        for (int32_t r = begin; r < std::min(end, size.typeY); ++r) {
            const RowSpan& row = rows.Row(r);
            for (int32_t col = row.first; col <= std::min(row.last, size.typeX - 1); ++col) {
                const int32_t type = types[size_t(r) * size_t(size.typeX) + size_t(col)];
                foreign += std::find(allowed.begin(), allowed.end(), type) == allowed.end();
                ++total;
            }
        }
        // One covered cell gives a threshold of 0, which must not fail a triangle without foreign cells.
        if (foreign > 0 && foreign >= total * tolerance / 100) {
            passed = false;
            break;
        }
    }
    // The loop is left by break, not return, so that a failed check also hands back empty rows.
    rows.Reset();
    return passed;
}

}  // namespace VYK
