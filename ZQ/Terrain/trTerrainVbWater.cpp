// The water stream and the per-patch water triangles.
#include "ZQ/Terrain/trTerrainVbWater.h"

#include <algorithm>
#include <cstring>

#include "ZQ/Device/reLog.h"
#include "ZQ/Terrain/trTerrainSource.h"

namespace ZQ {

namespace {

// The log lines name the module and place of the terrain's buffer creations.
constexpr char kWaterVbModule[] = "trTerrainVb";
constexpr int kWaterStreamLine = 780;
constexpr int kWaterIndexLine = 944;
constexpr uint8_t kWaterRestorePass = 1;
// A patch spans four cells of 800 units, so it carries 5 x 5 water vertices and its last row and
// column lie on the first ones of the next patch.
constexpr int32_t kWaterVbPatchUnits = 3200, kWaterVbCell = 800;

// Morton spread of a coordinate inside a group of 4: bit 0 -> 1, bit 1 -> 4.
constexpr int32_t kWaterMortonSpread[4] = {0, 1, 4, 5};

// Rounds a count that is not negative up to a multiple of 4: 5 gives 8, 8 stays 8. The stream is
// laid out in whole groups of 4 x 4 patches, so grid sizes are padded this way.
int32_t WaterRoundUp4(int32_t n) { return (n + 3) & ~3; }

// A water map sample by its index (800-unit cells).
int32_t WaterMapSample(const ITerrainSource& source, int32_t i, int32_t j) {
    return int32_t(source.SampleWaterHeight(i * kWaterVbCell, j * kWaterVbCell));
}

// Whether a visible height sample of the quad's triangle lies below the level: samples (q, j) of
// the quad's 5 x 5 with q <= j (lower) or q >= j (upper). Samples past the map's last row or
// column read the last one.
bool AnyWaterSampleBelow(const ITerrainSource& source, int32_t sampleRow, int32_t sampleColumn, int32_t level,
                    bool lower) {
    const uint16_t* heights = source.GetVisibleHeights();
    const int32_t w = source.GetWidthSamples(), h = source.GetHeightSamples();
    // Without a height map the answer is false for both triangles, so the patch gets no water
    // triangles.
    if (!heights || w <= 0 || h <= 0) return false;
    for (int32_t j = 0; j <= 4; ++j) {
        const int32_t y = std::min(sampleRow + j, h - 1);
        for (int32_t q = 0; q <= 4; ++q) {
            // Samples on the diagonal (q == j) count for both triangles, since both touch it; each
            // triangle tests 15 of the 25 samples.
            if (lower ? q > j : q < j) continue;
            const int32_t x = std::min(sampleColumn + q, w - 1);
            if (int32_t(heights[size_t(y) * size_t(w) + size_t(x)]) < level) return true;
        }
    }
    return false;
}

}  // namespace

void WaterEdgeDistance(int32_t x, int32_t y, int32_t widthUnits, int32_t heightUnits, int32_t& distance,
                       int32_t& along) {
    // Start value for the search: an edge must be nearer than 100000 units to be taken, otherwise
    // along stays 0. The comparison is strict, so on a tie the edge tried first wins. For x = 800,
    // y = 3200 on a large map the result is distance 800, along 3200.
    distance = 100000;
    along = 0;
    const auto closer = [&](int32_t d, int32_t e) {
        if (d < distance) distance = d, along = e;
    };
    closer(x, y);
    closer(y, x);
    closer(widthUnits - x, y);
    closer(heightUnits - y, x);
    // A patch grid wider than the map's extent would put vertices beyond its far edge.
    distance = std::max(distance, 0);
}

// Varies the shore's width along an edge, interpolating between values placed every 8192 units.
// The next value n equals b of the following stretch, so the width has no jump there. For along =
// 4096, b is 0 and n is 1549, giving 774 + 2000 = 2774. For along of zero or more the result is at
// least 2000, so it can serve as a divisor in WaterShoreValue.
int32_t WaterShoreWidth(int32_t along) {
    const int32_t b = ((along / 8192) * 1549) & 0x1FFF;
    const int32_t n = (b + 1549) & 0x1FFF;
    return b + ((n - b) * (along % 8192)) / 8192 + 2000;
}

// Blends from kEdgeShore at the map's edge (m = 0) to the plain depth at shoreWidth and beyond,
// where the division cancels out. Vertices within one cell of the edge, 800 units included, also
// get kNearEdgeFlag added.
int32_t WaterShoreValue(int32_t depth, int32_t distance, int32_t shoreWidth) {
    const int32_t m = std::min(distance, shoreWidth);
    int32_t v = (depth - WaterVb::kEdgeShore) * m / shoreWidth + WaterVb::kEdgeShore;
    if (m <= 800) v += WaterVb::kNearEdgeFlag;
    return v;
}

// The two halves of the water height enclose the shore value: water 0x1234 with shore 0x0567 is
// stored as 12 05 67 34. Only the low 16 bits of shore are kept.
void PackWaterVertex(uint16_t water, int32_t shore, uint8_t out[4]) {
    out[0] = uint8_t(water >> 8);
    out[1] = uint8_t((shore >> 8) & 0xFF);
    out[2] = uint8_t(shore & 0xFF);
    out[3] = uint8_t(water & 0xFF);
}

// Counts whole rows of 4 x 4 groups, then groups in the row, then the Morton place inside the
// group. With 10 columns (padded to 12), row 5, column 6 gives 48 + 16 + 2 + 4 = 70.
// CreateWaterStream must pad its size the same way, or patches at the far edges would index past
// the buffer.
int32_t WaterStreamIndexOf(int32_t columns, int32_t row, int32_t column) {
    return WaterRoundUp4(columns) * 4 * (row >> 2) + 16 * (column >> 2) + kWaterMortonSpread[row & 3] * 2 + kWaterMortonSpread[column & 3];
}

void BuildWaterTriangleList(const ITerrainSource& source, int32_t row, int32_t column, std::vector<uint16_t>& out) {
    out.clear();
    for (int32_t r = 0; r < 4; ++r) {
        for (int32_t i = 0; i < 4; ++i) {
            const int32_t wx = 4 * column + i, wy = 4 * row + r;
            const int32_t w00 = WaterMapSample(source, wx, wy), w10 = WaterMapSample(source, wx + 1, wy);
            const int32_t w01 = WaterMapSample(source, wx, wy + 1), w11 = WaterMapSample(source, wx + 1, wy + 1);
            // Terrain heights are sampled four times as densely as water: 16 steps per patch side,
            // 4 per water cell.
            const int32_t sampleRow = 16 * row + 4 * r, sampleColumn = 16 * column + 4 * i;
            // Indices count within the patch's own 25 vertices, in the order FillPatchWater writes
            // them, so drawing needs the patch's first vertex as base. For r = 1, i = 2, a is 7
            // and the triangles are 12, 7, 13 and 13, 7, 8.
            const uint16_t a = uint16_t(5 * r + i);
            // The level is the highest of the triangle's three corners, so a triangle is dropped
            // only when no terrain sample under it lies below that; a sample equal to the level
            // does not count.
            if (AnyWaterSampleBelow(source, sampleRow, sampleColumn, std::max({w00, w01, w11}), true))
                out.insert(out.end(), {uint16_t(a + 5), a, uint16_t(a + 6)});
            if (AnyWaterSampleBelow(source, sampleRow, sampleColumn, std::max({w00, w10, w11}), false))
                out.insert(out.end(), {uint16_t(a + 6), a, uint16_t(a + 1)});
        }
    }
}

// ---- TerrainWaterVb ----

TerrainWaterVb::TerrainWaterVb() : DeviceLostRestorer(kWaterRestorePass) {}

TerrainWaterVb::~TerrainWaterVb() { ReleaseWater(); }

// Starts over with an empty index pool: ranges recorded before this call no longer refer to live
// indices. No index buffer is made here; the first patch with triangles causes it to grow. An
// empty grid succeeds without a stream.
bool TerrainWaterVb::CreateWaterStream(int32_t rows, int32_t columns) {
    m_rows = std::max(rows, 0);
    m_columns = std::max(columns, 0);
    m_stream.Release();
    m_indices.Release();
    m_system.clear();
    m_ranges.Clear();
    // Computed in 64 bits so that an oversized grid is caught by the check below instead of
    // wrapping.
    const uint64_t vertices = uint64_t(WaterRoundUp4(m_columns)) * uint64_t(WaterRoundUp4(m_rows)) * WaterVb::kVerticesPerPatch;
    const uint64_t bytes = vertices * WaterVb::kStride;
    RenderDevice* rd = RenderDevice::Get();
    D3D9::IVertexBuffer* buffer = nullptr;
    if (vertices == 0) return true;
    if (bytes > UINT32_MAX || !rd) {
        // The device would refuse it; it is reported as a refusal is.
        LogRenderError(D3D9::Result::Ok, "%s(%d): Failed to allocate %s %s vertex buffer (%u Kb)", kWaterVbModule, kWaterStreamLine,
                       "MANAGED", "WRITEONLY", uint32_t(std::min<uint64_t>(bytes >> 10, UINT32_MAX)));
        if (rd) rd->SetResourceFailure();
        return false;
    }
    // A managed buffer survives a device reset, which is why OnLostDevice leaves the stream alone.
    if (!rd->CreateDefaultVertexBuffer(buffer, uint32_t(bytes), D3D9::Usage::WriteOnly, D3D9::Pool::Managed, kWaterVbModule,
                                       kWaterStreamLine))
        return false;
    m_stream.Attach(buffer, 0, uint32_t(vertices), WaterVb::kStride);
    (void)buffer->Release();  // the handle holds its own reference
    return true;
}

void TerrainWaterVb::FillPatchWater(int32_t row, int32_t column, const ITerrainSource& source) {
    if (!Contains(row, column) || !m_stream.GetDeviceBuffer()) return;
    const uint32_t first = uint32_t(WaterStreamIndex(row, column)) * WaterVb::kVerticesPerPatch;
    auto* out = static_cast<uint8_t*>(m_stream.Lock(first, WaterVb::kVerticesPerPatch, LockMode::NoOverwrite));
    if (!out) return;  // the handle logged the failed lock
    const int32_t width = source.GetWidthUnits(), height = source.GetHeightUnits();
    for (int32_t k = 0; k < 5; ++k) {
        for (int32_t q = 0; q < 5; ++q) {
            // Border vertices are stored once per adjoining patch, computed from the same world
            // position so that they match. A change of water or terrain on a border therefore
            // needs the patches on both sides filled again.
            const int32_t x = column * kWaterVbPatchUnits + q * kWaterVbCell, y = row * kWaterVbPatchUnits + k * kWaterVbCell;
            const int32_t t = WaterMapSample(source, column * 4 + q, row * 4 + k);
            // Terrain above the water counts as depth 0.
            const int32_t depth = std::max(t - int32_t(source.SampleVisibleHeight(x, y)), 0);
            int32_t distance = 0, along = 0;
            WaterEdgeDistance(x, y, width, height, distance, along);
            const int32_t shore = WaterShoreValue(depth, distance, WaterShoreWidth(along));
            PackWaterVertex(uint16_t(t), shore, out + size_t(5 * k + q) * WaterVb::kStride);
        }
    }
    m_stream.Unlock();
}

void TerrainWaterVb::BuildPatchWaterTriangles(int32_t row, int32_t column, const ITerrainSource& source,
                                              PatchWaterRange& record) {
    if (!Contains(row, column)) return;
    BuildWaterTriangleList(source, row, column, m_scratch);
    // The old range goes back before the new one is requested, so its room can be reused. From
    // here on the record stays empty if there are no triangles or no room can be had.
    ReleaseRange(record);
    const uint32_t size = uint32_t(m_scratch.size());
    if (size == 0) return;
    uint32_t start = 0;
    if (!m_ranges.Allocate(size, start)) {
        if (!GrowIndexBuffer(size) || !m_ranges.Allocate(size, start)) return;
    }
    record.first = int32_t(start);
    record.count = int32_t(size);
    // The system copy is written first because UploadRange reads from it, and because it is what
    // refills the buffer after a device loss.
    std::memcpy(m_system.data() + start, m_scratch.data(), size_t(size) * 2);
    UploadRange(start, size);
}

// A count of 0 marks a record without a range, so releasing the same record twice does nothing the
// second time.
void TerrainWaterVb::ReleaseRange(PatchWaterRange& record) {
    if (record.count > 0) m_ranges.Release(uint32_t(record.first));
    record.first = 0;
    record.count = 0;
}

void TerrainWaterVb::ReleaseWater() {
    m_stream.Release();
    m_indices.Release();
    m_system.clear();
    m_system.shrink_to_fit();
    m_ranges.Clear();
}

bool TerrainWaterVb::GrowIndexBuffer(uint32_t atLeast) {
    const uint32_t step = std::max(atLeast, WaterVb::kGrowIndices);
    const uint32_t total = m_ranges.GetTotal();
    // Indices address a 32-bit byte range of the buffer.
    if (uint64_t(total) + step > UINT32_MAX / 2) return false;
    // The new buffer comes first: if it is refused, the old buffer, the ranges and the system copy
    // are unchanged.
    if (!CreateIndexBuffer(total + step)) return false;
    if (!m_ranges.Grow(step)) return false;
    m_system.resize(size_t(total) + step, 0);
    // The new buffer starts without contents, so the old indices are sent again at the same
    // positions and existing records stay valid.
    UploadRange(0, total);
    return true;
}

bool TerrainWaterVb::CreateIndexBuffer(uint32_t total) {
    RenderDevice* rd = RenderDevice::Get();
    D3D9::IIndexBuffer* buffer = nullptr;
    if (!rd || !rd->CreateDefaultIndexBuffer(buffer, total, D3D9::Usage::WriteOnly, D3D9::Pool::Default, kWaterVbModule,
                                             kWaterIndexLine))
        return false;
    m_indices.Attach(buffer, 0, total);
    (void)buffer->Release();  // the handle holds its own reference
    return true;
}

void TerrainWaterVb::UploadRange(uint32_t first, uint32_t count) {
    // While the device is lost there is no buffer; the indices then wait in m_system until
    // OnResetDevice uploads them.
    if (count == 0 || !m_indices.GetDeviceBuffer()) return;
    void* out = m_indices.Lock(first, count, LockMode::NoOverwrite);
    if (!out) return;  // the handle logged the failed lock
    std::memcpy(out, m_system.data() + first, size_t(count) * 2);
    m_indices.Unlock();
}

// Direct3D 9 cannot reset while DEFAULT-pool resources exist. The ranges and the system copy are
// kept for the rebuild.
void TerrainWaterVb::OnLostDevice() { m_indices.Release(); }

// Recreates the buffer at the size the ranges had reached and uploads all of it, so patches need
// no rebuilding. With no ranges there is nothing to restore, which counts as success.
bool TerrainWaterVb::OnResetDevice(int /*pass*/) {
    const uint32_t total = m_ranges.GetTotal();
    if (total == 0) return true;
    if (!CreateIndexBuffer(total)) return false;
    UploadRange(0, total);
    return true;
}

}  // namespace ZQ
