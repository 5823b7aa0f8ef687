// The low-level texture table: names to ids, names to files, sizes without loading, loading.
#include "ZQ/Texture/txTexture_ll.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "Platform/D3D9/d3dFormat.h"
#include "Platform/D3D9/d3dImage.h"
#include "QAR/crDebug.h"
#include "QAR/crString.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsUtil.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Texture/txNormalMap.h"

namespace ZQ {

using QAR::StrID;

namespace {

// Read afresh for each request, so a switch affects reads queued later. A request already in
// flight stays with the reader that took it: whole-file entries remember this in asyncRead, DDS
// requests are found by asking both readers.
std::atomic<bool> g_useAsyncReader{true};

// Substitutes tried, in this order, for a name whose file is not in the texture lists.
constexpr const char* kListedExtensions[] = {"dds", "tga", "xtex", "ptc", "jpg", "bmp", "png", "mct"};

// The position of the extension's dot in the last path component, npos when there is none.
size_t ExtensionDot(std::string_view path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::string_view::npos;
    return dot;
}

std::string_view ExtensionOf(std::string_view path) {
    const size_t dot = ExtensionDot(path);
    return dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
}

// The comparison is case-sensitive, so callers pass names that are already lower case.
bool IsStreamable(std::string_view file) {
    const std::string_view ext = ExtensionOf(file);
    return ext == "dds" || ext == "xtex";
}

// Shrinks (w, h) to the device's limits keeping the aspect; false when it fits. 64-bit products: a
// header's sizes are outside input.
bool ClampSize(uint32_t& width, uint32_t& height, uint32_t maxWidth, uint32_t maxHeight) {
    // A limit of 0 means no limit. The height test runs on the result of the width test, so both
    // limits hold at the end: 4096x8192 with limits of 2048 becomes 2048x4096 first, then
    // 1024x2048.
    bool limited = false;
    if (maxWidth && width > maxWidth) {
        height = uint32_t(uint64_t(height) * maxWidth / width);
        width = maxWidth;
        limited = true;
    }
    if (maxHeight && height > maxHeight) {
        width = uint32_t(uint64_t(width) * maxHeight / height);
        height = maxHeight;
        limited = true;
    }
    return limited;
}

// Clears the caller's pointer along with the reference, so a second call on the same pointer does
// nothing.
void Drop(D3D9::IBaseTexture*& texture) {
    if (texture) texture->Release();
    texture = nullptr;
}

// The thread may have no error text; the empty string keeps a null pointer out of the "%s" of the
// log calls.
const char* ThreadErrorText() {
    const char* text = QAR::FindThreadErrorSlot();
    return text ? text : "";
}

// The whole file into a buffer of std::malloc, as the asynchronous reader hands its buffers out.
QAR::ErrorCat ReadIntoBuffer(const char* path, QAR::FileBuffer& out) {
    QAR::RCPtr<QAR::IBlock> block;
    QAR_CHECK(QAR::FSOpen(block, path, QAR::OpenSharedRead));
    const uint32_t size = block->GetSize();
    // One byte is asked for when the file is empty, because malloc(0) may return null and would
    // then look like an allocation failure.
    void* data = std::malloc(size ? size : 1);
    if (!data) return QAR::RaiseError(QAR::Err::AllocationError, "%u bytes for %s", size, path);
    // The buffer is handed over only after a complete read. On an error it is freed here and out
    // stays untouched, so the caller has nothing to free.
    if (QAR::ErrorCat err = size ? block->Read(0, data, size) : nullptr) {
        std::free(data);
        return err;
    }
    out.data = data;
    out.size = size;
    return nullptr;
}

}  // namespace

void SetUseAsyncReader(bool on) { g_useAsyncReader.store(on); }
bool UsesAsyncReader() { return g_useAsyncReader.load(); }

// Counts the top level only, without mip levels. DXT1 packs two pixels into a byte and the other
// DXT formats one, so 256x256 gives 32768 for DXT1 and 65536 for DXT5. A format not in the list
// counts as 0.
uint64_t TextureByteSize(const TextureEntry& e) {
    const uint64_t pixels = uint64_t(uint32_t(e.width)) * uint32_t(e.height);
    switch (e.format) {
    case D3D9::Format::R8G8B8: return pixels * 3;
    case D3D9::Format::A8R8G8B8: return pixels * 4;
    case D3D9::Format::A4R4G4B4: return pixels * 2;
    case D3D9::Format::DXT1: return pixels / 2;
    case D3D9::Format::DXT2:
    case D3D9::Format::DXT3:
    case D3D9::Format::DXT4:
    case D3D9::Format::DXT5: return pixels;
    default: return 0;
    }
}

// ---- Table ----

CTextureLowLevel::CTextureLowLevel() : m_headers([this](StrID name) { return ResolveFileName(name); }) {}

// Teardown runs from writers to targets. The DDS readers go first because their requests write
// into texture levels, then the whole-file reader, which writes into the read buffers; buffers and
// textures are released only after both.
CTextureLowLevel::~CTextureLowLevel() {
    // No worker may write into a buffer once it is freed: cancel first, then stop the reader.
    m_ddsAsync.reset();
    m_ddsSync.reset();
    // requestId holds the numbers of whole-file reads and of DDS reads alike, so asyncRead is
    // tested too: only a request made through the whole-file reader may be cancelled there.
    for (TextureEntry& e : m_entries)
        if (e.asyncRead && e.requestId >= 0 && m_asyncReader) m_asyncReader->Cancel(e.requestId);
    m_asyncReader.reset();
    for (TextureEntry& e : m_entries) {
        FreeReadBuffer(e);
        Drop(e.device);
        // Drop takes a reference to a base pointer, which a derived pointer cannot bind to. Hence
        // the local copy, and the separate clearing of the member afterwards.
        D3D9::IBaseTexture* texture = e.texture2D;
        Drop(texture);
        e.texture2D = nullptr;
    }
}

void CTextureLowLevel::SetDeviceCaps(D3D9::IDevice* device) {
    m_device = device;
    // The limits are reset before the query, so with no device or a failed query they stay 0,
    // which ClampSize takes as unlimited.
    m_maxWidth = m_maxHeight = 0;
    D3D9::Caps caps;
    if (device && D3D9::Succeeded(ZQ_CHECK(device->GetDeviceCaps(caps)))) {
        m_maxWidth = caps.maxTextureWidth;
        m_maxHeight = caps.maxTextureHeight;
    }
    for (CAsyncDDSReader* reader : {m_ddsSync.get(), m_ddsAsync.get()})
        if (reader) reader->SetDevice(device);
}

// The name must already be lower case: ResolveFileName looks it up exactly as stored here.
void CTextureLowLevel::AddKnownFile(StrID lowerName) {
    QAR::ScopedLock lock(m_lowLevelLock);
    m_known.insert(lowerName.View());
}

// Only looks up, never adds. Case does not matter, since AddTexture stores its keys in lower case
// as well; null and unknown names give -1.
TextureId CTextureLowLevel::FindByName(const char* name) const {
    if (!name) return -1;
    const auto it = m_byName.find(StrID(QAR::ToLowerCase(name)));
    return it == m_byName.end() ? -1 : it->second;
}

// Returns the existing id when the name is already in the table, whatever its case, so one
// requested name has one entry. Null and empty names give -1.
TextureId CTextureLowLevel::AddTexture(const char* name, int32_t kind) {
    if (!name || !*name) return -1;
    const StrID lower(QAR::ToLowerCase(name));
    if (const auto it = m_byName.find(lower); it != m_byName.end()) {
        const TextureId id = it->second;
        TextureEntry& e = m_entries[size_t(id)];
        // The change to streaming goes one way: asking later for another kind does not undo it.
        // The full device texture is given up, since streamed textures are not served from it.
        if (kind == TextureKind::Streamed && !e.streamed && IsStreamable(e.fileName.View())) {
            QAR_LOG(QAR::Cat::ZQ, "LowLevel::warring: texture %s switched to DTM\n", lower.c_str());
            e.streamed = true;
            // Device textures go on the device thread; from elsewhere the release waits for it.
            if (IsDeviceThread() || !m_deferRelease) ReleaseDeviceTextures(id);
            else m_deferRelease(id);
        }
        // This is where a WholeFileOnNeed entry starts to load: its first AddTexture only marks
        // it, and the next one for the same name queues the read. A read in flight, a finished
        // texture or an earlier failure prevents a second one.
        if (e.wholeFile && !e.device && e.requestId == -1 && !e.loadFailed) QueueFileRead(id);
        return id;
    }
    // The id is the entry's index, so entries must not be reordered or removed from the middle
    // while ids are in use.
    const TextureId id = TextureId(m_entries.size());
    TextureEntry& e = m_entries.emplace_back();
    e.requestedName = lower;
    e.fileName = ResolveFileName(lower);
    // Without a file there is nothing to queue, so the entry is kept as a plain one.
    if (kind == TextureKind::WholeFile && e.fileName.IsEmpty()) kind = TextureKind::Plain;
    e.wholeFile = kind == TextureKind::WholeFile || kind == TextureKind::WholeFileOnNeed;
    e.streamed = kind == TextureKind::Streamed && IsStreamable(e.fileName.View());
    m_byName.emplace(lower, id);
    m_byFile[e.fileName] = id;
    if (kind == TextureKind::WholeFile) QueueFileRead(id);
    return id;
}

// Goes from cheap to costly: the listed names first, then the listed substitutes, and only then
// the file system. A listed substitute therefore wins over an unlisted file on disk: "a/b.tga"
// becomes "a/b.dds" when only the latter is listed, even if the former exists. An empty result
// means that no file was found.
StrID CTextureLowLevel::ResolveFileName(StrID lowerName) {
    QAR::ScopedLock lock(m_lowLevelLock);
    const std::string_view name = lowerName.View();
    if (name.empty() || m_known.count(name)) return lowerName;
    const size_t dot = ExtensionDot(name);
    std::string candidate;
    if (dot != std::string_view::npos) {
        for (const char* ext : kListedExtensions) {
            candidate.assign(name.substr(0, dot + 1)).append(ext);
            if (m_known.count(candidate)) return StrID(candidate);
        }
    }
    if (QAR::FSExists(lowerName.c_str())) return lowerName;
    if (dot == std::string_view::npos) return StrID();
    // A sibling of the other common kind, then the name and its siblings in the texture set's folder.
    const std::string_view ext = name.substr(dot + 1);
    // The argument at is the dot's position in path. The name's own extension is skipped because
    // the caller has already tried it; a name ending in "png" tries both others, "tga" first.
    const auto sibling = [&](const std::string& path, size_t at) {
        for (const char* other : {"tga", "dds"}) {
            if (ext == other) continue;
            candidate.assign(path, 0, at + 1).append(other);
            if (QAR::FSExists(candidate.c_str())) return StrID(candidate);
        }
        return StrID();
    };
    if (StrID found = sibling(std::string(name), dot); !found.IsEmpty()) return found;
    const std::string setFolder = "textures/" + QAR::ToLowerCase(*Vars::zq_TextureSet.Get()) + "/";
    const std::string inSet = setFolder + std::string(name);
    if (QAR::FSExists(inSet.c_str())) return StrID(inSet);
    // The folder prefix moves the dot: for "wall.tga" in "textures/low/" it sits at 13 + 4 = 17.
    if (StrID found = sibling(inSet, setFolder.size() + dot); !found.IsEmpty()) return found;
    return StrID();
}

// Makes an entry outside both name maps, so FindByName cannot reach it. The fixed flag keeps it
// out of the loading by file name in GetDeviceTexture, GetEntry and FileChanged.
TextureId CTextureLowLevel::NewEntry() {
    TextureEntry& e = m_entries.emplace_back();
    e.fixed = true;
    e.aliasChecked = true;
    return TextureId(m_entries.size() - 1);
}

// Creates a texture shaped by the file's header but does not read its pixels. The entry's fileName
// is left unset, so a later custom load of the same file is not mistaken for one already done.
TextureId CTextureLowLevel::LoadNew(const char* file) {
    const TextureId id = NewEntry();
    const StrID resolved = ResolveFileName(StrID(QAR::ToLowerCase(file ? file : "")));
    if (BindHeader(resolved, id)) {
        ReleaseDeviceTextures(id);
        // The new entry is still the last one, so removing it leaves the other ids valid.
        m_entries.pop_back();
        return -1;
    }
    return id;
}

// ---- Sizes and formats ----

TextureEntry& CTextureLowLevel::GetEntry(TextureId id) {
    TextureEntry& e = m_entries[size_t(id)];
    if (!e.infoKnown && !e.fixed && !e.wholeFile) {
        if (QAR::ErrorCat err = FillInfo(e)) LogRenderError(D3D9::Result::Ok, "%s", ThreadErrorText());
    }
    return e;
}

void CTextureLowLevel::ClampToDevice(TextureEntry& e) const {
    uint32_t w = uint32_t(e.width), h = uint32_t(e.height);
    ClampSize(w, h, m_maxWidth, m_maxHeight);
    e.width = int32_t(w);
    e.height = int32_t(h);
}

QAR::ErrorCat CTextureLowLevel::FillInfo(TextureEntry& e) {
    if (e.fileName.IsEmpty() || e.wholeFile) return nullptr;
    const auto take = [&e](uint32_t w, uint32_t h, D3D9::Format f) {
        // The entry's sizes are signed, so a larger value from a header is capped rather than
        // turned negative.
        e.width = int32_t(std::min<uint32_t>(w, INT32_MAX));
        e.height = int32_t(std::min<uint32_t>(h, INT32_MAX));
        e.format = f;
    };
    const std::string_view ext = ExtensionOf(e.fileName.View());
    // A header already in the cache serves any extension without file access. Only a "dds" name
    // goes on to look for one; for an "xtex" name without a cached header the size fields stay as
    // they were.
    const DDSHeaderInfo* header = m_headers.Cached(e.fileName);
    if (!header && ext == "dds") {
        header = m_headers.Find(e.fileName.c_str());
        if (!header)
            QAR_LOG(QAR::Cat::ZQ, "Can't get image info for texture %s (file name: %s)", e.requestedName.c_str(),
                    e.fileName.c_str());
    }
    if (header) {
        take(header->width, header->height, header->format);
        e.levels = kLevelsUnknown;
    } else if (ext != "dds" && ext != "xtex") {
        std::vector<uint8_t> bytes;
        // An error here returns before infoKnown is set, so the next GetEntry tries again. A file
        // that can be read but not understood is logged and then marked known, so it is not read
        // at each call.
        QAR_CHECK(QAR::FSReadWholeFile(e.fileName.c_str(), bytes));
        D3D9::ImageInfo info;
        if (D3D9::Succeeded(D3D9::GetImageInfoFromMemory(bytes.data(), uint32_t(bytes.size()), info)))
            take(info.width, info.height, info.format);
        else
            QAR_LOG(QAR::Cat::ZQ, "Can't get image info for texture %s (file name: %s)", e.requestedName.c_str(),
                    e.fileName.c_str());
    }
    // A size from the header cache is held to the device too: the texture is made at that size.
    ClampToDevice(e);
    e.infoKnown = true;
    return nullptr;
}

bool CTextureLowLevel::LimitImageSize(uint32_t& width, uint32_t& height) const {
    return ClampSize(width, height, m_maxWidth, m_maxHeight);
}

// ---- Loading at once ----

D3D9::IBaseTexture* CTextureLowLevel::GetDeviceTexture(TextureId id) {
    if (!IsValid(id)) return nullptr;
    TextureEntry& e = m_entries[size_t(id)];
    if (!e.fixed && !e.device && !e.wholeFile && !e.fileName.IsEmpty() && !e.loadFailed) {
        e.device = LoadNow(e);
        e.loadFailed = !e.device;
    }
    return e.device;
}

// Gives entries that have no texture another chance when a file appears or changes. An entry with
// a device texture keeps it. Returns true when at least one entry may now load.
bool CTextureLowLevel::FileChanged(std::string_view path) {
    const StrID lower(QAR::ToLowerCase(std::string(path)));
    bool touched = false;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        TextureEntry& e = m_entries[i];
        if (e.fixed || e.device) continue;
        if (e.fileName.IsEmpty() && e.requestedName == lower) {
            // Named before its file existed: it resolves now.
            e.fileName = ResolveFileName(lower);
            if (e.fileName.IsEmpty()) continue;
            m_byFile[e.fileName] = TextureId(i);
        } else if (!e.loadFailed || e.fileName != lower) {
            continue;
        }
        // Clearing the flag is enough for ordinary entries, since GetDeviceTexture then loads them
        // on the next request. Whole-file entries are loaded only by polling, so they must also be
        // in m_inFlight.
        e.loadFailed = false;
        touched = true;
        const TextureId id = TextureId(i);
        if (e.wholeFile && std::find(m_inFlight.begin(), m_inFlight.end(), id) == m_inFlight.end())
            m_inFlight.push_back(id);  // the next poll queues its read
    }
    return touched;
}

D3D9::IBaseTexture* CTextureLowLevel::LoadNow(const TextureEntry& e) {
    std::vector<uint8_t> bytes;
    if (QAR::FSReadWholeFile(e.fileName.c_str(), bytes)) {
        LogRenderError(D3D9::Result::Ok, "%s", ThreadErrorText());
        return nullptr;
    }
    return LoadImage(e.fileName.c_str(), bytes.data(), bytes.size());
}

// Chooses the path by substrings of the name: ".cube", then ".norm.tga", then ordinary images. The
// data is not const because an oversized normal map is reduced in place. The caller gets the one
// reference, or null after the error has been logged.
D3D9::IBaseTexture* CTextureLowLevel::LoadImage(const char* file, uint8_t* data, size_t bytes) {
    const std::string_view name(file);
    const uint32_t size = uint32_t(std::min<size_t>(bytes, UINT32_MAX));
    // Starts as a failure, so a normal map that neither parser accepts ends in the error branch
    // below.
    D3D9::Result r = D3D9::Result::InvalidData;
    D3D9::IBaseTexture* result = nullptr;
    if (name.find(".cube") != std::string_view::npos) {
        D3D9::ICubeTexture* cube = nullptr;
        r = D3D9::CreateCubeTextureFromFileInMemory(m_device, data, size, D3D9::kLevelsFromFile, 0,
                                                    D3D9::Format::Unknown, D3D9::Pool::Managed, cube);
        result = cube;
    } else if (name.find(".norm.tga") != std::string_view::npos) {
        NormalMapImage image;
        std::vector<uint8_t> unpacked;  // a run-length packed file's pixels
        D3D9::ITexture* texture = nullptr;
        if (ParseNormalMapTGA(data, bytes, image) || UnpackNormalMapTGA(data, bytes, unpacked, image)) {
            // When the file was not packed, the pixels lie inside data itself and the reduction
            // overwrites the caller's buffer.
            uint8_t* pixels = unpacked.empty() ? data + (image.pixels - data) : unpacked.data();
            // Too large for the device: halved (renormalised) until it fits, as its mip chain would be.
            while ((m_maxWidth && image.width > m_maxWidth) || (m_maxHeight && image.height > m_maxHeight)) {
                // Both sides are halved together, so 4096x1024 under a limit of 2048 becomes
                // 2048x512. The lower bound of 1 keeps a thin image from reaching zero.
                const uint32_t w = std::max(1u, image.width / 2), h = std::max(1u, image.height / 2);
                ReduceNormalMap(pixels, image.width, image.height, image.bytesPerPixel, w, h);
                image.width = w;
                image.height = h;
            }
            r = CompressNormalMap(m_device, image, pixels, texture);
        }
        result = texture;
    } else {
        D3D9::ImageInfo info;
        D3D9::ITexture* texture = nullptr;
        r = D3D9::GetImageInfoFromMemory(data, size, info);
        if (D3D9::Succeeded(r)) {
            uint32_t w = info.width, h = info.height;
            const bool limited = LimitImageSize(w, h);
            // A DDS file that carries its whole chain is taken as it is: the same chain, unfiltered.
            const bool ownChain = !limited && info.fileFormat == D3D9::ImageFileFormat::Dds &&
                                  info.mipLevels == D3D9::FullChainLength(w, h);
            // Zero sizes leave the dimensions to the file, and zero levels ask for a full
            // generated chain. The file's own levels serve only when they are complete for the
            // unreduced size, for example 9 levels at 256x256.
            r = D3D9::CreateTextureFromFileInMemory(m_device, data, size, limited ? w : 0, limited ? h : 0,
                                                    ownChain ? D3D9::kLevelsFromFile : 0, 0, D3D9::Format::Unknown,
                                                    D3D9::Pool::Managed, texture);
        }
        result = texture;
    }
    if (D3D9::Failed(r) || !result) {
        LogRenderError(r, "LTLL: there are errors for '%s'", file);
        Drop(result);
        return nullptr;
    }
    return result;
}

// The entry itself stays, with its name and sizes, so it can be loaded again. A whole-file read in
// flight is left running, since it writes into the read buffer and not into the texture.
void CTextureLowLevel::ReleaseDeviceTextures(TextureId id) {
    if (!IsValid(id)) return;
    TextureEntry& e = m_entries[size_t(id)];
    // A DDS read in flight writes into the levels: it stops before they go.
    if (!e.wholeFile && e.requestId >= 0) {
        CancelDDSRead(e.requestId);
        e.requestId = -1;
    }
    // device and texture2D may point to the same object, but each holds its own reference, so both
    // are released.
    Drop(e.device);
    D3D9::IBaseTexture* texture = e.texture2D;
    Drop(texture);
    e.texture2D = nullptr;
}

// A new generation of device textures tries every file once more.
void CTextureLowLevel::ReleaseAll() {
    for (size_t id = 0; id < m_entries.size(); ++id) {
        ReleaseDeviceTextures(TextureId(id));
        m_entries[id].loadFailed = false;
    }
}

// ---- DDS headers ----

const char* CTextureLowLevel::BindHeader(StrID file, TextureId id) {
    if (file.IsEmpty()) return "Path Not Found";
    const DDSHeaderInfo* header = m_headers.Find(file.c_str());
    if (!header) return "No texture header";
    TextureEntry& e = m_entries[size_t(id)];
    if (!e.device) {
        D3D9::ITexture* texture = nullptr;
        const D3D9::Result r = m_device ? ZQ_CHECK(m_device->CreateTexture(header->width, header->height, header->mipCount, 0,
                                                                          header->format, D3D9::Pool::Managed, texture))
                                        : D3D9::Result::InvalidCall;
        if (D3D9::Failed(r)) return "CreateTexture failed";
        // The created texture comes with one reference. The second is for the other pointer, as
        // ReleaseDeviceTextures releases both.
        texture->AddRef();
        e.texture2D = texture;
        e.device = texture;
        e.width = int32_t(header->width);
        e.height = int32_t(header->height);
        e.levels = int32_t(header->mipCount);
        e.format = header->format;
    }
    if (uint32_t(e.width) != header->width || uint32_t(e.height) != header->height ||
        uint32_t(e.levels) != header->mipCount)
        return "Texture size differs";
    if (e.format != header->format) return "Texture format differs";
    // A second read into the same texture is refused until PollAsyncLoad has collected the first.
    if (e.requestId != -1) return "Texture in use";
    return nullptr;
}

// ---- DDS reads into existing textures ----

void CTextureLowLevel::UseDDSReaders(std::unique_ptr<CAsyncDDSReader> sync, std::unique_ptr<CAsyncDDSReader> async) {
    m_ddsSync = std::move(sync);
    m_ddsAsync = std::move(async);
    // Hands the current device to the new readers, which replace any earlier ones.
    SetDeviceCaps(m_device);
}

// Each reader is made on first use and kept, so after a switch both may exist and the older one
// can still finish its requests.
CAsyncDDSReader& CTextureLowLevel::ActiveDDSReader() {
    std::unique_ptr<CAsyncDDSReader>& reader = UsesAsyncReader() ? m_ddsAsync : m_ddsSync;
    if (!reader) {
        reader = std::make_unique<CAsyncDDSReader>(m_headers, UsesAsyncReader());
        reader->SetDevice(m_device);
    }
    return *reader;
}

int32_t CTextureLowLevel::QueueDDSRead(StrID file, D3D9::ITexture* destination) {
    QAR::ScopedLock lock(m_lowLevelLock);
    return ActiveDDSReader().QueueRead(destination, file.c_str(), true);
}

int32_t CTextureLowLevel::QueueSlotRead(TextureId id, D3D9::ITexture* slot) {
    if (!IsValid(id)) return -1;
    QAR::ScopedLock lock(m_lowLevelLock);
    return ActiveDDSReader().QueueRead(slot, m_entries[size_t(id)].fileName.c_str(), false);
}

// Blocks the calling thread until the read ends. The lock is held throughout and PollDDSRead takes
// it again, so it must be a lock that its owner can enter twice.
bool CTextureLowLevel::ReadDDSAndWait(StrID file, D3D9::ITexture* destination) {
    QAR::ScopedLock lock(m_lowLevelLock);
    const int32_t request = ActiveDDSReader().QueueRead(destination, file.c_str(), true);
    if (request < 0) return false;
    int32_t status = DDSRead::Pending;
    while ((status = PollDDSRead(request)) == DDSRead::Pending) std::this_thread::yield();
    return status == DDSRead::Finished;
}

// Request ids are unique across both readers: the one that knows the id took it, whichever is
// active now.
int32_t CTextureLowLevel::PollDDSRead(int32_t request) {
    QAR::ScopedLock lock(m_lowLevelLock);
    for (CAsyncDDSReader* reader : {m_ddsAsync.get(), m_ddsSync.get()})
        if (reader && reader->Knows(request)) return reader->Poll(request);
    return DDSRead::Unknown;
}

void CTextureLowLevel::CancelDDSRead(int32_t request) {
    QAR::ScopedLock lock(m_lowLevelLock);
    for (CAsyncDDSReader* reader : {m_ddsAsync.get(), m_ddsSync.get()})
        if (reader) reader->Cancel(request);
}

// The checks both custom loads share: the entry's texture bound to the file's header.
const char* CTextureLowLevel::PrepareCustomLoad(TextureId id, const char* file, StrID& resolved) {
    if (!IsValid(id)) return "LoadTexture failed";
    resolved = ResolveFileName(StrID(QAR::ToLowerCase(file ? file : "")));
    // Checked before the comparison with the entry's file: an entry without a file would otherwise
    // take a missing file as already loaded and report success.
    if (resolved.IsEmpty()) return "Path Not Found";
    if (resolved == m_entries[size_t(id)].fileName) return nullptr;
    if (const char* err = BindHeader(resolved, id)) return err;
    // An entry loaded through GetDeviceTexture has only its device pointer set, and a DDS read
    // needs texture2D as its destination.
    return m_entries[size_t(id)].texture2D ? nullptr : "LoadTexture failed";
}

const char* CTextureLowLevel::LoadCustomNow(TextureId id, const char* file) {
    StrID resolved;
    if (const char* err = PrepareCustomLoad(id, file, resolved)) return err;
    TextureEntry& e = m_entries[size_t(id)];
    if (resolved == e.fileName) return nullptr;
    if (!ReadDDSAndWait(resolved, e.texture2D)) return "LoadTexture failed";
    // The name changes only after the read has finished, so after a failure a repeated call tries
    // the file again.
    e.fileName = resolved;
    return nullptr;
}

const char* CTextureLowLevel::LoadCustomAsyncNow(TextureId id, const char* file) {
    StrID resolved;
    if (const char* err = PrepareCustomLoad(id, file, resolved)) return err;
    TextureEntry& e = m_entries[size_t(id)];
    if (resolved == e.fileName) return nullptr;
    e.requestId = QueueDDSRead(resolved, e.texture2D);
    if (e.requestId == -1) return "LoadTexture failed";
    // The new name is set while the read is still running; PollAsyncLoad takes it back if the read
    // fails. Until then the same file counts as loaded and is not queued twice.
    e.fileName = resolved;
    return nullptr;
}

int32_t CTextureLowLevel::PollAsyncLoad(TextureId id) {
    if (!IsValid(id) || m_entries[size_t(id)].requestId < 0) return DDSRead::Unknown;
    TextureEntry& e = m_entries[size_t(id)];
    const int32_t status = PollDDSRead(e.requestId);
    if (status == DDSRead::Pending) return status;
    // Without a name the entry no longer claims to hold the file, so loading it again starts a
    // real read instead of returning early.
    if (status != DDSRead::Finished) e.fileName = StrID();
    e.requestId = -1;
    return status;
}

// ---- Whole-file loads ----

QAR::IAsyncReader& CTextureLowLevel::AsyncReader() {
    if (!m_asyncReader) m_asyncReader.reset(QAR::CreateAsyncReader("", 1));
    return *m_asyncReader;
}

// Must not run while a read is still writing into the buffer. The data comes from malloc and so
// goes to free, apart from the object that describes it.
void CTextureLowLevel::FreeReadBuffer(TextureEntry& e) {
    if (e.readBuffer) std::free(e.readBuffer->data);
    e.readBuffer.reset();
}

void CTextureLowLevel::QueueFileRead(TextureId id) {
    TextureEntry& e = m_entries[size_t(id)];
    FreeReadBuffer(e);
    // The reader keeps working with this address after the call. As a separate heap object the
    // buffer stays where it is even if the entry itself moves.
    e.readBuffer = std::make_unique<QAR::FileBuffer>();
    e.asyncRead = UsesAsyncReader();
    if (e.asyncRead) {
        e.requestId = AsyncReader().QueueFile(e.fileName.c_str(), e.readBuffer.get(), 0);
    } else if (QAR::ErrorCat err = ReadIntoBuffer(e.fileName.c_str(), *e.readBuffer)) {
        // The synchronous reader cannot queue whole files: the file is read here, at once.
        LogRenderError(D3D9::Result::Ok, "%s", ThreadErrorText());
        e.requestId = -1;
    } else {
        // Marks bytes that are already in memory, so that PollFileLoad, seeing asyncRead false,
        // goes straight on to decoding.
        e.requestId = kReadInMemory;
    }
    if (e.requestId == -1) {
        FreeReadBuffer(e);
        // The id is added only once. ProcessAsyncLoads relies on this: a read queued from inside
        // its loop finds its id present and does not grow the list being walked.
        e.loadFailed = true;
    } else if (std::find(m_inFlight.begin(), m_inFlight.end(), id) == m_inFlight.end()) m_inFlight.push_back(id);
}

// Takes one entry a step further: queues a read if none is running, returns while it is pending,
// and otherwise makes the texture from the bytes. After that either device or loadFailed is set,
// which is what lets ProcessAsyncLoads drop the entry.
void CTextureLowLevel::PollFileLoad(TextureId id) {
    TextureEntry& e = m_entries[size_t(id)];
    if (!e.wholeFile) return;
    if (e.requestId == -1) {
        if (e.device || e.loadFailed) return;
        QueueFileRead(id);
        if (e.requestId == -1) return;  // the read could not start
    }
    // Polled on the reader that took the request, whichever is active now.
    const int32_t status = e.asyncRead ? AsyncReader().GetFinished(e.requestId) : int32_t(QAR::kReadDone);
    if (status == QAR::kReadPending) return;
    if (status == QAR::kReadDone && !e.device && e.readBuffer) {
        if (D3D9::IBaseTexture* made =
                LoadImage(e.fileName.c_str(), static_cast<uint8_t*>(e.readBuffer->data), e.readBuffer->size)) {
            D3D9::SurfaceDesc desc;
            // The size comes from the texture made and not from the file, since LoadImage may have
            // reduced it. A cube texture skips this and leaves the size fields alone.
            if (made->GetType() == D3D9::ResourceType::Texture &&
                D3D9::Succeeded(static_cast<D3D9::ITexture*>(made)->GetLevelDesc(0, desc))) {
                e.width = int32_t(desc.width);
                e.height = int32_t(desc.height);
                e.format = desc.format;
            }
            e.levels = kLevelsUnknown;
            e.infoKnown = true;
            e.device = made;
        }
    }
    // A read that failed, or bytes that do not decode, wait for the file to change.
    e.loadFailed = !e.device;
    FreeReadBuffer(e);
    e.requestId = -1;
}

// Must be called repeatedly, as it never waits for a read. Textures are created here, on the
// calling thread.
void CTextureLowLevel::ProcessAsyncLoads() {
    for (size_t i = 0; i < m_inFlight.size();) {
        const TextureId id = m_inFlight[i];
        PollFileLoad(id);
        if (m_entries[size_t(id)].device || m_entries[size_t(id)].loadFailed) {
            // The last id fills the gap and the index stays put, so the moved id is polled in this
            // same pass. The order of the list is not kept.
            m_inFlight[i] = m_inFlight.back();
            m_inFlight.pop_back();
        } else {
            ++i;
        }
    }
}

// Tells that the entry has a file and no request in flight, not that a device texture exists: an
// entry whose load failed, or has not begun, also passes.
bool CTextureLowLevel::IsReady(TextureId id) const {
    return IsValid(id) && !m_entries[size_t(id)].fileName.IsEmpty() && m_entries[size_t(id)].requestId == -1;
}

void CTextureLowLevel::Dump() const {
    for (const bool ptc : {false, true}) {
        QAR_LOG(QAR::Cat::ZQ, "%s", ptc ? "-----------.ptc textures is LLTM:" : "-----------Non-.ptc textures is LLTM:");
        for (const TextureEntry& e : m_entries) {
            const std::string_view file = e.fileName.View();
            // The length test comes first, because for a shorter name the unsigned subtraction
            // would wrap and substr would throw.
            const bool isPtc = file.size() >= 3 && file.substr(file.size() - 3) == "ptc";
            if (e.device && isPtc == ptc)
                QAR_LOG(QAR::Cat::ZQ, "%dK - %s", int(TextureByteSize(e) >> 10), e.fileName.c_str());
        }
    }
}

}  // namespace ZQ
