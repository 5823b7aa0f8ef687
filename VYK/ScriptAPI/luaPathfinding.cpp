// The script table "pf".
#include "VYK/ScriptAPI/luaPathfinding.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "QAR/crBitGrid.h"
#include "QAR/crPoint.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/Map/trModel.h"
#include "VYK/Nav/pfCells.h"
#include "VYK/Map/pfConfig.h"
#include "VYK/Nav/pfDestlock.h"
#include "VYK/Nav/pfObjectPath.h"
#include "VYK/Nav/pfReach.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaObject.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geStaticClassData.h"

namespace VYK {

namespace {

using QAR::Point;

// Implements the pathfinding calls of scripts: paths that belong to objects, paths returned as
// bare points, unit collisions, reachability and formation placement. A typical call parses its
// arguments, fetches the current pathfinding realm, lets a pathfinder, map query or flood fill do
// the work and pushes the result. GetNextPoint, GetPoint, GetCurrentPath and IsPathLonger read the
// path an object holds and ClearPath deletes it, while GetPath frees its path once the waypoints
// are pushed. FilterReachable and the placement calls flood a bit grid of pass cells from one
// point first and then test positions against it.
constexpr size_t kMaxDestinations = 256;

// Null both when the object has no path and when its path is not an IPath; callers treat the two
// alike.
IPath* PathOf(const GameObject& object) { return dynamic_cast<IPath*>(object.GetPath()); }

// The position at the object's current animation time, from which path starts and remaining
// lengths are measured.
Point VisualPos(const GameObject& object) {
    Point p;
    object.GetVisualPos(p, object.GetAnimTime(), false);
    return p;
}

// Clamps where a plain cast would wrap: 3000000000 becomes 2147483647.
int32_t Saturate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// 2D distance in 64 bits: far waypoints overflow 32-bit squares.
int64_t Dist2D(const Point& a, const Point& b) {
    // Widening the first operand is enough to carry out each subtraction in 64 bits.
    const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
    return int64_t(QAR::IntSqrt64(uint64_t(dx * dx + dy * dy)));
}

// The waypoints of a path, the next target first.
std::vector<Point> Waypoints(IPath& path) {
    std::vector<Point> out;
    const int32_t n = path.GetWaypointCount();
    // A negative count would turn into an enormous size_t, so it is raised to 0 before reserving.
    out.reserve(size_t(std::max(n, 0)));
    for (int32_t i = 0; i < n; ++i) out.push_back(path.GetWaypoint(i));
    return out;
}

// A path's answer to scripts: its waypoints and whether it is partial, or an empty table alone
// without a path.
int PushPathResult(lua_State* L, IPath* path) {
    if (!path) {
        lua_newtable(L);
        return 1;
    }
    PushPointVector(L, Waypoints(*path));
    lua_pushboolean(L, path->IsPartial());
    return 2;
}

// Lua arrays start at 1, so element i goes to i + 1. lua_rawseti pops the number, which leaves the
// table on top as the result.
void PushNumberTable(lua_State* L, const std::vector<int32_t>& numbers) {
    lua_createtable(L, int(numbers.size()), 0);
    for (size_t i = 0; i < numbers.size(); ++i) {
        lua_pushinteger(L, numbers[i]);
        lua_rawseti(L, -2, int(i + 1));
    }
}

// Destinations: one script point, or a table of them in the order of a table walk, at most
// `limit`. Anything else is a script error, unlike the other argument errors, which report.
void ReadDestinations(lua_State* L, int index, size_t limit, std::vector<Point>& out) {
    out.clear();
    // This test precedes the table test, so whatever ToPoint accepts counts as a single
    // destination.
    if (const Point* p = ToPoint(L, index)) {
        out.push_back(*p);
        return;
    }
    // luaL_error does not return, so the walk below runs on tables alone.
    if (lua_type(L, index) != LUA_TTABLE) luaL_error(L, "'point' expected");
    lua_pushnil(L);
    // The index must be absolute, because the key and value pushed during the walk would shift a
    // relative one.
    while (lua_next(L, index) != 0) {
        const Point* p = ToPoint(L, -1);
        if (!p) luaL_error(L, "'point' expected");
        // Entries past the limit are still checked to be points, then dropped.
        if (out.size() < limit) out.push_back(*p);
        // Removes the value but leaves the key, which lua_next needs to find the next entry.
        lua_pop(L, 1);
    }
}

// The grid A*, or the locking pathfinder when the class locks its destinations and the caller
// lets it.
IPathfinder* ChoosePathfinder(IPathfindRealm& realm, int32_t passClass, bool useDestlock) {
    const PathfindConfig* config = realm.GetPathfindConfig();
    const PassClass* cls = config ? config->FindClass(passClass) : nullptr;
    // Locking takes three things at once: the caller's consent, a known class with the destlock
    // flag, and a realm that has such a pathfinder. If one is lacking, the A* is used.
    if (useDestlock && cls && cls->destlock && realm.GetDestlockPF()) return realm.GetDestlockPF();
    return realm.GetAStarPF();
}

// Reports to the script and returns null when there is no current realm; callers then answer
// false.
IPathfindRealm* CheckRealm(lua_State* L) {
    IPathfindRealm* realm = GetCurrentPathfindRealm();
    if (!realm) ReportLuaError(L, "pRealm != 0", 1);
    return realm;
}

// ---- Paths of objects ----------------------------------------------------------------------------

struct FindPathArgs {
    GameObject* object = nullptr;
    bool useDestlock = true;
    Point destination;
    int32_t d1 = 0, d2 = 0;
    int table = 0;  // the argument holding a destinations table, 0 for one point
};

// The forms by count; where a count has two, the second is tried when the first fails and its
// message stands.
ParseResult ParseFindPath(lua_State* L, FindPathArgs& a) {
    const int n = lua_gettop(L);
    // A table as the last argument decides the form before any parsing. ParseLeading checks just
    // the arguments in front of it and leaves the table to ReadDestinations.
    if ((n == 2 || n == 3) && lua_type(L, n) == LUA_TTABLE) {
        a.table = n;
        return n == 2 ? LuaParams<LiveObject>::ParseLeading(L, a.object)
                      : LuaParams<LiveObject, bool>::ParseLeading(L, a.object, a.useDestlock);
    }
    ParseResult parse{nullptr, L};
    switch (n) {
        case 2: return LuaParams<LiveObject, PointCopy>::Parse(L, a.object, a.destination);
        case 3:
            parse = LuaParams<LiveObject, bool, PointCopy>::Parse(L, a.object, a.useDestlock, a.destination);
            if (parse) return parse;
            // The failed first attempt may already have stored a bool here, and the second form
            // has none, so the default is restored.
            a.useDestlock = true;
            return LuaParams<LiveObject, PointCopy, int>::Parse(L, a.object, a.destination, a.d1);
        case 4:
            parse = LuaParams<LiveObject, bool, PointCopy, int>::Parse(L, a.object, a.useDestlock, a.destination, a.d1);
            if (parse) return parse;
            a.useDestlock = true;
            return LuaParams<LiveObject, PointCopy, int, int>::Parse(L, a.object, a.destination, a.d1, a.d2);
        // Counts without a form of their own, such as 1 or 6, end here too and are reported
        // against the five-argument form.
        default:
            return LuaParams<LiveObject, bool, PointCopy, int, int>::Parse(L, a.object, a.useDestlock, a.destination,
                                                                          a.d1, a.d2);
    }
}

int FindPath(lua_State* L) {
    FindPathArgs a;
    if (ParseResult parse = ParseFindPath(L, a); !parse) {
        ReportArgs(parse);
        return PushBoolean(L, false);
    }
    std::vector<Point> destinations;
    if (a.table) {
        // A length above 0 means the table holds at least one entry, so the destination list
        // cannot be empty further down.
        if (lua_objlen(L, a.table) == 0) {
            ReportLuaError(L, "FindPath: no destination elements.", 1);
            return PushBoolean(L, false);
        }
        ReadDestinations(L, a.table, kMaxDestinations, destinations);
        a.d1 = a.d2 = 0;
    } else {
        destinations.push_back(a.destination);
    }
    IPathfindRealm* realm = CheckRealm(L);
    if (!realm) return PushBoolean(L, false);
    IPathfinder* pathfinder = ChoosePathfinder(*realm, ObjectPassClass(*a.object), a.useDestlock);
    // Destinations are passed as a half-open range, first to one past the last.
    const Point* first = destinations.data();
    return PushBoolean(L, FindPathForObject(a.object, pathfinder, first, first + destinations.size(), a.d1, a.d2));
}

int FindPathSL(lua_State* L) {
    GameObject* object = nullptr;
    Point destination;
    if (ParseResult parse = LuaParams<LiveObject, PointCopy>::Parse(L, object, destination); !parse) {
        ReportArgs(parse);
        return PushBoolean(L, false);
    }
    IPathfindRealm* realm = CheckRealm(L);
    if (!realm) return PushBoolean(L, false);
    // One destination is a range of one element. The straight-line pathfinder is used whatever the
    // object's pass class.
    return PushBoolean(L, FindPathForObject(object, realm->GetStraightLinePF(), &destination, &destination + 1, 0, 0));
}

int ClearPath(lua_State* L) {
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse) return ReportArgs(parse);
    // An object whose destruction has begun keeps its path until it goes.
    if (object->GetPath() && !(object->GetFlags() & gofDestroyed)) {
        GameObjectEx* ex = object->EnsureEx();
        delete ex->m_pPath;
        // Nulled at once, since the object would otherwise still point to the freed path when it
        // is next asked for it.
        ex->m_pPath = nullptr;
    }
    return 0;
}

int GetNextPoint(lua_State* L) {
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse) {
        ReportArgs(parse);
        return PushInteger(L, pfFailed);
    }
    IPath* path = PathOf(*object);
    // The count of results tells the cases apart: status and message without a path, the status
    // alone when the path itself fails, and status, point and time otherwise.
    if (!path) {
        lua_pushinteger(L, pfFailed);
        lua_pushstring(L, "no path started");
        return 2;
    }
    Point point{0, 0, QAR::NoZ};
    int32_t time = 0;
    const int32_t status = path->GetNextPoint(point, time);
    if (status == pfFailed) return PushInteger(L, pfFailed);
    // Whatever height the path filled in is discarded, so scripts receive a point without z.
    point.z = QAR::NoZ;
    // The walk keeps pace with the object's animation speed; a modifier of 0 (only a damaged
    // savegame holds one) leaves the time as the path gives it.
    const int32_t modifier = object->GetAnimSpeedModifier();
    // The modifier is a percentage: a time of 300 becomes 200 at 150 and 600 at 50. The product is
    // formed in 64 bits and saturated when pushed.
    const int64_t scaled = modifier ? int64_t(time) * 100 / modifier : time;
    lua_pushinteger(L, status);
    PushPointResult(L, point);
    lua_pushinteger(L, Saturate(scaled));
    return 3;
}

int GetPoint(lua_State* L) {
    GameObject* object = nullptr;
    int32_t index = 0;
    if (ParseResult parse = LuaParams<LiveObject, int>::Parse(L, object, index); !parse) {
        ReportArgs(parse);
        return PushInteger(L, pfFailed);
    }
    IPath* path = PathOf(*object);
    // Indices start at 1, so 0 names no waypoint and gives false, as a missing path does.
    if (!path || index == 0) return PushBoolean(L, false);
    const int64_t n = path->GetWaypointCount();
    // Negative indices count from the end. With 5 waypoints, 1 gives 0, -1 gives 4 and -5 gives 0,
    // while -6 gives -1 and is refused below.
    const int64_t i = index > 0 ? int64_t(index) - 1 : n + index;
    const Point p = i >= 0 && i < n ? path->GetWaypoint(int32_t(i)) : kInvalidPos;
    return p == kInvalidPos ? PushBoolean(L, false) : PushPointResult(L, p);
}

int GetCurrentPath(lua_State* L) {
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse) return ReportArgs(parse);
    return PushPathResult(L, PathOf(*object));
}

int IsPathLonger(lua_State* L) {
    GameObject* object = nullptr;
    int32_t length = 0;
    if (ParseResult parse = LuaParams<LiveObject, int>::Parse(L, object, length); !parse) return ReportArgs(parse);
    IPath* path = PathOf(*object);
    if (!path) return PushBoolean(L, false);
    const std::vector<Point> points = Waypoints(*path);
    // From the far end back toward the object: a long path is known before it is summed whole.
    int64_t total = 0;
    // The decrement happens inside the test, so the body sees size - 1 down to 1, and an empty or
    // one-point path skips the loop. Three points are summed as legs 2-1 and 1-0.
    for (size_t i = points.size(); i-- > 1;) {
        total += Dist2D(points[i], points[i - 1]);
        if (total > length) return PushBoolean(L, true);
    }
    // The last leg runs from the object to its next target, so the total is what is left to walk,
    // not the length of the whole route.
    if (!points.empty()) total += Dist2D(points[0], VisualPos(*object));
    // A path of exactly the given length is not longer. The total is returned only along with
    // false, because an early true may rest on a partial sum.
    if (length < total) return PushBoolean(L, true);
    lua_pushboolean(L, false);
    lua_pushinteger(L, Saturate(total));
    return 2;
}

// ---- Paths not kept ----------------------------------------------------------------------------

struct PathRequest {
    Point start;
    int32_t stepLength = 0, stepTime = 0, radius = 0, passClass = 0;
    int destinations = 0;  // the argument index of the destinations
    int32_t d1 = 0, d2 = 0;
};

// obj, destinations [, d1 [, d2]]: the request of the object with its state's raw step.
ParseResult ParseObjectRequest(lua_State* L, PathRequest& r) {
    GameObject* object = nullptr;
    ParseResult parse = LuaParams<LiveObject>::ParseLeading(L, object);
    if (!parse) return parse;
    r.start = VisualPos(*object);
    r.radius = object->GetRadius();
    r.passClass = ObjectPassClass(*object);
    const Entity* entity = object->GetEntity();
    const Entity::State* state = entity ? entity->GetState(false, object->m_state) : nullptr;
    // The object's scale is a percentage: a step of 120 at scale 50 becomes 60. An object without
    // an entity or state gets 0.
    r.stepLength = state ? Saturate(int64_t(state->stepLength) * object->m_scale / 100) : 0;
    r.stepTime = entity ? entity->GetStateAnimDuration(object->m_state) : 0;
    r.destinations = 2;
    return parse;
}

int GetPath(lua_State* L) {
    PathRequest r;
    // The first argument picks the form: a point is followed by four explicit numbers, whereas an
    // object supplies start, step, radius and pass class itself.
    const ParseResult parse =
        ToPoint(L, 1) ? LuaParams<PointCopy, int, int, int, int>::ParseLeading(L, r.start, r.stepLength, r.stepTime,
                                                                               r.radius, r.passClass)
                      : ParseObjectRequest(L, r);
    if (!parse) {
        ReportArgs(parse);
        return PushBoolean(L, false);
    }
    // Still 0 after the point form, whose five leading arguments put the destinations sixth.
    if (!r.destinations) r.destinations = 6;
    const int d = r.destinations;
    // Each trailing number is optional and tested by its exact Lua type, so a numeric string is
    // ignored and leaves 0.
    if (lua_type(L, d + 1) == LUA_TNUMBER) r.d1 = lua_tointeger(L, d + 1);
    if (lua_type(L, d + 2) == LUA_TNUMBER) r.d2 = lua_tointeger(L, d + 2);
    std::vector<Point> destinations;
    // No cap applies here, unlike FindPath with its kMaxDestinations.
    ReadDestinations(L, d, SIZE_MAX, destinations);
    if (destinations.empty()) return PushBoolean(L, false);

    IPathfindRealm* realm = CheckRealm(L);
    const PathfindConfig* config = realm ? realm->GetPathfindConfig() : nullptr;
    // The order matters: config is dereferenced only after both null tests. The class may come
    // straight from the script, so it is checked before a pathfinder sees it.
    if (!realm || !config || !CheckPassClass(L, *config, r.passClass, "GetPath")) return PushBoolean(L, false);
    IPathfinder* pathfinder = ChoosePathfinder(*realm, r.passClass, true);
    const Point* first = destinations.data();
    // The request owns this path. PushPathResult copies the waypoints into Lua before the pointer
    // frees it on return; with no pathfinder or no path the script gets an empty table.
    std::unique_ptr<IPath> path =
        pathfinder ? pathfinder->FindPath(r.start, first, first + destinations.size(), r.stepLength, r.stepTime,
                                          r.radius, r.passClass, r.d1, r.d2)
                   : nullptr;
    return PushPathResult(L, path.get());
}

// ---- Collisions ----------------------------------------------------------------------------------

// Whether a unit other than the object stands within its radius of the point.
bool UnitCollides(IPathfindRealm* realm, GameObject* object, const Point& point) {
    IMap* map = realm ? realm->GetMap() : nullptr;
    // CheckCollision passes the current realm unchecked and relies on this test: without a realm
    // or map nothing collides.
    if (!map) return false;
    Enumer test(object);
    map->EnumCircle(point, object->GetRadius(), &test);
    return test.Found();
}

int CheckCollision(lua_State* L) {
    GameObject* object = nullptr;
    Point point;
    if (ParseResult parse = LuaParams<LiveObject, PointCopy>::Parse(L, object, point); !parse) {
        ReportArgs(parse);
        return PushBoolean(L, false);
    }
    return PushBoolean(L, UnitCollides(GetCurrentPathfindRealm(), object, point));
}

int RespondCollision(lua_State* L) {
    GameObject* object = nullptr;
    Point point;
    if (ParseResult parse = LuaParams<LiveObject, PointCopy>::Parse(L, object, point); !parse) {
        ReportArgs(parse);
        return PushBoolean(L, false);
    }
    ScriptPathfindRealm world;
    if (!GetScriptPathfindRealm(L, world)) return PushBoolean(L, false);
    // May be null for an unknown class. Every candidate is then refused and the original point is
    // returned.
    const PassClass* cls = world.config->FindClass(ObjectPassClass(*object));
    // Sideways to the approach, r + 2r/3 long; 64 bits throughout, for far points and big radii.
    const Point from = VisualPos(*object);
    const int64_t r = object->GetRadius();
    const int64_t side = r + 2 * r / 3;
    // The approach vector turned by a right angle: (dx, dy) becomes (dy, -dx).
    const int64_t sx = int64_t(point.y) - from.y, sy = -(int64_t(point.x) - from.x);
    const int64_t len = int64_t(QAR::IntSqrt64(uint64_t(sx * sx + sy * sy)));
    // Scales that vector to the side length. With radius 30 the side is 50, so an approach from
    // (0, 0) to (100, 0) gives (0, -50). An object standing exactly on the point has no direction,
    // and y is taken to avoid dividing by 0.
    const int64_t px = len ? sx * side / len : 0, py = len ? sy * side / len : side;
    // Full, half and one and a half times the side length, each tried on both sides before the
    // next; the first fit wins.
    const int64_t candidates[6][2] = {{px, py},         {-px, -py},         {px / 2, py / 2},
                                      {-px / 2, -py / 2}, {px * 3 / 2, py * 3 / 2}, {-(px * 3 / 2), -(py * 3 / 2)}};
    for (const auto& c : candidates) {
        const int64_t x = point.x + c[0], y = point.y + c[1];
        // Tested while still in 64 bits, so the narrowing to int32_t below cannot wrap.
        if (x < 0 || y < 0 || x >= world.terrain->GetWidth() || y >= world.terrain->GetHeight()) continue;
        const Point at{int32_t(x), int32_t(y), point.z};
        if (!cls || !world.terrain->IsPassable(cls->mode, at) || UnitCollides(world.realm, object, at)) continue;
        lua_pushboolean(L, true);
        PushPointResult(L, at);
        return 2;
    }
    // With no candidate left the answer is still true, and the point comes back unchanged.
    lua_pushboolean(L, true);
    PushPointResult(L, point);
    return 2;
}

// ---- Reachability --------------------------------------------------------------------------------

// A bit grid of pass cells over [x0, x1) x [y0, y1) in cells, clipped to the terrain's pass grid:
// cells beyond it can never be reached, and a far point must not size a grid of gigabytes.
QAR::BitGrid ClippedCellGrid(const TerrainModel& terrain, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    x0 = std::clamp<int64_t>(x0, 0, terrain.GetPassCellsX());
    y0 = std::clamp<int64_t>(y0, 0, terrain.GetPassCellsY());
    // The upper bounds are clamped from the clamped lower ones, so the size cannot be negative; a
    // box wholly off the terrain becomes an empty grid.
    x1 = std::clamp<int64_t>(x1, x0, terrain.GetPassCellsX());
    y1 = std::clamp<int64_t>(y1, y0, terrain.GetPassCellsY());
    return QAR::BitGrid(Point{int32_t(x0), int32_t(y0), QAR::NoZ}, Point{int32_t(x1 - x0), int32_t(y1 - y0), QAR::NoZ},
                        0);
}

// Floor division: cells of negative coordinates lie below 0 too.
int64_t CellOf(int64_t v) { return v >= 0 ? v / kPassCellSize : -((-v + kPassCellSize - 1) / kPassCellSize); }

bool Reached(const QAR::BitGrid& grid, const Point& p) {
    // Negative coordinates are refused before the division, which would round -1 up into cell 0.
    return p.x >= 0 && p.y >= 0 && grid.Test(p.x / kPassCellSize, p.y / kPassCellSize);
}

int FilterReachable(lua_State* L) {
    Point origin;
    std::vector<Point> points;
    int32_t margin = 0;
    if (ParseResult parse = LuaParams<PointCopy, PointList, int>::Parse(L, origin, points, margin); !parse) {
        ReportArgs(parse);
        lua_newtable(L);
        return 1;
    }
    ScriptPathfindRealm world;
    if (!GetScriptPathfindRealm(L, world)) {
        lua_newtable(L);
        return 1;
    }
    int64_t minX = origin.x, minY = origin.y, maxX = origin.x, maxY = origin.y;
    for (const Point& p : points) {
        minX = std::min<int64_t>(minX, p.x), minY = std::min<int64_t>(minY, p.y);
        maxX = std::max<int64_t>(maxX, p.x), maxY = std::max<int64_t>(maxY, p.y);
    }
    // A negative margin counts as 0, and one cell is added in any case. The room around the points
    // lets the flood go round obstacles near the edge of the box.
    const int64_t grow = int64_t(std::max(margin, 0)) + kPassCellSize;
    // The upper bounds are exclusive, so 1 is added to keep the outermost cell inside.
    QAR::BitGrid grid = ClippedCellGrid(*world.terrain, CellOf(minX - grow), CellOf(minY - grow),
                                        CellOf(maxX + grow) + 1, CellOf(maxY + grow) + 1);
    FloodReachableCells(*world.terrain, *world.config, origin, grid, 0);
    std::vector<Point> reached;
    // Input order and duplicates are kept.
    for (const Point& p : points)
        if (Reached(grid, p)) reached.push_back(p);
    PushPointVector(L, reached);
    return 1;
}

// ---- Placement -----------------------------------------------------------------------------------

struct PlacementArgs {
    // Borrowed pointers; the game objects are not owned here.
    std::vector<GameObject*> units;
    std::vector<Point> offsets;  // turned by the facing angle once read
    Point extent, target;
    int32_t angle = 0;
};

// Adds in 64 bits and saturates, so an offset near the end of the range cannot wrap to the other
// side; z is taken from the base.
Point Offset(const Point& base, int64_t dx, int64_t dy) {
    return Point{Saturate(base.x + dx), Saturate(base.y + dy), base.z};
}

// One evaluated orientation: a position and a walk length per unit, and their mean.
struct Layout {
    // Positions and distances run parallel, with the same index for the same unit.
    std::vector<Point> positions;
    std::vector<int32_t> distances;
    // Speeds divides by this, so it must not be 0 when a distance is not 0.
    int32_t mean = 1;
};

// Evaluates a formation around a target for one or more orientations. Construction does the shared
// work once, flooding the cells around the target, turning the offsets and choosing a centre;
// Evaluate then only reads these. The arguments are held by reference and must outlive the object.
class Placement {
public:
    Placement(const ScriptPathfindRealm& world, PlacementArgs& args, int32_t passClass)
        : m_args(args), m_grid(FloodAroundTarget(world, passClass)) {
        // Turns the caller's offsets in place, so a second Placement built on the same arguments
        // would turn them twice.
        for (Point& offset : args.offsets) offset = Point::Rotate(offset, args.angle);
        // Needs both the flooded grid and the turned offsets. The facing vector is the extent's y
        // side turned by the same angle.
        m_centre = ChooseCentre(Point::Rotate(Point{0, args.extent.y, QAR::NoZ}, args.angle));
    }

    // The units' positions when the formation is turned by the orientation (whole degrees). Units
    // beyond the offsets given stay where they stand.
    Layout Evaluate(int32_t orientation) const {
        Layout out;
        out.mean = PlaceSampleScan(m_args.units, m_args.offsets, m_centre, orientation, m_args.target, m_grid,
                                   out.positions, out.distances);
        // The added distance of 0 makes Speeds give these units 100.
        for (size_t i = out.positions.size(); i < m_args.units.size(); ++i) {
            out.positions.push_back(VisualPos(*m_args.units[i]));
            out.distances.push_back(0);
        }
        return out;
    }

private:
    QAR::BitGrid FloodAroundTarget(const ScriptPathfindRealm& world, int32_t passClass) const {
        const Point& e = m_args.extent;
        // Half the grid's side in cells, taken from the extent's diagonal because its length is
        // the same at any angle: an extent of 300 by 400 gives 500 divided by the cell size, plus
        // 1.
        const int64_t g = int64_t(QAR::IntSqrt64(uint64_t(int64_t(e.x) * e.x + int64_t(e.y) * e.y))) / kPassCellSize + 1;
        const int64_t tx = CellOf(m_args.target.x), ty = CellOf(m_args.target.y);
        QAR::BitGrid grid = ClippedCellGrid(*world.terrain, tx - g, ty - g, tx + g, ty + g);
        FloodReachableCells(*world.terrain, *world.config, m_args.target, grid, passClass);
        return grid;
    }

    // The weighted best of five centres along the facing direction; the target when none scores.
    Point ChooseCentre(const Point& f) const {
        const Point& t = m_args.target;
        const struct {
            Point centre;
            int32_t weight;
        } candidates[] = {{t, 100},
                          {Offset(t, f.x / 4, f.y / 4), 80},
                          {Offset(t, f.x / 2, f.y / 2), 60},
                          {Offset(t, -(f.x / 4), -(f.y / 4)), 80},
                          {Offset(t, -(f.x / 2), -(f.y / 2)), 60}};
        Point best = t;
        int64_t bestScore = 0;
        for (const auto& c : candidates) {
            // Each offset adds 1 when its cell is reachable and takes 1 away when not, so a centre
            // with half its places blocked scores 0.
            int64_t score = 0;
            for (const Point& o : m_args.offsets)
                score += Reached(m_grid, Offset(c.centre, o.x, o.y)) ? 1 : -1;
            // With 10 offsets, 9 of them reachable from the target, it scores 8 at weight 100. A
            // centre at weight 80 with all 10 reachable also comes to 8 and, not being greater,
            // does not replace it.
            const int64_t weighted = c.weight * score / 100;
            if (weighted > bestScore) {
                bestScore = weighted;
                best = c.centre;
            }
        }
        return best;
    }

    // Declared before the grid on purpose: members are initialized in this order, and the flood
    // reads the arguments.
    const PlacementArgs& m_args;
    QAR::BitGrid m_grid;
    Point m_centre;
};

// Speeds in percent so that the units arrive together: 100 for a unit that stays, else its walk
// against the mean, within 50..150.
std::vector<int32_t> Speeds(const Layout& layout) {
    std::vector<int32_t> speeds;
    // With a mean of 200, a walk of 180 gives 90, while 50 gives 25 and is raised to 50.
    for (int32_t d : layout.distances)
        speeds.push_back(d == 0 ? 100 : int32_t(std::clamp<int64_t>(int64_t(d) * 100 / layout.mean, 50, 150)));
    return speeds;
}

int PushLayout(lua_State* L, const Layout& layout) {
    PushPointVector(L, layout.positions);
    PushNumberTable(L, Speeds(layout));
    return 2;
}

// Which orientations compete: 0 and 180 degrees, those plus 90 and 270, or 0 alone, in which case
// no winner index is returned.
enum class PlaceMode { kTwoWays, kFourWays, kAsGiven };

int PlaceSampleAs(lua_State* L, PlaceMode mode) {
    PlacementArgs a;
    // Filled only to keep the argument positions; its value is not used.
    int32_t unused = 0;
    if (ParseResult parse = LuaParams<ObjList, int, PointList, PointCopy, PointCopy, int>::Parse(
            L, a.units, unused, a.offsets, a.extent, a.target, a.angle);
        !parse) {
        ReportArgs(parse);
        return PushBoolean(L, false);
    }
    if (a.units.empty()) return 0;
    ScriptPathfindRealm world;
    if (!GetScriptPathfindRealm(L, world)) return PushBoolean(L, false);
    // The four-way mode floods for class 0, the others for the class of the first unit, which then
    // stands for the whole group.
    const Placement placement(world, a, mode == PlaceMode::kFourWays ? 0 : ObjectPassClass(*a.units[0]));
    if (mode == PlaceMode::kAsGiven) return PushLayout(L, placement.Evaluate(0));

    // Two result slots: 0 and 180 degrees first; a newcomer takes the losing slot and wins only
    // when strictly better.
    Layout slots[2] = {placement.Evaluate(0), placement.Evaluate(180)};
    // On equal means the 180 degree slot wins.
    int winner = slots[0].mean < slots[1].mean ? 0 : 1;
    if (mode == PlaceMode::kFourWays) {
        for (int32_t orientation : {90, 270}) {
            const int loser = 1 - winner;
            // Overwriting the loser keeps the best layout so far. Means of 40 and 30 make slot 1
            // the winner; 90 degrees with 25 goes into slot 0 and wins, and 270 degrees with 25
            // goes into slot 1 and loses the tie.
            slots[loser] = placement.Evaluate(orientation);
            if (slots[loser].mean < slots[winner].mean) winner = loser;
        }
    }
    PushLayout(L, slots[winner]);
    // This is the slot, not the orientation: in the four-way mode 0 can stand for 0, 90 or 270
    // degrees.
    lua_pushinteger(L, winner);
    return 3;
}

int PlaceSample(lua_State* L) { return PlaceSampleAs(L, PlaceMode::kTwoWays); }
int PlaceSample2(lua_State* L) { return PlaceSampleAs(L, PlaceMode::kFourWays); }
int PlaceSample3(lua_State* L) { return PlaceSampleAs(L, PlaceMode::kAsGiven); }

// The units of the object's script field "units", live objects only.
std::vector<GameObject*> ScriptUnits(lua_State* L, int tableIndex) {
    std::vector<GameObject*> units;
    lua_getfield(L, tableIndex, "units");
    if (lua_type(L, -1) == LUA_TTABLE) {
        // Kept as an absolute index, because each unit pushed in the loop moves the top.
        const int list = lua_gettop(L);
        const int n = int(lua_objlen(L, list));
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, list, i);
            GameObject* unit = nullptr;
            // CheckArgLiveObject returns null on success, hence the negation. Entries that are not
            // live objects are skipped without a report.
            if (lua_type(L, -1) == LUA_TTABLE && !CheckArgLiveObject(L, lua_gettop(L), unit) && unit)
                units.push_back(unit);
            lua_pop(L, 1);
        }
    }
    // Pops the field whatever its type, leaving the stack as the caller had it.
    lua_pop(L, 1);
    return units;
}

int PlaceSamplePreview(lua_State* L) {
    PlacementArgs a;
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject, PointList, PointCopy, PointCopy, int>::Parse(
            L, object, a.offsets, a.extent, a.target, a.angle);
        !parse) {
        ReportArgs(parse);
        return PushBoolean(L, false);
    }
    // Reads the object's own script table, which is argument 1.
    a.units = ScriptUnits(L, 1);
    if (a.units.empty()) return 0;
    ScriptPathfindRealm world;
    if (!GetScriptPathfindRealm(L, world)) return PushBoolean(L, false);
    // Only the positions are returned, for class 0 and the formation as given, without speeds or a
    // winner.
    PushPointVector(L, Placement(world, a, 0).Evaluate(0).positions);
    return 1;
}

const luaL_Reg kPathfindingFunctions[] = {
    {"FindPath", FindPath},
    {"FindPathSL", FindPathSL},
    {"ClearPath", ClearPath},
    {"GetNextPoint", GetNextPoint},
    {"GetPoint", GetPoint},
    {"GetCurrentPath", GetCurrentPath},
    {"IsPathLonger", IsPathLonger},
    {"GetPath", GetPath},
    {"CheckCollision", CheckCollision},
    {"RespondCollision", RespondCollision},
    {"FilterReachable", FilterReachable},
    {"PlaceSample", PlaceSample},
    {"PlaceSample2", PlaceSample2},
    {"PlaceSample3", PlaceSample3},
    {"PlaceSamplePreview", PlaceSamplePreview},
    {nullptr, nullptr},
};

}  // namespace

// After true, all three fields can be used without further checks, since terrain and config are
// fetched only from a realm that exists. A realm lacking either is reported like no realm.
bool GetScriptPathfindRealm(lua_State* L, ScriptPathfindRealm& out) {
    out.realm = GetCurrentPathfindRealm();
    out.terrain = out.realm ? out.realm->GetTerrainModel() : nullptr;
    out.config = out.realm ? out.realm->GetPathfindConfig() : nullptr;
    if (out.terrain && out.config) return true;
    ReportLuaError(L, "pRealm != 0", 1);
    return false;
}

// An object without class data falls back to class 0.
int32_t ObjectPassClass(const GameObject& object) { return object.m_pClassData ? object.m_pClassData->pfclass : 0; }

const PassClass* CheckPassClass(lua_State* L, const PathfindConfig& config, int32_t passClass, const char* function) {
    const PassClass* cls = config.FindClass(passClass);
    if (!cls) {
        char message[96];
        // The calling function's name goes into the message so that the script author can see
        // which call had the wrong class; snprintf cuts it to fit the buffer.
        std::snprintf(message, sizeof message, "%s: pass class %d is not 0..6", function, passClass);
        ReportLuaError(L, message, 1);
    }
    return cls;
}

void RegisterPathfindingFunctions(lua_State* L) {
    luaL_register(L, "pf", kPathfindingFunctions);
    // luaL_register leaves the library table on the stack, so it is popped to keep the stack
    // balanced.
    lua_pop(L, 1);
    // Scripts compare the status from GetNextPoint with these constants.
    SetLuaConst(L, "pfNotStarted", pfNotStarted);
    SetLuaConst(L, "pfInProgress", pfInProgress);
    SetLuaConst(L, "pfFinished", pfFinished);
    SetLuaConst(L, "pfDestLocked", pfDestLocked);
    SetLuaConst(L, "pfFailed", pfFailed);
}

}  // namespace VYK
