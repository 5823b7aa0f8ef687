/*
 * Owns the terrain's geometry buffers, all held in one process-wide TvbShared. A patch is drawn
 * from two vertex streams: a flat grid shared by the patches, and a small slot with that patch's
 * heights and normals. Init creates the shared buffers and the slot pool, UpdatePatchVertexSlots
 * then hands slots to the patches around a reference point, and the Set and Activate functions
 * bind grid, slot and strip. LOD blocks carry position, height and normal in a single stream. Slot
 * buffers do not survive a device reset, so callbacks release and recreate them, and the next
 * update refills them.
 */
#include "ZQ/Terrain/trTerrainVb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "QAR/crSpace.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Terrain/trQuadTree.h"
#include "ZQ/Terrain/trTerrainSource.h"

namespace ZQ {

using D3D9::DeclType;
using D3D9::DeclUsage;
using D3D9::Pool;
using D3D9::VertexElement;

namespace {

// The log lines name this module and the place of each creation.
constexpr const char* kTvbSourceStem = "trTerrainVb";
constexpr int kLinePatchGrid = 589, kLinePatchPositions = 591, kLineCoarseGrid = 619, kLinePatchStrip = 649;
constexpr int kLineCoarseList = 726, kLineSlot = 153, kLineLODBlock = 341, kLineLODList = 345;

constexpr int32_t kTvbMinSlotRange = 32;  // metres: one patch
constexpr float kTvbPatchMetres = 32.0f;
// Compared with squared metres, so it stands for 100 km: a free slot sorts behind each held slot
// nearer than that and is handed out first.
constexpr float kTvbFreeSlotDistance = 1.0e10f;

// Stream 0 is the grid shared by the patches, stream 1 the four bytes per vertex of a patch's
// slot. The device pairs them by vertex number, so both have to keep the same order of 17 rows of
// 17.
constexpr VertexElement kDeclPatchWithUV[] = {
    {0, 0, DeclType::Float2, 0, DeclUsage::Position, 0},
    {0, 8, DeclType::Float2, 0, DeclUsage::TexCoord, 0},
    {1, 0, DeclType::Color, 0, DeclUsage::Color, 0},
    D3D9::kDeclEnd,
};
constexpr VertexElement kDeclPatch[] = {
    {0, 0, DeclType::Float2, 0, DeclUsage::Position, 0},
    {1, 0, DeclType::Color, 0, DeclUsage::Color, 0},
    D3D9::kDeclEnd,
};
constexpr VertexElement kDeclLODBlock[] = {
    {0, 0, DeclType::Float3, 0, DeclUsage::Position, 0},
    {0, 12, DeclType::Color, 0, DeclUsage::Color, 0},
    D3D9::kDeclEnd,
};
const VertexElement* const kDeclarations[3] = {kDeclPatchWithUV, kDeclPatch, kDeclLODBlock};

struct TvbShared {
    RenderDevice* device = nullptr;
    bool initialised = false;
    VertexBuffer patchGrid{"Terrain patch grid"};
    VertexBuffer patchPositions{"Terrain patch positions"};
    VertexBuffer coarseGrid{"Terrain coarse grid"};
    IndexBuffer patchStrip, coarseList;
    D3D9::IVertexDeclaration* declarations[3] = {};
    int32_t patchColumns = 0, patchRows = 0;

    int32_t slotRange = kTvbMinSlotRange, slotCount = 0;
    std::unique_ptr<VBSlot[]> slots;
    // The key map is read by other threads (which slot a patch holds); the device thread changes
    // it under the lock and never calls the device while holding it.
    mutable std::mutex keyLock;
    // From row * patchColumns + column to the slot index. Each slot's key field holds the reverse
    // direction, and UpdatePatchVertexSlots changes both together.
    std::unordered_map<int32_t, int32_t> keyMap;
    std::vector<float> chooserDistance;
    std::vector<int32_t> chooserSlots;
    bool slotBuffersLive = false;

    std::vector<std::unique_ptr<VertexBuffer>> lodBlocks;
    IndexBuffer lodList;
    bool lodCallbackRegistered = false;
};

// Never destroyed: the handles must not outlive the device at the process's end, and Shutdown has
// emptied them by then.
TvbShared& Geo() {
    static TvbShared* shared = new TvbShared;
    return *shared;
}

D3D9::IDevice* TvbDevice() { return Geo().device ? Geo().device->GetDevice() : nullptr; }

// On failure the handle is left as it was, so a caller must pass one that is empty or already
// released; the getters then report the missing buffer as null.
bool MakeTerrainVB(VertexBuffer& handle, uint32_t count, uint32_t stride, uint32_t usage, Pool pool, int line) {
    D3D9::IVertexBuffer* created = nullptr;
    if (!Geo().device || !Geo().device->CreateDefaultVertexBuffer(created, count * stride, usage, pool, kTvbSourceStem, line))
        return false;  // logged and flagged by the device; the code goes on without it
    handle.Attach(created, 0, count, stride);
    (void)created->Release();  // the handle holds its own reference
    return true;
}

bool MakeTerrainIB(IndexBuffer& handle, uint32_t count, int line) {
    D3D9::IIndexBuffer* created = nullptr;
    if (!Geo().device ||
        !Geo().device->CreateDefaultIndexBuffer(created, count, D3D9::Usage::WriteOnly, Pool::Managed, kTvbSourceStem, line))
        return false;
    handle.Attach(created, 0, count);
    (void)created->Release();
    return true;
}

template <typename T>
void FillTerrainVB(VertexBuffer& handle, const std::vector<T>& data, uint32_t mode) {
    if (!handle.GetDeviceBuffer()) return;
    void* at = handle.Lock(0, handle.GetCount(), mode);
    if (!at) return;  // logged by the handle
    std::memcpy(at, data.data(), std::min<size_t>(data.size() * sizeof(T), handle.GetByteSize()));
    handle.Unlock();
}

void FillTerrainIB(IndexBuffer& handle, const std::vector<uint16_t>& data) {
    if (!handle.GetDeviceBuffer()) return;
    const uint32_t count = std::min<uint32_t>(handle.GetCount(), uint32_t(data.size()));
    void* at = handle.Lock(0, count, LockMode::NoOverwrite);
    if (!at) return;
    std::memcpy(at, data.data(), size_t(count) * 2);
    handle.Unlock();
}

void TvbStoreF32(uint8_t* at, float v) { std::memcpy(at, &v, 4); }
void TvbStoreU32(uint8_t* at, uint32_t v) {
    at[0] = uint8_t(v), at[1] = uint8_t(v >> 8), at[2] = uint8_t(v >> 16), at[3] = uint8_t(v >> 24);
}

std::vector<uint8_t> TvbPatchGridVertices(bool withUV) {
    const uint32_t stride = withUV ? TerrainVb::kGridStride : TerrainVb::kPositionStride;
    std::vector<uint8_t> out(TerrainVb::kPatchVertices * stride);
    for (uint32_t r = 0; r < TerrainVb::kPatchSide; ++r)
        for (uint32_t c = 0; c < TerrainVb::kPatchSide; ++c) {
            // Vertices stand 2 metres apart, which makes the patch 32 metres wide. Row 1, column 3
            // is vertex 20 at (6, 2), with UV (0.1875, 0.0625).
            uint8_t* v = &out[(r * TerrainVb::kPatchSide + c) * stride];
            TvbStoreF32(v, float(2 * c)), TvbStoreF32(v + 4, float(2 * r));
            if (withUV) TvbStoreF32(v + 8, float(c) / 16.0f), TvbStoreF32(v + 12, float(r) / 16.0f);
        }
    return out;
}

std::vector<uint8_t> TvbCoarseGridVertices() {
    std::vector<uint8_t> out(TerrainVb::kCoarseVertices * 16, 0);
    for (uint32_t j = 0; j < 16; ++j) {
        // The bits of j are interleaved: bits 0 and 2 give the column, bits 1 and 3 the row, so
        // blocks 4k to 4k + 3 form one 64-metre square. Block 6 (binary 0110) has cx = 2 and cy =
        // 1 and starts at (64, 32) metres. The last eight bytes of each vertex stay zero.
        const int32_t cx = int32_t((j & 1) | ((j >> 1) & 2)), cy = int32_t(((j >> 1) & 1) | ((j >> 2) & 2));
        for (int32_t row = 0; row < 5; ++row)
            for (int32_t column = 0; column < 5; ++column) {
                uint8_t* v = &out[(25 * j + 5 * uint32_t(row) + uint32_t(column)) * 16];
                TvbStoreF32(v, float(cx * 3200 + column * 800) * 0.01f);
                TvbStoreF32(v + 4, float(cy * 3200 + row * 800) * 0.01f);
            }
    }
    return out;
}

// A row of the strip goes down the columns two vertices at a time; rows are joined by repeating
// the last index of one row and the first of the next (degenerate triangles).
std::vector<uint16_t> TvbPatchStripIndices() {
    std::vector<uint16_t> out;
    out.reserve(TerrainVb::kPatchStripIndices);
    // Row 0 gives 17, 0, 18, 1 up to 33, 16, then 16 again; row 1 starts with 34, 34, 17. The
    // joint adds two indices, an even number, so each row begins at an even position and its
    // triangles keep the same winding. In all this makes 16 * 34 + 15 * 2 = 574 indices.
    for (uint32_t r = 0; r < 16; ++r) {
        const uint32_t F = 17 * r;
        if (r > 0) out.push_back(uint16_t(F + 17));
        for (uint32_t c = 0; c <= 16; ++c) out.push_back(uint16_t(F + 17 + c)), out.push_back(uint16_t(F + c));
        if (r < 15) out.push_back(out.back());
    }
    return out;
}

std::vector<uint16_t> TvbCoarseListIndices() {
    std::vector<uint16_t> out;
    out.reserve(TerrainVb::kCoarseListIndices);
    for (uint32_t j = 0; j < 16; ++j)
        for (uint32_t row = 0; row < 4; ++row)
            for (uint32_t column = 0; column < 4; ++column) {
                // Each block has its own 25 vertices, even along shared edges, so its 96 indices
                // form a range that can be drawn alone. Quad 0 of block 0 is 5, 0, 6 and 6, 0, 1.
                const uint32_t a = 25 * j + 5 * row + column;
                for (uint32_t i : {a + 5, a, a + 6, a + 6, a, a + 1}) out.push_back(uint16_t(i));
            }
    return out;
}

std::vector<uint16_t> TvbLODListIndices() {
    std::vector<uint16_t> out;
    out.reserve(TerrainVb::kLODListIndices);
    for (uint32_t row = 0; row < 18; ++row)
        for (uint32_t column = 0; column < 18; ++column) {
            // A row has 19 vertices, skirt ring included: the first quad is 0, 1, 19 and 19, 1,
            // 20, which turns the same way as the quads of the coarse list.
            const uint32_t a = 19 * row + column;
            for (uint32_t i : {a, a + 1, a + 19, a + 19, a + 1, a + 20}) out.push_back(uint16_t(i));
        }
    return out;
}

// A height of the visible map; coordinates are held inside the map, so a terrain whose side is a
// whole number of patches (no closing sample) still reads only its own samples.
struct TvbHeights {
    // Borrowed from the terrain source. Width and height must be at least 1, or the clamp would
    // have crossed bounds; both vertex makers check this before they read.
    const uint16_t* heights;
    int32_t width, height;
    int32_t At(int32_t x, int32_t y) const {
        x = std::clamp(x, 0, width - 1), y = std::clamp(y, 0, height - 1);
        return heights[size_t(y) * size_t(width) + size_t(x)];
    }
};

// Expects a normal component already moved from -1..1 to 0..2: 0 gives 0, 1 gives 128 and 2 gives
// 255. The clamp catches a sum slightly outside that range.
uint8_t TvbNormalByte(float v) { return uint8_t(std::clamp<long>(std::lround(v * 127.5f), 0, 255)); }

// Squared 2D distance from a point to the 64-metre square of the 2 x 2 patch group of (i, t).
float SlotGroupDistanceSq(float px, float py, int32_t column, int32_t row) {
    // Clearing the lowest bit maps patches 4 and 5 to the same corner at 128 metres, so the four
    // patches of a group enter and leave the range together. A point at x = 200 is 8 metres from
    // that group along x, and a point inside it has distance 0.
    const float x0 = float(column & ~1) * kTvbPatchMetres, y0 = float(row & ~1) * kTvbPatchMetres;
    const float dx = px < x0 ? x0 - px : (px > x0 + 2 * kTvbPatchMetres ? px - x0 - 2 * kTvbPatchMetres : 0.0f);
    const float dy = py < y0 ? y0 - py : (py > y0 + 2 * kTvbPatchMetres ? py - y0 - 2 * kTvbPatchMetres : 0.0f);
    return dx * dx + dy * dy;
}

void FillPatchSlot(VBSlot& slot, const ITerrainSource& model) {
    if (!slot.vb.GetDeviceBuffer() || slot.vb.GetCount() < TerrainVb::kPatchVertices) return;
    const int32_t columns = std::max(1, Geo().patchColumns);
    uint8_t vertices[TerrainVb::kPatchVertices * TerrainVb::kSlotStride];
    MakePatchSlotVertices(model, slot.key % columns, slot.key / columns, Geo().patchColumns, Geo().patchRows, vertices);
    // Discard gives a dynamic buffer fresh memory, so draws still using the old contents are not
    // disturbed; the whole slot has to be written, as it is here.
    void* at = slot.vb.Lock(0, TerrainVb::kPatchVertices, LockMode::Discard);
    if (!at) return;  // logged by the handle
    std::memcpy(at, vertices, sizeof vertices);
    slot.vb.Unlock();
}

// The slots that may be handed out, farthest last: free slots (1e10) and those whose group lies
// beyond the range. The caller takes them from the end.
void ChooseSlots(float px, float py, float rangeSq) {
    TvbShared& g = Geo();
    g.chooserDistance.assign(size_t(g.slotCount), 0.0f);
    g.chooserSlots.clear();
    const int32_t columns = std::max(1, g.patchColumns);
    for (int32_t s = 0; s < g.slotCount; ++s) {
        const VBSlot& slot = g.slots[size_t(s)];
        const float d = slot.key < 0 ? kTvbFreeSlotDistance : SlotGroupDistanceSq(px, py, slot.key % columns, slot.key / columns);
        // Slots whose group is in range, the border included, are left out. UpdatePatchVertexSlots
        // uses the same test to pick patches, so a slot is not taken from a patch that is still
        // wanted.
        if (slot.key >= 0 && !(d > rangeSq)) continue;
        g.chooserDistance[size_t(s)] = d;
        g.chooserSlots.push_back(s);
    }
    std::sort(g.chooserSlots.begin(), g.chooserSlots.end(),
              [&g](int32_t a, int32_t b) { return g.chooserDistance[size_t(a)] < g.chooserDistance[size_t(b)]; });
}

// First and last patch of the candidate rectangle along one axis.
void SlotCandidateRange(float p, int32_t range, int32_t count, int32_t& first, int32_t& last) {
    // Worked in double so that large positions saturate instead of overflowing. With p = 1000 and
    // range = 100 the edges 900 and 1100 fall into patches 28 and 34, and the result is 27 to 35.
    const double lo = double(p) - range, hi = double(p) + range;
    first = lo < kTvbPatchMetres ? 0 : std::max(0, SaturateToInt(lo / kTvbPatchMetres) - 1);
    // The extra patch on each side is needed because the range is measured to groups of two: patch
    // 35 starts beyond 1100 metres but belongs to the group of patch 34. INT32_MAX is not raised
    // by one, as that would overflow.
    const int32_t beyond = SaturateToInt(hi / kTvbPatchMetres);
    last = std::min(count - 1, beyond == INT32_MAX ? beyond : beyond + 1);
}

void ReleaseSlotBuffersCallback() { TerrainVb::ReleaseSlotBuffers(); }
bool CreateSlotBuffersCallback() { return TerrainVb::CreateSlotBuffers(); }
bool FillLODListCallback() {
    TerrainVb::FillLODList();
    return true;
}

void ReleaseTvbShared() {
    TvbShared& g = Geo();
    for (D3D9::IVertexDeclaration*& d : g.declarations) {
        if (d) (void)d->Release();  // the count left is the device's business
        d = nullptr;
    }
    g.patchStrip.Release();
    g.patchGrid.Release();
    g.coarseGrid.Release();
    g.patchPositions.Release();
}

}  // namespace

namespace TerrainVb {

// Slot range R = trunc(tolerance + LOD2 distance + 32) metres, never below one patch, and a pool of
// (J * J * 3) / 2 slots with J = ((R + 31) / 32) * 2 - 1, never more than the terrain has patches
// (a long LOD distance would otherwise ask for millions of buffers).
static void ComputeSlotPool(int32_t patchCount) {
    TvbShared& g = Geo();
    const double r = double(Vars::zq_LODToleranceTerrain.Get()) + double(Vars::zq_LOD2Distance.Get()) + 32.0;
    g.slotRange = std::max(kTvbMinSlotRange, SaturateToInt(r));
    // With a range of 200 metres J is (231 / 32) * 2 - 1 = 13 and the count 13 * 13 * 3 / 2 = 253.
    // 64-bit arithmetic holds the square even for the largest range, and the lower bound leaves
    // one slot for a terrain without patches.
    const int64_t J = ((int64_t(g.slotRange) + 31) / 32) * 2 - 1;
    const int64_t count = (J * J * 3) / 2;
    g.slotCount = int32_t(std::clamp<int64_t>(count, 1, std::max(1, patchCount)));
}

void Init(RenderDevice& device, int32_t patchColumns, int32_t patchRows) {
    TvbShared& g = Geo();
    if (g.initialised) return;
    // The device has to be stored first: the creation helpers reach it through the shared state.
    g.device = &device;
    g.initialised = true;
    SetPatchGrid(patchRows, patchColumns);

    if (MakeTerrainVB(g.patchGrid, kPatchVertices, kGridStride, D3D9::Usage::WriteOnly, Pool::Managed, kLinePatchGrid))
        FillTerrainVB(g.patchGrid, TvbPatchGridVertices(true), LockMode::NoOverwrite);
    if (MakeTerrainVB(g.patchPositions, kPatchVertices, kPositionStride, D3D9::Usage::WriteOnly, Pool::Managed,
                         kLinePatchPositions))
        FillTerrainVB(g.patchPositions, TvbPatchGridVertices(false), LockMode::NoOverwrite);
    if (MakeTerrainVB(g.coarseGrid, kCoarseVertices, 16, D3D9::Usage::WriteOnly, Pool::Managed, kLineCoarseGrid))
        FillTerrainVB(g.coarseGrid, TvbCoarseGridVertices(), LockMode::NoOverwrite);
    if (MakeTerrainIB(g.patchStrip, kPatchStripIndices, kLinePatchStrip)) FillTerrainIB(g.patchStrip, TvbPatchStripIndices());

    if (D3D9::IDevice* d = TvbDevice()) {
        for (int i = 0; i < 3; ++i)
            if (D3D9::Failed(d->CreateVertexDeclaration(kDeclarations[i], g.declarations[i]))) {
                g.declarations[i] = nullptr;
                ReportUnsupportedVideoCard();
            }
    }

    // The pool is sized and its array allocated before the callbacks are registered, because both
    // callbacks walk slotCount entries of slots.
    ComputeSlotPool(std::max(0, patchColumns) * std::max(0, patchRows));
    g.slots = std::make_unique<VBSlot[]>(size_t(g.slotCount));
    g.chooserDistance.assign(size_t(g.slotCount), 0.0f);
    g.chooserSlots.clear();
    g.chooserSlots.reserve(size_t(g.slotCount));
    {
        std::lock_guard<std::mutex> hold(g.keyLock);
        g.keyMap.clear();
    }
    RegisterResetCallback(&CreateSlotBuffersCallback);
    RegisterLostCallback(&ReleaseSlotBuffersCallback);
    (void)CreateSlotBuffers();  // a failed slot was logged and flagged; the others serve
    if (MakeTerrainIB(g.coarseList, kCoarseListIndices, kLineCoarseList)) FillTerrainIB(g.coarseList, TvbCoarseListIndices());
}

// The slot buffers and their callbacks go before the slot array, since releasing walks the array
// and a later reset would reach for it. slotCount falls to 0 together with the array for the same
// reason. The device pointer is cleared last, and Init may run again afterwards.
void Shutdown() {
    TvbShared& g = Geo();
    if (!g.initialised) return;
    ReleaseTvbShared();
    ReleaseSlotBuffers();
    UnregisterResetCallback(&CreateSlotBuffersCallback);
    UnregisterLostCallback(&ReleaseSlotBuffersCallback);
    g.slots.reset();
    g.slotCount = 0;
    g.chooserDistance.clear();
    g.chooserSlots.clear();
    g.coarseList.Release();
    ReleaseLOD();
    g.initialised = false;
    g.device = nullptr;
}

bool IsInitialised() { return Geo().initialised; }

// The grid is read with the key map by other threads, so it changes under the same lock.
void SetPatchGrid(int32_t patchRows, int32_t patchColumns) {
    std::lock_guard<std::mutex> hold(Geo().keyLock);
    Geo().patchRows = std::max(0, patchRows);
    Geo().patchColumns = std::max(0, patchColumns);
}
int32_t GetPatchColumns() {
    std::lock_guard<std::mutex> hold(Geo().keyLock);
    return Geo().patchColumns;
}
int32_t GetPatchRows() {
    std::lock_guard<std::mutex> hold(Geo().keyLock);
    return Geo().patchRows;
}

VertexBuffer* GetPatchGrid() { return Geo().patchGrid.GetDeviceBuffer() ? &Geo().patchGrid : nullptr; }
VertexBuffer* GetPatchPositions() { return Geo().patchPositions.GetDeviceBuffer() ? &Geo().patchPositions : nullptr; }
IndexBuffer* GetPatchStrip() { return Geo().patchStrip.GetDeviceBuffer() ? &Geo().patchStrip : nullptr; }
VertexBuffer* GetCoarseGrid() { return Geo().coarseGrid.GetDeviceBuffer() ? &Geo().coarseGrid : nullptr; }
IndexBuffer* GetCoarseList() { return Geo().coarseList.GetDeviceBuffer() ? &Geo().coarseList : nullptr; }

D3D9::IVertexDeclaration* GetDeclaration(TerrainDeclaration which) {
    const uint32_t i = uint32_t(which);
    return i < 3 ? Geo().declarations[i] : nullptr;
}

bool SetPatchDeclaration(TerrainDeclaration which) {
    D3D9::IVertexDeclaration* declaration = GetDeclaration(which);
    D3D9::IDevice* device = TvbDevice();
    if (!declaration || !device) return false;
    (void)ZQ_CHECK(device->SetVertexDeclaration(declaration));  // logged; the draw shows the rest
    // Both patch layouts take their grid on stream 0 here and the slot on stream 1 from
    // SetPatchVertices. The LOD layout gets no buffer here; ActivateLODBlock binds it.
    if (which == TerrainDeclaration::PatchWithUV) Geo().patchGrid.Activate(0, 0, false, 0);
    if (which == TerrainDeclaration::Patch) Geo().patchPositions.Activate(0, 0, false, 0);
    return true;
}

bool SetPatchVertices(int32_t column, int32_t row) {
    VertexBuffer* slot = GetSlotBuffer(column, row);
    if (!slot) return false;
    slot->Activate(1, 0, false, 0);
    return true;
}

void ActivatePatchStrip() { Geo().patchStrip.Activate(); }

uint32_t GetSharedBufferBytes() {
    const TvbShared& g = Geo();
    // Summed in 64 bits and capped at the end, so a big slot pool cannot wrap the result. Indices
    // take two bytes each; the LOD buffers are not counted.
    uint64_t bytes = g.patchGrid.GetByteSize() + g.patchPositions.GetByteSize() + g.coarseGrid.GetByteSize() +
                     uint64_t(g.patchStrip.GetCount()) * 2 + uint64_t(g.coarseList.GetCount()) * 2;
    for (int32_t s = 0; s < g.slotCount; ++s) bytes += g.slots[size_t(s)].vb.GetByteSize();
    return uint32_t(std::min<uint64_t>(bytes, UINT32_MAX));
}

int32_t GetSlotRange() { return Geo().slotRange; }
int32_t GetSlotCount() { return Geo().slotCount; }
const VBSlot& GetSlot(int32_t index) { return Geo().slots[size_t(index)]; }

int32_t FindSlot(int32_t column, int32_t row) {
    const TvbShared& g = Geo();
    std::lock_guard<std::mutex> hold(g.keyLock);
    // The bounds check has to come before the key is formed: with 10 columns, column 10 of row 0
    // would give key 10, which is column 0 of row 1.
    if (column < 0 || row < 0 || column >= g.patchColumns || row >= g.patchRows) return -1;
    const auto it = g.keyMap.find(row * g.patchColumns + column);
    return it == g.keyMap.end() ? -1 : it->second;
}

VertexBuffer* GetSlotBuffer(int32_t column, int32_t row) {
    const int32_t s = FindSlot(column, row);
    if (s < 0) return nullptr;
    VBSlot& slot = Geo().slots[size_t(s)];
    return slot.vb.GetDeviceBuffer() ? &slot.vb : nullptr;
}

// Marks the slot as stale and leaves the upload to the next UpdatePatchVertexSlots that has the
// patch in range. A patch without a slot needs no mark, as it is filled when it gets one.
void InvalidateSlot(int32_t column, int32_t row) {
    const int32_t s = FindSlot(column, row);
    if (s >= 0) Geo().slots[size_t(s)].valid = false;
}

// Runs at Init and as the reset callback. The slots all start free, so the key map must be empty
// at this point; Init and ReleaseSlotBuffers both clear it.
bool CreateSlotBuffers() {
    TvbShared& g = Geo();
    bool all = true;
    for (int32_t s = 0; s < g.slotCount; ++s) {
        VBSlot& slot = g.slots[size_t(s)];
        slot.key = -1;
        slot.valid = false;
        slot.vb.Release();
        // The creation stands left of &&, so the remaining slots are still tried after one has
        // failed.
        all = MakeTerrainVB(slot.vb, kPatchVertices, kSlotStride, D3D9::Usage::Dynamic | D3D9::Usage::WriteOnly,
                               Pool::Default, kLineSlot) &&
              all;
    }
    g.slotBuffersLive = true;
    // A slot that could not be made is only missing; the device has the flag and the log line.
    (void)all;
    return true;
}

void ReleaseSlotBuffers() {
    TvbShared& g = Geo();
    {
        // The map is emptied first, so that FindSlot stops giving out slots before their buffers
        // go. Direct3D 9 refuses a reset while default-pool buffers exist, which is why this runs
        // as the lost-device callback.
        std::lock_guard<std::mutex> hold(g.keyLock);
        g.keyMap.clear();
    }
    for (int32_t s = 0; s < g.slotCount; ++s) {
        VBSlot& slot = g.slots[size_t(s)];
        slot.vb.Release();
        // Free and empty until the reset makes the buffers again: the map no longer knows them.
        slot.key = -1;
        slot.valid = false;
    }
    g.slotBuffersLive = false;
}

// ---- LOD blocks ----

uint32_t CreateLODBuffers(int32_t count) {
    TvbShared& g = Geo();
    // Drops the old set together with its callback, so the registration below is not doubled.
    ReleaseLOD();
    count = std::max(0, count);
    g.lodBlocks.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        auto block = std::make_unique<VertexBuffer>("Terrain LOD");
        (void)MakeTerrainVB(*block, kLODVertices, kLODStride, D3D9::Usage::WriteOnly, Pool::Managed, kLineLODBlock);
        g.lodBlocks.push_back(std::move(block));  // kept empty when it failed: the indices stay in place
    }
    if (MakeTerrainIB(g.lodList, kLODListIndices, kLineLODList)) FillLODList();
    RegisterResetCallback(&FillLODListCallback);
    g.lodCallbackRegistered = true;
    return uint32_t(std::min<uint64_t>(uint64_t(count) * kLODVertices * kLODStride + kLODListIndices * 2, UINT32_MAX));
}

void ReleaseLOD() {
    TvbShared& g = Geo();
    g.lodBlocks.clear();
    g.lodList.Release();
    if (g.lodCallbackRegistered) UnregisterResetCallback(&FillLODListCallback);
    g.lodCallbackRegistered = false;
}

int32_t GetLODBlockCount() { return int32_t(Geo().lodBlocks.size()); }

VertexBuffer* GetLODBlock(int32_t index) {
    TvbShared& g = Geo();
    if (index < 0 || size_t(index) >= g.lodBlocks.size()) return nullptr;
    VertexBuffer* block = g.lodBlocks[size_t(index)].get();
    return block->GetDeviceBuffer() ? block : nullptr;
}

IndexBuffer* GetLODList() { return Geo().lodList.GetDeviceBuffer() ? &Geo().lodList : nullptr; }

void FillLODList() { FillTerrainIB(Geo().lodList, TvbLODListIndices()); }

void BuildLODBlock(int32_t index, int32_t row, int32_t column, int32_t size, const ITerrainSource& model) {
    VertexBuffer* block = GetLODBlock(index);
    if (!block || size <= 0 || !model.GetVisibleHeights()) return;
    uint8_t vertices[kLODVertices * kLODStride];
    MakeLODBlockVertices(model, row, column, size, Geo().patchColumns, Geo().patchRows, vertices);
    void* at = block->Lock(0, kLODVertices, LockMode::NoOverwrite);
    if (!at) return;  // logged by the handle
    std::memcpy(at, vertices, sizeof vertices);
    block->Unlock();
}

bool ActivateLODBlock(int32_t index) {
    VertexBuffer* block = GetLODBlock(index);
    IndexBuffer* list = GetLODList();
    // Nothing is bound unless both buffers exist, so a false result leaves the current bindings
    // alone.
    if (!block || !list) return false;
    block->Activate(0, 0, false, kLODStride);
    list->Activate();
    return true;
}

}  // namespace TerrainVb

void UpdatePatchVertexSlots(const float referencePoint[2], const ITerrainSource& model) {
    TvbShared& g = Geo();
    const float px = referencePoint[0], py = referencePoint[1];
    // A reference point that is no number places no patch (and would convert to nonsense).
    if (!g.initialised || !g.slotBuffersLive || g.slotCount == 0 || !std::isfinite(px) || !std::isfinite(py) ||
        !model.GetVisibleHeights())
        return;
    const int32_t R = g.slotRange;
    const float rangeSq = float(R) * float(R);
    int32_t i0, i1, t0, t1;
    SlotCandidateRange(px, R, g.patchColumns, i0, i1);
    SlotCandidateRange(py, R, g.patchRows, t0, t1);
    // The slots on offer are chosen at most once per call, and not at all when each patch in range
    // already has one. The list stays good for the whole loop, since a slot that is handed out
    // comes off its end.
    bool chosen = false;
    size_t cursor = 0;
    for (int32_t t = t0; t <= t1; ++t) {
        for (int32_t i = i0; i <= i1; ++i) {
            if (SlotGroupDistanceSq(px, py, i, t) > rangeSq) continue;
            const int32_t key = t * g.patchColumns + i;
            int32_t s = -1;
            {
                std::lock_guard<std::mutex> hold(g.keyLock);
                const auto it = g.keyMap.find(key);
                if (it != g.keyMap.end()) s = it->second;
            }
            if (s >= 0) {
                VBSlot& slot = g.slots[size_t(s)];
                if (!slot.valid) {
                    FillPatchSlot(slot, model);
                    slot.valid = true;
                }
                continue;
            }
            if (!chosen) {
                ChooseSlots(px, py, rangeSq);
                cursor = g.chooserSlots.size();
                chosen = true;
            }
            if (cursor == 0) return;  // every slot serves a patch in range: the rest wait
            s = g.chooserSlots[--cursor];
            VBSlot& slot = g.slots[size_t(s)];
            {
                std::lock_guard<std::mutex> hold(g.keyLock);
                // The old key leaves the map before slot.key is overwritten, as it could not be
                // found afterwards. Both steps sit under one lock, so FindSlot sees the slot under
                // the old patch or the new one, not both.
                if (slot.key >= 0) g.keyMap.erase(slot.key);
                slot.key = key;
                g.keyMap[key] = s;
            }
            slot.valid = true;
            FillPatchSlot(slot, model);
        }
    }
}

void MakePatchSlotVertices(const ITerrainSource& model, int32_t column, int32_t row, int32_t patchColumns,
                           int32_t patchRows, uint8_t out[TerrainVb::kPatchVertices * TerrainVb::kSlotStride]) {
    const TvbHeights H{model.GetVisibleHeights(), model.GetWidthSamples(), model.GetHeightSamples()};
    if (!H.heights || H.width <= 0 || H.height <= 0) {
        std::memset(out, 0, TerrainVb::kPatchVertices * TerrainVb::kSlotStride);
        return;
    }
    const bool lastColumn = column == patchColumns - 1, lastRow = row == patchRows - 1;
    // Row 16 and column 16 repeat the first line of the next patch: column 16 of patch 0 and
    // column 0 of patch 1 both read sample 16 with neighbours 15 and 17. Height and normal
    // therefore agree along the seam; on the terrain's outer border the sample stands in for its
    // missing neighbour.
    for (int32_t i = 0; i < 17; ++i)
        for (int32_t j = 0; j < 17; ++j) {
            const int32_t x = 16 * column + j, y = 16 * row + i;
            const int32_t h = H.At(x, y);
            const int32_t left = (column == 0 && j == 0) ? h : H.At(x - 1, y);
            const int32_t right = (lastColumn && j == 16) ? h : H.At(x + 1, y);
            const int32_t up = (row == 0 && i == 0) ? h : H.At(x, y - 1);
            const int32_t down = (lastRow && i == 16) ? h : H.At(x, y + 1);
            const float dx = float(left - right) * 0.01f, dy = float(up - down) * 0.01f;
            // The normal is (dx, dy, 2) scaled to length 1, and 4 is the square of that fixed
            // third part. A drop of 300 units from left to right gives dx = 3, inv of about 0.277
            // and a byte of about 234; flat ground gives 128.
            const float inv = QAR::FastInvSqrt(dx * dx + dy * dy + 4.0f);
            uint8_t* v = out + (i * 17 + j) * 4;
            // The 16-bit height is split between the first and the last byte: 0x1234 is stored as
            // 0x12 and 0x34.
            v[0] = uint8_t(h >> 8);
            v[1] = TvbNormalByte(inv * dy + 1.0f);
            v[2] = TvbNormalByte(inv * dx + 1.0f);
            v[3] = uint8_t(h & 0xFF);
        }
}

void MakeLODBlockVertices(const ITerrainSource& model, int32_t row, int32_t column, int32_t size,
                          int32_t patchColumns, int32_t patchRows,
                          uint8_t out[TerrainVb::kLODVertices * TerrainVb::kLODStride]) {
    const TvbHeights H{model.GetVisibleHeights(), model.GetWidthSamples(), model.GetHeightSamples()};
    if (!H.heights || H.width <= 0 || H.height <= 0) {
        std::memset(out, 0, TerrainVb::kLODVertices * TerrainVb::kLODStride);
        return;
    }
    // The skirt hangs the outer ring below the block's edge, hiding the cracks to its neighbours.
    const int64_t skirt = std::clamp<int64_t>(int64_t(Vars::zq_LODSkirts.Get()) * 100, INT32_MIN, INT32_MAX);
    const int32_t lastSampleRow = patchRows * 16 - 1;
    for (int32_t l = -1; l <= 17; ++l)
        for (int32_t j = -1; j <= 17; ++j) {
            // For the outer ring at -1 and 17 the clamp repeats the edge vertex, so the skirt
            // differs from the edge in height alone. With size = 4 and row = 2, u = 3 reads sample
            // row 32 + 12 = 44.
            const int32_t u = std::clamp(l, 0, 16), o = std::clamp(j, 0, 16);
            const int32_t v = 16 * row + u * size, P = 16 * column + o * size;
            int64_t height = H.At(P, v);
            if (l == -1 || l == 17 || j == -1 || j == 17) height -= skirt;
            // The neighbours are one sample away whatever size is, as in the patch slots, so the
            // slopes do not flatten on coarse blocks.
            const int32_t left = P == 0 ? H.At(P, v) : H.At(P - 1, v);
            const int32_t right = P + 1 >= patchColumns * 16 ? H.At(P, v) : H.At(P + 1, v);
            // The first row has no row above it: it uses its own height, as the patch slots do.
            const int32_t up = v == 0 ? H.At(P, v) : H.At(P, v - 1);
            const int32_t down = H.At(P, std::min(v + 1, lastSampleRow));
            const float dy = float(up - down) * 0.01f, dx = float(left - right) * 0.01f;
            const float inv = QAR::FastInvSqrt(dx * dx + dy * dy + 4.0f);
            // x lands in the red and y in the green byte, as in the patch slots; blue holds z
            // here, where a slot keeps the high byte of the height. Flat ground gives 0x008080FF.
            const uint32_t normal = (uint32_t(TvbNormalByte(dx * inv + 1.0f)) << 16) |
                                    (uint32_t(TvbNormalByte(dy * inv + 1.0f)) << 8) | TvbNormalByte(2.0f * inv + 1.0f);
            uint8_t* at = out + ((l + 1) * 19 + (j + 1)) * 16;
            // Measured from the block's own corner: with size = 4 the edge o = 16 lies at 128
            // metres.
            TvbStoreF32(at, float(2 * o * size));
            TvbStoreF32(at + 4, float(2 * u * size));
            // The factor is 1 / 255, so a height of 25500 goes out as about 100.
            TvbStoreF32(at + 8, float(height) * 0.003921569f);
            TvbStoreU32(at + 12, normal);
        }
}

}  // namespace ZQ
