// The prefab script library: the "VYK.prefab" userdata (a stored grid of terrain types, see
// Map/prefabOps), objects of a prefab placed by level, ramps and cliffs for level scripts.
#pragma once

#include "VYK/External/Lua/lua.h"

namespace VYK {

inline constexpr char kPrefabTypeName[] = "VYK.prefab";

// The metatable "VYK.prefab" (ApplyPrefabTerrain, __gc) and the globals PrefabCreate, PlaceCliffs,
// InvalidateTerrain, PrefabApply, CalculateRamps, GenerateRamp and CutRampLines.
void RegisterPrefabLibrary(lua_State* L);

}  // namespace VYK
