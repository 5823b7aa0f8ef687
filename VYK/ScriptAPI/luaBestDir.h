// The best-direction-to-rectangle-edges worker for scripts: a full userdata over the sliced flood
// of the pathfinders (VYK/Nav/pfBestExits) that scripts advance a budget of cells per call, with
// its metatable "VYK.BestDirToRectEdges". Registered with the engine exports.
#pragma once

struct lua_State;

namespace VYK {

void RegisterBestDirFunctions(lua_State* L);

}  // namespace VYK
