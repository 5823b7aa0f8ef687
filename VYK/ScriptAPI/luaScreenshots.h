// The screenshot functions of the renderer's script module: accumulated stills (begun, sampled one
// frame at a time through a request the next frame serves, ended into a TGA file) and the resources
// of motion-blur movies.
#pragma once

struct lua_State;
struct luaL_Reg;

namespace VYK {

void RegisterScreenshotFunctions(lua_State* L);
// The six globals, ending with a null entry, for the renderer's ordered registration.
const luaL_Reg* ScreenshotGlobals();

}  // namespace VYK
