// Entity spots and attachments for scripts: spot ranges by type, random spots from the process's
// or the session's generator, the spot records by index, spots of placed objects in the world,
// the attachment tree, and placing an object on another's spot. Rows of the object registration
// table (luaObject).
#pragma once

struct lua_State;

namespace VYK {

// Object global.
int ObjGetEntitySpotPos(lua_State* L);
// Object methods: spots of placed objects.
int ObjGetSpotPos(lua_State* L);
int ObjGetSpotVisualPos(lua_State* L);
int ObjGetSpotRotation(lua_State* L);
int ObjGetSpotVisualRotation(lua_State* L);
int ObjGetNearestSpot(lua_State* L);
int ObjGetRandomSpotPos(lua_State* L);
int ObjGetRandomSpotPosSync(lua_State* L);
// Object methods: attachments.
int ObjAttach(lua_State* L);
int ObjDetach(lua_State* L);
int ObjGetNumAttaches(lua_State* L);
int ObjGetAttach(lua_State* L);
int ObjGetAttachSpot(lua_State* L);
int ObjGetParent(lua_State* L);
int ObjHasEntity(lua_State* L);
int ObjSetLocationToObjSpot(lua_State* L);
int ObjSetLocationToRandomObjSpot(lua_State* L);
int ObjSetLocationToRandomObjStateSpot(lua_State* L);
// Entity functions (globals and methods).
int ObjHasSpot(lua_State* L);
int ObjGetSpotBeginIndex(lua_State* L);
int ObjGetSpotEndIndex(lua_State* L);
int ObjGetSpotRange(lua_State* L);
int ObjGetAllSpotsBeginIndex(lua_State* L);
int ObjGetAllSpotsEndIndex(lua_State* L);
int ObjGetRandomSpot(lua_State* L);
int ObjGetRandomSpotSync(lua_State* L);
int ObjGetSpotsType(lua_State* L);
int ObjGetSpotName(lua_State* L);
int ObjGetSpotAnnotation(lua_State* L);
int ObjGetSpotAngle(lua_State* L);
int ObjGetSpotAnglePrecise(lua_State* L);
int ObjGetSpotScale(lua_State* L);

}  // namespace VYK
