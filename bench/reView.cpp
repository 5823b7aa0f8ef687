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

// CullBox and a plain loop over every view and box, side by side; each test gives a number per
// box, summed so that neither loop can be left out.
template <class Engine, class Plain>
void BoxesSideBySide(benchmark::State& state, Engine engineTest, Plain plainTest) {
    const Scene& s = TheScene();
    uint32_t sum = 0;
    const auto over = [&](auto test) {
        for (const ZQ::PlaneSet& set : s.sets)
            for (size_t i = 0; i < kObjects; ++i) sum += test(set, s.boxes[i]);
        benchmark::DoNotOptimize(sum);
    };
    bench::SideBySide(state, [&] { over(engineTest); }, [&] { over(plainTest); });
    state.SetItemsProcessed(state.iterations() * int64_t(s.sets.size() * kObjects));
}

// CullBox against the least a box cull does: per plane the dot product of the box corner furthest
// toward the plane's inner side, with no margins, masks, early exits or crossing bits.
void BM_CullBoxRatio(benchmark::State& state) {
    BoxesSideBySide(
        state, [](const ZQ::PlaneSet& set, const ZQ::AABox& b) { return ZQ::View::CullBox(set, b, 0x3F) != ZQ::kCullOutside; },
        [](const ZQ::PlaneSet& set, const ZQ::AABox& b) {
            bool outside = false;
            for (uint32_t p = 0; p < set.count; ++p) {
                const D3D9::Plane& q = set.planes[p];
                const float x = q.a >= 0 ? b.max.x : b.min.x, y = q.b >= 0 ? b.max.y : b.min.y;
                const float z = q.c >= 0 ? b.max.z : b.min.z;
                outside |= q.a * x + q.b * y + q.c * z + q.d < 0;
            }
            return !outside;
        });
}
BENCHMARK(BM_CullBoxRatio);

// The same with the plain loop doing CullBox's whole job: besides outside, the mask of the planes
// the box crosses, which needs the dot product of the corner furthest toward each plane's outer
// side too (still no margins, masks or early exits). The gap between the two ratios is what that
// second corner costs.
void BM_CullBoxCrossingRatio(benchmark::State& state) {
    BoxesSideBySide(
        state, [](const ZQ::PlaneSet& set, const ZQ::AABox& b) { return ZQ::View::CullBox(set, b, 0x3F); },
        [](const ZQ::PlaneSet& set, const ZQ::AABox& b) {
            bool outside = false;
            uint32_t crossing = 0;
            for (uint32_t p = 0; p < set.count; ++p) {
                const D3D9::Plane& q = set.planes[p];
                const bool pa = q.a >= 0, pb = q.b >= 0, pc = q.c >= 0;
                const float inner = q.a * (pa ? b.max.x : b.min.x) + q.b * (pb ? b.max.y : b.min.y) +
                                    q.c * (pc ? b.max.z : b.min.z) + q.d;
                const float outer = q.a * (pa ? b.min.x : b.max.x) + q.b * (pb ? b.min.y : b.max.y) +
                                    q.c * (pc ? b.min.z : b.max.z) + q.d;
                outside |= inner < 0;
                crossing |= uint32_t(outer < 0) << p;
            }
            return outside ? ZQ::kCullOutside : crossing;
        });
}
BENCHMARK(BM_CullBoxCrossingRatio);

}  // namespace
