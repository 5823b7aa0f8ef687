// Object creation, copying and destruction for scripts.
#include "VYK/ScriptAPI/luaObjectLife.h"

#include <vector>

#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Script/luaParams.h"
#include "VYK/ScriptAPI/luaObject.h"
#include "VYK/ScriptAPI/luaObjectLook.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geStaticClassData.h"

namespace VYK {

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
