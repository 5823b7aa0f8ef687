// The scripts' texture and blend-image globals: texture ids by name, synthesized textures filled by
// blending blend images, custom textures loaded from files, and a texture saved to disk. They only
// look ids up, take the texture lock briefly or queue work for the device thread, so they return at
// once. Members of the utility table.
#pragma once

struct lua_State;

namespace VYK::TextureGlobals {

int GetTextureId(lua_State* L);
int CreateSynthTex(lua_State* L);
int DestroySynthTex(lua_State* L);
int GetTextureSize(lua_State* L);
int GetTextureFormat(lua_State* L);
int SaveTextureToFile(lua_State* L);
int LoadBlendImage(lua_State* L);
int FreeBlendImage(lua_State* L);
int BlendImages(lua_State* L);
int MeasureBlendImage(lua_State* L);
int CreateCustomTexture(lua_State* L);
int LoadCustomTexture(lua_State* L);
int GetCustomTextureStatus(lua_State* L);

}  // namespace VYK::TextureGlobals
