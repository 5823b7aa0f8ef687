// The map editor's part of the script table "terrain": loading and saving the terrain layers of a
// realm folder, importing a height image, requesting a new empty realm terrain, and the requests to
// the renderer's terrain (re-bake, level of detail, ambient occlusion, exported images).
#pragma once

#include <cstdint>

struct luaL_Reg;

namespace VYK {

// The rows these functions add to the table "terrain" (null-terminated).
const luaL_Reg* TerrainFileFunctions();

// Height samples along a side of that many metres: 200-unit cells rounded up to a multiple of 16,
// plus one; in 64 bits, so any script number gives a size the caller can check.
int64_t NewTerrainSamples(int64_t metres);

}  // namespace VYK
