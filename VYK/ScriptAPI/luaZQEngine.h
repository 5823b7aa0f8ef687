// The renderer's script module: device and GPU facts, frame statistics, the resource-failure flag,
// antialiasing modes, the influence-grid upload, particle-system existence, forced high-resolution
// textures, the files an entity uses and the grass report; the debug graph table DSG; the debug
// vectors, splines and terrain rectangles; and the BS3_ spline functions over QAR::Spline.
// luaRenderer.cpp registers them in the scripts' order.
#pragma once

#include <cstdint>

struct lua_State;
struct luaL_Reg;

namespace VYK {

class TerrainModel;

// The globals of this module, ending with a null entry.
const luaL_Reg* RendererEngineGlobals();
// The table DSG (made when missing).
void RegisterDebugGraphTable(lua_State* L);

// The largest sample count a debug graph's window gives it: a screen is never wider.
inline constexpr int32_t kMaxDebugGraphSamples = 16384;

// ZQ_Test's grass report over the terrain's 3200-unit patches into the log category "Debug",
// with the process-wide distribution when global is set; radius is the scan window's (below 0:
// one patch).
void WriteGrassReport(TerrainModel& terrain, bool global, int32_t radius);

}  // namespace VYK
