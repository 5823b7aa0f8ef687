// The scripts' interface videos: UIL.OpenBink opens a video as a value of the type "VYK.Bink",
// whose methods measure, draw, pause, loop and set the volume of it (ZQ/UI/zqBinkVideo.h).
#pragma once

struct lua_State;

namespace VYK {

// The metatable "VYK.Bink" and UIL.OpenBink (the table UIL is made when missing).
void RegisterUILVideoFunctions(lua_State* L);
void RegisterBinkMetatable(lua_State* L);
// UIL.OpenBink itself, for the registration of the whole table UIL.
int LuaOpenBink(lua_State* L);

}  // namespace VYK
