// The terrain shaping work area under buildings and roads: span rows over the terrain's 200-unit
// height samples, bound to one terrain at a time, the blocked grid of samples earlier shapings
// fixed, the writers that set triangle planes into the height maps, the flatten operations, the
// blend of a shaped area into its surroundings and the area tests. Logic thread only, under the
// game lock; the work area has no lock of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "QAR/crBitGrid.h"
#include "QAR/crPoint.h"
#include "VYK/Map/bldGeometry.h"
#include "VYK/Map/mapArea.h"
#include "VYK/Map/trModel.h"
#include "VYK/World/geEntity.h"

namespace VYK {

class GameObject;
class IMap;
class IRoadSystem;

inline constexpr int32_t kFlattenCell = 200;

// ---- The realm being shaped ----

// What shaping needs of a realm: its terrain, its objects for seeding the blocked grid, its road
// system, and where changed heights are announced. The session's realm serves the scripts; tests
// install their own.
class IFlattenRealm {
public:
    virtual ~IFlattenRealm() = default;
    virtual TerrainModel* GetTerrainModel() = 0;
    virtual IMap* GetMap() = 0;
    virtual IRoadSystem* GetRoadSystem() = 0;
    virtual void InvalidateGroundHeights(const QAR::Box& box) = 0;
    virtual void RefreshTerrainRegion(const QAR::Box& box, uint32_t kinds) = 0;
};

// The installed realm, else the session's current realm; null without either.
IFlattenRealm* GetFlattenRealm();
// Null restores the session's realm.
void SetFlattenRealmOverride(IFlattenRealm* realm);

// Collects every standing building, road and crossroad piece (objects flagged destroyed are left
// out): the objects whose shaping the blocked grid starts from.
class BuildingsRoadsEnumer : public IMapEnum {
public:
    int Visit(GameObject* object) override;
    uint32_t GetAnyOfMask() override;
    std::vector<GameObject*> objects;
};

// ---- Binding and the work area ----

// Binds the work area to the realm's terrain when its unique id differs from the one bound: both
// span-row sets sized to its samples and emptied, and a new blocked grid seeded from the build
// surfaces of the standing buildings whose script field "change_terrain_height" is true. Nothing
// without a terrain.
void PrepareFlattening(IFlattenRealm& realm);
// Forgets the bound terrain and drops the blocked grid (tests, and a terrain freed under the same
// id).
void ResetFlattening();
// The bound terrain, null before PrepareFlattening.
TerrainModel* FlattenTerrain();

// The main span rows (the area of the current operation) and the second set.
SpanRows& FlattenArea();
SpanRows& SecondFlattenArea();

// Plane heights at both ends of a span row, kept beside the main and second rows by the height
// rasteriser.
struct RowEndHeights {
    int32_t first = 0;
    int32_t last = 0;
};
const std::vector<RowEndHeights>& FlattenAreaHeights();
const std::vector<RowEndHeights>& SecondFlattenAreaHeights();

// Makes the rows a triangle can cover empty, then rasterises its three edges.
void RasterTriangleToArea(SpanRows& rows, const Entity::Surface& triangle);
// With edge samples every step of an edge takes the samples around it.
void RasterTriangleToArea(SpanRows& rows, const QAR::Point* triangle, bool edgeSamples = false);
// The rows emptied first, then every triangle (three points each) rasterised.
void RasterTrianglesToArea(SpanRows& rows, const QAR::Point* triangles, int32_t count);
// The same without emptying the rows first.
void AddTrianglesToArea(SpanRows& rows, const QAR::Point* triangles, int32_t count);
// The same with the triangle planes' heights at each row's first and last column: into the main
// rows (second false) or the second set. Rows are emptied first.
void RasterTrianglesWithHeights(bool second, const QAR::Point* triangles, int32_t count);
// Into the main rows with every row's plane heights 0.
void RasterTrianglesWithoutHeights(const QAR::Point* triangles, int32_t count);

// ---- Blocked samples ----

// The bound terrain's blocked grid (one bit per height sample, row by row), null when unbound.
QAR::HierarchicalBitGrid32* BlockedGrid();
// False outside the samples and when unbound.
bool IsSampleBlocked(int32_t x, int32_t y);
// Ignored outside the samples and when unbound.
void SetSampleBlocked(int32_t x, int32_t y, bool value);
// Every sample of the main rows gets the value.
void SetAreaBlocked(bool value);
// Per triangle: its rows of the main area emptied, its edges rasterised, and each covered sample
// set to the value ("setblocked" / "clearblocked"). Collapses the grid after.
void SetBlockedCells(const QAR::Point* triangles, int32_t count, bool value);
// Tiles whose bits are all equal become uniform tiles again.
void CollapseBlockedGrid();

// ---- Writers ----

// How a triangle's plane height h reaches a covered sample. All but the crossroad writer skip
// samples that were blocked before the operation; the real-height writers mark what they cover.
enum class FlattenWriter {
    Raise,         // real below h: real and visible take h
    Lower,         // real above h: real and visible take h
    Set,           // real and visible take h
    VisibleRaise,  // visible takes h where the real height is below h
    VisibleSet,    // visible takes h
    Crossroad,     // real and visible take h, blocked samples too
};

// The triangle loop of one writer over a list (three points per triangle). Each covered row is
// included into the main rows, so they grow by the triangles' outlines. The samples the writer
// marks are held until CommitBlockedMarks, so that the lists of one operation all see the grid as
// it was before it.
void WriteTrianglePlanes(const QAR::Point* triangles, int32_t count, FlattenWriter writer);
// Sets the blocked bits the writers held back.
void CommitBlockedMarks();

// Shapes the bound terrain to triangle planes: with a second list the first raises and the second
// lowers, without it the first sets; then the border is blended over the blur radius and the
// ground heights of the blended box invalidated. Real = 1 writes both height maps and marks the
// samples blocked (run it through TerrainModel::ApplyWithWater); 0 writes only the visible heights.
// The caller empties the main rows first.
template <int Real>
class FlattenTerrainOperation : public ITerrainOperation {
public:
    FlattenTerrainOperation(const QAR::Point* first, int32_t firstCount, const QAR::Point* second,
                            int32_t secondCount, int32_t blurRadius, IFlattenRealm* realm)
        : m_first(first), m_second(second), m_firstCount(firstCount), m_secondCount(secondCount),
          m_blurRadius(blurRadius), m_realm(realm) {}
    void Apply(TerrainModel& terrain) override;
    // The blended box of the last run (empty before).
    const QAR::Box& GetChangedBox() const { return m_changed; }

private:
    const QAR::Point* m_first;
    const QAR::Point* m_second;
    int32_t m_firstCount;
    int32_t m_secondCount;
    int32_t m_blurRadius;
    IFlattenRealm* m_realm;
    QAR::Box m_changed;
};

// ---- Blending around the main rows ----

// The region around the main rows' bounds (x0..x1, y0..y1): margins of at most the radius that
// keep one sample away from every map edge, and its extent in samples.
struct SpanRegion {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t width = -1, height = -1;
    bool IsEmpty() const { return width < 0 || height < 0; }
    int32_t Left() const { return x0 - left; }
    int32_t Top() const { return y0 - top; }
};
SpanRegion GetSpanRegion(int32_t radius);

// Blends the fringe around the main rows into the untouched terrain: each fringe sample takes
// three fifths of its blended inner neighbour and two fifths of its outer one, rows first, then
// columns from the middle row outwards. Visible heights always, real heights too with writeReal.
// Returns the region in units (empty without one) after announcing it to the terrain.
QAR::Box BlendAroundSpans(int32_t radius, bool writeReal);
// Copies the real heights of the region into the visible heights.
void RestoreVisibleHeights(int32_t radius);

// ---- Placement heights ----

// Over the end samples of the main rows, terrain minus plane minus offset: up is the largest and
// down the negated smallest. With withSecond and second rows present, down is instead the largest
// plane + offset - terrain over the main rows and up the largest terrain - plane - offset over the
// second rows. Both 0 where there is nothing to measure.
void GetSpanDeviation(int32_t offset, bool withSecond, int32_t& up, int32_t& down);
// The average real height of the blocked samples within `tiles` samples of a covered one that are
// not covered themselves; false when there is none.
bool GetNeighbourAverageHeight(int32_t tiles, int32_t& out);
// Each covered sample that is blocked narrows the range: zmax to its real height h, zmin to h less
// const.PlaceBlockedTolerance, or const.PlaceBlockedToleranceEntrnaces for the entrance samples
// (given as sample coordinates).
void CheckBlockedSamples(const std::vector<QAR::Point>& entrances, int32_t& zmin, int32_t& zmax);

// Where a building may stand once the ground under it is flattened: placed, its height and the
// largest move of the ground; refused, a hint height, and whether one of its zone spots stands
// where no other height would suit it either.
struct PlaceHeight {
    bool placed = false;
    int32_t height = 0;
    int32_t deviation = 0;
    bool unfitSpot = false;
};
// In eight steps: the zone spots' height limits (water and ground spots), the surfaces to flatten,
// rasterised with their plane heights, forced impassable ground, water and blocked samples, the
// neighbouring flattened ground, the height that keeps the ground's moves smallest, and the check
// against maxDiversion (the largest ground move allowed). The realm's terrain must have layers;
// waterLevel gives the map's water level, asked only for an object without zone spots.
PlaceHeight FindPlaceHeight(GameObject& object, IFlattenRealm& realm, int32_t maxDiversion,
                            int32_t (*waterLevel)(const TerrainModel& terrain));

// ---- Area tests ----

// Per triangle in turn, the covered 200-unit cells whose terrain type is not allowed against all
// covered cells: a triangle with foreign cells fails when they reach tolerance percent of the
// covered ones (const.TerrainTypeCheckTolerance); false at the first that fails. A triangle
// covering no cell inside the type map passes. Binds the work area first.
bool CheckTerrainTypesUnder(IFlattenRealm& realm, const std::vector<Entity::Surface>& triangles,
                            const std::vector<int32_t>& allowed);

// Whether a 50-unit pass cell of the 4 x 4 under any covered sample of the main rows is forced
// impassable and not forced passable. Cells past the pass grids are not read.
bool IsAreaForcedImpassable();

}  // namespace VYK
