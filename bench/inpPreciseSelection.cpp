// Precise selection's share of a built frame: AssignPreciseSelectionId for 10,000 queued objects,
// a few hundred of them under the cursor ray, against a plain loop of the same ray-sphere tests
// with no table or id to keep (the least the assignment can cost).
#include "ZQ/UI/zqPreciseSelection.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "ZQ/Device/reView.h"

namespace {

constexpr size_t kObjects = 10000;

bool CentreCursor(ZQ::PreciseCursor& out) {
    out = ZQ::PreciseCursor{400, 300, 800, 600, 0.0f, 0.0f};
    return true;
}

struct Scene {
    Scene() : ids(kObjects) {
        view.placement.LookAt({200, 400, 0}, {200, 0, 30}, {0, 0, 1});
        view.UpdateMatrices();
        uint32_t seed = 99;
        const auto next = [&seed](float range) {
            seed = seed * 1664525u + 1013904223u;
            return float(seed >> 8) / float(1 << 24) * range;
        };
        for (size_t i = 0; i < kObjects; ++i) spheres.push_back({next(400), next(400), next(20), 0.5f + next(3)});
    }
    ZQ::View view;
    std::vector<std::array<float, 4>> spheres;
    std::vector<std::atomic<uint8_t>> ids;
};

Scene& TheScene() {
    static Scene* scene = new Scene;
    return *scene;
}

void BM_AssignPreciseSelectionId(benchmark::State& state) {
    Scene& s = TheScene();
    ZQ::SetPreciseCursorSource(&CentreCursor);
    ZQ::PreciseSelection selection;
    for (auto _ : state) {
        for (size_t i = 0; i < kObjects; ++i)
            selection.Assign(s.ids[i], reinterpret_cast<VYK::GameObject*>((i + 1) * 16), s.spheres[i].data(), s.view);
        selection.Flip();
    }
    ZQ::SetPreciseCursorSource(nullptr);
    state.SetItemsProcessed(state.iterations() * int64_t(kObjects));
}
BENCHMARK(BM_AssignPreciseSelectionId);

void BM_PlainRaySphereLoop(benchmark::State& state) {
    Scene& s = TheScene();
    D3D9::Vec3 origin, direction;
    ZQ::PreciseCursor cursor;
    (void)CentreCursor(cursor);
    ZQ::PreciseCursorRay(s.view, cursor, origin, direction);
    for (auto _ : state) {
        uint32_t hits = 0;
        for (size_t i = 0; i < kObjects; ++i) hits += ZQ::PreciseRayMeetsSphere(origin, direction, s.spheres[i].data());
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kObjects));
}
BENCHMARK(BM_PlainRaySphereLoop);

}  // namespace
