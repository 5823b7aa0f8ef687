// The texture manager: ids by name, the fallback chain down to the error texture, rectangles and
// sizes through the atlases, deferred releases, and the streaming switch.
#include "ZQ/Texture/txTexture.h"

#include <cmath>
#include <cstring>

#include "QAR/crDebug.h"
#include "QAR/crString.h"
#include "QAR/fsChangeMonitor.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsUtil.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reScriptReader.h"
#include "ZQ/Device/reVars.h"

namespace ZQ {

// Turns texture names into ids and ids into device textures, drawing on a low-level table, two
// atlas tables and an optional streaming manager that is used only while streaming is on. A name
// gets its id first; drawing code then asks by id for the texture, its rectangle and its size.
// Loading is left to the device thread: requests from other threads wait in lists or atomics until
// ProcessPendingLoads works through them. Most shared state is guarded by TextureLock, which
// public methods take again when they call each other, so it must be re-entrant. Deferred releases
// have a lock of their own.
const char kErrorTextureFile[] = "Common/ui/system/error.dds";

namespace {

TextureManager* g_textureManager = nullptr;
TextureStreamingFactory g_streamingFactory = nullptr;
TextureHooks g_hooks;

constexpr D3D9::Vec4 kWholeTexture{0.0f, 0.0f, 1.0f, 1.0f};

// One table serves both directions of the name lookup, so a row added here is known to
// TextureFormatName and TextureFormatFromName alike.
struct FormatNameRow {
    D3D9::Format format;
    const char* name;
};
constexpr FormatNameRow kFormatNames[] = {
    {D3D9::Format::A8R8G8B8, "argb32"},
    {D3D9::Format::DXT1, "dxt1"},
    {D3D9::Format::DXT3, "dxt3"},
    {D3D9::Format::DXT5, "dxt5"},
};

// Compares exactly, without a tolerance: rectangles that differ in the last bit count as
// different, and one holding a NaN equals nothing, itself included.
bool SameRect(const D3D9::Vec4& a, const D3D9::Vec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

// A packed texture's share of one side of its atlas, truncated. The rectangle comes from the index
// file: one that is reversed, wider than the atlas or not a number would make a size no texture can
// have (or a conversion with no defined result), so the share is held to 0 .. the atlas side.
int32_t AtlasShare(float from, float to, int32_t side) {
    const float share = (to - from) * float(side);
    // Written as a negated test so that a NaN share, for which every comparison is false, also
    // ends here. A reversed range such as 0.5 to 0.25 gives a negative share and so 0.
    if (!(share > 0.0f)) return 0;
    // The limit is tested before the conversion, so a huge or infinite share never reaches the
    // cast. With a side of 1024, the range 0.25 to 0.5 gives 256 and the range 0 to 3 gives 1024.
    return share >= float(side) ? side : int32_t(share);
}

// The monitor keeps its listeners for as long as it runs, so the listener outlives every manager
// and hands deliveries to the one that exists.
class TextureFileListener final : public QAR::IChangeNotificationsMonitor {
public:
    void OnFileChanges(std::vector<QAR::FileChange>& changes) override {
        // Paths are gathered before the lock is taken, which keeps the time under it short.
        // Removed files are left out: a file that has gone cannot help a failed load to succeed.
        std::vector<std::string> paths;
        for (const QAR::FileChange& change : changes)
            if (change.kind != QAR::kFileRemoved) paths.push_back(change.path);
        QAR::ScopedLock lock(TextureLock());
        // The pointer is tested under the lock that Destroy holds while deleting, so the manager
        // cannot vanish between the test and the end of FilesChanged.
        if (g_textureManager && !paths.empty()) g_textureManager->FilesChanged(paths);
    }
};
TextureFileListener g_fileListener;

}  // namespace

// The lock is made on the first call, which C++ guarantees happens once even when threads race for
// it. It is never deleted, so code running during static destruction can still take it.
QAR::CriticalSection& TextureLock() {
    static QAR::CriticalSection* lock = new QAR::CriticalSection(QAR::LockRank::ResourceCache, "texture lock");  // lives as long as the process
    return *lock;
}

const char* TextureFormatName(uint32_t code) {
    for (const FormatNameRow& row : kFormatNames)
        if (uint32_t(row.format) == code) return row.name;
    return "unknown";
}

uint32_t TextureFormatFromName(const char* name) {
    // A null name matches no row and so gives 0, as an unlisted name does.
    for (const FormatNameRow& row : kFormatNames)
        if (name && QAR::EqualNoCase(name, row.name)) return uint32_t(row.format);
    return 0;
}

// Must be called before TextureManager::Create, because only the constructor consults the factory;
// a manager that already exists is not changed.
void SetTextureStreamingFactory(TextureStreamingFactory factory) { g_streamingFactory = factory; }
// Returns the process-wide table itself, to be filled in place. LoadTextureLists tests each hook
// before calling it, so either may stay null.
TextureHooks& GetTextureHooks() { return g_hooks; }

// ---- Lifetime ----

TextureManager* TextureManager::Create(bool streaming) {
    // A second Create replaces the manager instead of adding another. Pointers to the old one and
    // the ids it gave out end with it.
    Destroy();
    g_textureManager = new TextureManager(streaming);
    if (QAR::ChangeMonitorExists()) (void)QAR::AddChangeListener(&g_fileListener);  // its number is not needed
    return g_textureManager;
}

TextureManager* TextureManager::Get() { return g_textureManager; }

void TextureManager::Destroy() {
    QAR::ScopedLock lock(TextureLock());
    delete g_textureManager;
    g_textureManager = nullptr;
}

// The constructor body runs with m_streaming false and the low-level table already made, so a
// factory that calls back into the half-built manager finds a usable table and streaming off. The
// flag is raised last, and only if a streamer came back. This sets up the rule the other methods
// rely on: m_streaming is true only while m_streamer is not null.
TextureManager::TextureManager(bool streaming) : m_streaming(false), m_lowLevel(std::make_unique<CTextureLowLevel>()) {
    m_lowLevel->SetDeferredRelease([this](TextureId id) { DeferRelease(id); });
    if (g_streamingFactory) m_streamer = g_streamingFactory(*this);
    if (streaming && !m_streamer) QAR_LOG(QAR::Cat::ZQ, "Texture streaming is not available: it stays off");
    m_streaming.store(streaming && m_streamer);
}

// The streamer goes first because it was built on this manager and may still use its tables. The
// low-level table is reset in the body, while the members are still alive, because its release
// callback captures this and appends to m_deferredReleases.
TextureManager::~TextureManager() {
    m_streamer.reset();
    ClearAtlasTable(m_primary);
    ClearAtlasTable(m_fallback);
    m_lowLevel.reset();
    if (m_builtInError) m_builtInError->Release();
}

void TextureManager::SetDevice(D3D9::IDevice* device) {
    QAR::ScopedLock lock(TextureLock());
    m_lowLevel->SetDeviceCaps(device);
    // No null test is needed here: m_streaming is true only when a streamer exists.
    if (m_streaming.load()) m_streamer->ResetSlots();
}

// ---- Ids ----

TextureId TextureManager::LoadTexture(int32_t kind, const char* name) {
    if (!name || !*name || name[std::strlen(name) - 1] == '/') return kNoTexture;
    QAR::ScopedLock lock(TextureLock());
    // The kind is changed before the entry is made, so a name first requested while streaming is
    // off is added as a plain texture.
    if (kind == TextureKind::Streamed && !m_streaming.load()) kind = TextureKind::Plain;
    const TextureId id = m_lowLevel->AddTexture(name, kind);
    if (id < 0) return kNoTexture;
    CheckAlias(id);
    // The caller gets the shared id when there is one, so both names lead to one streamed texture.
    // If ids 5 and 9 cover the same rectangle of the same atlas, loading the name of 9 returns 5.
    const TextureId alias = m_lowLevel->Entry(id).alias;
    return alias != kNoTexture ? alias : id;
}

// Two streamed names that the fallback atlas maps to the same rectangle of the same atlas texture
// share the lower id. Checked once per entry.
void TextureManager::CheckAlias(TextureId id) {
    TextureEntry& e = m_lowLevel->Entry(id);
    // An entry that does not stream now is left unmarked, so it can still be checked by a later
    // LoadTexture once streaming is on.
    if (e.aliasChecked || !Streams(e)) return;
    e.aliasChecked = true;
    const D3D9::Vec4 rect = GetAtlasRect(m_fallback, id);
    const TextureId atlas = GetAtlasId(m_fallback, id);
    // A rectangle covering the whole texture does not count as a packed place, so such entries
    // keep their own ids.
    if (SameRect(rect, kWholeTexture) || atlas == kNoTexture) return;
    // The search runs upwards and stops at the first match, which makes the result the lowest
    // matching id. Only ids below this one are tried, so an alias always points to an older entry.
    for (TextureId other = 0; other < id; ++other) {
        if (GetAtlasId(m_fallback, other) == atlas && SameRect(GetAtlasRect(m_fallback, other), rect)) {
            e.alias = other;
            return;
        }
    }
}

TextureId TextureManager::LoadTextureIfExists(const char* name, int32_t kind) {
    if (!name || !*name) return kNoTexture;
    QAR::ScopedLock lock(TextureLock());
    // A name that already has an id passes even if no file stands behind it; the file is looked up
    // only for new names. Testing before LoadTexture matters because LoadTexture would make a
    // permanent entry for a missing file.
    if (m_lowLevel->FindByName(name) == kNoTexture &&
        m_lowLevel->ResolveFileName(QAR::StrID(QAR::ToLowerCase(name))).IsEmpty())
        return kNoTexture;
    return LoadTexture(kind, name);
}

TextureId TextureManager::FindByName(const char* name) {
    QAR::ScopedLock lock(TextureLock());
    return m_lowLevel->FindByName(name);
}

TextureId TextureManager::NewEntry() {
    QAR::ScopedLock lock(TextureLock());
    return m_lowLevel->NewEntry();
}

TextureId TextureManager::LoadNew(const char* file) {
    QAR::ScopedLock lock(TextureLock());
    return m_lowLevel->LoadNew(file);
}

// ---- Textures of ids ----

D3D9::IBaseTexture* TextureManager::GetTexture(TextureId id) {
    QAR::ScopedLock lock(TextureLock());
    // Taken once and passed down, so the chain and the error texture follow the same rule: only
    // the device thread may load.
    const bool onDevice = IsDeviceThread();
    D3D9::IBaseTexture* texture = ValidId(id) ? ChainTexture(id, onDevice) : nullptr;
    return texture ? texture : ErrorTexture(onDevice);
}

// The order decides what is drawn. A streamed entry goes to the streamer alone, then the entry's
// own device texture wins over any atlas. An entry without a file is looked for in the primary
// atlases, and one marked wholeFile in the fallback atlases. Only the last case loads the file
// itself, and off the device thread it yields null, which GetTexture replaces with the error
// texture. The caller holds TextureLock and has checked the id.
D3D9::IBaseTexture* TextureManager::ChainTexture(TextureId id, bool onDevice) {
    const TextureEntry& e = m_lowLevel->GetEntry(id);
    if (Streams(e)) return m_streamer->GetTexture(id);
    if (e.device) return e.device;
    if (e.fileName.IsEmpty()) return GetAtlasTexture(m_primary, *m_lowLevel, id, onDevice);
    if (e.wholeFile) return GetAtlasTexture(m_fallback, *m_lowLevel, id, onDevice);
    return onDevice ? m_lowLevel->GetDeviceTexture(id) : nullptr;
}

// The error file, added on first need and loaded once per generation of device textures; when it
// cannot be had, a built-in magenta texel stands in for it so that nothing retries every draw.
D3D9::IBaseTexture* TextureManager::ErrorTexture(bool onDevice) {
    if (m_errorTexture == kNoTexture) m_errorTexture = m_lowLevel->AddTexture(kErrorTextureFile, TextureKind::Plain);
    TextureEntry& e = m_lowLevel->Entry(m_errorTexture);
    // Off the device thread this gives whatever is ready, which may be null if neither the file
    // nor the built-in texel has been made yet.
    if (e.device || !onDevice) return e.device ? e.device : m_builtInError;
    if (!m_errorFileFailed && m_lowLevel->GetDeviceTexture(m_errorTexture)) return e.device;
    // Stops further attempts at the file until ReleaseAllDeviceTextures or a suitable FilesChanged
    // clears the flag.
    m_errorFileFailed = true;
    D3D9::IDevice* device = m_lowLevel->Device();
    if (m_builtInError || !device) return m_builtInError;
    // A single texel with one level, in the managed pool, whose contents Direct3D 9 restores after
    // a device reset. It is made once, kept for later failures and released by the destructor.
    if (D3D9::Failed(ZQ_CHECK(device->CreateTexture(1, 1, 1, 0, D3D9::Format::A8R8G8B8, D3D9::Pool::Managed, m_builtInError))))
        return nullptr;
    D3D9::LockedRect texel;
    if (D3D9::Succeeded(ZQ_CHECK(m_builtInError->LockRect(0, texel, nullptr, 0)))) {
        // Copies the four bytes of 0xFFFF00FF as one A8R8G8B8 texel: alpha, red and blue full,
        // green zero.
        std::memcpy(texel.bits, &kBuiltInErrorColour, sizeof kBuiltInErrorColour);
        (void)ZQ_CHECK(m_builtInError->UnlockRect(0));  // logged; the texel stays usable
    }
    return m_builtInError;
}

void TextureManager::FilesChanged(const std::vector<std::string>& paths) {
    QAR::ScopedLock lock(TextureLock());
    bool touched = false;
    // FileChanged stands on the left of the or so that it runs for every path. The other way
    // round, the first hit would short-circuit the calls for the rest.
    for (const std::string& path : paths) touched = m_lowLevel->FileChanged(path) || touched;
    // The error file may have come or mended: the built-in texel gives way at the next need.
    if (touched && m_errorTexture != kNoTexture) {
        const TextureEntry& e = m_lowLevel->Entry(m_errorTexture);
        // The flag is cleared only if the error entry now has a file and is no longer marked as
        // failed; a change to some other texture does not cause another attempt.
        if (!e.device && !e.loadFailed && !e.fileName.IsEmpty()) m_errorFileFailed = false;
    }
}

D3D9::IBaseTexture* TextureManager::GetBaseTexture(TextureId id) {
    QAR::ScopedLock lock(TextureLock());
    return ValidId(id) ? m_lowLevel->Entry(id).device : nullptr;
}

D3D9::Vec4 TextureManager::GetTextureRemap(TextureId id) {
    QAR::ScopedLock lock(TextureLock());
    if (!ValidId(id)) return kWholeTexture;
    const TextureEntry& e = m_lowLevel->Entry(id);
    if (Streams(e)) return m_streamer->GetTextureRemap(id);
    if (e.fileName.IsEmpty()) return GetAtlasRect(m_primary, id);
    // An entry with its own file fills its whole texture. Only a wholeFile entry that is not yet
    // resident is drawn from the fallback atlas and needs the packed rectangle below.
    if (!e.wholeFile || e.device) return kWholeTexture;
    return GetAtlasRect(m_fallback, id);
}

TextureSize TextureManager::GetTextureSize(TextureId id) {
    QAR::ScopedLock lock(TextureLock());
    if (!ValidId(id)) return {};
    TextureEntry& e = m_lowLevel->GetEntry(id);
    const TextureId atlas = GetAtlasId(m_primary, id);
    // Sizes worked out from an atlas are stored in the entry, so this is normally true only once.
    // If the atlas itself still has no size or level count, the entry stays unknown and the next
    // call tries again.
    const bool unknown = e.width == 0 && e.height == 0 && e.levels == kLevelsUnknown;
    if (e.fileName.IsEmpty() && unknown && atlas != kNoTexture) {
        // A packed texture without a file of its own: its share of the atlas texture.
        const TextureEntry& a = m_lowLevel->GetEntry(atlas);
        const D3D9::Vec4 r = GetAtlasRect(m_primary, id);
        e.width = AtlasShare(r.x, r.z, a.width);
        e.height = AtlasShare(r.y, r.w, a.height);
        e.levels = a.levels;
    }
    return {e.width, e.height, e.levels};
}

uint32_t TextureManager::GetTextureFormat(TextureId id) {
    QAR::ScopedLock lock(TextureLock());
    return ValidId(id) ? uint32_t(m_lowLevel->GetEntry(id).format) : 0;
}

std::string TextureManager::GetFileName(TextureId id) {
    QAR::ScopedLock lock(TextureLock());
    // The returned string is built before the lock is released, so the caller holds a copy that
    // does not depend on the entry.
    return ValidId(id) ? m_lowLevel->Entry(id).requestedName.c_str() : "";
}

std::string TextureManager::GetLoadedFileName(TextureId id) {
    QAR::ScopedLock lock(TextureLock());
    return ValidId(id) ? m_lowLevel->Entry(id).fileName.c_str() : "";
}

// ---- Releases ----

void TextureManager::ReleaseTexture(TextureId id) {
    if (id == kNoTexture) return;
    // Tested before TextureLock is taken, so a thread that only wants to drop a texture never
    // waits for that lock. The id is not checked here; ProcessPendingLoads calls this method again
    // on the device thread, where it is.
    if (!IsDeviceThread()) {
        DeferRelease(id);
        return;
    }
    QAR::ScopedLock lock(TextureLock());
    if (!ValidId(id)) return;
    if (Streams(m_lowLevel->Entry(id))) m_streamer->Uncache(id);
    else m_lowLevel->ReleaseDeviceTextures(id);
}

// Uses only the release lock, so it may be called with or without TextureLock held, as from the
// low-level table's callback. The order is TextureLock first, then this one.
void TextureManager::DeferRelease(TextureId id) {
    QAR::ScopedLock lock(m_releaseLock);
    m_deferredReleases.push_back(id);
}

void TextureManager::ReleaseTextureByName(const char* name) {
    if (!name || !*name) return;
    // Looks the name up without adding it, so releasing an unknown name makes no entry.
    const TextureId id = FindByName(name);
    if (id != kNoTexture) ReleaseTexture(id);
}

void TextureManager::ReleaseTextureAndClear(TextureId& id) {
    // Clearing the caller's variable afterwards is harmless even when the release is deferred,
    // since the list holds its own copy of the id.
    ReleaseTexture(id);
    id = kNoTexture;
}

// ---- Custom loads ----

const char* TextureManager::LoadCustomTexture(TextureId id, const char* file) {
    QAR::ScopedLock lock(TextureLock());
    if (IsDeviceThread()) return m_lowLevel->LoadCustomNow(id, file);
    // From another thread, null means only that the load was queued; how it ends is not reported.
    return QueueCustomLoad(id, file, false);
}

const char* TextureManager::LoadCustomTextureAsync(TextureId id, const char* file, bool track) {
    QAR::ScopedLock lock(TextureLock());
    if (!IsDeviceThread()) return QueueCustomLoad(id, file, true);
    // Tracking is a choice only on the device thread; queued loads are always tracked once
    // started. The id is listed before the read begins, and if the read fails to start,
    // PollCustomReads drops it for not being pending.
    if (track && ValidId(id)) m_customReads.push_back(id);
    return m_lowLevel->LoadCustomAsyncNow(id, file);
}

bool TextureManager::IsCustomLoadPending(TextureId id) {
    QAR::ScopedLock lock(TextureLock());
    if (m_lowLevel->IsBusy(id)) return true;
    const auto waits = [id](const std::vector<std::pair<TextureId, QAR::StrID>>& list) {
        for (const auto& entry : list)
            if (entry.first == id) return true;
        return false;
    };
    return waits(m_pendingSync) || waits(m_pendingAsync);
}

// The file waits beside the id, so that the entry keeps the name it was made for. A second load
// of an id whose first still waits is refused as for a running read: the two would race for it.
const char* TextureManager::QueueCustomLoad(TextureId id, const char* file, bool async) {
    // The caller holds TextureLock. The returned texts are string literals, so they stay valid and
    // must not be freed.
    if (!ValidId(id)) return "LoadTexture failed";
    if (IsCustomLoadPending(id)) return "Texture in use";
    // The path is resolved now, while the caller can still be told that it was not found.
    const QAR::StrID resolved = m_lowLevel->ResolveFileName(QAR::StrID(QAR::ToLowerCase(file ? file : "")));
    if (resolved.IsEmpty()) return "Path Not Found";
    (async ? m_pendingAsync : m_pendingSync).emplace_back(id, resolved);
    return nullptr;
}

void TextureManager::ProcessPendingLoads() {
    std::vector<std::pair<TextureId, QAR::StrID>> sync, async;
    {
        QAR::ScopedLock lock(TextureLock());
        // Swapping empties the shared lists in one step while the loads run from local copies.
        // Both stay under TextureLock, so no other thread can see an id that is neither waiting
        // nor started.
        sync.swap(m_pendingSync);
        async.swap(m_pendingAsync);
        // Failures of deferred loads are not reported: nobody waits for them.
        for (const auto& [id, file] : sync) (void)m_lowLevel->LoadCustomNow(id, file.c_str());
        for (const auto& [id, file] : async) {
            (void)m_lowLevel->LoadCustomAsyncNow(id, file.c_str());
            m_customReads.push_back(id);
        }
    }
    std::vector<TextureId> releases;
    {
        // The release lock is dropped before ReleaseTexture takes TextureLock. Holding it across
        // that call would reverse the lock order and could deadlock with a thread that defers a
        // release under TextureLock.
        QAR::ScopedLock lock(m_releaseLock);
        releases.swap(m_deferredReleases);
    }
    for (TextureId id : releases) ReleaseTexture(id);
    PollCustomReads();
    // Reading and resetting in one atomic step loses no request. Of several made since the last
    // call, only the latest counts: on followed by off leaves 0, so streaming is switched off.
    const int32_t on = m_pendingSwitch.exchange(-1);
    if (on >= 0) EnableDTM(on != 0);
    if (m_pendingFlush.exchange(false) && m_streamer) m_streamer->Flush();
}

// Ids whose read ended leave the list.
void TextureManager::PollCustomReads() {
    QAR::ScopedLock lock(TextureLock());
    std::vector<TextureId> waiting;
    // Builds a new list of the ids still pending instead of erasing while iterating. Finished,
    // failed and invalid ids are all left behind.
    for (const TextureId id : m_customReads)
        if (ValidId(id) && m_lowLevel->PollAsyncLoad(id) == DDSRead::Pending) waiting.push_back(id);
    m_customReads.swap(waiting);
}

void TextureManager::RequestDTM(bool on) {
    if (IsDeviceThread()) EnableDTM(on);
    else m_pendingSwitch.store(on ? 1 : 0);
}

void TextureManager::RequestDTMFlush() {
    if (!IsDeviceThread()) {
        m_pendingFlush.store(true);
        return;
    }
    QAR::ScopedLock lock(TextureLock());
    if (m_streamer) m_streamer->Flush();
}

void TextureManager::ReleaseAllDeviceTextures() {
    QAR::ScopedLock lock(TextureLock());
    m_lowLevel->ReleaseAll();
    // With the device textures gone, the error file gets a fresh attempt. The built-in texel is
    // kept.
    m_errorFileFailed = false;
}

// ---- Streaming ----

void TextureManager::RequestTexturePriority(TextureId id, float priority) {
    QAR::ScopedLock lock(TextureLock());
    // Requests for plain entries, invalid ids or while streaming is off are dropped silently, so
    // callers need not check first.
    if (m_streaming.load() && ValidId(id) && m_lowLevel->Entry(id).streamed) m_streamer->RequestPriority(id, priority);
}

void TextureManager::AddForcedHiResObject(const void* object) {
    QAR::ScopedLock lock(TextureLock());
    if (m_streamer) m_streamer->AddForcedHiResObject(object);
}

void TextureManager::RemoveForcedHiResObject(const void* object) {
    QAR::ScopedLock lock(TextureLock());
    if (m_streamer) m_streamer->RemoveForcedHiResObject(object);
}

void TextureManager::EnableDTM(bool on) {
    QAR::ScopedLock lock(TextureLock());
    // Asking for the current state does nothing, so Enable and Disable reach the streamer only on
    // a real change.
    if (m_streaming.load() == on) return;
    if (!m_streamer) {
        QAR_LOG(QAR::Cat::ZQ, "Texture streaming is not available: it stays off");
        return;
    }
    if (on) m_streamer->Enable();
    else m_streamer->Disable();
    // The flag changes only after the streamer has finished switching. TextureLock is held
    // throughout, so methods that take it never see a half-made switch.
    m_streaming.store(on);
}

void TextureManager::SetDebugTextures(bool on) {
    if (m_streamer) m_streamer->SetDebugTextures(on);
}

void TextureManager::BeginFrame() {
    QAR::ScopedLock lock(TextureLock());
    m_lowLevel->ProcessAsyncLoads();
    if (m_streaming.load()) m_streamer->BeginFrame();
}

void TextureManager::UpdateStreaming() {
    QAR::ScopedLock lock(TextureLock());
    if (m_streaming.load()) m_streamer->Update();
}

// ---- Late initialisation ----

void TextureManager::LoadTextureLists() {
    QAR::ScopedLock lock(TextureLock());
    CTextureLowLevel& ll = *m_lowLevel;
    // Known files go in first, before header bundle names are resolved through the same table.
    ZQ::LoadTextureLists([&ll](QAR::StrID name) { ll.AddKnownFile(name); });
    LoadHeaderBundles(ll.Headers(), [&ll](QAR::StrID name) { return ll.ResolveFileName(name); });
    const TextureId error = m_streamer ? m_streamer->ErrorTextureId() : kNoTexture;
    if (ll.IsValid(error)) {
        const TextureEntry& e = ll.Entry(error);
        if (!e.device && !e.fixed && !e.wholeFile && !e.fileName.IsEmpty()) (void)ll.GetDeviceTexture(error);
    }
    // The hooks run with TextureLock held. The ready hook comes after the last rectangle has been
    // computed, and is called even if no compute hook is set.
    if (g_hooks.computeCenterRectangle) {
        for (const char* folder : {"UI/", "Common/UI/"}) {
            for (const char* pattern : {"*.rect.tga", "*.rect.ptc"}) {
                std::vector<std::string> files;
                (void)QAR::FSListFilesRecursive(folder, files, pattern);  // a missing folder has none
                for (const std::string& file : files) g_hooks.computeCenterRectangle(file.c_str());
            }
        }
    }
    if (g_hooks.setCenterRectanglesReady) g_hooks.setCenterRectanglesReady();
}

void TextureManager::LoadAtlases() {
    QAR::ScopedLock lock(TextureLock());
    Vars::zq_TextureSet.ClearChanged();
    ClearAtlasTable(m_primary);
    // The variable's value is used as a folder name: a set called abc is read from Textures/abc/.
    LoadAtlasIndex(m_primary, *m_lowLevel, "Textures/" + *Vars::zq_TextureSet.Get() + "/", TextureKind::Plain);
    if (m_streaming.load()) {
        ClearAtlasTable(m_fallback);
        LoadAtlasIndex(m_fallback, *m_lowLevel, "Textures/Fallback/", TextureKind::Streamed);
        LoadAtlasIndex(m_fallback, *m_lowLevel, "Textures/Fallback/Terrain/", TextureKind::Streamed);
        QAR::RCPtr<QAR::FS::IEnum> entries;
        (void)QAR::FSEnum(entries, "Fallback");  // no folder: nothing to add
        for (; entries && entries->IsValid(); (void)entries->Next()) {
            const std::string path = entries->GetFullPath();
            // Only folders holding an index.bin are atlas folders; others are skipped, and the
            // loop's own step still moves on to the next entry.
            if (!QAR::FSExists((path + "/index.bin").c_str())) continue;
            const bool sky = QAR::EqualNoCase(entries->GetName(), "sky");
            LoadAtlasIndex(m_fallback, *m_lowLevel, path + "/", sky ? TextureKind::WholeFileOnNeed : TextureKind::Streamed);
        }
    }
    // Read whether or not streaming is on, because ChainTexture draws wholeFile entries from the
    // fallback table without asking about streaming.
    LoadAtlasIndex(m_fallback, *m_lowLevel, "Textures/Fallback/Sky/", TextureKind::WholeFileOnNeed);
}

int32_t TextureManager::LoadAtlasTextures() {
    QAR::ScopedLock lock(TextureLock());
    const int32_t primary = ZQ::LoadAtlasTextures(m_primary, *m_lowLevel);
    if (!m_streaming.load()) return primary;
    // With streaming on, both tables are made resident, but the count returned is that of the
    // fallback table alone.
    return ZQ::LoadAtlasTextures(m_fallback, *m_lowLevel);
}

// ---- Preloading ----

namespace {
// The script table "textures": its strings from index 1 up to the first that is missing or empty.
bool ReadPreloadFolders(std::vector<std::string>& out) {
    IScriptReader* reader = GetScriptReader();
    // False means there is no reader or no table. A table whose first entry is empty still
    // succeeds, with no folders.
    if (!reader || !reader->IsTable({"textures"})) return false;
    for (int32_t i = 1;; ++i) {
        std::string folder = reader->ReadString({"textures", i}, "");
        if (folder.empty()) return true;
        out.push_back(std::move(folder));
    }
}
}  // namespace

bool TexturesProgressiveLoad::Step() {
    // The first call only lists the files; each later call handles one. Three files therefore take
    // four calls, after which the cursor is 3 and IsDone is true.
    if (!m_started) {
        std::vector<std::string> folders;
        if (!ReadPreloadFolders(folders)) return false;
        for (const std::string& folder : folders)
            for (const char* pattern : {"*.dds", "*.tga", "*.bmp"})
                (void)QAR::FSListFilesRecursive(folder.c_str(), m_files, pattern);  // a missing folder has none
        m_started = true;
        m_cursor = 0;
        return true;
    }
    TextureManager* manager = TextureManager::Get();
    if (m_cursor < m_files.size() && manager) {
        std::string folder, base, ext;
        QAR::SplitPathExt(m_files[m_cursor].c_str(), folder, base, ext);
        // Every file is requested under a .tga name whatever its extension, so a.dds and a.bmp in
        // the same folder share one id.
        const std::string name = QAR::PathJoin(folder, base + ".tga");
        (void)manager->GetTexture(manager->LoadTexture(TextureKind::Plain, name.c_str()));
    }
    // Advances even without a manager, so the preload still comes to an end.
    ++m_cursor;
    return true;
}

void TexturesProgressiveLoad::Finish() {
    // m_started stays true, so with the list empty IsDone remains true and the folders are not
    // listed again.
    m_files.clear();
    m_cursor = 0;
    QAR_LOG(QAR::Cat::ZQ, "Finished textures preloading.");
}

}  // namespace ZQ
