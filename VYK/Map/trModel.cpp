// The game-side terrain of one realm: layers, sizes, update area, dirty boxes and point queries.
#include "VYK/Map/trModel.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "QAR/crDebug.h"
#include "QAR/crSync.h"
#include "VYK/Map/trGrass.h"
#include "VYK/Map/trSample.h"
#include "VYK/Map/pfConfig.h"

namespace VYK {

namespace {

// Ids start at 0 and are shared by every terrain model in the process, so two models alive
// together get different ids.
std::atomic<int32_t> g_nextUniqueId{0};

// Takes 64-bit values so that callers can add an offset to a 32-bit coordinate without overflow
// and narrow the sum only once it is in range.
int32_t Clamp(int64_t v, int64_t lo, int64_t hi) { return int32_t(std::clamp(v, lo, hi)); }

}  // namespace

// Relaxed ordering is enough: the atomic add alone makes each returned number distinct, and no
// other data is published through the counter.
int32_t NextTerrainUniqueId() { return g_nextUniqueId.fetch_add(1, std::memory_order_relaxed); }

bool IsValidTerrainSide(int32_t samples) {
    // The multiple of 16 makes the map a whole number of grass blocks, since 16 cells of 200 units
    // are 3200. 513 passes (512 = 32 x 16), while 18 is within the range but fails.
    return samples >= kMinTerrainSide && samples <= kMaxTerrainSide && (samples - 1) % 16 == 0;
}

// A side of 513 samples spans 512 cells: 102400 units, 512 type cells, 2048 pass cells and 32
// grass blocks. These divisions leave no remainder for any side that IsValidTerrainSide accepts,
// so call that check first.
TerrainSizes TerrainSizes::For(int32_t w, int32_t h) {
    TerrainSizes s;
    s.w = w;
    s.h = h;
    s.sizeX = w * kHeightCellSize - kHeightCellSize;
    s.sizeY = h * kHeightCellSize - kHeightCellSize;
    s.typeX = s.sizeX / kHeightCellSize;
    s.typeY = s.sizeY / kHeightCellSize;
    // Water is stored as samples, not cells, so there is one more than the 800-unit steps across
    // the map: 513 gives (102600 + 599) / 800 + 1 = 129, and 17 gives 3999 / 800 + 1 = 5, at 0 to
    // 3200.
    s.waterX = (w * kHeightCellSize + 599) / kWaterCellSize + 1;
    s.waterY = (h * kHeightCellSize + 599) / kWaterCellSize + 1;
    s.passX = s.sizeX / kPassCellSize;
    s.passY = s.sizeY / kPassCellSize;
    s.grassX = s.sizeX / kGrassBlockSize;
    s.grassY = s.sizeY / kGrassBlockSize;
    return s;
}

void TerrainLayers::Allocate(const TerrainSizes& s) {
    const size_t samples = size_t(s.w) * size_t(s.h);
    heights.assign(samples, 0);
    visibleHeights.assign(samples, 0);
    water.assign(size_t(s.waterX) * size_t(s.waterY), 0);
    types.assign(size_t(s.typeX) * size_t(s.typeY), 0);
    visibleTypes.assign(types.size(), 0);
    // This loop relies on tgOcean being the last grid in the enum, because the ocean grid has its
    // own cell size and is built separately below.
    for (int32_t g = 0; g < tgOcean; ++g) {
        const bool set = g == tgLandPass || g == tgWater || g == tgWaterPass || g == tgDeepWater;
        // The constructor takes rows before columns, as Get does, hence passY first.
        grids[g] = std::make_unique<QAR::HierarchicalBitGrid64>(uint32_t(s.passY), uint32_t(s.passX), set);
    }
    // OceanX and OceanY round up to 64, so this grid can reach past the map: a side of 17 has 4
    // ocean cells across but a grid of 64.
    grids[tgOcean] = std::make_unique<QAR::HierarchicalBitGrid64>(uint32_t(s.OceanY()), uint32_t(s.OceanX()), false);
    grass.assign(size_t(s.grassX) * size_t(s.grassY), GrassList());
}

TerrainModel::TerrainModel() : m_uniqueId(NextTerrainUniqueId()) { ResetUpdateArea(); }

TerrainModel::~TerrainModel() { FreeLayers(); }

// The order matters: sizes are checked before anything is dropped, so a refusal keeps the old
// layers, and m_size is set before ResetUpdateArea and the layer allocation, which both derive
// their extents from it.
bool TerrainModel::Allocate(int32_t w, int32_t h) {
    if (!IsValidTerrainSide(w) || !IsValidTerrainSide(h)) {
        QAR_LOG_ERROR(QAR::Cat::realm, "terrain size %d x %d refused: each side is 16k + 1 from 17 to 2049", w, h);
        return false;
    }
    FreeLayers();
    m_size = TerrainSizes::For(w, h);
    ResetUpdateArea();
    m_layers.Allocate(m_size);
    return true;
}

// Only the layers go; m_size keeps its values, so the size getters still answer for the old map
// and HasLayers is the test for usable data. The lock is needed because the grass lists are among
// the layers.
void TerrainModel::FreeLayers() {
    QAR::ScopedLock lock(GrassLock());
    m_layers = TerrainLayers();
}

// Unlike a fresh Allocate, this also clears the water, water pass and deep water grids. Grids that
// do not exist are skipped.
void TerrainModel::ResetPassGrids() {
    for (int32_t g = 0; g < kTerrainGridCount; ++g)
        if (m_layers.grids[g]) m_layers.grids[g]->Fill(g == tgLandPass);
}

// ---- Update area and dirty boxes ----------------------------------------------------------------

QAR::Box TerrainModel::MapBox() const {
    return QAR::Box{{0, 0, QAR::NoZ}, {m_size.sizeX, m_size.sizeY, QAR::NoZ}};
}

void TerrainModel::ResetUpdateArea() {
    const auto box = [&](int32_t s) {
        return QAR::Box{{0, 0, QAR::NoZ}, {m_size.sizeX / s, m_size.sizeY / s, QAR::NoZ}};
    };
    m_update.units = MapBox();
    m_update.samples = box(kHeightCellSize);
    m_update.types = box(kHeightCellSize);
    m_update.water = box(kWaterCellSize);
    m_update.pass = box(kPassCellSize);
    m_update.grass = box(kGrassBlockSize);
    m_update.set = false;
}

// On a large enough map, an area from x = 1000 to 1300 grows to 400..1900, which gives samples
// 2..10, water 0..3, pass cells 8..38 and grass blocks 0..1.
void TerrainModel::SetUpdateArea(const QAR::Box& area) {
    QAR::Box units = area;
    units.Grow(600, 600, 600);
    units = QAR::Box::Intersection(units, MapBox());
    // Rounds min down and max up so that partly covered cells are included, then holds both within
    // the layer's own count. The z range is carried over from the units box.
    const auto cells = [&](int32_t s, int32_t limitX, int32_t limitY) {
        QAR::Box b = units;
        b.min.x = std::max(0, units.min.x / s);
        b.min.y = std::max(0, units.min.y / s);
        b.max.x = std::min(limitX, (units.max.x + s - 1) / s);
        b.max.y = std::min(limitY, (units.max.y + s - 1) / s);
        return b;
    };
    m_update.units = units;
    m_update.samples = cells(kHeightCellSize, m_size.w, m_size.h);
    m_update.types = cells(kHeightCellSize, m_size.typeX, m_size.typeY);
    m_update.water = cells(kWaterCellSize, m_size.waterX, m_size.waterY);
    m_update.pass = cells(kPassCellSize, m_size.passX, m_size.passY);
    m_update.grass = cells(kGrassBlockSize, m_size.grassX, m_size.grassY);
    m_update.set = true;
}

// Takes no lock itself: the Invalidate methods hold m_boxLock around it, and a new caller must do
// the same.
void TerrainModel::Unite(QAR::Box& dirty, const QAR::Box& box) const {
    const QAR::Box clipped = QAR::Box::Intersection(box, MapBox());
    // A box off the map clips to an inverted one: uniting it would grow the dirty box over
    // ground nobody changed.
    if (clipped.max.x <= clipped.min.x || clipped.max.y <= clipped.min.y) return;
    dirty |= clipped;
}

// ---- Dirty grass blocks -------------------------------------------------------------------------

void TerrainModel::MarkGrassBlockDirty(int32_t column, int32_t row) {
    // This check also keeps the narrowing to uint16_t below lossless.
    if (column < 0 || row < 0 || column >= m_size.grassX || row >= m_size.grassY) return;
    const GrassBlockRef ref{uint16_t(column), uint16_t(row)};
    QAR::ScopedLock lock(GrassLock());
    // Each block is listed once however often it is marked; the search is linear in the number of
    // dirty blocks.
    if (std::find(m_dirtyGrass.begin(), m_dirtyGrass.end(), ref) == m_dirtyGrass.end()) m_dirtyGrass.push_back(ref);
}

// Both ends are rounded down: a box from 3200 to 9600 marks columns 1 and 2, but one ending at
// 9000 marks only column 1. A caller that needs a partly covered last block must round max up to
// the next multiple of 3200.
void TerrainModel::MarkGrassBlocksDirty(const QAR::Box& box) {
    const int32_t x0 = std::max(0, box.min.x / kGrassBlockSize), y0 = std::max(0, box.min.y / kGrassBlockSize);
    const int32_t x1 = std::min(m_size.grassX, box.max.x / kGrassBlockSize);
    const int32_t y1 = std::min(m_size.grassY, box.max.y / kGrassBlockSize);
    // Held over the whole loop so that another thread sees all of these marks or none.
    // MarkGrassBlockDirty locks again, which works because GrassLock is recursive.
    QAR::ScopedLock lock(GrassLock());
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) MarkGrassBlockDirty(x, y);
}

// Copies the list and leaves it in place. A caller that follows this with ClearDirtyGrassBlocks
// must hold GrassLock() across both calls, or a block marked in between is lost.
void TerrainModel::TakeDirtyGrassBlocks(std::vector<GrassBlockRef>& out) {
    QAR::ScopedLock lock(GrassLock());
    out = m_dirtyGrass;
}

void TerrainModel::ClearDirtyGrassBlocks() {
    QAR::ScopedLock lock(GrassLock());
    m_dirtyGrass.clear();
}

// ---- Queries ------------------------------------------------------------------------------------

bool TerrainModel::IsInBounds(const QAR::Point& p) const {
    // A point at exactly sizeX or sizeY is outside, although the last height sample stands there.
    return p.x >= 0 && p.y >= 0 && p.x < m_size.sizeX && p.y < m_size.sizeY;
}

// Off-map points are sent through cell (-1, -1) instead of being refused here, so that mode 0
// still passes for them.
bool TerrainModel::IsPassable(uint8_t mode, const QAR::Point& p) const {
    // Truncating division would put x = -25 into column 0: points left of or above the map are
    // outside, like those beyond it.
    if (p.x < 0 || p.y < 0) return IsPassableCell(mode, -1, -1);
    return IsPassableCell(mode, p.x / kPassCellSize, p.y / kPassCellSize);
}

bool TerrainModel::IsPassableCell(const PathfindConfig& config, int32_t passClass, int32_t x, int32_t y) const {
    // Reading past the seven classes would take a mode from whatever follows them.
    if (passClass < 0 || passClass >= PathfindConfig::kClassCount) return false;
    return IsPassableCell(config.classes[passClass].mode, x, y);
}

bool TerrainModel::IsUnderWater(const QAR::Point& p) const {
    // The comparison is strict: water level with the ground counts as dry.
    return SampleTerrainHeight(*this, p.x, p.y) < SampleWaterHeight(*this, p.x, p.y);
}

bool TerrainModel::IsOceanWater(const QAR::Point& p) const {
    if (!IsUnderWater(p)) return false;
    // The inner max keeps the upper bound from falling to -1 when the model has no size;
    // std::clamp requires its bounds in order.
    const int32_t x = std::clamp(p.x, 0, std::max(0, m_size.sizeX - 1));
    const int32_t y = std::clamp(p.y, 0, std::max(0, m_size.sizeY - 1));
    return IsOceanCell(x, y);
}

bool TerrainModel::IsOceanCell(int32_t x, int32_t y) const {
    const QAR::HierarchicalBitGrid64* ocean = m_layers.grids[tgOcean].get();
    // The signs are tested before dividing because x = -799 would truncate to column 0.
    if (!ocean || x < 0 || y < 0) return false;
    const uint32_t cx = uint32_t(x / kWaterCellSize), cy = uint32_t(y / kWaterCellSize);
    // The grid does not check its indices, so both range tests must come before Get.
    return cx < ocean->GetColumns() && cy < ocean->GetRows() && ocean->Get(cy, cx);
}

bool TerrainModel::IsWaterInRange(const QAR::Point& p, int32_t r) const {
    if (r <= 0) return false;
    // Beyond the map's larger side every sample is an edge sample already; near 2^31 the lattice
    // loop would wrap and never end.
    r = std::min(r, std::max(m_size.sizeX, m_size.sizeY));
    // The radius can reach 409600 on the largest map, and its square does not fit in 32 bits.
    const int64_t r2 = int64_t(r) * r;
    // Offsets run from -r up to but excluding r. For r = 100 they are -100 and 0, and the corner
    // (-100, -100) is dropped because 20000 exceeds 10000, which leaves three points. The first
    // wet one ends the search.
    for (int64_t j = -r; j < r; j += 100)
        for (int64_t i = -r; i < r; i += 100) {
            if (i * i + j * j > r2) continue;
            const int32_t x = Clamp(p.x + i, INT32_MIN, INT32_MAX), y = Clamp(p.y + j, INT32_MIN, INT32_MAX);
            if (SampleWaterHeight(*this, x, y) > SampleTerrainHeight(*this, x, y)) return true;
        }
    return false;
}

// The minimum looks at terrain alone, while the maximum and average use the higher of terrain and
// water at each point. Two points with terrain 100 under water 300 and dry terrain 500 give 100,
// 500 and (300 + 500) / 2 = 400.
void TerrainModel::GetAreaHeightRange(int32_t r, const QAR::Point& p, bool withWater, uint16_t* outMin,
                                      uint16_t* outMax, uint16_t* outAvg) const {
    const auto sample = [&](int32_t x, int32_t y, uint32_t& t, uint32_t& v) {
        t = SampleTerrainHeight(*this, x, y);
        // Water reads as 0 when it is not wanted, so the max calls below fall back to the terrain
        // height.
        v = withWater ? SampleWaterHeight(*this, x, y) : 0;
    };
    uint32_t lo = 100000000, hi = 0;
    // At the largest radius the lattice has 8192 x 8192 points, so the sum of heights needs 64
    // bits.
    uint64_t sum = 0, count = 0;
    if (r <= 0) {
        // No lattice point lies inside an empty square: answer the heights at the point itself.
        uint32_t t, v;
        sample(p.x, p.y, t, v);
        lo = t;
        hi = std::max(t, v);
        sum = hi;
        count = 1;
    } else {
        r = std::min(r, std::max(m_size.sizeX, m_size.sizeY));
        for (int64_t y = int64_t(p.y) - r; y < int64_t(p.y) + r; y += 100)
            for (int64_t x = int64_t(p.x) - r; x < int64_t(p.x) + r; x += 100) {
                uint32_t t, v;
                sample(Clamp(x, INT32_MIN, INT32_MAX), Clamp(y, INT32_MIN, INT32_MAX), t, v);
                lo = std::min(lo, t);
                hi = std::max({hi, t, v});
                sum += std::max(t, v);
                ++count;
            }
    }
    if (outMin) *outMin = uint16_t(lo);
    if (outMax) *outMax = uint16_t(hi);
    if (outAvg) *outAvg = uint16_t(sum / count);
}

uint8_t TerrainModel::GetTypeAt(const QAR::Point& p) const {
    // Also protects the clamp below, whose upper bound would be -1 on a model that was never
    // allocated.
    if (m_layers.types.empty()) return 0;
    // A point on or beyond the far edge takes the last cell: with 513 samples, x = 102400 becomes
    // 102399 and so column 511.
    const int32_t x = std::clamp(p.x, 0, m_size.sizeX - 1), y = std::clamp(p.y, 0, m_size.sizeY - 1);
    return m_layers.types[size_t(y / kHeightCellSize) * size_t(m_size.typeX) + size_t(x / kHeightCellSize)];
}

// Covers the land pass grid alone, so differences in other layers do not show here. Without layers
// the answer is 0.
uint32_t TerrainModel::GetPassabilityChecksum() const {
    const QAR::HierarchicalBitGrid64* land = m_layers.grids[tgLandPass].get();
    return land ? land->Checksum() : 0;
}

// Bit 0x4 wins over the other two. Bits 0x1 and 0x2 select the surface only together; either one
// alone means the visible terrain.
bool TerrainModel::IntersectRay(RayVec& hit, const RayVec& origin, const RayVec& vector, uint32_t mode) const {
    if (mode & 0x4) return IntersectRayRealTerrain(hit, *this, origin, vector);
    if ((mode & 0x3) == 0x3) return IntersectRaySurface(hit, *this, origin, vector);
    return IntersectRayTerrain(hit, *this, origin, vector);
}

// ---- Memory report ------------------------------------------------------------------------------

std::string TerrainModel::FormatMemoryUsed() const {
    std::string out;
    char line[128];
    uint32_t total = 0;
    // Sizes arrive already rounded down to whole Kb and the total adds those rounded values, so
    // small layers can show as 0 and the total can fall short of the real sum.
    const auto add = [&](const char* label, uint32_t kb) {
        snprintf(line, sizeof line, "%s%5u Kb\n", label, kb);
        out += line;
        total += kb;
    };
    snprintf(line, sizeof line, "Terrain memory usage %d x %d:\n", m_size.w * kHeightCellSize,
             m_size.h * kHeightCellSize);
    out += line;
    add("  height map:         ", uint32_t(m_layers.heights.size() * 2 / 1024));
    add("  vis height map:     ", uint32_t(m_layers.visibleHeights.size() * 2 / 1024));
    add("  water map:          ", uint32_t(m_layers.water.size() * 2 / 1024));
    add("  type map:           ", uint32_t(m_layers.types.size() / 1024));
    add("  vis type map:       ", uint32_t(m_layers.visibleTypes.size() / 1024));
    // The water grid is not listed: the report has always left it out.
    static const std::pair<TerrainGrid, const char*> kGrids[] = {
        {tgLandPass, "   land pass grid:    "}, {tgForcedImpassable, "   force impass grid: "},
        {tgForcedPassable, "   force pass grid:   "}, {tgWaterPass, "   water pass grid:   "},
        {tgDeepWater, "   deep water grid:   "}, {tgGate, "   gate grid:         "},
        {tgRoad, "   road grid:         "}, {tgOcean, "   ocean water grid:  "},
    };
    for (const auto& [grid, label] : kGrids)
        if (m_layers.grids[grid]) add(label, m_layers.grids[grid]->MemoryUsed() / 1024);
    add("   grass list:        ", m_layers.grass.empty() ? 0 : uint32_t(m_layers.grass[0].size() * 4 / 1024));
    snprintf(line, sizeof line, "   total:           %5u Kb\n", total);
    out += line;
    return out;
}

void TerrainModel::DumpMemoryUsed() const {
    // Tested first so that the report is not built when nobody will see it.
    if (!QAR::IsVerboseOutput()) return;
    const std::string text = FormatMemoryUsed();
    size_t start = 0;
    // Writes one log entry per line. The loop relies on the report ending in a newline: without
    // it, find would return npos, end + 1 would wrap to 0 and the loop would start over forever.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        QAR_LOG(QAR::Cat::Debug, "%s", text.substr(start, end - start).c_str());
        start = end + 1;
    }
}

}  // namespace VYK
