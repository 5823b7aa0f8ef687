// Game objects made, copied and destroyed by scripts: the class system's hooks __PlaceObject and
// __DestroyObject, the bulk placement of realm data (PlaceAndInit and its two forms), Clone,
// ChangeEntity, DetachFromMap, and the object-group functions the engine keeps only as inert
// entry points. Rows of the object registration table (luaObject).
#pragma once

struct lua_State;

namespace VYK {

// Object globals.
int ObjPlaceObject(lua_State* L);
int ObjDestroyObject(lua_State* L);
int ObjPlaceAndInit(lua_State* L);
int ObjPlaceAndInit2(lua_State* L);
int ObjPlaceAndInit3(lua_State* L);
int ObjDumpObjPropsForSave(lua_State* L);
int ObjGroupNothing(lua_State* L);
// Object methods.
int ObjClone(lua_State* L);
int ObjChangeEntity(lua_State* L);
int ObjDetachFromMap(lua_State* L);
int ObjGetGroupID(lua_State* L);
int ObjIsGrouped(lua_State* L);
int ObjGetObjectsInGroup(lua_State* L);

}  // namespace VYK
