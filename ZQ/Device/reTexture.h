// The texture manager: the renderer's one entry point for textures. Everything else names a
// texture by a TextureId, a permanent index given to a file name (-1: none); the manager hands out
// the device texture of an id, never nothing, and the part of it the id covers.
// For now every id shows the 1 x 1 error texture and covers the whole of it; file loading,
// atlases and streaming fill in behind these operations.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/D3D9/d3dDevice.h"
#include "Platform/D3D9/d3dMath.h"

namespace ZQ {

class Material;

using TextureId = int32_t;
constexpr TextureId kNoTexture = -1;

// Load kinds: plain, or streamed when streaming is on.
namespace TextureKind {
constexpr int32_t Plain = 0, Streamed = 1;
}

class TextureManager {
public:
    // Makes the process's manager (streaming as zq.UseDtm says at engine start).
    static TextureManager* Create(bool streaming);
    // The process's manager; null before Create and after Destroy.
    static TextureManager* Get();
    // Deletes the manager with its device textures.
    static void Destroy();

    // The device textures are made on; null releases them.
    void SetDevice(D3D9::IDevice* device);

    // The id of the name, made when the name is new (names are compared without regard to case);
    // -1 for a null or empty name or one ending in '/'.
    TextureId LoadTexture(int32_t kind, const char* name);
    // The device texture of the id; the error texture when it has none (and for -1).
    D3D9::IBaseTexture* GetTexture(TextureId id);
    // The part (u0, v0, u1, v1) of GetTexture's texture the id covers.
    D3D9::Vec4 GetTextureRemap(TextureId id) const;
    // The name the id was made for; "" for -1.
    std::string GetFileName(TextureId id) const;
    // Drops the id's device texture; it is loaded again on its next use. The id stays valid.
    void ReleaseTexture(TextureId id);
    void ReleaseTextureAndClear(TextureId& id);
    bool IsDTMEnabled() const { return m_streaming; }
    // The draws want the material's textures at this priority (the on-screen weight of its biggest
    // op); nothing to do while every texture is loaded whole.
    void RequestMaterialTextures(const Material* /*material*/, float /*priority*/) {}

    // The error texture's one texel.
    static constexpr uint32_t kErrorColour = 0xFFFF00FF;

private:
    explicit TextureManager(bool streaming) : m_streaming(streaming) {}
    ~TextureManager();
    D3D9::IBaseTexture* ErrorTexture();

    mutable std::recursive_mutex m_lock;  // TextureLock
    bool m_streaming;
    D3D9::IDevice* m_device = nullptr;
    D3D9::ITexture* m_errorTexture = nullptr;
    std::vector<std::string> m_names;                       // by id, as given
    std::unordered_map<std::string, TextureId> m_ids;       // by case-folded name
};

}  // namespace ZQ
