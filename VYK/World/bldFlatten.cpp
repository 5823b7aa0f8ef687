// The terrain shaping work area: binding and seeding, blocked samples, the plane writers, the
// flatten operations, the blend around a shaped area and the area tests.
#include "VYK/World/bldFlatten.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "VYK/World/bldRoadShape.h"
#include "VYK/World/bldSurfaces.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/World/mapWalkableSurfaces.h"
#include "VYK/Map/trSample.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geRoadSystem.h"
#include "VYK/World/geSession.h"
#include "VYK/World/geStaticClassData.h"

namespace VYK {

using QAR::Box;
using QAR::NoZ;
using QAR::Point;

namespace {

// A run of covered samples of one row, columns inclusive.
struct SampleRun {
    int32_t row, first, last;
};

// One area is shared by the functions here, so a call's result stays in main until the next one
// overwrites it. The usual order is PrepareFlattening, then rasterise or write, then blend or test
// what main holds.
struct WorkArea {
    int32_t terrainId = -1;
    bool bound = false;
    // Not owned. It is used while bound is true, and ResetFlattening clears it.
    TerrainModel* terrain = nullptr;
    int32_t w = 0, h = 0;  // height samples
    SpanRows main{kFlattenCell};
    SpanRows second{kFlattenCell};
    SpanRows triangle{kFlattenCell};  // one triangle at a time inside the writers
    // Indexed by row, in step with the span rows. An entry means something just for a row whose
    // span is not empty, as resetting the rows leaves old heights behind.
    std::vector<RowEndHeights> mainHeights, secondHeights;
    // Null until a terrain is bound. It is addressed by row first, then column, and is rounded up
    // to whole tiles, so callers check against w and h and not against the grid's size.
    std::unique_ptr<QAR::HierarchicalBitGrid32> blocked;
    // Runs already written but not yet blocked. They wait here so that triangles of one operation
    // that share samples do not shut each other out.
    std::vector<SampleRun> pendingMarks;
};

WorkArea& Area() {
    static WorkArea area;
    return area;
}


uint32_t RoundUpToTile(int32_t n) {
    // With a tile side of 32, 65 samples need 96 and 64 stay 64.
    const uint32_t side = QAR::HierarchicalBitGrid32::kTileSide;
    return (uint32_t(n) + side - 1) / side * side;
}

// Clamping comes before the cast, which would otherwise wrap: 70000 would become 4464 and -5 would
// become 65531.
uint16_t ClampHeight(int32_t h) { return uint16_t(std::clamp(h, 0, 65535)); }

// The session's realm behind the shaping interface.
class SessionFlattenRealm final : public IFlattenRealm {
public:
    void Bind(Realm* realm) { m_realm = realm; }
    TerrainModel* GetTerrainModel() override { return m_realm->GetTerrainModel(); }
    IMap* GetMap() override { return m_realm->GetMap(); }
    IRoadSystem* GetRoadSystem() override { return m_realm->GetRoadSystem(); }
    void InvalidateGroundHeights(const Box& box) override { m_realm->InvalidateGroundHeights(box); }
    void RefreshTerrainRegion(const Box& box, uint32_t kinds) override { m_realm->RefreshTerrainRegion(box, kinds); }

private:
    // Not owned. The forwarding methods use it untested, so Bind must come first; GetFlattenRealm
    // does that before it hands the adapter out.
    Realm* m_realm = nullptr;
};

// Not owned. While set it wins over the session's realm, and setting null returns to the session.
IFlattenRealm* g_realmOverride = nullptr;

// The rows a triangle can cover: floor(min y) to floor(max y) + 1, as a corner between two rows
// still reaches the next one through its samples.
void TriangleRows(const SpanRows& rows, const Point* c, int32_t& from, int32_t& to) {
    // The range is half open and clipped to the rows. With a cell of 100, corners from y 150 to y
    // 250 give from = 1 and to = 4, that is rows 1, 2 and 3.
    const int32_t cell = rows.GetCellSize();
    from = std::max(FloorDiv(std::min({c[0].y, c[1].y, c[2].y}), cell), 0);
    to = std::min(FloorDiv(std::max({c[0].y, c[1].y, c[2].y}), cell) + 2, rows.GetRowCount());
}

// Rasterises one triangle into rows of its own; false when it lies wholly left or right of the
// samples (the rows would clamp it onto the edge column) or covers no row. With edge samples every
// step of an edge takes the samples around it, as a crossroad is shaped.
bool RasterOneTriangle(SpanRows& rows, const Point* c, int32_t columns, int32_t& from, int32_t& to,
                       bool edgeSamples = false) {
    const int32_t cell = rows.GetCellSize();
    // Floor division matters left of the map: with a cell of 100, x = -50 falls in column -1 and
    // is rejected, where plain division would give column 0 and keep it.
    if (FloorDiv(std::max({c[0].x, c[1].x, c[2].x}), cell) < 0 ||
        FloorDiv(std::min({c[0].x, c[1].x, c[2].x}), cell) >= columns)
        return false;
    TriangleRows(rows, c, from, to);
    if (from >= to) return false;
    // This clears no rows outside the triangle's own range, so rows of an earlier triangle can
    // remain there. Callers must walk from..to and not the whole set.
    RasterTriangleToArea(rows, c, edgeSamples);
    return true;
}

void MarkRun(QAR::HierarchicalBitGrid32& grid, const SampleRun& run, bool value) {
    grid.SetRun(uint32_t(run.row), uint32_t(run.first), uint32_t(run.last), value);
}

// Every covered sample of each triangle set to the value, without collapsing.
void MarkTriangles(const Point* triangles, int32_t count, bool value) {
    // The main rows serve as scratch here, so what they held before is lost and a caller that
    // still needs its area must rasterise it again. The grid is left uncollapsed so that many
    // objects can be marked before one collapse.
    WorkArea& a = Area();
    if (!a.blocked) return;
    for (int32_t i = 0; i < count; ++i) {
        int32_t from = 0, to = 0;
        if (!RasterOneTriangle(a.main, triangles + 3 * i, a.w, from, to)) continue;
        for (int32_t r = from; r < to; ++r) {
            const RowSpan& span = a.main.Row(r);
            if (!span.IsEmpty()) MarkRun(*a.blocked, SampleRun{r, span.first, span.last}, value);
        }
    }
}

// Each triangle rasterised alone into the triangle rows, then visit(plane, row, span) for every
// row it covers.
template <class Visit>
void ForEachTriangleRow(const Point* triangles, int32_t count, Visit visit, bool edgeSamples = false) {
    // The separate triangle rows let a visitor add to main while a triangle is being walked, and
    // keep each triangle's span apart from its neighbours', so its plane is applied to its own
    // samples.
    WorkArea& a = Area();
    for (int32_t i = 0; i < count; ++i) {
        const Point* c = triangles + 3 * i;
        int32_t from = 0, to = 0;
        if (!RasterOneTriangle(a.triangle, c, a.w, from, to, edgeSamples)) continue;
        const D3D9::Plane plane = TrianglePlane(c[0], c[1], c[2]);
        for (int32_t r = from; r < to; ++r) {
            const RowSpan span = a.triangle.Row(r);
            if (!span.IsEmpty()) visit(plane, r, span);
        }
    }
}

}  // namespace

// ---- The realm being shaped ----

IFlattenRealm* GetFlattenRealm() {
    // The override comes first, then the session's realm. Without a session or a realm the result
    // is null, which callers must expect.
    if (g_realmOverride) return g_realmOverride;
    GameSession* session = GetGameSession();
    Realm* realm = session ? session->GetRealm() : nullptr;
    if (!realm) return nullptr;
    // One adapter, pointed at whichever realm is current: logic thread only.
    static SessionFlattenRealm adapter;
    // The same adapter is returned each time, so a pointer kept from an earlier call also moves to
    // the new realm.
    adapter.Bind(realm);
    return &adapter;
}

void SetFlattenRealmOverride(IFlattenRealm* realm) { g_realmOverride = realm; }

int BuildingsRoadsEnumer::Visit(GameObject* object) {
    // Destroyed objects are left out, so their footprints do not fix ground when the grid is
    // seeded.
    if (!(object->GetFlags() & gofDestroyed)) objects.push_back(object);
    return 1;
}

uint32_t BuildingsRoadsEnumer::GetAnyOfMask() { return efRoad | efBuilding; }

// ---- Binding ----

void PrepareFlattening(IFlattenRealm& realm) {
    TerrainModel* terrain = realm.GetTerrainModel();
    // Nothing is bound for a terrain without layers, which is why a caller tests FlattenTerrain()
    // afterwards.
    if (!terrain || !terrain->HasLayers()) return;
    WorkArea& a = Area();
    // Repeated calls for the same terrain end here and keep the blocked marks gathered so far.
    // Comparing the id as well as the address catches a new terrain allocated where the old one
    // was.
    if (a.bound && a.terrainId == terrain->GetUniqueId() && a.terrain == terrain) return;
    const TerrainSizes& size = terrain->GetSizes();
    a.terrain = terrain;
    a.terrainId = terrain->GetUniqueId();
    a.bound = true;
    a.w = size.w;
    a.h = size.h;
    for (SpanRows* rows : {&a.main, &a.second, &a.triangle}) {
        rows->Resize(size.h, size.w);
        rows->Reset();
    }
    // One entry per row, so the row number that indexes a span also indexes its heights.
    a.mainHeights.assign(size_t(size.h), RowEndHeights{});
    a.secondHeights.assign(size_t(size.h), RowEndHeights{});
    a.pendingMarks.clear();
    // The new grid starts clear, and marks of the previous terrain go with the old one.
    a.blocked = std::make_unique<QAR::HierarchicalBitGrid32>(RoundUpToTile(size.h), RoundUpToTile(size.w), false);

    // Seeded from what already stands, so a new building does not reshape ground an earlier one
    // fixed. Road and crossroad pieces mark their bands too.
    IMap* map = realm.GetMap();
    if (map) {
        BuildingsRoadsEnumer standing;
        map->EnumAll(&standing);
        if (IRoadSystem* roads = realm.GetRoadSystem()) {
            for (GameObject* object : standing.objects) {
                // Buildings are left to the second loop, so what remains here is a road or a
                // crossroad.
                if (object->GetEnumFlags() & efBuilding) continue;
                if (roads->IsCrossroad(object))
                    MarkCrossroadBlocked(*roads, *object, true);
                else
                    SetRoadBlocked(*roads, object, true);
            }
        }
        SurfaceCollection surfaces;
        for (GameObject* object : standing.objects) {
            if (!(object->GetEnumFlags() & efBuilding)) continue;
            // A building marks its ground just when its Lua field says that it changes the terrain
            // height.
            if (!object->GetLuaFieldBool("change_terrain_height")) continue;
            surfaces.Clear();
            CollectObjectSurfaces(*object, *terrain, surfaces, 1u << kSurfaceKindBuild, 0, true);
            const std::vector<Point>& points = surfaces.points[kSurfaceKindBuild];
            // The points come three to a triangle, hence the division.
            MarkTriangles(points.data(), int32_t(points.size() / 3), true);
        }
        // MarkTriangles left the last building's rows in main; without this the next writer would
        // add to them and blend around them too.
        a.main.Reset();
    }
    // The marking of buildings leaves tiles expanded, and this one pass compacts the grid after
    // the last of them.
    a.blocked->CollapseAll();
}

void ResetFlattening() {
    WorkArea& a = Area();
    // With bound false the accessors return null and the next PrepareFlattening rebuilds the grid
    // from the standing objects. Marks set by hand since the last binding are lost.
    a.bound = false;
    a.terrain = nullptr;
    a.terrainId = -1;
    a.w = a.h = 0;
    for (SpanRows* rows : {&a.main, &a.second, &a.triangle}) rows->Resize(0, 0);
    a.mainHeights.clear();
    a.secondHeights.clear();
    a.pendingMarks.clear();
    a.blocked.reset();
}

TerrainModel* FlattenTerrain() { return Area().bound ? Area().terrain : nullptr; }
SpanRows& FlattenArea() { return Area().main; }
SpanRows& SecondFlattenArea() { return Area().second; }
const std::vector<RowEndHeights>& FlattenAreaHeights() { return Area().mainHeights; }
const std::vector<RowEndHeights>& SecondFlattenAreaHeights() { return Area().secondHeights; }

// ---- Rasterising ----

void RasterTriangleToArea(SpanRows& rows, const Point* c, bool edgeSamples) {
    const int32_t cell = rows.GetCellSize();
    const int32_t lo = std::min({c[0].y, c[1].y, c[2].y}), hi = std::max({c[0].y, c[1].y, c[2].y});
    // Just the rows this triangle can reach are cleared, which keeps the cost of many small
    // triangles low; the range matches TriangleRows before clipping.
    rows.ResetRange(FloorDiv(lo, cell), FloorDiv(hi, cell) + 2);
    // A triangle is convex, so its three edges alone give the leftmost and rightmost sample of
    // each row, and the samples between need no visit.
    for (int e = 0; e < 3; ++e) {
        if (edgeSamples)
            rows.RasterEdgeSamples(c[e], c[(e + 1) % 3]);
        else
            rows.RasterEdge(c[e], c[(e + 1) % 3]);
    }
}

void RasterTriangleToArea(SpanRows& rows, const Entity::Surface& t) { RasterTriangleToArea(rows, t.corners); }

void RasterTrianglesToArea(SpanRows& rows, const Point* triangles, int32_t count) {
    // Unlike RasterTriangleToArea this clears the whole set, so the rows then hold the given
    // triangles and nothing older.
    rows.Reset();
    AddTrianglesToArea(rows, triangles, count);
}

void AddTrianglesToArea(SpanRows& rows, const Point* triangles, int32_t count) {
    // A row keeps a single span from its leftmost to its rightmost sample. Triangles covering 2..4
    // and 8..9 of one row therefore give 2..9, and the gap counts as covered.
    for (int32_t i = 0; i < count; ++i) {
        const Point* c = triangles + 3 * i;
        rows.RasterEdge(c[0], c[1]);
        rows.RasterEdge(c[1], c[2]);
        rows.RasterEdge(c[2], c[0]);
    }
}

void RasterTrianglesWithHeights(bool second, const Point* triangles, int32_t count) {
    WorkArea& a = Area();
    SpanRows& rows = second ? a.second : a.main;
    std::vector<RowEndHeights>& heights = second ? a.secondHeights : a.mainHeights;
    // The reset comes before the test for a binding, so a call without a terrain leaves an empty
    // area and not a stale one.
    rows.Reset();
    if (!a.bound) return;
    ForEachTriangleRow(triangles, count, [&](const D3D9::Plane& plane, int32_t r, const RowSpan& span) {
        // A row's ends keep the height of the triangle that reaches furthest there.
        const RowSpan before = rows.Row(r);
        // The old span was copied first because these calls widen the row, and the tests below
        // compare against the ends as they were.
        rows.Include(span.first, r);
        rows.Include(span.last, r);
        RowEndHeights& ends = heights[size_t(r)];
        // On a tie the first end takes the later triangle, while the last end keeps the earlier
        // one. After 3..7, a span 3..9 replaces both heights and another 3..7 replaces just the
        // first.
        if (before.IsEmpty() || span.first <= before.first)
            ends.first = PlaneHeightAt(plane, span.first * kFlattenCell, r * kFlattenCell);
        if (before.IsEmpty() || span.last > before.last)
            ends.last = PlaneHeightAt(plane, span.last * kFlattenCell, r * kFlattenCell);
    });
}

void RasterTrianglesWithoutHeights(const Point* triangles, int32_t count) {
    WorkArea& a = Area();
    RasterTrianglesToArea(a.main, triangles, count);
    // Zeroed so that heights of an earlier RasterTrianglesWithHeights cannot be taken for those of
    // this area.
    std::fill(a.mainHeights.begin(), a.mainHeights.end(), RowEndHeights{});
}

// ---- Blocked samples ----

QAR::HierarchicalBitGrid32* BlockedGrid() { return Area().bound ? Area().blocked.get() : nullptr; }

bool IsSampleBlocked(int32_t x, int32_t y) {
    const WorkArea& a = Area();
    // A sample off the map counts as not blocked. The test uses the sample counts, as the grid
    // itself is rounded up to tiles and reaches further.
    if (!a.blocked || x < 0 || y < 0 || x >= a.w || y >= a.h) return false;
    return a.blocked->Get(uint32_t(y), uint32_t(x));
}

void SetSampleBlocked(int32_t x, int32_t y, bool value) {
    WorkArea& a = Area();
    if (!a.blocked || x < 0 || y < 0 || x >= a.w || y >= a.h) return;
    // The grid takes the row first, so y and x change places. The tile is not collapsed here;
    // CollapseBlockedGrid does that after a batch.
    a.blocked->Set(uint32_t(y), uint32_t(x), value);
}

void SetAreaBlocked(bool value) {
    WorkArea& a = Area();
    if (!a.blocked) return;
    int32_t begin = 0, end = 0;
    // Works on whatever the last rasterising left in main, so that must come first. The grid stays
    // uncollapsed.
    a.main.RowRange(begin, end);
    for (int32_t r = begin; r < end; ++r) {
        const RowSpan& span = a.main.Row(r);
        if (!span.IsEmpty()) MarkRun(*a.blocked, SampleRun{r, span.first, span.last}, value);
    }
}

void SetBlockedCells(const Point* triangles, int32_t count, bool value) {
    // This overwrites the main rows, so rasterise again before using FlattenArea.
    MarkTriangles(triangles, count, value);
    CollapseBlockedGrid();
}

void CollapseBlockedGrid() {
    if (Area().blocked) Area().blocked->CollapseAll();
}

// ---- Writers ----

void WriteTrianglePlanes(const Point* triangles, int32_t count, FlattenWriter writer) {
    WorkArea& a = Area();
    if (!a.bound || !a.blocked) return;
    uint16_t* real = a.terrain->GetHeightMap();
    uint16_t* visible = a.terrain->GetVisibleHeightMap();
    // A crossroad shapes its ground even where something is already fixed; the other writers leave
    // blocked samples at their height.
    const bool skipsBlocked = writer != FlattenWriter::Crossroad;
    // The two visible writers are previews: they leave the real heights alone and therefore fix no
    // ground.
    const bool marks = writer != FlattenWriter::VisibleRaise && writer != FlattenWriter::VisibleSet;
    ForEachTriangleRow(triangles, count, [&](const D3D9::Plane& plane, int32_t r, const RowSpan& span) {
        const size_t rowStart = size_t(r) * size_t(a.w);
        for (int32_t x = span.first; x <= span.last; ++x) {
            if (skipsBlocked && a.blocked->Get(uint32_t(r), uint32_t(x))) continue;
            // The plane is evaluated at the sample's world position, the index times the cell
            // size, and the result is brought into the 16-bit range of the maps.
            const uint16_t h = ClampHeight(PlaneHeightAt(plane, x * kFlattenCell, r * kFlattenCell));
            const size_t k = rowStart + size_t(x);
            switch (writer) {
                case FlattenWriter::Raise:
                    // Ground already above the plane stays: with a plane at 600, real 500 becomes
                    // 600 and real 700 is kept. Both maps get the value together.
                    if (real[k] < h) real[k] = visible[k] = h;
                    break;
                case FlattenWriter::Lower:
                    if (real[k] > h) real[k] = visible[k] = h;
                    break;
                case FlattenWriter::Set:
                case FlattenWriter::Crossroad:
                    real[k] = visible[k] = h;
                    break;
                case FlattenWriter::VisibleRaise:
                    // The comparison is with the real height, so an earlier preview does not
                    // count: real 500, visible 650 and plane 600 give visible 600.
                    if (real[k] < h) visible[k] = h;
                    break;
                case FlattenWriter::VisibleSet:
                    visible[k] = h;
                    break;
            }
        }
        // The row joins main even if its samples were blocked, because the blend works outwards
        // from the whole shaped area. Main is not cleared here, so rows from before the call
        // belong to the area as well.
        a.main.Include(span.first, r);
        a.main.Include(span.last, r);
        // Marking at once would make the next triangle, or a Lower that follows a Raise, skip the
        // samples they share.
        if (marks) a.pendingMarks.push_back(SampleRun{r, span.first, span.last});
    }, writer == FlattenWriter::Crossroad);
}

void CommitBlockedMarks() {
    WorkArea& a = Area();
    if (a.blocked)
        for (const SampleRun& run : a.pendingMarks) MarkRun(*a.blocked, run, true);
    // Cleared even without a grid, so no run can be applied to a terrain bound later.
    a.pendingMarks.clear();
}

template <int Real>
void FlattenTerrainOperation<Real>::Apply(TerrainModel& terrain) {
    m_changed = Box();
    // The terrain must be the one PrepareFlattening bound. Otherwise nothing is written and the
    // changed box stays empty.
    if (FlattenTerrain() != &terrain) return;
    if (m_second) {
        WriteTrianglePlanes(m_first, m_firstCount, Real ? FlattenWriter::Raise : FlattenWriter::VisibleRaise);
        WriteTrianglePlanes(m_second, m_secondCount, Real ? FlattenWriter::Lower : FlattenWriter::VisibleRaise);
    } else {
        WriteTrianglePlanes(m_first, m_firstCount, Real ? FlattenWriter::Set : FlattenWriter::VisibleSet);
    }
    CommitBlockedMarks();
    // The box covers the shaped area with its margins, so one invalidation serves both the planes
    // and the blend.
    m_changed = BlendAroundSpans(m_blurRadius, Real != 0);
    if (m_realm && !m_changed.IsEmpty()) m_realm->InvalidateGroundHeights(m_changed);
    // The visible writers mark nothing, so a preview has nothing to collapse.
    if (Real) CollapseBlockedGrid();
}

// The template's body is in this file, so both forms are instantiated here for the callers to
// link.
template class FlattenTerrainOperation<0>;
template class FlattenTerrainOperation<1>;

// ---- Blending ----

SpanRegion GetSpanRegion(int32_t radius) {
    WorkArea& a = Area();
    SpanRegion region;
    if (!a.bound) return region;
    const Box bounds = a.main.Bounds();
    // Bounds with min above max mean that no row is covered, and the default region tells callers
    // to stop.
    if (bounds.min.x > bounds.max.x || bounds.min.y > bounds.max.y) return region;
    region.x0 = bounds.min.x;
    region.x1 = bounds.max.x;
    region.y0 = bounds.min.y;
    region.y1 = bounds.max.y;
    radius = std::max(radius, 0);
    // The margins shrink at the map's border. With x0 = 3 and a radius of 5 the left margin is 2,
    // so the region starts at column 1; with 100 columns and x1 = 97 the right margin is 2 and it
    // ends at column 99.
    region.left = std::min(radius, region.x0 - 1);
    region.top = std::min(radius, region.y0 - 1);
    region.right = std::min(radius, a.w - region.x1 - 1);
    region.bottom = std::min(radius, a.h - region.y1 - 1);
    // Width and height are last minus first, one less than the count. A span 10..14 with margins
    // of 3 has width 10 and covers the 11 columns 7..17, so loops run up to and including Left() +
    // width.
    region.width = region.left + region.right + region.x1 - region.x0;
    region.height = region.top + region.bottom + region.y1 - region.y0;
    return region;
}

namespace {

// A packed bit mask over the region, filled a run of words at a time; cells outside read clear.
class RegionMask {
public:
    // The stride has a spare word when the width is a multiple of 64. A height of zero or less
    // allocates nothing.
    RegionMask(int32_t left, int32_t top, int32_t width, int32_t height)
        : m_left(left), m_top(top), m_width(width), m_height(height), m_stride(size_t(width) / 64 + 1),
          m_words(m_stride * size_t(std::max(height, 0)), 0) {}
    // Cells x0..x1 of row y, clipped to the region.
    void SetRun(int32_t y, int32_t x0, int32_t x1, bool value) {
        if (y < m_top || y >= m_top + m_height) return;
        // A run that lies wholly outside ends with x0 above x1, and the loop below does not run.
        x0 = std::max(x0, m_left) - m_left;
        x1 = std::min(x1, m_left + m_width - 1) - m_left;
        uint64_t* row = &m_words[size_t(y - m_top) * m_stride];
        for (int32_t x = x0; x <= x1;) {
            // For cells 60..70 the first step takes the 4 bits left in word 0 and the second takes
            // 7 bits of word 1.
            const int32_t bit = x & 63, n = std::min(64 - bit, x1 - x + 1);
            // A full word needs its own case, since shifting a 64-bit value by 64 is undefined.
            const uint64_t bits = (n == 64 ? ~0ull : ((1ull << n) - 1)) << bit;
            uint64_t& word = row[size_t(x) >> 6];
            word = value ? word | bits : word & ~bits;
            x += n;
        }
    }
    bool Test(int32_t x, int32_t y) const {
        x -= m_left;
        y -= m_top;
        // Cells outside read as clear, so they are neither blended nor averaged.
        if (x < 0 || y < 0 || x >= m_width || y >= m_height) return false;
        return (m_words[size_t(y) * m_stride + (size_t(x) >> 6)] >> (x & 63)) & 1;
    }

private:
    int32_t m_left, m_top, m_width, m_height;
    size_t m_stride;
    std::vector<uint64_t> m_words;
};

// The fringe of the main rows within the region: every sample within the margins of a covered
// one, less the covered ones.
RegionMask FringeMask(const SpanRegion& g) {
    SpanRows& rows = Area().main;
    const int32_t left = g.Left(), top = g.Top();
    int32_t begin = 0, end = 0;
    rows.RowRange(begin, end);
    // One is added because the region's width and height are differences and the mask takes
    // counts.
    RegionMask mask(left, top, g.width + 1, g.height + 1);
    // With margins of 2, a span 10..12 sets columns 8..14 in its own row and in the two rows on
    // either side.
    for (int32_t r = begin; r < end; ++r) {
        const RowSpan& span = rows.Row(r);
        if (span.IsEmpty()) continue;
        for (int32_t y = r - g.top; y <= r + g.bottom; ++y)
            mask.SetRun(y, span.first - g.left, span.last + g.right, true);
    }
    // The covered samples need a second pass: clearing them in the first would let the widened
    // block of a later row set them again.
    for (int32_t r = begin; r < end; ++r) {
        const RowSpan& span = rows.Row(r);
        if (!span.IsEmpty()) mask.SetRun(r, span.first, span.last, false);
    }
    return mask;
}

}  // namespace

Box BlendAroundSpans(int32_t radius, bool writeReal) {
    WorkArea& a = Area();
    const SpanRegion g = GetSpanRegion(radius);
    if (g.IsEmpty()) return Box();
    const int32_t left = g.Left(), top = g.Top();
    const int32_t right = left + g.width, bottom = top + g.height;  // edge columns and rows
    int32_t begin = 0, end = 0;
    a.main.RowRange(begin, end);

    const RegionMask mask = FringeMask(g);
    uint16_t* visible = a.terrain->GetVisibleHeightMap();
    uint16_t* real = a.terrain->GetHeightMap();
    const size_t w = size_t(a.w);
    auto blend = [&](size_t k, size_t inner, size_t outer) {
        // Three parts of the shaped side to two of the natural ground. With inner 1000 and ground
        // 500 the sample becomes 800, and the next one outwards 680, so the slope fades away from
        // the area.
        const uint16_t v = uint16_t((3 * int32_t(visible[inner]) + 2 * int32_t(real[outer])) / 5);
        visible[k] = v;
        // The real heights change just for a real operation; a preview can still be undone from
        // them.
        if (writeReal) real[k] = v;
    };

    // Rows that hold a span: outwards from both of its ends.
    for (int32_t r = std::max(begin, top); r < std::min(end, bottom + 1); ++r) {
        const RowSpan& span = a.main.Row(r);
        if (span.IsEmpty()) continue;
        const size_t row = size_t(r) * w;
        // The walk goes outwards because each sample uses the one just blended. It stops before
        // the region's edge column, which is read as the outer neighbour and keeps its height.
        for (int32_t x = span.first - 1; x > left; --x)
            if (mask.Test(x, r)) blend(row + size_t(x), row + size_t(x + 1), row + size_t(x - 1));
        for (int32_t x = span.last + 1; x < right; ++x)
            if (mask.Test(x, r)) blend(row + size_t(x), row + size_t(x - 1), row + size_t(x + 1));
    }
    // Columns: from the middle span row up, then down.
    const int32_t middle = g.y0 + (g.y1 - g.y0) / 2;
    // This pass fills the fringe above and below the spans. Samples beside a span were blended by
    // the row pass already and are blended again here, from the visible heights that pass left, so
    // the order of the passes affects the result.
    for (int32_t x = left + 1; x < right; ++x) {
        for (int32_t r = middle; r > top; --r)
            if (mask.Test(x, r))
                blend(size_t(r) * w + size_t(x), size_t(r + 1) * w + size_t(x), size_t(r - 1) * w + size_t(x));
        for (int32_t r = middle; r < bottom; ++r)
            if (mask.Test(x, r))
                blend(size_t(r) * w + size_t(x), size_t(r - 1) * w + size_t(x), size_t(r + 1) * w + size_t(x));
    }

    // Sample indices become world units here. The edge columns and rows are included although they
    // were not blended.
    const Box changed{Point{left * kFlattenCell, top * kFlattenCell, NoZ},
                      Point{right * kFlattenCell, bottom * kFlattenCell, NoZ}};
    // This informs the terrain alone; the realm's ground heights are invalidated by the
    // operation's Apply.
    a.terrain->InvalidateHeights(changed);
    return changed;
}

void RestoreVisibleHeights(int32_t radius) {
    WorkArea& a = Area();
    // The region is computed from main, so main must still hold the previewed area and the radius
    // must be no smaller than the one used for the blend.
    const SpanRegion g = GetSpanRegion(radius);
    if (g.IsEmpty()) return;
    const int32_t left = g.Left(), top = g.Top();
    const uint16_t* real = a.terrain->GetHeightMap();
    uint16_t* visible = a.terrain->GetVisibleHeightMap();
    // The region's edge column and row included: with radius 0 they are the span's own.
    for (int32_t r = top; r <= top + g.height; ++r) {
        const size_t k = size_t(r) * size_t(a.w) + size_t(left);
        std::copy_n(real + k, size_t(g.width) + 1, visible + k);
    }
    a.terrain->InvalidateHeights(Box{Point{left * kFlattenCell, top * kFlattenCell, NoZ},
                                     Point{(left + g.width) * kFlattenCell, (top + g.height) * kFlattenCell, NoZ}});
}

// ---- Placement heights ----

void GetSpanDeviation(int32_t offset, bool withSecond, int32_t& up, int32_t& down) {
    WorkArea& a = Area();
    // Both stay 0 when no terrain is bound or no row is covered.
    up = down = 0;
    if (!a.bound) return;
    const uint16_t* real = a.terrain->GetHeightMap();
    // The terrain minus the plane minus the offset at both ends of every row of a set.
    const auto visit = [&](SpanRows& rows, const std::vector<RowEndHeights>& heights, auto&& take) {
        int32_t begin = 0, end = 0;
        rows.RowRange(begin, end);
        for (int32_t r = begin; r < end; ++r) {
            const RowSpan& span = rows.Row(r);
            if (span.IsEmpty()) continue;
            const size_t row = size_t(r) * size_t(a.w);
            // A positive difference means ground above the plane: terrain 1200, plane 1000 and
            // offset 50 give 150. The sum is made in 64 bits, so a large offset cannot overflow
            // it.
            take(int64_t(real[row + size_t(span.first)]) - heights[size_t(r)].first - offset);
            take(int64_t(real[row + size_t(span.last)]) - heights[size_t(r)].last - offset);
        }
    };
    int32_t begin = 0, end = 0;
    a.second.RowRange(begin, end);
    // These extremes mark a side that met no row, and its output is then left at 0.
    int64_t hi = INT64_MIN, lo = INT64_MAX;
    if (withSecond && begin < end) {
        // The ground above the lowering planes pushes up, the ground below the raising ones down.
        visit(a.main, a.mainHeights, [&](int64_t d) { lo = std::min(lo, d); });
        visit(a.second, a.secondHeights, [&](int64_t d) { hi = std::max(hi, d); });
    } else {
        // With one set both sides come from the same rows: differences of 80 and -30 give up = 80
        // and down = 30. If the whole ground lies above the plane, down is negative.
        visit(a.main, a.mainHeights, [&](int64_t d) {
            hi = std::max(hi, d);
            lo = std::min(lo, d);
        });
    }
    if (hi != INT64_MIN) up = int32_t(std::clamp<int64_t>(hi, INT32_MIN, INT32_MAX));
    if (lo != INT64_MAX) down = int32_t(std::clamp<int64_t>(-lo, INT32_MIN, INT32_MAX));
}

bool GetNeighbourAverageHeight(int32_t tiles, int32_t& out) {
    WorkArea& a = Area();
    const SpanRegion g = GetSpanRegion(tiles);
    if (g.IsEmpty() || !a.blocked) return false;
    // The average takes just those fringe samples that are also blocked, so it follows ground
    // fixed by earlier buildings and roads and not the natural terrain.
    const RegionMask fringe = FringeMask(g);
    const uint16_t* real = a.terrain->GetHeightMap();
    int64_t sum = 0, count = 0;
    for (int32_t y = g.Top(); y <= g.Top() + g.height; ++y)
        for (int32_t x = g.Left(); x <= g.Left() + g.width; ++x)
            if (fringe.Test(x, y) && a.blocked->Get(uint32_t(y), uint32_t(x))) {
                sum += real[size_t(y) * size_t(a.w) + size_t(x)];
                ++count;
            }
    // Without a fixed neighbour out is left unchanged, and the caller must go by the result.
    if (count == 0) return false;
    out = int32_t(sum / count);
    return true;
}

void CheckBlockedSamples(const std::vector<Point>& entrances, int32_t& zmin, int32_t& zmax) {
    WorkArea& a = Area();
    if (!a.blocked) return;
    const uint16_t* real = a.terrain->GetHeightMap();
    // Blocked ground cannot be moved, so each such sample narrows the range. Heights 1000 and 1040
    // with a tolerance of 100 give zmax = 1000 and zmin = 940; heights 1000 and 1150 give zmin =
    // 1050 above zmax, which the caller takes as a refusal.
    const int32_t tolerance = Vars::const_PlaceBlockedTolerance.Get();
    const int32_t entranceTolerance = Vars::const_PlaceBlockedToleranceEntrnaces.Get();
    int32_t begin = 0, end = 0;
    a.main.RowRange(begin, end);
    for (int32_t r = begin; r < end; ++r) {
        const RowSpan& span = a.main.Row(r);
        for (int32_t x = span.first; x <= span.last; ++x) {
            if (!a.blocked->Get(uint32_t(r), uint32_t(x))) continue;
            const int32_t h = real[size_t(r) * size_t(a.w) + size_t(x)];
            // Entrances are given in sample indices, x as the column and y as the row, and not in
            // world units.
            const bool entrance = std::any_of(entrances.begin(), entrances.end(),
                                              [&](const Point& e) { return e.x == x && e.y == r; });
            zmax = std::min(zmax, h);
            zmin = std::max(zmin, h - (entrance ? entranceTolerance : tolerance));
        }
    }
}

// ---- Area tests ----

bool CheckTerrainTypesUnder(IFlattenRealm& realm, const std::vector<Entity::Surface>& triangles,
                            const std::vector<int32_t>& allowed) {
    PrepareFlattening(realm);
    const TerrainModel* terrain = FlattenTerrain();
    if (!terrain) return false;
    // The main rows are scratch for this test and are left empty at its end.
    SpanRows& rows = FlattenArea();
    const TerrainSizes& size = terrain->GetSizes();
    const uint8_t* types = terrain->GetTypeMap();
    // A percentage of the triangle's cells. With 10 and 25 covered cells the threshold is 250 /
    // 100 = 2, so one foreign cell passes and two fail.
    const int64_t tolerance = Vars::const_TerrainTypeCheckTolerance.Get();
    bool passed = true;
    for (const Entity::Surface& t : triangles) {
        // Each triangle is judged alone, so a small one on foreign ground is not outweighed by a
        // large one on allowed ground.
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
    rows.Reset();
    return passed;
}

bool IsAreaForcedImpassable() {
    WorkArea& a = Area();
    if (!a.bound) return false;
    const QAR::HierarchicalBitGrid64* impassable = a.terrain->GetGrid(tgForcedImpassable);
    const QAR::HierarchicalBitGrid64* passable = a.terrain->GetGrid(tgForcedPassable);
    // The impassable grid is needed for a hit, while the passable one is optional and cancels a
    // forced cell where it is set.
    if (!impassable) return false;
    const int32_t cellsX = a.terrain->GetPassCellsX(), cellsY = a.terrain->GetPassCellsY();
    const int32_t sub = kFlattenCell / kPassCellSize;
    int32_t begin = 0, end = 0;
    a.main.RowRange(begin, end);
    for (int32_t r = begin; r < end; ++r) {
        const RowSpan& span = a.main.Row(r);
        if (span.IsEmpty()) continue;
        // The 4 x 4 cells from a sample's corner; those of the last row and column lie past the grids.
        const int32_t y0 = r * sub, y1 = std::min(y0 + sub, cellsY);
        // x1 is exclusive: with 4 cells to a sample, a span 2..3 covers cells 8..15.
        const int32_t x0 = span.first * sub, x1 = std::min((span.last + 1) * sub, cellsX);
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1;) {
                // Whole tiles without a forced cell are passed over.
                const uint32_t side = QAR::HierarchicalBitGrid64::kTileSide;
                // With a side of 64, x = 70 gives a tile end of 128, or x1 if that is nearer. The
                // end lies beyond x, so the outer loop, which has no step of its own, moves on in
                // either branch.
                const int32_t tileEnd = std::min(int32_t((uint32_t(x) / side + 1) * side), x1);
                const uint32_t tile = (uint32_t(y) / side) * impassable->GetTilesPerRow() + uint32_t(x) / side;
                if (impassable->GetTileCode(tile) == QAR::HierarchicalBitGrid64::kClear) {
                    x = tileEnd;
                    continue;
                }
                for (; x < tileEnd; ++x)
                    if (impassable->Get(uint32_t(y), uint32_t(x)) &&
                        !(passable && passable->Get(uint32_t(y), uint32_t(x))))
                        return true;
            }
    }
    return false;
}

// ---- Placement height ----

namespace {

// Spots of the named types, by their type ids.
struct SpotTypes {
    // A negative id stands for a type that is not there, and the users of this table skip it.
    int32_t underwater, abovewater, aboveground;
    int32_t doors[7];
};
const SpotTypes& ZoneSpotTypes() {
    // Looked up per call: the spot type table is filled when the entities load.
    static SpotTypes types;
    types.underwater = GetSpotTypeId(QAR::StrID("Underwater"));
    types.abovewater = GetSpotTypeId(QAR::StrID("Abovewater"));
    types.aboveground = GetSpotTypeId(QAR::StrID("Aboveground"));
    const char* const doors[] = {"Door", "Workdoor", "Cardoor", "Cardoorenter", "Cardoorexit", "Visitdoor",
                                 "Generaldoor"};
    // The count 7 has to agree with the list above and with the doors array.
    for (size_t i = 0; i < 7; ++i) types.doors[i] = GetSpotTypeId(QAR::StrID(doors[i]));
    return types;
}

// The class entity's default-state spots of a type, placed like the object's footprint at its x
// and y with z 0.
void ZoneSpots(const Entity& entity, const BuildObjectInfo& info, int32_t type, PointVec& out) {
    // Cleared before any return, so the caller can reuse one vector and an empty result means that
    // the class has no such spot.
    out.clear();
    if (type < 0) return;
    int32_t first = -1, end = -1;
    // Both ends start at -1, so a range that is not filled in gives an empty loop.
    entity.GetSpotRange(GetDefaultStateIndex(), type, first, end);
    for (int32_t i = std::max(first, 0); i < end; ++i) out.push_back(entity.GetSpotPos(i));
    if (out.empty()) return;
    // Scaling, mirroring and rotating come before the move, as they work about the entity's own
    // origin; after it they would swing the spots across the map.
    ScalePoints(out, info.scale);
    if (info.mirrored) MirrorPoints(out);
    RotatePoints(out, info.angle, info.axis);
    // With z 0 the spots keep their height relative to the object, so water height less spot
    // height is directly a limit for the object's z.
    TranslatePoints(out, Point{info.pos.x, info.pos.y, 0});
}

// The height range an object may take, and the hint returned when it can take none.
struct ZoneLimits {
    // The extreme values mean no limit yet. The opposite extremes, zmin at INT32_MAX or zmax at
    // INT32_MIN, mean that no height will do.
    int32_t zmin = INT32_MIN;
    int32_t zmax = INT32_MAX;
    int32_t hint = NoZ;
    bool ok = true;
};

int32_t SpotZ(const Point& p) { return p.HasZ() ? p.z : 0; }

// Water mode: every spot must stand over ocean water. On success the water heights less the spot
// heights give the limit (upper from the smallest, lower from the largest); otherwise the first
// offending spot gives the hint, and the placement stays possible elsewhere only when that spot is
// on dry ground or over the ocean.
void SampleWaterZone(const TerrainModel& terrain, const PointVec& spots, bool upper, ZoneLimits& z) {
    if (spots.empty()) return;
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (const Point& s : spots) {
        if (!terrain.IsOceanWater(s)) {
            if (upper)
                z.zmax = INT32_MIN;
            else
                z.zmin = INT32_MAX;
            z.hint = SampleSurfaceHeight(terrain, s);
            z.ok = z.ok && (!terrain.IsUnderWater(s) || terrain.IsOceanCell(s.x, s.y));
            return;
        }
        // With water at 2000 and spots at 150 and 300 the differences are 1850 and 1700. As an
        // upper limit 1700 keeps the higher spot from rising above the water; as a lower limit
        // 1850 keeps the lower spot from sinking below it.
        const int64_t d = int64_t(SampleWaterHeight(terrain, s)) - SpotZ(s);
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    if (upper) {
        // Each call can narrow the range but not widen what another spot type set.
        z.zmax = int32_t(std::min<int64_t>(z.zmax, lo));
        if (z.hint == NoZ) z.hint = int32_t(hi);
    } else {
        z.zmin = int32_t(std::max<int64_t>(z.zmin, hi));
    }
}

// The walkable height at a point: the walkable surfaces when they serve a realm, else the terrain.
int32_t WalkableHeightAt(const TerrainModel& terrain, const Point& p) {
    return WalkableSurfaces::IsBound() ? WalkableSurfaces::GetHeight(p.x, p.y, false)
                                       : int32_t(SampleTerrainHeight(terrain, p));
}

// Ground mode: how many points stand lower than the water there; the first of them and every later
// one whose water lies below the limit so far raise the lower limit above its water. Returns the
// number of points under water.
size_t SampleGroundZone(const TerrainModel& terrain, const PointVec& points, int64_t& limit) {
    size_t wet = 0;
    // Without a wet point the limit keeps this value, so callers use it just when the count is
    // above 0.
    limit = INT64_MIN;
    for (const Point& p : points) {
        const int32_t water = SampleWaterHeight(terrain, p);
        // Ground level with the water counts as dry.
        if (WalkableHeightAt(terrain, p) >= water) continue;
        ++wet;
        if (wet == 1 || water < limit) limit = std::max<int64_t>(limit, int64_t(SpotZ(p)) + water + 1);
    }
    return wet;
}

PlaceHeight Placed(int32_t height, int32_t deviation) { return PlaceHeight{true, height, deviation, false}; }
// A refusal carries its hint in the height field, so callers must check the success flag before
// they use the height.
PlaceHeight Refused(int32_t hint, bool unfitSpot = false) { return PlaceHeight{false, hint, 0, unfitSpot}; }

}  // namespace

PlaceHeight FindPlaceHeight(GameObject& object, IFlattenRealm& realm, int32_t maxDiversion,
                            int32_t (*waterLevel)(const TerrainModel& terrain)) {
    // The model is used untested, so the realm must have a terrain. The method narrows one range
    // zmin..zmax step by step, refuses as soon as a step rules the place out, and then picks a
    // height inside the range. It leaves the object's footprint in the shared rows.
    TerrainModel& terrain = *realm.GetTerrainModel();

    const BuildObjectInfo info = GetBuildObjectInfo(object);
    const int32_t D = maxDiversion;
    Point render;
    object.GetVisualPos(render, object.GetAnimTime(), false);
    const int32_t ground = SampleTerrainHeight(terrain, render);

    // 1. The zone spots' limits.
    ZoneLimits z;
    bool hasZoneSpots = false;
    const SpotTypes& types = ZoneSpotTypes();
    // A class without static data or an entity has no zone spots and goes by the water rules of
    // step 5.
    const StaticClassData* data = FindStaticClassData(info.classId);
    if (data && data->entity) {
        PointVec spots;
        ZoneSpots(*data->entity, info, types.underwater, spots);
        hasZoneSpots |= !spots.empty();
        SampleWaterZone(terrain, spots, true, z);
        ZoneSpots(*data->entity, info, types.abovewater, spots);
        hasZoneSpots |= !spots.empty();
        SampleWaterZone(terrain, spots, false, z);
        ZoneSpots(*data->entity, info, types.aboveground, spots);
        hasZoneSpots |= !spots.empty();
        int64_t limit = 0;
        const size_t wet = SampleGroundZone(terrain, spots, limit);
        // More than half must be wet to rule the place out: 3 of 5 do, while 2 of 4 just apply the
        // limit.
        if (wet * 2 > spots.size())
            z.zmin = INT32_MAX;
        else if (wet > 0)
            z.zmin = int32_t(std::clamp<int64_t>(std::max<int64_t>(z.zmin, limit), INT32_MIN, INT32_MAX));
    }
    const bool zminIsHeight = z.zmin != INT32_MIN && z.zmin != INT32_MAX;
    if (hasZoneSpots && !(z.ok && zminIsHeight && int64_t(z.zmin) - 2 * int64_t(D) <= z.zmax))
        return Refused(z.hint != NoZ ? z.hint : ground, !z.ok);

    // 2. The surfaces to flatten.
    PrepareFlattening(realm);
    SurfaceCollection surfaces;
    CollectObjectSurfaces(object, terrain, surfaces,
                          (1u << kSurfaceKindMinHeight) | (1u << kSurfaceKindMaxHeight) | (1u << kSurfaceKindBuild) |
                              (1u << kSurfaceKindBlockPass),
                          0, true);
    // The first kind with surfaces is taken: minimum height, then build, then block-pass. The
    // maximum-height surfaces stay apart as the second set.
    int primaryKind = kSurfaceKindMinHeight;
    if (surfaces.counts[primaryKind] == 0) primaryKind = kSurfaceKindBuild;
    if (surfaces.counts[primaryKind] == 0) primaryKind = kSurfaceKindBlockPass;
    const std::vector<Point>& primary = surfaces.points[primaryKind];
    const std::vector<Point>& secondary = surfaces.points[kSurfaceKindMaxHeight];
    const int32_t primaryCount = int32_t(primary.size() / 3), secondaryCount = int32_t(secondary.size() / 3);
    if (primaryCount == 0) {
        // With nothing to flatten the object simply stands on the ground, unless water lies within
        // its radius.
        if (terrain.IsWaterInRange(render, object.GetRadius())) return Refused(ground);
        return Placed(ground, 0);
    }

    // 3. Rasterised with their plane heights where the deviation needs them.
    const bool withSecond = secondaryCount > 0;
    // Cleared even without maximum-height surfaces, so that no rows of an earlier object stay in
    // the second set.
    SecondFlattenArea().Reset();
    if (withSecond) RasterTrianglesWithHeights(true, secondary.data(), secondaryCount);
    if (withSecond || !hasZoneSpots)
        RasterTrianglesWithHeights(false, primary.data(), primaryCount);
    else
        RasterTrianglesWithoutHeights(primary.data(), primaryCount);

    // 4. Forced impassable ground.
    if (IsAreaForcedImpassable()) return Refused(ground);

    // 5. Water and blocked samples.
    const int32_t F = render.HasZ() ? render.z : ground;
    if (!hasZoneSpots) {
        PointVec ends;
        SpanRows& rows = FlattenArea();
        const std::vector<RowEndHeights>& heights = FlattenAreaHeights();
        int32_t begin = 0, end = 0;
        rows.RowRange(begin, end);
        for (int32_t r = begin; r < end; ++r) {
            const RowSpan& span = rows.Row(r);
            if (span.IsEmpty()) continue;
            ends.push_back(Point{span.first * kFlattenCell, r * kFlattenCell, F - heights[size_t(r)].first});
            ends.push_back(Point{span.last * kFlattenCell, r * kFlattenCell, F - heights[size_t(r)].last});
        }
        // Just the count is used here; the lower limit comes from the water level below.
        int64_t limit = 0;
        if (SampleGroundZone(terrain, ends, limit) * 2 > ends.size())
            return Refused(z.hint != NoZ ? z.hint : ground);
        // Without zone spots the object must stand at least 50 above the level the caller's
        // function reports.
        z.zmin = std::max(z.zmin, waterLevel(terrain) + 50);
    }
    PointVec entrances;
    for (const int32_t type : types.doors) {
        if (type < 0) continue;
        int32_t first = -1, end = -1;
        object.GetSpotRange(type, first, object.m_state, end);
        for (int32_t i = std::max(first, 0); i < end; ++i) {
            Point at;
            object.GetSpotPos(i, at);
            // The four samples at the corners of the door's cell count as entrance: a door 2.5
            // cells along x takes columns 2 and 3.
            const int32_t x = at.x / kFlattenCell, y = at.y / kFlattenCell;
            entrances.insert(entrances.end(), {Point{x, y, NoZ}, Point{x, y + 1, NoZ}, Point{x + 1, y + 1, NoZ},
                                               Point{x + 1, y, NoZ}});
        }
    }
    CheckBlockedSamples(entrances, z.zmin, z.zmax);
    // From here on zmin <= zmax holds, which the std::clamp calls below require.
    if (z.zmax < z.zmin) return Refused(ground);

    // 6. The level of the flattened ground next to it.
    int32_t G = 0;
    bool hasG = GetNeighbourAverageHeight(Vars::const_PlaceNeightboursTiles.Get(), G);
    // The neighbours' level is a wish, so it is brought into the permitted range first.
    if (hasG) G = std::clamp(G, z.zmin, z.zmax);

    // 7. The height that keeps the ground's moves smallest.
    int64_t up = 0, down = 0, height = 0;
    if (withSecond) {
        int64_t o = 0;
        // Starts from the smallest offset that brings the current height into the range.
        if (F < z.zmin) o = int64_t(z.zmin) - F;
        else if (F > z.zmax) o = int64_t(z.zmax) - F;
        for (int i = 0; i < 5; ++i) {
            int32_t u = 0, d = 0;
            GetSpanDeviation(int32_t(o), true, u, d);
            up = u;
            down = d;
            if (std::abs(up - down) < 5) break;
            const int64_t previous = o;
            // Half the imbalance evens the two sides: up 80 and down 20 move the offset by 30 and
            // leave 50 each. The clamp can prevent that, and the loop ends once it leaves the
            // offset unchanged.
            o += (up - down) / 2;
            o = std::clamp<int64_t>(F + o, z.zmin, z.zmax) - F;
            if (o == previous) break;
        }
        height = F + o;
    } else {
        int32_t u = 0, d = 0;
        // One measurement at offset 0 is enough here, since another height shifts both sides by a
        // known amount.
        GetSpanDeviation(0, false, u, d);
        up = u;
        down = d;
        // The neighbours' level is preferred, and without it the middle is taken: F = 1000, up 80
        // and down 20 give 1030. If that level would move the ground further than D, it shifts
        // just enough: with level 1000 and D = 40 the height becomes 1040, where up is 40.
        int64_t g = G;
        if (!hasG)
            g = (2 * int64_t(F) + up - down) / 2;
        else if (D < up + F - g)
            g = up + F - D;
        else if (D < down + g - F)
            g = F + D - down;
        height = std::clamp<int64_t>(g, z.zmin, z.zmax);
        // The deviations were measured at F, so they are restated for the chosen height: at 1030
        // the 80 and 20 become 50 and 50.
        up += F - height;
        down += height - F;
    }

    // 8. Within the range, and the ground moved no further than allowed.
    if (height < z.zmin || height > z.zmax || uint16_t(std::abs(up)) > D || uint16_t(std::abs(down)) > D)
        return Refused(z.zmax);
    // The reported deviation is the larger of the two moves, so 50 up and 20 down give 50.
    return Placed(int32_t(height), int32_t(std::max(std::abs(up), std::abs(down))));
}

}  // namespace VYK
