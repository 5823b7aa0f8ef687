// Road script functions.
#include "VYK/ScriptAPI/luaRoads.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Map/mapArea.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaObject.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geRoadSystem.h"

namespace VYK {

namespace {

using QAR::Point;

constexpr uint32_t kRoadEnumMask = 0x200008;  // efVisible and efRoad
constexpr uint32_t kPermanent = 4;            // gofPermanent
constexpr int32_t kRoadEndReach = 50;         // a closest point this near an end counts as at it
constexpr int32_t kRoadEndOffset = 500;       // the road's entry beside a crossroad lies this far in
constexpr int kMaxLinks = 8;                  // more than any road or crossroad has

// Looked up again on each call rather than kept, so a script function works on the realm that is
// current now; callers test for null, which covers both a missing realm and a realm without roads.
IRoadSystem* CurrentRoads() {
    IObjectRealm* realm = GetObjectRealm();
    return realm ? realm->GetRoadSystem() : nullptr;
}

// --- the search -----------------------------------------------------------------------------------

int32_t RoadMark(const GameObject* road) { return road->Ex()->m_roadMark; }

// A non-zero mark needs the road's own extension; the shared default always reads mark 0 and no
// predecessor, so those values need none.
void SetRoadMark(GameObject* road, int32_t mark, GameObject* from) {
    if (road->SharesDefaultEx() && mark == 0 && !from) return;
    // The write goes through EnsureEx because Ex() may hand back the shared default extension, and
    // a mark written there would show on every road that shares it.
    GameObjectEx* ex = road->EnsureEx();
    ex->m_roadMark = mark;
    ex->m_pRoadPrev = from;
}

// The roads linked to one road.
int Links(const IRoadSystem& roads, const GameObject* road, GameObject* (&out)[kMaxLinks]) {
    // The null call asks for the count before anything is written to the fixed array of eight, so
    // a larger answer gives no links instead of running past its end.
    if (roads.GetNeighbours(road, nullptr) > kMaxLinks) return 0;  // never: no road has as many arms
    return roads.GetNeighbours(road, out);
}

}  // namespace

// The route found has the fewest roads, not the shortest length, because the search goes outwards
// one link at a time and ignores road lengths. Marks outlive the search, so each call needs a mark
// that the roads do not already carry from an earlier one. Mark 0 is also what untouched roads
// read, so with it no neighbour without a mark is entered and the search succeeds only when start
// is goal.
bool FindRoadPath(const IRoadSystem& roads, int32_t mark, GameObject* start, GameObject* goal,
                  const std::vector<GameObject*>& blocked, std::vector<GameObject*>* path) {
    // Blocked roads get the mark before the search starts, so the neighbour test below skips them
    // as already visited. A blocked goal is therefore not reached, unless it is also the start.
    for (GameObject* road : blocked) SetRoadMark(road, mark, nullptr);
    // A queue that grows: a wide network never overwrites roads still waiting. Reused between
    // searches, all of which run on the logic thread.
    static std::vector<GameObject*> queue;
    // Clearing drops the previous search's roads but keeps the storage, which saves allocations on
    // repeated searches.
    queue.clear();
    queue.push_back(start);
    // The start is queued without a look at its mark, so a start that is also in the blocked list
    // is still searched from. Its null predecessor marks the beginning of the route.
    SetRoadMark(start, mark, nullptr);
    bool found = false;
    for (size_t head = 0; head < queue.size(); ++head) {
        // The pointer is copied out because push_back below may move the queue's storage; the loop
        // uses an index for the same reason.
        GameObject* road = queue[head];
        // The goal is tested when it leaves the queue, so start equal to goal succeeds at once
        // with a route of one road. A null goal matches nothing, and the search ends once the
        // reachable roads are used up.
        if (road == goal) {
            found = true;
            break;
        }
        GameObject* links[kMaxLinks];
        const int count = Links(roads, road, links);
        for (int i = 0; i < count; ++i) {
            // Roads are marked as they are queued, not when they are handled. A road reachable
            // from two sides thus enters the queue once, keeps its first predecessor, and loops in
            // the network cannot keep the search running.
            if (!links[i] || RoadMark(links[i]) == mark) continue;
            SetRoadMark(links[i], mark, road);
            queue.push_back(links[i]);
        }
    }
    if (found && path) {
        path->clear();
        // Predecessors lead backwards: for a route A, B, C the loop collects C, B, A, and the
        // reverse below restores A, B, C.
        for (GameObject* road = goal; road; road = road == start ? nullptr : road->Ex()->m_pRoadPrev)
            path->push_back(road);
        std::reverse(path->begin(), path->end());
    }
    return found;
}

namespace {

// --- the roads near a point ---------------------------------------------------------------------

struct RoadOptions {
    // Options are found as substrings, so several can share one text in any order, and "unsorted"
    // sets the same flag as "sort". The text must not be null.
    bool closest, unsorted, permanentsOnly, objlist;
    explicit RoadOptions(const char* text)
        : closest(std::strstr(text, "closest")),
          unsorted(std::strstr(text, "sort")),
          permanentsOnly(std::strstr(text, "permanents only")),
          objlist(std::strstr(text, "objlist")) {}
};

// Collects the roads of a circle: each road adds its closest point, or the crossroad it ends in
// and, on a long road, its point a little way in from that crossroad.
class GetRoadsEnum final : public IMapEnum {
public:
    GetRoadsEnum(const IRoadSystem& roads, const Point& centre, int32_t maxDist, const RoadOptions& options)
        : m_roads(&roads), m_centre(centre), m_maxDist(maxDist), m_options(options) {}

    uint32_t GetAllOfMask() override { return kRoadEnumMask | 1u; }

    int Visit(GameObject* road) override {
        // Crossroads are not measured themselves; they enter the result through a road that ends
        // at them, in RecordAtEnd.
        if (m_roads->IsCrossroad(road) || road->GetClassName() == QAR::StrID("RoadDecal")) return 1;
        if (m_options.permanentsOnly && !(road->GetFlags() & kPermanent)) return 1;
        const Point closest = m_roads->GetClosestPoint(road, m_centre, nullptr, 32);
        const int32_t d = closest.Dist2D(m_centre);
        // A distance equal to the limit still passes. With "closest" the limit shrinks to the best
        // distance so far, so of two equally near roads the later one wins.
        if (d > m_maxDist) return 1;
        GameObject *first = nullptr, *second = nullptr;
        m_roads->GetEndNeighbours(road, &first, &second);
        // The first end that qualifies settles the road: the other end is not tried and the plain
        // entry is skipped. Parameter 0 is the first neighbour's end and 4096 the second's.
        if (!RecordAtEnd(road, first, 0, closest, d) && !RecordAtEnd(road, second, 4096, closest, d))
            Record(road, closest, d);
        return 1;
    }

    // The best entry ("closest") or all of them.
    RoadEntry best{nullptr, {}, 0};
    // Filled when "closest" is not set. A crossroad can appear more than once, since each road
    // that qualifies at it adds its own entry.
    std::vector<RoadEntry> entries;

private:
    // An end counts when a crossroad with more than one linked road lies there and the closest
    // point is near it: that crossroad is the entry, with the road's point 500 units in from it
    // when the road is longer than that.
    bool RecordAtEnd(GameObject* road, GameObject* end, int32_t endParam, const Point& closest, int32_t d) {
        if (!end || !m_roads->IsCrossroad(end)) return false;
        GameObject* links[kMaxLinks];
        // A crossroad with a single road leads nowhere else, so the road is recorded under its own
        // name instead.
        if (Links(*m_roads, end, links) <= 1) return false;
        // The limit is strict: at exactly 50 units the squares are both 2500 and the end does not
        // count.
        if (closest.Dist2DSquared(m_roads->GetPointAt(road, endParam)) >= uint64_t(kRoadEndReach) * kRoadEndReach)
            return false;
        Record(end, closest, d);
        const int32_t length = m_roads->GetLength(road);
        if (length > kRoadEndOffset) {
            // Turns 500 units into the road's 0 to 4096 parameter. For a length of 2000 this is
            // 500 * 4096 / 2000 = 1024, so the point lies at 1024 from the first end or at 4096 -
            // 1024 = 3072 from the second. The length test above also rules out a division by
            // zero.
            const int32_t in = int32_t(int64_t(kRoadEndOffset) * 4096 / length);
            const Point p = m_roads->GetPointAt(road, endParam == 0 ? in : 4096 - in);
            const int32_t pd = p.Dist2D(m_centre);
            // The inner point has its own distance and may lie outside the limit while the
            // crossroad stays recorded. With "closest" the limit has just become d, so the road
            // replaces its crossroad only if this point is no farther away.
            if (pd <= m_maxDist) Record(road, p, pd);
        }
        return true;
    }

    // With "closest" a later entry replaces the best one, and its distance is the new limit.
    void Record(GameObject* object, const Point& p, int32_t d) {
        if (m_options.closest) {
            best = RoadEntry{object, p, d};
            m_maxDist = d;
        } else {
            entries.push_back(RoadEntry{object, p, d});
        }
    }

    const IRoadSystem* m_roads;
    Point m_centre;
    int32_t m_maxDist;
    // Held by reference, so the options must outlive the collector; FindNearRoads keeps both as
    // locals.
    const RoadOptions& m_options;
};

}  // namespace

// The two distances do different jobs: radius bounds the circle the map enumerates, while maxDist
// limits how far a road's closest point may be from the centre.
std::vector<RoadEntry> FindNearRoads(const IRoadSystem& roads, IMap& map, const Point& centre, int32_t radius,
                                     int32_t maxDist, const char* text) {
    const RoadOptions options(text);
    GetRoadsEnum collect(roads, centre, maxDist, options);
    map.EnumCircle(centre, radius, &collect);
    // A null object in the best entry means that no road qualified.
    if (options.closest) return collect.best.object ? std::vector<RoadEntry>{collect.best} : std::vector<RoadEntry>{};
    if (!options.unsorted)
        std::stable_sort(collect.entries.begin(), collect.entries.end(),
                         [](const RoadEntry& a, const RoadEntry& b) { return a.dist < b.dist; });
    return collect.entries;
}

namespace {

void PushRoadEntries(lua_State* L, const std::vector<RoadEntry>& entries) {
    lua_createtable(L, int(entries.size()), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        lua_createtable(L, 0, 3);
        PushGameObject(entries[i].object, L);
        lua_setfield(L, -2, "obj");
        *PushPoint(L) = entries[i].point;
        lua_setfield(L, -2, "closest_pt");
        lua_pushinteger(L, entries[i].dist);
        lua_setfield(L, -2, "dist");
        // Lua arrays start at 1. Storing the entry pops it and leaves the outer table on top for
        // the next round.
        lua_rawseti(L, -2, int(i + 1));
    }
}

// The result's form follows the options: distance, object and point as three values for "closest",
// an object list for "objlist", otherwise an array of tables with obj, closest_pt and dist.
// "closest" wins over "objlist", and refused arguments give false.
int RoadGetRoads(lua_State* L) {
    Point* centre = nullptr;
    int32_t radius = 0, maxDist = 0;
    const char* text = nullptr;
    if (ParseResult parse = LuaParams<Point, int, int, const char*>::Parse(L, centre, radius, maxDist, text); !parse) {
        ReportArgs(parse);
        return PushBoolean(L, false);
    }
    // Road objects exist only in a realm with a road system and a map.
    IObjectRealm* realm = GetObjectRealm();
    IRoadSystem* roads = realm ? realm->GetRoadSystem() : nullptr;
    IMap* map = realm ? realm->GetMap() : nullptr;
    std::vector<RoadEntry> entries;
    // Without roads or a map the entries stay empty and the code below answers as for a search
    // that found nothing.
    if (roads && map) entries = FindNearRoads(*roads, *map, *centre, radius, maxDist, text);
    const RoadOptions options(text);
    if (options.closest) {
        // Nothing is returned here, so a script reads nil as the distance when no road is near.
        if (entries.empty()) return 0;
        lua_pushinteger(L, entries[0].dist);
        PushGameObject(entries[0].object, L);
        *PushPoint(L) = entries[0].point;
        return 3;
    }
    if (!options.objlist) {
        PushRoadEntries(L, entries);
        return 1;
    }
    // This form drops the points and distances and hands over the objects in the order of the
    // entries.
    std::vector<GameObject*> objects;
    objects.reserve(entries.size());
    for (const RoadEntry& e : entries) objects.push_back(e.object);
    return CreateObjListResult(L, objects);
}

// Returns false on refused arguments, without roads or a start, or when no route exists. Otherwise
// the last argument chooses between plain true and an array of the roads from start to goal, both
// included.
int RoadFindPath(lua_State* L) {
    int32_t mark = 0;
    GameObject *start = nullptr, *goal = nullptr, *blocked = nullptr;
    std::vector<GameObject*> blockedList;
    bool wantPath = false;
    if (ParseResult parse = LuaParams<int, Object, Object, Object, ObjList, bool>::Parse(L, mark, start, goal, blocked,
                                                                                        blockedList, wantPath);
        !parse) {
        ReportArgs(parse);
        return PushBoolean(L, false);
    }
    IRoadSystem* roads = CurrentRoads();
    if (!roads || !start) return PushBoolean(L, false);
    // Scripts may block one object, a list, or both; the search sees a single list.
    if (blocked) blockedList.push_back(blocked);
    std::vector<GameObject*> path;
    // A null path spares the search from building the route when the script asks just whether one
    // exists.
    if (!FindRoadPath(*roads, mark, start, goal, blockedList, wantPath ? &path : nullptr))
        return PushBoolean(L, false);
    if (!wantPath) return PushBoolean(L, true);
    lua_createtable(L, int(path.size()), 0);
    for (size_t i = 0; i < path.size(); ++i) {
        PushGameObject(path[i], L);
        lua_rawseti(L, -2, int(i + 1));
    }
    return 1;
}

int UpdateRoadSystem(lua_State* L) {
    if (ParseResult parse = LuaParams<>::Parse(L); !parse) return ReportArgs(parse);
    if (IRoadSystem* roads = CurrentRoads()) roads->Update();
    return 0;
}

int LockRoadSystem(lua_State* L) {
    bool lock = false;
    if (ParseResult parse = LuaParams<bool>::Parse(L, lock); !parse) return ReportArgs(parse);
    if (IRoadSystem* roads = CurrentRoads()) roads->Lock(lock);
    return 0;
}

// --- road methods -------------------------------------------------------------------------------

// The road method's object and the road system; false (after reporting a refused call) when the
// method has nothing to do.
bool RoadMethodArgs(lua_State* L, GameObject*& road, IRoadSystem*& roads) {
    // On false the caller must use neither output: the road may be unset and roads may be null.
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, road); !parse) {
        ReportArgs(parse);
        return false;
    }
    roads = CurrentRoads();
    return roads != nullptr;
}

int RoadMarkForUpdate(lua_State* L) {
    GameObject* road = nullptr;
    IRoadSystem* roads = nullptr;
    if (RoadMethodArgs(L, road, roads)) roads->MarkChanged(road);
    return 0;
}

int RoadUpdateShape(lua_State* L) {
    GameObject* road = nullptr;
    IRoadSystem* roads = nullptr;
    if (RoadMethodArgs(L, road, roads)) roads->UpdateShape(road);
    return 0;
}

// 0 without a road system; nothing after a refused call.
int RoadGetLength(lua_State* L) {
    GameObject* road = nullptr;
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, road); !parse) return ReportArgs(parse);
    const IRoadSystem* roads = CurrentRoads();
    return PushInteger(L, roads ? roads->GetLength(road) : 0);
}

// Returns the point first and then its parameter along the road; without a road system it returns
// nothing.
int RoadGetClosestPoint(lua_State* L) {
    GameObject* road = nullptr;
    Point p;
    if (ParseResult parse = LuaParams<LiveObject, PointCopy>::Parse(L, road, p); !parse) return ReportArgs(parse);
    IRoadSystem* roads = CurrentRoads();
    if (!roads) return 0;
    int32_t param = 0;
    *PushPoint(L) = roads->GetClosestPoint(road, p, &param, 5);
    lua_pushinteger(L, param);
    return 2;
}

int RoadGetSegIndex(lua_State* L) {
    GameObject* road = nullptr;
    IRoadSystem* roads = nullptr;
    if (!RoadMethodArgs(L, road, roads)) return 0;
    // The index is read from the object's own user data, slot 0. The road system is not consulted,
    // but without one the method still returns nothing.
    return PushInteger(L, road->GetUserDataEx(0));
}

// The neighbours come back as separate values rather than a table. At most eight are pushed, which
// fits the 20 free stack slots Lua guarantees a C function.
int RoadGetNeighbours(lua_State* L) {
    GameObject* road = nullptr;
    IRoadSystem* roads = nullptr;
    if (!RoadMethodArgs(L, road, roads)) return 0;
    GameObject* links[kMaxLinks];
    const int count = Links(*roads, road, links);
    for (int i = 0; i < count; ++i) PushGameObject(links[i], L);
    return count;
}

int RoadGetPoints(lua_State* L) {
    GameObject* road = nullptr;
    IRoadSystem* roads = nullptr;
    if (!RoadMethodArgs(L, road, roads)) return 0;
    // The array's size must match the four points copied into the vector below.
    Point points[4];
    roads->GetPoints(road, points);
    return PushPointVector(L, std::vector<Point>(points, points + 4));
}

int RoadGetRoadNeighbours(lua_State* L) {
    GameObject* road = nullptr;
    IRoadSystem* roads = nullptr;
    if (!RoadMethodArgs(L, road, roads)) return 0;
    // Both start as null and both are pushed, so the script gets two results whose position tells
    // which end each belongs to.
    GameObject *first = nullptr, *second = nullptr;
    roads->GetEndNeighbours(road, &first, &second);
    PushGameObject(first, L);
    PushGameObject(second, L);
    return 2;
}

// The null pair at the end is what stops luaL_register, so new functions go above it. The order of
// the entries matters to the renderer's ordered registration, which takes this table through
// RoadGlobals.
const luaL_Reg kRoadGlobals[] = {
    {"UpdateRoadSystem", UpdateRoadSystem},
    {"LockRoadSystem", LockRoadSystem},
    {"Road_GetRoads", RoadGetRoads},
    {"Road_FindPath", RoadFindPath},
    {nullptr, nullptr},
};

const luaL_Reg kRoadMethods[] = {
    {"Road_MarkForUpdate", RoadMarkForUpdate},
    {"Road_UpdateShape", RoadUpdateShape},
    {"Road_GetLength", RoadGetLength},
    {"Road_GetClosestPoint", RoadGetClosestPoint},
    {"Road_GetSegIndex", RoadGetSegIndex},
    {"Road_GetNeighbours", RoadGetNeighbours},
    {"Road_GetPoints", RoadGetPoints},
    {"Road_GetRoadNeighbours", RoadGetRoadNeighbours},
    {nullptr, nullptr},
};

}  // namespace

const luaL_Reg* RoadGlobals() { return kRoadGlobals; }

void RegisterRoadMethods(lua_State* L) { RegisterObjectMethods(L, kRoadMethods); }

void RegisterRoadFunctions(lua_State* L) {
    // With a null library name luaL_register fills the table on top of the stack, so the globals
    // table is pushed first and popped afterwards to leave the stack as it was.
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    luaL_register(L, nullptr, kRoadGlobals);
    lua_pop(L, 1);
    RegisterRoadMethods(L);
}

}  // namespace VYK
