// The grass renderer: the packed grass entries of the blocks near the camera become geometry.
// Every kept entry is a copy of its class's mesh, turned, scaled and tinted, baked into a pool of
// fixed-size vertex and index buffers (the grass slots); each run of one material in one slot is
// drawn by a GrassRenderObj filed in the block's quadtree cell. Blocks are built when the culling
// walk reaches them, hidden beyond the grass range, released when the game changes them, and
// their slots are recycled least recently used when the pool runs out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "QAR/crStats.h"
#include "QAR/crSync.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVertexBuffer.h"
#include "ZQ/Scene/reMeshGeometry.h"
#include "ZQ/Terrain/trTerrainSource.h"

namespace ZQ {

class GrassRenderObj;
class Material;
class TerrainQuadTree;

// One grass class as the game's class table lists it: the material of its entity's "idle" state
// (not owned; null: the class draws nothing) and that state's mesh as CPU geometry (null: none).
struct GrassClassSetup {
    Material* material = nullptr;
    std::unique_ptr<MeshGeometry> geometry;
};

// What grass needs of the engine and the world above the terrain; the game engine fills them at
// start, tests with fakes. An empty hook answers the default named.
struct GrassHooks {
    // The grass classes in the order of the game's class table (none).
    std::function<void(std::vector<GrassClassSetup>&)> loadClasses;
    // Drops everything queued for the frames in flight (nothing).
    std::function<void()> clearFrameData;
    // The light set-up's sun direction, pointing from the sun ((0, 0, -1)).
    std::function<void(float out[3])> sunDirection;
    // The factor that turns radius / distance into an on-screen size in pixels (0: no requests).
    std::function<float()> screenSizeFactor;
    // The scene's shadow range in metres (0).
    std::function<float()> shadowRange;
    // The game clock in milliseconds (0).
    std::function<int32_t()> gameClock;
};
GrassHooks& GetGrassHooks();

// A vertex of the grass geometry: 24 bytes (layout in trGrassRenderObj.h).
constexpr uint32_t kGrassVertexBytes = 24;

// One buffer pair of the pool and the block it serves. Bounds are in the block's quantised frame.
class GrassSlot {
public:
    GrassSlot(int32_t maxVertices, int32_t maxIndices, int32_t frame);
    GrassSlot(const GrassSlot&) = delete;
    GrassSlot& operator=(const GrassSlot&) = delete;

    // Frees the slot for another block; the block's place and the last-used stamp stay.
    void Reset();
    // Makes the two buffers once (a failure is logged, flagged on the device and not retried until
    // the buffers are released).
    void CreateBuffers(RenderDevice& device);
    void ReleaseBuffers();
    // The bounds of another slot of the same block.
    void CopyBounds(const GrassSlot& from);

    bool free = true;
    int32_t bx = 0, by = 0;
    bool hidden = false;
    IndexBuffer indexBuffer;
    VertexBuffer vertexBuffer{"GrassSlot"};
    float centre[3] = {}, radius = 0;
    float boxMin[3] = {}, boxMax[3] = {};
    int32_t usedVertices = 0, usedIndices = 0;
    int32_t maxVertices = 0, maxIndices = 0;
    bool boundsValid = false;
    bool buffersCreated = false;
    std::vector<GrassRenderObj*> renderObjects;  // the block's objects, not owned
    int32_t lastUsed = 0;
};

// The per-block frame that maps the block's instance cube into [-59.95, 59.95]: q = (p - centre) x
// scale, p in block-local metres.
struct GrassFrame {
    float centre[3] = {};
    float scale = 1;
};

// A class's geometry with the up-facing flag of every vertex (meshes without tangent frame).
struct GrassClassGeometry {
    MeshGeometry mesh;
    std::vector<uint8_t> upFacing;
};

// The two assembly blocks a slot's contents are built in before they are sent to its buffers.
struct GrassScratch {
    std::vector<uint8_t> vertices;   // maxVertices x 24 bytes
    std::vector<uint16_t> indices;   // maxIndices
};

class GrassRenderer final : public QAR::StatsSender, public DeviceLostRestorer {
public:
    static constexpr int32_t kStatsOrder = 550;
    // A slot's vertices are addressed by 16-bit indices: 65536 vertices of 24 bytes.
    static constexpr int32_t kMaxVertexBufferKb = 1536;

    // Device thread. The slots, the vertex declaration and the class table are made here.
    GrassRenderer(ITerrainSource& model, RenderDevice& device, TerrainQuadTree& quadTree);
    ~GrassRenderer() override;
    GrassRenderer(const GrassRenderer&) = delete;
    GrassRenderer& operator=(const GrassRenderer&) = delete;

    // Building thread, from the culling walk: builds the block or refreshes the one built.
    void BuildBlock(int32_t bx, int32_t by, float distance);
    // Hides the built blocks of size x size from (column, row); their geometry stays.
    void HideBlocks(int32_t column, int32_t row, int32_t size);
    // Frees every slot of the block; its objects leave the quadtree and are deleted, through the
    // collector when deferred.
    void ReleaseBlock(int32_t bx, int32_t by, bool deferred);
    // Building thread, once a frame: the blocks the game marked changed are released.
    void ProcessDirtyBlocks();
    // Device thread, once a frame: last-used stamps from the drawn objects; the pool made again
    // when the buffer sizes changed.
    void ResizeSlots();

    void OnLostDevice() override;
    bool OnResetDevice(int pass) override;
    int WriteStats(char* buffer, int size, float secondsSinceLast, bool flag) override;

    // Inspection.
    const std::vector<std::unique_ptr<GrassSlot>>& GetSlots() const { return m_slots; }
    int32_t GetGroupCount() const { return int32_t(m_groups.size()); }
    int32_t GetGroupOf(int32_t classIndex) const;
    const GrassClassGeometry* GetClassGeometry(int32_t classIndex) const;
    D3D9::IVertexDeclaration* GetDeclaration() const { return m_declaration; }
    const GrassScratch& GetScratch() const { return m_scratch; }
    // The frame the last build chose.
    const GrassFrame& GetLastFrame() const { return m_lastFrame; }
    ITerrainSource& GetModel() const { return m_model; }

    // The group of a material: the first whose diffuse and normal maps, blend mode and flags 0x1,
    // 0x2, 0x8, 0x40 and 0x200 match, else a new one.
    int32_t GetOrAddGroup(Material* material);
    // Two materials draw in one group.
    static bool MaterialsMatch(const Material& a, const Material& b);
    // A free slot, else the oldest one not used this frame (its block released), else null.
    GrassSlot* AcquireSlot();
    // The density hash of a packed entry (0..4095).
    static uint32_t DensityHash(uint32_t entry);
    // The block frame for a box of positions (units; hasHeights: z counts).
    static GrassFrame MakeFrame(const float boxMin[3], const float boxMax[3], bool hasHeights);

private:
    struct ClassEntry {
        bool drawn = false;  // the class has a material (a group)
        uint8_t group = 0;
        std::unique_ptr<GrassClassGeometry> geometry;
    };
    QAR::CriticalSection& Lock() const;
    void LoadClasses();
    void AllocatePool();
    void DestroyPool();
    void CreateDeclaration();
    bool RefreshBuilt(int32_t bx, int32_t by, float distance);
    // Builds the kept instances into slots; false when nothing was made.
    void BakeGroups(int32_t bx, int32_t by, float distance, const GrassFrame& frame, float meshRadius);
    void SendScratch(GrassSlot& slot);
    void LinkSlotRenderObjs(GrassSlot& slot, const std::vector<GrassRenderObj*>& objects);
    int32_t Frame() const;

    ITerrainSource& m_model;
    RenderDevice& m_device;
    TerrainQuadTree& m_quadTree;
    mutable QAR::CriticalSection m_ownLock;  // when the source has no grass lock
    std::vector<ClassEntry> m_classes;
    std::vector<Material*> m_groups;
    std::vector<std::unique_ptr<GrassSlot>> m_slots;
    D3D9::IVertexDeclaration* m_declaration = nullptr;
    int32_t m_savedVertexKb = 0, m_savedIndexKb = 0;
    GrassScratch m_scratch;
    std::vector<std::vector<GrassInstance>> m_groupInstances;
    std::vector<uint32_t> m_entries;
    GrassFrame m_lastFrame;
};

// The vertices and indices of a slot for buffers of the given sizes (kilobytes; the vertex size
// counts as at most 1536).
int32_t GrassSlotMaxVertices(int32_t vertexKb);
int32_t GrassSlotMaxIndices(int32_t indexKb);

}  // namespace ZQ
