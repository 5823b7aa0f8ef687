// Texture streaming into budgeted slots: the slot set, the frame start, the per-frame update with
// its placement rules, flushes, device loss, and the slot chart.
#include "ZQ/Texture/txTextureDTM.h"

#include <algorithm>
#include <cstdio>

#include "Platform/Sys/sysThread.h"
#include "QAR/crDebug.h"
#include "QAR/memTLSF.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reVars.h"

namespace ZQ {

namespace {

// The two bounds are powers of two ten halvings apart, so GetSlotWants can walk 4096 down to 4 in
// eleven steps.
constexpr int32_t kSmallestSlot = 4, kLargestSlot = 4096;
// At the starting boost of 1.7 this becomes 34000, far above the largest slot, so FittedSize
// returns a texture of up to 4096 at its full width.
constexpr float kForcedPriority = 20000.0f;
constexpr char kWhiteTextureFile[] = "common/ui/system/white.dds";

std::atomic<float> g_boost{1.7f};
std::atomic<bool> g_accurate{true};
std::atomic<bool> g_rebuild{false};
// Only a starting value: ResetSlots replaces it with half the smallest slot size.
std::atomic<int32_t> g_thresholdBase{32};
std::atomic<uint64_t> g_slotBytes{0};
CDynamicTextureManager* g_dtm = nullptr;
StreamingHooks g_streamingHooks;

int32_t FloorPowerOfTwo(int32_t v) {
    // Clamping first guarantees a result even for nonsense settings: 300 gives 256, while 0 or a
    // negative value gives 4.
    v = std::clamp(v, kSmallestSlot, kLargestSlot);
    int32_t p = kSmallestSlot;
    while (p * 2 <= v) p *= 2;
    return p;
}

// Bytes of a full chain: s^2 / 2 per level for DXT1, s^2 for DXT5.
uint64_t ChainBytes(D3D9::Format format, int32_t size) {
    uint64_t total = 0;
    // The 64-bit s reaches 0 after the 1-texel level, which ends the loop. For DXT1 at 256 the sum
    // is 32768 + 8192 + 2048 + 512 + 128 + 32 + 8 + 2 + 0 = 43690.
    for (uint64_t s = uint64_t(size); s >= 1; s /= 2) total += format == D3D9::Format::DXT1 ? s * s / 2 : s * s;
    return total;
}

// Reads in flight are counted by bytes as the format stores them.
uint64_t ReadBytes(D3D9::Format format, int32_t size) {
    // Counts the top level only, without the smaller mips: a 256 slot gives 65536 for DXT5 and
    // 32768 for DXT1.
    const uint64_t pixels = uint64_t(size) * uint64_t(size);
    switch (format) {
    case D3D9::Format::A8R8G8B8: return pixels * 4;
    case D3D9::Format::DXT1: return pixels / 2;
    default: return pixels;
    }
}

// Border colours for the slot chart, as alpha, red, green, blue. The default differs only in alpha
// from the yellow DrawStats gives a slot that is not the shown one of its texture.
uint32_t FormatColour(D3D9::Format format) {
    switch (format) {
    case D3D9::Format::A8R8G8B8: return 0xBFFF00FF;
    case D3D9::Format::DXT1: return 0xBF7F00FF;
    case D3D9::Format::DXT3:
    case D3D9::Format::DXT5: return 0xBF0000FF;
    default: return 0xBFFFFF00;
    }
}

}  // namespace

// Halves the width until it fits. Width 1024 at priority 100 and boost 1.7 gives c = 170: 1024 and
// 512 exceed 340, so 256 is returned, or 128 with accurate off. With c = 0 the width falls to 0,
// which ends the loop and which CollectCandidates drops as too small.
uint32_t FittedSize(uint32_t width, float priority, float boost, bool accurate) {
    const float boosted = boost * priority;
    // A priority beyond the 32-bit range fits everything; a negative one fits nothing wider than 1.
    const uint32_t c = boosted >= 4294967295.0f ? UINT32_MAX : boosted <= 0.0f ? 0 : uint32_t(boosted);
    while (uint64_t(width) > 2 * uint64_t(c)) width /= 2;
    // One more halving is enough: after the loop the width is at most 2c, so half of it is at most
    // c.
    if (!accurate && width > c) width /= 2;
    return width;
}

SlotSizeRange GetSlotSizeRange() {
    // When the two settings cross, the maximum wins: a minimum of 512 with a maximum of 256 gives
    // 256 for both.
    const int32_t largest = FloorPowerOfTwo(Vars::DTM_max_size.Get());
    return {std::min(FloorPowerOfTwo(Vars::DTM_min_size.Get()), largest), largest};
}

std::vector<SlotWants> GetSlotWants() {
    const SlotSizeRange range = GetSlotSizeRange();
    const int64_t a = std::max(0, Vars::DTM_dxt1.Get()), b = std::max(0, Vars::DTM_dxt3.Get());
    std::vector<SlotWants> wants;
    // Sizes come out largest first. ResetSlots relies on that order, because it uses the position
    // in the list as the exponent of its per-round share.
    for (int i = 0; i < 11; ++i) {
        const int32_t d = kLargestSlot >> i;
        if (d < range.smallest || d > range.largest) continue;
        const int32_t forced1 = Vars::DTM_forced_dxt1[i]->Get(), forced3 = Vars::DTM_forced_dxt3[i]->Get();
        // One forced count of at least 1 replaces the computed split for this size altogether; the
        // other format then gets its own forced count or none, not a share of DTM_num.
        if (forced1 >= 1 || forced3 >= 1) {
            wants.push_back({d, std::max(0, forced1), std::max(0, forced3)});
            continue;
        }
        const int64_t n = std::max(0, Vars::DTM_num[i]->Get());
        int64_t j = a + b ? a * n / (a + b) : 0, k = a + b ? b * n / (a + b) : 0;
        // Two floored shares can lose one slot together, and it goes to the smaller side. With a =
        // 2, b = 1 and n = 4 the shares are 2 and 1, so k becomes 2. With both weights zero, this
        // single DXT5 slot is all that a nonzero n yields.
        if (j + k < n) (j >= k ? k : j) += 1;
        wants.push_back({d, int32_t(j), int32_t(k)});
    }
    return wants;
}

namespace Streaming {
float PriorityBoost() { return g_boost.load(); }
void SetPriorityBoost(float boost) { g_boost.store(boost); }
bool Accurate() { return g_accurate.load(); }
void SetAccurate(bool on) { g_accurate.store(on); }
void RequestRebuild() { g_rebuild.store(true); }
bool RebuildRequested() { return g_rebuild.load(); }
int32_t PriorityThreshold() {
    const float boost = g_boost.load();
    // A base of 32 at boost 1.7 gives 18. A boost of zero or less would divide badly and can fit
    // nothing, so the threshold becomes one that no ordinary priority reaches.
    return boost > 0.0f ? int32_t(float(g_thresholdBase.load()) / boost) : INT32_MAX;
}
uint64_t SlotBytes() { return g_slotBytes.load(); }
}  // namespace Streaming

StreamingHooks& GetStreamingHooks() { return g_streamingHooks; }
CDynamicTextureManager* GetDynamicTextureManager() { return g_dtm; }

std::unique_ptr<ITextureStreaming> CreateDynamicTextureManager(TextureManager& manager) {
    return std::make_unique<CDynamicTextureManager>(manager);
}

// ---- Life ----

CDynamicTextureManager::CDynamicTextureManager(TextureManager& manager)
    : DeviceLostRestorer(2), QAR::StatsSender(1100), m_manager(manager) {
    m_errorTexture = LowLevel().AddTexture(kErrorTextureFile, TextureKind::Plain);
    GetRendererVarHooks().dtmSettingsChanged = Streaming::RequestRebuild;
    g_dtm = this;
}

CDynamicTextureManager::~CDynamicTextureManager() {
    // OnLostDevice takes this lock again, as it does when called from ResetSlots, so the code
    // depends on the lock being re-entrant.
    QAR::ScopedLock lock(TextureLock());
    OnLostDevice();
    // Clears the global only if it still names this object, since a manager built later would have
    // replaced it.
    if (g_dtm == this) g_dtm = nullptr;
    if (GetRendererVarHooks().dtmSettingsChanged == Streaming::RequestRebuild) GetRendererVarHooks().dtmSettingsChanged = nullptr;
}

uint32_t CDynamicTextureManager::Now() const { return m_clock ? m_clock() : Sys::TickCountMs(); }

size_t CDynamicTextureManager::ActiveCount() const {
    // The min keeps the count within the vector if ResetSlots builds a shorter set while memory is
    // yielded.
    return m_activeCount < 0 ? m_slots.size() : std::min(m_slots.size(), size_t(m_activeCount));
}

void CDynamicTextureManager::EnsureId(TextureId id) {
    // The three tables grow together, so this one size check covers them all, and other code may
    // index m_shown and m_loading with an id known to be inside m_requested. The id must not be
    // negative.
    if (size_t(id) < m_requested.size()) return;
    // Growing to the low level's texture count avoids one resize for each new id.
    const size_t n = std::max(size_t(id) + 1, LowLevel().Count());
    m_requested.resize(n, 0.0f);
    m_shown.resize(n, -1);
    m_loading.resize(n, -1);
}

uint32_t CDynamicTextureManager::Fitted(uint32_t width, float priority) const {
    return FittedSize(width, priority, Streaming::PriorityBoost(), Streaming::Accurate());
}

// ---- Slots ----

D3D9::ITexture* CDynamicTextureManager::CreateSlotTexture(D3D9::Format format, int32_t size) {
    D3D9::IDevice* device = LowLevel().Device();
    D3D9::ITexture* texture = nullptr;
    if (device) {
        if (Vars::zq_EvictManagedAtCreate.Get()) (void)ZQ_CHECK(device->EvictManagedResources());  // logged
        const bool managed = Vars::DTM_UseManagedPool.Get() != 0;
        // In Direct3D 9 a level count of 0 asks for the full mip chain, which is what ChainBytes
        // counts, and dynamic usage cannot be combined with the managed pool, so the two are
        // switched together.
        if (D3D9::Failed(ZQ_CHECK(device->CreateTexture(uint32_t(size), uint32_t(size), 0, managed ? 0 : D3D9::Usage::Dynamic,
                                                        format, managed ? D3D9::Pool::Managed : D3D9::Pool::Default, texture))))
            texture = nullptr;
    }
    if (!texture) {
        // Reached for a missing device as well as for a failed creation. The caller gets null and
        // still keeps its slot entry.
        QAR_LOG(QAR::Cat::ZQ, "Creation of texture (%d x %d) for low level texture manager failed!", size, size);
        if (RenderDevice* rd = RenderDevice::Get()) rd->SetResourceFailure();
    }
    return texture;
}

void CDynamicTextureManager::AddSlot(D3D9::Format format, int32_t size) {
    TextureSlot slot;
    slot.size = size;
    slot.format = format;
    slot.device = CreateSlotTexture(format, size);
    // The index is taken before the push below, so it is the position the new slot is about to
    // occupy.
    m_sizes[size].push_back(int32_t(m_slots.size()));
    m_slots.push_back(slot);
    // Counted whether or not the texture could be made, so the budget loop in ResetSlots advances
    // the same way in both cases.
    g_slotBytes.fetch_add(ChainBytes(format, size));
}

void CDynamicTextureManager::ResetSlots() {
    QAR::ScopedLock lock(TextureLock());
    OnLostDevice();  // cancels the reads first
    // Slots hold bare device pointers, so the vector may be emptied only after OnLostDevice has
    // released them.
    m_slots.clear();
    m_sizes.clear();
    const SlotSizeRange range = GetSlotSizeRange();
    // With accurate on, a width fits up to twice the boosted priority, so half the smallest slot
    // is the lowest boosted priority that can fill one: 32 for a slot of 64.
    g_thresholdBase.store(range.smallest / 2);
    g_slotBytes.store(0);
    std::vector<SlotWants> wants = GetSlotWants();
    const int64_t a = std::max(0, Vars::DTM_dxt1.Get()), b = std::max(0, Vars::DTM_dxt3.Get());
    // A percentage of the video memory in megabytes, turned into bytes: 50 percent of 512 gives
    // 256, that is 268435456 bytes. The leading 64-bit cast keeps the product from overflowing.
    const uint64_t budget = uint64_t(std::max(0, Vars::DTM_max_vidmem_usage.Get())) * GetVideoMemory() / 100 * 1048576;
    const auto remaining = [&wants] {
        return std::any_of(wants.begin(), wants.end(), [](const SlotWants& w) { return w.dxt1 > 0 || w.dxt5 > 0; });
    };
    // The budget is tested between rounds, not between slots, so a round that has begun is
    // finished even when it passes the budget. Each round adds at least one slot to a size that
    // still wants some, so the loop ends.
    while (g_slotBytes.load() < budget && remaining()) {
        for (size_t t = 0; t < wants.size(); ++t) {
            SlotWants& w = wants[t];
            // Cross-multiplying compares dxt1 / a with dxt5 / b without dividing by a weight that
            // may be zero. With a = 2, b = 1 and 4 and 1 slots left, p = 4 exceeds q = 2, so DXT1
            // is served; on a tie both formats are.
            const int64_t p = int64_t(w.dxt1) * b, q = int64_t(w.dxt5) * a;
            // Halving the size quarters the bytes, so four times as many slots per step spends
            // roughly equal memory on each size. With a = 50 the third size gets 16 * 50 / 100 = 8
            // DXT1 slots in a round, and the first gets the minimum of 1.
            const int64_t share = int64_t(1) << (2 * t);  // 4^t
            if (p >= q && w.dxt1 > 0) {
                for (int64_t n = std::max<int64_t>(1, share * a / 100); n > 0 && w.dxt1 > 0; --n, --w.dxt1)
                    AddSlot(D3D9::Format::DXT1, w.size);
            }
            if (p <= q && w.dxt5 > 0) {
                for (int64_t n = std::max<int64_t>(1, share * b / 100); n > 0 && w.dxt5 > 0; --n, --w.dxt5)
                    AddSlot(D3D9::Format::DXT5, w.size);
            }
        }
    }
    QAR_LOG(QAR::Cat::dbgDTMCat, "DTM Reset slots:\n");
    for (const auto& [size, slots] : m_sizes) QAR_LOG(QAR::Cat::dbgDTMCat, "    %d - %d\n", size, int(slots.size()));
}

void ResetStreamingSlotsIfRequested() {
    TextureManager* textures = TextureManager::Get();
    CDynamicTextureManager* dtm = GetDynamicTextureManager();
    // The exchange stands last so that a request survives while there is no manager or streaming
    // is off. It also clears the flag before the rebuild, so a setting changed during the rebuild
    // triggers another one.
    if (!textures || !dtm || !textures->IsDTMEnabled() || !g_rebuild.exchange(false)) return;
    dtm->ResetSlots();
}

void ProcessStreamingMemoryRequests() {
    if (CDynamicTextureManager* dtm = GetDynamicTextureManager()) dtm->ProcessMemoryRequests();
}

// ---- Drawing ----

D3D9::IBaseTexture* CDynamicTextureManager::GetTexture(TextureId id) {
    // GetDeviceTexture is called on the device thread only; elsewhere the pointer the entry holds
    // at that moment is returned as it is.
    const bool onDevice = IsDeviceThread();
    // The modes have a fixed precedence: the error texture beats forced fallbacks, and those beat
    // the debug texture.
    if (m_forceError) return onDevice ? LowLevel().GetDeviceTexture(m_errorTexture) : LowLevel().Entry(m_errorTexture).device;
    if (!m_forceFallbacks) {
        if (m_debugTextures) {
            if (m_whiteTexture == kNoTexture) m_whiteTexture = LowLevel().AddTexture(kWhiteTextureFile, TextureKind::Plain);
            return onDevice ? LowLevel().GetDeviceTexture(m_whiteTexture) : LowLevel().Entry(m_whiteTexture).device;
        }
        const int32_t slot = ShownSlot(id);
        if (slot >= 0) return m_slots[size_t(slot)].device;
    }
    return GetAtlasTexture(m_manager.FallbackAtlases(), LowLevel(), id, onDevice);
}

D3D9::Vec4 CDynamicTextureManager::GetTextureRemap(TextureId id) {
    // Uses the same shown-slot test as GetTexture, so that in normal drawing the rectangle belongs
    // to the texture returned: a slot is used whole, a fallback only in its part of the atlas.
    if (!m_forceFallbacks && ShownSlot(id) >= 0) return {0.0f, 0.0f, 1.0f, 1.0f};
    return GetAtlasRect(m_manager.FallbackAtlases(), id);
}

// ---- Requests ----

void CDynamicTextureManager::RequestPriority(TextureId id, float priority) {
    if (id < 0) return;
    if (size_t(id) >= m_requested.size()) EnsureId(id);
    float& requested = m_requested[size_t(id)];
    // Several draws may ask for one texture in a frame; the highest priority counts, whatever
    // their order.
    requested = std::max(requested, priority);
}

void CDynamicTextureManager::Uncache(TextureId id) {
    // Only queued here, without duplicates. DropUncached acts on it during Update, when it is
    // known whether the frame still asked for the texture.
    if (id >= 0 && std::find(m_uncache.begin(), m_uncache.end(), id) == m_uncache.end()) m_uncache.push_back(id);
}

void CDynamicTextureManager::AddForcedHiResObject(const void* object) {
    QAR::ScopedLock lock(m_dtmLock);
    // Stores the address without owning the object; BeginFrame hands it to the forcedMaterial hook
    // each time until it is removed.
    m_forced.insert(object);
}

void CDynamicTextureManager::RemoveForcedHiResObject(const void* object) {
    QAR::ScopedLock lock(m_dtmLock);
    m_forced.erase(object);
}

size_t CDynamicTextureManager::ForcedCount() {
    QAR::ScopedLock lock(m_dtmLock);
    return m_forced.size();
}

void CDynamicTextureManager::BeginFrame() {
    QAR::ScopedLock lock(TextureLock());
    // A pending yield takes the place of the normal frame start: the priorities of the frame
    // before stay as they are and the forced objects are not asked about.
    if (m_yieldRequest) {
        Yield(m_yieldRequest);
        m_yieldRequest = 0;
        return;
    }
    // Minus one differs from a request at priority 0, and DropUncached depends on that: 0 still
    // counts as wanted. Forced requests come after this fill, which would otherwise wipe them.
    std::fill(m_requested.begin(), m_requested.end(), -1.0f);
    // Taken inside TextureLock. Code that holds this lock must not then wait for TextureLock, or
    // two threads could block each other.
    QAR::ScopedLock forced(m_dtmLock);
    if (!g_streamingHooks.forcedMaterial) return;
    for (const void* object : m_forced)
        if (const Material* material = g_streamingHooks.forcedMaterial(object))
            m_manager.RequestMaterialTextures(material, kForcedPriority);
}

// ---- The update after the frame ----

void CDynamicTextureManager::Update() {
    QAR::ScopedLock lock(TextureLock());
    if (m_reclaimRequest) m_reclaimRequest = false;  // nothing was yielded
    ++m_frame;
    // The frame counter has already advanced, but reads are not polled and nothing is placed while
    // fallbacks are forced.
    if (m_forceFallbacks) return;
    const uint32_t now = Now();
    // Polling comes first because a loading slot still has priority 0. Once marked shown, it gets
    // its texture's request in DecayPriorities; otherwise CheckRecentLoads would see it as
    // oversized and free it at once.
    PollLoadingSlots();
    DropUncached();
    DecayPriorities();
    CheckRecentLoads(now);
    CollectCandidates(now);
    PlaceCandidates(now);
}

void CDynamicTextureManager::ReadEnded(const TextureSlot& slot) {
    m_readsInFlight -= m_readsInFlight ? 1 : 0;
    // The counters are unsigned, so each subtraction is capped at what is left, to stop at zero
    // instead of wrapping.
    m_readPixels -= std::min(m_readPixels, uint64_t(slot.size) * uint64_t(slot.size));
    m_readBytes -= std::min(m_readBytes, ReadBytes(slot.format, slot.size));
}

void CDynamicTextureManager::PollLoadingSlots() {
    for (size_t i = 0; i < ActiveCount(); ++i) {
        TextureSlot& slot = m_slots[i];
        if (slot.state != SlotState::Loading) continue;
        const int32_t status = LowLevel().PollDDSRead(slot.request);
        if (status == DDSRead::Pending) continue;
        ReadEnded(slot);
        m_loading[size_t(slot.texture)] = -1;
        slot.request = -1;
        if (status != DDSRead::Finished) {
            ResetSlot(int32_t(i));
            continue;
        }
        slot.state = SlotState::Shown;
        int32_t& shown = m_shown[size_t(slot.texture)];
        // Until now the texture was drawn from its old slot, so a change of size shows no gap.
        // SetFree writes -1 into this same table entry, which is why the new index is assigned
        // after it. The old slot keeps its image for rule b.
        if (shown >= 0 && shown != int32_t(i)) SetFree(shown);
        shown = int32_t(i);
    }
}

void CDynamicTextureManager::DropUncached() {
    std::vector<TextureId> later;
    for (const TextureId id : m_uncache) {
        // A texture being read waits in the list for a later frame.
        if (LoadingSlot(id) >= 0) {
            later.push_back(id);
            continue;
        }
        if (size_t(id) < m_requested.size() && m_requested[size_t(id)] >= 0.0f) continue;  // still wanted
        // Looks through all slots, since free slots of other sizes may still hold an image of this
        // texture. ResetSlot forgets the image as well, so rule b cannot bring it back.
        for (size_t i = 0; i < m_slots.size(); ++i)
            if (m_slots[i].texture == id) ResetSlot(int32_t(i));
    }
    m_uncache.swap(later);
}

void CDynamicTextureManager::DecayPriorities() {
    // A slot whose texture is no longer requested fades step by step: at a decay of 0.95, 100
    // becomes 95, then 90.25. That makes it a target for rule e gradually, not on the first frame
    // out of view.
    for (size_t i = 0; i < ActiveCount(); ++i) m_slots[i].priority *= m_decay;
    for (size_t i = 0; i < ActiveCount(); ++i) {
        TextureSlot& slot = m_slots[i];
        // Only the slot currently shown for a texture is raised; free slots with a kept image and
        // slots still loading just decay.
        if (slot.texture < 0 || ShownSlot(slot.texture) != int32_t(i)) continue;
        slot.priority = std::max(slot.priority, m_requested[size_t(slot.texture)]);
    }
}

// A slot loaded within the reload delay is no candidate for a resize; only this check frees it
// when it no longer fits its priority.
void CDynamicTextureManager::CheckRecentLoads(uint32_t now) {
    for (size_t i = 0; i < ActiveCount(); ++i) {
        const TextureSlot& slot = m_slots[i];
        // The signed difference survives the wrap of the 32-bit tick. A read begun at 5000 with a
        // delay of 1000 stores 6000: at 5400 the difference is 600 and the slot is checked, at
        // 6100 it is -100 and the slot is left to CollectCandidates.
        if (slot.state != SlotState::Shown || int32_t(slot.time - now) < 0) continue;
        // Fitted does not return more than the width it is given, so starting from the slot's own
        // size the test only catches slots that are too large.
        if (ShownSlot(slot.texture) != int32_t(i) || Fitted(uint32_t(slot.size), slot.priority) != uint32_t(slot.size))
            SetFree(int32_t(i));
    }
}

void CDynamicTextureManager::CollectCandidates(uint32_t now) {
    m_candidates.clear();
    const int32_t smallest = GetSlotSizeRange().smallest;
    const float boost = Streaming::PriorityBoost();  // one value for the whole frame
    const bool accurate = Streaming::Accurate();
    for (size_t id = 0; id < m_requested.size(); ++id) {
        const float priority = m_requested[id];
        // Skipping textures that are already being read keeps each to one read at a time.
        if (priority <= 0.0f || m_loading[id] >= 0) continue;
        const TextureEntry& entry = LowLevel().GetEntry(TextureId(id));
        const uint32_t s = FittedSize(uint32_t(entry.width), priority, boost, accurate);
        // Too small for any slot, so the texture stays with its fallback or with the slot that
        // shows it now.
        if (s < uint32_t(smallest)) continue;
        const int32_t shown = m_shown[id];
        if (shown >= 0) {
            const TextureSlot& slot = m_slots[size_t(shown)];
            // A texture sitting below its fitted size becomes a candidate again on each requested
            // frame after the delay, so it moves up once a larger slot can be had.
            if (int32_t(now - slot.time) < 0 || s == uint32_t(slot.size)) continue;
        }
        m_candidates.push_back({TextureId(id), priority, s, entry.format});
    }
    // Sorted as compact keys, then gathered: the sort moves half the bytes. The order is the one
    // sorting the candidates themselves gives, ties included: the sort's steps depend only on the
    // comparisons, never on what an element carries.
    m_sortKeys.clear();
    for (size_t i = 0; i < m_candidates.size(); ++i) m_sortKeys.push_back({m_candidates[i].priority, uint32_t(i)});
    std::sort(m_sortKeys.begin(), m_sortKeys.end(), [](const SortKey& x, const SortKey& y) { return x.priority > y.priority; });
    m_sorted.clear();
    for (const SortKey& k : m_sortKeys) m_sorted.push_back(m_candidates[k.at]);
    m_candidates.swap(m_sorted);
}

// The slots of one size class that are not loading, as the placement rules look at them. Which
// slot of the class shows or keeps a texture is answered by the manager's per-texture tables
// (m_classShown, m_classKept), filled for the class under placement and emptied after it: every
// candidate asks both for every class it fits, so a lookup must cost no more than an index.
struct CDynamicTextureManager::SizeClass {
    std::vector<int32_t> shown, empty, kept;  // kept: free slots that still hold an image
    // Formats for which rules c to e found nothing; a slot shown again by rule b may change that.
    std::vector<D3D9::Format> exhausted;
    bool Exhausted(D3D9::Format format) const {
        return std::find(exhausted.begin(), exhausted.end(), format) != exhausted.end();
    }
};

// The first slot of the class that shows (or keeps) a texture answers for it.
void CDynamicTextureManager::MarkInClass(std::vector<int32_t>& table, TextureId id, int32_t slot) {
    // Both tables are resized together, so an id inside one is inside the other. The parameter
    // refers to the vector itself and stays valid through the resize.
    if (size_t(id) >= table.size()) {
        m_classShown.resize(size_t(id) + 1, -1);
        m_classKept.resize(size_t(id) + 1, -1);
    }
    int32_t& entry = table[size_t(id)];
    if (entry >= 0) return;
    entry = slot;
    // An id may be recorded twice, once for each table; the clean-up writes -1 to both entries, so
    // that does no harm.
    m_classMarked.push_back(id);
}

int32_t CDynamicTextureManager::InClass(const std::vector<int32_t>& table, TextureId id) {
    return size_t(id) < table.size() ? table[size_t(id)] : -1;
}

void CDynamicTextureManager::PlaceCandidates(uint32_t now) {
    if (m_candidates.empty() || m_sizes.empty()) return;
    if (m_classShown.size() < m_requested.size()) {  // every candidate's id indexes them unchecked
        m_classShown.resize(m_requested.size(), -1);
        m_classKept.resize(m_requested.size(), -1);
    }
    // Classes are tried from the largest down and candidates by priority within each, so the most
    // important textures get first pick of the large slots.
    int32_t size = GetSlotSizeRange().largest;
    for (size_t k = 0; k < m_sizes.size() && !m_candidates.empty(); ++k, size /= 2) {
        SizeClass lists;
        if (const auto it = m_sizes.find(size); it != m_sizes.end()) {
            for (const int32_t i : it->second) {
                const TextureSlot& slot = m_slots[size_t(i)];
                // Loading slots are passed over because their reads must not be disturbed, and
                // slots beyond the active count were given up by a yield.
                if (size_t(i) >= ActiveCount() || slot.state == SlotState::Loading) continue;
                if (slot.state == SlotState::Shown) {
                    lists.shown.push_back(i);
                    MarkInClass(m_classShown, slot.texture, i);
                } else if (slot.texture < 0) {
                    lists.empty.push_back(i);
                } else {
                    lists.kept.push_back(i);
                    MarkInClass(m_classKept, slot.texture, i);
                }
            }
        }
        // In priority order; a candidate that found nothing stays, in order, for the next smaller class.
        // Most candidates neither show nor keep an image here and find their format exhausted: that
        // answer is had without the call.
        size_t kept = 0;
        // The survivors are packed into the same vector. The write position cannot pass the read
        // position, so no candidate is overwritten before it is looked at.
        for (const Candidate& c : m_candidates) {
            // A candidate fitted to 256 passes the 1024 and 512 classes untouched, then tries 256
            // and, if that fails, 128 and below.
            const bool stays = c.fitted < uint32_t(size) ||
                               (m_classShown[size_t(c.id)] < 0 && m_classKept[size_t(c.id)] < 0 &&
                                lists.Exhausted(c.format)) ||
                               !PlaceInClass(c, lists, now);
            if (stays) m_candidates[kept++] = c;
        }
        m_candidates.resize(kept);
        // Clearing just the marked ids costs as much as the class has marked slots, not as much as
        // there are textures. A leftover entry would name a slot of the wrong class in the next
        // pass.
        for (const TextureId id : m_classMarked) m_classShown[size_t(id)] = m_classKept[size_t(id)] = -1;
        m_classMarked.clear();
    }
}

// Rules a to e, the first that applies.
bool CDynamicTextureManager::PlaceInClass(const Candidate& candidate, SizeClass& lists, uint32_t now) {
    const TextureId id = candidate.id;
    // a. Shown in a slot of this size already.
    if (const int32_t i = InClass(m_classShown, id); i >= 0) {
        // Larger classes had nothing to offer, so the texture stays where it is and leaves the
        // candidates without a read.
        m_shown[size_t(id)] = i;
        return true;
    }
    // b. A free slot still holding its image: shown again without a read.
    if (const int32_t i = InClass(m_classKept, id); i >= 0) {
        // The old slot is released before the table is pointed at the new one, because SetFree
        // clears the entry. If the old slot belongs to a smaller class, it is listed there as kept
        // later in this same pass.
        if (ShownSlot(id) >= 0) SetFree(ShownSlot(id));
        m_slots[size_t(i)].state = SlotState::Shown;
        m_shown[size_t(id)] = i;
        lists.kept.erase(std::find(lists.kept.begin(), lists.kept.end(), i));
        m_classKept[size_t(id)] = -1;
        lists.shown.push_back(i);
        MarkInClass(m_classShown, id, i);
        lists.exhausted.clear();
        return true;
    }
    const D3D9::Format format = candidate.format;
    if (lists.Exhausted(format)) return false;
    const int32_t slot = ChooseSlotToLoad(format, lists);
    if (slot < 0) {
        // Remembered because the lists otherwise only shrink during the pass, so searching again
        // for this format would fail again.
        lists.exhausted.push_back(format);
        return false;
    }
    // The candidate counts as placed even if the read could not be queued, so no smaller class is
    // tried for it in this frame.
    StartRead(slot, id, now);
    return true;
}

// Rules c to e: the slot a read of that format starts in (taken out of the lists), -1 for none.
int32_t CDynamicTextureManager::ChooseSlotToLoad(D3D9::Format format, SizeClass& lists) {
    const auto ofFormat = [this, format](int32_t i) { return m_slots[size_t(i)].format == format; };
    const auto take = [](std::vector<int32_t>& list, std::vector<int32_t>::iterator at, std::vector<int32_t>* holders,
                         TextureId held) {
        // The index is copied out first because the erase invalidates the iterator.
        const int32_t i = *at;
        list.erase(at);
        // The image is about to be overwritten, so its mark must go; otherwise a later candidate
        // could be answered by rule a or b with a slot that no longer holds its texture.
        if (holders && size_t(held) < holders->size()) (*holders)[size_t(held)] = -1;
        return i;
    };
    // c. An empty slot of the format.
    if (const auto it = std::find_if(lists.empty.begin(), lists.empty.end(), ofFormat); it != lists.empty.end())
        return take(lists.empty, it, nullptr, kNoTexture);
    // d. The least recently freed slot of the format holding another image.
    auto best = lists.kept.end();
    // The strict comparison leaves ties to the first slot in the list: of slots freed in frames
    // 40, 57 and 40, the first is taken.
    for (auto it = lists.kept.begin(); it != lists.kept.end(); ++it)
        if (ofFormat(*it) &&
            (best == lists.kept.end() || m_slots[size_t(*it)].freedFrame < m_slots[size_t(*best)].freedFrame))
            best = it;
    if (best != lists.kept.end()) return take(lists.kept, best, &m_classKept, m_slots[size_t(*best)].texture);
    // e. The lowest-priority shown slot of the format larger than its texture's priority warrants.
    best = lists.shown.end();
    for (auto it = lists.shown.begin(); it != lists.shown.end(); ++it) {
        const TextureSlot& s = m_slots[size_t(*it)];
        // Starts from the texture's full width, not the slot's. At priority 20 and boost 1.7 with
        // accurate on, a 1024 texture warrants 64, so its 256 slot may be taken; a slot that its
        // priority still justifies is kept, however high the candidate's priority.
        if (!ofFormat(*it) || Fitted(uint32_t(LowLevel().Entry(s.texture).width), s.priority) >= uint32_t(s.size))
            continue;
        if (best == lists.shown.end() || s.priority < m_slots[size_t(*best)].priority) best = it;
    }
    if (best == lists.shown.end()) return -1;
    return take(lists.shown, best, &m_classShown, m_slots[size_t(*best)].texture);
}

void CDynamicTextureManager::SetFree(int32_t i) {
    TextureSlot& slot = m_slots[size_t(i)];
    // Cleared only when the table names this slot, since the texture may be shown from another one
    // by now. Texture and priority are left in place, which is what lets rule b revive the image.
    if (slot.texture >= 0 && ShownSlot(slot.texture) == i) m_shown[size_t(slot.texture)] = -1;
    slot.state = SlotState::Free;
    slot.freedFrame = m_frame;
}

void CDynamicTextureManager::ResetSlot(int32_t i) {
    TextureSlot& slot = m_slots[size_t(i)];
    if (slot.state == SlotState::Loading) {
        // Nothing may land in a slot that was given up.
        LowLevel().CancelDDSRead(slot.request);
        ReadEnded(slot);
        if (LoadingSlot(slot.texture) == i) m_loading[size_t(slot.texture)] = -1;
    }
    // Must come before the texture id is wiped, because SetFree needs it to find the table entry.
    SetFree(i);
    slot.texture = kNoTexture;
    slot.priority = 0.0f;
    slot.request = -1;
}

void CDynamicTextureManager::StartRead(int32_t i, TextureId id, uint32_t now) {
    // Also unshows whatever the slot displayed, so an evicted texture goes back to its fallback
    // before its pixels are overwritten.
    ResetSlot(i);
    TextureSlot& slot = m_slots[size_t(i)];
    slot.request = LowLevel().QueueSlotRead(id, slot.device);
    slot.texture = id;
    slot.time = now + uint32_t(m_reloadDelay);
    // Checked before the state turns to Loading, so this ResetSlot cancels no read and leaves the
    // counters alone.
    if (slot.request == -1) {
        ResetSlot(i);  // asked for again on a later frame
        return;
    }
    slot.state = SlotState::Loading;
    m_loading[size_t(id)] = i;
    slot.loadFrame = m_frame;
    ++m_readsInFlight;
    m_readPixels += uint64_t(slot.size) * uint64_t(slot.size);
    m_readBytes += ReadBytes(slot.format, slot.size);
}

// ---- Flushes and the device ----

void CDynamicTextureManager::Flush() {
    QAR::ScopedLock lock(TextureLock());
    // Forgets the images but keeps the device textures, unlike OnLostDevice. Slots beyond the
    // active count were already emptied by the yield.
    for (size_t i = 0; i < ActiveCount(); ++i) ResetSlot(int32_t(i));
    std::fill(m_shown.begin(), m_shown.end(), -1);
    std::fill(m_loading.begin(), m_loading.end(), -1);
}

void CDynamicTextureManager::OnLostDevice() {
    QAR::ScopedLock lock(TextureLock());
    // Reads stop before the textures they write into go.
    for (size_t i = 0; i < m_slots.size(); ++i) ResetSlot(int32_t(i));
    for (TextureSlot& slot : m_slots) {
        if (slot.device) slot.device->Release();
        slot.device = nullptr;
    }
    std::fill(m_shown.begin(), m_shown.end(), -1);
    std::fill(m_loading.begin(), m_loading.end(), -1);
    // With no sizes listed, PlaceCandidates returns early until the slots are rebuilt. The slots
    // keep their size and format, which is all OnResetDevice needs.
    m_sizes.clear();
}

bool CDynamicTextureManager::OnResetDevice(int) {
    QAR::ScopedLock lock(TextureLock());
    for (size_t i = 0; i < m_slots.size(); ++i) {
        TextureSlot& slot = m_slots[i];
        if (!slot.device) slot.device = CreateSlotTexture(slot.format, slot.size);
        // Expects m_sizes empty, as OnLostDevice leaves it, or slots would be listed twice. A slot
        // whose texture could not be made here stays unlisted, so placement does not pick it.
        if (slot.device) m_sizes[slot.size].push_back(int32_t(i));
    }
    return true;
}

void CDynamicTextureManager::Disable() {
    Flush();
    OnLostDevice();
}

// Recreates the set that Disable left described in m_slots, without reading the settings again.
void CDynamicTextureManager::Enable() { (void)OnResetDevice(2); }

int CDynamicTextureManager::WriteStats(char* buffer, int size, float, bool) {
    if (size > 0) buffer[0] = '\0';
    return 0;
}

// ---- Memory yields ----

void CDynamicTextureManager::RequestMemoryYield(int32_t bytes) {
    if (m_yieldDisabled) return;
    // Zero or a negative count is taken off the region's size: with a region of 64 MB, 0 asks for
    // all of it and -16 MB for 48 MB. A result outside the region is refused.
    const int64_t wanted = bytes <= 0 ? int64_t(m_regionBytes) + bytes : bytes;
    if (wanted > int64_t(m_regionBytes) || wanted < 0) return;
    // A yield request withdraws a waiting reclaim, and RequestMemoryReclaim does the reverse, so
    // the latest wish wins.
    m_reclaimRequest = false;
    // Requests made before the yield takes place do not add up; the largest one stands. Zero means
    // that none is pending.
    if (!MemoryYielded() && uint32_t(wanted) >= m_yieldRequest) m_yieldRequest = uint32_t(wanted);
}

void CDynamicTextureManager::RequestMemoryReclaim() {
    if (m_yieldDisabled) return;
    m_yieldRequest = 0;
    if (MemoryYielded()) m_reclaimRequest = true;
}

void CDynamicTextureManager::SetMemoryRegion(void* memory, uint32_t bytes) {
    QAR::ScopedLock lock(TextureLock());
    // The pool lies inside the old region, so it has to be given up before the pointer changes.
    // The region itself still belongs to the caller.
    if (MemoryYielded()) Reclaim();
    m_region = static_cast<uint8_t*>(memory);
    m_regionBytes = memory ? bytes : 0;
}

void CDynamicTextureManager::ProcessMemoryRequests() {
    QAR::ScopedLock lock(TextureLock());
    if (m_yieldRequest) {
        Yield(m_yieldRequest);
        m_yieldRequest = 0;
    } else if (m_reclaimRequest) {
        m_reclaimRequest = false;
        Reclaim();
    }
}

// The second half of the slots is given up (reads cancelled, textures unshown, slots freed) and a
// pool is laid over the first bytes of the region. A size the pool cannot be laid over (under its
// own bookkeeping) yields nothing: the slots are not given up for memory nobody could allocate.
void CDynamicTextureManager::Yield(uint32_t bytes) {
    if (!m_region || MemoryYielded()) return;
    void* pool = QAR::tlsf_create(m_region, std::min(bytes, m_regionBytes));
    if (!pool) return;
    m_pool = pool;
    // An odd count rounds down: of 9 slots, 0 to 3 stay active and 4 to 8 are given up. Their
    // device textures remain allocated.
    m_activeCount = int32_t(m_slots.size() / 2);
    for (size_t i = size_t(m_activeCount); i < m_slots.size(); ++i) ResetSlot(int32_t(i));
    QAR_LOG(QAR::Cat::ZQ, "DTM memory (%d mb) is now available", int32_t(m_regionBytes >> 20));
}

void CDynamicTextureManager::Reclaim() {
    if (!m_region || !MemoryYielded()) return;
    int32_t used = 0;  // blocks still lent; the pool's closing sentinel (size 0) is none of them
    QAR::TlsfWalkPool(
        [](void*, size_t size, int inUse, void* count) { *static_cast<int32_t*>(count) += inUse && size ? 1 : 0; },
        m_pool, &used);
    // Blocks still lent are only reported; the reclaim goes ahead, and freeing one of them
    // afterwards returns false.
    if (used > 0) QAR_LOG(QAR::Cat::ZQ, "Memory leaks (%d) in the DTM memory allocator", used);
    m_pool = nullptr;
    // Brings the second half back into placement, where its slots count as empty.
    m_activeCount = -1;
}

void* CDynamicTextureManager::AllocYielded(uint32_t bytes) {
    QAR::ScopedLock lock(TextureLock());
    return m_pool ? QAR::TlsfAlloc(bytes, m_pool) : nullptr;
}

bool CDynamicTextureManager::FreeYielded(void* pointer) {
    QAR::ScopedLock lock(TextureLock());
    const auto* p = static_cast<const uint8_t*>(pointer);
    // False tells the caller that the pointer was not freed here: it is null, it lies outside the
    // region, or nothing is yielded.
    if (!m_pool || !p || p < m_region || p >= m_region + m_regionBytes) return false;
    QAR::TlsfFree(pointer, m_pool);
    return true;
}

void* DTMMemoryAlloc(uint32_t bytes) {
    CDynamicTextureManager* dtm = GetDynamicTextureManager();
    return dtm ? dtm->AllocYielded(bytes) : nullptr;
}

bool DTMMemoryFree(void* pointer) {
    CDynamicTextureManager* dtm = GetDynamicTextureManager();
    return dtm && dtm->FreeYielded(pointer);
}

// ---- The slot chart ----

void CDynamicTextureManager::DrawStats(float x0, float y0, float x1, float y1, int32_t size) {
    const StreamingHooks& ui = g_streamingHooks;
    // Rectangles and text are required; the image hook is optional and tested where it is used.
    if (!ui.fill || !ui.text) return;
    QAR::ScopedLock lock(TextureLock());
    ui.fill(x0, y0, x1, y1, 0xBF000000);
    std::vector<int32_t> slots;
    if (const auto it = m_sizes.find(size); it != m_sizes.end())
        for (const int32_t i : it->second)
            if (size_t(i) < ActiveCount()) slots.push_back(i);
    if (slots.empty()) return;
    const float width = x1 - x0, height = y1 - y0;
    float side = 0.0f;
    // Tries each number of rows and keeps the one with the largest squares, leaving 8 between
    // columns and 22 below for the captions. Six slots in 400 x 300 give sides of about 58 in one
    // row, 125 in two and 78 in three, so two rows win.
    for (size_t rows = 1; rows <= slots.size(); ++rows) {
        const size_t perRow = (slots.size() + rows - 1) / rows;
        side = std::max(side, std::min(width / float(perRow) - 8.0f, height / float(rows) - 22.0f));
    }
    if (side <= 0.0f) return;
    float x = x0, y = y0;
    char text[32];
    for (const int32_t i : slots) {
        if (x + side > x1) {
            x = x0;
            y += side + 22.0f;
        }
        const TextureSlot& slot = m_slots[size_t(i)];
        // False for a slot that holds an image but is not the shown slot of its texture, such as a
        // free one with a kept image or one still loading; it gets the yellow border.
        const bool own = slot.texture < 0 || ShownSlot(slot.texture) == i;
        ui.fill(x - 1, y - 1, x + side + 1, y + side + 1, own ? FormatColour(slot.format) : 0xFFFFFF00);
        ui.fill(x, y, x + side, y + side, slot.state == SlotState::Loading ? 0xFFFF0000 : 0xFF000000);
        if (slot.state == SlotState::Shown && ui.image) ui.image(x, y, x + side, y + side, slot.device);
        uint32_t colour = 0xFFFFFFFF;
        if (slot.state != SlotState::Free && slot.texture >= 0) {
            const uint32_t fitted = Fitted(uint32_t(LowLevel().Entry(slot.texture).width), slot.priority);
            // Green marks a slot larger than its priority warrants, which rule e may take; yellow
            // is an exact fit, and red is a texture that deserves a larger slot.
            colour = fitted < uint32_t(slot.size) ? 0xFF00FF00 : fitted == uint32_t(slot.size) ? 0xFFFFFF3F : 0xFFFF3F3F;
        }
        std::snprintf(text, sizeof text, "%.01f", double(slot.priority));
        ui.text(x, y + side + 2, text, colour);
        std::snprintf(text, sizeof text, "%d", slot.texture);
        ui.text(x + side / 2, y + side + 2, text, 0xFFFFFFFF);
        x += side + 8.0f;
    }
}

}  // namespace ZQ
