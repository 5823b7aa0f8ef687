// Script collision functions.
#include "VYK/ScriptAPI/luaCollision.h"

#include <cmath>
#include <cstdio>

#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaConsole.h"
#include "VYK/Map/collGeometry.h"
#include "VYK/World/collObstacles.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/Nav/pfDestlock.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geEntity.h"

namespace VYK {

namespace {

// Containers are full userdata with a metatable of their own: a light userdata or any other
// userdata would let Collide write 12 bytes wherever it points.
constexpr const char* kContainerType = "VYK.RealPosContainer";
// Three packed floats, x, y and z, make 12 bytes. ToRealPosContainer compares a userdata's block
// size with this value, so the allocation and the check must change together.
constexpr size_t kContainerSize = 3 * sizeof(float);

// Null when there is no current realm. Callers either test for that or hand the null on, so a
// script may call in before a map exists.
const TerrainModel* CurrentTerrain() {
    IPathfindRealm* realm = GetCurrentPathfindRealm();
    return realm ? realm->GetTerrainModel() : nullptr;
}

// Leaves the new container on top of the stack. Lua owns the memory, so the returned pointer is
// good only while the value stays reachable from the stack or a script. The floats are zeroed by
// hand because lua_newuserdata does not initialise its block.
float* PushContainer(lua_State* L) {
    auto* xyz = static_cast<float*>(lua_newuserdata(L, kContainerSize));
    xyz[0] = xyz[1] = xyz[2] = 0.0f;
    luaL_getmetatable(L, kContainerType);
    lua_setmetatable(L, -2);
    return xyz;
}

int CollideRealPosContainer(lua_State* L) {
    if (ParseResult parse = LuaParams<>::Parse(L); !parse) {
        ReportLuaError(L, parse.message, 1);
        return 0;
    }
    PushContainer(L);
    return 1;
}

// Anything but exactly one container yields no result. The source pointer survives the allocation
// in PushContainer, which may run the garbage collector, because the argument still sits at index
// 1.
int CloneRealPosContainer(lua_State* L) {
    const float* source = lua_gettop(L) == 1 ? ToRealPosContainer(L, 1) : nullptr;
    if (!source) return 0;
    float* copy = PushContainer(L);
    for (int i = 0; i < 3; ++i) copy[i] = source[i];
    return 1;
}

int RealPosContainerToString(lua_State* L) {
    const float* xyz = lua_gettop(L) == 1 ? ToRealPosContainer(L, 1) : nullptr;
    // Large enough for the extremes: the biggest float prints as 39 digits, plus a sign, a point
    // and 4 decimals, 45 characters. Three of those, two separators and the terminator take 140. A
    // wrong argument leaves the text empty, so the script still gets a string.
    char text[160] = "";
    if (xyz) std::snprintf(text, sizeof text, "%.4f, %.4f, %.4f", double(xyz[0]), double(xyz[1]), double(xyz[2]));
    lua_pushstring(L, text);
    return 1;
}

int CollidePFScript(lua_State* L) {
    QAR::Point start, move;
    if (ParseResult parse = LuaParams<PointCopy, PointCopy>::Parse(L, start, move); !parse) {
        ReportLuaError(L, parse.message, 1);
        return 0;
    }
    const TerrainModel* terrain = CurrentTerrain();
    // Without a terrain there is nothing to walk over: the mover stays.
    *PushPoint(L) = terrain ? CollidePF(*terrain, start, move) : start;
    return 1;
}

int PushFlatPoint(lua_State* L, int32_t x, int32_t y) {
    *PushPoint(L) = QAR::Point{x, y, QAR::NoZ};
    return 1;
}

// Reports the error but still returns a point, so a script that reads coordinates from the result
// keeps running. Its z is 0, whereas results from PushFlatPoint carry NoZ.
int BadCallPoint(lua_State* L, const char* message) {
    ReportLuaError(L, message, 1);
    *PushPoint(L) = QAR::Point{0, 0, 0};
    return 1;
}

// The sphere and ellipsoid functions answer a bad call with the number 0. That differs from no
// contact, which returns no value at all.
int BadCallZero(lua_State* L, const char* message) {
    ReportLuaError(L, message, 1);
    lua_pushnumber(L, 0);
    return 1;
}

// The leading arguments of Collide and GetTeleportPoint: start, radius, move, [k,] then the filter,
// true for units or a class name, [then the slide flag]. The boolean form is tried first; when
// both fail, the class-name form's message stands.
struct MoveArgs {
    QAR::Point start, move;
    int32_t radius = 0, k = 0;
    bool units = false, slide = false;
    QAR::StrID classId;
};

// Returns null on success, otherwise the message to report. The caller relies on the second parse
// having a null message when it succeeds.
const char* ParseCollideArgs(lua_State* L, MoveArgs& a) {
    if (LuaParams<PointCopy, int, PointCopy, int, bool, bool>::ParseLeading(L, a.start, a.radius, a.move, a.k, a.units,
                                                                           a.slide))
        return nullptr;
    // Whatever the failed first attempt stored is dropped, so a class name never ends up combined
    // with the units filter.
    a.units = false;
    return LuaParams<PointCopy, int, PointCopy, int, QAR::StrID, bool>::ParseLeading(L, a.start, a.radius, a.move, a.k,
                                                                                    a.classId, a.slide)
        .message;
}

const char* ParseTeleportArgs(lua_State* L, MoveArgs& a) {
    if (LuaParams<PointCopy, int, PointCopy, bool>::ParseLeading(L, a.start, a.radius, a.move, a.units)) return nullptr;
    a.units = false;
    return LuaParams<PointCopy, int, PointCopy, QAR::StrID>::ParseLeading(L, a.start, a.radius, a.move, a.classId)
        .message;
}

// The script's filter function at the stack index, called after the map walk for each object of
// the filter class; an error goes to the console and leaves the object out.
struct ScriptFilter {
    lua_State* L;
    // An absolute stack index, 8 for Collide and 6 for GetTeleportPoint. It must not be relative
    // to the top, because values get pushed before the function is fetched.
    int index;

    // Leaves the stack as it found it: the call consumes the function and its argument and leaves
    // one value, either the result or the error, which is popped on both paths.
    static bool Keep(void* context, GameObject* object) {
        const ScriptFilter& f = *static_cast<const ScriptFilter*>(context);
        lua_pushvalue(f.L, f.index);
        PushGameObject(object, f.L);
        if (lua_pcall(f.L, 1, 1, 0) != 0) {
            // The text belongs to the Lua value, so it is posted before the pop. It is null when
            // the script raised something other than a string or number, such as a table.
            const char* message = lua_tostring(f.L, -1);
            PostConsoleError(message ? message : "error in the collision filter");
            lua_pop(f.L, 1);
            return false;
        }
        // Lua truth applies: nil and false leave the object out, while 0 keeps it.
        const bool keep = lua_toboolean(f.L, -1) != 0;
        lua_pop(f.L, 1);
        return keep;
    }
};

int CollideScript(lua_State* L) {
    const int count = lua_gettop(L);
    MoveArgs a;
    if (const char* message = ParseCollideArgs(L, a)) return BadCallPoint(L, message);
    // k divides every world value.
    if (a.k <= 0) return BadCallPoint(L, "Collide: the scale k must be greater than 0");
    const QAR::Point& start = a.start;

    float* container = count >= 7 ? ToRealPosContainer(L, 7) : nullptr;
    Vec2F precise{float(start.x), float(start.y)};
    // The container carries the fraction that integer points lose between calls. It is used only
    // within 3 * k of the start: with k = 10 a container at 1004.6 for a start at 1004 is taken,
    // but one left more than 30 away, say after the unit was moved elsewhere, is ignored.
    if (container && std::hypot(container[0] - precise.x, container[1] - precise.y) <= 3.0f * float(a.k))
        precise = Vec2F{container[0], container[1]};
    // The request stores the address of this local, so it has to stay alive until CollideWithWorld
    // returns.
    ScriptFilter filter{L, 8};
    CollideRequest request;
    request.start = start;
    request.precise = precise;
    request.radius = a.radius;
    request.move = a.move;
    request.k = a.k;
    request.unitFilter = a.units;
    request.classId = a.classId;
    request.slide = a.slide;
    if (count >= 8 && lua_isfunction(L, 8)) request.filter = UnitFilter{ScriptFilter::Keep, &filter};

    IPathfindRealm* realm = GetCurrentPathfindRealm();
    Vec2F end;
    SweepContact contact;
    CollideWithWorld(realm ? realm->GetMap() : nullptr, CurrentTerrain(), request, end, contact);
    // The unrounded end goes back to the script's container, while the returned point drops the
    // fraction. An end at 1012.7 returns 1012 and stores 1012.7, so the next step resumes from
    // there and slow movement does not lose ground. The z slot is always reset to 0.
    if (container) {
        container[0] = end.x;
        container[1] = end.y;
        container[2] = 0.0f;
    }
    PushFlatPoint(L, int32_t(end.x), int32_t(end.y));
    // Without an object the script gets the point alone; otherwise it gets the point, the triangle
    // flag and the object, in that order.
    if (!contact.object) return 1;
    lua_pushboolean(L, contact.triangle);
    PushGameObject(contact.object, L);
    return 3;
}

// "collision_height" of the object's script table, 0 when it has none.
int32_t CollisionHeight(lua_State* L, GameObject* object) {
    PushGameObject(object, L);
    int32_t height = 0;
    if (lua_istable(L, -1)) {
        // lua_getfield follows __index, so a height inherited through a metatable counts too.
        // Numeric strings are accepted, and a fraction is cut off.
        lua_getfield(L, -1, "collision_height");
        if (lua_isnumber(L, -1)) height = int32_t(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return height;
}

// Sweeps against the listed objects only, with no terrain or map walk, and returns the
// displacement achieved, not the end position that Collide returns.
int CollideUnitsScript(lua_State* L) {
    std::vector<GameObject*> objects;
    QAR::Point start, move;
    int32_t radius = 0;
    bool slide = false;
    if (ParseResult parse = LuaParams<ObjList, PointCopy, int, PointCopy, bool>::Parse(L, objects, start, radius, move, slide);
        !parse) {
        ReportLuaError(L, parse.message, 1);
        return 0;
    }
    // The working set is shared with GetTeleportPoint, so circles from an earlier call must go
    // first. Its triangles are not read here and can stay.
    std::vector<ObstacleCircle>& circles = WorkingObstacles().circles;
    circles.clear();
    for (GameObject* object : objects) {
        const uint32_t flags = object ? object->GetEnumFlags() : 0;
        if (!object || (flags & efTemplate) || !(flags & efCollision)) continue;
        const Entity* entity = object->GetEntity();
        if (!entity || !entity->GetState(true, object->m_state)) continue;
        QAR::Point at;
        object->GetVisualPos(at, object->GetAnimTime(), false);
        // Start, move and radius arrive in tenths of a world unit, so x, y and the object radius
        // are multiplied by 10 while z is not: an object at x 120 with radius 5 becomes a circle
        // at 1200 with radius 50.
        const QAR::Point tenths{at.x * 10, at.y * 10, at.z};
        if (tenths == start) continue;  // the mover itself
        // Heights are world units: the mover must stand within the object's height range.
        if (start.HasZ() && at.HasZ()) {
            // With the object at z 1000 and a collision height of 150, starts from 975 to 1175
            // inclusive can collide. The sums are 64-bit so extreme heights cannot overflow. If
            // either point lacks a z, the test is skipped and the object counts.
            const int64_t top = int64_t(at.z) + CollisionHeight(L, object);
            if (int64_t(start.z) < int64_t(at.z) - 25 || int64_t(start.z) > top + 25) continue;
        }
        circles.push_back(ObstacleCircle{Vec2F{float(tenths.x), float(tenths.y)}, float(object->GetRadius()) * 10.0f, object});
    }
    const Vec2F s{float(start.x), float(start.y)};
    ShrinkCircles(circles, s, float(radius));
    const Vec2F end = CollideCircles(circles, s, Vec2F{float(move.x), float(move.y)}, float(radius), slide);
    return PushFlatPoint(L, int32_t(end.x - s.x), int32_t(end.y - s.y));
}

int GetTeleportPointScript(lua_State* L) {
    const int count = lua_gettop(L);
    MoveArgs a;
    if (const char* message = ParseTeleportArgs(L, a)) return BadCallPoint(L, message);
    const QAR::Point &start = a.start, &move = a.move;
    const int32_t radius = a.radius;

    ScriptFilter filter{L, 6};
    GatherRequest request;
    request.start = start;
    request.move = move;
    // The gathering width covers the whole jump plus the mover: a move of (300, 400) with radius
    // 50 gives 500 + 50 = 550.
    request.halfWidth = int32_t(std::hypot(float(move.x), float(move.y))) + radius;
    request.mapReach = request.terrainReach = 1000;
    request.unitFilter = a.units;
    request.classId = a.classId;
    if (count >= 6 && lua_isfunction(L, 6)) request.filter = UnitFilter{ScriptFilter::Keep, &filter};
    IPathfindRealm* realm = GetCurrentPathfindRealm();
    const TerrainModel* terrain = CurrentTerrain();
    ObstacleSet& obstacles = WorkingObstacles();
    // The set must be emptied before gathering, or triangles from an earlier call would block this
    // one. FindTeleportPoint then reads the triangles just gathered.
    obstacles.Clear();
    GatherObstacles(realm ? realm->GetMap() : nullptr, terrain, request, obstacles);
    const Vec2F s{float(start.x), float(start.y)};
    const Vec2F at = FindTeleportPoint(terrain, obstacles.triangles, s, Vec2F{float(move.x), float(move.y)}, float(radius));
    // The result is an offset from the start, truncated toward zero, so the script adds it to its
    // own position.
    return PushFlatPoint(L, int32_t(at.x - s.x), int32_t(at.y - s.y));
}

// Runs the visitor over the map around the centre (or over the one object) and pushes the normal.
int PushCollisionNorm(lua_State* L, EnumCollectCollisionNorm& visitor, const QAR::Point& centre, int32_t radius,
                      GameObject* only) {
    if (only) {
        if (only->GetEnumFlags() & efCollision) visitor.Visit(only);
    } else {
        IPathfindRealm* realm = GetCurrentPathfindRealm();
        // The walk reaches 10000 beyond the given radius, so a radius of 500 searches 10500. The
        // visitor holds the real dimensions from its constructor and decides what counts.
        if (IMap* map = realm ? realm->GetMap() : nullptr) map->EnumCircle(centre, radius + 10000, &visitor);
    }
    QAR::Point normal;
    if (!visitor.GetCollisionNorm(normal)) return 0;
    *PushPoint(L) = normal;
    return 1;
}

int CollideSphereScript(lua_State* L) {
    QAR::Point centre, point;
    int32_t radius = 0;
    if (ParseResult parse = LuaParams<PointCopy, int, PointCopy>::Parse(L, centre, radius, point); !parse)
        return BadCallZero(L, parse.message);
    EnumCollectCollisionNorm visitor(centre, point, radius, radius, false);
    return PushCollisionNorm(L, visitor, centre, radius, nullptr);
}

int CollideEllipsoidScript(lua_State* L) {
    QAR::Point centre, point;
    int32_t radius = 0, height = 0;
    if (ParseResult parse = LuaParams<PointCopy, int, int, PointCopy>::Parse(L, centre, radius, height, point); !parse)
        return BadCallZero(L, parse.message);
    EnumCollectCollisionNorm visitor(centre, point, radius, height, false);
    // The longer half-axis sets the walk, so a tall, thin ellipsoid of radius 100 and height 300
    // searches from 300, not 100.
    return PushCollisionNorm(L, visitor, centre, std::max(radius, height), nullptr);
}

int CollideSphereAndObjectScript(lua_State* L) {
    QAR::Point centre, point;
    int32_t radius = 0;
    bool insideOut = false;
    GameObject* object = nullptr;
    if (ParseResult parse =
            LuaParams<PointCopy, int, PointCopy, bool, Object>::Parse(L, centre, radius, point, insideOut, object);
        !parse)
        return BadCallZero(L, parse.message);
    if (!object) return 0;
    EnumCollectCollisionNorm visitor(centre, point, radius, radius, insideOut);
    return PushCollisionNorm(L, visitor, centre, radius, object);
}

}  // namespace

float* ToRealPosContainer(lua_State* L, int index) {
    // The type is tested before the size because lua_objlen also measures strings and tables: a
    // 12-character string would pass the size test alone. A mismatch gives null and raises no Lua
    // error, which lets callers treat the container as optional.
    if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) != kContainerSize) return nullptr;
    return static_cast<float*>(ToNamedUserdata(L, index, kContainerType));
}

void RegisterCollisionFunctions(lua_State* L) {
    // The metatable must be in the registry before a script creates a container, since
    // PushContainer looks it up by name. It stays empty and serves only as a type mark. The pop
    // removes the copy luaL_newmetatable leaves on the stack.
    luaL_newmetatable(L, kContainerType);
    lua_pop(L, 1);
    lua_register(L, "Collide", CollideScript);
    lua_register(L, "CollidePF", CollidePFScript);
    lua_register(L, "CollideUnits", CollideUnitsScript);
    lua_register(L, "GetTeleportPoint", GetTeleportPointScript);
    lua_register(L, "CollideSphere", CollideSphereScript);
    lua_register(L, "CollideEllipsoid", CollideEllipsoidScript);
    lua_register(L, "CollideSphereAndObject", CollideSphereAndObjectScript);
    lua_register(L, "CollideRealPosContainer", CollideRealPosContainer);
    lua_register(L, "CloneRealPosContainer", CloneRealPosContainer);
    lua_register(L, "RealPosContainerToString", RealPosContainerToString);
}

}  // namespace VYK
