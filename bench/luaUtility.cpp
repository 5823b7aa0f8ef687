// The utility and geometry globals on the real script machine against the same work called from
// C++: time, allocator calls, script heap bytes and mallocs per call of RGB(r, g, b), atan(y, x),
// IsPointInsidePoly2D on 8 vertices and ConvexHull2D of 100 points. The difference is the
// binding's overhead: argument checks, point conversion and pushing the results.
#include <cmath>
#include <vector>

#include "QAR/crGeometry.h"
#include "QAR/crPoint.h"
#include "ScriptBench.h"
#include "VYK/Script/luaParams.h"
#include "VYK/ScriptAPI/luaGeometry.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/ScriptAPI/luaUtility.h"

namespace {

using QAR::Point;

// An octagon of radius 1000 around the origin, counter-clockwise.
std::vector<Point> Octagon() {
    std::vector<Point> out;
    for (int i = 0; i < 8; ++i) out.push_back(Point{QAR::IntCos(i * 45) * 1000 / 4096, QAR::IntSin(i * 45) * 1000 / 4096});
    return out;
}

// 100 points scattered over 10000 x 10000 units, the same on every run.
std::vector<Point> Cloud() {
    std::vector<Point> out;
    uint32_t seed = 12345;
    for (int i = 0; i < 100; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int32_t x = int32_t(seed >> 8) % 10000;
        seed = seed * 1103515245u + 12345u;
        out.push_back(Point{x, int32_t(seed >> 8) % 10000});
    }
    return out;
}

lua_State* UtilityState() {
    lua_State* L = ScriptBench::NewCountedState();
    VYK::RegisterPointFunctions(L);
    VYK::RegisterUtilityFunctions(L);
    VYK::RegisterGeometryFunctions(L);
    VYK::PushPointVector(L, Octagon());
    lua_setglobal(L, "Octagon");
    VYK::PushPointVector(L, Cloud());
    lua_setglobal(L, "Cloud");
    ScriptBench::Require(L, luaL_dostring(L, "p = point(300, 200)"));
    lua_settop(L, 0);
    return L;
}

void Measure(benchmark::State& state, const char* operation) {
    lua_State* L = UtilityState();
    ScriptBench::Measure(state, L, operation);
    lua_close(L);
}

// The same work from C++, with the figures the script side reports.
template <class Work>
void MeasureNative(benchmark::State& state, Work work) {
    const long mallocBefore = MallocCount();
    for (auto _ : state) work();
    state.counters["op"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["mallocs/op"] = double(MallocCount() - mallocBefore) / double(state.iterations());
}

void BM_ScriptRGB(benchmark::State& state) { Measure(state, "RGB(i, 128, 300)"); }
void BM_ScriptAtan(benchmark::State& state) { Measure(state, "atan(i, 1000)"); }
void BM_ScriptInsideOctagon(benchmark::State& state) { Measure(state, "IsPointInsidePoly2D(p, Octagon)"); }
void BM_ScriptHull100(benchmark::State& state) { Measure(state, "ConvexHull2D(Cloud)"); }

void BM_NativeRGB(benchmark::State& state) {
    int32_t i = 0;
    MeasureNative(state, [&] {
        const auto channel = [](int32_t v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
        benchmark::DoNotOptimize(0xFF000000u | channel(++i) << 16 | channel(128) << 8 | channel(300));
    });
}

void BM_NativeAtan(benchmark::State& state) {
    int32_t i = 0;
    MeasureNative(state, [&] { benchmark::DoNotOptimize(std::floor(QAR::Atan2(++i, 1000) * 57.29577951308232 + 0.5)); });
}

void BM_NativeInsideOctagon(benchmark::State& state) {
    const std::vector<Point> octagon = Octagon();
    const Point p{300, 200};
    MeasureNative(state, [&] { benchmark::DoNotOptimize(QAR::IsPointInsideConvexPoly2D(8, octagon.data(), p)); });
}

void BM_NativeHull100(benchmark::State& state) {
    const std::vector<Point> cloud = Cloud();
    std::vector<Point> hull;
    MeasureNative(state, [&] {
        QAR::ComputeConvexHull2D(cloud.data(), int(cloud.size()), hull);
        benchmark::DoNotOptimize(hull.data());
    });
}

BENCHMARK(BM_ScriptRGB);
BENCHMARK(BM_NativeRGB);
BENCHMARK(BM_ScriptAtan);
BENCHMARK(BM_NativeAtan);
BENCHMARK(BM_ScriptInsideOctagon);
BENCHMARK(BM_NativeInsideOctagon);
BENCHMARK(BM_ScriptHull100);
BENCHMARK(BM_NativeHull100);

}  // namespace
