// How game objects look, for scripts: scale, colour modifier, opacity, colour, self-illumination,
// material, mirroring, the render object, level of detail, last frame, birth time, fade distances
// and the particle file. Rows of the object registration table (luaObject).
#pragma once

struct lua_State;

namespace VYK {

class GameObject;

// Clears the object's render-object pointer with one exchange (the frame thread reads it without
// the game lock); the former record lets go of the object.
void ReleaseRenderObject(GameObject& object);

// Object methods, by script name.
int ObjGetScale(lua_State* L);
int ObjSetScale(lua_State* L);
int ObjGetWorldScale(lua_State* L);
int ObjGetColorModifier(lua_State* L);
int ObjSetColorModifier(lua_State* L);
int ObjGetOpacity(lua_State* L);
int ObjSetOpacity(lua_State* L);
int ObjGetColor(lua_State* L);
int ObjSetColor(lua_State* L);
int ObjGetSIModulation(lua_State* L);
int ObjSetSIModulation(lua_State* L);
int ObjGetMaterialID(lua_State* L);
int ObjSetMaterialID(lua_State* L);
int ObjGetMirrored(lua_State* L);
int ObjSetMirrored(lua_State* L);
int ObjDestroyRenderObj(lua_State* L);
int ObjGetCurrentLOD(lua_State* L);
int ObjGetLastFrame(lua_State* L);
int ObjGetBornTime(lua_State* L);
int ObjGetFadeDistances(lua_State* L);
int ObjGetParticlesName(lua_State* L);

}  // namespace VYK
