// Giving ranges back: the dynamic vertex stack freeing 1024 live ranges in a scattered order
// against std::vector find-and-erase of the same handles, and the range allocator releasing and
// re-allocating one range among 10,000 against a std::map of free ranges (first fit, neighbours
// merged). Items are frees, or release-and-allocate pairs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "BenchDevice.h"
#include "ZQ/Device/reBWList.h"
#include "ZQ/Device/reDynVBStack.h"

namespace {

constexpr size_t kHandles = 1024;
constexpr uint32_t kRanges = 10000;
constexpr uint32_t kRangeSize = 16;

// A scattered order of 0..n-1 (a fixed permutation).
std::vector<uint32_t> Scattered(size_t n) {
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = uint32_t(i * 7919 % n);
    return order;
}

void BM_DynVBStackFree(benchmark::State& state) {
    BenchSetup::RecordingRenderDevice rd;
    std::unique_ptr<ZQ::IDynVbStack> stack = ZQ::CreateDynVBStack(uint32_t(kHandles * 4));
    if (!stack) std::exit(1);
    std::vector<ZQ::VertexBuffer> handles(kHandles);
    const std::vector<uint32_t> order = Scattered(kHandles);
    for (auto _ : state) {
        for (ZQ::VertexBuffer& h : handles) (void)stack->Allocate(h, 4, 16);  // sized to fit
        for (uint32_t i : order) handles[i].FreeFromOwner();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kHandles));
}
BENCHMARK(BM_DynVBStackFree);

void BM_VectorEraseReference(benchmark::State& state) {
    std::vector<ZQ::VertexBuffer> handles(kHandles);
    const std::vector<uint32_t> order = Scattered(kHandles);
    std::vector<ZQ::VertexBuffer*> live;
    live.reserve(kHandles);
    for (auto _ : state) {
        for (ZQ::VertexBuffer& h : handles) live.push_back(&h);
        for (uint32_t i : order) live.erase(std::find(live.begin(), live.end(), &handles[i]));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kHandles));
}
BENCHMARK(BM_VectorEraseReference);

// kRanges used ranges filling the allocator; each iteration releases one in a scattered order and
// allocates again, which first fit puts into the hole just made.
template <class Ranges>
void ReleaseAllocate(benchmark::State& state, Ranges& ranges) {
    uint32_t start = 0;
    for (uint32_t i = 0; i < kRanges; ++i) (void)ranges.Allocate(kRangeSize, start);
    const std::vector<uint32_t> order = Scattered(kRanges);
    size_t i = 0;
    for (auto _ : state) {
        ranges.Release(order[i++ % kRanges] * kRangeSize);
        (void)ranges.Allocate(kRangeSize, start);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BWListReleaseAllocate(benchmark::State& state) {
    ZQ::BWList list;
    (void)list.Grow(kRanges * kRangeSize);
    ReleaseAllocate(state, list);
}
BENCHMARK(BM_BWListReleaseAllocate);

// First fit over a map of free ranges by start, used ranges in another map.
class MapRanges {
public:
    explicit MapRanges(uint32_t total) { m_free[0] = total; }
    bool Allocate(uint32_t n, uint32_t& start) {
        for (auto it = m_free.begin(); it != m_free.end(); ++it) {
            if (it->second < n) continue;
            start = it->first;
            if (it->second > n) m_free[start + n] = it->second - n;
            m_free.erase(it);
            m_used[start] = n;
            return true;
        }
        return false;
    }
    void Release(uint32_t start) {
        auto used = m_used.find(start);
        if (used == m_used.end()) return;
        uint32_t size = used->second;
        m_used.erase(used);
        auto next = m_free.lower_bound(start);
        if (next != m_free.end() && next->first == start + size) {
            size += next->second;
            next = m_free.erase(next);
        }
        if (next != m_free.begin()) {
            auto prev = std::prev(next);
            if (prev->first + prev->second == start) {
                prev->second += size;
                return;
            }
        }
        m_free[start] = size;
    }

private:
    std::map<uint32_t, uint32_t> m_free, m_used;
};

void BM_MapFreeRangesReference(benchmark::State& state) {
    MapRanges ranges(kRanges * kRangeSize);
    ReleaseAllocate(state, ranges);
}
BENCHMARK(BM_MapFreeRangesReference);

}  // namespace
