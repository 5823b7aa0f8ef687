// Passability and grass on a 2049 x 2049 map. RebuildPassability of a 4000-unit box (with and
// without walkable surfaces near) and of the whole map, and ApplySurfaceTriangles for 200
// triangles, against a plain per-cell version of the slope rule in this file (one Set per cell,
// no runs or tile skips); CalcWaterPass and CalcDeepWaterPass (r = 20) against one Get per cell;
// UnpackGrass then PackGrass of 3 x 3 blocks of 20,000 entries against the entry codec alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "QAR/crRandom.h"
#include "VYK/Map/trGrass.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trPass.h"

namespace {

constexpr int32_t kSide = 2049;

// The map is built on first use, kept for the rest of the process and shared by the benchmarks
// that call this, so what one of them writes to its grids is still there for the next.
VYK::TerrainModel& Map() {
    static VYK::TerrainModel* t = [] {
        auto* m = new VYK::TerrainModel;
        if (!m->Allocate(kSide, kSide)) std::abort();
        QAR::RandomGenMercenneTwister rng;
        rng.Seed(7);
        for (int32_t i = 0; i < kSide * kSide; ++i) {
            // Ground climbs 1 unit every 4 samples along x under 0 to 119 units of noise, so
            // heights run from 2000 to at most 2000 + 2048 / 4 + 119 = 2631. The fixed seed
            // repeats the same ground in each run.
            const uint16_t h = uint16_t(2000 + (i % kSide) / 4 + rng.Below(120));
            m->GetHeightMap()[i] = h;
            m->GetVisibleHeightMap()[i] = h;
        }
        const VYK::TerrainSizes& s = m->GetSizes();
        // A third of the way along x (sample 683) the ground is at most 2000 + 170 + 119 = 2289,
        // so water at 2600 stands well above it.
        for (int32_t y = 0; y < s.waterY; ++y)
            for (int32_t x = 0; x < s.waterX / 3; ++x) m->GetWaterMap()[y * s.waterX + x] = 2600;
        return m;
    }();
    return *t;
}

// Walkable surfaces everywhere in the box: the surface rule runs on every cell.
class EverywhereWalkable : public VYK::IWalkableQuery {
public:
    bool HasSurfacesInBox(const QAR::Box&) override { return true; }
    int32_t GetHeight(int32_t x, int32_t y, bool& onSurface, int32_t& ownerAngle) override {
        // Bit 9 of x ^ y makes a checkerboard of 512-unit squares, so both outcomes occur inside
        // the box: (40000, 40000) is off the surface, (40448, 40000) is on it.
        onSurface = ((x ^ y) & 512) != 0;
        ownerAngle = 0;
        return 2000 + (x & 255);
    }
};

// 4000 units a side is 80 x 80 pass cells of 50 units, cells 800 to 879 on both axes.
const QAR::Box kBox{{40000, 40000, QAR::NoZ}, {44000, 44000, QAR::NoZ}};

void BM_RebuildPassabilityBox(benchmark::State& state) {
    VYK::TerrainModel& t = Map();
    EverywhereWalkable walkable;
    // Argument 1 installs the walkable surfaces, argument 0 runs without a query.
    t.SetWalkableQuery(state.range(0) ? &walkable : nullptr);
    for (auto _ : state) t.RebuildPassability(kBox);
    // The map outlives this function while walkable is a local, so the pointer must be taken back
    // before returning.
    t.SetWalkableQuery(nullptr);
}
BENCHMARK(BM_RebuildPassabilityBox)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The slope rule on the same box, one Set per cell.
void BM_PlainSlopeRuleBox(benchmark::State& state) {
    VYK::TerrainModel& t = Map();
    const int32_t step = VYK::SlopeStepForDegrees(45);
    const uint16_t* h = t.GetHeightMap();
    QAR::HierarchicalBitGrid64& land = *t.GetLandPassGrid();
    for (auto _ : state)
        for (int32_t y = kBox.min.y / 50; y < kBox.max.y / 50; ++y)
            for (int32_t x = kBox.min.x / 50; x < kBox.max.x / 50; ++x) {
                // A height cell is 200 units wide and holds 4 x 4 pass cells, hence the division
                // by 4 to reach the sample at its low corner.
                const uint16_t* s = h + (y / 4) * kSide + x / 4;
                // The height cell is split along the diagonal from s[0] to s[kSide + 1], and the
                // pass cell's place within it picks the third corner. Cell x = 801, y = 802 has
                // remainders 1 and 2, so it takes s[kSide]; cells on the diagonal take s[1].
                const int32_t a = s[0], b = x % 4 >= y % 4 ? s[1] : s[kSide], c = s[kSide + 1];
                land.Set(uint32_t(y), uint32_t(x), std::max({a, b, c}) - std::min({a, b, c}) <= step);
            }
}
BENCHMARK(BM_PlainSlopeRuleBox)->Unit(benchmark::kMicrosecond);

void BM_RebuildPassabilityWholeMap(benchmark::State& state) {
    VYK::TerrainModel& t = Map();
    for (auto _ : state) t.RebuildPassability(t.MapBox());
}
BENCHMARK(BM_RebuildPassabilityWholeMap)->Unit(benchmark::kMillisecond);

void BM_ApplySurfaceTriangles200(benchmark::State& state) {
    VYK::TerrainModel& t = Map();
    std::vector<QAR::Point> triangles;
    QAR::RandomGenMercenneTwister rng;
    rng.Seed(8);
    // The legs are 800 units, or 16 pass cells, and corners stay below 70800, far inside the
    // 409600-unit map. The triangles are made before timing starts.
    for (int32_t i = 0; i < 200; ++i) {
        const int32_t x = 30000 + rng.Below(40000), y = 30000 + rng.Below(40000);
        triangles.insert(triangles.end(), {{x, y, 2500}, {x, y + 800, 2500}, {x + 800, y + 800, 2500}});
    }
    for (auto _ : state) t.ApplySurfaceTriangles(200, triangles.data(), 0xFE, VYK::seRoad);
}
BENCHMARK(BM_ApplySurfaceTriangles200)->Unit(benchmark::kMicrosecond);

void BM_CalcWaterPass(benchmark::State& state) {
    VYK::TerrainModel& t = Map();
    for (auto _ : state) t.CalcWaterPass();
}
BENCHMARK(BM_CalcWaterPass)->Unit(benchmark::kMillisecond);

void BM_CalcDeepWaterPass20(benchmark::State& state) {
    VYK::TerrainModel& t = Map();
    // Run once untimed so that the water grid is filled even when this benchmark is run alone.
    t.CalcWaterPass();
    for (auto _ : state) t.CalcDeepWaterPass(20);
}
BENCHMARK(BM_CalcDeepWaterPass20)->Unit(benchmark::kMillisecond);

void BM_OneGetPerCell(benchmark::State& state) {
    const VYK::TerrainModel& t = Map();
    const QAR::HierarchicalBitGrid64& water = *t.GetGrid(VYK::tgWater);
    for (auto _ : state) {
        // The sum gives the reads a result that DoNotOptimize can hold on to, so the loop is not
        // removed.
        uint32_t set = 0;
        for (uint32_t y = 0; y < water.GetRows(); ++y)
            for (uint32_t x = 0; x < water.GetColumns(); ++x) set += water.Get(y, x);
        benchmark::DoNotOptimize(set);
    }
}
BENCHMARK(BM_OneGetPerCell)->Unit(benchmark::kMillisecond);

// Grass objects that come back as they left: every unpacked object is packable again.
class Meadow : public VYK::IGrassObjects {
public:
    // The swap hands over all objects whatever the box and leaves the caller's old vector here.
    // With an empty vector passed in, the meadow is empty again for the next unpacking, which is
    // why Destroy has nothing to do.
    void CollectPackable(const QAR::Box&, std::vector<Candidate>& out) override { out.swap(objects); }
    void Destroy(void*) override {}
    void Create(const VYK::GrassObjectDesc& desc, const QAR::Point& pos) override {
        Candidate c;
        c.desc = desc;
        c.desc.x = pos.x;
        c.desc.y = pos.y;
        c.desc.z = pos.z;
        objects.push_back(c);
    }
    std::vector<Candidate> objects;
};

// Entries of one class upright at random positions, 20,000 per block.
std::vector<uint32_t> Entries(QAR::RandomGenMercenneTwister& rng) {
    std::vector<uint32_t> entries(20000);
    // The low five bits and the two top bytes are random; the upright flag and bits 6 to 9 are the
    // same in each entry. Shifts bind tighter than |, so the fields need no parentheses.
    for (uint32_t& e : entries)
        e = uint32_t(rng.Below(32)) | VYK::kGrassUpright | 15u << 6 | uint32_t(rng.Below(256)) << 16 |
            uint32_t(rng.Below(256)) << 24;
    return entries;
}

void BM_UnpackThenPackGrass3x3(benchmark::State& state) {
    VYK::TerrainModel t;
    if (!t.Allocate(kSide, kSide)) std::abort();  // flat, dry: every object packs back
    // Grass classes are global, so the list is emptied first to make the one added here the only
    // class, and emptied again at the end.
    VYK::ClearGrassClasses();
    VYK::AddGrassClass("Fern");
    QAR::RandomGenMercenneTwister rng;
    rng.Seed(9);
    for (int32_t y = 10; y < 13; ++y)
        for (int32_t x = 10; x < 13; ++x) t.GetGrassBlock(x, y) = Entries(rng);
    Meadow meadow;
    // Blocks are 3200 units wide, so the box runs from 32000 to 41599. Without the - 1 its edge
    // would lie at 41600, the first unit of block 13.
    const QAR::Box box{{10 * 3200, 10 * 3200, QAR::NoZ}, {13 * 3200 - 1, 13 * 3200 - 1, QAR::NoZ}};
    // Packing consumes what unpacking created and refills the blocks, so each pass starts with
    // packed grass again. The order matters: packing first would find no objects.
    for (auto _ : state) {
        t.UnpackGrass(box, meadow);
        t.PackGrass(box, meadow, rng);
    }
    VYK::ClearGrassClasses();
}
BENCHMARK(BM_UnpackThenPackGrass3x3)->Unit(benchmark::kMillisecond);

void BM_GrassEntryCodecOnly3x3(benchmark::State& state) {
    VYK::TerrainModel t;
    if (!t.Allocate(kSide, kSide)) std::abort();
    VYK::ClearGrassClasses();
    VYK::AddGrassClass("Fern");
    QAR::RandomGenMercenneTwister rng;
    rng.Seed(9);
    const std::vector<uint32_t> entries = Entries(rng);
    for (auto _ : state)
        for (int32_t block = 0; block < 9; ++block)
            for (uint32_t e : entries) {
                VYK::GrassObjectDesc d;
                VYK::UnpackGrassEntry(t, e, 10, 10, d);
                // Unpacking gives a position relative to the block, while packing works out the
                // block from map coordinates, so the origin of block 10, 10 is added in between.
                d.x += 10 * 3200;
                d.y += 10 * 3200;
                int32_t column = 0, row = 0;
                benchmark::DoNotOptimize(VYK::PackGrassEntry(t, d, column, row));
            }
    VYK::ClearGrassClasses();
}
BENCHMARK(BM_GrassEntryCodecOnly3x3)->Unit(benchmark::kMillisecond);

}  // namespace
