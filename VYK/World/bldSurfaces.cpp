// Building footprints of classes and objects, their comparison and block-pass outlines.
#include "VYK/World/bldSurfaces.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "QAR/crGeometry.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/World/gridOps.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trSample.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geStaticClassData.h"

namespace VYK {

using QAR::Box;
using QAR::NoZ;
using QAR::Point;

namespace {

// Builds the polygons and octagon bounds by which placed things are compared, first per class in
// class coordinates, then per object by transforming a copy. The path for an object runs from its
// placement info through the class cache to the transform, unless a terrain-cut outline, already
// in world coordinates, replaces the build polygon. Bounds are derived from the polygons and have
// to be rebuilt after these change. Class records, build shapes and outlines each live in an
// unlocked function-local static, so one thread has to own all of this.
const QAR::StrID& ShapeshifterClassId() {
    static const QAR::StrID id("ShapeshifterClass");
    return id;
}
const QAR::StrID& UnitClassId() {
    static const QAR::StrID id("Unit");
    return id;
}

// A std::map keeps its nodes in place when others are inserted, so a reference to one class record
// survives the building of further classes.
std::map<QAR::StrID, BuildSurfaces>& ClassCache() {
    static std::map<QAR::StrID, BuildSurfaces> cache;
    return cache;
}

// Appends without removing duplicates: triangles that share an edge repeat its corners, and the
// hull taken afterwards sorts that out.
void AddCorners(const std::vector<Entity::Surface>& surfaces, PointVec& out) {
    for (const Entity::Surface& s : surfaces) out.insert(out.end(), std::begin(s.corners), std::end(s.corners));
}

// A normalised convex hull of the points.
PointVec HullOf(const PointVec& points) {
    PointVec hull;
    ConvexHull(points, hull);
    NormalizeBuildPolygon(hull);
    return hull;
}

// The four corners of the union of the bounding boxes of every valid state.
PointVec StateRectangle(const Entity& entity) {
    std::vector<int32_t> states;
    entity.GetValidStates(states);
    bool any = false;
    Point lo, hi;
    for (int32_t index : states) {
        Point mn, mx;
        if (!entity.GetStateBBox(index, mn, mx)) continue;
        // The first usable box seeds both bounds, so the union doesn't depend on what a default
        // Point holds.
        if (!any) {
            lo = mn;
            hi = mx;
            any = true;
            continue;
        }
        lo = Point{std::min(lo.x, mn.x), std::min(lo.y, mn.y), std::min(lo.z, mn.z)};
        hi = Point{std::max(hi.x, mx.x), std::max(hi.y, mx.y), std::max(hi.z, mx.z)};
    }
    // Only a union without extent in both directions is dropped. One that is flat in a single
    // direction, such as 0 wide and 40 deep, still gives four corners.
    if (!any || (lo.x == hi.x && lo.y == hi.y)) return {};
    // The corners run round the rectangle, and only the first carries the lowest height.
    return {Point{lo.x, lo.y, lo.z}, Point{lo.x, hi.y, NoZ}, Point{hi.x, hi.y, NoZ}, Point{hi.x, lo.y, NoZ}};
}

void MakeUnitSquare(BuildSurfaces& s) {
    s.build = {Point{0, 0, NoZ}, Point{0, 1, NoZ}, Point{1, 1, NoZ}, Point{1, 0, NoZ}};
}

// The order of steps counts: the border is applied to the build hull before the walk polygon can
// take its place, so a footprint borrowed from the walk surfaces gets no border. Without a default
// state all four lists stay empty and the unit square ends up as the build polygon.
void BuildClassSurfaces(const Entity& entity, BuildSurfaces& s) {
    s = BuildSurfaces{};
    const Entity::State* state = entity.GetState(true, GetDefaultStateIndex());
    PointVec build, blockpass, walk, terrain;
    if (state) {
        AddCorners(state->surfaces[kSurfaceKindBuild], build);
        AddCorners(state->surfaces[kSurfaceKindBlockPass], blockpass);
        AddCorners(state->surfaces[kSurfaceKindWalk], walk);
        AddCorners(state->surfaces[kSurfaceKindTerrain], terrain);
    }
    // Block-pass surfaces stand in only when there are no build surfaces at all; the two are not
    // mixed.
    ConvexHull(build.empty() ? blockpass : build, s.build);
    // Each class takes half the border, so two neighbours account for it together: 100 gives 50
    // each. The integer division drops an odd unit, and a border of 1 gives 0 and skips the step.
    if (const int32_t border = Vars::const_PlaceBorder.Get() / 2; border != 0 && !s.build.empty()) {
        PointVec grown;
        QAR::OffsetConvexPoly2D(s.build.data(), int(s.build.size()), border, grown);
        s.build = std::move(grown);
    }
    NormalizeBuildPolygon(s.build);
    s.walk = HullOf(walk);
    if (s.build.empty()) s.build = s.walk;
    s.terrain = HullOf(terrain);
    s.stateRect = StateRectangle(entity);
    UpdateBuildBoxes(s, true, true);
    if (s.box.IsEmpty()) {
        MakeUnitSquare(s);
        UpdateBuildBoxes(s, true, true);
    }
}

// The same points go into both boxes, which together bound an octagon: (30, 10) enters the second
// one as (40, 20).
void AddToBoxes(const PointVec& points, BuildSurfaces& s) {
    for (const Point& p : points) {
        s.box.AddPoint(p);
        s.diagonal.AddPoint(Point{p.x + p.y, p.x - p.y, p.z});
    }
}

// Scale, mirror, turn and move: class coordinates to world coordinates.
void TransformPolygon(PointVec& points, const BuildObjectInfo& info) {
    // The move has to come last, since a turn after it would swing the polygon round the world's
    // origin. Mirroring comes before the turn so that it flips the shape along its own axes and
    // not its heading.
    if (points.empty()) return;
    ScalePoints(points, info.scale);
    if (info.mirrored) MirrorPoints(points);
    RotatePoints(points, info.angle, info.axis);
    TranslatePoints(points, info.pos);
}

// Truncates to whole degrees, then wraps into 0..359. For -90 arc minutes the quotient is -1,
// which becomes 359; 21660 gives 361, which becomes 1.
int32_t DegreesOf(int32_t arcMinutes) {
    const int32_t e = arcMinutes / 60;
    return ((e % 360) + 360) % 360;
}

}  // namespace

// ---- Objects ----

BuildObjectInfo GetBuildObjectInfo(const GameObject& object) {
    BuildObjectInfo info;
    info.object = &object;
    info.classId = object.GetClassName();
    // A shapeshifter without the field keeps its own class.
    if (IsKindOf(info.classId, ShapeshifterClassId())) {
        // The script field is read through the object's table, which the read does not change.
        if (const char* current = const_cast<GameObject&>(object).GetLuaFieldString("current_class"))
            info.classId = QAR::StrID(current);
    }
    object.GetVisualPos(info.pos, object.GetAnimTime(), false);
    const GameObjectEx* ex = object.Ex();
    const Orientation& o = ex->m_pParent ? ex->m_cachedAttachOrient : object.m_Orientation;
    info.angle = DegreesOf(o.angle);
    info.axis = Point{o.x, o.y, o.z};
    info.scale = object.m_scale;
    info.mirrored = (object.GetFlags() & gofMirrored) != 0;
    return info;
}

// A class without data or entity leaves all polygons empty and ends as a point octagon at the
// position. The info may come without an object; then only the terrain-cut outline is ruled out.
BuildSurfaces GetObjectBuildSurfaces(const BuildObjectInfo& info) {
    BuildSurfaces s;
    const StaticClassData* data = FindStaticClassData(info.classId);
    if (data && data->entity) {
        bool transform = true;
        // Units get an octagon built round the origin and skip the class record, so their walk,
        // terrain and state polygons stay empty.
        if (IsKindOf(info.classId, UnitClassId())) {
            Box box, diagonal;
            PointOctagon(Point{0, 0, NoZ}, box, diagonal);
            GrowOctagon(box, diagonal, std::min(data->radius, 1) + Vars::const_UnitsPlaceBorder.Get());
            OctagonPoints(box, diagonal, s.build);
        } else {
            // Has to be a copy: the transform below works in place and would otherwise spoil the
            // cached class record.
            s = GetClassBuildSurfacesCopy(*data);
            const TerrainModel* terrain = (data->classflags & cf3DBlockPass) ? GetGridTerrain().terrain : nullptr;
            PointVec hull;
            // A hull of one or two points is padded with its first point, {A, B} becoming {A, B,
            // A}, to keep the rule of three points or more. Being in world coordinates already, it
            // must not be transformed a second time.
            if (terrain && info.object && GetObjectBlockpassHull(*terrain, *info.object, hull)) {
                while (hull.size() < 3) hull.push_back(hull.front());
                s.build = std::move(hull);
                transform = false;
            }
        }
        if (transform) {
            for (PointVec* polygon : {&s.build, &s.walk, &s.terrain, &s.stateRect}) TransformPolygon(*polygon, info);
            NormalizeBuildPolygon(s.build);
            NormalizeBuildPolygon(s.walk);
            NormalizeBuildPolygon(s.terrain);
        }
    }
    UpdateBuildBoxes(s, true, true);
    // The height range takes in the build and walk polygons only; the terrain polygon widens the
    // boxes but not the heights.
    s.minZ = s.maxZ = NoZ;
    PointsZRange(s.build, s.minZ, s.maxZ);
    PointsZRange(s.walk, s.minZ, s.maxZ);
    // Without any polygon the object still gets a place and a height, so comparisons have
    // something to test.
    if (s.box.IsEmpty()) {
        PointOctagon(info.pos, s.box, s.diagonal);
        s.minZ = s.maxZ = info.pos.z;
    }
    return s;
}

BuildSurfaces GetObjectBuildSurfaces(const GameObject& object) {
    return GetObjectBuildSurfaces(GetBuildObjectInfo(object));
}

// ---- Classes ----

const BuildSurfaces& GetClassBuildSurfaces(QAR::StrID classId) {
    // A miss inserts an empty record. As the empty box is the mark for "not built", a class that
    // has no entity yet is tried again on each call and built once it has one.
    BuildSurfaces& s = ClassCache()[classId];
    if (s.box.IsEmpty()) {
        const StaticClassData* data = FindStaticClassData(classId);
        if (data && data->entity) BuildClassSurfaces(*data->entity, s);
    }
    return s;
}

BuildSurfaces GetClassBuildSurfacesCopy(const StaticClassData& data) {
    if (!data.entity) return BuildSurfaces{};
    return GetClassBuildSurfaces(data.classId);
}

// References handed out by GetClassBuildSurfaces dangle after this call.
void ClearClassBuildSurfaces() { ClassCache().clear(); }

// ---- Comparison and boxes ----

bool BuildSurfacesIntersect(const BuildSurfaces& a, const BuildSurfaces& b, bool checkHeight, bool extended) {
    // Bodies that overlap by up to 10 units in height count as stacked, not colliding. With a
    // reaching up to 100, b starting at 90 passes clear and b starting at 89 goes on to the
    // polygon tests. A missing height skips the test, and 64 bits keep the sum from overflowing.
    if (checkHeight) {
        if (b.minZ != NoZ && a.maxZ != NoZ && int64_t(b.minZ) + 10 >= a.maxZ) return false;
        if (a.minZ != NoZ && b.maxZ != NoZ && int64_t(a.minZ) + 10 >= b.maxZ) return false;
    }
    // Cheap rejection by both boxes of the octagon. Growing the boxes beforehand loosens only this
    // step, since the polygons keep their size.
    if (!Box::Overlap(a.box, b.box) || !Box::Overlap(a.diagonal, b.diagonal)) return false;
    if (PolygonsIntersect(a.build, b.build)) return true;
    // The extended pairs start from a's state rectangle and terrain polygon, so the order of the
    // arguments matters.
    if (!extended) return false;
    return PolygonsIntersect(a.stateRect, b.stateRect) || PolygonsIntersect(a.stateRect, b.build) ||
           PolygonsIntersect(a.terrain, b.terrain) || PolygonsIntersect(a.terrain, b.build) ||
           PolygonsIntersect(a.terrain, b.stateRect);
}

void GrowBuildBoxes(BuildSurfaces& s, int32_t d) { GrowOctagon(s.box, s.diagonal, d); }

// Starts from empty boxes, which discards an earlier growth, so GrowBuildBoxes belongs after this
// call. The state rectangle is never included.
void UpdateBuildBoxes(BuildSurfaces& s, bool withWalk, bool withTerrain) {
    s.box = Box{};
    s.diagonal = Box{};
    AddToBoxes(s.build, s);
    if (withWalk) AddToBoxes(s.walk, s);
    if (withTerrain) AddToBoxes(s.terrain, s);
}

// ---- Build shapes ----

namespace {

std::map<int32_t, BuildShape>& Shapes() {
    static std::map<int32_t, BuildShape> shapes;
    return shapes;
}

}  // namespace

// The builder runs only for a new key and fills the entry in place. A first request with a null
// builder stores an empty shape, and later requests return that one without calling their builder
// until the shapes are cleared.
const BuildShape& GetBuildShape(int32_t key, BuildShapeBuilder builder, void* context) {
    auto [it, fresh] = Shapes().try_emplace(key);
    if (fresh && builder) builder(key, it->second, context);
    return it->second;
}

void ClearBuildShapes() { Shapes().clear(); }

// ---- Sample points under footprints ----

namespace {

// Points along the closed octagon from its last corner, every step units along each edge.
void WalkOctagon(const PointVec& corners, int32_t step, PointVec& out) {
    // Each edge adds its start and inner points but not its end, which the next edge adds. An edge
    // of 250 with step 100 gives points at 0, 100 and 200. Corners that coincide are added once,
    // and a zero-length edge never reaches the division.
    const size_t n = corners.size();
    for (size_t i = 0; i < n; ++i) {
        const Point& p = corners[(i + n - 1) % n];
        const Point& q = corners[i];
        if (out.empty() || out.back() != p) out.push_back(p);
        const Point d = Point{q.x - p.x, q.y - p.y, NoZ};
        const int64_t length = int64_t(QAR::IntSqrt64(d.Len2DSquared()));
        for (int64_t k = step; k < length; k += step)
            out.push_back(Point{int32_t(p.x + d.x * k / length), int32_t(p.y + d.y * k / length), p.z});
    }
}

// Ties keep the earlier vertex; a polygon without heights gives NoZ.
int32_t NearestZ(const PointVec& polygon, const Point& p) {
    int32_t z = NoZ;
    uint64_t best = UINT64_MAX;
    for (const Point& q : polygon) {
        if (!q.HasZ()) continue;
        const uint64_t d = q.Dist2DSquared(p);
        if (d < best) {
            best = d;
            z = q.z;
        }
    }
    return z;
}

bool HasArea(const Box& box) { return box.max.x > box.min.x && box.max.y > box.min.y; }

// Takes the boxes by value because it shrinks them ring by ring.
void CollectRings(const BuildSurfaces& s, Box box, Box diagonal, PointVec& points) {
    if (!HasArea(box)) return;
    PointVec corners;
    OctagonPoints(box, diagonal, corners);
    for (Point& c : corners) c.z = NearestZ(s.build, c);
    // When one corner finds no height, no vertex of the build polygon has one, so testing the
    // first is enough.
    if (!corners[0].HasZ()) return;
    const int32_t ringZ = corners[0].z;
    WalkOctagon(corners, 100, points);
    for (;;) {
        const int32_t w = std::max(box.max.x - box.min.x, 0), h = std::max(box.max.y - box.min.y, 0);
        if (w < 400 || h < 400) break;
        // The inset per side is 200 plus half of what exceeds a multiple of 200, so the first step
        // absorbs the remainder. A width of 700 is drawn in by 250 a side to 200; 1000 goes by 200
        // a side to 600, then to 200.
        const int32_t sx = (w % 200 + 401) / 2, sy = (h % 200 + 401) / 2;
        TightenOctagon(box, diagonal);
        box.Grow(-sx, -sy, NoZ);
        // The diagonal box is drawn in along with the sides: insets of 200 and 200 give 456 in its
        // x + y and x - y units.
        const int32_t g = int32_t(int64_t(sx + sy) * 114 / 100);
        diagonal.Grow(-g, -g, NoZ);
        TightenOctagon(box, diagonal);
        if (!HasArea(box)) break;
        OctagonPoints(box, diagonal, corners);
        for (Point& c : corners) c.z = ringZ;
        WalkOctagon(corners, 200, points);
    }
}

}  // namespace

void CollectWalkablePlacePoints(const GameObject& object, int32_t grow, PointVec& out) {
    BuildObjectInfo info = GetBuildObjectInfo(object);
    // With the position's height at 0, the points' heights are relative to the object.
    info.pos.z = 0;
    BuildSurfaces s = GetObjectBuildSurfaces(info);
    // Rebuilt from the build polygon alone, so walk and terrain polygons do not widen the outline.
    // This has to come before the growth, which it would reset.
    UpdateBuildBoxes(s, false, false);
    // Without a grow the outline is drawn in a little, so what only touches the edge stays out.
    GrowBuildBoxes(s, grow == 0 ? -5 : grow);
    CollectRings(s, s.box, s.diagonal, out);
}

// ---- Block-pass outlines ----

namespace {

constexpr int32_t kHullCell = 50;

// Outlines of one terrain: the points of every object's run, and the runs by object. Runs are kept
// here and not in the object's user word, which also holds user radii and script values.
struct HullStore {
    int32_t terrainId = -1;
    size_t capacity = 20000;
    PointVec points;
    // Half-open index ranges into points. The key is a bare address, so a run has to be forgotten
    // before that memory can hold another object.
    std::unordered_map<const GameObject*, std::pair<uint32_t, uint32_t>> runs;  // begin, end
    SpanRows raster{kHullCell};
};

HullStore& Hulls() {
    static HullStore store;
    return store;
}

// All runs belong to one terrain, so another id drops them and resizes the raster to four rows and
// four columns per terrain cell.
void Rebind(HullStore& store, const TerrainModel& terrain) {
    if (store.terrainId == terrain.GetUniqueId()) return;
    const TerrainSizes& size = terrain.GetSizes();
    store.terrainId = terrain.GetUniqueId();
    store.raster.Resize(size.h * 4, size.w * 4);
    store.points.clear();
    store.runs.clear();
}

bool AboveTerrain(const TerrainModel& terrain, const Point& p) {
    return p.HasZ() && p.z > int32_t(SampleTerrainHeight(terrain, p));
}

// Adds the raster points of the triangle where its plane stands on or above terrain and water:
// along the whole first and last rows, and at both ends of every row between.
void SampleBlockpassTriangle(const TerrainModel& terrain, const Entity::Surface& t, SpanRows& raster,
                             PointVec& out) {
    const Point* c = t.corners;
    // A triangle is dropped early when no corner is above the ground. Water is not considered
    // until the single points are tested.
    if (!AboveTerrain(terrain, c[0]) && !AboveTerrain(terrain, c[1]) && !AboveTerrain(terrain, c[2])) return;
    const int32_t lo = std::min({c[0].y, c[1].y, c[2].y}), hi = std::max({c[0].y, c[1].y, c[2].y});
    // One spare row on either side covers the truncating division, clipped to the raster: y from
    // 120 to 260 gives the rows 1 to 6.
    const int32_t begin = std::max(lo / kHullCell - 1, 0), end = std::min(hi / kHullCell + 2, raster.GetRowCount());
    // The raster is shared by all triangles, so its rows are emptied before and after use;
    // leftover spans would merge into the next triangle.
    raster.ResetRange(begin, end);
    raster.RasterEdgeSamples(c[0], c[1]);
    raster.RasterEdgeSamples(c[1], c[2]);
    raster.RasterEdgeSamples(c[2], c[0]);
    const D3D9::Plane plane = TrianglePlane(c[0], c[1], c[2]);
    const auto visit = [&](int32_t col, int32_t row) {
        const int32_t x = col * kHullCell, y = row * kHullCell;
        if (PlaneHeightAt(plane, x, y) >= int32_t(SampleSurfaceHeight(terrain, x, y))) out.push_back(Point{x, y, NoZ});
    };
    int32_t firstRow = -1, lastRow = -1;
    for (int32_t row = begin; row < end; ++row) {
        if (raster.Row(row).IsEmpty()) continue;
        if (firstRow < 0) firstRow = row;
        lastRow = row;
    }
    for (int32_t row = firstRow; firstRow >= 0 && row <= lastRow; ++row) {
        const RowSpan& r = raster.Row(row);
        if (r.IsEmpty()) continue;
        if (row == firstRow || row == lastRow) {
            for (int32_t col = r.first; col <= r.last; ++col) visit(col, row);
        } else {
            visit(r.first, row);
            // A row one column wide would otherwise yield its point twice.
            if (r.last != r.first) visit(r.last, row);
        }
    }
    raster.ResetRange(begin, end);
}

// Drops the points of runs whose objects have gone.
void Compact(HullStore& store) {
    // ForgetBlockpassHull erases only the run and leaves its points behind. Copying just the
    // points that a run still refers to reclaims that space, and each run is pointed at its new
    // range.
    PointVec kept;
    kept.reserve(store.points.size());
    for (auto& [object, run] : store.runs) {
        const uint32_t begin = uint32_t(kept.size());
        kept.insert(kept.end(), store.points.begin() + run.first, store.points.begin() + run.second);
        run = {begin, uint32_t(kept.size())};
    }
    store.points = std::move(kept);
}

}  // namespace

bool GetObjectBlockpassHull(const TerrainModel& terrain, const GameObject& object, PointVec& out) {
    out.clear();
    HullStore& store = Hulls();
    Rebind(store, terrain);
    // A stored run is returned as it is, without looking at the object again; ForgetBlockpassHull
    // makes the next call compute it anew.
    auto it = store.runs.find(&object);
    if (it == store.runs.end()) {
        // The block-pass triangles of the whole object, attachments too, cut by the terrain here
        // alone: gathering's storey filter would drop exactly the raised parts an outline is for.
        WorldSurfaces triangles;
        GatherAttachedSurfaces(object, kSurfaceKindBlockPass, triangles);
        PointVec samples, hull;
        for (const Entity::Surface& t : triangles) SampleBlockpassTriangle(terrain, t, store.raster, samples);
        ConvexHull(samples, hull);
        // An object without an outline is not remembered, so the work is repeated on the next
        // request.
        if (hull.empty()) return false;
        // Compaction waits until the space runs out, for example at 19990 stored points and 20 new
        // ones with a capacity of 20000. If that frees too little, the call fails with out empty
        // and nothing stored.
        if (store.points.size() + hull.size() > store.capacity) Compact(store);
        if (store.points.size() + hull.size() > store.capacity) return false;
        const uint32_t begin = uint32_t(store.points.size());
        store.points.insert(store.points.end(), hull.begin(), hull.end());
        it = store.runs.emplace(&object, std::make_pair(begin, uint32_t(store.points.size()))).first;
    }
    out.assign(store.points.begin() + it->second.first, store.points.begin() + it->second.second);
    return true;
}

void ForgetBlockpassHull(const GameObject* object) {
    HullStore& store = Hulls();
    if (!store.runs.empty()) store.runs.erase(object);
}

// A lower capacity drops no stored outline; it takes effect when the next one is added.
void SetBlockpassHullCapacity(size_t points) { Hulls().capacity = points; }

void ClearBlockpassHulls() {
    HullStore& store = Hulls();
    // The id -1 makes the next request bind its terrain again. The capacity stays as set.
    store.terrainId = -1;
    store.points.clear();
    store.runs.clear();
}

}  // namespace VYK
