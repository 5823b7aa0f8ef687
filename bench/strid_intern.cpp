// String-id interning per second, alone and with four threads contending on the table.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "QAR/crStrID.h"

namespace {

const std::vector<std::string>& Texts() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> v;
        for (int i = 0; i < 4096; ++i) v.push_back("Entities/Buildings/House_" + std::to_string(i));
        return v;
    }();
    return texts;
}

void BM_StrIDIntern(benchmark::State& state) {
    const auto& texts = Texts();
    size_t i = static_cast<size_t>(state.thread_index()) * 977;
    for (auto _ : state) {
        QAR::StrID id(texts[i++ & 4095].c_str());
        benchmark::DoNotOptimize(id);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StrIDIntern)->Threads(1)->Threads(4)->UseRealTime();

// Reference: one set behind one mutex, the plain form of an interning table.
void BM_SingleLockSet(benchmark::State& state) {
    static std::mutex lock;
    static std::unordered_set<std::string> set;
    const auto& texts = Texts();
    size_t i = static_cast<size_t>(state.thread_index()) * 977;
    for (auto _ : state) {
        std::lock_guard<std::mutex> guard(lock);
        const char* p = set.insert(texts[i++ & 4095]).first->c_str();
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SingleLockSet)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
