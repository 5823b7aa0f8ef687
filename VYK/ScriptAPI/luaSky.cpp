// The scripts' sky, cube-map, sky-sprite and renderer-resource functions.
#include "VYK/ScriptAPI/luaSky.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaParams.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geSession.h"
#include "ZQ/Frame/zqRenderEngine.h"
#include "ZQ/Particles/parParticles.h"
#include "ZQ/Scene/reSceneParams.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Sky/reSkybox.h"
#include "ZQ/Sky/reSkySprites.h"
#include "ZQ/Texture/txTexture.h"

namespace VYK {

namespace {

// The current realm's scene parameters, or null without a realm (or with a record of another
// kind).
ZQ::SceneParams* CurrentSceneParams() {
    GameSession* session = GetGameSession();
    Realm* realm = session ? session->GetRealm() : nullptr;
    QAR::IPersistent* params = realm ? realm->GetSceneParams() : nullptr;
    return params && params->GetClassID() == ZQ::SceneParams::kClassID ? static_cast<ZQ::SceneParams*>(params)
                                                                      : nullptr;
}

int32_t SkyGameTime() {
    GameSession* session = GetGameSession();
    return session ? session->Time().gameTime.load(std::memory_order_relaxed) : 0;
}

// SetSkybox(name [, fade [, opacity [, flag]]]): a sky that is prefetched and ready is switched to;
// otherwise nothing changes. Nothing is returned either way.
int SetSkyboxBinding(lua_State* L) {
    const char* name = nullptr;
    int32_t fade = 0, opacity = 255;
    bool flag = true;
    switch (lua_gettop(L)) {
        case 1:
            if (!Parsed(LuaParams<const char*>::Parse(L, name))) return 0;
            break;
        case 2:
            if (!Parsed(LuaParams<const char*, int>::Parse(L, name, fade))) return 0;
            break;
        case 3:
            if (!Parsed(LuaParams<const char*, int, int>::Parse(L, name, fade, opacity))) return 0;
            break;
        default:
            if (!Parsed(LuaParams<const char*, int, int, bool>::Parse(L, name, fade, opacity, flag))) return 0;
            break;
    }
    (void)ZQ::GetEngineSky().SetSky(name, fade, opacity, flag);  // refused until a sky is ready
    return 0;
}

// A name of the realm's scene parameters; empty without a realm.
int PushSceneName(lua_State* L, std::string ZQ::SceneParams::*name) {
    ZQ::SceneParams* params = CurrentSceneParams();
    if (!params) return PushString(L, "");
    std::lock_guard<std::recursive_mutex> hold(params->Lock());
    return PushString(L, (params->*name).c_str());
}

int GetSkyboxBinding(lua_State* L) { return PushSceneName(L, &ZQ::SceneParams::skybox); }

int SkyboxPrefetchStartBinding(lua_State* L) {
    const char* name = nullptr;
    if (!Parsed(LuaParams<const char*>::Parse(L, name))) return 0;
    ZQ::GetEngineSky().PrefetchStart(name);
    return 0;
}

int SkyboxPrefetchDoneBinding(lua_State* L) { return PushBoolean(L, ZQ::GetEngineSky().PrefetchDone()); }

int SkyboxPrefetchedNameBinding(lua_State* L) {
    const std::string name = ZQ::GetEngineSky().PrefetchedName();
    return PushString(L, name.c_str());
}

int SkyboxResetBinding(lua_State*) {
    ZQ::GetEngineSky().ResetFade();
    return 0;
}

// SetCubemap(name [, duration]): one argument is the name alone; any other count reads a name and
// a duration. The switch falls half the duration from now (0 without a duration).
int SetCubemapBinding(lua_State* L) {
    const char* name = nullptr;
    int32_t duration = 0;
    bool timed = false;
    if (lua_gettop(L) == 1) {
        if (!Parsed(LuaParams<const char*>::Parse(L, name))) return 0;
    } else {
        if (!Parsed(LuaParams<const char*, int>::Parse(L, name, duration))) return 0;
        timed = true;
    }
    ZQ::SceneParams* params = CurrentSceneParams();
    if (!params) return 0;
    std::lock_guard<std::recursive_mutex> hold(params->Lock());
    params->cubemap = name;
    params->cubemapDueTime = timed ? int32_t(uint32_t(SkyGameTime()) + uint32_t(duration / 2)) : 0;
    return 0;
}

int GetCubemapBinding(lua_State* L) { return PushSceneName(L, &ZQ::SceneParams::cubemap); }

// AddSkySprite(texture, fromBox, toBox, start, end, fromColour, toColour, blend) -> key.
int AddSkySpriteBinding(lua_State* L) {
    const char* texture = nullptr;
    QAR::Box* from = nullptr;
    QAR::Box* to = nullptr;
    int32_t start = 0, end = 0, fromColour = 0, toColour = 0, blend = 0;
    if (!Parsed(LuaParams<const char*, QAR::Box, QAR::Box, int, int, int, int, int>::Parse(
            L, texture, from, to, start, end, fromColour, toColour, blend)))
        return 0;
    return PushInteger(L, ZQ::InsertSkySprite(texture, *from, *to, uint32_t(fromColour), uint32_t(toColour), start,
                                              end, blend));
}

int RemoveSkySpriteBinding(lua_State* L) {
    int32_t key = 0;
    if (!Parsed(LuaParams<int>::Parse(L, key))) return 0;
    (void)ZQ::EraseSkySprite(key);  // a key no sprite has changes nothing
    return 0;
}

int ClearSkySpritesBinding(lua_State*) {
    ZQ::ClearSkySprites();
    return 0;
}

int PrefetchTextureBinding(lua_State* L) {
    const char* file = nullptr;
    if (!Parsed(LuaParams<const char*>::Parse(L, file))) return 0;
    ZQ::TextureManager* textures = ZQ::TextureManager::Get();
    return PushInteger(L, textures ? textures->LoadTexture(2, file) : ZQ::kNoTexture);
}

// IsTexturePrefetched(id or file): a number, or a text that reads as one, is an id; another text
// is a file known to the file system. Argument errors are not reported.
int IsTexturePrefetchedBinding(lua_State* L) {
    ZQ::TextureManager* textures = ZQ::TextureManager::Get();
    ZQ::TextureId id = ZQ::kNoTexture;
    if (lua_gettop(L) >= 1 && lua_isnumber(L, 1)) {
        id = ZQ::TextureId(lua_tointeger(L, 1));
    } else if (lua_gettop(L) >= 1 && lua_isstring(L, 1) && textures) {
        id = textures->LoadTextureIfExists(lua_tostring(L, 1), 0);
    }
    return PushBoolean(L, textures && id != ZQ::kNoTexture && textures->GetBaseTexture(id) != nullptr);
}

int TexLLDumpBinding(lua_State*) {
    if (ZQ::TextureManager* textures = ZQ::TextureManager::Get()) {
        QAR::ScopedLock hold(ZQ::TextureLock());
        textures->LowLevel().Dump();
    }
    return 0;
}

int PrecompileShadersBinding(lua_State*) {
    ZQ::RequestShaderPrecompile();
    return 0;
}

// The renderer takes the request on its device thread; without a renderer there is nothing to ask.
int GenerateBillboardsBinding(lua_State*) {
    if (ZQ::RenderEngine* engine = ZQ::GetRenderEngine()) engine->RequestBillboardAtlas();
    return 0;
}

int ParticlesReloadBinding(lua_State*) {
    ZQ::GetParticleSystem().ReloadAll();
    return 0;
}

}  // namespace

void RegisterSkyFunctions(lua_State* L) {
    lua_register(L, "SetSkybox", SetSkyboxBinding);
    lua_register(L, "GetSkybox", GetSkyboxBinding);
    lua_register(L, "SkyboxPrefetchStart", SkyboxPrefetchStartBinding);
    lua_register(L, "SkyboxPrefetchDone", SkyboxPrefetchDoneBinding);
    lua_register(L, "SkyboxPrefetchedName", SkyboxPrefetchedNameBinding);
    lua_register(L, "SkyboxReset", SkyboxResetBinding);
    lua_register(L, "SetCubemap", SetCubemapBinding);
    lua_register(L, "GetCubemap", GetCubemapBinding);
    lua_register(L, "AddSkySprite", AddSkySpriteBinding);
    lua_register(L, "RemoveSkySprite", RemoveSkySpriteBinding);
    lua_register(L, "ClearSkySprites", ClearSkySpritesBinding);
    lua_register(L, "PrefetchTexture", PrefetchTextureBinding);
    lua_register(L, "IsTexturePrefetched", IsTexturePrefetchedBinding);
    lua_register(L, "TexLLDump", TexLLDumpBinding);
    lua_register(L, "PrecompileShaders", PrecompileShadersBinding);
    lua_register(L, "GenerateBillboards", GenerateBillboardsBinding);
    lua_register(L, "ParticlesReload", ParticlesReloadBinding);
}

void RegisterSkyConstants(lua_State* L) {
    SetLuaConst(L, "sibmMul", ZQ::kSkyBlendAlpha);
    SetLuaConst(L, "sibmAdd", ZQ::kSkyBlendAdd);
    SetLuaConst(L, "sibmPremul", ZQ::kSkyBlendPremultiplied);
    const char* const primitives[] = {"ptLineList", "ptLineStrip", "ptTriList", "ptTriStrip", "ptTriFan", "ptPointList"};
    for (int32_t i = 0; i < 6; ++i) SetLuaConst(L, primitives[i], i + 1);
}

}  // namespace VYK
