// Entity spots, attachments and placing on spots for scripts.
#include "VYK/ScriptAPI/luaObjectSpots.h"

#include "QAR/crSync.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaObject.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geSession.h"
#include "ZQ/Mesh/reGameRenderObj.h"

namespace VYK {

namespace {

using QAR::Point;
using QAR::StrID;

// Which generator a random pick draws from: the process's for what need not agree between
// machines, the session's for what must.
enum class Draw : bool { Process, Session };

// A draw from [first, end); callers draw only from a range that is not empty.
int32_t DrawSpot(int32_t first, int32_t end, Draw draw) {
    return draw == Draw::Session ? RangeSync(first, end) : RangeAsync(first, end);
}

// The spots of a type in a state of an entity: (obj, type) with the object's entity and current
// state, or (entity, state, type).
struct SpotQuery {
    const Entity* entity = nullptr;
    int32_t state = -1;
    int32_t type = 0;

    // first and end of the type's spots; false with both -1 when there are none.
    bool Range(int32_t& first, int32_t& end) const {
        first = end = -1;
        if (entity) entity->GetSpotRange(state, type, first, end);
        if (first < end) return true;
        first = end = -1;
        return false;
    }
    bool IsOrigin() const { return type == GetOriginSpotTypeId(); }
};

bool ParseSpotQuery(lua_State* L, SpotQuery& q) {
    ParseResult parse{nullptr, L};
    if (lua_gettop(L) == 2) {
        GameObject* object = nullptr;
        parse = LuaParams<LiveObject, int>::Parse(L, object, q.type);
        if (parse) {
            q.entity = object->GetEntity();
            q.state = object->m_state;
        }
    } else {
        parse = LuaParams<EntityArg, int, int>::Parse(L, q.entity, q.state, q.type);
    }
    if (!parse) ReportArgs(parse);
    return bool(parse);
}

// A number from the type's spot range; the error result after a refused call.
template <class Read>
int ReadSpotRange(lua_State* L, Read read) {
    SpotQuery q;
    if (!ParseSpotQuery(L, q)) return PushInteger(L, -1);
    int32_t first = -1, end = -1;
    const bool any = q.Range(first, end);
    return PushInteger(L, read(any, first, end));
}

int RandomSpot(lua_State* L, Draw draw) {
    return ReadSpotRange(
        L, [draw](bool any, int32_t first, int32_t end) { return any ? DrawSpot(first, end, draw) : -1; });
}

// (entity, spot): the spot record, null for a missing one (reported once per entity, never for
// -1). Sets parsed to false after reporting a refused call.
const Entity::Attach* ParseSpotRecord(lua_State* L, bool& parsed) {
    const Entity* entity = nullptr;
    int32_t spot = -1;
    const ParseResult parse = LuaParams<EntityArg, int>::Parse(L, entity, spot);
    parsed = bool(parse);
    if (!parsed) return ReportArgs(parse), nullptr;
    return entity->GetSpot(spot);
}

// (entity, spot): the number read from the record, missing for a missing spot, the error result
// after a refused call.
template <class Read>
int ReadSpotNumber(lua_State* L, int32_t missing, Read read) {
    bool parsed = false;
    const Entity::Attach* spot = ParseSpotRecord(L, parsed);
    if (!parsed) return PushPointCoords(L, 0, 0, 0);  // the angle rows' error result
    return PushInteger(L, spot ? read(*spot) : missing);
}

// (obj, number): the object and the number; null after reporting a refused call.
GameObject* ParseObjectAndNumber(lua_State* L, int32_t& number) {
    GameObject* objects[1] = {};
    const ParseResult parse = ParseObjectsAndNumbers(L, objects, 1, &number, 1, 1);
    if (!parse) return ReportArgs(parse), nullptr;
    return objects[0];
}

int PushRotation(lua_State* L, const GameObject& object, int32_t spot) {
    int32_t degrees = 0;
    Point axis;
    object.GetSpotRotation(spot, degrees, axis);
    lua_pushinteger(L, degrees);
    PushPointResult(L, axis);
    return 2;
}

// (obj, type) in the current state or (obj, state, type): a random spot's world position, nothing
// when the state has no spot of the type.
int RandomSpotPos(lua_State* L, Draw draw) {
    int32_t n[2] = {};  // [state,] type
    GameObject* objects[1] = {};
    const ParseResult parse = ParseObjectsAndNumbers(L, objects, 1, n, 1, 2);
    if (!parse) return ReportArgs(parse), PushInteger(L, -1);
    const GameObject& object = *objects[0];
    const bool withState = lua_gettop(L) == 3;
    const int32_t state = withState ? n[0] : object.m_state;
    int32_t first = -1, end = -1;
    object.GetSpotRange(withState ? n[1] : n[0], first, state, end);
    if (first >= end) return 0;
    Point p;
    object.GetSpotPos(DrawSpot(first, end, draw), p);
    return PushPointResult(L, p);
}

bool InsideTerrain(const Point& p) {
    IObjectRealm* realm = GetObjectRealm();
    return realm && realm->GetTerrainBox().Contains2D(p);
}

// Moves, turns and tilts the object onto the other's spot over the duration of game time; a spot
// of -1 (a random pick that found none) or one outside the terrain is reported and moves nothing.
void PlaceOnSpot(lua_State* L, GameObject& object, const GameObject& other, int32_t spot, int32_t duration) {
    Point p;
    if (spot != -1) other.GetSpotPos(spot, p);
    if (spot == -1 || !InsideTerrain(p)) {
        ReportLuaError(L, "result", 1);
        return;
    }
    int32_t degrees = 0;
    Point axis;
    other.GetSpotRotation(spot, degrees, axis);
    const int32_t time = ObjectGameTime();
    object.SetPos(p, time, duration);
    object.SetAngle(degrees * 60, time, duration);
    object.SetAxis(axis.x, axis.y, axis.z, time, duration);
}

// (obj, other, the numbers [, duration = 0]): the two objects; false after reporting a refused
// call. numbers holds count + 1 values, the duration last.
bool ParseTwoObjects(lua_State* L, GameObject* objects[2], int32_t* numbers, int count) {
    numbers[count] = 0;
    const ParseResult parse = ParseObjectsAndNumbers(L, objects, 2, numbers, count, count + 1);
    if (!parse) ReportArgs(parse);
    return bool(parse);
}

}  // namespace

// ---- Spots of entities ---------------------------------------------------------------------------

int ObjHasSpot(lua_State* L) {
    SpotQuery q;
    if (!ParseSpotQuery(L, q)) return PushBoolean(L, false);
    int32_t first = -1, end = -1;
    // Every state is taken to have its origin.
    return PushBoolean(L, q.IsOrigin() || q.Range(first, end));
}

int ObjGetSpotBeginIndex(lua_State* L) {
    return ReadSpotRange(L, [](bool, int32_t first, int32_t) { return first; });
}

int ObjGetSpotEndIndex(lua_State* L) {
    return ReadSpotRange(L, [](bool, int32_t, int32_t end) { return end; });
}

int ObjGetSpotRange(lua_State* L) {
    SpotQuery q;
    int32_t first = -1, end = -1;
    if (!ParseSpotQuery(L, q)) {
        lua_pushinteger(L, -1);
        lua_pushinteger(L, -1);
        return 2;
    }
    // An empty range gives -1 and end - 1 = -2; the origin gives -1, -1 even without spots.
    if (!q.Range(first, end) && q.IsOrigin()) end = 0;
    lua_pushinteger(L, first);
    lua_pushinteger(L, end - 1);
    return 2;
}

namespace {
// (entity, state): first or end of all the state's spots, -1 when it has none.
template <class Pick>
int ReadAllSpots(lua_State* L, Pick pick) {
    const Entity* entity = nullptr;
    int32_t state = 0;
    if (ParseResult parse = LuaParams<EntityArg, int>::Parse(L, entity, state); !parse)
        return ReportArgs(parse), PushInteger(L, -1);
    int32_t first = 0, end = 0;
    entity->GetAllSpotsRange(state, first, end);
    return PushInteger(L, first < end ? pick(first, end) : -1);
}
}  // namespace

int ObjGetAllSpotsBeginIndex(lua_State* L) {
    return ReadAllSpots(L, [](int32_t first, int32_t) { return first; });
}

int ObjGetAllSpotsEndIndex(lua_State* L) {
    return ReadAllSpots(L, [](int32_t, int32_t end) { return end; });
}

int ObjGetRandomSpot(lua_State* L) { return RandomSpot(L, Draw::Process); }
int ObjGetRandomSpotSync(lua_State* L) { return RandomSpot(L, Draw::Session); }

int ObjGetSpotsType(lua_State* L) {
    bool parsed = false;
    const Entity::Attach* spot = ParseSpotRecord(L, parsed);
    return PushInteger(L, spot ? GetSpotTypeId(spot->type) : -1);
}

int ObjGetSpotName(lua_State* L) {
    bool parsed = false;
    const Entity::Attach* spot = ParseSpotRecord(L, parsed);
    return PushString(L, spot ? spot->type.c_str() : "");
}

int ObjGetSpotAnnotation(lua_State* L) {
    bool parsed = false;
    const Entity::Attach* spot = ParseSpotRecord(L, parsed);
    if (!spot || spot->note.IsEmpty()) return 0;
    return PushString(L, spot->note.c_str());
}

int ObjGetSpotAngle(lua_State* L) {
    return ReadSpotNumber(L, 0, [](const Entity::Attach& s) { return s.angle; });
}

int ObjGetSpotAnglePrecise(lua_State* L) {
    return ReadSpotNumber(L, 0, [](const Entity::Attach& s) { return s.rotation; });
}

int ObjGetSpotScale(lua_State* L) {
    bool parsed = false;
    const Entity::Attach* spot = ParseSpotRecord(L, parsed);
    return PushInteger(L, !parsed ? 0 : spot ? spot->scale : 100);
}

int ObjGetEntitySpotPos(lua_State* L) {
    StrID name;
    int32_t spot = -1;
    if (ParseResult parse = LuaParams<StrID, int>::Parse(L, name, spot); !parse)
        return ReportArgs(parse), PushPointCoords(L, 0, 0, 0);
    const Entity* entity = FindEntity(name);
    return PushPointResult(L, entity ? entity->GetSpotPos(spot) : Point{0, 0, 0});
}

// ---- Spots of placed objects ---------------------------------------------------------------------

namespace {
// (obj, spot): the spot's world position by the object's query; after a refused call nothing, or
// the point (0, 0, 0) when the row gives one.
int SpotPosition(lua_State* L, void (GameObject::*query)(int32_t spot, Point& out) const, bool zeroOnError) {
    int32_t spot = -1;
    GameObject* object = ParseObjectAndNumber(L, spot);
    if (!object) return zeroOnError ? PushPointCoords(L, 0, 0, 0) : 0;
    Point p;
    (object->*query)(spot, p);
    return PushPointResult(L, p);
}
}  // namespace

int ObjGetSpotPos(lua_State* L) { return SpotPosition(L, &GameObject::GetSpotPos, false); }
int ObjGetSpotVisualPos(lua_State* L) { return SpotPosition(L, &GameObject::GetSpotVisualPos, true); }

int ObjGetSpotRotation(lua_State* L) {
    int32_t spot = -1;
    GameObject* object = ParseObjectAndNumber(L, spot);
    return object ? PushRotation(L, *object, spot) : PushInteger(L, 0);
}

// The render record answers a spot on a bone of its mesh as the bone is turned now; other spots,
// and objects without a record, answer their logical rotation.
int ObjGetSpotVisualRotation(lua_State* L) {
    int32_t spot = -1;
    GameObject* object = ParseObjectAndNumber(L, spot);
    if (!object) return PushPointCoords(L, 0, 0, 0);
    const ZQ::GameRenderObj* record = object->m_pRenderObj.load(std::memory_order_acquire);
    Point axis;
    int32_t degrees = 0;
    if (!record || !record->GetSpotOrientation(spot, axis, degrees)) return PushRotation(L, *object, spot);
    lua_pushinteger(L, degrees);
    PushPointResult(L, axis);
    return 2;
}

int ObjGetNearestSpot(lua_State* L) {
    GameObject* object = nullptr;
    int32_t state = -1, type = 0;
    Point p;
    const bool withState = lua_gettop(L) == 4;
    const ParseResult parse = withState ? LuaParams<LiveObject, int, int, PointCopy>::Parse(L, object, state, type, p)
                                        : LuaParams<LiveObject, int, PointCopy>::Parse(L, object, type, p);
    if (!parse) return ReportArgs(parse), PushInteger(L, -1);
    return PushInteger(L, object->GetNearestSpot(withState ? state : object->m_state, type, p));
}

int ObjGetRandomSpotPos(lua_State* L) { return RandomSpotPos(L, Draw::Process); }
int ObjGetRandomSpotPosSync(lua_State* L) { return RandomSpotPos(L, Draw::Session); }

// ---- Attachments ---------------------------------------------------------------------------------

int ObjAttach(lua_State* L) {
    GameObject* parent = nullptr;
    GameObject* child = nullptr;
    int32_t spot = -1;
    if (ParseResult parse = LuaParams<LiveObject, LiveObject, int>::Parse(L, parent, child, spot); !parse)
        return ReportArgs(parse);
    GameObject::Attach(parent, child, spot);
    return 0;
}

int ObjDetach(lua_State* L) {
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse) return ReportArgs(parse);
    if (GameObject* parent = object->GetParent()) GameObject::Detach(parent, object);
    return 0;
}

int ObjGetNumAttaches(lua_State* L) {
    return ReadObjectNumber(L, 0, [](const GameObject& o) { return int32_t(o.Ex()->m_attaches.size()); });
}

int ObjGetAttach(lua_State* L) {
    int32_t index = -1;
    GameObject* object = ParseObjectAndNumber(L, index);
    if (!object) return 0;
    GameObject* child = nullptr;
    {
        // The frame thread walks the lists: the count and the entry are read under one hold.
        QAR::ScopedLock lock(GetAttachLock());
        child = object->GetAttach(index);
    }
    return PushGameObjectResult(child, L);
}

int ObjGetAttachSpot(lua_State* L) {
    return ReadObjectNumber(L, -1, [](const GameObject& o) { return int32_t(o.Ex()->m_idxAttachSpot); });
}

int ObjGetParent(lua_State* L) {
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse) return ReportArgs(parse);
    return PushGameObjectResult(object->GetParent(), L);
}

int ObjHasEntity(lua_State* L) {
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse)
        return ReportArgs(parse), PushBoolean(L, false);
    return PushBoolean(L, object->GetEntity() != nullptr);
}

int ObjSetLocationToObjSpot(lua_State* L) {
    GameObject* objects[2] = {};
    int32_t n[2] = {};  // spot, duration
    if (ParseTwoObjects(L, objects, n, 1)) PlaceOnSpot(L, *objects[0], *objects[1], n[0], n[1]);
    return 0;
}

int ObjSetLocationToRandomObjSpot(lua_State* L) {
    GameObject* objects[2] = {};
    int32_t n[2] = {};  // type, duration
    if (!ParseTwoObjects(L, objects, n, 1)) return 0;
    const GameObject& other = *objects[1];
    PlaceOnSpot(L, *objects[0], other, other.GetRandomSpot(other.m_state, n[0]), n[1]);
    return 0;
}

int ObjSetLocationToRandomObjStateSpot(lua_State* L) {
    GameObject* objects[2] = {};
    int32_t n[3] = {};  // state, type, duration
    if (!ParseTwoObjects(L, objects, n, 2)) return 0;
    PlaceOnSpot(L, *objects[0], *objects[1], objects[1]->GetRandomSpot(n[0], n[1]), n[2]);
    return 0;
}

}  // namespace VYK
