// The dynamic lights' area query: 5000 queries (32 m squares, the three strongest lights each)
// over 500 lit lights on a 400 m square, against a plain pass over copies of the same records
// that weighs every light into a list and takes the strongest with std::partial_sort. Items are
// queries; BM_CollectLightsRatio runs both side by side and prints engine / plain. That plain pass
// weighs every light, which the engine does not: BM_CollectLightsSortedPlainRatio compares with a
// plain program doing the engine's job, over the lit lights packed and sorted by x once, each
// query visiting only those whose reach can meet its square and keeping the strongest three as it
// goes.
#include "ZQ/Scene/reDynLights.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "BenchRatio.h"
#include "BenchRenderObj.h"

namespace {

constexpr int kLights = 500, kQueries = 5000, kChosen = 3;
constexpr float kHalfWidth = 16.0f;


class LightWorld final : public ZQ::IRenderObjLinks,
                         public ZQ::ILightSources {
public:
    std::atomic<ZQ::GameRenderObj*>& RenderObjLink(VYK::GameObject*) override { return m_link; }
    bool IsParticleObject(VYK::GameObject*) override { return false; }
    void Describe(VYK::GameObject*, ZQ::RenderObjFacts&) override {}
    bool DescribeLight(VYK::GameObject* object, const ZQ::SessionClocks&, ZQ::LightSourceFacts& out) override {
        out = *reinterpret_cast<ZQ::LightSourceFacts*>(object);
        return true;
    }

private:
    std::atomic<ZQ::GameRenderObj*> m_link{nullptr};
};

struct Scene {
    Scene() {
        ZQ::FillWorldSlots(&world);
        ZQ::ResetDynamicLights();
        uint32_t seed = 4242;
        const auto next = [&seed](uint32_t range) {
            seed = seed * 1664525u + 1013904223u;
            return (seed >> 8) % range;
        };
        facts.resize(kLights);
        for (ZQ::LightSourceFacts& f : facts) {
            f.enumFlags = 0x8;
            f.visualPos = {int32_t(next(40000)), int32_t(next(40000)), 0};
            f.outerRange = 500 + next(2500);
            f.intensities = 100u << 16 | 100u;
            f.color1 = 0x00FFE0C0;
            f.modeWord = next(10) == 0 ? 1u : 0u;  // a tenth boosted
            // A light's owner links to the address of its facts.
            owners.push_back(std::make_unique<BenchSupport::IdleRenderObj>(reinterpret_cast<VYK::GameObject*>(&f)));
            (void)ZQ::AllocDynamicLight(owners.back().get());
        }
        (void)ZQ::RefreshDynamicLights(0, 0);
        for (int i = 0; i < kLights; ++i) (void)ZQ::GetDynamicLight(i, copies.emplace_back());
        for (int i = 0; i < kQueries; ++i) centres.push_back({float(next(400)), float(next(400))});
    }
    LightWorld world;
    std::vector<ZQ::LightSourceFacts> facts;
    std::vector<std::unique_ptr<BenchSupport::IdleRenderObj>> owners;
    std::vector<ZQ::DynamicLight> copies;
    std::vector<std::pair<float, float>> centres;
};

const Scene& TheScene() {
    static const Scene scene;
    return scene;
}

// Every query through the engine; the lights chosen in all.
int64_t EngineQueries(const Scene& s, std::vector<int32_t>& out) {
    int64_t chosen = 0;
    for (const auto& c : s.centres) {
        (void)ZQ::CollectLightsInArea(c.first, c.second, kChosen, out, kHalfWidth);
        chosen += int64_t(out.size());
    }
    return chosen;
}

void BM_CollectLightsInArea(benchmark::State& state) {
    const Scene& s = TheScene();
    std::vector<int32_t> out;
    for (auto _ : state) benchmark::DoNotOptimize(EngineQueries(s, out));
    state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_CollectLightsInArea)->Unit(benchmark::kMillisecond);

// The reference: weigh every light into a list, then std::partial_sort.
int64_t PlainQueries(const Scene& s, std::vector<std::pair<float, int32_t>>& list, std::vector<int32_t>& out) {
    int64_t chosen = 0;
    for (const auto& c : s.centres) {
        list.clear();
        for (int32_t i = 0; i < kLights; ++i) {
            const ZQ::DynamicLight& l = s.copies[size_t(i)];
            if (l.off) continue;
            const float dx = std::max(0.0f, std::fabs(l.position[0] - c.first) - kHalfWidth);
            const float dy = std::max(0.0f, std::fabs(l.position[1] - c.second) - kHalfWidth);
            if (dx * dx + dy * dy > l.outerRange * l.outerRange) continue;
            const float weight = l.boost * l.outerRange;
            if (weight > 0.01f) list.emplace_back(weight, i);
        }
        const size_t n = std::min(list.size(), size_t(kChosen));
        std::partial_sort(list.begin(), list.begin() + ptrdiff_t(n), list.end(),
                          [](const auto& a, const auto& b) { return a.first > b.first; });
        out.clear();
        for (size_t k = 0; k < n; ++k) out.push_back(list[k].second);
        chosen += int64_t(out.size());
    }
    return chosen;
}

void BM_PlainPartialSort(benchmark::State& state) {
    const Scene& s = TheScene();
    std::vector<std::pair<float, int32_t>> list;
    std::vector<int32_t> out;
    for (auto _ : state) benchmark::DoNotOptimize(PlainQueries(s, list, out));
    state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_PlainPartialSort)->Unit(benchmark::kMillisecond);

// The plain program of the same job: the lit lights packed (position, reach squared, weight) and
// sorted by x once, as the engine keeps them until a light changes.
struct SortedLights {
    struct Entry {
        float x, y, reach2, weight;
        int32_t index;
    };
    explicit SortedLights(const Scene& s) {
        for (int32_t i = 0; i < kLights; ++i) {
            const ZQ::DynamicLight& l = s.copies[size_t(i)];
            const float weight = l.boost * l.outerRange;
            if (l.off || weight <= 0.01f) continue;
            entries.push_back({l.position[0], l.position[1], l.outerRange * l.outerRange, weight, i});
            maxReach = std::max(maxReach, l.outerRange);
        }
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.x < b.x; });
    }
    int64_t Queries(const Scene& s, std::vector<int32_t>& out) const {
        int64_t chosen = 0;
        for (const auto& c : s.centres) {
            const float from = c.first - kHalfWidth - maxReach, to = c.first + kHalfWidth + maxReach;
            auto l = std::lower_bound(entries.begin(), entries.end(), from,
                                      [](const Entry& e, float x) { return e.x < x; });
            std::pair<float, int32_t> best[kChosen];
            int32_t n = 0;
            for (; l != entries.end() && l->x <= to; ++l) {
                const float dx = std::max(0.0f, std::fabs(l->x - c.first) - kHalfWidth);
                const float dy = std::max(0.0f, std::fabs(l->y - c.second) - kHalfWidth);
                if (dx * dx + dy * dy > l->reach2) continue;
                if (n == kChosen && l->weight <= best[n - 1].first) continue;
                int32_t at = n < kChosen ? n++ : n - 1;
                for (; at > 0 && best[at - 1].first < l->weight; --at) best[at] = best[at - 1];
                best[at] = {l->weight, l->index};
            }
            out.clear();
            for (int32_t k = 0; k < n; ++k) out.push_back(best[k].second);
            chosen += int64_t(out.size());
        }
        return chosen;
    }
    std::vector<Entry> entries;
    float maxReach = 0;
};

void BM_CollectLightsSortedPlainRatio(benchmark::State& state) {
    const Scene& s = TheScene();
    const SortedLights plain(s);
    std::vector<int32_t> out;
    int64_t engineChosen = 0, plainChosen = 0;
    bench::SideBySide(state, [&] { engineChosen = EngineQueries(s, out); },
                      [&] { plainChosen = plain.Queries(s, out); });
    // Both must choose as many lights, or they did not do the same job.
    state.counters["chosen_engine"] = double(engineChosen);
    state.counters["chosen_plain"] = double(plainChosen);
    state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_CollectLightsSortedPlainRatio)->Unit(benchmark::kMillisecond);

// Both side by side, the ratio printed.
void BM_CollectLightsRatio(benchmark::State& state) {
    const Scene& s = TheScene();
    std::vector<std::pair<float, int32_t>> list;
    std::vector<int32_t> out;
    bench::SideBySide(state, [&] { benchmark::DoNotOptimize(EngineQueries(s, out)); },
                      [&] { benchmark::DoNotOptimize(PlainQueries(s, list, out)); });
    state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_CollectLightsRatio)->Unit(benchmark::kMillisecond);

}  // namespace
