// Start-up of the game-object pool: 200,000 records of a game object's size over fresh memory, the
// first 1000 handed out and written, against a plain bump allocation of the same records over the
// same kind of memory. Fresh pages from the system each round (as at start-up), so every page the
// pool touches is counted.
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BenchRatio.h"
#include "QAR/memFixedAlloc.h"
#include "VYK/World/geObject.h"

namespace {

char* FreshPages(size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::fprintf(stderr, "benchmark set-up failed: mmap\n");
        std::exit(1);
    }
    return static_cast<char*>(p);
}

constexpr uint32_t kRecords = 200000;
constexpr uint32_t kHandedOut = 1000;

void BM_ObjectPoolStartup(benchmark::State& state) {
    const int32_t size = VYK::GameObjectRecordSize();
    const size_t stride = QAR::FixedSizeAllocator::ElementStride(size);
    const size_t bytes = stride * kRecords;
    auto engine = [&] {
        char* memory = FreshPages(bytes);
        {
            QAR::FixedSizeAllocator pool(size, kRecords, memory, "GameObject");
            for (uint32_t i = 0; i < kHandedOut; ++i) std::memset(pool.Alloc(uint32_t(size)), 1, size_t(size));
            benchmark::ClobberMemory();
        }
        munmap(memory, bytes);
    };
    auto plain = [&] {
        char* memory = FreshPages(bytes);
        for (uint32_t i = 0; i < kHandedOut; ++i) std::memset(memory + i * stride, 1, size_t(size));
        benchmark::ClobberMemory();
        munmap(memory, bytes);
    };
    bench::SideBySide(state, engine, plain);
    state.counters["pool_MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_ObjectPoolStartup)->Unit(benchmark::kMicrosecond);

}  // namespace
