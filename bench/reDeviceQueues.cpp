// The device thread's create queue: serving 10,000 entries (5,000 game objects, each queued twice,
// in shuffled order, every one already holding its render object, so the serving is the sort, the
// duplicate skip and the link check), against std::sort plus std::unique of the same pointers.
// Items are entries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <vector>

#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Scene/reGameObjects.h"

namespace {

// Fills the create queue with fake game objects and times how it is served, next to the same work
// done with standard algorithms. A fake object is just a link, and its address is passed around as
// a game object pointer; BenchObjects turns that address back when the engine asks for the link.
// Queue filling and copying happen with the timer paused.
constexpr size_t kObjects = 5000, kEntries = 2 * kObjects;

struct BenchObject {
    // Address 16 is a non-null marker for "already has a render object"; nothing lives there, so
    // it may be compared but not dereferenced.
    std::atomic<ZQ::GameRenderObj*> link{reinterpret_cast<ZQ::GameRenderObj*>(uintptr_t(1) << 4)};
};

class BenchObjects final : public ZQ::IRenderObjLinks {
public:
    // The world slots point at this object from here until the destructor empties them, so it must
    // be alive while the queue is served.
    BenchObjects() { ZQ::FillWorldSlots(this); }
    ~BenchObjects() { ZQ::EmptyWorldSlots(this); }
    std::atomic<ZQ::GameRenderObj*>& RenderObjLink(VYK::GameObject* o) override {
        return reinterpret_cast<BenchObject*>(o)->link;
    }
    bool IsParticleObject(VYK::GameObject*) override { return false; }
    void Describe(VYK::GameObject*, ZQ::RenderObjFacts&) override {}
};

std::vector<VYK::GameObject*> ShuffledEntries(std::vector<BenchObject>& objects) {
    std::vector<VYK::GameObject*> entries;
    entries.reserve(kEntries);
    for (int twice = 0; twice < 2; ++twice)
        for (BenchObject& o : objects) entries.push_back(reinterpret_cast<VYK::GameObject*>(&o));
    // The fixed seed gives both benchmarks the same shuffle of positions.
    std::shuffle(entries.begin(), entries.end(), std::mt19937(7));
    return entries;
}

void BM_ServeCreateQueue(benchmark::State& state) {
    std::vector<BenchObject> objects(kObjects);
    const std::vector<VYK::GameObject*> entries = ShuffledEntries(objects);
    BenchObjects access;
    for (auto _ : state) {
        state.PauseTiming();
        // Serving uses up the queue, so it is refilled before each timed pass.
        for (VYK::GameObject* o : entries) ZQ::QueueRenderObjCreate(o);
        state.ResumeTiming();
        ZQ::ProcessDeviceQueues();
    }
    ZQ::ClearDeviceQueues();
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kEntries));
}
BENCHMARK(BM_ServeCreateQueue);

void BM_SortUniqueReference(benchmark::State& state) {
    std::vector<BenchObject> objects(kObjects);
    const std::vector<VYK::GameObject*> entries = ShuffledEntries(objects);
    std::vector<VYK::GameObject*> work;
    for (auto _ : state) {
        state.PauseTiming();
        // The last pass left work sorted and cut to 5,000 pointers, so the shuffled 10,000 are
        // copied back.
        work = entries;
        state.ResumeTiming();
        std::sort(work.begin(), work.end());
        work.erase(std::unique(work.begin(), work.end()), work.end());
        size_t linked = 0;
        for (VYK::GameObject* o : work) linked += reinterpret_cast<BenchObject*>(o)->link.load() != nullptr;
        benchmark::DoNotOptimize(linked);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kEntries));
}
BENCHMARK(BM_SortUniqueReference);

}  // namespace
