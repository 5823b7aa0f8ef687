// The script table `zq`: what scripts ask of the display and the machine (desktop and display
// modes, a video-mode change and its status, a hardware summary, the safe-mode flag) and the
// renderer's reload requests, which the renderer serves on a later frame. Also the engine's call
// of the scripts' ApplyOptions once the renderer has started.
#pragma once

struct lua_State;

namespace VYK {

// Registers the functions into the global `zq` (made when missing).
void RegisterZQFunctions(lua_State* L);

// Calls the global ApplyOptions in protected mode (a failure's message goes to the console as it
// is); then, the shader level detected when still unknown, a device below shader model 3 draws
// without instancing whatever the scripts chose.
void CallLuaApplyOptions(lua_State* L);

}  // namespace VYK
