// The scripts' sky, cube-map, sky-sprite and renderer-resource functions: the globals SetSkybox,
// GetSkybox, SkyboxPrefetchStart, SkyboxPrefetchDone, SkyboxPrefetchedName, SkyboxReset,
// SetCubemap, GetCubemap, AddSkySprite, RemoveSkySprite, ClearSkySprites, PrefetchTexture,
// IsTexturePrefetched, TexLLDump, PrecompileShaders, GenerateBillboards and ParticlesReload, thin
// calls on the engine's sky (ZQ/Sky/reSkybox), the sprite list (ZQ/Sky/reSkySprites), the
// current realm's scene parameters, the texture manager, the renderer and the particle system; and the constants of sprite blend modes and primitive types.
#pragma once

struct lua_State;

namespace VYK {

void RegisterSkyFunctions(lua_State* L);
// const.sibmMul, sibmAdd, sibmPremul and ptLineList .. ptPointList.
void RegisterSkyConstants(lua_State* L);

}  // namespace VYK
