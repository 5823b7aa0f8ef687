// The immediate drawer's hot paths: ImVertex writing 10^6 coloured line vertices against the same
// words pushed into a reserved std::vector (the least any vertex writer does), side by side, and the delayed
// queue drawing 10^4 boxes in shared batches against 10^4 direct DrawDebugBox calls, one draw
// each. Items are vertices and boxes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BenchRatio.h"
#include "BenchShaders.h"
#include "ZQ/Debug/reDebugDraw.h"
#include "ZQ/Debug/reImmediate.h"

namespace {

constexpr int kVertices = 1000000;
constexpr int kBoxes = 10000;

uint32_t FloatWord(float f) {
    uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

void ImLines() {
    ZQ::ImBegin(ZQ::ImAttr::Color, ZQ::ImSpace::OwnShader, ZQ::ImKind::LineList);
    for (int i = 0; i < kVertices; ++i) {
        ZQ::ImColor(uint32_t(i));
        ZQ::ImVertex(float(i), 1.0f, 2.0f);
    }
    benchmark::DoNotOptimize(ZQ::ImVertexData());
}

void VectorLines(std::vector<uint32_t>& words) {
    words.clear();
    for (int i = 0; i < kVertices; ++i) {
        words.push_back(FloatWord(float(i)));
        words.push_back(FloatWord(1.0f));
        words.push_back(FloatWord(2.0f));
        words.push_back(uint32_t(i));
    }
    benchmark::DoNotOptimize(words.data());
}

// Both warmed up first: the drawer's buffer grows on its first batch as the vector is reserved,
// and that one-time growth is no part of a frame's cost.
void BM_ImVertexLines(benchmark::State& state) {
    std::vector<uint32_t> words;
    words.reserve(size_t(kVertices) * 4);
    ImLines();
    VectorLines(words);
    bench::SideBySide(state, [] { ImLines(); }, [&] { VectorLines(words); });
    ZQ::ImShutdown();
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_ImVertexLines)->Unit(benchmark::kMillisecond);

// A recording device with the drawer on it and a scene begun.
struct BoxScene {
    BenchShaders::ShaderWorld world;
    BoxScene() {
        ZQ::ImInit(world.Render());
        world.Render().BeginScene();
    }
    ~BoxScene() {
        world.Render().EndScene();
        ZQ::ImShutdown();
    }
};

void BM_DelayedRendererBoxes(benchmark::State& state) {
    BoxScene scene;
    for (int i = 0; i < kBoxes; ++i) ZQ::QueueDebugBox({0, 0, 0}, {float(i % 100), 1, 1}, 0xFFFFFFFFu);
    for (auto _ : state) ZQ::GetDelayedRenderer().Render();
    ZQ::FlipDebugDrawQueue();
    ZQ::FlipDebugDrawQueue();
    state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_DelayedRendererBoxes)->Unit(benchmark::kMillisecond);

void BM_DirectDebugBoxes(benchmark::State& state) {
    BoxScene scene;
    for (auto _ : state)
        for (int i = 0; i < kBoxes; ++i) ZQ::DrawDebugBox({0, 0, 0}, {float(i % 100), 1, 1}, 0xFFFFFFFFu);
    state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_DirectDebugBoxes)->Unit(benchmark::kMillisecond);

}  // namespace
