// Terrain cursor, surface and walkability functions: thin calls over picking and precise
// selection, the map's surface visitors, the walkable surfaces and the current realm's terrain.
#include "VYK/ScriptAPI/luaTerrainCursor.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "QAR/crGeometry.h"
#include "QAR/crPoint.h"
#include "QAR/crRandom.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/World/collVisitors.h"
#include "VYK/Map/mapArea.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/World/mapWalkableSurfaces.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trTypes.h"
#include "VYK/Map/pfConfig.h"
#include "VYK/Map/pfPathfinder.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaLibraries.h"
#include "VYK/ScriptAPI/luaObject.h"
#include "VYK/ScriptAPI/luaPathfinding.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/UI/uiPicking.h"
#include "VYK/World/geBounce.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geSession.h"
#include "ZQ/Terrain/trTerrainRenderer.h"
#include "ZQ/UI/zqPreciseSelection.h"

namespace VYK {

namespace {

using QAR::Box;
using QAR::NoZ;
using QAR::Point;
using QAR::Vec3f;

// Line areas of the segment queries, full widths.
constexpr int32_t kObstacleLineWidth = 1100;
// Halved where the line area is built, so the scaffold query reaches 4500 to each side of its
// segment, against 550 for the obstacle query.
constexpr int32_t kScafHeightLineWidth = 9000;
// Objects near a box whose surfaces may reach into it.
constexpr int32_t kSurfaceSearchMargin = 1000;
// SetOrientaionTo leaves an object this close (squared) as it is, and turns at this pace.
constexpr int64_t kOrientNearSquared = 100;
// The turn time is this times the degrees turned: a quarter turn takes 360 ms and a half turn, the
// longest possible, 720 ms.
constexpr int32_t kTurnMsPerDegree = 4;

// A result object that still lives, else nil.
void PushLive(lua_State* L, GameObject* object) {
    if (object && IsLiveGameObject(object)) PushGameObject(object, L);
    else lua_pushnil(L);
}

// Gives false where PushLive gives nil. In both, the null test comes first, so the liveness check
// never sees a null pointer.
void PushLiveOrFalse(lua_State* L, GameObject* object) {
    if (object && IsLiveGameObject(object)) PushGameObject(object, L);
    else lua_pushboolean(L, 0);
}

// Saturation keeps a hit beyond the 32-bit range at the nearest limit, where a plain cast from
// float would be undefined.
Point ToPoint(const Vec3f& v) {
    return Point{QAR::SaturateToInt32(v.x), QAR::SaturateToInt32(v.y), QAR::SaturateToInt32(v.z)};
}

// A point without a height goes in at z 0, not at the ground below it, so a script that leaves z
// out of a ray end aims at height zero.
Vec3f ToVec(const Point& p) { return Vec3f{float(p.x), float(p.y), p.HasZ() ? float(p.z) : 0.0f}; }

// The position is asked for at the object's own current animation time, so an object in motion is
// taken where it is now.
Point VisualPosition(const GameObject& object) {
    Point p;
    object.GetVisualPos(p, object.GetAnimTime(), false);
    return p;
}

// ---- cursor ---------------------------------------------------------------------------------------

const TerrainCursor* SharedCursor() {
    // Null when there are no shell services or they supply no cursor function; callers must test
    // for it.
    const ShellServices* shell = GetShellServices();
    return shell && shell->terrainCursor ? shell->terrainCursor() : nullptr;
}

// A record of the call's own for a pick: the shared one is the render hook's, which the building
// thread writes while scripts run.
bool PickCursor(TerrainCursor& out) {
    const TerrainCursor* shared = SharedCursor();
    if (!shared) return false;
    // Only the map and terrain pointers are taken over. The picking functions fill in the rest of
    // this record, so the shared one is read and never written here.
    out.map = shared->map;
    out.terrain = shared->terrain;
    return true;
}

// Reads a point already stored in the shared cursor, with no new pick. Without a cursor the script
// still gets a point, 0, 0 with no height, so it can't tell a missing scene by nil.
int PushCursorPoint(lua_State* L, TerrainCursor::PointIndex index) {
    const TerrainCursor* cursor = SharedCursor();
    return PushPointResult(L, cursor ? CursorPoint(*cursor, index) : Point{0, 0, NoZ});
}

int GetTerrainCursor(lua_State* L) { return PushCursorPoint(L, TerrainCursor::kCursorPoint); }
int GetTerrainXInputCursor(lua_State* L) { return PushCursorPoint(L, TerrainCursor::kCentrePoint); }

int GetTerrainCursorXY(lua_State* L) {
    Point* pixel = nullptr;
    if (ParseResult parse = LuaParams<Point>::Parse(L, pixel); !parse) return ReportArgs(parse);
    // A fresh pick at the given pixel, made in a record on the stack, so the shared cursor keeps
    // the point of the mouse.
    TerrainCursor cursor;
    if (!PickCursor(cursor)) return PushPointResult(L, Point{0, 0, NoZ});
    return PushPointResult(L, PickTerrainPoint(cursor, CurrentPickCamera(), pixel->x, pixel->y));
}

// The pick at a pixel (the last mouse position when none is given); false without a scene, and
// at the mouse position while the mouse is not over the scene.
bool Pick(const Point* pixel, bool selectableOnly, bool walkableOnly, PickResult& out) {
    TerrainCursor cursor;
    if (!PickCursor(cursor)) return false;
    const PickCamera camera = CurrentPickCamera();
    // Only the mouse fallback is tested against the scene; a pixel passed by the script goes on to
    // the pick as it is.
    if (!pixel && !IsMouseOverScene(camera)) return false;
    const int32_t x = pixel ? pixel->x : camera.mouseX, y = pixel ? pixel->y : camera.mouseY;
    return PickObjectAtScreenPoint(cursor, camera, x, y, selectableOnly, walkableOnly, out);
}

int GetTerrainCursorObj(lua_State* L) {
    // Pick leaves this record untouched when it returns false early, so its initial values are
    // what the two pushes then see. The script gets two results in either case, each nil when
    // there is no live object.
    PickResult pick;
    (void)Pick(nullptr, false, false, pick);  // no scene: no objects
    PushLive(L, pick.nearest);
    PushLive(L, pick.second);
    return 2;
}

int GetTerrainCursorObjSel(lua_State* L) {
    PickResult pick;
    (void)Pick(nullptr, true, false, pick);  // no scene: no object
    PushLive(L, pick.nearest);
    return 1;
}

int GetTerrainCursorObjXY(lua_State* L) {
    Point* pixel = nullptr;
    if (ParseResult parse = LuaParams<Point>::Parse(L, pixel); !parse) return ReportArgs(parse);
    PickResult pick;
    (void)Pick(pixel, true, false, pick);  // no scene: no object
    PushLive(L, pick.nearest);
    return 1;
}

// Both script names for the closest hit share this body; the flag is fixed at compile time because
// a Lua C function can't carry an extra argument. The hit is read only after a successful pick.
template <bool WalkableOnly>
int GetClosestHitPoint(lua_State* L) {
    PickResult pick;
    return PushPointResult(L, Pick(nullptr, false, WalkableOnly, pick) ? pick.hit : Point{0, 0, NoZ});
}

int GetPreciseCursorObj(lua_State* L) {
    PushLive(L, GetPreciseSelectionObject());
    return 1;
}

// The filter lives in the shared precise selection, not in this call, so it stays in force for
// later selections until it is set again.
int SetPreciseCursorFilter(lua_State* L) {
    int32_t filter = 0;
    if (ParseResult parse = LuaParams<int>::Parse(L, filter); !parse) return ReportArgs(parse);
    ZQ::GetPreciseSelection().SetFilter(filter);
    return 0;
}

int GetPreciseSelectionFilter(lua_State* L) { return PushInteger(L, ZQ::GetPreciseSelection().GetFilter()); }

// ---- rays and surfaces ----------------------------------------------------------------------------

IObjectRealm* CheckObjectRealm(lua_State* L) {
    // A realm without a map counts as no realm. The condition is tested again after the report so
    // that callers get null in both cases and can use GetMap() without a check of their own.
    IObjectRealm* realm = GetObjectRealm();
    if (!realm || !realm->GetMap()) ReportLuaError(L, "pRealm != 0", 1);
    return realm && realm->GetMap() ? realm : nullptr;
}

// The ground first (the segment then ends there), then each surface kind of the mask along what
// is left: every later hit is nearer than the one before.
int IntersectRayWithObstacles(lua_State* L) {
    Point start, end;
    int32_t mask = 0;
    if (ParseResult parse = LuaParams<PointCopy, PointCopy, int>::Parse(L, start, end, mask); !parse)
        return ReportArgs(parse);
    IObjectRealm* realm = CheckObjectRealm(L);
    if (!realm) return 0;
    const Vec3f from = ToVec(start);
    Vec3f to = ToVec(end), hit{0, 0, 0};
    const bool ground = IntersectSegmentWithTerrain(from, to, *realm, hit);
    // Cutting the segment here, before the area is built, also keeps the map walk from visiting
    // objects that lie beyond the ground hit.
    if (ground) to = hit;
    CMapAreaLine area(start, ToPoint(to), kObstacleLineWidth / 2);
    GameObject* object = nullptr;
    for (int kind = 0; kind < kSurfaceKindCount; ++kind) {
        // Bit n of the mask selects surface kind n: a mask of 5 tests kinds 0 and 2, and a mask of
        // 0 leaves only the ground test.
        if (!(uint32_t(mask) & (1u << kind))) continue;
        // A new visitor for each kind, because it takes the segment end at construction and `to`
        // may have moved closer since the last kind. Reusing one would let a farther hit replace a
        // nearer one.
        EnumIntersectSurfaces visitor(from, to, area, kind, 0);
        realm->GetMap()->Enum(&area, &visitor);
        if (!visitor.GetObject()) continue;
        object = visitor.GetObject();
        to = hit = visitor.GetHit();
    }
    // A miss is a single false. A hit is true, the object or false, and the point; the object is
    // false when the ground itself was the nearest hit.
    if (!object && !ground) return PushBoolean(L, false);
    lua_pushboolean(L, 1);
    PushLiveOrFalse(L, object);
    PushPointResult(L, ToPoint(hit));
    return 3;
}

int IntersectRayWithScafHeight(lua_State* L) {
    Point start, end;
    int32_t flags = 0;
    if (ParseResult parse = LuaParams<PointCopy, PointCopy, int>::Parse(L, start, end, flags); !parse)
        return ReportArgs(parse);
    IObjectRealm* realm = CheckObjectRealm(L);
    if (!realm) return 0;
    CMapAreaLine area(start, end, kScafHeightLineWidth / 2);
    // The ground is not tested here, unlike in IntersectRayWithObstacles, so a hit may lie behind
    // terrain. The flags go to the visitor unchanged.
    EnumIntersectBuildingScafHeight visitor(ToVec(start), ToVec(end), area, uint32_t(flags));
    realm->GetMap()->Enum(&area, &visitor);
    if (!visitor.GetObject()) return PushBoolean(L, false);
    lua_pushboolean(L, 1);
    PushLive(L, visitor.GetObject());
    PushPointResult(L, ToPoint(visitor.GetHit()));
    return 3;
}

// The table is the result also of a refused call.
int GetSurfaces(lua_State* L) {
    Box* box = nullptr;
    int32_t mask = 0;
    const ParseResult parse = LuaParams<Box, int>::Parse(L, box, mask);
    // Made after the arguments are parsed, so they are read from a stack that holds nothing else,
    // and before any failure exit, so each return has a table to hand back.
    lua_newtable(L);
    if (!parse) {
        ReportArgs(parse);
        return 1;
    }
    IObjectRealm* realm = CheckObjectRealm(L);
    if (!realm) return 1;
    // The sum is made in double and then saturated: a box edge at 2147483000 grown by 1000 stops
    // at 2147483647 instead of wrapping to a negative coordinate and turning the area inside out.
    const auto grow = [](int32_t v, int32_t by) { return QAR::SaturateToInt32(double(v) + by); };
    CMapAreaBox area(Point{grow(box->min.x, -kSurfaceSearchMargin), grow(box->min.y, -kSurfaceSearchMargin), NoZ},
                     Point{grow(box->max.x, kSurfaceSearchMargin), grow(box->max.y, kSurfaceSearchMargin), NoZ});
    // The visitor gets the script's own box, not the grown one: the wider area only finds the
    // candidates. The stack index tells it which table to fill.
    EnumAddSurfacesToTable visitor(L, lua_gettop(L), *box, uint32_t(mask));
    realm->GetMap()->Enum(&area, &visitor);
    return 1;
}

// ---- walkable heights -----------------------------------------------------------------------------

int GetWalkableObject(lua_State* L) {
    Point* p = nullptr;
    if (ParseResult parse = LuaParams<Point>::Parse(L, p); !parse) return ReportArgs(parse);
    GameObject* owner = nullptr;
    // The height comes first and is given in each successful call; the owner follows as a second
    // result only when a live object carries the surface.
    lua_pushinteger(L, WalkableSurfaces::GetHeight(p->x, p->y, false, &owner));
    if (!owner || !IsLiveGameObject(owner)) return 1;
    PushGameObject(owner, L);
    return 2;
}

// The centre, then the eight directions around it at the radius, rows of y = -100, 0, 100.
int GetWalkableZInRadius(lua_State* L) {
    Point* centre = nullptr;
    int32_t radius = 0;
    if (ParseResult parse = LuaParams<Point, int>::Parse(L, centre, radius); !parse) return ReportArgs(parse);
    GameObject* highOwner = nullptr;
    const int32_t start = WalkableSurfaces::GetHeight(centre->x, centre->y, false, &highOwner);
    // The centre counts as both highest and lowest until a sample beats it. The comparisons below
    // are strict, so on equal heights the earlier sample keeps its owner, and flat ground reports
    // the centre's.
    GameObject* lowOwner = highOwner;
    int32_t highest = start, lowest = start;
    for (int32_t dy = -100; dy <= 100; dy += 100) {
        for (int32_t dx = -100; dx <= 100; dx += 100) {
            if (dx == 0 && dy == 0) continue;
            Point offset{dx, dy, NoZ};
            // Scaling to one length puts all eight samples on a circle, not a square: at radius
            // 500 the offset 100, 0 becomes 500, 0 and 100, 100 becomes about 354, 354.
            offset.SetLen(radius);
            GameObject* owner = nullptr;
            const int32_t h = WalkableSurfaces::GetHeight(QAR::SaturateToInt32(double(centre->x) + offset.x),
                                                          QAR::SaturateToInt32(double(centre->y) + offset.y), false,
                                                          &owner);
            if (h > highest) highest = h, highOwner = owner;
            if (h < lowest) lowest = h, lowOwner = owner;
        }
    }
    lua_pushinteger(L, highest);
    lua_pushinteger(L, lowest);
    // False stands in for a missing owner, so the fourth result is the lowest owner whether or not
    // the highest has one.
    PushLiveOrFalse(L, highOwner);
    PushLiveOrFalse(L, lowOwner);
    return 4;
}

// ---- a free spot ----------------------------------------------------------------------------------

struct Obstacle {
    Point centre;
    int64_t radius;
};

bool IsFree(const Point& p, const std::vector<Obstacle>& obstacles) {
    for (const Obstacle& o : obstacles) {
        const int64_t dx = int64_t(p.x) - o.centre.x, dy = int64_t(p.y) - o.centre.y;
        // Squared distances avoid a root. A point exactly on the rim is free: with an object
        // radius of 300 and a spacing of 100, a distance of 400 passes and 399 does not.
        if (dx * dx + dy * dy < o.radius * o.radius) return false;
    }
    return true;
}

// Draws only count when they fall inside the circle, so a radius of 0 or less (no draw can) gives
// nothing at once instead of drawing for ever.
int GetSummonPt(lua_State* L) {
    std::vector<GameObject*> objects;
    Point* centre = nullptr;
    int32_t radius = 0, spacing = 0, tries = 0;
    // Parsed only to keep the argument's place in the script signature; its value is not read.
    const char* unused = nullptr;
    if (ParseResult parse =
            LuaParams<ObjList, Point, int, const char*, int, int>::Parse(L, objects, centre, radius, unused, spacing, tries);
        !parse)
        return ReportArgs(parse);
    ScriptPathfindRealm world;
    if (!GetScriptPathfindRealm(L, world)) return 0;
    GameSession* session = GetGameSession();
    // The draws come from the session's own generator and advance it, so a change in how many are
    // made here also changes what its later users get.
    QAR::IRandomGenerator* random = session ? session->GetRandom() : nullptr;
    if (!random || radius <= 0) return 0;
    std::vector<Obstacle> obstacles;
    // Object positions are taken once, before the draws, and the spacing is added to each radius
    // here so that IsFree has a single distance to compare.
    for (GameObject* o : objects) obstacles.push_back({VisualPosition(*o), int64_t(o->GetRadius()) + spacing});
    const int64_t radius2 = int64_t(radius) * radius;
    for (int32_t counted = 0; counted < tries;) {
        const int64_t dx = random->Range(0, radius), dy = random->Range(0, radius);
        // A draw outside does not use up a try. With radius 1000, offsets 800 and 700 give 1130000
        // against 1000000 and are drawn again; `tries` therefore limits the candidates tested, not
        // the draws.
        if (dx * dx + dy * dy >= radius2) continue;
        ++counted;
        const Point p{QAR::SaturateToInt32(double(centre->x) + double(dx)),
                      QAR::SaturateToInt32(double(centre->y) + double(dy)), NoZ};
        // The point must be passable land and clear of each obstacle; the first that is both wins.
        // When the tries run out the function returns no value.
        if (world.terrain->IsLandPassable(p) && IsFree(p, obstacles)) return PushPointResult(L, p);
    }
    return 0;
}

// ---- passability border ---------------------------------------------------------------------------

bool Passable(const TerrainModel& terrain, uint8_t mode, int64_t x, int64_t y) {
    // Narrowing is harmless only because callers keep x and y within 32 bits: the hull walk by its
    // clipped bounds, OutsideOrBlocked by its range test.
    return terrain.IsPassable(mode, Point{int32_t(x), int32_t(y), NoZ});
}

bool OutsideOrBlocked(const TerrainModel& terrain, uint8_t mode, int64_t x, int64_t y) {
    // This test must come before the passability query. Counting the outside as blocked makes
    // passable ground at the map's edge part of the border.
    if (x < 0 || y < 0 || x >= terrain.GetSizes().sizeX || y >= terrain.GetSizes().sizeY) return true;
    return !Passable(terrain, mode, x, y);
}

// The walk keeps to the box's grid of the step, clipped to the map and one step around it: further
// out every neighbour is outside too, and a pass mode of 0 (passable everywhere) would make every
// position there a border point. A step below 1 would never advance.
int PassabilityConvexHull(lua_State* L) {
    Box* box = nullptr;
    std::vector<Point> points;
    int32_t step = 0, passClass = 0;
    if (ParseResult parse = LuaParams<Box, PointList, int, int>::Parse(L, box, points, step, passClass); !parse) {
        ReportArgs(parse);
        lua_newtable(L);
        return 1;
    }
    ScriptPathfindRealm world;
    // Stays null after a bad step, a missing realm or an unknown pass class, so all three leave
    // through the one exit below with an empty table.
    const PassClass* cls = nullptr;
    if (step < 1) ReportLuaError(L, "PassabilityConvexHull: step must be at least 1", 1);
    else if (GetScriptPathfindRealm(L, world)) cls = CheckPassClass(L, *world.config, passClass, "PassabilityConvexHull");
    if (!cls) {
        lua_newtable(L);
        return 1;
    }
    const TerrainModel& terrain = *world.terrain;
    const uint8_t mode = cls->mode;
    // The first grid position one step inside the box, moved up by whole steps to the lower limit
    // so that the grid keeps its phase. From -1000 with step 300 and limit -300, first is -700;
    // 699 / 300 gives 2 steps, so the walk starts at -100.
    const auto firstOnGrid = [step](int64_t from, int64_t atLeast) {
        const int64_t first = from + step;
        return first >= atLeast ? first : first + (atLeast - first + step - 1) / step * step;
    };
    // The end is exclusive and one step inside the box: for a box from 0 to 1000 with step 100, on
    // a large enough map, x runs from 100 to 800. The 64-bit sums keep the subtraction and the
    // loop increment from overflowing.
    const int64_t endX = std::min<int64_t>(int64_t(box->max.x) - step, int64_t(terrain.GetSizes().sizeX) + step);
    const int64_t endY = std::min<int64_t>(int64_t(box->max.y) - step, int64_t(terrain.GetSizes().sizeY) + step);
    std::vector<Point> border;
    for (int64_t y = firstOnGrid(box->min.y, -int64_t(step)); y < endY; y += step) {
        for (int64_t x = firstOnGrid(box->min.x, -int64_t(step)); x < endX; x += step) {
            if (!Passable(terrain, mode, x, y)) continue;
            // Four neighbours at the step's distance decide, diagonals not counted. Inner passable
            // points are left out because they cannot change the hull, which keeps the list short.
            if (OutsideOrBlocked(terrain, mode, x - step, y) || OutsideOrBlocked(terrain, mode, x + step, y) ||
                OutsideOrBlocked(terrain, mode, x, y - step) || OutsideOrBlocked(terrain, mode, x, y + step))
                border.push_back(Point{int32_t(x), int32_t(y), NoZ});
        }
    }
    // The script's extra points join without a passability or box test, so the hull encloses them
    // wherever they lie, and they alone can form it when no border is found.
    border.insert(border.end(), points.begin(), points.end());
    std::vector<Point> hull;
    if (!border.empty()) QAR::ComputeConvexHull2D(border.data(), int(border.size()), hull);
    return PushPointVector(L, hull);
}

// ---- objects --------------------------------------------------------------------------------------

// The movement state is kept in the high half of the user data.
int CheckSetWalkState(lua_State* L) {
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse) return ReportArgs(parse);
    const int32_t stored = int32_t(object->m_UserData >> 16);
    // The state is set only when it differs, so an object already in it is not put through the
    // change again. The resting flag is cleared either way. User data of 0x00050003, for example,
    // stores state 5.
    if (object->m_state != stored) object->SetState(stored, 0, 100, nullptr);
    object->ClearEnumFlags(efResting);
    return 0;
}

int SetOrientaionTo(lua_State* L) {
    GameObject* object = nullptr;
    Point* target = nullptr;
    if (ParseResult parse = LuaParams<LiveObject, Point>::Parse(L, object, target); !parse) return ReportArgs(parse);
    const Point p = VisualPosition(*object);
    const int64_t dx = int64_t(target->x) - p.x, dy = int64_t(target->y) - p.y;
    // A target at distance 10 or less gives no dependable direction, so the object keeps its
    // angle.
    if (dx * dx + dy * dy <= kOrientNearSquared) return 0;
    int32_t minutes = QAR::IntAtan2(QAR::SaturateToInt32(double(dy)), QAR::SaturateToInt32(double(dx)));
    // Angles are in sixtieths of a degree, 21600 to the circle. Adding 30 before the division
    // below rounds to the nearest degree, which needs a value that is not negative.
    if (minutes < 0) minutes += 21600;
    const int32_t degrees = (minutes + 30) / 60;
    // The difference is brought to the shorter way round, -179 to 180, since only its size sets
    // the turn time. From 350 degrees to 90, -260 becomes 100, so the turn takes 400 ms and not
    // 1040.
    int32_t delta = (degrees - object->GetAngle() / 60) % 360;
    if (delta < 0) delta += 360;
    if (delta > 180) delta -= 360;
    IObjectClock* clock = GetObjectClock();
    object->SetAngle(degrees * 60, clock ? clock->GetGameTime() : 0, kTurnMsPerDegree * std::abs(delta));
    return 0;
}

// ---- lowering the terrain -------------------------------------------------------------------------

class CollectObjects final : public IMapEnum {
public:
    // Only notes the pointer, without owning the object; LowerTerrain uses the list up before it
    // returns.
    int Visit(GameObject* object) override {
        objects.push_back(object);
        return 1;
    }
    std::vector<GameObject*> objects;
};

// Heights stop at 0 (and 65535 when the amount raises them) instead of wrapping round to the other
// end of the 16-bit range.
void LowerGrid(uint16_t* heights, size_t count, int32_t amount) {
    // The arithmetic is done in 32 bits and clamped before narrowing: 300 lowered by 500 becomes
    // 0, and 65000 with an amount of -1000 becomes 65535.
    for (size_t i = 0; i < count; ++i) heights[i] = uint16_t(std::clamp<int32_t>(int32_t(heights[i]) - amount, 0, 65535));
}

// Objects are moved after the walk: a move changes the map being walked.
int LowerTerrain(lua_State* L) {
    int32_t amount = 0;
    if (ParseResult parse = LuaParams<int>::Parse(L, amount); !parse) return ReportArgs(parse);
    ScriptPathfindRealm world;
    if (!GetScriptPathfindRealm(L, world)) return 0;
    TerrainModel& terrain = *world.terrain;
    const TerrainSizes& sizes = terrain.GetSizes();
    // Negative sizes count as 0, since converted to size_t they would give a huge sample count and
    // a write far past the maps.
    const size_t samples = size_t(std::max(sizes.w, 0)) * size_t(std::max(sizes.h, 0));
    LowerGrid(terrain.GetHeightMap(), samples, amount);
    // The game and the visible heights must drop together, or the ground drawn would part from the
    // ground the rules use.
    LowerGrid(terrain.GetVisibleHeightMap(), samples, amount);
    if (IMap* map = world.realm->GetMap()) {
        CollectObjects all;
        map->Enum(nullptr, &all);
        for (GameObject* object : all.objects) {
            const Point& at = object->m_ptPos;
            // An object without a height of its own rests on the ground and is only flagged as
            // moved; giving it a z here would detach it from the terrain. The others are shifted
            // by the same amount as the ground.
            if (!at.HasZ()) {
                object->SetFlags(gofPositionChanged);
                continue;
            }
            const Point lowered{at.x, at.y, QAR::SaturateToInt32(double(at.z) - amount)};
            object->SetPos(lowered, object->GetAnimTime(), 0);
        }
    }
    // The whole map is invalidated, since each sample may have changed. This comes after both
    // grids are written, so anything rebuilt from it reads the new heights.
    terrain.InvalidateHeights(Box{Point{0, 0, NoZ}, Point{terrain.GetWidth(), terrain.GetHeight(), NoZ}});
    return 0;
}

// ---- terrain types under surfaces -----------------------------------------------------------------

void RepaintTypes() { ZQ::GetTerrainRequests().SetTypesChanged(); }

// Terrain types are bytes: a map naming another number is refused whole.
int AddSurfacesTerrainRemap(lua_State* L) {
    const char* entity = nullptr;
    // The count is checked by hand because the second argument is a table read by ReadIntIntMap,
    // outside the LuaParams list.
    if (lua_gettop(L) != 2) return ReportArgs(ParseResult{FormatCountError(2, lua_gettop(L)), L});
    if (const char* message = CheckArgString(L, 1, entity)) return ReportArgs(ParseResult{message, L});
    std::map<int32_t, int32_t> table;
    if (const char* message = ReadIntIntMap(L, 2, table)) return ReportArgs(ParseResult{message, L});
    SurfacesTerrainRemap::TypeMap types;
    for (const auto& [from, to] : table) {
        // Checked before the casts below, which would turn 256 into 0 without notice. The pairs
        // gather in a local map, so a bad one returns before Store and nothing is changed.
        if (from < 0 || from > 255 || to < 0 || to > 255) {
            ReportLuaError(L, "AddSurfacesTerrainRemap: terrain types are 0..255", 1);
            return 0;
        }
        types[uint8_t(from)] = uint8_t(to);
    }
    SurfacesTerrainRemap::Store(types, entity);
    RepaintTypes();
    return 0;
}

int SetSurfacesTerrainRemap(lua_State* L) {
    const char* entity = nullptr;
    if (ParseResult parse = LuaParams<const char*>::Parse(L, entity); !parse) return ReportArgs(parse);
    // Switches to the remap stored under this name. Types are repainted afterwards, as they are
    // after a new map is stored, because ground already drawn still shows the former choice.
    SurfacesTerrainRemap::Select(entity);
    RepaintTypes();
    return 0;
}

// The strings are the names scripts call, spelling included, so changing one breaks its callers.
// Two functions appear under two names each. There is no null entry at the end, so the array fits
// a range loop but not the Lua library calls that walk to a terminator.
const luaL_Reg kTerrainCursorFunctions[] = {
    {"GetTerrainCursor", GetTerrainCursor},
    {"GetTerrainXInputCursor", GetTerrainXInputCursor},
    {"GetTerrainCursorXY", GetTerrainCursorXY},
    {"GetTerrainCursorObj", GetTerrainCursorObj},
    {"tco", GetTerrainCursorObj},
    {"GetTerrainCursorObjSel", GetTerrainCursorObjSel},
    {"GetTerrainCursorObjXY", GetTerrainCursorObjXY},
    {"GetTerrainCursorObjSelXY", GetTerrainCursorObjXY},
    {"GetClosestSurfHitPoint", GetClosestHitPoint<false>},
    {"GetClosestWalkSurfHitPoint", GetClosestHitPoint<true>},
    {"GetPreciseCursorObj", GetPreciseCursorObj},
    {"SetPreciseCursorFilter", SetPreciseCursorFilter},
    {"GetPreciseSelectionFilter", GetPreciseSelectionFilter},
    {"IntersectRayWithObstacles", IntersectRayWithObstacles},
    {"IntersectRayWithScafHeight", IntersectRayWithScafHeight},
    {"GetSurfaces", GetSurfaces},
    {"GetWalkableObject", GetWalkableObject},
    {"GetWalkableZInRadius", GetWalkableZInRadius},
    {"GetSummonPt", GetSummonPt},
    {"PassabilityConvexHull", PassabilityConvexHull},
    {"CheckSetWalkState", CheckSetWalkState},
    {"SetOrientaionTo", SetOrientaionTo},
    {"LowerTerrain", LowerTerrain},
    {"AddSurfacesTerrainRemap", AddSurfacesTerrainRemap},
    {"SetSurfacesTerrainRemap", SetSurfacesTerrainRemap},
};

}  // namespace

// Each function becomes a global of the Lua state, not a field of a table, so a name here replaces
// any earlier global of the same name.
void RegisterTerrainCursorFunctions(lua_State* L) {
    for (const luaL_Reg& f : kTerrainCursorFunctions) lua_register(L, f.name, f.func);
}

}  // namespace VYK
