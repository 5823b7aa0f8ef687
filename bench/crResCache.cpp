// Cache hits: ResCache::Get over 5000 cached names against a plain std::unordered_map<std::string,
// RCPtr> lookup of the same names (the ratio of the two rows is the cache's overhead: the virtual
// miss path, the counted copy into the caller's pointer). Items are lookups.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "QAR/crResCache.h"

namespace {

constexpr int kNames = 5000;

struct Thing : QAR::CRefCounted {};

class ThingCache final : public QAR::ResCache<Thing> {
protected:
    bool Load(const char*, QAR::RCPtr<Thing>& out, int32_t, int32_t) override {
        out = new Thing();
        return true;
    }
};

std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int i = 0; i < kNames; ++i) names.push_back("Entities/Buildings/house_" + std::to_string(i * 7919 % kNames) + ".smsh");
    return names;
}

void BM_ResCacheGetHit(benchmark::State& state) {
    const std::vector<std::string> names = Names();
    ThingCache cache;
    QAR::RCPtr<Thing> out;
    for (const std::string& n : names) (void)cache.Get(n.c_str(), out);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.Get(names[i].c_str(), out));
        if (++i == names.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResCacheGetHit);

void BM_UnorderedMapLookupReference(benchmark::State& state) {
    const std::vector<std::string> names = Names();
    std::unordered_map<std::string, QAR::RCPtr<Thing>> map;
    for (const std::string& n : names) map.emplace(n, QAR::RCPtr<Thing>(new Thing()));
    QAR::RCPtr<Thing> out;
    size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(names[i].c_str());
        if (it != map.end()) out = it->second;
        benchmark::DoNotOptimize(out.Get());
        if (++i == names.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMapLookupReference);

}  // namespace
