// The texture manager: permanent ids by name, and the error texture behind every id until files
// are loaded.
#include "ZQ/Device/reTexture.h"

#include <cstring>

#include "QAR/crString.h"
#include "ZQ/Device/reLog.h"

namespace ZQ {

namespace {
TextureManager* g_textureManager = nullptr;
}

TextureManager* TextureManager::Create(bool streaming) {
    Destroy();
    g_textureManager = new TextureManager(streaming);
    return g_textureManager;
}

TextureManager* TextureManager::Get() { return g_textureManager; }

void TextureManager::Destroy() {
    delete g_textureManager;
    g_textureManager = nullptr;
}

TextureManager::~TextureManager() { SetDevice(nullptr); }

void TextureManager::SetDevice(D3D9::IDevice* device) {
    std::lock_guard lock(m_lock);
    if (m_errorTexture) m_errorTexture->Release();
    m_errorTexture = nullptr;
    m_device = device;
}

TextureId TextureManager::LoadTexture(int32_t /*kind*/, const char* name) {
    if (!name || !*name || name[std::strlen(name) - 1] == '/') return kNoTexture;
    std::lock_guard lock(m_lock);
    const auto [it, added] = m_ids.emplace(QAR::ToLowerCase(name), TextureId(m_names.size()));
    if (added) m_names.emplace_back(name);
    return it->second;
}

D3D9::IBaseTexture* TextureManager::GetTexture(TextureId /*id*/) {
    std::lock_guard lock(m_lock);
    return ErrorTexture();
}

// Made on first need, in the managed pool so a device reset keeps it.
D3D9::IBaseTexture* TextureManager::ErrorTexture() {
    if (m_errorTexture || !m_device) return m_errorTexture;
    D3D9::ITexture* texture = nullptr;
    if (D3D9::Failed(ZQ_CHECK(m_device->CreateTexture(1, 1, 1, 0, D3D9::Format::A8R8G8B8, D3D9::Pool::Managed, texture))))
        return nullptr;
    D3D9::LockedRect texels;
    if (D3D9::Succeeded(ZQ_CHECK(texture->LockRect(0, texels, nullptr, 0)))) {
        std::memcpy(texels.bits, &kErrorColour, sizeof kErrorColour);
        (void)ZQ_CHECK(texture->UnlockRect(0));  // logged; the texture stays usable
    }
    m_errorTexture = texture;
    return m_errorTexture;
}

D3D9::Vec4 TextureManager::GetTextureRemap(TextureId /*id*/) const { return {0.0f, 0.0f, 1.0f, 1.0f}; }

std::string TextureManager::GetFileName(TextureId id) const {
    std::lock_guard lock(m_lock);
    return id >= 0 && size_t(id) < m_names.size() ? m_names[size_t(id)] : std::string();
}

// Ids own no device texture of their own yet: nothing to drop.
void TextureManager::ReleaseTexture(TextureId /*id*/) {}

void TextureManager::ReleaseTextureAndClear(TextureId& id) {
    ReleaseTexture(id);
    id = kNoTexture;
}

}  // namespace ZQ
