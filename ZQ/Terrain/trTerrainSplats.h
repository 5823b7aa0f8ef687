// The terrain's type layers: which types occur in each patch, their weight tiles packed as DXT1
// into shared 1024 x 1024 textures, and the index subsets that draw only the quads a type
// touches, kept in a pool of index-buffer slots handed out by distance to the camera. The
// builder computes subsets into a staging buffer; the device thread uploads them.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVertexBuffer.h"

namespace D3D9 {
class ITexture;
class IDevice;
}

namespace ZQ {

class ITerrainSource;

// The 5 x 5 Gaussian kernel in 1/32768, rounded so that it sums to 32768.
std::array<uint16_t, 25> BuildSplatKernel();

// One DXT1 block of 16 weights (rows of 4): the weight goes into the green bits of both colours.
uint64_t EncodeSplatBlock(const uint8_t weights[16]);

// The slot classes for a blend end distance (metres): sizes in indices and slot counts.
struct SplatSlotClasses {
    static constexpr int32_t kClasses = 7;
    std::array<int32_t, kClasses> size{};
    std::array<int32_t, kClasses> count{};
};
SplatSlotClasses ComputeSplatSlotClasses(float bakedBlendEnd, int32_t patchCount);

// The layer geometry of one patch: 16 x 16 quads over 17 x 17 vertices.
constexpr int32_t kSplatPatchQuads = 16;
constexpr int32_t kSplatWholePatchIndices = kSplatPatchQuads * kSplatPatchQuads * 6;

class TerrainSplats final : public DeviceLostRestorer {
public:
    // device may be null (no tiles, no index buffers: a terrain without a device).
    TerrainSplats(const ITerrainSource& source, int32_t typeCount, RenderDevice* device);
    ~TerrainSplats() override;

    // Device thread: the layers of one patch are computed again; with build false only dropped.
    void UpdatePatchSplats(int32_t column, int32_t row, bool build);
    // Builder: stages the subsets of the patches near the camera (metres).
    void UpdateSplatRegion(float cameraX, float cameraY);
    // Device thread, at the frame set-up: the staged subsets into their slots.
    void UploadSplatIndexBuffers();

    bool SplatTypePresent(int32_t column, int32_t row, int32_t type) const;
    bool SplatUsesSubset(int32_t column, int32_t row, int32_t type) const;
    // The filled slot of the (patch, type); false when none holds it.
    bool FindSplatIndexSlot(int32_t column, int32_t row, int32_t type, IndexBuffer*& buffer, int32_t& count) const;
    // The (patch, type)'s tile, allocated when it has none: its texture and the remap vector.
    D3D9::Vec4 GetSplatTileRemap(int32_t column, int32_t row, int32_t type, D3D9::ITexture*& texture);
    std::string FormatSplatIndexStats(float cameraX, float cameraY) const;

    // The draw lock the splat pass holds while it reads slots and tiles.
    std::recursive_mutex& DrawLock() { return m_drawLock; }

    void ReleaseSplatIndexBuffers();
    void CreateSplatIndexBuffers();
    void OnLostDevice() override { ReleaseSplatIndexBuffers(); }
    bool OnResetDevice(int) override {
        CreateSplatIndexBuffers();
        return true;
    }

    // Weights of the vertices of (patch, type) into out (row stride in bytes); false when the type
    // is nowhere in the patch or its border.
    bool ComputeSplatWeights(int32_t column, int32_t row, int32_t type, uint8_t* out, int32_t stride) const;
    // The quad indices of the weights (n + 1 per row) into out; 0 when they exceed the largest slot.
    int32_t BuildSplatIndices(const uint8_t* weights, uint16_t* out) const;

    // Sizes and counters.
    int32_t GetCellsPerPatch() const { return m_n; }
    int32_t GetTileSize() const { return m_tileSize; }
    int32_t GetTilesPerTexture() const { return m_tilesPerTexture; }
    int32_t GetSplatTextureCount() const { return int32_t(m_textures.size()); }
    int64_t GetSplatTextureBytes() const { return m_textureBytes; }
    uint32_t GetTileNumber(int32_t column, int32_t row, int32_t type) const;
    const SplatSlotClasses& GetClasses() const { return m_classes; }
    // The staged bytes (-1: staging disabled).
    int32_t GetStagingOffset() const;
    int32_t GetSlotKey(int32_t slot) const { return m_slots[size_t(slot)].key; }
    int32_t GetSlotCount() const { return int32_t(m_slots.size()); }

    static constexpr uint32_t kNoTile = 0xFFFFFFFFu;
    static constexpr int32_t kTextureSide = 1024;

private:
    struct Slot {
        int32_t key = -1;
        int32_t count = 0;
        int32_t cls = 0;
        IndexBuffer buffer;
    };
    struct Candidate {
        int32_t slot = 0;
        double distance = 0;
    };
    size_t BitIndex(int32_t column, int32_t row, int32_t type) const;
    bool TestBit(const std::vector<uint32_t>& bits, size_t i) const { return (bits[i >> 5] >> (i & 31)) & 1u; }
    void SetBit(std::vector<uint32_t>& bits, size_t i, bool on);
    void SortReusableSplatSlots(float x, float y, double maxSq);
    double PatchDistanceSq(int32_t key, float x, float y) const;
    bool AllocSplatTile(int32_t column, int32_t row, int32_t type, D3D9::ITexture*& texture, int32_t& x, int32_t& y);
    void WriteTile(D3D9::ITexture* texture, int32_t x, int32_t y);
    bool StageRecord(int32_t key, int32_t count, float cameraX, float cameraY, double rangeSq, bool& sorted);

    const ITerrainSource& m_source;
    RenderDevice* m_device;
    int32_t m_patchesX = 0, m_patchesY = 0, m_typeCount = 0, m_baseType = 0;
    int32_t m_n = 16, m_tileSize = 20, m_tilesPerRow = 51, m_tilesPerTexture = 2601;
    std::array<uint16_t, 25> m_kernel{};
    std::vector<uint32_t> m_present, m_subset;
    std::vector<uint32_t> m_tiles;
    uint32_t m_nextTile = 0;
    std::vector<D3D9::ITexture*> m_textures;
    int64_t m_textureBytes = 0;
    SplatSlotClasses m_classes;
    std::vector<Slot> m_slots;
    std::array<int32_t, SplatSlotClasses::kClasses> m_classStart{};
    std::unordered_map<int32_t, int32_t> m_slotOfKey;
    std::array<std::vector<Candidate>, SplatSlotClasses::kClasses> m_candidates;
    std::vector<uint8_t> m_staging;
    int32_t m_stagingOffset = -1;
    std::vector<uint8_t> m_tileBuffer;
    mutable std::recursive_mutex m_stagingLock;
    std::recursive_mutex m_drawLock;
};

}  // namespace ZQ
