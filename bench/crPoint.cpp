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

void BM_IntSqrt(benchmark::State& state) {
    const auto v = Values(4096);
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(QAR::IntSqrt(v[i++ & 4095]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntSqrt);

void BM_StdSqrtReference(benchmark::State& state) {
    const auto v = Values(4096);
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(uint32_t(std::sqrt(double(v[i++ & 4095]))));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdSqrtReference);

void BM_IntAtan2(benchmark::State& state) {
    const auto v = Values(4096);
    size_t i = 0;
    for (auto _ : state) {
        const int32_t y = int32_t(v[i & 4095] >> 12) - (1 << 19);
        const int32_t x = int32_t(v[(i + 1) & 4095] >> 12) - (1 << 19);
        ++i;
        benchmark::DoNotOptimize(QAR::IntAtan2(y, x));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntAtan2);

void BM_StdAtan2Reference(benchmark::State& state) {
    const auto v = Values(4096);
    size_t i = 0;
    for (auto _ : state) {
        const int32_t y = int32_t(v[i & 4095] >> 12) - (1 << 19);
        const int32_t x = int32_t(v[(i + 1) & 4095] >> 12) - (1 << 19);
        ++i;
        benchmark::DoNotOptimize(int32_t(std::atan2(double(y), double(x)) * (10800 / 3.14159265358979)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdAtan2Reference);

void BM_SinCos4096(benchmark::State& state) {
    const auto v = Values(4096);
    size_t i = 0;
    for (auto _ : state) {
        int32_t s, c;
        QAR::SinCos4096(int32_t(v[i++ & 4095] % 2000) - 1000, s, c);
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(c);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SinCos4096);

void BM_StdSinCosReference(benchmark::State& state) {
    const auto v = Values(4096);
    size_t i = 0;
    for (auto _ : state) {
        const double r = (int32_t(v[i++ & 4095] % 2000) - 1000) * (3.14159265358979 / 180);
        benchmark::DoNotOptimize(int32_t(std::sin(r) * 4096));
        benchmark::DoNotOptimize(int32_t(std::cos(r) * 4096));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdSinCosReference);

}  // namespace
