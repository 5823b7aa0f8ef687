// Two-level segregated-fit pool against malloc: mixed small allocations and frees.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "QAR/memTLSF.h"

namespace {

constexpr int kLive = 4096;

// The same request sequence for both allocators: sizes 8..256 bytes, random slot replaced.
struct Workload {
    std::vector<uint32_t> sizes, slots;
    Workload() {
        std::mt19937 rng(42);
        for (int i = 0; i < 1 << 16; i++) {
            sizes.push_back(8 + rng() % 249);
            slots.push_back(rng() % kLive);
        }
    }
};
const Workload& Work() {
    static Workload w;
    return w;
}

// Replaces a random live block by a new one of a random size, with the given allocator.
template <class AllocFn, class FreeFn>
void Churn(benchmark::State& state, AllocFn alloc, FreeFn release) {
    std::vector<void*> live(kLive, nullptr);
    const Workload& w = Work();
    size_t i = 0;
    for (auto _ : state) {
        size_t k = i++ & (w.sizes.size() - 1);
        uint32_t s = w.slots[k];
        release(live[s]);
        live[s] = alloc(w.sizes[k]);
        benchmark::ClobberMemory();
    }
    for (void* p : live) release(p);
    state.SetItemsProcessed(state.iterations());
}

void BM_TlsfMixedSmall(benchmark::State& state) {
    static std::vector<char> memory(64 << 20);
    static void* pool = QAR::tlsf_create(memory.data(), memory.size());
    Churn(state, [](size_t n) { return QAR::TlsfAlloc(n, pool); }, [](void* p) { QAR::TlsfFree(p, pool); });
}
BENCHMARK(BM_TlsfMixedSmall);

void BM_MallocMixedSmall(benchmark::State& state) {
    Churn(state, [](size_t n) { return malloc(n); }, [](void* p) { free(p); });
}
BENCHMARK(BM_MallocMixedSmall);

}  // namespace
