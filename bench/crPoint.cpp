// Per-call cost of the integer square root and trigonometry, next to the runtime library's
// floating-point functions as the plain reference.
#include "QAR/crPoint.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

std::vector<uint32_t> Values(size_t n) {
    std::vector<uint32_t> v(n);
    uint32_t s = 12345;
    for (auto& x : v) x = s = s * 1664525u + 1013904223u;
    return v;
}

// Calls work once per iteration with two neighbouring values of a fixed pseudo-random table.
template <class Work>
void OverValues(benchmark::State& state, Work work) {
    const auto v = Values(4096);
    size_t i = 0;
    for (auto _ : state) {
        work(v[i & 4095], v[(i + 1) & 4095]);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

// A coordinate within about +-2^19 units, and an angle within +-1000 degrees.
int32_t Coordinate(uint32_t value) { return int32_t(value >> 12) - (1 << 19); }
int32_t Degrees(uint32_t value) { return int32_t(value % 2000) - 1000; }

void BM_IntSqrt(benchmark::State& state) {
    OverValues(state, [](uint32_t a, uint32_t) { benchmark::DoNotOptimize(QAR::IntSqrt(a)); });
}
BENCHMARK(BM_IntSqrt);

void BM_StdSqrtReference(benchmark::State& state) {
    OverValues(state, [](uint32_t a, uint32_t) { benchmark::DoNotOptimize(uint32_t(std::sqrt(double(a)))); });
}
BENCHMARK(BM_StdSqrtReference);

void BM_IntAtan2(benchmark::State& state) {
    OverValues(state, [](uint32_t a, uint32_t b) { benchmark::DoNotOptimize(QAR::IntAtan2(Coordinate(a), Coordinate(b))); });
}
BENCHMARK(BM_IntAtan2);

void BM_StdAtan2Reference(benchmark::State& state) {
    OverValues(state, [](uint32_t a, uint32_t b) {
        const double radians = std::atan2(double(Coordinate(a)), double(Coordinate(b)));
        benchmark::DoNotOptimize(int32_t(radians * (10800 / 3.14159265358979)));
    });
}
BENCHMARK(BM_StdAtan2Reference);

void BM_SinCos4096(benchmark::State& state) {
    OverValues(state, [](uint32_t a, uint32_t) {
        int32_t s, c;
        QAR::SinCos4096(Degrees(a), s, c);
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(c);
    });
}
BENCHMARK(BM_SinCos4096);

void BM_StdSinCosReference(benchmark::State& state) {
    OverValues(state, [](uint32_t a, uint32_t) {
        const double r = Degrees(a) * (3.14159265358979 / 180);
        benchmark::DoNotOptimize(int32_t(std::sin(r) * 4096));
        benchmark::DoNotOptimize(int32_t(std::cos(r) * 4096));
    });
}
BENCHMARK(BM_StdSinCosReference);

}  // namespace
