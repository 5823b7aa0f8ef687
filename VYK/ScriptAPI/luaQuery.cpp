// Object queries for scripts.
#include "VYK/ScriptAPI/luaQuery.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "QAR/crGeometry.h"
#include "QAR/crPoint.h"
#include "QAR/crSpace.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Map/mapArea.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaLibraries.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geStaticClassData.h"

namespace VYK {

namespace {

using QAR::Point;

// The value no evaluation reaches: an object is best only below it.
constexpr int32_t kNoValue = 1000000000;

// An object a script may still be handed: alive in the pool and not being destroyed. Filters and
// evaluations may destroy objects further down the list, or end the realm.
bool Deliverable(GameObject* object) { return IsLiveGameObject(object) && !(object->GetFlags() & gofDestroyed); }

// The 64-bit square root is capped before the cast, so a very long distance becomes INT32_MAX and
// not a negative number that would win every comparison in PostProcess.
int32_t DistanceBetween(const Point& a, const Point& b) {
    return int32_t(std::min<uint64_t>(QAR::IntSqrt64(a.DistSquared(b)), INT32_MAX));
}

// "invalid class names given to query : " and the names, when there are any.
void ReportInvalidClasses(lua_State* L, const std::string& names) {
    if (!names.empty()) ReportLuaError(L, ("invalid class names given to query : " + names).c_str(), 1);
}

void AddName(std::string& names, const char* name) {
    if (!names.empty()) names += ", ";
    names += name;
}

}  // namespace

// One query: what it asks for, and what it found. The ready instance is reused query after query,
// so an unnested query allocates nothing but the list it returns.
class CLuaQuery final : public IMapEnum {
public:
    // Default walks the map's EnumAll, Detached its EnumInvalid and Outsiders its EnumOutside,
    // while Realm runs all three. Box, Circle and Line are the shapes that Select can also test by
    // position.
    enum class Area { Default, Detached, Box, Circle, Line, Realm, Outsiders };

    // Clearing a vector keeps its capacity, so this reserve serves every later query that reuses
    // the instance.
    CLuaQuery() { m_list.reserve(512); }

    // Must run before Read: it sets the state the other methods use and drops the results of the
    // previous query.
    void Reset(lua_State* L);
    // Reads the query table field by field, reporting what is wrong and using the defaults.
    void Read(int table);
    void Enumerate(IMap* map);
    // The entries of the list that pass the masks, the area's point test and the class test.
    void Select(const std::vector<GameObject*>& list);
    // Filter, evaluation (when on) and count over the list; nearest replaces the evaluation by the
    // distance to it.
    void PostProcess(int table, const Point* nearest);

    int Visit(GameObject* object) override;
    uint32_t GetAllOfMask() override { return m_allOf; }
    uint32_t GetAnyOfMask() override { return m_anyOf; }
    // Templates are left out by the map on the flags it keeps, so the walk reads no object that
    // fails the masks.
    uint32_t GetNoneOfMask() override { return m_includeTemplates ? 0u : uint32_t(efTemplate); }

    // Visit then only counts and m_list stays empty, so it may be set only when no filter or
    // evaluation has to see the objects.
    bool countOnly = false;
    bool useEval = false;
    std::vector<GameObject*> m_list;
    // Counted by Visit, then counted anew by PostProcess when a filter or an evaluation runs.
    int32_t m_count = 0;
    GameObject* m_best = nullptr;
    int32_t m_bestValue = kNoValue;
    bool m_hasFilter = false;
    bool m_hasEval = false;

private:
    void ReadClasses(int table);
    void ReadArea(int table);
    int32_t ReadRadius(int table);
    bool MatchesClass(GameObject* object) const;
    bool RunFilter(int function, GameObject* object, bool& stop);
    bool RunEval(int function, GameObject* object, int32_t& value);

    lua_State* L = nullptr;
    // Holds known classes only; unknown names go into the error report, and m_classesNamed
    // remembers that something was asked for.
    std::vector<QAR::StrID> m_classes;
    bool m_classesNamed = false;  // names were given, known or not
    uint32_t m_allOf = 1;
    uint32_t m_anyOf = 0xFFFFFFFFu;
    bool m_includeTemplates = false;
    Area m_area = Area::Default;
    QAR::Box m_box;
    // The centre of a circle is kept in m_from; a line uses both points.
    Point m_from, m_to;
    // A negative radius is kept as given and makes a circle or line query find nothing.
    int32_t m_radius = 0;
};

// The box, the points and the radius are not reset, because they are read only under an area kind
// for which ReadArea has just set them. A new area kind that uses them must set them there too.
void CLuaQuery::Reset(lua_State* state) {
    L = state;
    m_list.clear();
    m_count = 0;
    m_best = nullptr;
    m_bestValue = kNoValue;
    m_classes.clear();
    m_classesNamed = false;
    m_allOf = 0;
    m_anyOf = 0xFFFFFFFFu;
    m_includeTemplates = false;
    m_hasFilter = m_hasEval = false;
    m_area = Area::Default;
    countOnly = useEval = false;
}

// A string or number in "class" wins, and "classes" is then not looked at. With neither field
// usable m_classesNamed stays false and objects of any class match.
void CLuaQuery::ReadClasses(int table) {
    std::string invalid;
    lua_getfield(L, table, "class");
    const int type = lua_type(L, -1);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        m_classesNamed = true;
        const QAR::StrID name(lua_tostring(L, -1));
        if (IsClass(name))
            m_classes.push_back(name);
        else
            AddName(invalid, name.c_str());
    } else {
        lua_getfield(L, table, "classes");
        if (lua_type(L, -1) == LUA_TSTRING) {
            m_classesNamed = true;
            ParseClassList(lua_tostring(L, -1), m_classes, invalid);
        } else if (lua_istable(L, -1)) {
            // Set even for an empty table, so classes = {} matches nothing, while leaving the
            // field out matches everything.
            m_classesNamed = true;
            const int n = int(lua_objlen(L, -1));
            for (int i = 1; i <= n; ++i) {
                lua_rawgeti(L, -1, i);
                // The type is tested strictly, so a number inside the table is reported, although
                // "class" itself accepts one.
                if (lua_type(L, -1) != LUA_TSTRING) {
                    const std::string message = "non string class given to query at index " + std::to_string(i);
                    ReportLuaError(L, message.c_str(), 1);
                } else if (const QAR::StrID name(lua_tostring(L, -1)); IsClass(name)) {
                    m_classes.push_back(name);
                } else {
                    AddName(invalid, name.c_str());
                }
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    // Unknown names are gathered and reported together once the stack is level again; the known
    // ones still take part in the query.
    ReportInvalidClasses(L, invalid);
}

// Only a real number counts: a numeric string such as "50" is reported and replaced by 100, like a
// missing field. The value is popped before the report so the stack is already balanced.
int32_t CLuaQuery::ReadRadius(int table) {
    lua_getfield(L, table, "arearadius");
    const bool given = lua_type(L, -1) == LUA_TNUMBER;
    const int32_t radius = given ? int32_t(lua_tointeger(L, -1)) : 100;
    lua_pop(L, 1);
    if (!given) ReportLuaError(L, "expected number in 'arearadius' field", 1);
    return radius;
}

// Points and boxes are copied out of the Lua values, so the query holds no pointer into them once
// the stack is cut back. The table index must be absolute, since fields are read while other
// values lie on top of it.
void CLuaQuery::ReadArea(int table) {
    lua_getfield(L, table, "area");
    const int area = lua_gettop(L);
    if (lua_isnil(L, area)) {
        m_area = Area::Default;
    } else if (const Point* centre = ToPoint(L, area)) {
        m_area = Area::Circle;
        m_from = *centre;
        m_radius = ReadRadius(table);
    } else if (const QAR::Box* box = ToBox(L, area)) {
        m_area = Area::Box;
        m_box = *box;
    } else if (lua_type(L, area) == LUA_TSTRING) {
        const std::string name = lua_tostring(L, area);
        if (name == "detached") {
            m_area = Area::Detached;
        } else if (name == "outsiders") {
            m_area = Area::Outsiders;
        } else if (name == "realm") {
            m_area = Area::Realm;
        } else if (name == "line") {
            // Read before the points, so a missing radius is reported even when the points turn
            // out to be unusable.
            m_radius = ReadRadius(table);
            lua_getfield(L, table, "areapoint1");
            lua_getfield(L, table, "areapoint2");
            const Point* from = ToPoint(L, -2);
            const Point* to = ToPoint(L, -1);
            if (from && to) {
                m_area = Area::Line;
                m_from = *from;
                m_to = *to;
            } else {
                ReportLuaError(L, "expected points in 'areapoint1' and 'areapoint2' fields", 1);
                // A bad line or an unknown area name widens the query to the whole realm, whereas
                // a value of the wrong type falls back to the default area.
                m_area = Area::Realm;
            }
            lua_pop(L, 2);
        } else {
            ReportLuaError(L, "invalid string in 'area' field", 1);
            m_area = Area::Realm;
        }
    } else {
        ReportLuaError(L, "invalid area given to query; using default", 1);
        m_area = Area::Default;
    }
    // One exit for all branches: it drops the area value and whatever was pushed above it.
    lua_settop(L, area - 1);
}

// The classes come first because both flag masks are derived from them. The masks and the area
// must be complete before Enumerate or Select runs.
void CLuaQuery::Read(int table) {
    ReadClasses(table);
    lua_getfield(L, table, "allflags");
    const uint32_t allFlags = lua_type(L, -1) == LUA_TNUMBER ? uint32_t(lua_tointeger(L, -1)) : 0;
    lua_getfield(L, table, "flags");
    uint32_t anyFlags = lua_type(L, -1) == LUA_TNUMBER ? uint32_t(lua_tointeger(L, -1)) : 0;
    lua_getfield(L, table, "includetemplates");
    m_includeTemplates = lua_toboolean(L, -1) != 0;
    lua_pop(L, 3);
    // Flags from the script replace the classes' group flags; a missing, non-numeric or zero field
    // leaves the choice to the classes.
    if (anyFlags == 0) anyFlags = GetClassesGroupFlags(m_classes);
    // With nothing to ask for the mask becomes bit 1, which m_allOf demands anyway, so the any-of
    // test then excludes nothing further.
    m_anyOf = anyFlags ? anyFlags : 1u;
    // The script's flags add to what the classes share and cannot lift it: allflags = 6 with no
    // common class flags gives 6 | 1 = 7.
    m_allOf = (GetClassesCommonFlags(m_classes) & GetGroupFlagMask()) | allFlags | 1u;
    ReadArea(table);
    lua_getfield(L, table, "filter");
    // Only the presence of the functions is noted here; PostProcess fetches them again and keeps
    // them on the stack while it calls them.
    m_hasFilter = lua_isfunction(L, -1);
    lua_getfield(L, table, "eval");
    m_hasEval = lua_isfunction(L, -1);
    lua_pop(L, 2);
}

bool CLuaQuery::MatchesClass(GameObject* object) const {
    // Both branches go by kind, not by equal names; a single class merely skips the list search.
    if (m_classes.size() == 1) return IsKindOf(object->GetClassName(), m_classes[0]);
    if (!m_classes.empty()) return IsKindOfAny(object->GetClassName(), m_classes);
    // Only unknown names: no class can match.
    return !m_classesNamed;
}

// Reached only by objects that pass the masks, templates included.
int CLuaQuery::Visit(GameObject* object) {
    if (!MatchesClass(object)) return 1;
    ++m_count;
    if (!countOnly) m_list.push_back(object);
    return 1;
}

void CLuaQuery::Enumerate(IMap* map) {
    if (!map) return;
    switch (m_area) {
    case Area::Default: map->EnumAll(this); break;
    case Area::Detached: map->EnumInvalid(this); break;
    case Area::Box: map->EnumBox(m_box, this); break;
    case Area::Circle:
        // A negative radius skips the walk, which leaves the list empty and the count at zero.
        if (m_radius >= 0) map->EnumCircle(m_from, m_radius, this);
        break;
    case Area::Line:
        if (m_radius >= 0) map->EnumLine(m_from, m_to, m_radius, this);
        break;
    case Area::Realm:
        // The walks run one after another into the same list, so detached objects come first,
        // which decides ties between equal values.
        map->EnumInvalid(this);
        map->EnumOutside(this);
        map->EnumAll(this);
        break;
    case Area::Outsiders: map->EnumOutside(this); break;
    }
}

// Applies the query to a list from the script without touching the map. Only Box, Circle and Line
// create an area; for the other kinds the pointer stays null and the position is not tested.
void CLuaQuery::Select(const std::vector<GameObject*>& list) {
    std::unique_ptr<IMapArea> area;
    if (m_area == Area::Box) area = std::make_unique<CMapAreaBox>(m_box.min, m_box.max);
    // The radius is raised to zero just to build the shape; the flag below still makes a negative
    // one reject every object.
    if (m_area == Area::Circle) area = std::make_unique<CMapAreaCircle>(m_from, std::max(m_radius, 0));
    if (m_area == Area::Line) area = std::make_unique<CMapAreaLine>(m_from, m_to, std::max(m_radius, 0));
    const bool none = (m_area == Area::Circle || m_area == Area::Line) && m_radius < 0;
    const EnumMasks masks(*this);
    for (GameObject* object : list) {
        // The liveness test has to come first, because the list comes from a script and the lines
        // below read the object's flags and position.
        if (none || !Deliverable(object)) continue;
        if (!masks.Admits(object->GetEnumFlags())) continue;
        if (area && !area->Contains(object->m_ptPos)) continue;
        Visit(object);
    }
}

// False when the object leaves the list; stop after "break".
bool CLuaQuery::RunFilter(int function, GameObject* object, bool& stop) {
    // The old top is restored at the end, which removes the error handler and the result whether
    // or not the call succeeded.
    const int top = lua_gettop(L);
    lua_pushcfunction(L, LuaErrorHandler);
    lua_pushvalue(L, function);
    PushGameObject(object, L);
    bool keep = true;
    // A filter that fails keeps its object, since keep is still true. False or nil drops the
    // object, and an unknown result type is reported but keeps it.
    if (CallLuaFunctionChecked(1, 1, L, "lua query filter") == 0) {
        const int type = lua_type(L, -1);
        // The type is checked before the text is read, so a number is not taken for a string and
        // goes on to the report.
        if (type == LUA_TSTRING && std::string(lua_tostring(L, -1)) == "break")
            stop = true;
        else if (type == LUA_TNIL || (type == LUA_TBOOLEAN && !lua_toboolean(L, -1)))
            keep = false;
        else if (type != LUA_TBOOLEAN)
            ReportLuaError(L, "unrecognized return type in filter function during query", 1);
    }
    lua_settop(L, top);
    return keep;
}

// True with a value.
bool CLuaQuery::RunEval(int function, GameObject* object, int32_t& value) {
    const int top = lua_gettop(L);
    lua_pushcfunction(L, LuaErrorHandler);
    lua_pushvalue(L, function);
    PushGameObject(object, L);
    bool valued = false;
    if (CallLuaFunctionChecked(1, 1, L, "lua query eval") == 0) {
        const int type = lua_type(L, -1);
        // lua_isnumber also accepts numeric strings, so "12" counts as 12. Nil and false silently
        // mean no value, while true is reported.
        if (lua_isnumber(L, -1)) {
            value = int32_t(lua_tointeger(L, -1));
            valued = true;
        } else if (type != LUA_TNIL && !(type == LUA_TBOOLEAN && !lua_toboolean(L, -1))) {
            ReportLuaError(L, "unrecognized return type in evaluation function during query", 1);
        }
    }
    lua_settop(L, top);
    return valued;
}

void CLuaQuery::PostProcess(int table, const Point* nearest) {
    // An evaluation function in the table is ignored unless the caller asked for a best object, so
    // GetObjects and FilterObjects never run it.
    const bool eval = useEval && (m_hasEval || nearest);
    // Without a filter or evaluation the list and the count from Visit stand as they are.
    if (!m_hasFilter && !eval) return;
    const int top = lua_gettop(L);
    // Both functions stay at fixed stack slots for the whole loop, so a callback that changes the
    // query table does not change which functions are called.
    lua_getfield(L, table, "filter");
    const int filter = lua_gettop(L);
    lua_getfield(L, table, "eval");
    const int evaluate = lua_gettop(L);
    m_count = 0;
    // The list is compacted in place: kept never exceeds i, so a write cannot overtake an entry
    // that is still to be read.
    size_t kept = 0;
    for (size_t i = 0; i < m_list.size(); ++i) {
        GameObject* object = m_list[i];
        // Checked on each turn, as a callback for an earlier object may have destroyed this one.
        if (!Deliverable(object)) continue;
        bool stop = false;
        if (m_hasFilter && !RunFilter(filter, object, stop)) continue;
        // With five objects, the first two kept and "break" on the third, the list keeps all five
        // but the count is 2, and the last three do not compete for the best.
        if (stop) {
            // This object and the rest stay, unfiltered and uncounted.
            for (size_t j = i; j < m_list.size(); ++j) m_list[kept++] = m_list[j];
            break;
        }
        m_list[kept++] = object;
        int32_t value = 0;
        // The object is checked again because its own filter may just have destroyed it. A given
        // point takes precedence over the evaluation function, which is then not called.
        const bool valued = eval && Deliverable(object) &&
                            (nearest ? (value = DistanceBetween(*nearest, object->m_ptPos), true)
                                     : RunEval(evaluate, object, value));
        // The strict comparison lets the first of several equal objects win and shuts out values
        // of kNoValue or more.
        if (valued && value < m_bestValue) {
            m_bestValue = value;
            m_best = object;
        }
        // Objects without a value are counted too: the count tells how many passed the filter, not
        // how many were evaluated.
        ++m_count;
    }
    m_list.resize(kept);
    lua_settop(L, top);
}

namespace {

// The ready query, or a fresh one while the ready one is in use (a query from inside a filter or
// an evaluation); given back on every exit, also when a script error unwinds the call.
class QueryLease {
public:
    explicit QueryLease(lua_State* L) {
        // Both statics are shared by all leases. A filter that calls CountObjects finds busy set
        // and gets its own query, so the outer list is not changed in the middle of its loop.
        static CLuaQuery ready;
        static bool busy = false;
        m_busy = &busy;
        if (busy) {
            m_own = std::make_unique<CLuaQuery>();
            query = m_own.get();
        } else {
            busy = true;
            query = &ready;
        }
        // Cleaning up on entry means that a query cut short by an error leaves nothing behind for
        // the next one.
        query->Reset(L);
    }
    ~QueryLease() {
        // Only the lease that took the ready query frees it; a nested one must leave the flag set
        // for the outer query.
        if (!m_own) *m_busy = false;
    }
    // A copy would clear the busy flag while the other lease still uses the ready query.
    QueryLease(const QueryLease&) = delete;
    QueryLease& operator=(const QueryLease&) = delete;

    // Points at the shared instance or at m_own, so it must not be used after the lease ends.
    CLuaQuery* query = nullptr;

private:
    std::unique_ptr<CLuaQuery> m_own;
    bool* m_busy = nullptr;
};

// Argument 1 must be the query table; reports the parser's message otherwise.
bool CheckQueryTable(lua_State* L) {
    if (lua_istable(L, 1)) return true;
    ReportLuaError(L, FormatArgTypeError(L, 1, "table"), 1);
    return false;
}

// Runs the query of the table at argument 1 over the current map.
void RunQuery(CLuaQuery& q, bool countOnly, bool useEval, const Point* nearest) {
    // Read has to come first: the shortcut below depends on whether the table holds a filter or an
    // evaluation function.
    q.Read(1);
    q.useEval = useEval;
    // Counting without a list is allowed only if PostProcess has nothing to do. FindMinObject
    // without an "eval" function therefore collects nothing and answers false, 0, 0.
    q.countOnly = countOnly && !q.m_hasFilter && !(useEval && (q.m_hasEval || nearest));
    q.Enumerate(GetCurrentMap());
    q.PostProcess(1, nearest);
}

// Keeps the objects a script may still be handed: a filter may have destroyed ones it kept.
const std::vector<GameObject*>& Survivors(std::vector<GameObject*>& list) {
    // The remaining objects keep their order. The caller's own list is changed and returned by
    // reference, so the lease must last until the result is built.
    list.erase(std::remove_if(list.begin(), list.end(), [](GameObject* o) { return !Deliverable(o); }), list.end());
    return list;
}

// The same three results as a successful search, with a count of 0 even if objects had matched.
int PushNoBest(lua_State* L) {
    lua_pushboolean(L, 0);
    lua_pushinteger(L, 0);
    lua_pushinteger(L, 0);
    return 3;
}

int PushBest(lua_State* L, const CLuaQuery& q) {
    // A later callback may have destroyed the winner; the answer is then "none", and no second
    // best is looked for.
    if (!q.m_best || q.m_bestValue >= kNoValue || !Deliverable(q.m_best)) return PushNoBest(L);
    PushGameObject(q.m_best, L);
    lua_pushinteger(L, q.m_bestValue);
    lua_pushinteger(L, q.m_count);
    return 3;
}

int ScriptGetObjects(lua_State* L) {
    if (!CheckQueryTable(L)) return CreateObjListResult(L, {});
    QueryLease lease(L);
    RunQuery(*lease.query, false, false, nullptr);
    return CreateObjListResult(L, Survivors(lease.query->m_list));
}

int ScriptFilterObjects(lua_State* L) {
    std::vector<GameObject*> list;
    // The list is checked before the query table: a bad list returns nothing, whereas a bad query
    // returns the list as it came.
    if (const char* message = CheckArgObjList(L, 2, list)) {
        ReportLuaError(L, message, 1);
        return 0;
    }
    if (!CheckQueryTable(L)) return CreateObjListResult(L, list);
    QueryLease lease(L);
    CLuaQuery& q = *lease.query;
    q.Read(1);
    // Reset left countOnly off, which Select relies on: Visit would otherwise count the objects
    // without listing them.
    q.Select(list);
    q.PostProcess(1, nullptr);
    return CreateObjListResult(L, Survivors(q.m_list));
}

int ScriptCountObjects(lua_State* L) {
    if (!CheckQueryTable(L)) return 0;
    QueryLease lease(L);
    RunQuery(*lease.query, true, false, nullptr);
    // After a "break" from the filter this is the number kept before it, not the number of all
    // matches.
    return PushInteger(L, lease.query->m_count);
}

int ScriptFindMinObject(lua_State* L) {
    if (!CheckQueryTable(L)) return PushNoBest(L);
    QueryLease lease(L);
    RunQuery(*lease.query, true, true, nullptr);
    return PushBest(L, *lease.query);
}

int ScriptFindNearest(lua_State* L) {
    if (!CheckQueryTable(L)) return PushNoBest(L);
    const Point* p = ToPoint(L, 2);
    if (!p) {
        ReportLuaError(L, FormatArgTypeError(L, 2, "point"), 1);
        return PushNoBest(L);
    }
    // Copied, so the distances do not rest on a pointer obtained from the Lua state while filter
    // scripts run.
    const Point point = *p;
    QueryLease lease(L);
    // The point stands in for "eval", so the second result is the distance to the object found.
    RunQuery(*lease.query, true, true, &point);
    return PushBest(L, *lease.query);
}

// ---- Drag selection -----------------------------------------------------------------------------

// The visible objects of the listed classes inside the selection quadrilateral.
class CLuaDragRectQuery final : public IMapEnum {
public:
    // Corners and classes are held by reference, so both must outlive the query.
    CLuaDragRectQuery(const Point (&corners)[4], const std::vector<QAR::StrID>& classes)
        : m_corners(corners), m_classes(classes) {}
    int Visit(GameObject* object) override {
        // The walk covers the upright box around the corners, so a turned quadrilateral needs this
        // exact test to shed the objects in the box's corners.
        if (IsKindOfAny(object->GetClassName(), m_classes) &&
            QAR::IsPointInsideConvexPoly2D(4, m_corners, object->m_ptPos))
            list.push_back(object);
        return 1;
    }
    uint32_t GetAllOfMask() override { return efVisible | 1u; }
    std::vector<GameObject*> list;

private:
    const Point (&m_corners)[4];
    const std::vector<QAR::StrID>& m_classes;
};

// Whole degrees of the RTS camera's heading, 0 for any other camera.
int32_t CameraHeading() {
    const ShellServices* shell = GetShellServices();
    float eye[3], at[3];
    // Without a usable camera view the answer is 0, which SelectionCorners takes as "do not turn".
    if (!shell || !shell->rtsCameraView || !shell->rtsCameraView(eye, at)) return 0;
    // The 0.1 makes up for float values just under a whole unit: 0.29 m is stored as slightly
    // less, giving 28.99999, and 29.09999 is then cut to 29.
    const auto units = [](float metres) { return QAR::SaturateToInt32(std::trunc(double(metres) * 100.0 + 0.1)); };
    const double dx = double(units(eye[0])) - double(units(at[0]));
    // The y difference is taken the opposite way round from x, which mirrors the y axis for the
    // angle.
    const double dy = double(units(at[1])) - double(units(eye[1]));
    const int32_t degrees = QAR::SaturateToInt32(QAR::Atan(dy / dx) * 180.0 / std::numbers::pi);
    // The arctangent covers only half a circle, so a negative dx adds the other half. With dy = 0,
    // a positive dx gives 0 - 90 = -90 and a negative one 0 + 180 - 90 = 90; the heading can thus
    // be negative.
    return (degrees + (dx < 0 ? 180 : 0) - 90) % 360;
}

// The selection quadrilateral of two corners, ordered round the box and turned against the
// camera's heading.
void SelectionCorners(const Point& a, const Point& b, Point (&out)[4]) {
    const int32_t x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
    const int32_t y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
    // Tells which diagonal was dragged, so that the two dragged corners land in out[0] and out[2].
    // For a = (10, 0) and b = (0, 5) the order starts at (10, 0) and has (0, 5) opposite.
    const bool flipped = (a.x == x1 && a.y == y0) || (a.x == x0 && a.y == y1);
    if (flipped) {
        out[0] = Point{x1, y0, QAR::NoZ};
        out[1] = Point{x0, y0, QAR::NoZ};
        out[2] = Point{x0, y1, QAR::NoZ};
        out[3] = Point{x1, y1, QAR::NoZ};
    } else {
        out[0] = Point{x0, y0, QAR::NoZ};
        out[1] = Point{x1, y0, QAR::NoZ};
        out[2] = Point{x1, y1, QAR::NoZ};
        out[3] = Point{x0, y1, QAR::NoZ};
    }
    const int32_t heading = CameraHeading();
    if (heading == 0) return;
    const Point centre = QAR::Box{Point{x0, y0, QAR::NoZ}, Point{x1, y1, QAR::NoZ}}.Center();
    // The dragged corners stay put and only the other two move. Turning both by the same angle
    // about the centre keeps them opposite and equally far from it, so the shape stays a rectangle
    // up to rounding. A heading of 30 turns them by 120, one of 90 by 0.
    for (int i : {1, 3}) {
        const Point turned = Point::Rotate(out[i] - centre, 180 - 2 * heading) + centre;
        // Rebuilt without a height, so no z from the point arithmetic is carried into the result.
        out[i] = Point{turned.x, turned.y, QAR::NoZ};
    }
}

// The box around the corners cut to the terrain, (0, 0)-(width - 1, height - 1); false when
// nothing of it is left (or there is no terrain).
bool ClippedBounds(const Point (&corners)[4], QAR::Box& out) {
    IObjectRealm* realm = GetObjectRealm();
    const QAR::Box terrain = realm ? realm->GetTerrainBox() : QAR::Box{};
    if (terrain.IsEmpty()) return false;
    // The limits start reversed, so the first corner replaces all four.
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (const Point& c : corners) {
        x0 = std::min(x0, c.x);
        y0 = std::min(y0, c.y);
        x1 = std::max(x1, c.x);
        y1 = std::max(y1, c.y);
    }
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    // The terrain's maximum is exclusive: with a width of 1000 an edge at 1200 becomes 999, and a
    // box from 1100 to 1200 ends up reversed and is rejected below.
    x1 = std::min(x1, terrain.max.x - 1);
    y1 = std::min(y1, terrain.max.y - 1);
    // Equal limits pass, as a box one unit wide still covers valid positions.
    if (x0 > x1 || y0 > y1) return false;
    out = QAR::Box{Point{x0, y0, QAR::NoZ}, Point{x1, y1, QAR::NoZ}};
    return true;
}

int ScriptGetObjectsFromDragRect(lua_State* L) {
    const char* text = nullptr;
    Point a, b;
    if (ParseResult parse = LuaParams<const char*, PointCopy, PointCopy>::Parse(L, text, a, b); !parse)
        return ReportArgs(parse);
    std::vector<QAR::StrID> classes;
    std::string invalid;
    ParseClassList(text, classes, invalid);
    ReportInvalidClasses(L, invalid);
    Point corners[4];
    // Computed before any test, because the script gets the corners back even when nothing is
    // selected.
    SelectionCorners(a, b, corners);
    CLuaDragRectQuery query(corners, classes);
    QAR::Box bounds;
    IMap* map = GetCurrentMap();
    const bool equal = a.x == b.x && a.y == b.y;
    // Two equal corners select nothing, and neither does an empty class list, unlike in the table
    // queries, where naming no class admits all. ClippedBounds stands last because it fills the
    // bounds that the walk uses.
    if (map && !equal && !classes.empty() && ClippedBounds(corners, bounds)) map->EnumBox(bounds, &query);
    CreateObjList(L, query.list);
    // The corners are returned as turned, not cut to the terrain, so they may lie outside the map.
    PushPointVector(L, std::vector<Point>(std::begin(corners), std::end(corners)));
    return 2;
}

}  // namespace

void RegisterQueryFunctions(lua_State* L) {
    const luaL_Reg functions[] = {
        {"GetObjects", ScriptGetObjects},
        {"FilterObjects", ScriptFilterObjects},
        {"CountObjects", ScriptCountObjects},
        {"FindMinObject", ScriptFindMinObject},
        {"FindNearest", ScriptFindNearest},
        {"GetObjectsFromDragRect", ScriptGetObjectsFromDragRect},
    };
    for (const luaL_Reg& f : functions) {
        // lua_setglobal pops the function again, so the loop leaves the stack as it found it.
        lua_pushcfunction(L, f.func);
        lua_setglobal(L, f.name);
    }
}

}  // namespace VYK
