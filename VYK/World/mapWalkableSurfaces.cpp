// Walkable surfaces: the cell cache, its lock-free height query and the epochs that decide when a
// replaced record may be freed.
#include "VYK/World/mapWalkableSurfaces.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "QAR/crStats.h"
#include "QAR/crSync.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trRayMarch.h"
#include "VYK/Map/trSample.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geRealm.h"

namespace VYK {

// ---- Patches ------------------------------------------------------------------------------------

namespace {

// Whether p lies strictly right of the edge a -> b seen from above (outside a clockwise polygon).
bool EdgeOutside(const QAR::Point& a, const QAR::Point& b, int64_t px, int64_t py) {
    return (py - a.y) * (int64_t(b.x) - a.x) - (px - a.x) * (int64_t(b.y) - a.y) > 0;
}

int64_t Cross(int64_t ux, int64_t uy, int64_t vx, int64_t vy) { return ux * vy - uy * vx; }

QAR::Point Minus(const QAR::Point& a, const QAR::Point& b) { return {a.x - b.x, a.y - b.y, 0}; }

}  // namespace

bool WalkPatch::Contains(int32_t x, int32_t y) const {
    const int32_t n = CornerCount();
    for (int32_t i = 0; i < n; ++i)
        if (EdgeOutside(c[i], c[(i + 1) % n], x, y)) return false;
    return true;
}

bool PlaneFromTriangle(const QAR::Point* t, WalkPatch& out) {
    const int64_t e1x = int64_t(t[1].x) - t[0].x, e1y = int64_t(t[1].y) - t[0].y, e1z = int64_t(t[1].z) - t[0].z;
    const int64_t e2x = int64_t(t[2].x) - t[0].x, e2y = int64_t(t[2].y) - t[0].y, e2z = int64_t(t[2].z) - t[0].z;
    // An edge longer than any map is no object's ground; refusing it keeps every product in 64 bits.
    constexpr int64_t kLongest = int64_t(1) << 22;
    for (int64_t e : {e1x, e1y, e1z, e2x, e2y, e2z})
        if (e > kLongest || e < -kLongest) return false;
    int64_t nx = e1y * e2z - e1z * e2y;
    int64_t ny = e2x * e1z - e1x * e2z;
    int64_t nz = e1x * e2y - e2x * e1y;
    // Halve huge normals until the squared length fits 64 bits: the direction is what counts.
    while (std::max({std::llabs(nx), std::llabs(ny), std::llabs(nz)}) >= (int64_t(1) << 31)) {
        nx /= 2;
        ny /= 2;
        nz /= 2;
    }
    const uint64_t len = QAR::IntSqrt64(uint64_t(nx * nx) + uint64_t(ny * ny) + uint64_t(nz * nz));
    if (len == 0) return false;  // collinear corners
    nx = nx * 10000 / int64_t(len);
    ny = ny * 10000 / int64_t(len);
    nz = nz * 10000 / int64_t(len);
    out.c[0] = t[0];
    out.c[1] = t[1];
    out.c[2] = t[2];
    out.c[3] = {0, 0, kWalkNoCorner};
    int64_t d = -(nx * t[0].x + ny * t[0].y + nz * t[0].z);
    if (nz > 0) {
        // Counter-clockwise seen from above: turn the corners so every patch runs clockwise.
        std::swap(out.c[0], out.c[1]);
        nx = -nx;
        ny = -ny;
        nz = -nz;
        d = -d;
    }
    if (std::llabs(nz) <= 100) return false;  // a near-vertical face is a wall, not ground
    out.kx = nx * -10000 / nz;
    out.ky = ny * -10000 / nz;
    out.k0 = -(d / nz);
    return true;
}

namespace {

// A corner of U within 4 units of a corner of T on every axis.
bool CornersMatch(const QAR::Point& a, const QAR::Point& b) {
    if (a.z == QAR::NoZ || b.z == QAR::NoZ) return false;
    return std::llabs(int64_t(a.x) - b.x) < 5 && std::llabs(int64_t(a.y) - b.y) < 5 &&
           std::llabs(int64_t(a.z) - b.z) < 5;
}

enum class MergeResult { kApart, kMerged, kDropU };

MergeResult TryMerge(WalkPatch& t, const WalkPatch& u) {
    int64_t crease = 0;
    for (int32_t i = 0; i < 3; ++i)
        crease += std::llabs(t.HeightAt(t.c[i].x, t.c[i].y) - u.HeightAt(t.c[i].x, t.c[i].y));
    if (crease > 10) return MergeResult::kApart;
    int32_t matchOf[3] = {-1, -1, -1};
    int32_t matches = 0;
    for (int32_t j = 0; j < 3; ++j)
        for (int32_t i = 0; i < 3; ++i)
            if (CornersMatch(t.c[i], u.c[j])) {
                matchOf[j] = i;
                ++matches;
                break;
            }
    if (matches != 2) return MergeResult::kApart;
    int32_t shared[2], k = 0, free = 0;
    for (int32_t j = 0; j < 3; ++j) {
        if (matchOf[j] < 0)
            free = j;
        else
            shared[k++] = matchOf[j];
    }
    if (shared[0] == shared[1]) return MergeResult::kDropU;  // U folded onto one corner of T
    const int32_t lo = std::min(shared[0], shared[1]), hi = std::max(shared[0], shared[1]);
    const QAR::Point p = u.c[free];
    const QAR::Point c0 = t.c[0], c1 = t.c[1], c2 = t.c[2];
    const auto cross = [](const QAR::Point& a, const QAR::Point& b) { return Cross(a.x, a.y, b.x, b.y); };
    QAR::Point quad[4];
    if (lo == 0 && hi == 1) {
        if (!(cross(Minus(c0, c2), Minus(p, c2)) <= 0 && cross(Minus(c1, c2), Minus(p, c2)) > 0))
            return MergeResult::kApart;
        quad[0] = p, quad[1] = c1, quad[2] = c2, quad[3] = c0;
    } else if (lo == 0 && hi == 2) {
        if (!(cross(Minus(c2, c1), Minus(p, c1)) <= 0 && cross(Minus(c0, c1), Minus(p, c1)) > 0))
            return MergeResult::kApart;
        quad[0] = c0, quad[1] = c1, quad[2] = c2, quad[3] = p;
    } else {
        if (!(cross(Minus(c1, c0), Minus(p, c0)) <= 0 && cross(Minus(c2, c0), Minus(p, c0)) > 0))
            return MergeResult::kApart;
        quad[0] = c0, quad[1] = c1, quad[2] = p, quad[3] = c2;
    }
    std::copy(quad, quad + 4, t.c);
    return MergeResult::kMerged;
}

}  // namespace

void MergeTriangles(std::vector<WalkPatch>& patches) {
    std::vector<WalkPatch> out;
    out.reserve(patches.size());
    size_t i = 0;
    while (i < patches.size()) {
        WalkPatch t = patches[i++];
        // A triangle folded onto T is dropped and T meets the next one.
        while (i < patches.size()) {
            const MergeResult r = TryMerge(t, patches[i]);
            if (r == MergeResult::kApart) break;
            ++i;
            if (r == MergeResult::kMerged) break;
        }
        out.push_back(t);
    }
    patches.swap(out);
}

// ---- Module state -------------------------------------------------------------------------------

namespace {

// What readers see: published whole, never changed after publication except the cell pointers.
struct Binding {
    int32_t width = 0, height = 0;  // the map extent in units
    int32_t columns = 0, rows = 0;
    int32_t terrainX = 0, terrainY = 0;  // the terrain extent (0 without terrain)
    TerrainModel* terrain = nullptr;
    std::unique_ptr<std::atomic<WalkCell*>[]> cells;

    ~Binding() {
        for (int32_t i = 0; i < columns * rows; ++i) delete cells[size_t(i)].load(std::memory_order_relaxed);
    }
};

// Per-thread reader epochs. A reader stores the global epoch in its slot when it enters a query
// and 0 when it leaves; a record retired at epoch e may be freed once no slot holds a value in
// (0, e). All of these accesses are sequentially consistent, so a reader whose slot the writer
// saw empty or newer also sees the writer's replacement.
constexpr int32_t kReaderSlots = 128;
struct alignas(64) ReaderSlot {
    std::atomic<uint64_t> epoch{0};
    std::atomic<bool> taken{false};
};
ReaderSlot g_slots[kReaderSlots];
std::atomic<uint64_t> g_epoch{1};
// Readers of threads beyond the slots: any of them blocks every release while it reads.
std::atomic<int32_t> g_unslottedReaders{0};

struct ThreadReader {
    ReaderSlot* slot = nullptr;
    bool tried = false;
    int32_t depth = 0;
    ~ThreadReader() {
        if (slot) slot->taken.store(false, std::memory_order_release);
    }
    ReaderSlot* Slot() {
        if (!tried) {
            tried = true;
            for (ReaderSlot& s : g_slots) {
                bool expected = false;
                if (s.taken.compare_exchange_strong(expected, true)) {
                    slot = &s;
                    break;
                }
            }
        }
        return slot;
    }
};
thread_local ThreadReader t_reader;

class ReadScope {
public:
    ReadScope() {
        if (t_reader.depth++ > 0) return;
        if (ReaderSlot* s = t_reader.Slot())
            s->epoch.store(g_epoch.load());
        else
            g_unslottedReaders.fetch_add(1);
    }
    ~ReadScope() {
        if (--t_reader.depth > 0) return;
        // Leaving needs no fence: a writer that still sees the old epoch only frees later.
        if (ReaderSlot* s = t_reader.Slot())
            s->epoch.store(0, std::memory_order_release);
        else
            g_unslottedReaders.fetch_sub(1, std::memory_order_release);
    }
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;
};

struct Retired {
    WalkCell* cell = nullptr;
    Binding* binding = nullptr;
    uint64_t epoch = 0;
};

// Logic-thread state, guarded for Init and Done that realms may run elsewhere.
struct WriterState {
    QAR::CriticalSection lock;
    IWalkSurfaceSource* source = nullptr;
    std::vector<uint8_t> dirty;
    bool anyDirty = false;
    std::vector<Retired> released;
    std::vector<WalkObject> objects;  // reused by rebuilds
};
WriterState& W() {
    static WriterState* writer = new WriterState;
    return *writer;
}
std::atomic<Binding*> g_binding{nullptr};

void Retire(WalkCell* cell, Binding* binding) {
    if (!cell && !binding) return;
    // The record was unpublished before this increment: readers entering from now on cannot see it.
    const uint64_t epoch = g_epoch.fetch_add(1) + 1;
    W().released.push_back({cell, binding, epoch});
}

void FreeReleased() {
    uint64_t oldest = UINT64_MAX;
    for (const ReaderSlot& s : g_slots) {
        const uint64_t e = s.epoch.load();
        if (e != 0) oldest = std::min(oldest, e);
    }
    if (g_unslottedReaders.load() != 0) return;
    std::vector<Retired>& released = W().released;
    size_t kept = 0;
    for (const Retired& r : released) {
        if (r.epoch <= oldest) {
            delete r.cell;
            delete r.binding;
        } else {
            released[kept++] = r;
        }
    }
    released.resize(kept);
}

// Frees whatever is left when the process ends; no reader runs then.
struct ExitRelease {
    ~ExitRelease() {
        for (const Retired& r : W().released) {
            delete r.cell;
            delete r.binding;
        }
        W().released.clear();
        delete g_binding.exchange(nullptr);
    }
} g_exitRelease;

int32_t Ground(const Binding& b, int32_t x, int32_t y, bool useSurface) {
    if (!b.terrain) return 0;
    return useSurface ? SampleSurfaceHeight(*b.terrain, x, y) : SampleTerrainHeight(*b.terrain, x, y);
}

int32_t ClampToInt32(int64_t h) { return int32_t(std::clamp<int64_t>(h, INT32_MIN, INT32_MAX)); }

// The query inside one cell; x and y are clamped already. owners picks the owner table; winner
// receives the patch that raised the answer, owner the last reportable one.
int32_t CellHeight(const Binding& b, const WalkCell& cell, int32_t x, int32_t y, bool useSurface, bool owners,
                   const WalkPatch** winner, GameObject** owner) {
    const int32_t sub =
        ((y % kWalkCellSize) / kWalkSubCellSize) * kWalkSubCells + (x % kWalkCellSize) / kWalkSubCellSize;
    const int16_t entry = owners ? cell.owners[sub] : cell.heights[sub];
    if (entry > 0) return entry;
    int64_t result = Ground(b, x, y, useSurface);
    if (entry == 0) return int32_t(result);
    const int32_t* list = cell.lists.data() + ~int32_t(entry);
    const int32_t count = list[0];
    for (int32_t k = 1; k <= count; ++k) {
        const int32_t e = list[k];
        const WalkPatch& patch = cell.patches[size_t(std::abs(e) - 1)];
        if (e < 0 && !patch.Contains(x, y)) continue;
        const int64_t h = patch.HeightAt(x, y);
        if (h <= result) continue;
        result = h;
        if (winner) *winner = &patch;
        if (owner && !(patch.ownerFlags && (patch.ownerFlags->load(std::memory_order_acquire) & gofDestroyed)))
            *owner = patch.owner;
    }
    return ClampToInt32(result);
}

int32_t Query(int32_t x, int32_t y, bool useSurface, GameObject** owner, const WalkPatch** winner) {
    ReadScope scope;
    if (owner) *owner = nullptr;
    const Binding* b = g_binding.load();
    if (!b) return 0;
    x = std::clamp(x, 0, std::max(0, b->width - 1));
    y = std::clamp(y, 0, std::max(0, b->height - 1));
    const WalkCell* cell = b->cells[size_t((y / kWalkCellSize) * b->columns + x / kWalkCellSize)].load();
    if (!cell) return Ground(*b, x, y, useSurface);
    return CellHeight(*b, *cell, x, y, useSurface, owner != nullptr || winner != nullptr, winner, owner);
}

// ---- Cell building ------------------------------------------------------------------------------

constexpr int32_t kBoundRows = kWalkSubCells + 2;  // rows -1 .. 16
constexpr int32_t kNoLeft = 0x7FFFFFFF;
constexpr int32_t kNoRight = INT32_MIN;

int64_t FloorDiv(int64_t v, int64_t d) { return v >= 0 ? v / d : -((-v + d - 1) / d); }

// Records, for every sub-row from -1 to 16 the edge crosses, the column it reaches there: a grid
// walk from the start square to the end square stepping whichever boundary comes first.
void TraceEdgeRows(int64_t sx, int64_t sy, int64_t ex, int64_t ey, int32_t* bounds) {
    const auto record = [&](int64_t column, int64_t row) {
        if (row >= -1 && row <= kWalkSubCells)
            bounds[row + 1] = int32_t(std::clamp<int64_t>(column, -1, kWalkSubCells + 1));
    };
    int64_t c = FloorDiv(sx, kWalkSubCellSize), g = FloorDiv(sy, kWalkSubCellSize);
    const int64_t ce = FloorDiv(ex, kWalkSubCellSize), ge = FloorDiv(ey, kWalkSubCellSize);
    const int64_t fx = sx - c * kWalkSubCellSize, fy = sy - g * kWalkSubCellSize;
    const int64_t dx = ex - sx, dy = ey - sy, adx = std::llabs(dx), ady = std::llabs(dy);
    int64_t columnTime = (dx > 0 ? kWalkSubCellSize - fx : fx) * ady;
    int64_t rowTime = (dy > 0 ? kWalkSubCellSize - fy : fy) * adx;
    record(c, g);
    // Each step moves one square towards the end; the count bounds the walk even where rounding
    // would carry it past the end square.
    for (int64_t steps = std::llabs(ce - c) + std::llabs(ge - g); steps > 0; --steps) {
        if (ady < adx ? c == ce : g == ge) break;
        if (columnTime >= rowTime) {
            g += dy > 0 ? 1 : -1;
            columnTime -= rowTime;
            rowTime = kWalkSubCellSize * adx;
        } else {
            c += dx > 0 ? 1 : -1;
            rowTime -= columnTime;
            columnTime = kWalkSubCellSize * ady;
        }
        record(c, g);
    }
    record(ce, ge);
}

struct SubCellLists {
    int32_t count[kWalkSubCells * kWalkSubCells] = {};
    int32_t entries[kWalkSubCells * kWalkSubCells][kMaxWalkCandidates];
};

// Lists the patch in the sub-cells it may cover, as number n; false when it covers none.
bool RasterisePatch(const WalkPatch& patch, int32_t ox, int32_t oy, int32_t n, SubCellLists& lists) {
    int32_t left[kBoundRows], right[kBoundRows];
    std::fill(left, left + kBoundRows, kNoLeft);
    std::fill(right, right + kBoundRows, kNoRight);
    const int32_t corners = patch.CornerCount();
    for (int32_t i = 0; i < corners; ++i) {
        const QAR::Point& pa = patch.c[i];
        const QAR::Point& pb = patch.c[(i + 1) % corners];
        const int64_t ax = int64_t(pa.x) - ox, ay = int64_t(pa.y) - oy, bx = int64_t(pb.x) - ox,
                      by = int64_t(pb.y) - oy;
        if (ay == by) continue;
        // Edges running down are the right side of a clockwise patch. Tracing from the end whose
        // walk meets the row's outer column last records the outermost column per row.
        int32_t* bounds = ay > by ? right : left;
        if ((bx - ax) * (by - ay) > 0)
            TraceEdgeRows(bx, by, ax, ay, bounds);
        else
            TraceEdgeRows(ax, ay, bx, by, bounds);
    }
    bool listed = false;
    for (int32_t s = 0; s < kWalkSubCells; ++s) {
        if (left[s + 1] == kNoLeft) continue;
        for (int32_t c = std::max(left[s + 1], 0); c <= std::min(right[s + 1], kWalkSubCells - 1); ++c) {
            bool whole = true;
            for (int32_t t = s; t <= s + 2; ++t) whole = whole && left[t] < c && c < right[t];
            const int32_t sub = s * kWalkSubCells + c;
            if (lists.count[sub] >= kMaxWalkCandidates) continue;  // a full sub-cell ignores further patches
            lists.entries[sub][lists.count[sub]++] = whole ? n : -n;
            listed = true;
        }
    }
    return listed;
}

}  // namespace

namespace WalkableSurfaces {

void Init(const QAR::Point& mapSize, TerrainModel* terrain, IWalkSurfaceSource* source) {
    QAR::ScopedLock lock(W().lock);
    auto b = std::make_unique<Binding>();
    b->width = std::max(0, mapSize.x);
    b->height = std::max(0, mapSize.y);
    b->columns = int32_t((int64_t(b->width) + kWalkCellSize - 1) / kWalkCellSize);
    b->rows = int32_t((int64_t(b->height) + kWalkCellSize - 1) / kWalkCellSize);
    b->terrain = terrain;
    if (terrain && terrain->HasLayers()) {
        b->terrainX = terrain->GetSizeX();
        b->terrainY = terrain->GetSizeY();
        (void)terrain->TakeChangedHeights();  // every cell is built fresh anyway
    }
    const size_t cells = size_t(b->columns) * size_t(b->rows);
    b->cells = std::make_unique<std::atomic<WalkCell*>[]>(std::max<size_t>(cells, 1));
    for (size_t i = 0; i < cells; ++i) b->cells[i].store(nullptr, std::memory_order_relaxed);
    W().source = source;
    W().dirty.assign(cells, 1);
    W().anyDirty = true;
    Retire(nullptr, g_binding.exchange(b.release()));
}

void Done() {
    QAR::ScopedLock lock(W().lock);
    Retire(nullptr, g_binding.exchange(nullptr));
    W().source = nullptr;
    W().dirty.clear();
    W().anyDirty = false;
}

bool IsBound() { return g_binding.load() != nullptr; }

void Invalidate(const QAR::Box& box) {
    QAR::ScopedLock lock(W().lock);
    const Binding* b = g_binding.load();
    if (!b || box.max.x < 0 || box.max.y < 0 || box.min.x > b->width || box.min.y > b->height) return;
    if (b->columns == 0 || b->rows == 0) return;
    const auto index = [](int32_t v, int32_t count) { return std::clamp(v / kWalkCellSize, 0, count - 1); };
    const int32_t x0 = index(box.min.x, b->columns), x1 = index(box.max.x, b->columns);
    const int32_t y0 = index(box.min.y, b->rows), y1 = index(box.max.y, b->rows);
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) W().dirty[size_t(y * b->columns + x)] = 1;
    W().anyDirty = true;
}

void Update() {
    // The map lock first, as the threads that query the surfaces inside a map enumeration take
    // both: a rebuild enumerates the map.
    MapLockScope map;
    QAR::ScopedLock lock(W().lock);
    FreeReleased();
    const Binding* b = g_binding.load();
    if (!b) return;
    if (b->terrain) {
        // Single heights copy the terrain: an edit under a built cell must rebuild it.
        const QAR::Box changed = b->terrain->TakeChangedHeights();
        if (!changed.IsEmpty()) Invalidate(changed);
    }
    if (!W().anyDirty) return;
    W().anyDirty = false;
    for (int32_t row = 0; row < b->rows; ++row)
        for (int32_t column = 0; column < b->columns; ++column)
            if (W().dirty[size_t(row * b->columns + column)]) RebuildCell(column, row);
}

void RebuildCell(int32_t column, int32_t row) {
    MapLockScope map;
    QAR::ScopedLock lock(W().lock);
    Binding* b = g_binding.load();
    if (!b || column < 0 || row < 0 || column >= b->columns || row >= b->rows) return;
    const size_t index = size_t(row * b->columns + column);
    const int32_t ox = column * kWalkCellSize, oy = row * kWalkCellSize;
    const QAR::Box cellBox{{ox, oy, QAR::NoZ}, {ox + kWalkCellSize, oy + kWalkCellSize, QAR::NoZ}};
    QAR::Box search = cellBox;
    search.Grow(4000, 4000, 0);
    search &= QAR::Box{{0, 0, QAR::NoZ}, {b->terrainX, b->terrainY, QAR::NoZ}};

    std::vector<WalkObject>& objects = W().objects;
    objects.clear();
    if (W().source) W().source->Collect(search, cellBox, objects);

    std::unique_ptr<WalkCell> cell;
    auto lists = std::make_unique<SubCellLists>();
    std::vector<WalkPatch> patches;
    for (const WalkObject& object : objects) {
        patches.clear();
        const size_t triangles = std::min<size_t>(object.triangles.size() / 3, kMaxWalkSurfaces);
        for (size_t i = 0; i < triangles; ++i) {
            WalkPatch patch;
            if (!PlaneFromTriangle(&object.triangles[i * 3], patch)) continue;
            patch.owner = object.owner;
            patch.ownerFlags = object.ownerFlags;
            patch.ownerAngle = object.angle;
            patches.push_back(patch);
        }
        MergeTriangles(patches);
        for (const WalkPatch& patch : patches) {
            if (!cell) cell = std::make_unique<WalkCell>();
            const int32_t n = int32_t(cell->patches.size()) + 1;
            if (RasterisePatch(patch, ox, oy, n, *lists)) cell->patches.push_back(patch);
        }
    }
    if (cell && cell->patches.empty()) cell.reset();
    if (cell) {
        for (int32_t sub = 0; sub < kWalkSubCells * kWalkSubCells; ++sub) {
            const int32_t count = lists->count[sub];
            if (count == 0) continue;
            cell->owners[sub] = cell->heights[sub] = int16_t(~int32_t(cell->lists.size()));
            cell->lists.push_back(count);
            cell->lists.insert(cell->lists.end(), lists->entries[sub], lists->entries[sub] + count);
        }
        // Single heights, computed from the lists before the cell is published: a sub-cell whose
        // corners lie within 4 units of each other answers its first corner's height at once.
        for (int32_t sub = 0; sub < kWalkSubCells * kWalkSubCells; ++sub) {
            const int32_t x0 = ox + (sub % kWalkSubCells) * kWalkSubCellSize;
            const int32_t y0 = oy + (sub / kWalkSubCells) * kWalkSubCellSize;
            const auto at = [&](int32_t x, int32_t y) {
                x = std::clamp(x, 0, std::max(0, b->width - 1));
                y = std::clamp(y, 0, std::max(0, b->height - 1));
                // Clamping keeps the corner in this cell: the cell starts inside the map.
                return CellHeight(*b, *cell, x, y, false, true, nullptr, nullptr);
            };
            const int32_t h0 = at(x0, y0);
            const int32_t h1 = at(x0 + 199, y0), h2 = at(x0, y0 + 199), h3 = at(x0 + 199, y0 + 199);
            if (std::abs(h1 - h0) < 4 && std::abs(h2 - h0) < 4 && std::abs(h3 - h0) < 4 && h0 >= 1 && h0 <= 32767)
                cell->heights[sub] = int16_t(h0);
        }
    }
    WalkCell* old = b->cells[index].exchange(cell.release());
    Retire(old, nullptr);
    W().dirty[index] = 0;
}

int32_t GetHeight(int32_t x, int32_t y, bool useSurface, GameObject** owner) {
    return Query(x, y, useSurface, owner, nullptr);
}

bool HasSurfacesInBox(const QAR::Box& box) {
    ReadScope scope;
    const Binding* b = g_binding.load();
    if (!b || b->columns == 0 || b->rows == 0) return false;
    const int32_t x0 = std::max(0, box.min.x / kWalkCellSize);
    const int32_t x1 =
        int32_t(std::min<int64_t>(b->columns - 1, (int64_t(box.max.x) + kWalkCellSize - 1) / kWalkCellSize));
    const int32_t y0 = std::max(0, box.min.y / kWalkCellSize);
    const int32_t y1 =
        int32_t(std::min<int64_t>(b->rows - 1, (int64_t(box.max.y) + kWalkCellSize - 1) / kWalkCellSize));
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
            if (b->cells[size_t(y * b->columns + x)].load()) return true;
    return false;
}

bool IntersectRay(RayVec& hit, const RayVec& from, const RayVec& to) {
    int32_t width = 0, height = 0;
    {
        ReadScope scope;
        if (const Binding* b = g_binding.load()) {
            width = std::max(0, b->terrainX);
            height = std::max(0, b->terrainY);
        }
    }
    return IntersectRayWalkable(hit, true, from, {to.x - from.x, to.y - from.y, to.z - from.z}, width, height);
}

int WriteStats(char* buffer, int size) {
    if (size <= 0) return 0;
    int32_t cells = 0, patches = 0, values = 0;
    int64_t bytes = 0;
    {
        ReadScope scope;
        if (const Binding* b = g_binding.load())
            for (int32_t i = 0; i < b->columns * b->rows; ++i)
                if (const WalkCell* cell = b->cells[size_t(i)].load()) {
                    ++cells;
                    patches += int32_t(cell->patches.size());
                    values += int32_t(cell->lists.size());
                    bytes += 1024 + 80 * int64_t(cell->patches.capacity()) + 4 * int64_t(cell->lists.capacity());
                }
    }
    const int n = snprintf(buffer, size_t(size), "Walk surf: %d patches, %d kb, %d surfaces\n   %d tiles\n", cells,
                           int32_t(bytes / 1024), patches, values);
    return n < 0 || n >= size ? size : n;
}

size_t PendingReleases() {
    QAR::ScopedLock lock(W().lock);
    return W().released.size();
}

namespace {

IWalkSurfaceSource* g_realmSource = nullptr;

class RealmBinding : public IWalkableSurfaces {
public:
    void Init(Realm* realm) override {
        QAR::Point size{0, 0, QAR::NoZ};
        if (IMap* map = realm ? realm->GetMap() : nullptr) map->GetSize(size);
        TerrainModel* terrain = realm ? realm->GetTerrainModel() : nullptr;
        WalkableSurfaces::Init(size, terrain, g_realmSource);
        if (terrain) terrain->SetWalkableQuery(&ForPassability());
        m_realm.store(realm);
    }
    void Done(const Realm* realm) override {
        const Realm* bound = realm;
        if (!realm || !m_realm.compare_exchange_strong(bound, nullptr)) return;
        WalkableSurfaces::Done();
    }
    void Invalidate(const QAR::Box& box) override { WalkableSurfaces::Invalidate(box); }
    void Update() override { WalkableSurfaces::Update(); }
    int32_t GetHeight(const Realm* realm, int32_t x, int32_t y) override {
        // Another realm's objects would stand on this realm's bridges.
        if (!realm || realm != m_realm.load()) return INT32_MIN;
        return WalkableSurfaces::GetHeight(x, y, false);
    }

private:
    // Read by the objects' ground queries on the frame and particle threads.
    std::atomic<const Realm*> m_realm{nullptr};
};

class PassabilityQuery : public IWalkableQuery {
public:
    bool HasSurfacesInBox(const QAR::Box& box) override { return WalkableSurfaces::HasSurfacesInBox(box); }
    int32_t GetHeight(int32_t x, int32_t y, bool& onSurface, int32_t& ownerAngle) override {
        const WalkPatch* winner = nullptr;
        GameObject* owner = nullptr;
        const int32_t h = Query(x, y, false, &owner, &winner);
        onSurface = winner != nullptr;
        ownerAngle = owner && winner ? winner->ownerAngle : 0;
        return h;
    }
};

class StatsLine : public QAR::StatsSender {
public:
    StatsLine() : QAR::StatsSender(0) {}
    int WriteStats(char* buffer, int size, float, bool) override { return WalkableSurfaces::WriteStats(buffer, size); }
    const char* GetName() const override { return "Walkable surfaces"; }
};

}  // namespace

IWalkableSurfaces& ForRealms() {
    static RealmBinding binding;
    return binding;
}

IWalkableQuery& ForPassability() {
    static PassabilityQuery query;
    return query;
}

void SetRealmSource(IWalkSurfaceSource* source) { g_realmSource = source; }

}  // namespace WalkableSurfaces

namespace {
// The statistics provider, made by a static initialiser like the other senders.
WalkableSurfaces::StatsLine g_walkStats;
}  // namespace

bool IntersectRayWalkable(RayVec& hit, bool useSurface, const RayVec& origin, const RayVec& vector, int32_t width,
                          int32_t height) {
    return MarchRay(hit, float(width), float(height), origin, vector,
                    [&](int32_t x, int32_t y) { return WalkableSurfaces::GetHeight(x, y, useSurface); });
}

}  // namespace VYK
