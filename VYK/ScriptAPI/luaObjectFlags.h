// The flag constants of game objects for scripts (surface kinds as*, game flags gof*, enumeration
// flags ef*, class flags cf*, animation request flags e*, and the enumeration groups) and the
// object methods on flags, user data and the owning player.
#pragma once

struct lua_State;

namespace VYK {

// const.as*, gof*, ef*, cf*, e* in that order (the object module's registration).
void SetObjectFlagConstants(lua_State* L);
// The twelve enumeration-group constants, then their bits join the group-flag mask (the realm
// module's registration).
void RegisterEnumGroupConstants(lua_State* L);
// The entity flag registration of boot: it keeps the persistence reference table in the registry
// under "pluto_reftbl". Persistence numbers the objects of a run outside the script pool (a state
// that fills the pool must still save), so the table stays empty and is made without room
// reserved: a presized one would hold 10 MB of the fixed pool for nothing.
void RegisterEntityFlagConstants(lua_State* L);

// Object methods, by script name.
int ObjGetFlags(lua_State* L);
int ObjSetFlags(lua_State* L);
int ObjSetHierarchyFlags(lua_State* L);
int ObjClearFlags(lua_State* L);
int ObjClearHierarchyFlags(lua_State* L);
int ObjGetEnumFlags(lua_State* L);
int ObjSetEnumFlags(lua_State* L);
int ObjSetHierarchyEnumFlags(lua_State* L);
int ObjClearEnumFlags(lua_State* L);
int ObjClearHierarchyEnumFlags(lua_State* L);
int ObjGetUserData(lua_State* L);
int ObjSetUserData(lua_State* L);
int ObjGetUserData16(lua_State* L);
int ObjSetUserData16(lua_State* L);
int ObjSetUserData16Hi(lua_State* L);
int ObjSetUserData16Lo(lua_State* L);
int ObjGetUserDataEx(lua_State* L);
int ObjSetUserDataEx(lua_State* L);
int ObjGetUserDataEx16(lua_State* L);
int ObjSetUserDataEx16(lua_State* L);
int ObjGetPlayer(lua_State* L);
int ObjSetPlayer(lua_State* L);
int ObjGetEnemies(lua_State* L);

}  // namespace VYK
