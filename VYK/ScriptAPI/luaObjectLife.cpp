// Object creation, copying and destruction for scripts.
#include "VYK/ScriptAPI/luaObjectLife.h"

#include <string>
#include <vector>

#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Script/luaClasses.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaObject.h"
#include "VYK/ScriptAPI/luaObjectLook.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geStaticClassData.h"

namespace VYK {

namespace {

// What one call of the PlaceAndInit family places. Realm data places thousands of objects at load,
// so the arguments come straight off the stack: an unusable number is its default, never an error.
struct Placement {
    bool named = false;  // a string or number: anything else is no class
    QAR::StrID className;
    QAR::Point pos;
    int32_t angle = 0;    // degrees
    int32_t scale = 100;  // percent
    QAR::Point axis{0, 0, 4096};
    bool colored = false;
    uint32_t color = 0x646464;
    int32_t state = 0;
};

// The class name of the last call, so that a run of placements of one unknown class is reported
// once; unset until the first call.
bool g_memoSet = false;
QAR::StrID g_invalidClassMemo;

int32_t StackInt(lua_State* L, int index, int32_t fallback) {
    return lua_isnumber(L, index) ? int32_t(lua_tointeger(L, index)) : fallback;
}

// A state given by name or number (its name as text); anything else is the default state.
int32_t StackState(lua_State* L, int index) {
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return GetDefaultStateIndex();
    return GetStateIndex(QAR::StrID(lua_tostring(L, index)));
}

void ReadClassName(lua_State* L, Placement& p) {
    const int type = lua_type(L, 1);
    p.named = type == LUA_TSTRING || type == LUA_TNUMBER;
    if (p.named) p.className = QAR::StrID(lua_tostring(L, 1));
}

// x, y [, z [, angle [, scale [, colour] [, ax [, ay [, az [, state]]]]]]] from argument 2 on.
void ReadCoordinates(lua_State* L, Placement& p, bool withColor) {
    p.pos = QAR::Point{StackInt(L, 2, 0), StackInt(L, 3, 0), StackInt(L, 4, QAR::NoZ)};
    p.angle = StackInt(L, 5, 0);
    p.scale = StackInt(L, 6, 100);
    int next = 7;
    if (withColor) {
        p.colored = true;
        p.color = uint32_t(StackInt(L, next++, 0x646464));
    }
    p.axis = QAR::Point{StackInt(L, next, 0), StackInt(L, next + 1, 0), StackInt(L, next + 2, 4096)};
    p.state = StackState(L, next + 3);
}

// True when the class is known; otherwise reports it unless the last call named it too.
bool CheckPlacedClass(lua_State* L, const Placement& p) {
    const bool known = p.named && GetLuaClassManager().IsClass(p.className);
    const bool repeated = g_memoSet && g_invalidClassMemo == p.className;
    g_memoSet = true;
    g_invalidClassMemo = p.className;
    if (known || repeated) return known;
    const std::string message =
        std::string("Object of invalid class '") + (p.named ? p.className.c_str() : "") + "' present on map";
    ReportLuaError(L, message.c_str(), 1);
    return false;
}

void Initialise(GameObject& object, const Placement& p) {
    const int32_t t = object.GetAnimTime();
    object.SetPos(p.pos, t, 0);
    object.SetAngle(p.angle * 60, t, 0);
    object.SetScale(uint16_t(p.scale));
    object.SetAxis(p.axis.x, p.axis.y, p.axis.z, t, 0);
    if (p.colored) object.m_ColorModifier = (object.m_ColorModifier & 0xFF000000u) | (p.color & 0xFFFFFFu);
    object.SetFlags(gofPermanent);
    object.SetState(p.state, 0, 100, nullptr);
}

// Creates and initialises the object with every terrain refresh of the placement run once over
// their union, by the outermost holder of the realm's refresh hold. During a savegame load the
// hold stays set: the load's end refreshes the realm.
int Place(lua_State* L, const Placement& p) {
    if (!CheckPlacedClass(L, p)) return 0;
    GameObject* object = CreateGameObject(p.className, kInvalidPos);
    if (!object) return 0;
    IObjectRealm* realm = GetObjectRealm();
    const bool held = realm && realm->SuspendPassEdits();
    Initialise(*object, p);
    if (IsLoadingGame()) return 0;
    if (realm) realm->ResumePassEdits(held);
    return 0;
}

}  // namespace

int ObjPlaceAndInit(lua_State* L) {
    Placement p;
    ReadClassName(L, p);
    p.pos = CheckPoint(L, 2);
    p.angle = StackInt(L, 3, 0);
    p.scale = StackInt(L, 4, 100);
    if (!lua_isnoneornil(L, 5)) p.axis = CheckPoint(L, 5);
    p.state = StackState(L, 6);
    return Place(L, p);
}

int ObjPlaceAndInit2(lua_State* L) {
    Placement p;
    ReadClassName(L, p);
    ReadCoordinates(L, p, false);
    return Place(L, p);
}

int ObjPlaceAndInit3(lua_State* L) {
    Placement p;
    ReadClassName(L, p);
    ReadCoordinates(L, p, true);
    return Place(L, p);
}

int ObjPlaceObject(lua_State* L) {
    const char* className = luaL_checkstring(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    // Every object needs its class data; the class system stores the result in the table.
    StaticClassData* classData = FindStaticClassData(QAR::StrID(className));
    if (!classData) return luaL_argerror(L, 1, "class without static class data");
    GameObject* object = ConstructGameObject(*classData, kInvalidPos, false);
    if (!object) return luaL_argerror(L, 1, "the object pool is exhausted");
    lua_pushlightuserdata(L, object);
    return 1;
}

int ObjDestroyObject(lua_State* L) {
    // The table being deleted comes last; a stale or foreign "__cobject" destroys nothing.
    const int top = lua_gettop(L);
    GameObject* object = nullptr;
    if (top == 0 || lua_type(L, top) != LUA_TTABLE || CheckArgGameObject(L, top, object) || !object) return 0;
    // The script is deleting this table already: only the attachments' tables get their delete.
    DestroyGameObject(object, false);
    return 0;
}

int ObjDumpObjPropsForSave(lua_State* L) { return PushString(L, ""); }
int ObjGroupNothing(lua_State*) { return 0; }
int ObjGetGroupID(lua_State* L) { return PushInteger(L, -1); }
int ObjIsGrouped(lua_State* L) { return PushBoolean(L, false); }
int ObjGetObjectsInGroup(lua_State* L) { return CreateObjListResult(L, {}); }

int ObjClone(lua_State* L) {
    GameObject* source = nullptr;
    QAR::StrID className;
    const ParseResult parse = lua_gettop(L) == 1 ? LuaParams<LiveObject>::Parse(L, source)
                                                 : LuaParams<LiveObject, QAR::StrID>::Parse(L, source, className);
    if (!parse) {
        ReportArgs(parse);
        return PushInteger(L, 0);
    }
    return PushGameObjectResult(GameObject::Clone(source, className), L);
}

int ObjChangeEntity(lua_State* L) {
    GameObject* object = nullptr;
    QAR::StrID entityName;
    if (ParseResult parse = LuaParams<LiveObject, QAR::StrID>::Parse(L, object, entityName); !parse)
        return ReportArgs(parse);
    if (!(object->GetClassFlags() & cfShapeshifter)) return PushBoolean(L, false);
    // The renderer makes a record for the new entity on its next pass.
    ReleaseRenderObject(*object);
    object->SetLuaEntityField(entityName);
    object->SetEntity(entityName);
    return PushBoolean(L, true);
}

int ObjDetachFromMap(lua_State* L) {
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse) return ReportArgs(parse);
    object->DetachFromMap();
    return 0;
}

}  // namespace VYK
