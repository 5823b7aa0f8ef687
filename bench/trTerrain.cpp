// The renderer-side terrain: the quadtree walk of one view over maps of 1025 and 2049 samples
// with level of detail off and on; the normal texture rebuilt over a 32 m box and a whole map; and
// the horizon test of 20,000 objects against a buffer holding a terrain ridge, beside a plain loop
// of frustum sphere tests over the same objects.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ZQ/Device/reView.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Terrain/trOcclusion.h"
#include "ZQ/Terrain/trQuadTree.h"
#include "ZQ/Terrain/trTerrain.h"
#include "tests/ZQ/Terrain/FakeTerrainSource.h"

namespace {

// Rolling hills, so node ranges differ.
void Hills(TerrainTest::FakeTerrainSource& source) {
    // Sine times cosine stays within -1 to 1, so heights lie between 1000 and 5000 and fit the
    // 16-bit samples. A wave is about 126 samples long in x and 90 in y.
    for (int32_t y = 0; y < source.height; ++y)
        for (int32_t x = 0; x < source.width; ++x)
            source.Height(x, y) = uint16_t(3000 + 2000 * std::sin(x * 0.05) * std::cos(y * 0.07));
}

// LookAt takes the target first and the eye second, so the eye is 80 m up at 0.3 of the map on
// both axes. The target is about 1197 m away on the 2048 m map and 2390 m on the 4096 m one, past
// zFar. The matrices must be updated before the frustum is built from them.
ZQ::PlaneSet LookingAcross(float metres) {
    ZQ::View view;
    view.zFar = 2047;
    view.placement.LookAt({metres * 0.8f, metres * 0.6f, 0}, {metres * 0.3f, metres * 0.3f, 80}, {0, 0, 1});
    view.UpdateMatrices();
    ZQ::PlaneSet planes;
    view.BuildFrustum(planes);
    return planes;
}

void BM_CollectVisible(benchmark::State& state) {
    const int32_t samples = int32_t(state.range(0));
    const bool lod = state.range(1) != 0;
    // These variables are global, so they are set before the tree is constructed and both the
    // build and the walk run under the same settings. The two switches go back to 0 at the end.
    ZQ::Vars::zq_BuildTerrainLOD.Set(lod ? 1 : 0);
    ZQ::Vars::zq_UseTerrainLOD.Set(lod ? 1 : 0);
    ZQ::Vars::zq_LOD2Distance.Set(150.0f);
    ZQ::Vars::zq_LOD4Distance.Set(300.0f);
    ZQ::Vars::zq_LOD8Distance.Set(600.0f);
    ZQ::Vars::zq_LOD16Distance.Set(1200.0f);
    TerrainTest::FakeTerrainSource source(samples, samples, 3000, 1000);
    Hills(source);
    ZQ::TerrainQuadTree tree(source);
    // Samples are 2 m apart: 1025 samples span 1024 gaps, or 2048 m.
    const float metres = float(samples - 1) * 2.0f;
    const ZQ::PlaneSet planes = LookingAcross(metres);
    ZQ::TerrainWalkView view;
    // The view keeps only a pointer, so planes must outlive the walks.
    view.planes = &planes;
    view.referenceX = metres * 0.3f, view.referenceY = metres * 0.3f;
    view.shadowRange = 120;
    std::vector<ZQ::VisiblePatch> list;
    for (auto _ : state) {
        tree.CollectVisible(view, list);
        benchmark::DoNotOptimize(list.data());
    }
    // The count comes from the last walk; the view does not change between walks.
    state.counters["patches"] = double(list.size());
    ZQ::Vars::zq_BuildTerrainLOD.Set(0);
    ZQ::Vars::zq_UseTerrainLOD.Set(0);
}
BENCHMARK(BM_CollectVisible)->Args({1025, 0})->Args({1025, 1})->Args({2049, 0})->Args({2049, 1});

void BM_UpdateNormalTexture(benchmark::State& state) {
    TerrainTest::FakeTerrainSource source(1025, 1025, 3000, 1000);
    Hills(source);
    // The clock function returns 0 on each call, so time stands still for the terrain.
    ZQ::Terrain terrain(source, nullptr, [] { return int64_t(0); });
    const int32_t side = int32_t(state.range(0));
    // The box starts at sample 256 (51200 / 200); a side of 3200 covers 16 x 16 height cells.
    // Argument 0 selects the whole map instead.
    const QAR::Box box = TerrainTest::FakeTerrainSource::Box(51200, 51200, 51200 + side, 51200 + side);
    const QAR::Box whole = TerrainTest::FakeTerrainSource::Box(0, 0, 204800, 204800);
    for (auto _ : state) terrain.UpdateNormalTexture(side > 0 ? box : whole);
}
BENCHMARK(BM_UpdateNormalTexture)->Arg(3200)->Arg(0);

struct Objects {
    Objects() {
        uint32_t seed = 12345;
        // The top 24 bits of the seed fit a float exactly, and dividing by 2^24 gives a fraction
        // below 1 to scale by range. Unsigned overflow wraps, as the generator needs.
        const auto next = [&seed](float range) {
            seed = seed * 1664525u + 1013904223u;
            return float(seed >> 8) / float(1 << 24) * range;
        };
        // Braces evaluate left to right, so the draws go to x, y, z and radius in a fixed order.
        // Centres lie 60 or more ahead in y, behind the ridge at y = 50.
        for (size_t i = 0; i < 20000; ++i) spheres.push_back({next(600) - 300, 60 + next(600), next(20), 1 + next(5)});
    }
    std::vector<ZQ::Sphere> spheres;
};

void BM_HorizonTest(benchmark::State& state) {
    static const Objects objects;
    // Setup has to come before the ridge is projected, and both before the tests; they run once,
    // so only the tests are timed. From the eye at height 10, the sight line over the ridge top
    // (25 at distance 50) reaches 28 at y = 60, above the highest sphere top of 26.
    ZQ::OcclusionProjector projector;
    // Here the eye comes first and the target second, the reverse of LookAt on a view's placement.
    const D3D9::Matrix view = D3D9::MatrixLookAtLH({0, 0, 10}, {0, 1, 10}, {0, 0, 1});
    const D3D9::Matrix projection = D3D9::MatrixPerspectiveFovLH(1.0f, 1.3f, 1.0f, 2000.0f);
    (void)projector.Setup(view, projection, true);  // level: usable
    (void)projector.ProjectSegment({-400, 50, 25}, {400, 50, 25}, true);  // a ridge; raises the horizon
    const D3D9::Vec3 eye{0, 0, 10};
    int64_t hidden = 0;
    for (auto _ : state) {
        for (const ZQ::Sphere& s : objects.spheres)
            hidden += ZQ::IsHexagonHidden(projector, {s.x, s.y, s.z}, s.radius, eye) ? 1 : 0;
    }
    benchmark::DoNotOptimize(hidden);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(objects.spheres.size()));
}
BENCHMARK(BM_HorizonTest);

void BM_PlainSphereLoop(benchmark::State& state) {
    // A second set from the same seed, so the spheres equal those of the horizon test.
    static const Objects objects;
    ZQ::View v;
    // Same eye and direction as in the horizon test: from (0, 0, 10) along +y.
    v.placement.LookAt({0, 1000, 10}, {0, 0, 10}, {0, 0, 1});
    v.UpdateMatrices();
    ZQ::PlaneSet planes;
    v.BuildFrustum(planes);
    int64_t inside = 0;
    for (auto _ : state) {
        for (const ZQ::Sphere& s : objects.spheres) inside += ZQ::View::CullSphere(s, planes) == 0 ? 1 : 0;
    }
    benchmark::DoNotOptimize(inside);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(objects.spheres.size()));
}
BENCHMARK(BM_PlainSphereLoop);

}  // namespace
