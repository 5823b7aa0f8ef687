// Texture streaming: streamed DDS textures are loaded, at the mip size their priority warrants, into
// a fixed set of square slot textures sized once to a share of the video memory. Each frame the
// draws request priorities; after the frame the manager polls the reads, then for every requested
// texture revives a slot that still holds it, starts a read into a free slot, or evicts the least
// useful slot of the same size and format. Until a texture sits in a slot its fallback (a small copy
// in the fallback atlas) is drawn. Everything runs on the device thread under TextureLock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "QAR/crStats.h"
#include "QAR/crSync.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Texture/txTexture.h"

namespace ZQ {

namespace SlotState {
constexpr int32_t Free = 0;
constexpr int32_t Loading = 1;
constexpr int32_t Shown = 2;
}  // namespace SlotState

struct TextureSlot {
    int32_t state = SlotState::Free;
    int32_t size = 0;
    D3D9::Format format = D3D9::Format::Unknown;
    // A free slot keeps the image of its last texture until it is reused: shown again without a read.
    TextureId texture = kNoTexture;
    float priority = 0.0f;
    D3D9::ITexture* device = nullptr;  // null when it could not be made
    int32_t request = -1;
    uint32_t time = 0;  // tick when its read began plus the reload delay
    uint32_t freedFrame = 0;
    uint32_t loadFrame = 0;
};

// The largest mip of a texture of that width the priority warrants: with accurate on, the largest
// level not above twice the boosted priority; off, not above the boosted priority.
uint32_t FittedSize(uint32_t width, float priority, float boost, bool accurate);

// DTM.min_size and DTM.max_size as slot sizes: rounded down to powers of two in 4..4096, the
// smallest at most the largest.
struct SlotSizeRange {
    int32_t smallest, largest;
};
SlotSizeRange GetSlotSizeRange();

// Wanted DXT1 and DXT5 slots of one size, from the DTM. variables.
struct SlotWants {
    int32_t size, dxt1, dxt5;
};
std::vector<SlotWants> GetSlotWants();

// Process-wide values of streaming, set by the script library from the logic thread.
namespace Streaming {
float PriorityBoost();
void SetPriorityBoost(float boost);
bool Accurate();
void SetAccurate(bool on);
// A changed DTM. variable or DTM.Reset: the slots are rebuilt on the device thread's next turn.
void RequestRebuild();
bool RebuildRequested();
// threshold base / boost: priorities below it are not worth requesting.
int32_t PriorityThreshold();
// Bytes of every slot texture's full chain.
uint64_t SlotBytes();
}  // namespace Streaming

// What streaming needs of the layers above, filled at start (tests fill fakes).
struct StreamingHooks {
    // The material whose textures a forced object keeps at full resolution; null: none.
    const Material* (*forcedMaterial)(const void* object) = nullptr;
    // The slot chart: a filled rectangle, a texture in a rectangle, a line of text.
    void (*fill)(float x0, float y0, float x1, float y1, uint32_t colour) = nullptr;
    void (*image)(float x0, float y0, float x1, float y1, D3D9::IBaseTexture* texture) = nullptr;
    void (*text)(float x, float y, const char* text, uint32_t colour) = nullptr;
};
StreamingHooks& GetStreamingHooks();

class CDynamicTextureManager final : public ITextureStreaming, public DeviceLostRestorer, public QAR::StatsSender {
public:
    explicit CDynamicTextureManager(TextureManager& manager);
    ~CDynamicTextureManager() override;

    // ---- ITextureStreaming ----
    D3D9::IBaseTexture* GetTexture(TextureId id) override;
    D3D9::Vec4 GetTextureRemap(TextureId id) override;
    void RequestPriority(TextureId id, float priority) override;
    void Uncache(TextureId id) override;
    void ResetSlots() override;
    void BeginFrame() override;
    void Update() override;
    void Disable() override;
    void Enable() override;
    void SetDebugTextures(bool on) override { m_debugTextures = on; }
    void AddForcedHiResObject(const void* object) override;
    void RemoveForcedHiResObject(const void* object) override;
    TextureId ErrorTextureId() const override { return m_errorTexture; }
    void Flush() override;

    // ---- DeviceLostRestorer: slot textures go with the device and come back empty ----
    void OnLostDevice() override;
    bool OnResetDevice(int pass) override;
    // ---- StatsSender: an empty line ----
    int WriteStats(char* buffer, int size, float secondsSinceLast, bool flag) override;

    // Memory yields for other users of a memory region: a yield gives up the second half of the
    // slots and lends the first bytes of the region through DTMMemoryAlloc; a reclaim takes the
    // region back. Nothing in this engine owns a region to lend (the slots' textures are the
    // device's, not bytes it could hand out), so without SetMemoryRegion a yield never takes place
    // and the requests are only cleared.
    void SetMemoryRegion(void* memory, uint32_t bytes);
    void RequestMemoryYield(int32_t bytes);
    void RequestMemoryReclaim();
    bool MemoryYielded() const { return m_activeCount != -1; }
    void ProcessMemoryRequests();
    // The pool over the yielded region's bytes; null, or false, while nothing is yielded or for a
    // pointer outside the region.
    void* AllocYielded(uint32_t bytes);
    bool FreeYielded(void* pointer);

    // The chart of the slots of one size, through the hooks.
    void DrawStats(float x0, float y0, float x1, float y1, int32_t size);

    void SetDecay(float decay) { m_decay = decay; }
    void SetReloadDelay(int32_t ms) { m_reloadDelay = ms; }
    void SetForceFallbacks(bool on) { m_forceFallbacks = on; }
    void SetForceErrorTexture(bool on) { m_forceError = on; }
    void SetDebugMode(int32_t mode) { m_debugMode = mode; }
    void SetStatsRecord(bool on) { m_statsRecord = on; }
    // Tests inject the tick source (null: the system's).
    void SetClock(uint32_t (*now)()) { m_clock = now; }

    const std::vector<TextureSlot>& Slots() const { return m_slots; }
    int32_t ShownSlot(TextureId id) const { return Lookup(m_shown, id); }
    int32_t LoadingSlot(TextureId id) const { return Lookup(m_loading, id); }
    uint32_t FrameCounter() const { return m_frame; }
    uint32_t ReadsInFlight() const { return m_readsInFlight; }
    bool DebugTextures() const { return m_debugTextures; }
    int32_t DebugMode() const { return m_debugMode; }
    size_t ForcedCount();

private:
    static int32_t Lookup(const std::vector<int32_t>& map, TextureId id) {
        return id >= 0 && size_t(id) < map.size() ? map[size_t(id)] : -1;
    }
    CTextureLowLevel& LowLevel() { return m_manager.LowLevel(); }
    uint32_t Now() const;
    size_t ActiveCount() const;
    void EnsureId(TextureId id);
    uint32_t Fitted(uint32_t width, float priority) const;

    D3D9::ITexture* CreateSlotTexture(D3D9::Format format, int32_t size);
    void AddSlot(D3D9::Format format, int32_t size);
    void PollLoadingSlots();
    void DropUncached();
    void DecayPriorities();
    void CheckRecentLoads(uint32_t now);
    void CollectCandidates(uint32_t now);
    struct SizeClass;
    void PlaceCandidates(uint32_t now);
    struct Candidate;
    bool PlaceInClass(const Candidate& candidate, SizeClass& lists, uint32_t now);
    void MarkInClass(std::vector<int32_t>& table, TextureId id, int32_t slot);
    static int32_t InClass(const std::vector<int32_t>& table, TextureId id);
    int32_t ChooseSlotToLoad(D3D9::Format format, SizeClass& lists);
    void SetFree(int32_t slot);
    void ResetSlot(int32_t slot);
    void StartRead(int32_t slot, TextureId id, uint32_t now);
    void ReadEnded(const TextureSlot& slot);
    void Yield(uint32_t bytes);
    void Reclaim();

    TextureManager& m_manager;
    std::map<int32_t, std::vector<int32_t>, std::greater<int32_t>> m_sizes;  // largest first
    std::vector<float> m_requested;  // -1: not requested this frame
    std::vector<int32_t> m_shown, m_loading;
    std::vector<TextureSlot> m_slots;
    struct Candidate {
        TextureId id;
        float priority;
        uint32_t fitted;  // the size its priority warrants
        // Its entry's format, read with the width: the entries are large and placement asks for
        // the format of every candidate in every size class it fits.
        D3D9::Format format;
    };
    std::vector<Candidate> m_candidates;
    struct SortKey {
        float priority;
        uint32_t at;  // in m_candidates
    };
    std::vector<SortKey> m_sortKeys;
    std::vector<Candidate> m_sorted;
    // Per texture: the slot of the size class under placement showing it, or keeping its image; -1.
    std::vector<int32_t> m_classShown, m_classKept;
    std::vector<TextureId> m_classMarked;  // the entries set for the class, emptied after it
    std::vector<TextureId> m_uncache;
    QAR::CriticalSection m_dtmLock;  // DTMLock: the forced set only
    std::unordered_set<const void*> m_forced;
    float m_decay = 0.95f;
    bool m_debugTextures = false, m_statsRecord = false, m_forceFallbacks = false, m_forceError = false;
    int32_t m_debugMode = 0;
    uint32_t m_frame = 0;
    uint32_t m_readsInFlight = 0;
    uint64_t m_readPixels = 0, m_readBytes = 0;
    int32_t m_reloadDelay = 1000;
    int32_t m_activeCount = -1;  // -1: all slots; part of them while memory is yielded
    uint8_t* m_region = nullptr;  // the yieldable region, as its owner assigned it; none by default
    uint32_t m_regionBytes = 0;
    void* m_pool = nullptr;  // over the yielded bytes while yielded
    uint32_t m_yieldRequest = 0;
    bool m_reclaimRequest = false;
    bool m_yieldDisabled = false;
    TextureId m_errorTexture = kNoTexture;
    TextureId m_whiteTexture = kNoTexture;
    uint32_t (*m_clock)() = nullptr;
};

// The process's streaming manager, null when none was made.
CDynamicTextureManager* GetDynamicTextureManager();
// The factory the texture manager makes its streaming manager with.
std::unique_ptr<ITextureStreaming> CreateDynamicTextureManager(TextureManager& manager);

// The render loop's steps: the slots rebuilt when a rebuild was asked for (and streaming is on),
// and the memory requests; both on the device thread.
void ResetStreamingSlotsIfRequested();
void ProcessStreamingMemoryRequests();

// Memory of the yielded region of the process's streaming manager; null or false while nothing is
// yielded (always, unless a region was assigned).
void* DTMMemoryAlloc(uint32_t bytes);
bool DTMMemoryFree(void* pointer);

}  // namespace ZQ
