// What lies under the mouse and what can be walked, for scripts: the terrain cursor and the
// objects picked under a pixel or by precise selection, segments against object surfaces and the
// terrain, walkable heights, a free spot near a point, turning an object towards a point, lowering
// the whole terrain, the border of passable ground, and the terrain types painted under surfaces.
#pragma once

struct lua_State;

namespace VYK {

void RegisterTerrainCursorFunctions(lua_State* L);

}  // namespace VYK
