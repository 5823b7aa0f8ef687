// The one sound of a game object, for scripts: start it by name with an optional sound type and
// start time, stop it, ask what plays and set its loop points. The game sound manager plays it at
// the object. Rows of the object registration table (luaObject).
#pragma once

struct lua_State;

namespace VYK {

int ObjPlaySound(lua_State* L);
int ObjStopSound(lua_State* L);
int ObjPlayingSound(lua_State* L);
int ObjSetSoundLoopPoints(lua_State* L);
int ObjGetSoundLoopPoints(lua_State* L);

}  // namespace VYK
