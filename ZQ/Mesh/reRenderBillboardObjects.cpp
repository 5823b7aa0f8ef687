/*
 * Draws game objects as textured quads, grouped into the cells of a grid laid over the terrain.
 * UpdateVisibleCells rebuilds the cells touched by the world's changed box: each takes a vertex
 * range from a pool and writes its quads into a CPU copy. BuildBuffers then carries the pending
 * ranges and cell records to the device buffers, and Render draws the cells under the visible
 * patches. One lock guards the pool, the CPU copy and the pending lists between rebuilding and
 * uploading; Render takes no lock and relies on records that BuildBuffers publishes. Init has to
 * succeed first, as without a pool these steps do nothing.
 */
#include "ZQ/Mesh/reRenderBillboardObjects.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "QAR/crDebug.h"
#include "QAR/crSpace.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Shader/reShaderCache.h"

namespace ZQ {

namespace {

// Marks a cell that owns no pool range; 0 can't serve, being a valid start.
constexpr uint32_t kNoRange = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kStride = sizeof(BillboardVertex);
constexpr const char* kBillboardModule = "reRenderBillboardObjects.cpp";

// The offsets have to match the layout of BillboardVertex: 8 bytes of position and fade, 8 of
// corner offset, 4 of texture coordinates and 4 of colour and heading.
constexpr D3D9::VertexElement kBillboardDeclaration[] = {
    {0, 0, D3D9::DeclType::Short4, 0, D3D9::DeclUsage::Position, 0},
    {0, 8, D3D9::DeclType::Short4, 0, D3D9::DeclUsage::TexCoord, 0},
    {0, 16, D3D9::DeclType::Short2, 0, D3D9::DeclUsage::TexCoord, 1},
    {0, 20, D3D9::DeclType::UByte4N, 0, D3D9::DeclUsage::TexCoord, 2},
    D3D9::kDeclEnd,
};

// Clamps where a plain cast would wrap: 40000 becomes 32767 and not a negative number on the far
// side of the cell.
int16_t Saturate16(int64_t v) {
    return int16_t(std::clamp<int64_t>(v, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
}

// Turns p about the object's axis by whole degrees, with the fixed-point sine and cosine.
QAR::Point TurnByHeading(const QAR::Point& axis, int32_t heading, const QAR::Point& p) {
    // The sine table counts 4096 as 1.0, and the cosine is the sine 90 degrees further on.
    const float sine = float(QAR::IntSin(heading)) / 4096.0f;
    const float cosine = float(QAR::IntSin(heading + 90)) / 4096.0f;
    QAR::Point out;
    QAR::RotateAroundAxis(axis, sine, cosine, out, p);
    return out;
}

}  // namespace

namespace Billboards {

// Maps degrees to 256 steps a turn, rounded to the nearest step. 23062 is 512 * 45 + 22: two whole
// turns, which keep the sum positive for headings down to -720, and half a divisor for the
// rounding. Heading 0 gives 144 and heading 90 gives 208, a quarter turn or 64 steps later.
uint8_t HeadingByte(int32_t heading) {
    const int32_t view = ((heading * 32 + 23062) / 45 + 16) & 0xFF;
    return uint8_t((view + 128) % 256);
}

// The low six bits are subtracted from the rest: 6410 is 100 * 64 + 10 and gives 90. The result
// may also be negative when the low part is the larger one, and BuildQuad skips every negative
// fade.
int32_t UnpackFade(int32_t packed) {
    if (packed == 0) return -1;
    return packed / 64 - packed % 64;
}

int32_t PatchesPerCell() {
    // 0 would divide by zero; wider cells put the relative positions past 16 bits.
    return std::clamp<int32_t>(Vars::zq_TerrainPatchesPerBbPatch.Get(), 1, kMaxPatchesPerCell);
}

// Writes the four vertices of one object, or returns false with the output untouched when the
// object has no billboard, no fade, a slot outside the atlas or no state box.
bool BuildQuad(IBillboardWorld& world, const BillboardObjectFacts& object, const QAR::Point& cellOrigin,
               BillboardVertex out[4]) {
    if (object.billboardValue < 0) return false;
    const int32_t fade = UnpackFade(object.fadePacked);
    if (fade < 0) return false;
    // State and slot share one number: 131077 is 2 * 65536 + 5, so state 2 and slot 5.
    const int32_t state = object.billboardValue / 65536, slot = object.billboardValue % 65536;
    // A slot past the atlas would sample outside it and put V past 16 bits.
    if (slot >= kAtlasSlots) return false;
    QAR::Point min, max;
    if (!world.GetBillboardStateBox(object.entity, state, min, max)) return false;
    // Four slots lie in a row, 2048 units of U apart, and each row is 256 units of V high: slot 5
    // starts at U 2048, V 256.
    const int32_t u = (slot % 4) * 2048, v = (slot / 4) * 256;

    // A box without heights has nothing to measure, so the quad gets a half height of 0 and a
    // centre at height 0.
    const bool openZ = !min.HasZ() || !max.HasZ();
    const int32_t cx = int32_t((int64_t(min.x) + max.x) / 2), cy = int32_t((int64_t(min.y) + max.y) / 2);
    // Half of the wider side: a box of 200 by 120 gives 100.
    const int32_t w0 = std::max(max.x - min.x, max.y - min.y) / 2;
    const int32_t h0 = openZ ? 0 : (max.z - min.z) / 2;

    // The angle is kept in sixtieths of a degree: 5400 is a heading of 90.
    const int32_t heading = object.visualAngle / 60;
    const int64_t s = object.worldScale;
    // The scale is a percentage, and the product is formed in 64 bits before the division: a half
    // width of 80 at scale 150 becomes 120.
    const int32_t w = int32_t(s * w0 / 100), h = int32_t(s * h0 / 100);
    const QAR::Point down = TurnByHeading(object.axis, heading, QAR::Point{0, 0, -h});
    // The upper edge is lowered by 1/32 of the half height, which is 1/64 of the full height. This
    // matches the 4 of 256 units of V cut off at the top corners below, so the picture is trimmed
    // without being stretched.
    const QAR::Point up = TurnByHeading(object.axis, heading, QAR::Point{0, 0, h * 31 / 32});
    const int32_t czScaled = openZ ? 0 : int32_t(s * ((int64_t(min.z) + max.z) / 2) / 100);
    const QAR::Point centre =
        TurnByHeading(object.axis, heading, QAR::Point{int32_t(s * cx / 100), int32_t(s * cy / 100), czScaled});

    const int64_t pz = object.visualPos.HasZ() ? int64_t(object.visualPos.z) : 0;
    // Horizontal positions are relative to the cell's origin so that they fit into 16 bits;
    // DrawCells gives the origin back through PatchOffset. The height below is absolute and stops
    // at the 16-bit limits.
    const int16_t px = Saturate16(int64_t(object.visualPos.x) - cellOrigin.x + centre.x);
    const int16_t py = Saturate16(int64_t(object.visualPos.y) - cellOrigin.y + centre.y);
    const int16_t pzz = Saturate16(pz + (centre.HasZ() ? centre.z : 0));
    // The fade is squared on a scale of 100, so 100 stays 100 while 50 drops to 25.
    const int16_t fadeWord = int16_t(uint16_t(uint32_t(int64_t(fade) * fade / 100)));
    const uint8_t headingByte = HeadingByte(heading);
    const uint32_t c = object.colorModifier;

    struct Corner {
        const QAR::Point* vec;
        int32_t halfWidth, u, v;
    };
    // All four corners carry the same position and differ in the offset vector, the signed half
    // width and the texture coordinates.
    const Corner corners[4] = {
        {&down, w, u, v + 256}, {&down, -w, u + 256, v + 256}, {&up, -w, u, v + 4}, {&up, w, u + 256, v + 4}};
    for (int i = 0; i < 4; ++i) {
        BillboardVertex& o = out[i];
        o.pos[0] = px;
        o.pos[1] = py;
        o.pos[2] = pzz;
        o.pos[3] = fadeWord;
        o.corner[0] = Saturate16(corners[i].vec->x);
        o.corner[1] = Saturate16(corners[i].vec->y);
        o.corner[2] = Saturate16(corners[i].vec->HasZ() ? corners[i].vec->z : 0);
        o.corner[3] = Saturate16(corners[i].halfWidth);
        o.uv[0] = int16_t(corners[i].u);
        o.uv[1] = int16_t(corners[i].v);
        // Red, green and blue come from the low three bytes of the modifier; its top byte is
        // dropped, and the heading travels in the fourth place.
        o.color[0] = uint8_t(c >> 16);
        o.color[1] = uint8_t(c >> 8);
        o.color[2] = uint8_t(c);
        o.color[3] = headingByte;
    }
    return true;
}

// Two triangles per quad that share the edge between its second and third vertex: quad 1 gives 4,
// 5, 6 and 5, 7, 6. Indices are 16 bits wide, so more than 16384 quads would wrap back to the
// first vertices.
void FillQuadIndices(uint16_t* out, uint32_t quads) {
    for (uint32_t q = 0; q < quads; ++q) {
        const uint16_t b = uint16_t(4 * q);
        const uint16_t quad[6] = {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 1), uint16_t(b + 3), uint16_t(b + 2)};
        std::memcpy(out + size_t(q) * 6, quad, sizeof(quad));
    }
}

// Gives the shader passes in drawing order. A shadow view outranks the settings, and two-pass
// drawing falls back to pass 1 alone when the shader has no third pass. Quality matters only in
// single-pass drawing.
std::vector<int32_t> ChoosePasses(bool shadowView, bool twoPass, int32_t passCount, int32_t quality) {
    if (shadowView) return {3};
    if (twoPass) {
        if (passCount > 2) return {2, 1};
        return {1};
    }
    return {quality == 0 ? 4 : 0};
}

// Grows as the view tilts away from the horizon. c is the horizontal share of the view direction:
// a level view has c = 1 and gives 100, a view straight down has c = 0, a tilt of 11, and gives
// 12100. The 0.1 keeps the division finite, and a zero vector counts as level.
float DistanceModifier(const float forward[3]) {
    const float len2 = forward[0] * forward[0] + forward[1] * forward[1] + forward[2] * forward[2];
    const float c = len2 > 0.0f ? std::sqrt(std::max(0.0f, 1.0f - forward[2] * forward[2] / len2)) : 1.0f;
    const float tilt = 1.1f / (c + 0.1f);
    return 100.0f * tilt * tilt;
}

}  // namespace Billboards

namespace {
// Installed from outside and not owned: a setter replaces the pointer and deletes nothing.
std::atomic<IBillboardWorld*> g_billboardWorld{nullptr};
std::atomic<IBillboardTerrain*> g_billboardTerrain{nullptr};
// Totals over all grids. The renderer's own counters are logged and zeroed when a grid is
// released; these run on.
std::atomic<uint64_t> g_cellsDrawn{0}, g_quadsDrawn{0};
}  // namespace

BillboardDrawCounts GetBillboardDrawCounts() { return BillboardDrawCounts{g_cellsDrawn.load(), g_quadsDrawn.load()}; }

IBillboardWorld* GetBillboardWorld() { return g_billboardWorld.load(); }
void SetBillboardWorld(IBillboardWorld* world) { g_billboardWorld.store(world); }
IBillboardTerrain* GetBillboardTerrain() { return g_billboardTerrain.load(); }
void SetBillboardTerrain(IBillboardTerrain* terrain) { g_billboardTerrain.store(terrain); }

// Looks up the effect's parameters by name and type. Drawing tests each handle before it sets the
// value, so a shader may lack some of them.
void BillboardShaderData::Bind(Shader* shader) {
    const auto tex = [shader](const char* name) {
        return shader->FindParam(name, D3D9::ParameterClass::Object, D3D9::ParameterType::Texture);
    };
    diffuseMap = tex("DiffuseMap");
    normalMap = tex("NormalMap");
    distanceModifier = shader->FindParam("DistanceModifier", D3D9::ParameterClass::Scalar, D3D9::ParameterType::Float);
    patchOffset = shader->FindParam("PatchOffset", D3D9::ParameterClass::Vector, D3D9::ParameterType::Float);
}

BillboardObjectRenderer::BillboardObjectRenderer(IBillboardWorld& world, IBillboardTerrain& terrain)
    : m_world(world), m_terrain(terrain) {}

BillboardObjectRenderer::~BillboardObjectRenderer() { Release(); }

bool BillboardObjectRenderer::Init() {
    // A grid that replaces another (a world change, a savegame load) may follow the old one's
    // update, which took the map's changed box that told of the objects placed for the new world.
    const bool replacing = m_pool != nullptr;
    // The old grid goes before the terrain is asked, so a refusal leaves no grid at all and not
    // one of the old world. It also has to go before the lock is taken below, because Release
    // takes the same non-recursive mutex.
    if (m_pool) Release();
    int32_t width = 0, perRow = 0, perColumn = 0;
    if (!m_terrain.GetPatchGrid(width, perRow, perColumn) || width <= 0 || perRow <= 0 || perColumn <= 0) return false;
    m_patchesPerCell = Billboards::PatchesPerCell();
    // Rounds up so that the patches at the far edge still get a cell: 130 patches at 16 per cell
    // make 9 cells.
    m_gridWidth = (perRow + m_patchesPerCell - 1) / m_patchesPerCell;
    m_gridHeight = (perColumn + m_patchesPerCell - 1) / m_patchesPerCell;
    // The length of one patch times the patches in a cell: a width of 12800 with 64 patches gives
    // 200 each, and 8 per cell make 1600.
    m_cellSize = width / perRow * m_patchesPerCell;
    const size_t cells = size_t(m_gridWidth) * size_t(m_gridHeight);
    m_cells.assign(cells, Cell{});
    m_cellRanges.assign(cells, kNoRange);
    m_drawn.assign(cells, 0);
    if (RenderDevice* rd = RenderDevice::Get(); rd && rd->GetDevice() &&
        D3D9::Failed(ZQ_CHECK(rd->GetDevice()->CreateVertexDeclaration(kBillboardDeclaration, m_declaration))))
        m_declaration = nullptr;
    std::lock_guard<std::mutex> hold(m_lock);
    m_pool = new BWList();
    m_cpu.clear();
    m_pendingUploads.clear();
    m_pendingCells.clear();
    m_largestCell = 0;
    m_vertices.Release();
    m_indices.Release();
    m_indexQuads = 0;
    // Makes the next UpdateVisibleCells rebuild the whole grid, whatever the changed box says.
    m_buildAll.store(replacing);
    return true;
}

// Can be called again or without a grid; the destructor relies on that.
void BillboardObjectRenderer::Release() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_pool) {
        QAR_LOG(QAR::Cat::ZQ, "Object billboards: a grid of %d x %d cells released, it drew %llu cells, %llu quads\n",
                m_gridWidth, m_gridHeight, (unsigned long long)m_cellsDrawn.exchange(0),
                (unsigned long long)m_quadsDrawn.exchange(0));
        m_pool->Clear();
        delete m_pool;
        m_pool = nullptr;
    }
    m_cells.clear();
    m_cellRanges.clear();
    m_drawn.clear();
    m_cpu.clear();
    m_cpu.shrink_to_fit();
    m_pendingUploads.clear();
    m_pendingCells.clear();
    m_largestCell = 0;
    m_gridWidth = m_gridHeight = m_cellSize = 0;
    m_vertices.Release();
    m_indices.Release();
    m_indexQuads = 0;
    if (m_declaration) (void)m_declaration->Release();  // nothing to do when it was the last reference
    m_declaration = nullptr;
    m_shader = nullptr;
    // Lets the next Render look the shader up again.
    m_shaderTried = false;
}

uint32_t BillboardObjectRenderer::GetPoolCapacity() const { return m_pool ? m_pool->GetTotal() : 0; }

// When billboards are off the return comes before the changed box is taken, so this step leaves
// the box with the world.
void BillboardObjectRenderer::UpdateVisibleCells() {
    if (Vars::zq_ObjectBillboards.Get() == 0 || !m_pool || m_cellSize <= 0) return;
    QAR::Box box;
    // Taken even when the whole grid is rebuilt below; otherwise the same cells would be built a
    // second time on the next call.
    const bool changed = m_world.TakeBillboardDirtyBox(box) && !box.IsEmpty();
    if (m_buildAll.exchange(false)) {
        for (int32_t r = 0; r < m_gridHeight; ++r)
            for (int32_t c = 0; c < m_gridWidth; ++c) RebuildCell(m_cellSize, c, r);
        return;
    }
    if (!changed) return;
    // The box's upper edge is exclusive, hence the - 1: with cells of 1600, a box from 1600 to
    // 3200 touches column 1 only. The limits are clamped to the grid, so a box may reach past the
    // map.
    const int32_t c0 = std::max(box.min.x / m_cellSize, 0), r0 = std::max(box.min.y / m_cellSize, 0);
    const int32_t c1 = std::min((box.max.x - 1) / m_cellSize, m_gridWidth - 1);
    const int32_t r1 = std::min((box.max.y - 1) / m_cellSize, m_gridHeight - 1);
    for (int32_t r = r0; r <= r1; ++r)
        for (int32_t c = c0; c <= c1; ++c) RebuildCell(m_cellSize, c, r);
}

// The caller holds m_lock. The record waits here and reaches m_cells in BuildBuffers.
void BillboardObjectRenderer::QueueCell(int32_t column, int32_t row, uint32_t start, uint32_t quads) {
    m_pendingCells.push_back(CellUpdate{column, row, start, quads});
}

// Collects the cell's objects, swaps its old vertex range for a new one and writes the quads into
// the CPU copy. The objects are gathered into the shared scratch list before the lock is taken, so
// the upload waits less, but only one thread at a time may rebuild cells.
void BillboardObjectRenderer::RebuildCell(int32_t cellSize, int32_t column, int32_t row) {
    if (!m_pool || column < 0 || row < 0 || column >= m_gridWidth || row >= m_gridHeight) return;
    const QAR::Point origin{column * cellSize, row * cellSize, QAR::NoZ};
    const QAR::Box box{origin, QAR::Point{(column + 1) * cellSize, (row + 1) * cellSize, QAR::NoZ}};
    m_scratch.clear();
    m_world.CollectBillboardObjects(box, m_scratch);
    // 16-bit indices address at most this many quads in one cell.
    if (m_scratch.size() > Billboards::kMaxCellQuads) m_scratch.resize(Billboards::kMaxCellQuads);

    const size_t index = size_t(row) * size_t(m_gridWidth) + size_t(column);
    std::lock_guard<std::mutex> hold(m_lock);
    // The old range goes back first, so the new contents can reuse its space before the pool has
    // to grow.
    if (m_cellRanges[index] != kNoRange) {
        m_pool->Release(m_cellRanges[index]);
        m_cellRanges[index] = kNoRange;
    }
    if (m_scratch.empty()) {
        // A record of zero quads is still queued, as BuildBuffers would otherwise keep drawing the
        // cell's old contents.
        QueueCell(column, row, 0, 0);
        return;
    }
    const uint32_t count = uint32_t(m_scratch.size()) * 4;
    uint32_t start = 0;
    if (!m_pool->Allocate(count, start)) {
        // Growth is at least the size needed, and larger for small cells so that the pool does not
        // grow for each of them. If it fails, the cell is queued as empty.
        if (!m_pool->Grow(std::max(count, Billboards::kMinPoolGrowth)) || !m_pool->Allocate(count, start)) {
            QueueCell(column, row, 0, 0);
            return;
        }
        // The CPU copy follows the pool's size. BuildBuffers compares the same total with the
        // vertex buffer and makes a larger one.
        m_cpu.resize(m_pool->GetTotal());
    }
    m_cellRanges[index] = start;
    m_largestCell = std::max(m_largestCell, uint32_t(m_scratch.size()));
    uint32_t quads = 0;
    for (const BillboardObjectFacts& object : m_scratch) {
        // A refused object does not advance the count, so the next one takes its place and the
        // quads stay packed: of three objects with the second refused, the third lands at start +
        // 4.
        if (Billboards::BuildQuad(m_world, object, origin, &m_cpu[start + quads * 4])) ++quads;
    }
    if (quads > 0) m_pendingUploads.emplace_back(start, quads * 4);
    QueueCell(column, row, start, quads);
}

// One index buffer serves all cells, so it needs room only for the fullest: 1024 quads take 6144
// indices or 12 Kb.
bool BillboardObjectRenderer::CreateIndexBuffer(uint32_t quads) {
    RenderDevice* rd = RenderDevice::Get();
    const uint32_t count = quads * 6;
    D3D9::IIndexBuffer* buffer = nullptr;
    if (!rd || !rd->CreateDefaultIndexBuffer(buffer, count, D3D9::Usage::WriteOnly, D3D9::Pool::Managed, kBillboardModule,
                                             __LINE__)) {
        LogRenderError(D3D9::Result::Ok, "%s(%d): Failed to allocate %s %s index buffer (%u Kb)", kBillboardModule, __LINE__,
                       "MANAGED", "WRITEONLY", count * 2 / 1024);
        if (rd) rd->SetResourceFailure();
        return false;
    }
    m_indices.Attach(buffer, 0, count);
    (void)buffer->Release();  // the handle holds its own reference
    m_indexQuads = quads;
    if (void* out = m_indices.Lock(0, count, LockMode::NoOverwrite)) {
        Billboards::FillQuadIndices(static_cast<uint16_t*>(out), quads);
        m_indices.Unlock();
    }
    return true;
}

bool BillboardObjectRenderer::CreateVertexBuffer(uint32_t vertices) {
    RenderDevice* rd = RenderDevice::Get();
    // Counted in 64 bits, as the device takes a 32-bit size and a larger one has to be refused and
    // not cut off.
    const uint64_t bytes = uint64_t(vertices) * kStride;
    D3D9::IVertexBuffer* buffer = nullptr;
    if (!rd || bytes > UINT32_MAX ||
        !rd->CreateDefaultVertexBuffer(buffer, uint32_t(bytes), D3D9::Usage::WriteOnly, D3D9::Pool::Managed,
                                       kBillboardModule, __LINE__)) {
        LogRenderError(D3D9::Result::Ok, "%s(%d): Failed to allocate %s %s vertex buffer (%u Kb)", kBillboardModule, __LINE__,
                       "MANAGED", "WRITEONLY", uint32_t(std::min<uint64_t>(bytes / 1024, UINT32_MAX)));
        if (rd) rd->SetResourceFailure();
        return false;
    }
    m_vertices.Attach(buffer, 0, vertices, kStride);
    (void)buffer->Release();  // the handle holds its own reference
    return true;
}

void BillboardObjectRenderer::Upload(uint32_t first, uint32_t count) {
    // The sum is formed in 64 bits so that a large start can't wrap past the check.
    if (count == 0 || uint64_t(first) + count > m_cpu.size()) return;
    void* out = m_vertices.Lock(first, count, LockMode::NoOverwrite);
    if (!out) return;  // the handle logged the failed lock
    std::memcpy(out, m_cpu.data() + first, size_t(count) * kStride);
    m_vertices.Unlock();
}

// Brings the device buffers up to date with the rebuilt cells under the lock. The cell records are
// taken over last, after the uploads, so that drawing moves to a new range once its vertices were
// sent.
void BillboardObjectRenderer::BuildBuffers() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_pool) {
        m_pendingUploads.clear();
        m_pendingCells.clear();
        return;
    }
    if (m_largestCell > 0 && (!m_indices.GetDeviceBuffer() || m_indexQuads < m_largestCell))
        (void)CreateIndexBuffer(m_largestCell);  // a failure is logged and marked on the device
    const uint32_t capacity = m_pool->GetTotal();
    if (capacity > 0 && (!m_vertices.GetDeviceBuffer() || m_vertices.GetCount() != capacity)) {
        // A buffer of another size starts without contents, so the whole CPU copy is sent and the
        // single pending ranges are dropped as already included.
        m_vertices.Release();
        if (CreateVertexBuffer(capacity)) Upload(0, capacity);
        m_pendingUploads.clear();
    } else {
        for (const auto& [first, count] : m_pendingUploads) Upload(first, count);
        m_pendingUploads.clear();
    }
    for (const CellUpdate& u : m_pendingCells) {
        if (u.column < 0 || u.row < 0 || u.column >= m_gridWidth || u.row >= m_gridHeight) continue;
        m_cells[size_t(u.row) * size_t(m_gridWidth) + size_t(u.column)] = Cell{u.start, u.quads};
    }
    m_pendingCells.clear();
}

void BillboardObjectRenderer::Render(SceneView& view, D3D9::IBaseTexture* colour, D3D9::IBaseTexture* normal) {
    if (Vars::zq_ObjectBillboards.Get() == 0 || !m_pool || !m_indices.GetDeviceBuffer() || !m_vertices.GetDeviceBuffer())
        return;
    RenderDevice* rd = RenderDevice::Get();
    if (!rd || !rd->GetDevice()) return;
    if (!m_shaderTried) {
        // Set before the lookup, so a missing shader is asked for once and not in every frame.
        m_shaderTried = true;
        IShaderCache* cache = GetEngineShaderCache();
        if (cache && cache->GetShaderDefault(m_shader, QAR::StrID(kBillboardObjectShader)) && m_shader)
            m_shader->SetShaderData(new BillboardShaderData());
        else
            m_shader = nullptr;
    }
    Shader* shader = m_shader.Get();
    auto* data = shader ? dynamic_cast<BillboardShaderData*>(shader->GetShaderData()) : nullptr;
    if (!shader || !data || !shader->GetEffect()) return;
    D3D9::IEffect* effect = shader->GetEffect();

    // Bound once for the whole view; the cells differ only in their vertex offset.
    m_indices.Activate();
    if (m_declaration) (void)rd->GetDevice()->SetVertexDeclaration(m_declaration);  // a lost device draws nothing
    if (!shader->BeginShader()) return;
    // The camera and the scene's colours: without them every quad lands at the clip origin.
    shader->CommitSceneParams();
    if (data->diffuseMap) shader->SetTexture(colour, data->diffuseMap);
    if (!view.shadow && data->normalMap) shader->SetTexture(normal, data->normalMap);
    const D3D9::Vec3& f = view.view.placement.rows[2];
    const float forward[3] = {f.x, f.y, f.z};
    if (data->distanceModifier) (void)effect->SetFloat(data->distanceModifier, Billboards::DistanceModifier(forward));
    const std::vector<int32_t> passes = Billboards::ChoosePasses(view.shadow != 0, Vars::zq_Enable2PassBillboards.Get() != 0,
                                                                 shader->GetPassCount(), Vars::zq_BillboardQuality.Get());
    for (int32_t pass : passes) {
        // ChoosePasses may name a pass the shader does not have, such as 3 for shadows; it is then
        // left out.
        if (pass >= shader->GetPassCount()) continue;
        shader->BeginPass(pass);
        DrawCells(view, *shader);
        shader->EndPass();
    }
    shader->EndShader();
}

// Called between BeginPass and EndPass, once for each pass. Render has already checked the device
// and the type of the shader data, which the cast below depends on.
void BillboardObjectRenderer::DrawCells(SceneView& view, Shader& shader) {
    CollectDrawCells(view.visiblePatches, m_drawList);
    auto* data = static_cast<BillboardShaderData*>(shader.GetShaderData());
    RenderDevice* rd = RenderDevice::Get();
    for (int32_t index : m_drawList) {
        const Cell& cell = m_cells[size_t(index)];
        // A range that reaches past the current buffers is skipped for this pass and not read out
        // of bounds.
        if (uint64_t(cell.start) + uint64_t(cell.quads) * 4 > m_vertices.GetCount() || cell.quads > m_indexQuads) continue;
        // Starting the stream at the cell's first vertex lets every cell use the same indices,
        // counted from 0.
        m_vertices.Activate(0, cell.start, true, kStride);
        const int32_t column = index % m_gridWidth, row = index / m_gridWidth;
        if (data->patchOffset)
            (void)shader.GetEffect()->SetVector(data->patchOffset, D3D9::Vec4{float(column * m_cellSize),
                                                                             float(row * m_cellSize), 0.0f, 0.0f});
        // The pass is already open, so the changed offset reaches the device only through this
        // commit.
        shader.CommitChanges();
        rd->DrawIndexed(D3D9::PrimitiveType::TriangleList, 0, 1, cell.quads * 4, cell.quads * 2);
        g_cellsDrawn.fetch_add(1, std::memory_order_relaxed);
        g_quadsDrawn.fetch_add(cell.quads, std::memory_order_relaxed);
        m_cellsDrawn.fetch_add(1, std::memory_order_relaxed);
        m_quadsDrawn.fetch_add(cell.quads, std::memory_order_relaxed);
    }
}

// Lists each non-empty cell under the visible patches once, in the order first met. A record
// covers a square of patches: column 6 with size 4 spans columns 6 to 9, which at 8 patches per
// cell touches cells 0 and 1.
void BillboardObjectRenderer::CollectDrawCells(const std::vector<const void*>& visiblePatches, std::vector<int32_t>& cells) {
    cells.clear();
    if (!m_pool) return;
    std::fill(m_drawn.begin(), m_drawn.end(), 0);
    for (const void* record : visiblePatches) {
        int32_t column = 0, row = 0, size = 0;
        if (!m_terrain.DescribeVisiblePatch(record, column, row, size) || size <= 0) continue;
        for (int32_t r = row; r < row + size; ++r)
            for (int32_t c = column; c < column + size; ++c) {
                const int32_t cc = c / m_patchesPerCell, cr = r / m_patchesPerCell;
                // The sign is tested on the patch and not on the cell, because integer division
                // rounds towards zero: patch -3 at 8 per cell would pass as cell 0.
                if (c < 0 || r < 0 || cc >= m_gridWidth || cr >= m_gridHeight) continue;
                const int32_t index = cr * m_gridWidth + cc;
                if (m_drawn[size_t(index)]) continue;
                m_drawn[size_t(index)] = 1;
                if (m_cells[size_t(index)].quads > 0) cells.push_back(index);
            }
    }
}

}  // namespace ZQ
