// The realm for scripts and the scripts' folder-change listener.
#include "VYK/ScriptAPI/luaRealm.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QAR/crDebug.h"
#include "QAR/crPoint.h"
#include "QAR/crString.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Nav/pfCells.h"
#include "VYK/Map/pfConfig.h"
#include "VYK/Nav/pfDestlock.h"
#include "VYK/Map/pfPathfinder.h"
#include "VYK/Script/luaConsole.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaLibraries.h"
#include "VYK/ScriptAPI/luaObject.h"
#include "VYK/ScriptAPI/luaObjectFlags.h"
#include "VYK/ScriptAPI/luaPathfinding.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geRealmsList.h"
#include "VYK/World/geSession.h"

namespace VYK {

namespace {

using QAR::Point;

// Both folder functions give this string when no realm is loaded, so a script gets text to compare
// and not nil.
constexpr const char* kInvalidFolder = "--invalid_folder";
// The step length of the distance searches.
constexpr int32_t kDistanceStep = 120;
// Partial paths chained by GetPathDistance before it gives up.
constexpr int kMaxChainedSearches = 64;

// Null both without a session and while the session has no realm. It is looked up again on each
// call, so no binding here keeps a realm pointer past its own run.
Realm* CurrentRealm() {
    GameSession* session = GetGameSession();
    return session ? session->GetRealm() : nullptr;
}

// The current realm, or null after reporting "pRealm != 0".
Realm* CheckRealm(lua_State* L) {
    Realm* realm = CurrentRealm();
    if (!realm) ReportLuaError(L, "pRealm != 0", 1);
    return realm;
}

// ---- World and realm ----------------------------------------------------------------------------

// The game state's world folder; false without a game state.
bool WorldFolder(std::string& out) {
    const ShellServices* shell = GetShellServices();
    return shell && shell->worldFolder && shell->worldFolder(out);
}

// Surplus arguments end the call without a result, while a missing world folder gives nil.
int ScriptGetWorld(lua_State* L) {
    if (!NoArguments(L)) return 0;
    std::string folder;
    if (!WorldFolder(folder)) {
        lua_pushnil(L);
        return 1;
    }
    return PushString(L, folder.c_str());
}

// The id comes from the realm browser's current entry and not from the session's Realm, so having
// none is an ordinary nil and CheckRealm's error is not raised.
int ScriptGetRealm(lua_State* L) {
    if (!NoArguments(L)) return 0;
    const RealmInfo* entry = RealmsBrowser::GetCurrentRealm();
    if (!entry) {
        lua_pushnil(L);
        return 1;
    }
    return PushString(L, entry->id.c_str() ? entry->id.c_str() : "");
}

// The browser is asked only once a world folder is known. Either one missing gives the empty text,
// where GetRealm gives nil.
int ScriptGetRealmDescription(lua_State* L) {
    if (!NoArguments(L)) return 0;
    std::string folder;
    const RealmInfo* entry = WorldFolder(folder) ? RealmsBrowser::GetCurrentRealm() : nullptr;
    return PushString(L, entry ? entry->desc.c_str() : "");
}

// Reads realms.xml in the given folder and returns three values: id, folder and description. When
// there is no default realm it returns nothing, so all three variables of a script's assignment
// become nil. Lua copies the pushed strings, so the local entry may go at the return.
int ScriptGetDefaultRealm(lua_State* L) {
    const char* folder = nullptr;
    if (ParseResult parse = LuaParams<const char*>::Parse(L, folder); !parse) return ReportArgs(parse);
    RealmInfo entry;
    if (!RealmsBrowser::GetDefaultRealm(QAR::PathJoin(folder, "realms.xml").c_str(), entry)) return 0;
    lua_pushstring(L, entry.id.c_str() ? entry.id.c_str() : "");
    lua_pushstring(L, entry.folder.c_str());
    lua_pushstring(L, entry.desc.c_str());
    return 3;
}

int ScriptGetRealmFolder(lua_State* L) {
    if (!NoArguments(L)) return 0;
    Realm* realm = CheckRealm(L);
    return PushString(L, realm ? realm->GetFolder().c_str() : kInvalidFolder);
}

// Success has no result. A result means failure: without a realm the error is reported and the
// invalid folder text comes back.
int ScriptSetRealmFolder(lua_State* L) {
    const char* folder = nullptr;
    if (ParseResult parse = LuaParams<const char*>::Parse(L, folder); !parse) return ReportArgs(parse);
    Realm* realm = CheckRealm(L);
    if (!realm) return PushString(L, kInvalidFolder);
    realm->SetFolder(folder);
    return 0;
}

int ScriptGetRealmBox(lua_State* L) {
    if (!NoArguments(L)) return 0;
    Realm* realm = CheckRealm(L);
    return realm ? PushBoxResult(L, realm->GetTerrainBox()) : 0;
}

// ---- The hold of refreshes ----------------------------------------------------------------------

int ScriptSuspendPassEdits(lua_State* L) {
    if (!NoArguments(L)) return 0;
    if (Realm* realm = CheckRealm(L)) realm->SuspendPassEdits();
    return 0;
}

// Ends the hold, optionally adding one last box. The box goes in before the resume so that it
// belongs to the held region when that is let go. During a savegame load the box is still handed
// over, but the hold stays.
int ScriptResumePassEdits(lua_State* L) {
    QAR::Box* box = nullptr;
    // The count decides and not the type, so an explicit nil counts as an argument and goes
    // through the box parser.
    if (lua_gettop(L) >= 1) {
        if (ParseResult parse = LuaParams<QAR::Box>::Parse(L, box); !parse) return ReportArgs(parse);
    }
    Realm* realm = CheckRealm(L);
    if (!realm) return 0;
    // While held, the box joins the held region.
    if (box) realm->RefreshTerrainRegion(*box, RefreshKind::All);
    // A savegame load refreshes the realm once at its end.
    if (!IsLoadingGame()) realm->ResumePassEdits();
    return 0;
}

// Without a realm there is no result at all after the report, which a script must not mistake for
// an explicit false.
int ScriptIsPassEditSuspended(lua_State* L) {
    if (!NoArguments(L)) return 0;
    Realm* realm = CheckRealm(L);
    return realm ? PushBoolean(L, realm->IsPassEditSuspended()) : 0;
}

// ---- Points nearby ------------------------------------------------------------------------------

int PushCell(lua_State* L, const PathCell& cell) {
    // The invalid cell is a marker and not a place, so it is tested before the conversion and
    // becomes the invalid position. Scripts thus get a point from every search that ran.
    return cell == kInvalidCell ? PushPointResult(L, kInvalidPos) : PushPointResult(L, PathCellToPoint(cell));
}

// The pass class is optional and stays 0 when only the point is given. Bad arguments or a missing
// realm give no result; an unknown class or a search without a find gives the invalid position.
int ScriptGetPassablePointNearby(lua_State* L) {
    Point p;
    int32_t passClass = 0;
    const ParseResult parse = lua_gettop(L) >= 2 ? LuaParams<PointCopy, int>::Parse(L, p, passClass)
                                                 : LuaParams<PointCopy>::Parse(L, p);
    if (!parse) return ReportArgs(parse);
    ScriptPathfindRealm r;
    if (!GetScriptPathfindRealm(L, r)) return 0;
    const PassClass* cls = CheckPassClass(L, *r.config, passClass, "GetPassablePointNearby");
    if (!cls) return PushPointResult(L, kInvalidPos);
    return PushCell(L, FindPassablePointNearby(*r.terrain, PointToPathCell(p), -1, cls->mode));
}

// Two call forms are told apart by the second argument: (point, radius, flag) when it is a number,
// else (object, point, flag). lua_type does not convert, so a radius written as the string "60"
// selects the object form.
int ScriptGetDestlockablePointNearby(lua_State* L) {
    ScriptPathfindRealm r;
    Point p;
    bool passableOnly = false;
    if (lua_type(L, 2) == LUA_TNUMBER) {
        int32_t radius = 0;
        if (ParseResult parse = LuaParams<PointCopy, int, bool>::Parse(L, p, radius, passableOnly); !parse)
            return ReportArgs(parse);
        if (!GetScriptPathfindRealm(L, r)) return 0;
        return PushCell(L, FindDestlockablePointNearby(passableOnly, r.realm, PointToPathCell(p), radius));
    }
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject, PointCopy, bool>::Parse(L, object, p, passableOnly); !parse)
        return ReportArgs(parse);
    if (!GetScriptPathfindRealm(L, r)) return 0;
    // In this form the object supplies its own pass class, so the script passes neither class nor
    // radius.
    return PushCell(L, FindDestlockablePointNearbyForObject(passableOnly, object, PointToPathCell(p),
                                                            ObjectPassClass(*object), r.realm));
}

// Chooses its form by the second argument as GetDestlockablePointNearby does, but each failure
// also answers false. ReportArgs's own result count is dropped for that reason, so callers can
// rely on one boolean.
int ScriptCanDestlock(lua_State* L) {
    ScriptPathfindRealm r;
    Point p;
    if (lua_type(L, 2) == LUA_TNUMBER) {
        int32_t radius = 0;
        if (ParseResult parse = LuaParams<PointCopy, int>::Parse(L, p, radius); !parse) {
            ReportArgs(parse);
            return PushBoolean(L, false);
        }
        if (!GetScriptPathfindRealm(L, r)) return PushBoolean(L, false);
        return PushBoolean(L, IsDestlockFree(p, 0, radius, r.realm));
    }
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject, PointCopy>::Parse(L, object, p); !parse) {
        ReportArgs(parse);
        return PushBoolean(L, false);
    }
    if (!GetScriptPathfindRealm(L, r)) return PushBoolean(L, false);
    return PushBoolean(L, CanDestlockAt(p, object, r.realm));
}

// ---- Distances ----------------------------------------------------------------------------------

int64_t Distance2D(const Point& a, const Point& b) { return int64_t(QAR::IntSqrt64(a.Dist2DSquared(b))); }

// Only WalkedDistance measures with this one; PathDistance uses the flat Distance2D. A leg from
// (0,0,0) to (30,40,120) counts 130 here and 50 there, so the two script functions can differ on
// sloping ground.
int64_t Distance(const Point& a, const Point& b) { return int64_t(QAR::IntSqrt64(a.DistSquared(b))); }

// Null stands both for a realm without a grid search and for a search that found nothing; callers
// treat the two alike. The caller owns the path.
std::unique_ptr<IPath> SearchPath(IPathfindRealm& realm, const Point& from, const Point& to, int32_t step,
                                  int32_t passClass) {
    IPathfinder* astar = realm.GetAStarPF();
    return astar ? astar->FindPathTo(from, to, step, 0, 0, passClass, 0, 0) : nullptr;
}

// The length along the waypoints from the start, or -1 without a complete path. With chaining a
// partial path's end starts the next search; a search that ends where it began, or the 64th,
// gives up.
int64_t PathDistance(IPathfindRealm& realm, const Point& start, const Point& destination, int32_t passClass,
                     bool chain) {
    int64_t total = 0;
    // With chaining, total runs on across searches: a partial path of 300 followed by a complete
    // one of 200 returns 500.
    Point from = start;
    for (int search = 0; search < kMaxChainedSearches; ++search) {
        std::unique_ptr<IPath> path = SearchPath(realm, from, destination, kDistanceStep, passClass);
        if (!path) return -1;
        const int32_t n = path->GetWaypointCount();
        // Waypoint 0 is taken as the search's start, so measuring begins at index 1. With fewer
        // than two waypoints last stays at from, which makes a complete path 0 long and a partial
        // one a failure.
        Point last = from;
        for (int32_t i = 1; i < n; ++i) {
            const Point next = path->GetWaypoint(i);
            total += Distance2D(last, next);
            last = next;
        }
        if (!path->IsPartial()) return total;
        // Progress is judged by x and y alone; a change of height does not count. Only this
        // search's own two ends are compared, so partial paths that lead back and forth between
        // places are stopped by the search limit.
        if (!chain || (last.x == from.x && last.y == from.y)) return -1;
        from = last;
    }
    return -1;
}

// Script integers are 32 bits wide here: 3000000000 becomes 2147483647 and does not wrap to a
// negative number. Only the upper end is cut, so the -1 of a failed walk passes unchanged.
int32_t Saturated(int64_t v) { return int32_t(std::min<int64_t>(v, INT32_MAX)); }

// Failures come in two forms that scripts must tell apart: -1 for bad arguments or a missing
// realm, false for an unknown pass class or no complete path.
int ScriptGetPathDistance(lua_State* L) {
    Point start, destination;
    if (ParseResult parse = LuaParams<PointCopy, PointCopy>::ParseLeading(L, start, destination); !parse) {
        ReportArgs(parse);
        return PushInteger(L, -1);
    }
    int next = 3;
    // The index advances only when a number is found, so the class may be left out: (a, b, true)
    // reads true from slot 3, and (a, b, 2, true) reads it from slot 4.
    const int32_t passClass = lua_type(L, next) == LUA_TNUMBER ? int32_t(lua_tointeger(L, next++)) : 0;
    const bool chain = lua_type(L, next) == LUA_TBOOLEAN && lua_toboolean(L, next);
    ScriptPathfindRealm r;
    if (!GetScriptPathfindRealm(L, r)) return PushInteger(L, -1);
    if (!CheckPassClass(L, *r.config, passClass, "GetPathDistance")) return PushBoolean(L, false);
    const int64_t distance = PathDistance(*r.realm, start, destination, passClass, chain);
    // A length of 0 is a valid result and counts as true in Lua, unlike the false for no path.
    return distance < 0 ? PushBoolean(L, false) : PushInteger(L, Saturated(distance));
}

// The walked length of the path, or -1 when the walk fails.
int64_t WalkedDistance(IPath& path, const Point& start) {
    int64_t total = 0;
    Point last = start, next;
    int32_t time = 0;
    int32_t status = 0;
    // Status 1 means another point was handed out and the walk goes on. Status 4 discards the sum;
    // any other ending keeps it.
    while ((status = path.GetNextPoint(next, time)) == 1) {
        total += Distance(last, next);
        last = next;
    }
    return status == 4 ? -1 : total;
}

// Result i belongs to the i-th point met while walking the table. Entries that are not points are
// skipped and the gap closes, so {A, "x", B} gives two results with B's at 2.
int ScriptGetMultiPathDistances(lua_State* L) {
    Point start;
    if (ParseResult parse = LuaParams<PointCopy>::ParseLeading(L, start); !parse) return ReportArgs(parse);
    if (!lua_istable(L, 2)) {
        ReportLuaError(L, "GetMultiPathDistances: bad parameter #2, table expected", 1);
        return 0;
    }
    const int32_t passClass = lua_gettop(L) >= 3 ? int32_t(lua_tointeger(L, 3)) : 0;
    std::vector<Point> destinations;
    // The nil key starts the walk. Each round pops only the value, because lua_next needs the key
    // left on top to find the next entry. Points are copied out before the pop, while their values
    // are still on the stack.
    lua_pushnil(L);
    while (lua_next(L, 2)) {
        if (const Point* p = ToPoint(L, -1)) destinations.push_back(*p);
        lua_pop(L, 1);
    }
    ScriptPathfindRealm r;
    // The realm is checked first, since r.config is usable only after that succeeds. If either
    // check fails the script still gets a table, an empty one.
    const bool usable = GetScriptPathfindRealm(L, r) &&
                        CheckPassClass(L, *r.config, passClass, "GetMultiPathDistances");
    lua_createtable(L, int(destinations.size()), 0);
    if (!usable) return 1;
    for (size_t i = 0; i < destinations.size(); ++i) {
        std::unique_ptr<IPath> path = SearchPath(*r.realm, start, destinations[i], kDistanceStep, passClass);
        // A missing path and a failed walk both become -1, so every destination keeps its slot.
        lua_pushinteger(L, path ? Saturated(WalkedDistance(*path, start)) : -1);
        lua_rawseti(L, -2, int(i + 1));
    }
    return 1;
}

// ---- Path trace ---------------------------------------------------------------------------------

int ScriptAddPathTrace(lua_State* L) {
    Point start, destination;
    int32_t step = 0;
    if (ParseResult parse = LuaParams<PointCopy, PointCopy, int>::ParseLeading(L, start, destination, step); !parse)
        return ReportArgs(parse);
    int32_t passClass = 0;
    QAR::StrID className("PathNode");
    // The optional class number and marker class name are recognised by type, so they may come in
    // either order. If both slots hold the same type, the fifth argument wins.
    for (int i = 4; i <= 5; ++i) {
        if (lua_type(L, i) == LUA_TNUMBER) passClass = int32_t(lua_tointeger(L, i));
        else if (lua_type(L, i) == LUA_TSTRING) className = QAR::StrID(lua_tostring(L, i));
    }
    ScriptPathfindRealm r;
    if (!GetScriptPathfindRealm(L, r)) return 0;
    if (!CheckPassClass(L, *r.config, passClass, "AddPathTrace")) return 0;
    std::unique_ptr<IPath> path = SearchPath(*r.realm, start, destination, step, passClass);
    if (!path) {
        ReportLuaError(L, "pPath != 0", 1);
        return 0;
    }
    std::vector<GameObject*> made;
    Point p;
    int32_t time = 0;
    int32_t status = 0;
    // The body runs before the status is tested, so the point that comes with the ending status
    // gets a marker too.
    do {
        status = path->GetNextPoint(p, time);
        // A class that cannot be made ends the trace with what it has.
        GameObject* marker = CreateGameObject(className, p);
        if (!marker) break;
        made.push_back(marker);
    } while (status == 1);
    // A failed path is only logged, and only with verbose output; the markers made so far are
    // returned either way.
    if (status == 4 && QAR::IsVerboseOutput())
        QAR_LOG(QAR::Cat::Debug, "Pathfinding failed: there is no path to (%d,%d,%d)", destination.x, destination.y,
                destination.z);
    return CreateObjListResult(L, made);
}

// The registration loop takes every row, so this table has no closing null row as Lua's own lists
// do; adding one would register a null name.
const luaL_Reg kRealmFunctions[] = {
    {"GetWorld", ScriptGetWorld},
    {"GetRealm", ScriptGetRealm},
    {"GetRealmDescription", ScriptGetRealmDescription},
    {"GetDefaultRealm", ScriptGetDefaultRealm},
    {"GetRealmFolder", ScriptGetRealmFolder},
    {"SetRealmFolder", ScriptSetRealmFolder},
    {"GetRealmBox", ScriptGetRealmBox},
    {"SuspendPassEdits", ScriptSuspendPassEdits},
    {"ResumePassEdits", ScriptResumePassEdits},
    {"IsPassEditSuspended", ScriptIsPassEditSuspended},
    {"GetPassablePointNearby", ScriptGetPassablePointNearby},
    {"GetDestlockablePointNearby", ScriptGetDestlockablePointNearby},
    {"CanDestlock", ScriptCanDestlock},
    {"GetPathDistance", ScriptGetPathDistance},
    {"GetMultiPathDistances", ScriptGetMultiPathDistances},
    {"AddPathTrace", ScriptAddPathTrace},
};

const char* ChangeName(int32_t kind) {
    switch (kind) {
    case QAR::kFileAdded: return "Created";
    case QAR::kFileModified: return "Modified";
    case QAR::kFileRemoved: return "Deleted";
    default: return "Unknown";
    }
}

}  // namespace

// Each pass pushes one function and lua_setglobal pops it, so the stack ends level. A global that
// already has one of these names is replaced.
void RegisterRealmFunctions(lua_State* L) {
    RegisterEnumGroupConstants(L);
    for (const luaL_Reg& f : kRealmFunctions) {
        lua_pushcfunction(L, f.func);
        lua_setglobal(L, f.name);
    }
}

void CLuaChangeNotificationsMonitor::OnFileChanges(std::vector<QAR::FileChange>& changes) {
    lua_State* L = GetMainLuaState();
    if (!L) return;
    const int top = lua_gettop(L);
    // The function goes on the stack before its argument, the order lua_pcall expects. It is not
    // checked for nil, since calling nil fails inside lua_pcall and is reported like any other
    // error.
    lua_getglobal(L, "FileSystemChanged");
    lua_createtable(L, int(changes.size()), 0);
    int n = 0;
    for (const QAR::FileChange& change : changes) {
        lua_createtable(L, 0, 2);
        lua_pushlstring(L, change.path.data(), change.path.size());
        lua_setfield(L, -2, "filename");
        lua_pushstring(L, ChangeName(change.kind));
        lua_setfield(L, -2, "change");
        // Stores the finished record and pops it, leaving the batch table on top for the next
        // round. The count is raised first, so records start at index 1.
        lua_rawseti(L, -2, ++n);
    }
    if (lua_pcall(L, 1, 0, 0) != 0) {
        // Null when the script raised something other than a string or number, such as a table,
        // hence the substitute text. The message belongs to the stack value, so the line is built
        // before the stack is cut back.
        const char* message = lua_tostring(L, -1);
        const std::string line = std::string("Error while calling LUA function: FileSystemChanged\n") +
                                 (message ? message : "(error object is not a string)");
        PostConsoleError(line.c_str());
    }
    lua_settop(L, top);
}

}  // namespace VYK
