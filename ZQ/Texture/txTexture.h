// The texture manager: the renderer's one entry point for textures. Everything else names a
// texture by a TextureId, a permanent index into the low-level table given to a file name (-1:
// none); the manager hands out the device texture of an id through a fallback chain that ends at
// the error texture, the part of it the id covers (atlases, streaming slots), its size and format,
// releases device textures (deferred off the device thread) and switches streaming.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/D3D9/d3dDevice.h"
#include "Platform/D3D9/d3dMath.h"
#include "QAR/crProgressiveLoad.h"
#include "QAR/crSync.h"
#include "ZQ/Texture/txTexture_ll.h"
#include "ZQ/Texture/txAtlas.h"

namespace ZQ {

class Material;

constexpr TextureId kNoTexture = -1;
extern const char kErrorTextureFile[];  // "Common/ui/system/error.dds"

// Guards the manager, the low-level table, both atlas tables and the pending lists. Taken before
// the streaming manager's lock and LowLevelTextureLock.
QAR::CriticalSection& TextureLock();

// Format codes by name: "argb32", "dxt1", "dxt3", "dxt5"; "unknown" and 0 for the others.
const char* TextureFormatName(uint32_t code);
uint32_t TextureFormatFromName(const char* name);

struct TextureSize {
    int32_t width = 0, height = 0;
    int32_t levels = kLevelsUnknown;
};

// The streaming manager as the texture manager drives it. The texture manager decides which ids it
// serves (streamed entries while streaming is on); the streaming manager chooses slots.
class ITextureStreaming {
public:
    virtual ~ITextureStreaming() = default;
    // The texture to draw for a streamed id (slot, fallback atlas, debug or error texture), or null.
    virtual D3D9::IBaseTexture* GetTexture(TextureId id) = 0;
    virtual D3D9::Vec4 GetTextureRemap(TextureId id) = 0;
    virtual void RequestPriority(TextureId id, float priority) = 0;
    virtual void Uncache(TextureId id) = 0;
    virtual void ResetSlots() = 0;
    virtual void BeginFrame() = 0;
    virtual void Update() = 0;
    // Streaming switched off: every slot emptied and its texture released; on: made again.
    virtual void Disable() = 0;
    virtual void Enable() = 0;
    virtual void SetDebugTextures(bool on) = 0;
    virtual void AddForcedHiResObject(const void* object) = 0;
    virtual void RemoveForcedHiResObject(const void* object) = 0;
    // The texture streaming shows for forced errors; -1 when none.
    virtual TextureId ErrorTextureId() const = 0;
    // Every slot read cancelled and every slot emptied.
    virtual void Flush() {}
};

class TextureManager;
// Makes the streaming manager of a texture manager; none is installed until streaming exists, and
// streaming then stays off.
using TextureStreamingFactory = std::unique_ptr<ITextureStreaming> (*)(TextureManager& manager);
void SetTextureStreamingFactory(TextureStreamingFactory factory);

// The services of the user-interface layer the texture code reaches through hooks, which that
// layer fills at its start: the nine-slice rectangles. (The script table of preloaded folders is
// read through the script reader the game installs.)
struct TextureHooks {
    void (*computeCenterRectangle)(const char* path) = nullptr;
    void (*setCenterRectanglesReady)() = nullptr;
};
TextureHooks& GetTextureHooks();

class TextureManager {
public:
    // Makes the process's manager (streaming as zq.UseDtm says at engine start).
    static TextureManager* Create(bool streaming);
    // The process's manager; null before Create and after Destroy.
    static TextureManager* Get();
    // Deletes the manager with its device textures.
    static void Destroy();

    // The device textures are made on (and its texture size limits); null forgets it.
    void SetDevice(D3D9::IDevice* device);

    // The id of the name, made when the name is new (names are compared without regard to case);
    // -1 for a null or empty name or one ending in '/'. Kind 1 is plain while streaming is off.
    TextureId LoadTexture(int32_t kind, const char* name);
    // As LoadTexture, but -1 when the name has no id yet and stands for no file.
    TextureId LoadTextureIfExists(const char* name, int32_t kind);
    TextureId FindByName(const char* name);
    // The device texture of the id through the fallback chain: the streaming manager's, its own, the
    // atlas texture that holds it, loaded at once on the device thread; the error texture for -1
    // and for what yields nothing. Off the device thread nothing is loaded.
    D3D9::IBaseTexture* GetTexture(TextureId id);
    // The entry's device texture as it is; null for -1.
    D3D9::IBaseTexture* GetBaseTexture(TextureId id);
    // The part (u0, v0, u1, v1) of GetTexture's texture the id covers.
    D3D9::Vec4 GetTextureRemap(TextureId id);
    TextureSize GetTextureSize(TextureId id);
    uint32_t GetTextureFormat(TextureId id);
    // The lower-cased name the id was made for; "" for -1.
    std::string GetFileName(TextureId id);
    // The file the id resolved to or was last loaded from; "" for -1 and when no file was found.
    std::string GetLoadedFileName(TextureId id);
    // Drops the id's device texture (at the next ProcessPendingLoads when called off the device
    // thread); it is loaded again on its next use. The id stays valid.
    void ReleaseTexture(TextureId id);
    void ReleaseTextureByName(const char* name);
    void ReleaseTextureAndClear(TextureId& id);
    // A DDS file into an existing id: waited for, or not. On the device thread at once (the
    // asynchronous form tracks the read when asked); from other threads queued for the next
    // ProcessPendingLoads, which reports nothing. An error text ("Texture in use", "Path Not
    // Found", "LoadTexture failed", the header binding's) or null.
    const char* LoadCustomTexture(TextureId id, const char* file);
    const char* LoadCustomTextureAsync(TextureId id, const char* file, bool track);
    // Whether a custom load of the id waits for the device thread or its read is still running.
    bool IsCustomLoadPending(TextureId id);
    // Device thread, once per frame hand-over: the queued custom loads, the deferred releases, the
    // tracked custom reads, and the streaming switch and flush asked for from other threads.
    void ProcessPendingLoads();
    // The script library's switch and flush: at once on the device thread, else at the next
    // ProcessPendingLoads.
    void RequestDTM(bool on);
    void RequestDTMFlush();

    void RequestTexturePriority(TextureId id, float priority);
    // The draws want the material's textures at this priority.
    void RequestMaterialTextures(const Material* material, float priority);
    void AddForcedHiResObject(const void* object);
    void RemoveForcedHiResObject(const void* object);
    void EnableDTM(bool on);
    bool IsDTMEnabled() const { return m_streaming.load(); }
    void SetDebugTextures(bool on);
    void BeginFrame();
    void UpdateStreaming();
    void ReleaseAllDeviceTextures();

    // Late initialisation: texture lists and header bundles, then the streaming error texture and
    // the nine-slice rectangles of the user interface.
    void LoadTextureLists();
    // The atlas indexes of the texture set (and of the fallbacks).
    void LoadAtlases();
    // Makes the atlas textures resident; the entry count of the table in use.
    int32_t LoadAtlasTextures();

    // For the streaming manager, blend images and the tests; under TextureLock.
    CTextureLowLevel& LowLevel() { return *m_lowLevel; }
    const AtlasTable& PrimaryAtlases() const { return m_primary; }
    const AtlasTable& FallbackAtlases() const { return m_fallback; }
    TextureId NewEntry();
    TextureId LoadNew(const char* file);

    // Files changed on disk (virtual paths, as the folder change monitor delivers them): textures
    // whose load failed on one of them, the error texture included, are tried again at their next
    // use. The manager listens to the monitor itself when one runs at its creation.
    void FilesChanged(const std::vector<std::string>& paths);

    // The texel that stands in for the error file when even that cannot be loaded.
    static constexpr uint32_t kBuiltInErrorColour = 0xFFFF00FF;

private:
    explicit TextureManager(bool streaming);
    ~TextureManager();
    bool ValidId(TextureId id) const { return m_lowLevel->IsValid(id); }
    bool Streams(const TextureEntry& e) const { return e.streamed && m_streaming.load(); }
    void CheckAlias(TextureId id);
    D3D9::IBaseTexture* ChainTexture(TextureId id, bool onDevice);
    D3D9::IBaseTexture* ErrorTexture(bool onDevice);
    void DeferRelease(TextureId id);
    const char* QueueCustomLoad(TextureId id, const char* file, bool async);
    void PollCustomReads();

    std::atomic<bool> m_streaming;
    std::unique_ptr<CTextureLowLevel> m_lowLevel;
    AtlasTable m_primary, m_fallback;
    std::unique_ptr<ITextureStreaming> m_streamer;
    TextureId m_errorTexture = kNoTexture;
    bool m_errorFileFailed = false;  // tried once per device-texture generation
    D3D9::ITexture* m_builtInError = nullptr;
    QAR::CriticalSection m_releaseLock;  // TextureReleaseLock
    std::vector<TextureId> m_deferredReleases;
    // Custom loads waiting for the device thread, with the resolved file each waits for.
    std::vector<std::pair<TextureId, QAR::StrID>> m_pendingSync, m_pendingAsync;
    std::vector<TextureId> m_customReads;  // device thread only
    // Streaming switch (0 off, 1 on, -1 nothing asked) and flush asked for off the device thread.
    std::atomic<int32_t> m_pendingSwitch{-1};
    std::atomic<bool> m_pendingFlush{false};
};

// Preloads the textures of the folders named by the script table "textures", one file per step.
class TexturesProgressiveLoad : public QAR::IProgressiveLoad {
public:
    void Begin() override {}
    bool Step() override;
    bool IsDone() const override { return m_started && m_cursor >= m_files.size(); }
    void Finish() override;

private:
    std::vector<std::string> m_files;
    size_t m_cursor = 0;
    bool m_started = false;
};

}  // namespace ZQ
