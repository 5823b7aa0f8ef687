// Run-time statistics: counters kept by the modules that allocate, and a table of live instances.
#include "Platform/Granny/grStats.h"

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>

namespace Granny {

namespace {

// Keeps running totals of allocations in two atomics and a table, under a mutex, of the models
// that have live instances. The Note functions update them as things come and go, and a capture
// adds them up into a Stats record that the caller frees.
std::atomic<int32_t> g_allocationCount{0};
std::atomic<int64_t> g_allocatedBytes{0};

struct ModelUse {
    int32_t instances = 0;
    int32_t bones = 0;
};

struct InstanceTable {
    std::mutex lock;
    std::unordered_map<const void*, ModelUse> models;
};

InstanceTable& Instances() {
    static InstanceTable* table = new InstanceTable();  // lives to the end: instances may outlive statics
    return *table;
}

}  // namespace

void NoteRuntimeAlloc(int64_t bytes, int32_t count) {
    g_allocatedBytes.fetch_add(bytes, std::memory_order_relaxed);
    g_allocationCount.fetch_add(count, std::memory_order_relaxed);
}

void NoteRuntimeFree(int64_t bytes, int32_t count) {
    g_allocatedBytes.fetch_sub(bytes, std::memory_order_relaxed);
    g_allocationCount.fetch_sub(count, std::memory_order_relaxed);
}

void NoteInstance(const void* model, int32_t bones, bool created) {
    InstanceTable& t = Instances();
    std::lock_guard<std::mutex> guard(t.lock);
    // A model seen for the first time starts at zero instances. The entry goes when the count
    // falls to zero, so the maxima in a capture cover live models only.
    ModelUse& use = t.models[model];
    use.bones = bones;
    use.instances += created ? 1 : -1;
    if (use.instances <= 0) t.models.erase(model);
}

Stats* GrannyCaptureCurrentStats(int32_t /*frames*/) {
    Stats* s = new (std::nothrow) Stats();
    if (!s) return nullptr;
    // The two counters are read one after the other, so a concurrent allocation may show in just
    // one.
    s->allocationCount = g_allocationCount.load(std::memory_order_relaxed);
    s->allocatedBytes = g_allocatedBytes.load(std::memory_order_relaxed);
    InstanceTable& t = Instances();
    std::lock_guard<std::mutex> guard(t.lock);
    for (const auto& [model, use] : t.models) {
        s->instanceCount += use.instances;
        // Three instances of a 50-bone model add 150.
        s->boneCount += use.instances * use.bones;
        if (use.instances > s->maxInstancesPerModel) s->maxInstancesPerModel = use.instances;
        if (use.bones > s->maxBonesPerModel) s->maxBonesPerModel = use.bones;
    }
    return s;
}

void GrannyFreeStats(Stats* stats) { delete stats; }

}  // namespace Granny
