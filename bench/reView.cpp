// Frustum culling: CullSphereMasked and CullBox over 20,000 spheres and boxes through three views,
// against a plain loop of the same six dot products per object with no margins, masks or early
// exits (the least a cull can do), and CullBox side by side with the same least for boxes. Items
// are object-view tests.
#include "ZQ/Device/reView.h"

#include <benchmark/benchmark.h>

#include <vector>

#include "BenchRatio.h"

namespace {

constexpr size_t kObjects = 20000;

struct Scene {
    Scene() {
        // Three views around the centre of a 400 m square, looking out in different directions.
        const D3D9::Vec3 targets[3] = {{300, 200, 0}, {200, 350, 10}, {50, 120, -5}};
        for (const D3D9::Vec3& target : targets) {
            ZQ::View view;
            view.zFar = 300;
            view.placement.LookAt(target, {200, 200, 30}, {0, 0, 1});
            view.UpdateMatrices();
            view.BuildFrustum(sets.emplace_back());
        }
        uint32_t seed = 12345;
        const auto next = [&seed](float range) {
            seed = seed * 1664525u + 1013904223u;
            return float(seed >> 8) / float(1 << 24) * range;
        };
        for (size_t i = 0; i < kObjects; ++i) {
            const float x = next(400), y = next(400), z = next(40), r = 0.5f + next(10);
            spheres.push_back({x, y, z, r});
            boxes.push_back({{x - r, y - r, z - r}, {x + r, y + r, z + r}});
        }
    }
    std::vector<ZQ::PlaneSet> sets;
    std::vector<ZQ::Sphere> spheres;
    std::vector<ZQ::AABox> boxes;
};

const Scene& TheScene() {
    static const Scene scene;
    return scene;
}

template <class Test>
void OverScene(benchmark::State& state, Test test) {
    const Scene& s = TheScene();
    for (auto _ : state) {
        uint32_t visible = 0;
        for (const ZQ::PlaneSet& set : s.sets)
            for (size_t i = 0; i < kObjects; ++i) visible += test(set, i) != ZQ::kCullOutside;
        benchmark::DoNotOptimize(visible);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(s.sets.size() * kObjects));
}

void BM_CullSphereMasked(benchmark::State& state) {
    OverScene(state, [](const ZQ::PlaneSet& set, size_t i) {
        return ZQ::View::CullSphereMasked(set, TheScene().spheres[i], 0x3F);
    });
}
BENCHMARK(BM_CullSphereMasked);

void BM_CullBox(benchmark::State& state) {
    OverScene(state, [](const ZQ::PlaneSet& set, size_t i) { return ZQ::View::CullBox(set, TheScene().boxes[i], 0x3F); });
}
BENCHMARK(BM_CullBox);

void BM_PlainDotProductsReference(benchmark::State& state) {
    OverScene(state, [](const ZQ::PlaneSet& set, size_t i) {
        const ZQ::Sphere& s = TheScene().spheres[i];
        bool outside = false;
        for (uint32_t p = 0; p < set.count; ++p) {
            const D3D9::Plane& q = set.planes[p];
            outside |= q.a * s.x + q.b * s.y + q.c * s.z + q.d < -s.radius;
        }
        return outside ? ZQ::kCullOutside : 0u;
    });
}
BENCHMARK(BM_PlainDotProductsReference);

// CullBox against the least a box cull does, side by side: per plane the dot product of the box
// corner furthest toward the plane's inner side, with no margins, masks, early exits or crossing
// bits.
void BM_CullBoxRatio(benchmark::State& state) {
    const Scene& s = TheScene();
    uint32_t visible = 0;
    bench::SideBySide(state, [&] {
        for (const ZQ::PlaneSet& set : s.sets)
            for (size_t i = 0; i < kObjects; ++i) visible += ZQ::View::CullBox(set, s.boxes[i], 0x3F) != ZQ::kCullOutside;
        benchmark::DoNotOptimize(visible);
    }, [&] {
        for (const ZQ::PlaneSet& set : s.sets) {
            for (size_t i = 0; i < kObjects; ++i) {
                const ZQ::AABox& b = s.boxes[i];
                bool outside = false;
                for (uint32_t p = 0; p < set.count; ++p) {
                    const D3D9::Plane& q = set.planes[p];
                    const float x = q.a >= 0 ? b.max.x : b.min.x, y = q.b >= 0 ? b.max.y : b.min.y;
                    const float z = q.c >= 0 ? b.max.z : b.min.z;
                    outside |= q.a * x + q.b * y + q.c * z + q.d < 0;
                }
                visible += !outside;
            }
        }
        benchmark::DoNotOptimize(visible);
    });
    state.SetItemsProcessed(state.iterations() * int64_t(s.sets.size() * kObjects));
}
BENCHMARK(BM_CullBoxRatio);

}  // namespace
