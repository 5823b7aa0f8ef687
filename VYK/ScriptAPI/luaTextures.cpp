// Textures and blend images for scripts.
#include "VYK/ScriptAPI/luaTextures.h"

#include <string>
#include <vector>

#include "Platform/D3D9/d3dImage.h"
#include "QAR/crPoint.h"
#include "QAR/fsFileSystem.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Texture/txTexture.h"
#include "ZQ/Texture/txBlend.h"

namespace VYK::TextureGlobals {

namespace {

using ZQ::TextureId;
using ZQ::TextureManager;

// A script's id outside the table answers as "none" does: its questions get the answers of -1 and
// nothing is released or queued for it.
TextureId TableId(TextureManager& manager, int32_t id) {
    QAR::ScopedLock lock(ZQ::TextureLock());
    return manager.LowLevel().IsValid(id) ? id : ZQ::kNoTexture;
}

// The id argument of a one-number call; false after a refused parse (reported) or without a
// texture manager.
bool ReadId(lua_State* L, TextureManager*& manager, TextureId& id) {
    int32_t number = 0;
    if (!Parsed(LuaParams<int>::Parse(L, number))) return false;
    manager = TextureManager::Get();
    if (!manager) return false;
    id = TableId(*manager, number);
    return true;
}

// The path on disk an engine path stands for (its file system's "OSPath"), the path itself where
// nothing maps it: the image savers write native files.
std::string NativeFilePath(const char* name) {
    std::string path;
    if (QAR::FSGetMetadataString(name, QAR::MetaKeyOSPath(), path) || path.empty()) return name;
    return path;
}

}  // namespace

int GetTextureId(lua_State* L) {
    const char* name = nullptr;
    if (!Parsed(LuaParams<const char*>::Parse(L, name))) return 0;
    TextureManager* manager = TextureManager::Get();
    return PushInteger(L, manager ? manager->LoadTexture(ZQ::TextureKind::Plain, name) : ZQ::kNoTexture);
}

int CreateSynthTex(lua_State* L) {
    int32_t width = 0, height = 0;
    const char* formatName = nullptr;
    bool mipmaps = false;
    if (!Parsed(LuaParams<int, int, const char*, bool>::Parse(L, width, height, formatName, mipmaps)))
        return PushInteger(L, ZQ::kNoTexture);
    const uint32_t format = ZQ::TextureFormatFromName(formatName);
    if (format == 0) {
        ReportLuaError(L, "Unknown format specified", 1);
        return PushInteger(L, ZQ::kNoTexture);
    }
    TextureManager* manager = TextureManager::Get();
    if (!manager || width < 1 || height < 1) return PushInteger(L, ZQ::kNoTexture);
    {
        // A size the device cannot make would only fail later on the device thread, with an entry
        // left behind that has no texture.
        QAR::ScopedLock lock(ZQ::TextureLock());
        uint32_t w = uint32_t(width), h = uint32_t(height);
        if (manager->LowLevel().LimitImageSize(w, h)) return PushInteger(L, ZQ::kNoTexture);
    }
    return PushInteger(L, ZQ::CreateSynthTexture(width, height, D3D9::Format(format), mipmaps));
}

int DestroySynthTex(lua_State* L) {
    TextureManager* manager = nullptr;
    TextureId id = ZQ::kNoTexture;
    if (ReadId(L, manager, id) && id != ZQ::kNoTexture) ZQ::DestroySynthTexture(id);
    return 0;
}

int GetTextureSize(lua_State* L) {
    int32_t number = 0;
    if (!Parsed(LuaParams<int>::Parse(L, number))) return 0;
    ZQ::TextureSize size;
    if (TextureManager* manager = TextureManager::Get()) size = manager->GetTextureSize(TableId(*manager, number));
    lua_pushinteger(L, size.width);
    lua_pushinteger(L, size.height);
    return 2;
}

int GetTextureFormat(lua_State* L) {
    int32_t number = 0;
    if (!Parsed(LuaParams<int>::Parse(L, number))) return 0;
    TextureManager* manager = TextureManager::Get();
    return PushString(L, ZQ::TextureFormatName(manager ? manager->GetTextureFormat(TableId(*manager, number)) : 0));
}

// The device texture is read on the device thread, at the next frame set-up when called elsewhere.
int SaveTextureToFile(lua_State* L) {
    int32_t number = 0;
    const char* path = nullptr;
    if (!Parsed(LuaParams<int, const char*>::Parse(L, number, path))) return 0;
    TextureManager* manager = TextureManager::Get();
    if (!manager) return 0;
    const TextureId id = TableId(*manager, number);
    ZQ::RunOrQueueDeviceStep([id, file = NativeFilePath(path)] {
        TextureManager* textures = TextureManager::Get();
        if (!textures) return;
        D3D9::IDevice* device = textures->LowLevel().Device();
        D3D9::IBaseTexture* texture = textures->GetTexture(id);
        if (!device || !texture) return;
        const D3D9::Result result = D3D9::SaveTextureToFile(device, file.c_str(), D3D9::ImageFileFormat::Dds, texture);
        if (D3D9::Failed(result)) ZQ::LogRenderError(result, "SaveTextureToFile: could not write %s", file.c_str());
    });
    return 0;
}

int LoadBlendImage(lua_State* L) {
    const char* path = nullptr;
    if (!Parsed(LuaParams<const char*>::Parse(L, path))) return 0;
    return PushInteger(L, ZQ::CreateBlendImage(path));
}

int FreeBlendImage(lua_State* L) {
    int32_t handle = 0;
    if (Parsed(LuaParams<int>::Parse(L, handle))) ZQ::DestroyBlendImage(handle);
    return 0;
}

int MeasureBlendImage(lua_State* L) {
    int32_t handle = 0;
    if (!Parsed(LuaParams<int>::Parse(L, handle))) return 0;
    const ZQ::BlendImageSize size = ZQ::GetBlendImageSize(handle);
    return PushPointCoords(L, size.width, size.height, QAR::NoZ);
}

// BlendImages(id, {handles...} [, quality]): anything else than a number and a table is let pass
// without a word; the list is read up to its first entry that is no number.
int BlendImages(lua_State* L) {
    if (lua_type(L, 1) != LUA_TNUMBER || lua_type(L, 2) != LUA_TTABLE) return 0;
    const int32_t quality = lua_type(L, 3) == LUA_TNUMBER ? int32_t(lua_tointeger(L, 3)) : 0;
    std::vector<int32_t> handles;
    for (int i = 1;; ++i) {
        lua_rawgeti(L, 2, i);
        const bool number = lua_type(L, -1) == LUA_TNUMBER;
        if (number) handles.push_back(int32_t(lua_tointeger(L, -1)));
        lua_pop(L, 1);
        if (!number) break;
    }
    TextureManager* manager = TextureManager::Get();
    if (!manager) return 0;
    const TextureId id = TableId(*manager, int32_t(lua_tointeger(L, 1)));
    if (id != ZQ::kNoTexture) ZQ::BlendIntoSynthTexture(id, quality, handles);
    return 0;
}

int CreateCustomTexture(lua_State* L) {
    TextureManager* manager = TextureManager::Get();
    return PushInteger(L, manager ? manager->NewEntry() : ZQ::kNoTexture);
}

// LoadCustomTexture(id, path [, async]): nothing on success, else the error text.
int LoadCustomTexture(lua_State* L) {
    int32_t id = 0;
    const char* path = nullptr;
    bool async = false;
    if (lua_gettop(L) == 3) {
        if (!Parsed(LuaParams<int, const char*, bool>::Parse(L, id, path, async))) return 0;
    } else if (!Parsed(LuaParams<int, const char*>::Parse(L, id, path))) {
        return 0;
    }
    TextureManager* manager = TextureManager::Get();
    if (!manager) return PushString(L, "LoadTexture failed");
    // The asynchronous read is polled by the pending loads of each frame, as a queued one is.
    const char* error = async ? manager->LoadCustomTextureAsync(id, path, true) : manager->LoadCustomTexture(id, path);
    return error ? PushString(L, error) : 0;
}

int GetCustomTextureStatus(lua_State* L) {
    int32_t number = 0;
    if (!Parsed(LuaParams<int>::Parse(L, number))) return 0;
    TextureManager* manager = TextureManager::Get();
    const TextureId id = manager ? TableId(*manager, number) : ZQ::kNoTexture;
    const std::string file = manager ? manager->GetLoadedFileName(id) : std::string();
    lua_pushboolean(L, !file.empty() && !manager->IsCustomLoadPending(id));
    lua_pushstring(L, file.c_str());
    return 2;
}

}  // namespace VYK::TextureGlobals
