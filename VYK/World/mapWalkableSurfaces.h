// Walkable surfaces: how high the ground is at a point when the walk surfaces of objects (bridges,
// piers, platforms, stairs) count as ground too. One module-level cache for the current realm,
// split into 3200-unit cells built lazily from the objects near them: each cell keeps planar
// patches (coplanar triangle pairs merged into quadrilaterals) and, per 200-unit sub-cell, a list
// of at most 8 candidate patches or a single height. Most queries end after one table read.
//
// GetHeight takes no lock and runs on the logic, frame-building and particle threads. A cell is
// complete before it is published (release), readers load it with acquire, and a replaced cell,
// or a whole table after Done, is freed only once every reader that may still hold it has left
// its query (per-thread epochs). Everything else runs on the logic thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "QAR/crPoint.h"
#include "VYK/Map/mapWalkable.h"
#include "VYK/Map/trPass.h"
#include "VYK/Map/trRay.h"

namespace VYK {

class GameObject;
class TerrainModel;

inline constexpr int32_t kWalkCellSize = 3200;
inline constexpr int32_t kWalkSubCellSize = 200;
inline constexpr int32_t kWalkSubCells = 16;      // along each side of a cell
inline constexpr int32_t kMaxWalkSurfaces = 64;   // used of one object
inline constexpr int32_t kMaxWalkCandidates = 8;  // listed in one sub-cell
// A patch's fourth corner has this z when the patch is a triangle.
inline constexpr int32_t kWalkNoCorner = 0x7FFFFFFF;

// One object's walk surfaces in world points, as the cell builder takes them.
struct WalkObject {
    GameObject* owner = nullptr;
    // The owner's game-object flags: queries on any thread read them to leave a destroyed owner
    // unreported. Null: never destroyed.
    const std::atomic<uint32_t>* ownerFlags = nullptr;
    int32_t angle = 0;                  // the owner's orientation in whole degrees
    std::vector<QAR::Point> triangles;  // three points each; the first 64 triangles are used
};

// Where the cell builder finds objects: every object in the search box whose enumeration flags
// have walkable, surfaces and visible, which (with its attach chain) has surfaces and is no
// template, has an entity state with walk surfaces, and whose extent overlaps the cell box, in
// the map's order, with its walk surfaces turned into world points.
class IWalkSurfaceSource {
public:
    virtual ~IWalkSurfaceSource() = default;
    virtual void Collect(const QAR::Box& searchBox, const QAR::Box& cellBox, std::vector<WalkObject>& out) = 0;
};

// A planar patch: a triangle or a convex quadrilateral, corners clockwise seen from above (x to
// the right, y upwards), with the plane height(x, y) = (kx x + ky y) / 10000 + k0.
struct WalkPatch {
    QAR::Point c[4];
    int64_t kx = 0, ky = 0, k0 = 0;
    GameObject* owner = nullptr;
    const std::atomic<uint32_t>* ownerFlags = nullptr;
    int32_t ownerAngle = 0;

    bool IsTriangle() const { return c[3].z == kWalkNoCorner; }
    int32_t CornerCount() const { return IsTriangle() ? 3 : 4; }
    // Points on an edge are inside.
    bool Contains(int32_t x, int32_t y) const;
    int64_t HeightAt(int32_t x, int32_t y) const { return (kx * x + ky * y) / 10000 + k0; }
};

// The patch of one triangle: its plane from the normal scaled to 10000, corners turned clockwise.
// False for collinear corners and near-vertical faces (|nz| <= 100 of 10000).
bool PlaneFromTriangle(const QAR::Point* triangle, WalkPatch& out);
// Each triangle with its successor: a coplanar pair sharing an edge becomes one quadrilateral when
// the result is convex; a successor folded onto one corner is dropped.
void MergeTriangles(std::vector<WalkPatch>& patches);

// A built cell. Both tables hold, per sub-cell (index sub-row x 16 + sub-column), 0 for no
// candidate or the complement of the list's start in lists; the height table may hold a positive
// single height instead. A list is a count then entries: +n the whole sub-cell lies on patch n
// (1-based), -n the point must be tested.
struct WalkCell {
    int16_t owners[kWalkSubCells * kWalkSubCells] = {};
    int16_t heights[kWalkSubCells * kWalkSubCells] = {};
    std::vector<WalkPatch> patches;
    std::vector<int32_t> lists;
};

namespace WalkableSurfaces {

// Binds the cache to a realm's map extent and terrain: every cell dirty, none built until Update.
// The source gives the objects; null: no object has walk surfaces. Done for the previous realm first.
void Init(const QAR::Point& mapSize, TerrainModel* terrain, IWalkSurfaceSource* source);
// Unpublishes the tables, then hands them to the release queue; forgets the realm.
void Done();
bool IsBound();
// Marks the cells under the box dirty (its maximum as given: a box ending on a cell border marks
// the next cell too). Nothing outside the map or before Init.
void Invalidate(const QAR::Box& box);
// Frees the released records no reader can hold any more, marks the cells under terrain height
// changes dirty, then rebuilds the dirty cells in row-major order. Logic thread, once per frame.
void Update();
void RebuildCell(int32_t column, int32_t row);

// The walkable height at (x, y) clamped to the map: the highest patch above the ground, else the
// ground (the visible terrain, with useSurface the higher of terrain and water). owner, when
// given, receives the object of the winning patch (none for a destroyed owner). 0 before Init.
int32_t GetHeight(int32_t x, int32_t y, bool useSurface, GameObject** owner = nullptr);
// Whether a cell overlapping the box has a built record (dirty cells are not rebuilt first).
bool HasSurfacesInBox(const QAR::Box& box);
// The segment from `from` to `to` marched against GetHeight with the use-surface flag.
bool IntersectRay(RayVec& hit, const RayVec& from, const RayVec& to);

// "Walk surf: ..." of the statistics; 0 for a size of 0 or less, size when the line was cut.
int WriteStats(char* buffer, int size);
// Records waiting in the release queue (tests and statistics).
size_t PendingReleases();

// The walkable surfaces as the realm and the passability rules see them.
IWalkableSurfaces& ForRealms();
IWalkableQuery& ForPassability();
// Where the realm binding finds objects; null until the object side provides one.
void SetRealmSource(IWalkSurfaceSource* source);

}  // namespace WalkableSurfaces

}  // namespace VYK
