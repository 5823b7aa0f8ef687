// Distant objects of billboarded classes drawn as camera-facing quads from the billboard atlas.
// The realm is cut into cells of patches; the frame-building thread rebuilds the cells whose
// objects changed into a CPU copy of one shared vertex pool and queues the changes; the device
// thread uploads them before drawing the cells under the view's visible terrain.
#pragma once

#include <atomic>

#include <cstdint>
#include <mutex>
#include <vector>

#include "QAR/crPoint.h"
#include "ZQ/Device/reBWList.h"
#include "ZQ/Device/reVertexBuffer.h"
#include "ZQ/Shader/reShader.h"

namespace VYK {
class Entity;
}

namespace ZQ {

struct SceneView;

inline constexpr char kBillboardObjectShader[] = "shaders/ZQ/bbobject.fx";

// The billboard effect's own parameters, looked up by name.
class BillboardShaderData final : public IShaderData {
public:
    void Bind(Shader* shader) override;
    bool IsOwnedByShader() const override { return true; }
    D3D9::EffectHandle diffuseMap{}, normalMap{}, distanceModifier{}, patchOffset{};
};

// One stream of 24 bytes: the quad centre relative to the cell and the fade word, the turned
// corner and the signed half width, the atlas coordinate in 1/8192, the colour and heading byte.
struct BillboardVertex {
    int16_t pos[4];
    int16_t corner[4];
    int16_t uv[2];
    uint8_t color[4];
};
static_assert(sizeof(BillboardVertex) == 24, "the effect reads a 24-byte vertex");

// What a cell rebuild reads of one map object of a billboarded class (positions in engine units,
// angle in arc-minutes, axis at 4096).
struct BillboardObjectFacts {
    const VYK::Entity* entity = nullptr;  // the shapeshifter entity, else the class entity
    int32_t billboardValue = -1;          // the entity's: state x 65536 + atlas slot; below 0 none
    int32_t fadePacked = 0;               // fade distance x 64 + jitter
    QAR::Point visualPos;
    int32_t visualAngle = 0;
    QAR::Point axis{0, 0, 4096};
    int32_t worldScale = 100;           // percent
    uint32_t colorModifier = 0x64646464;  // 0xAARRGGBB
};

// The world as the billboards read it on the frame-building thread.
class IBillboardWorld {
public:
    // The realm map's changed box, reset by the call; false when nothing changed.
    virtual bool TakeBillboardDirtyBox(QAR::Box& out) = 0;
    // The map objects inside the box carrying both efVisible and efHasBillboard, in map order.
    virtual void CollectBillboardObjects(const QAR::Box& box, std::vector<BillboardObjectFacts>& out) = 0;
    // The box of an entity state in engine units; false for a state the entity lacks.
    virtual bool GetBillboardStateBox(const VYK::Entity* entity, int32_t state, QAR::Point& min, QAR::Point& max) = 0;

protected:
    ~IBillboardWorld() = default;
};

// The terrain grid and the view's visible patch records.
class IBillboardTerrain {
public:
    // False without a terrain.
    virtual bool GetPatchGrid(int32_t& widthUnits, int32_t& patchesPerRow, int32_t& patchesPerColumn) = 0;
    // A visible patch record: its low corner and edge, in patches; false for a foreign record.
    virtual bool DescribeVisiblePatch(const void* record, int32_t& column, int32_t& row, int32_t& size) = 0;

protected:
    ~IBillboardTerrain() = default;
};

// The world and the terrain the billboards read: the game engine installs the world, the
// terrain side its grid (null: none; the mesh service then keeps billboards off).
IBillboardWorld* GetBillboardWorld();
void SetBillboardWorld(IBillboardWorld* world);
IBillboardTerrain* GetBillboardTerrain();
void SetBillboardTerrain(IBillboardTerrain* terrain);

// What every billboard renderer of the process drew: the cells and the quads in them, one count
// per pass a cell went through (the closing log line of the mesh service reports them).
struct BillboardDrawCounts {
    uint64_t cells = 0, quads = 0;
};
BillboardDrawCounts GetBillboardDrawCounts();

// Pure steps of the quad builder, shared with the tests and the benchmark.
namespace Billboards {
constexpr uint32_t kMinPoolGrowth = 10240;
constexpr uint32_t kMaxCellQuads = 16384;  // 16-bit indices address four vertices a quad
constexpr int32_t kAtlasSlots = 128;
constexpr int32_t kMaxPatchesPerCell = 10;

// The byte the effect picks the atlas view by; heading in whole degrees.
uint8_t HeadingByte(int32_t heading);
// The fade range of a packed value; -1 (none) for a packed 0.
int32_t UnpackFade(int32_t packed);
// zq.TerrainPatchesPerBbPatch kept to 1..10.
int32_t PatchesPerCell();
// The four vertices of one object; false when it takes no quad (no slot, slot outside the atlas,
// no fade range, no box of its state).
bool BuildQuad(IBillboardWorld& world, const BillboardObjectFacts& object, const QAR::Point& cellOrigin,
               BillboardVertex out[4]);
// The six indices of every quad up to count.
void FillQuadIndices(uint16_t* out, uint32_t quads);
// The passes drawn: 3 in a shadow view; 2 (with more than two passes) then 1 in two-pass mode;
// else 4 at quality 0, 0 otherwise.
std::vector<int32_t> ChoosePasses(bool shadowView, bool twoPass, int32_t passCount, int32_t quality);
// 100 x (1.1 / (c + 0.1))^2, c the cosine of the pitch of the forward direction.
float DistanceModifier(const float forward[3]);
}  // namespace Billboards

class BillboardObjectRenderer {
public:
    struct Cell {
        uint32_t start = 0;
        uint32_t quads = 0;
    };
    struct CellUpdate {
        int32_t column, row;
        uint32_t start, quads;
    };

    BillboardObjectRenderer(IBillboardWorld& world, IBillboardTerrain& terrain);
    ~BillboardObjectRenderer();
    BillboardObjectRenderer(const BillboardObjectRenderer&) = delete;
    BillboardObjectRenderer& operator=(const BillboardObjectRenderer&) = delete;

    // The grid of the current terrain, emptied (an earlier one released first). False without a
    // terrain. The caller loads the index and the textures.
    bool Init();
    void Release();
    bool HasGrid() const { return m_pool != nullptr; }

    // Frame-building thread: every cell under the map's changed box is rebuilt.
    void UpdateVisibleCells();
    void RebuildCell(int32_t cellSize, int32_t column, int32_t row);
    // Device thread: the pending uploads and cell updates applied.
    void BuildBuffers();
    // Device thread: the view's cells drawn with the billboard effect, in the passes of its kind.
    // The atlas textures are the caller's (null: nothing drawn); normal is the view's normal
    // texture (the reflection pass's own for a reflection view; unused in a shadow view).
    void Render(SceneView& view, D3D9::IBaseTexture* colour, D3D9::IBaseTexture* normal);
    // Device thread: the cells under the view's visible patches, each once, in patch order.
    void CollectDrawCells(const std::vector<const void*>& visiblePatches, std::vector<int32_t>& cells);

    int32_t GetGridWidth() const { return m_gridWidth; }
    int32_t GetGridHeight() const { return m_gridHeight; }
    int32_t GetCellSize() const { return m_cellSize; }
    const Cell& GetCell(int32_t index) const { return m_cells[size_t(index)]; }
    uint32_t GetLargestCell() const { return m_largestCell; }
    uint32_t GetPoolCapacity() const;
    const std::vector<BillboardVertex>& GetCpuCopy() const { return m_cpu; }
    VertexBuffer& GetVertexBuffer() { return m_vertices; }
    IndexBuffer& GetIndexBuffer() { return m_indices; }

private:
    void QueueCell(int32_t column, int32_t row, uint32_t start, uint32_t quads);
    bool CreateIndexBuffer(uint32_t quads);
    bool CreateVertexBuffer(uint32_t vertices);
    void Upload(uint32_t first, uint32_t count);
    void DrawCells(SceneView& view, Shader& shader);

    IBillboardWorld& m_world;
    IBillboardTerrain& m_terrain;
    int32_t m_gridWidth = 0, m_gridHeight = 0, m_patchesPerCell = 4, m_cellSize = 0;
    std::vector<Cell> m_cells;             // device side, as applied
    std::vector<uint32_t> m_cellRanges;    // builder side: the range each cell holds, or kNoRange
    std::vector<uint8_t> m_drawn;
    std::mutex m_lock;                     // the pool, the CPU copy's size and the pending lists
    BWList* m_pool = nullptr;
    std::vector<BillboardVertex> m_cpu;
    std::vector<std::pair<uint32_t, uint32_t>> m_pendingUploads;  // first vertex, vertices
    std::vector<CellUpdate> m_pendingCells;
    uint32_t m_largestCell = 0;
    // A grid that replaced another starts empty while the map's objects are already placed: its
    // first update builds every cell, whatever the map's changed box still holds.
    std::atomic<bool> m_buildAll{false};
    // What this grid drew, logged when it goes: a world change or a load replaces the grid, and the
    // line of each tells whether billboards drew before and after it.
    std::atomic<uint64_t> m_cellsDrawn{0}, m_quadsDrawn{0};
    std::vector<BillboardObjectFacts> m_scratch;
    VertexBuffer m_vertices{"billboards"};
    IndexBuffer m_indices;
    uint32_t m_indexQuads = 0;
    D3D9::IVertexDeclaration* m_declaration = nullptr;
    QAR::RCPtr<Shader> m_shader;
    bool m_shaderTried = false;
    std::vector<int32_t> m_drawList;
};

}  // namespace ZQ
