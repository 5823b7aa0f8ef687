// The low-level texture table behind every TextureId: one entry per id in creation order, the
// names mapped to ids, each name resolved to the file really loaded (through a fixed chain of
// substitutes), sizes and formats filled without loading, texture files loaded at once or through
// whole-file reads, device textures bound to DDS headers, and the dump of what is loaded. Used
// under the texture manager's TextureLock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/D3D9/d3dDevice.h"
#include "QAR/crStrID.h"
#include "QAR/crSync.h"
#include "QAR/ioQarAsyncReader.h"
#include "ZQ/Texture/txDDSHeaders.h"
#include "ZQ/Texture/txDDSReader.h"

namespace ZQ {

using TextureId = int32_t;

// Load kinds of AddTexture.
namespace TextureKind {
constexpr int32_t Plain = 0;     // loaded at once on first use
constexpr int32_t Streamed = 1;  // a streaming candidate: streamed when its file is a DDS or xtex file
constexpr int32_t WholeFile = 2;  // a whole-file read, queued at once
constexpr int32_t WholeFileOnNeed = 4;  // a whole-file read, queued when the name is asked for again
}  // namespace TextureKind

constexpr int32_t kLevelsUnknown = 0x7FFFFFFF;
// A whole-file read done at once by the synchronous reader: the bytes wait for the device thread.
constexpr int32_t kReadInMemory = -2;

struct TextureEntry {
    QAR::StrID requestedName;  // lower-cased; empty for entries of NewEntry
    QAR::StrID fileName;       // the file resolved to or last loaded; empty: no file
    TextureId alias = -1;
    D3D9::IBaseTexture* device = nullptr;  // counted
    D3D9::ITexture* texture2D = nullptr;   // counted; kept for textures made from a DDS header
    int32_t width = 0, height = 0;
    int32_t levels = kLevelsUnknown;
    D3D9::Format format = D3D9::Format::Unknown;
    bool streamed = false;
    bool infoKnown = false;
    bool aliasChecked = false;
    bool fixed = false;      // the device texture belongs to whoever made the entry
    bool wholeFile = false;  // made from a whole-file read
    std::unique_ptr<QAR::FileBuffer> readBuffer;  // heap-held: the reader writes into it from its thread
    int32_t requestId = -1;
    bool asyncRead = false;  // the request is the asynchronous reader's
    // The file could not be read or decoded: it is not tried again until it changes on disk.
    bool loadFailed = false;
};

// Bytes of level 0: width x height x 3 (R8G8B8), 4 (A8R8G8B8), 2 (A4R4G4B4), 1/2 (DXT1), 1 (DXT2 to
// DXT5), 0 for other formats.
uint64_t TextureByteSize(const TextureEntry& entry);

// Whole-file reads go to the asynchronous reader while this is true (the default), else they are
// read at once. Process-wide, set by the streaming library's script switch.
void SetUseAsyncReader(bool on);
bool UsesAsyncReader();

class CTextureLowLevel {
public:
    CTextureLowLevel();
    ~CTextureLowLevel();
    CTextureLowLevel(const CTextureLowLevel&) = delete;
    CTextureLowLevel& operator=(const CTextureLowLevel&) = delete;

    // The device textures are made on, and its largest texture size (0 x 0 without a device: no
    // limit).
    void SetDeviceCaps(D3D9::IDevice* device);
    // Where a release asked for off the device thread goes (the texture manager's deferred list).
    void SetDeferredRelease(std::function<void(TextureId)> defer) { m_deferRelease = std::move(defer); }
    D3D9::IDevice* Device() const { return m_device; }

    TextureId AddTexture(const char* name, int32_t kind);
    // The id of the lower-cased name, -1 when none; never creates.
    TextureId FindByName(const char* name) const;
    // The file a lower-cased name stands for, the empty id when none (under LowLevelTextureLock).
    QAR::StrID ResolveFileName(QAR::StrID lowerName);
    // A fixed entry without names, alias checked.
    TextureId NewEntry();
    // NewEntry bound to the DDS header of the file; -1 (and no entry) when that fails.
    TextureId LoadNew(const char* file);

    size_t Count() const { return m_entries.size(); }
    bool IsValid(TextureId id) const { return id >= 0 && size_t(id) < m_entries.size(); }
    // The entry as it is; the id must be valid.
    TextureEntry& Entry(TextureId id) { return m_entries[size_t(id)]; }
    // The entry with its size and format filled on first access (unless fixed or a whole-file load);
    // a failure is logged and retried on the next access.
    TextureEntry& GetEntry(TextureId id);
    // The device texture, loading the file at once when there is none (not for fixed or whole-file
    // entries); null when it cannot be had. Device thread only.
    D3D9::IBaseTexture* GetDeviceTexture(TextureId id);
    // A file changed on disk (a virtual path): the entries whose load failed on it, or whose name
    // found no file before, may try again. True when an entry was touched.
    bool FileChanged(std::string_view path);
    void ReleaseDeviceTextures(TextureId id);
    void ReleaseAll();

    // Creates the entry's device texture from the file's DDS header when it has none; an error text
    // ("Path Not Found", "No texture header", "CreateTexture failed", "Texture size differs",
    // "Texture format differs", "Texture in use") or null.
    const char* BindHeader(QAR::StrID file, TextureId id);

    // DDS reads into existing textures, queued on the reader active at the call (UseAsyncReader);
    // a request is polled and cancelled on the reader that took it.
    int32_t QueueDDSRead(QAR::StrID file, D3D9::ITexture* destination);
    // A staged read of the entry's file into a streaming slot texture; -1 when it cannot start.
    int32_t QueueSlotRead(TextureId id, D3D9::ITexture* slot);
    // A direct read, waited for; true when every level arrived.
    bool ReadDDSAndWait(QAR::StrID file, D3D9::ITexture* destination);
    int32_t PollDDSRead(int32_t request);
    void CancelDDSRead(int32_t request);
    // A DDS file into an existing id, on the device thread: waited for, or queued (the entry keeps
    // the request). An error text ("LoadTexture failed" and BindHeader's) or null.
    const char* LoadCustomNow(TextureId id, const char* file);
    const char* LoadCustomAsyncNow(TextureId id, const char* file);
    // Polls the entry's custom read: when it ends, a failure empties the entry's file name.
    int32_t PollAsyncLoad(TextureId id);
    // Tests drive the readers themselves.
    void UseDDSReaders(std::unique_ptr<CAsyncDDSReader> sync, std::unique_ptr<CAsyncDDSReader> async);

    // Whole-file loads.
    void QueueFileRead(TextureId id);
    void PollFileLoad(TextureId id);
    // Once per frame on the device thread: polls every whole-file read in flight.
    void ProcessAsyncLoads();
    bool IsBusy(TextureId id) const { return IsValid(id) && m_entries[size_t(id)].requestId != -1; }
    bool IsReady(TextureId id) const;

    // The loaded textures with their sizes in KB, into the "ZQ" log.
    void Dump() const;

    void AddKnownFile(QAR::StrID lowerName);
    bool IsKnownFile(std::string_view lowerName) const { return m_known.count(lowerName) != 0; }
    CDDSHeaderManager& Headers() { return m_headers; }
    QAR::CriticalSection& LowLevelTextureLock() { return m_lowLevelLock; }

    // The size a texture file is made at on this device: true when it had to shrink. (w, h) come
    // in as the image's size.
    bool LimitImageSize(uint32_t& width, uint32_t& height) const;

private:
    QAR::ErrorCat FillInfo(TextureEntry& e);
    void ClampToDevice(TextureEntry& e) const;
    D3D9::IBaseTexture* LoadNow(const TextureEntry& e);
    // The texture of a file in memory; a normal map is reduced in place.
    D3D9::IBaseTexture* LoadImage(const char* file, uint8_t* data, size_t size);
    QAR::IAsyncReader& AsyncReader();
    void FreeReadBuffer(TextureEntry& e);
    CAsyncDDSReader& ActiveDDSReader();
    const char* PrepareCustomLoad(TextureId id, const char* file, QAR::StrID& resolved);

    std::unordered_set<std::string_view> m_known;  // views of interned names
    CDDSHeaderManager m_headers;
    // Made on first use (the asynchronous one starts a worker); they go before the header cache.
    std::unique_ptr<CAsyncDDSReader> m_ddsSync, m_ddsAsync;
    std::unique_ptr<QAR::IAsyncReader> m_asyncReader;  // made on the first whole-file read
    std::vector<TextureEntry> m_entries;
    std::unordered_map<QAR::StrID, TextureId> m_byName;
    std::unordered_map<QAR::StrID, TextureId> m_byFile;
    std::vector<TextureId> m_inFlight;
    D3D9::IDevice* m_device = nullptr;
    uint32_t m_maxWidth = 0, m_maxHeight = 0;
    std::function<void(TextureId)> m_deferRelease;
    QAR::CriticalSection m_lowLevelLock;
};

}  // namespace ZQ
