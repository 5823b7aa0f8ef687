// The scripts' interface videos: UIL.OpenBink opens a video as a value of the type "VYK.Bink",
// whose methods measure, draw, pause, loop and set the volume of it (ZQ/UI/zqBinkVideo.h).
#pragma once

struct lua_State;

namespace VYK {

// The metatable "VYK.Bink", UIL.OpenBink and the movie player's functions (the table UIL is
// made when missing).
void RegisterUILVideoFunctions(lua_State* L);
void RegisterBinkMetatable(lua_State* L);
// The functions themselves, for the registration of the whole table UIL: the interface videos'
// OpenBink and the full-screen movie player's five (ZQ/UI/zqBinkPlayer.h).
int LuaOpenBink(lua_State* L);
int LuaPlayBink(lua_State* L);
int LuaStopBink(lua_State* L);
int LuaIsBinkPlaying(lua_State* L);
int LuaSetBinkVolume(lua_State* L);
int LuaSetBinkDesaturaion(lua_State* L);

}  // namespace VYK
