// The spatial index of the renderer-side terrain: a complete quadtree over the terrain's patches
// (16 x 16 sample intervals, 32 m) with the height range of every node, walked once per view to
// list the visible patches and level-of-detail blocks front to back; the render-object cells that
// object culling visits; and a pyramid of bits over 800-unit cells telling where terrain lies below
// (1) or above (2) the water surface.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "QAR/crPoint.h"
#include "ZQ/Device/reView.h"

namespace ZQ {

class IRenderObj;
class ITerrainSource;

// One entry of a view's visible patch list.
struct VisiblePatch {
    int32_t column = 0, row = 0;  // patches, the block's low corner
    float minHeight = 0, maxHeight = 0;  // metres
    float distanceSq = 0;  // m², 2D, from the view's reference point to the block's rectangle
    uint32_t planeMask = 0x0FFFFFFF;
    int32_t size = 1;  // block edge in patches: 1, 2, 4, 8 or 16
    uint8_t flags = 0;  // VisiblePatchFlag
};

namespace VisiblePatchFlag {
constexpr uint8_t Drawn = 1;  // a block the walk chose (else only a neighbour)
constexpr uint8_t Near = 2;   // within the view's shadow range
}  // namespace VisiblePatchFlag

// What the walk needs of a view.
struct TerrainWalkView {
    const PlaneSet* planes = nullptr;
    float referenceX = 0, referenceY = 0;  // metres
    float shadowRange = 0;  // metres
    bool reflection = false;
    bool normalPass = true;
    // The reflection view's unmirrored camera (metres) and the reflection plane's height.
    float cameraX = 0, cameraY = 0, cameraZ = 0;
    float reflectionWaterHeight = 0;
    // The horizon water's level in units.
    int32_t horizonWaterLevel = 0;
};

class TerrainQuadTree {
public:
    struct Node {
        float minHeight = 0, maxHeight = 0;
        bool drawnAsBlock = false;
    };

    explicit TerrainQuadTree(const ITerrainSource& source);
    ~TerrainQuadTree();
    TerrainQuadTree(const TerrainQuadTree&) = delete;
    TerrainQuadTree& operator=(const TerrainQuadTree&) = delete;

    // Fills out with the view's visible patches. Walks of different views must not overlap.
    void CollectVisible(const TerrainWalkView& view, std::vector<VisiblePatch>& out);
    // Widens the node heights over a changed box (units); never narrows them.
    void UpdateNodeHeights(const QAR::Box& box);
    // Rebuilds the cell bits over a box (units).
    void UpdateCellBits(const QAR::Box& box);

    // Whether some cell of the rectangle (units) holds the bit value.
    bool AnyCellBit(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t bit) const;
    // The under-water bit of the coarse cell under a point (units).
    bool TestCellBit(int32_t x, int32_t y) const;
    // The dry (2) or under-water (1) bit of the cell of a block of 2^log2Size patches.
    bool TestPatchCellBit(int32_t row, int32_t column, int32_t log2Size, bool dry) const;

    // Object cells. The object's cell code names its cell and index; -1 is unfiled.
    void PlaceObject(float x, float y, IRenderObj* object);
    void RemoveObject(IRenderObj* object);
    // Empties every cell without the lock; only while no frame is built.
    void ClearObjectCells();
    void CopyCell(int32_t column, int32_t row, std::vector<IRenderObj*>& out) const;
    size_t CellSize(int32_t column, int32_t row) const;

    // Sizes and state, for the terrain and the tests.
    int32_t GetLevels() const { return m_levels; }
    int32_t GetNodeCount() const { return int32_t(m_nodes.size()); }
    int32_t GetSide() const { return m_side; }
    int32_t GetSpan() const { return m_span; }
    int32_t GetWorldSize() const { return m_worldSize; }
    int32_t GetPatchColumns() const { return m_patchColumns; }
    int32_t GetPatchRows() const { return m_patchRows; }
    int32_t GetCellWidth() const { return m_cellWidth; }
    int32_t GetCellHeight() const { return m_cellHeight; }
    int32_t GetBitLevels() const { return m_bitLevels; }
    const Node& GetNode(int32_t k) const { return m_nodes[size_t(k)]; }
    uint8_t GetCellBits(int32_t level, int32_t cx, int32_t cy) const;
    // The walk's index of a patch: -1 not listed, side² covered by a block, else its record.
    int32_t GetPatchListIndex(int32_t column, int32_t row) const {
        return m_patchListIndex[size_t(row) * size_t(m_side) + size_t(column)];
    }

    static constexpr int32_t kMaxCellObjects = 65534;
    static constexpr int32_t kPatchLevel = 2;
    static constexpr int32_t kMaxBitLevels = 7;

private:
    struct Walk;
    void BuildHeights(int32_t k, int32_t depth, int32_t column, int32_t row, int32_t extent);
    void UpdateHeights(int32_t k, int32_t depth, int32_t column, int32_t row, int32_t extent, int32_t x0, int32_t y0,
                       int32_t x1, int32_t y1);
    void WalkNode(Walk& walk, int32_t k, AABox box, uint32_t mask, int32_t column, int32_t row, int32_t extent,
                  bool forced);
    void AddBlock(Walk& walk, int32_t c, int32_t r, int32_t s, uint32_t mask, float minH, float maxH);
    bool ReflectionPasses(const Walk& walk, const AABox& box) const;
    void SetLeafRange(Node& node, uint32_t lo, uint32_t hi) const;

    const ITerrainSource& m_source;
    mutable std::recursive_mutex m_lock;
    std::vector<Node> m_nodes;
    int32_t m_levels = 1;
    int32_t m_side = 1;
    int32_t m_patchColumns = 0, m_patchRows = 0;
    int32_t m_widthSamples = 0, m_heightSamples = 0;
    std::vector<int32_t> m_patchListIndex;
    std::vector<std::vector<IRenderObj*>> m_cells;
    int32_t m_worldSize = 0;
    int32_t m_span = 1;
    int32_t m_cellWidth = 0, m_cellHeight = 0;
    int32_t m_bitLevels = 0;
    std::vector<uint8_t> m_bits[kMaxBitLevels];
};

// A float to int32 that saturates; no number gives 0.
int32_t SaturateToInt(double v);

}  // namespace ZQ
