// terrain.GetAreaHeight and terrain.SetHeightCircle at radii 500, 2000 and 8000 on a 513 x 513
// map, called on the real script machine, against a plain C++ loop over the same lattice or the
// same samples: the difference is the binding's argument checks and the model's bounds.
#include <algorithm>
#include <cmath>

#include "QAR/crPoint.h"
#include "ScriptBench.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trSample.h"
#include "VYK/Map/pfConfig.h"
#include "VYK/Nav/pfDestlock.h"
#include "VYK/Map/pfPathfinder.h"
#include "VYK/Nav/pfTerrainRealm.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/ScriptAPI/luaTerrain.h"

namespace {

using QAR::Point;
using VYK::TerrainModel;

constexpr int32_t kSide = 513;
constexpr int32_t kCentre = (kSide - 1) * 200 / 2;

using BenchRealm = VYK::TerrainOnlyRealm;

// Rolling hills, the same on every run; the current realm of the script functions.
BenchRealm& Realm() {
    static BenchRealm* realm = [] {
        auto* r = new BenchRealm;
        r->terrain.Allocate(kSide, kSide);
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x) {
                const auto h = uint16_t(2000 + 1000 * std::sin(x * 0.05) * std::cos(y * 0.07));
                r->terrain.GetHeightMap()[size_t(y) * kSide + size_t(x)] = h;
                r->terrain.GetVisibleHeightMap()[size_t(y) * kSide + size_t(x)] = h;
            }
        VYK::SetPathfindRealmOverride(r);
        return r;
    }();
    return *realm;
}

void MeasureScript(benchmark::State& state, const char* format) {
    Realm();
    lua_State* L = ScriptBench::NewCountedState();
    VYK::RegisterPointFunctions(L);
    VYK::RegisterTerrainFunctions(L);
    char operation[160];
    std::snprintf(operation, sizeof operation, format, kCentre, kCentre, int(state.range(0)));
    ScriptBench::Measure(state, L, operation);
    lua_close(L);
}

void BM_ScriptGetAreaHeight(benchmark::State& state) {
    MeasureScript(state, "terrain.GetAreaHeight(point(%d, %d), %d)");
}

// The lattice of 100-unit steps over the square of radius r, averaged in a plain loop.
void BM_PlainAreaHeight(benchmark::State& state) {
    const TerrainModel& t = Realm().terrain;
    const int32_t r = int32_t(state.range(0));
    for (auto _ : state) {
        uint64_t sum = 0, count = 0;
        for (int32_t y = kCentre - r; y < kCentre + r; y += 100)
            for (int32_t x = kCentre - r; x < kCentre + r; x += 100) {
                sum += VYK::SampleTerrainHeight(t, x, y);
                ++count;
            }
        benchmark::DoNotOptimize(sum / count);
    }
}

void BM_ScriptSetHeightCircle(benchmark::State& state) {
    MeasureScript(state, "terrain.SetHeightCircle(point(%d, %d), 0, %d, 2500)");
}

// The same brush over the samples of the circle's square, both height maps, in a plain loop.
void BM_PlainHeightCircle(benchmark::State& state) {
    TerrainModel& t = Realm().terrain;
    const int32_t outer = int32_t(state.range(0)), inner = 0;
    const uint16_t target = 2500;
    for (auto _ : state) {
        for (uint16_t* map : {t.GetHeightMap(), t.GetVisibleHeightMap()}) {
            const int32_t x0 = std::max(0, (kCentre - outer) / 200), x1 = std::min(kSide - 1, (kCentre + outer) / 200);
            for (int32_t j = x0; j <= x1; ++j)
                for (int32_t i = x0; i <= x1; ++i) {
                    const int64_t dx = int64_t(i) * 200 - kCentre, dy = int64_t(j) * 200 - kCentre;
                    const int64_t d2 = dx * dx + dy * dy;
                    uint16_t& v = map[size_t(j) * kSide + size_t(i)];
                    if (d2 <= int64_t(inner) * inner) v = target;
                    else if (d2 <= int64_t(outer) * outer)
                        v = uint16_t(target + (double(v) - target) * (std::sqrt(double(d2)) - inner) / (outer - inner));
                }
        }
        benchmark::DoNotOptimize(t.GetHeightMap());
    }
}

BENCHMARK(BM_ScriptGetAreaHeight)->Arg(500)->Arg(2000)->Arg(8000);
BENCHMARK(BM_PlainAreaHeight)->Arg(500)->Arg(2000)->Arg(8000);
BENCHMARK(BM_ScriptSetHeightCircle)->Arg(500)->Arg(2000)->Arg(8000);
BENCHMARK(BM_PlainHeightCircle)->Arg(500)->Arg(2000)->Arg(8000);

}  // namespace
