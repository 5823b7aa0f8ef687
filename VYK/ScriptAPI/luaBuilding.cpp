// Building placement functions for scripts.
#include "VYK/ScriptAPI/luaBuilding.h"

#include <algorithm>

#include "QAR/crGeometry.h"
#include "QAR/crSpline.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/World/bldSurfaces.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/ScriptAPI/gridLib.h"
#include "VYK/World/mapWalkableSurfaces.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trSample.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaFlatten.h"
#include "VYK/ScriptAPI/luaRoadShape.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geRoadSystem.h"
#include "VYK/World/geStaticClassData.h"

namespace VYK {

using QAR::Box;
using QAR::NoZ;
using QAR::Point;

namespace {

// ---- Shared pieces ----

// Class and spot type names the queries ask about, interned once.
struct Names {
    QAR::StrID roadCrossroad{"RoadCrossroad"};
    QAR::StrID tree{"Tree"};
    QAR::StrID bush{"Bush"};
    QAR::StrID facewater{"Facewater"};
};
// The static is built on the first call, so the names are interned when a query first needs them
// and not during static initialisation. Later calls return the same object.
const Names& Known() {
    static const Names names;
    return names;
}

// List queries whose arguments do not parse end here, so they answer through the same
// CreateObjListResult path as a query that found nothing.
int EmptyObjList(lua_State* L) { return CreateObjListResult(L, {}); }

// Distance from p to the polygon's outline with the closest point; edges i to i + 1, then the
// closing edge from the first point to the last; the first edge wins a tie.
int64_t DistanceToOutline(const PointVec& polygon, const Point& p, Point& closest) {
    // With no points the loop never runs: the result stays INT64_MAX and closest is left
    // untouched, so callers rule out an empty polygon first.
    int64_t best = INT64_MAX;
    const size_t n = polygon.size();
    for (size_t i = 0; i < n; ++i) {
        // The last round pairs point 0 with point n - 1. Four corners give the edges 0-1, 1-2, 2-3
        // and then 0-3; a single point gives an edge of no length, which still yields a distance.
        const Point& a = i + 1 < n ? polygon[i] : polygon[0];
        const Point& b = i + 1 < n ? polygon[i + 1] : polygon[n - 1];
        Point on;
        const int64_t d = QAR::PointSegmentDistance2D(a, b, p, &on);
        if (d < best) {
            best = d;
            closest = on;
        }
    }
    return best;
}

// Fewer than three corners enclose nothing, so a point or line footprint counts as outside and
// callers go on to measure its outline.
bool InsideConvex(const PointVec& polygon, const Point& p) {
    return polygon.size() >= 3 && QAR::IsPointInsideConvexPoly2D(int(polygon.size()), polygon.data(), p);
}

// The inclusive box of the points; z only when every point has one.
bool PointsBoxInclusive(const PointVec& points, Box& out) {
    // An empty list leaves out untouched, so out may be read only after a true result.
    if (points.empty()) return false;
    out = Box{points[0], points[0]};
    bool allZ = points[0].HasZ();
    for (const Point& p : points) {
        out.min.x = std::min(out.min.x, p.x);
        out.min.y = std::min(out.min.y, p.y);
        out.max.x = std::max(out.max.x, p.x);
        out.max.y = std::max(out.max.y, p.y);
        allZ = allZ && p.HasZ();
        // allZ cannot turn true again, so after the first point without z nothing more is folded
        // in and the NoZ marker never becomes a minimum or maximum. The partial z range gathered
        // before that is thrown away below.
        if (allZ) {
            out.min.z = std::min(out.min.z, p.z);
            out.max.z = std::max(out.max.z, p.z);
        }
    }
    if (!allZ) out.min.z = out.max.z = NoZ;
    return true;
}

// The sums are taken in 64 bits because two large coordinates can exceed 32. The division
// truncates toward zero: -3 and 0 give -1, not -2. One corner without z makes the centre flat.
Point BoxCentre(const Box& b) {
    const bool z = b.min.HasZ() && b.max.HasZ();
    return Point{int32_t((int64_t(b.min.x) + b.max.x) / 2), int32_t((int64_t(b.min.y) + b.max.y) / 2),
                 z ? int32_t((int64_t(b.min.z) + b.max.z) / 2) : NoZ};
}

// The build box with an inclusive maximum, grown; a box that a negative grow turns inside out
// becomes the one-unit box at the centre.
Box GrownBuildBox(const PointVec& build, int32_t grow) {
    Box box;
    // An object without a build polygon gives a default box, and grow is not applied to it.
    if (!PointsBoxInclusive(build, box)) return Box{};
    if (grow == 0) return box;
    Box grown = box;
    grown.Grow(grow, grow, NoZ);
    // A box from 0 to 10 with grow -6 becomes 6 to 4 and is replaced by the point box at 5. With
    // grow -5 it becomes 5 to 5, which is kept because the maximum is inclusive.
    if (grown.min.x > grown.max.x || grown.min.y > grown.max.y) return Box::FromPoint(BoxCentre(box));
    return grown;
}

// The optional grow of a call whose required arguments are an object or a class id.
template <class First>
bool ParseGrowCall(lua_State* L, typename ArgTraits<First>::Out& first, int32_t& grow) {
    // grow is cleared here because the one-argument form does not write it.
    grow = 0;
    // Only a count of exactly two reads grow. Any other count, three included, is measured against
    // the one-argument form, so that is the form a wrong count is judged by.
    if (lua_gettop(L) == 2) return Parsed(LuaParams<First, int>::Parse(L, first, grow));
    return Parsed(LuaParams<First>::Parse(L, first));
}

// ---- IsIntersect, GetIntersections, GetCompositeIntersections ----

int IsIntersect(lua_State* L) {
    GameObject *a = nullptr, *b = nullptr;
    if (!Parsed(LuaParams<Object, Object>::Parse(L, a, b)) || !a || !b) return PushBoolean(L, false);
    // GetCompositeIntersections passes its checkHeight and extended in these last two places. Both
    // are off here, so heights play no part in the answer.
    return PushBoolean(L, BuildSurfacesIntersect(GetObjectBuildSurfaces(*a), GetObjectBuildSurfaces(*b), false, false));
}

int GetIntersections(lua_State* L) {
    GameObject* object = nullptr;
    std::vector<GameObject*> list;
    bool extended = false;
    // Two arguments take the short form; any other count is measured against the long one.
    const bool ok = lua_gettop(L) == 2 ? Parsed(LuaParams<Object, ObjList>::Parse(L, object, list))
                                       : Parsed(LuaParams<Object, ObjList, bool>::Parse(L, object, list, extended));
    if (!ok || !object) return EmptyObjList(L);
    // The object's surfaces are built once and reused for each candidate. The object itself is not
    // filtered out, so a list that contains it tests it against its own footprint.
    const BuildSurfaces footprint = GetObjectBuildSurfaces(*object);
    std::vector<GameObject*> hits;
    for (GameObject* other : list) {
        // Entries scaled to nothing are passed over before their surfaces are built, as are null
        // entries.
        if (!other || other->m_scale == 0) continue;
        if (BuildSurfacesIntersect(GetObjectBuildSurfaces(*other), footprint, false, extended)) hits.push_back(other);
    }
    return CreateObjListResult(L, hits);
}

// A convex hull of the points grown by grow; one that vanishes becomes the origin point.
PointVec CompositeHull(const PointVec& points, int32_t grow) {
    PointVec hull;
    ConvexHull(points, hull);
    if (grow != 0 && !hull.empty()) {
        PointVec grown;
        QAR::OffsetConvexPoly2D(hull.data(), int(hull.size()), grow, grown);
        hull = grown.empty() ? PointVec{Point{0, 0, NoZ}} : std::move(grown);
    }
    NormalizeBuildPolygon(hull);
    return hull;
}

// The group's composite footprint; false when no object of it stands anywhere.
bool CompositeFootprint(const std::vector<GameObject*>& group, int32_t grow, BuildSurfaces& out) {
    // A lone object without grow keeps its own surfaces exactly, concave parts included. With a
    // grow, or with more objects, the polygons are replaced by convex hulls.
    if (group.size() == 1 && grow == 0) {
        if (!group[0] || group[0]->m_ptPos == kInvalidPos) return false;
        out = GetObjectBuildSurfaces(*group[0]);
        return true;
    }
    PointVec build, walk, rect;
    bool any = false;
    for (GameObject* object : group) {
        if (!object || object->m_ptPos == kInvalidPos) continue;
        BuildSurfaces s = GetObjectBuildSurfaces(*object);
        // The first placed object seeds the result, so whatever is not reassigned below keeps that
        // object's values. Objects at kInvalidPos contribute nothing.
        if (!any) out = s;
        any = true;
        // The corners of all objects go into one pool, so the later hull also spans the gaps
        // between them. Two squares in a row at x 0 to 10 and x 30 to 40 give a hull from 0 to 40,
        // and a candidate at 20 between them is a hit.
        build.insert(build.end(), s.build.begin(), s.build.end());
        walk.insert(walk.end(), s.walk.begin(), s.walk.end());
        rect.insert(rect.end(), s.stateRect.begin(), s.stateRect.end());
    }
    if (!any) return false;
    out.build = CompositeHull(build, grow);
    out.walk = CompositeHull(walk, grow);
    out.stateRect = CompositeHull(rect, grow);
    // The range still holds the first object's heights, so it is cleared before the build and walk
    // hulls are folded in. The state rectangle does not take part in it.
    out.minZ = out.maxZ = NoZ;
    PointsZRange(out.build, out.minZ, out.maxZ);
    PointsZRange(out.walk, out.minZ, out.maxZ);
    // Until this call the box and diagonal are those copied from the first object, so it has to
    // follow the new polygons and come before the emptiness test.
    UpdateBuildBoxes(out, true, true);
    // A group whose hulls leave no box gets a unit square at the origin with a matching octagon,
    // so the caller still receives a usable shape and a true result.
    if (out.box.IsEmpty()) {
        out.build = {Point{0, 0, NoZ}, Point{0, 1, NoZ}, Point{1, 1, NoZ}, Point{1, 0, NoZ}};
        PointOctagon(Point{0, 0, NoZ}, out.box, out.diagonal);
    }
    return true;
}

int GetCompositeIntersections(lua_State* L) {
    std::vector<GameObject*> group, candidates;
    int32_t grow = 0;
    bool checkHeight = false, extended = false;
    // Four arguments take the short form; any other count is measured against the long one.
    const bool ok = lua_gettop(L) == 4 ? Parsed(LuaParams<ObjList, ObjList, int, bool>::Parse(L, group, candidates,
                                                                                              grow, checkHeight))
                                       : Parsed(LuaParams<ObjList, ObjList, int, bool, bool>::Parse(
                                             L, group, candidates, grow, checkHeight, extended));
    BuildSurfaces composite;
    // A group in which nothing is placed gives an empty list without looking at the candidates.
    if (!ok || !CompositeFootprint(group, grow, composite)) return EmptyObjList(L);
    std::vector<GameObject*> hits;
    for (GameObject* c : candidates) {
        // Candidates that also belong to the group are tested like the rest, so a script that does
        // not want them back must leave them out of the list.
        if (c && BuildSurfacesIntersect(GetObjectBuildSurfaces(*c), composite, checkHeight, extended)) hits.push_back(c);
    }
    return CreateObjListResult(L, hits);
}

// ---- Distances and polygon tests ----

int GetBuildingSurfacesDist(lua_State* L) {
    Point p;
    GameObject* object = nullptr;
    if (!Parsed(LuaParams<PointCopy, Object>::Parse(L, p, object)) || !object) return 0;
    const BuildSurfaces s = GetObjectBuildSurfaces(*object);
    // Without a polygon there is no outline to measure to.
    if (s.build.empty()) return 0;
    // A point inside the polygon keeps these starting values: distance 0 and itself as the closest
    // point.
    Point closest = p;
    int64_t distance = 0;
    if (!InsideConvex(s.build, p)) distance = DistanceToOutline(s.build, p, closest);
    // Two results are pushed, the distance and then the closest point. The failure paths above
    // push nothing, so scripts receive nil there.
    lua_pushinteger(L, QAR::SaturateToInt32(double(distance)));
    *PushPoint(L) = closest;
    return 2;
}

// Only the build polygon is compared; walk and terrain surfaces are not consulted. The script's
// points go on as given, without a hull or NormalizeBuildPolygon.
int IntersectObjectWithPoly(lua_State* L) {
    GameObject* object = nullptr;
    std::vector<Point> points;
    if (!Parsed(LuaParams<Object, VYK::PointList>::Parse(L, object, points)) || !object) return PushBoolean(L, false);
    return PushBoolean(L, PolygonsIntersect(GetObjectBuildSurfaces(*object).build, points));
}

// True guarantees a non-empty outline, which IntersectObjectWithSpline relies on when it reads
// outline[0]. False means the object is out of reach or has no shape to test.
bool SplineOutline(GameObject& object, const QAR::Spline& spline, int32_t distance, PointVec& outline) {
    // A crossroad is described by the four points the road system holds for it and skips the reach
    // test below. One the road system does not know is no hit.
    if (IsKindOf(object.GetClassName(), Known().roadCrossroad)) {
        IObjectRealm* realm = GetObjectRealm();
        IRoadSystem* roads = realm ? realm->GetRoadSystem() : nullptr;
        Point corners[4];
        if (!roads || !roads->IsCrossroad(&object)) return false;
        roads->GetPoints(&object, corners);
        outline.assign(std::begin(corners), std::end(corners));
        return true;
    }
    const Entity* entity = object.GetEntity();
    if (!entity) return false;
    Point at;
    object.GetVisualPos(at, object.GetAnimTime(), false);
    const Entity::State* state = entity->GetState(true, object.m_state);
    const int64_t radius = state ? state->surfacesRadius : 0;
    // A cheap rejection before the surfaces are built: an object whose position lies beyond
    // distance plus its radius cannot reach the spline. With distance 500 and radius 300, a
    // position 900 away is dropped. The sum is 64-bit so a large distance cannot wrap.
    if (at.Dist2D(spline.GetClosestPoint(at, 0, 4096)) > int64_t(distance) + radius) return false;
    outline = GetObjectBuildSurfaces(object).build;
    return !outline.empty();
}

int IntersectObjectWithSpline(lua_State* L) {
    GameObject* object = nullptr;
    std::vector<Point> points;
    int32_t distance = 0;
    if (!Parsed(LuaParams<Object, VYK::PointList, int>::Parse(L, object, points, distance)) || !object)
        return PushBoolean(L, false);
    // The copy below writes into the spline's own array, so the count has to be settled first.
    if (points.size() != 4) {
        ReportLuaError(L, "IntersectObjectWithSpline: four spline points expected", 1);
        return PushBoolean(L, false);
    }
    QAR::Spline spline;
    std::copy(points.begin(), points.end(), spline.p);
    PointVec outline;
    if (!SplineOutline(*object, spline, distance, outline)) return PushBoolean(L, false);
    const QAR::StrID cls = object->GetClassName();
    // Trees and bushes skip the corner-by-corner search and are judged by the blended point alone,
    // which costs one spline query for the whole outline.
    const bool light = IsKindOf(cls, Known().tree) || IsKindOf(cls, Known().bush);
    uint64_t nearest = UINT64_MAX;
    Point blend = outline[0];
    for (size_t i = 0; i < outline.size(); ++i) {
        const Point& t = outline[i];
        // Each corner is averaged with the blend so far, so later corners weigh more: for four
        // corners the weights are 1/8, 1/8, 1/4 and 1/2. Corners at x 0, 100, 100, 0 give 50, 75
        // and finally 37, not the mean of 50.
        if (i > 0) blend = Point{int32_t((int64_t(t.x) + blend.x) / 2), int32_t((int64_t(t.y) + blend.y) / 2),
                                 t.HasZ() && blend.HasZ() ? int32_t((int64_t(t.z) + blend.z) / 2) : NoZ};
        if (light) continue;
        const Point s = spline.GetClosestPoint(t, 0, 4096);
        // If the spline point nearest to a corner lies inside the outline, the spline enters the
        // footprint and no distance is needed.
        if (InsideConvex(outline, s)) return PushBoolean(L, true);
        nearest = std::min(nearest, s.Dist2DSquared(t));
    }
    // The comparison is strict, so a corner at exactly the given distance is no hit. With distance
    // 0 only the inside test above can answer true.
    if (!light && int64_t(QAR::IntSqrt64(nearest)) < distance) return PushBoolean(L, true);
    // The corners can all be far away while the spline runs close to the middle of a long edge.
    // This last test starts from the blend, takes the nearest spline point and measures it to the
    // whole outline.
    const Point s = spline.GetClosestPoint(blend, 0, 4096);
    Point closest;
    const int64_t d = InsideConvex(outline, s) ? 0 : DistanceToOutline(outline, s, closest);
    return PushBoolean(L, d < distance);
}

int IsPointInsideObject(lua_State* L) {
    GameObject* object = nullptr;
    Point p;
    int32_t grow = 0;
    bool terrainToo = false;
    if (!Parsed(LuaParams<Object, PointCopy, int, bool>::Parse(L, object, p, grow, terrainToo)) || !object)
        return PushBoolean(L, false);
    BuildSurfaces s = GetObjectBuildSurfaces(*object);
    // The boxes serve as the quick rejection below, so they must grow with the query or points
    // within the margin would be turned away.
    if (grow != 0) GrowBuildBoxes(s, grow);
    // The diagonal box lives in the axes x + y and x - y, so the point (3, 1) is looked up there
    // as (4, 2). Passing both boxes means lying within the object's octagon.
    const Point d{p.x + p.y, p.x - p.y, NoZ};
    if (!s.box.Contains2D(p) || !s.diagonal.Contains2D(d)) return PushBoolean(L, false);
    const auto inside = [&](const PointVec& polygon) {
        // For a positive grow the point is widened to an octagon and overlapped with the polygon,
        // which avoids offsetting the polygon. A negative grow tightens the box test above, while
        // the polygon keeps its full size here.
        if (grow < 1) return InsideConvex(polygon, p);
        Box box, diagonal;
        PointOctagon(p, box, diagonal);
        GrowOctagon(box, diagonal, grow);
        PointVec octagon;
        OctagonPoints(box, diagonal, octagon);
        return PolygonsIntersect(octagon, polygon);
    };
    return PushBoolean(L, inside(s.build) || (terrainToo && inside(s.terrain)));
}

// ---- Boxes, centres and outlines ----

int GetBuildBox(lua_State* L) {
    GameObject* object = nullptr;
    int32_t grow = 0;
    if (!ParseGrowCall<Object>(L, object, grow) || !object) return 0;
    return PushBoxResult(L, GrownBuildBox(GetObjectBuildSurfaces(*object).build, grow));
}

int GetBuildBoxClass(lua_State* L) {
    QAR::StrID cls;
    int32_t grow = 0;
    if (!ParseGrowCall<QAR::StrID>(L, cls, grow)) return 0;
    const StaticClassData* data = FindStaticClassData(cls);
    // An unknown class, or one without an entity, answers with a default box, whereas arguments
    // that do not parse return nothing.
    if (!data || !data->entity) return PushBoxResult(L, Box{});
    return PushBoxResult(L, GrownBuildBox(GetClassBuildSurfaces(cls).build, grow));
}

int GetBuildCenter(lua_State* L) {
    if (lua_gettop(L) != 1) {
        ReportLuaError(L, FormatCountError(1, lua_gettop(L)), 1);
        return 0;
    }
    GameObject* object = nullptr;
    if (!Parsed(LuaParams<Object>::Parse(L, object)) || !object) return 0;
    const BuildSurfaces s = GetObjectBuildSurfaces(*object);
    Box box;
    // A footprint that covers a single x, y says no more than the position does, so the visual
    // position is returned. A footprint that is flat along just one axis still gives its box
    // centre.
    if (!PointsBoxInclusive(s.build, box) || (box.min.x == box.max.x && box.min.y == box.max.y)) {
        Point at;
        object->GetVisualPos(at, object->GetAnimTime(), false);
        return PushPointResult(L, at);
    }
    return PushPointResult(L, BoxCentre(box));
}

int GetBorderBuildPoints(lua_State* L) {
    GameObject* object = nullptr;
    int32_t grow = 0;
    if (!ParseGrowCall<Object>(L, object, grow) || !object) return 0;
    BuildSurfaces s = GetObjectBuildSurfaces(*object);
    UpdateBuildBoxes(s, false, false);
    Box box = s.box, diagonal = s.diagonal;
    if (grow != 0) {
        // Box and diagonal are fitted to each other before growing, so both start from matching
        // sides, and again afterwards because they grow by different amounts.
        TightenOctagon(box, diagonal);
        box.Grow(grow, grow, NoZ);
        // The diagonal axes grow by 2.28 times the amount: 100 becomes 228. The product is 64-bit
        // so that it cannot overflow before the division.
        const int32_t g = int32_t(int64_t(grow) * 2 * 114 / 100);
        diagonal.Grow(g, g, NoZ);
        TightenOctagon(box, diagonal);
        const bool inverted = box.max.x < box.min.x || box.max.y < box.min.y || diagonal.max.x < diagonal.min.x ||
                              diagonal.max.y < diagonal.min.y;
        // A negative grow can turn either box inside out or leave the two without common ground.
        // The result is then an octagon about the original centre. The box maximum is exclusive
        // and BoxCentre averages inclusive corners, hence the minus one: 0 to 10 covers 0 to 9 and
        // centres on 4.
        if (inverted || !Box::Overlap(DiagonalBox(box), diagonal))
            PointOctagon(BoxCentre(Box{s.box.min, Point{s.box.max.x - 1, s.box.max.y - 1, s.box.max.z}}), box,
                         diagonal);
    }
    PointVec corners;
    OctagonPoints(box, diagonal, corners);
    return PushPointVector(L, corners);
}

int GetRelativeSurfacesPoly(lua_State* L) {
    GameObject* object = nullptr;
    int32_t mask = 0, grow = 0;
    if (!Parsed(LuaParams<Object, int, int>::Parse(L, object, mask, grow)) || !object) return PushBoolean(L, false);
    PointVec hull;
    // Objects with this class flag take their hull from the terrain's block pass, and the mask is
    // not looked at.
    if (object->GetClassFlags() & cf3DBlockPass) {
        const TerrainModel* terrain = GetGridTerrain().terrain;
        if (!terrain || !GetObjectBlockpassHull(*terrain, *object, hull)) return PushBoolean(L, false);
    } else {
        // The highest set bit names the kind; kinds end at 17.
        const uint32_t bits = uint32_t(mask);
        // Zero would leave the search below without a bit to stop at. A negative mask turns into a
        // large unsigned value and is refused by the upper bound.
        if (bits == 0 || bits >= (1u << kSurfaceKindCount)) return PushBoolean(L, false);
        // Counting down from the top bit finds the highest kind: mask 6 has bits 1 and 2 set and
        // selects kind 2, so lower bits are ignored.
        int kind = 31;
        while (!(bits & (1u << kind))) --kind;
        // The reference returned by ReadSurfaces may point at scratch, so scratch has to live as
        // long as surfaces is used.
        WorldSurfaces scratch;
        const WorldSurfaces& surfaces = CollisionSurfaceCache::Get().ReadSurfaces(kind, object, scratch);
        if (surfaces.empty()) return PushBoolean(L, false);
        PointVec corners;
        for (const Entity::Surface& t : surfaces) corners.insert(corners.end(), std::begin(t.corners), std::end(t.corners));
        // The hull closes holes and concave sides, so the polygon can cover ground that no surface
        // covers.
        ConvexHull(corners, hull);
    }
    if (grow != 0 && !hull.empty()) {
        PointVec grown;
        QAR::OffsetConvexPoly2D(hull.data(), int(hull.size()), grow, grown);
        // Unlike in CompositeHull, a hull that shrinks away stays empty, and the script receives
        // an empty point list.
        hull = std::move(grown);
    }
    return PushPointVector(L, hull);
}

// ---- Walkable objects under footprints ----

int GetWalkablePlaceObjects(lua_State* L) {
    std::vector<GameObject*> list;
    int32_t grow = 0;
    if (!Parsed(LuaParams<ObjList, int>::Parse(L, list, grow))) return EmptyObjList(L);
    std::vector<GameObject*> found;
    PointVec points;
    for (GameObject* object : list) {
        if (!object) continue;
        // The vector is reused between objects; without the clear, each object would sample the
        // points of all earlier ones again.
        points.clear();
        CollectWalkablePlacePoints(*object, grow, points);
        for (const Point& p : points) {
            GameObject* owner = nullptr;
            (void)WalkableSurfaces::GetHeight(p.x, p.y, false, &owner);  // only the owner is wanted
            // The search keeps each owner once and in the order of first discovery. It is linear
            // in the number of owners found so far.
            if (owner && std::find(found.begin(), found.end(), owner) == found.end()) found.push_back(owner);
        }
    }
    return CreateObjListResult(L, found);
}

// ---- Grids ----

// Per row of the grid the columns a stamped footprint covers.
class StampRows {
public:
    // Each row starts as the empty span from side to -1. The first Widen pulls both ends in, and a
    // row that is not reached draws nothing in Fill.
    StampRows(int32_t side, int64_t cell, int64_t border) : m_rows(size_t(side), {side, -1}), m_f(cell), m_e(border) {}
    // The rows and columns around the point, widened by the border.
    void Widen(int64_t x, int64_t y) {
        // Both ends round outward, so a point within a cell also marks the next index. With cell
        // 100 and border 0, y 250 gives rows 2 to 3 while y 200 gives row 2 alone. Rows are
        // clipped here because they index m_rows; columns are clipped in Fill.
        const int32_t r0 = std::max(FloorDiv(y - m_e, m_f), 0);
        const int32_t r1 = std::min<int64_t>(FloorDiv(y + m_e + m_f - 1, m_f), int64_t(m_rows.size()) - 1);
        const int32_t c0 = FloorDiv(x - m_e, m_f), c1 = FloorDiv(x + m_e + m_f - 1, m_f);
        for (int32_t r = r0; r <= r1; ++r) {
            m_rows[size_t(r)].first = std::min(m_rows[size_t(r)].first, c0);
            m_rows[size_t(r)].second = std::max(m_rows[size_t(r)].second, c1);
        }
    }
    void Fill(FloatGrid& grid, float value) const {
        for (size_t r = 0; r < m_rows.size(); ++r) {
            // Spans may reach past either side of the grid and are cut here, so a building partly
            // off the grid stamps just the part that lies on it.
            const int32_t c0 = std::max(m_rows[r].first, 0), c1 = std::min(m_rows[r].second, grid.side - 1);
            for (int32_t c = c0; c <= c1; ++c) grid.At(c, int32_t(r)) = value;
        }
    }

private:
    std::vector<std::pair<int32_t, int32_t>> m_rows;
    int64_t m_f, m_e;
};

int SetGridValueForBuildSurface(lua_State* L) {
    int32_t value = 0, cell = 0, border = 0;
    GameObject* object = nullptr;
    FloatGrid* grid = nullptr;
    if (!Parsed(LuaParams<int, GridArg, int, Object, int>::Parse(L, value, grid, cell, object, border)) || !object)
        return 0;
    if (!grid->cells) {
        ReportLuaError(L, FormatArgTypeError(L, 2, "grid"), 1);
        return 0;
    }
    // The cell size is the divisor in every FloorDiv below, so it is refused before StampRows is
    // built.
    if (cell <= 0) {
        ReportLuaError(L, "SetGridValueForBuildSurface: the cell size must be above 0", 1);
        return 0;
    }
    const PointVec build = GetObjectBuildSurfaces(*object).build;
    StampRows rows(grid->side, cell, border);
    const int64_t f = cell;
    for (size_t i = 0; i < build.size(); ++i) {
        const Point& q = build[i];
        // Each corner is joined to the one before it, and corner 0 to the last, which closes the
        // outline.
        const Point& p = build[i == 0 ? build.size() - 1 : i - 1];
        rows.Widen(q.x, q.y);
        // A level edge needs no more than its two ends, which Widen receives as corners. Going on
        // would also divide by zero in the interpolation.
        if (p.y == q.y) continue;
        const int64_t lo = std::min(p.y, q.y), hi = std::max(p.y, q.y);
        // The edge is sampled where it crosses row borders, since between two borders a straight
        // edge is widest at its ends. The negated division rounds up: for y 250 to 520 with cell
        // 100, k runs from 3 to 5.
        for (int64_t k = -FloorDiv(-lo, f); k <= FloorDiv(hi, f); ++k) {
            const int64_t y = k * f;
            // From (0, 200) to (100, 600) the border at y 300 is crossed at x 25. The products are
            // 64-bit because two coordinate differences are multiplied.
            const int64_t x = p.x + (int64_t(q.x) - p.x) * (y - p.y) / (int64_t(q.y) - p.y);
            rows.Widen(x, y);
        }
    }
    rows.Fill(*grid, float(value));
    return 0;
}

// ---- Water around a building ----

// The march from where the ray leaves the polygon; start is the edge to try first and receives
// the edge crossed.
bool FindsWater(const TerrainModel& terrain, const PointVec& polygon, const Point& from, int32_t angle,
                int32_t distance, int32_t step, size_t& start) {
    int32_t s = 0, c = 0;
    QAR::SinCos4096(angle, s, c);
    const Point ray{int32_t(int64_t(distance) * c / 4096), int32_t(int64_t(distance) * s / 4096), NoZ};
    const Point to{from.x + ray.x, from.y + ray.y, NoZ};
    Point stepVector = ray;
    stepVector.SetLen(step);
    const size_t n = polygon.size();
    Point at;
    bool crossed = false;
    // The search begins at the edge the previous ray crossed, as a neighbouring angle often leaves
    // through the same one. All n edges are still tried before giving up.
    for (size_t k = 0; k < n && !crossed; ++k) {
        const size_t i = (start + k) % n;
        if (QAR::SegmentSegmentIntersection2D(from, to, polygon[i], polygon[(i + 1) % n], at)) {
            start = i;
            crossed = true;
        }
    }
    // A ray too short to leave the polygon, or one whose start lies outside and misses it, finds
    // no water.
    if (!crossed) return false;
    const TerrainSizes& size = terrain.GetSizes();
    // The distance counts from the crossing and not from the centre. With distance 1000 and step
    // 300, remaining is 700, 400 and 100, so samples lie 300, 600 and 900 beyond the outline.
    for (int64_t remaining = int64_t(distance) - step; remaining > 0; remaining -= step) {
        at = Point{at.x + stepVector.x, at.y + stepVector.y, NoZ};
        // Samples off the map are skipped without ending the march; the loop still counts them, so
        // it terminates.
        if (at.x < 0 || at.y < 0 || at.x >= size.sizeX || at.y >= size.sizeY) continue;
        if (SampleWaterHeight(terrain, at) > SampleTerrainHeight(terrain, at)) return true;
    }
    return false;
}

int HasWaterAround(lua_State* L) {
    GameObject* object = nullptr;
    int32_t distance = 0, step = 0, angleStep = 0;
    if (!Parsed(LuaParams<Object, int, int, int>::Parse(L, object, distance, step, angleStep)) || !object)
        return PushBoolean(L, false);
    // Either step at 0 or below would never end the march or the turn.
    if (step <= 0 || angleStep <= 0) {
        ReportLuaError(L, "HasWaterAround: step and angle step must be above 0", 1);
        return PushBoolean(L, false);
    }
    const TerrainModel* terrain = GetGridTerrain().terrain;
    if (!terrain) return PushBoolean(L, false);
    Point at;
    object->GetVisualPos(at, object->GetAnimTime(), false);
    int32_t first = -1, end = -1;
    object->GetSpotRange(GetSpotTypeId(Known().facewater), first, object->m_state, end);
    const int32_t spots = first >= 0 ? end - first : 0;
    int32_t high = 360, low = 0;
    // Exactly two facewater spots narrow the sweep to the arc between them. Any other number
    // leaves the full circle.
    if (spots == 2) {
        Point a, b;
        object->GetSpotPos(first, a);
        object->GetSpotPos(first + 1, b);
        int32_t da = Point::AngleTo(a, at), db = Point::AngleTo(b, at);
        // When the arc passes through 0 the smaller angle is lifted by a full turn: 350 and 10
        // become 350 and 370, so the sweep covers 20 degrees and not 340.
        if (std::abs(da - db) > 180) (da < db ? da : db) += 360;
        high = std::max(da, db);
        low = std::min(da, db);
    }
    // With facewater spots each tested direction must find water; without them one direction is
    // enough.
    const bool everyDirection = spots > 0;
    const PointVec polygon = GetObjectBuildSurfaces(*object).build;
    bool found = false;
    size_t edge = 0;
    // The lower end is excluded, so a full circle does not test 0 after 360. If both spots lie at
    // the same angle nothing is tested and the answer is false.
    for (int32_t angle = high; angle > low; angle -= angleStep) {
        found = !polygon.empty() && FindsWater(*terrain, polygon, at, angle, distance, step, edge);
        // The loop stops at the first ray that settles the question: a dry one when all must find
        // water, a wet one when any will do. Either way found then holds the final answer, as it
        // does after a full sweep.
        if (found != everyDirection) break;
    }
    return PushBoolean(L, found);
}

// In registration order.
const luaL_Reg kBuildingFunctions[] = {
    {"IsIntersect", IsIntersect},
    {"GetIntersections", GetIntersections},
    {"GetBuildingSurfacesDist", GetBuildingSurfacesDist},
    {"GetCompositeIntersections", GetCompositeIntersections},
    {"IntersectObjectWithSpline", IntersectObjectWithSpline},
    {"IntersectObjectWithPoly", IntersectObjectWithPoly},
    {"SetGridValueForBuildSurface", SetGridValueForBuildSurface},
    {"GetWalkablePlaceObjects", GetWalkablePlaceObjects},
    {"GetBorderBuildPoints", GetBorderBuildPoints},
    {"GetBuildBox", GetBuildBox},
    {"GetBuildCenter", GetBuildCenter},
    {"GetBuildBoxClass", GetBuildBoxClass},
    {"IsPointInsideObject", IsPointInsideObject},
    {"TerrainFlatten", TerrainFlatten},
    {"TerrainFlattenPolygon", TerrainFlattenPolygon},
    {"GetPlaceZFlattening", GetPlaceZFlattening},
    {"IsTerrainTypeUnder", IsTerrainTypeUnder},
    {"HasWaterAround", HasWaterAround},
    {"RoadSmoothTerrain", RoadSmoothTerrain},
    {"CrossroadSmoothTerrain", CrossroadSmoothTerrain},
    {"GetRelativeSurfacesPoly", GetRelativeSurfacesPoly},
};

}  // namespace

// The loop takes its length from the array, so the table needs no null entry at its end, unlike
// the tables given to luaL_register.
void RegisterBuildingFunctions(lua_State* L) {
    for (const luaL_Reg& entry : kBuildingFunctions) lua_register(L, entry.name, entry.func);
}

}  // namespace VYK
