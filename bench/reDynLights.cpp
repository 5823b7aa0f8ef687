// The dynamic lights' area query: 5000 queries (32 m squares, the three strongest lights each)
// over 500 lit lights on a 400 m square, against a plain pass over copies of the same records
// that weighs every light into a list and takes the strongest with std::partial_sort. Items are
// queries; BM_CollectLightsRatio runs both side by side and prints engine / plain.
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
