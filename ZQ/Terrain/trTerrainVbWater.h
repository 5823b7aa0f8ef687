// The water half of the terrain's patch geometry: a stream of 25 water vertices per patch (water
// height and a shore value that fades the depth out towards the map's edge) in groups of 4 x 4
// patches, so an aligned 2 x 2 block lies contiguous under the coarse grid; and per patch the
// water triangles under which some terrain lies below the water, as ranges of one shared index
// buffer with a system-memory copy that carries the buffer through growth and device loss.
#pragma once

#include <cstdint>
#include <vector>

#include "ZQ/Device/reBWList.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVertexBuffer.h"

namespace ZQ {

class ITerrainSource;

// A patch's water triangles: the start of its index range, its index count (0: none) and a word
// the terrain renderer keeps at -1.
struct PatchWaterRange {
    int32_t first = 0;
    int32_t count = 0;
    int32_t reserved = -1;
};

namespace WaterVb {
constexpr uint32_t kVerticesPerPatch = 25;
constexpr uint32_t kStride = 4;
constexpr uint32_t kGrowIndices = 10240;
constexpr int32_t kEdgeShore = 2560;     // the shore value on the map's edge
constexpr int32_t kNearEdgeFlag = 0x4000;  // set on vertices within 800 units of the edge
}  // namespace WaterVb

// Distance D of a point to the nearest map edge and the coordinate E along that edge (units). A
// point beyond the far edges counts as on it.
void WaterEdgeDistance(int32_t x, int32_t y, int32_t widthUnits, int32_t heightUnits, int32_t& distance,
                       int32_t& along);
// The shore's width at a coordinate along the edge: between 2000 and 10191 units, varying along it.
int32_t WaterShoreWidth(int32_t along);
// The shore value of a vertex at depth F (units) and edge distance D.
int32_t WaterShoreValue(int32_t depth, int32_t distance, int32_t shoreWidth);
// One water vertex: water height high byte, shore high and low bytes, water height low byte.
void PackWaterVertex(uint16_t water, int32_t shore, uint8_t out[4]);
// The stream index of a patch: bands of 4 patch rows, groups of 4 x 4 patches in Morton order.
int32_t WaterStreamIndexOf(int32_t columns, int32_t row, int32_t column);
// The water triangles of one patch (indices local to its 25 vertices) into out.
void BuildWaterTriangleList(const ITerrainSource& source, int32_t row, int32_t column, std::vector<uint16_t>& out);

class TerrainWaterVb final : public DeviceLostRestorer {
public:
    TerrainWaterVb();
    ~TerrainWaterVb() override;
    TerrainWaterVb(const TerrainWaterVb&) = delete;
    TerrainWaterVb& operator=(const TerrainWaterVb&) = delete;

    // Keeps the patch counts, makes the stream, drops any earlier index buffer and empties the
    // range allocator. False (logged, resource-failure flag set) when the stream cannot be made.
    bool CreateWaterStream(int32_t rows, int32_t columns);
    // The patch's 25 water vertices; a patch outside the terrain is ignored.
    void FillPatchWater(int32_t row, int32_t column, const ITerrainSource& source);
    // The patch's water triangles into a range of the index buffer, recorded in the record; the
    // record's earlier range is given back first.
    void BuildPatchWaterTriangles(int32_t row, int32_t column, const ITerrainSource& source, PatchWaterRange& record);
    // Gives a record's range back (the terrain renderer's destruction); the record keeps no range.
    void ReleaseRange(PatchWaterRange& record);
    // The stream, the index buffer and the system copy go.
    void ReleaseWater();
    int32_t WaterStreamIndex(int32_t row, int32_t column) const { return WaterStreamIndexOf(m_columns, row, column); }

    VertexBuffer& GetStream() { return m_stream; }
    IndexBuffer& GetIndices() { return m_indices; }
    // The index buffer's size in indices (0 until the first triangles).
    uint32_t GetIndexTotal() const { return m_ranges.GetTotal(); }
    const std::vector<uint16_t>& GetSystemCopy() const { return m_system; }
    const BWList& GetRanges() const { return m_ranges; }
    int32_t GetRows() const { return m_rows; }
    int32_t GetColumns() const { return m_columns; }
    uint64_t GetStreamBytes() const { return m_stream.GetByteSize(); }
    uint64_t GetIndexBytes() const { return uint64_t(m_ranges.GetTotal()) * 2; }

    // The index buffer lives in the default pool: released on loss, made again from the copy.
    void OnLostDevice() override;
    bool OnResetDevice(int pass) override;

private:
    bool Contains(int32_t row, int32_t column) const {
        return row >= 0 && column >= 0 && row < m_rows && column < m_columns;
    }
    bool GrowIndexBuffer(uint32_t atLeast);
    bool CreateIndexBuffer(uint32_t total);
    void UploadRange(uint32_t first, uint32_t count);

    int32_t m_rows = 0, m_columns = 0;
    VertexBuffer m_stream{"Water stream"};
    IndexBuffer m_indices;
    std::vector<uint16_t> m_system;
    std::vector<uint16_t> m_scratch;
    BWList m_ranges;
};

}  // namespace ZQ
