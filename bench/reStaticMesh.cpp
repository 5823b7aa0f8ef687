// Static-mesh packing: file vertices of format 1 (layout A) and format 2 (layout B) packed into
// 16-bit GPU vertices with their sway, against a plain loop that only scales and truncates the
// same floats to shorts (the ratio shows what rounding, saturation, normals and sway cost). Items
// are vertices.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ZQ/Mesh/reStaticMesh.h"

namespace {

constexpr uint32_t kVertices = 16384;

ZQ::StaticMeshData Mesh(uint32_t format) {
    ZQ::StaticMeshData d;
    d.format = format;
    d.vertexCount = kVertices;
    const uint32_t floats = ZQ::StaticMeshFormat::FloatsOf(format);
    d.vertices.resize(size_t(kVertices) * floats);
    for (size_t i = 0; i < d.vertices.size(); ++i) d.vertices[i] = float(i % 97) * 0.01f - 0.4f;
    return d;
}

void BM_StaticPack(benchmark::State& state) {
    const ZQ::StaticMeshData d = Mesh(uint32_t(state.range(0)));
    std::vector<uint8_t> out;
    for (auto _ : state) {
        ZQ::PackStaticVertices(d, 1, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kVertices));
}
BENCHMARK(BM_StaticPack)->Arg(1)->Arg(2);

void BM_FloatToShortReference(benchmark::State& state) {
    const ZQ::StaticMeshData d = Mesh(uint32_t(state.range(0)));
    std::vector<int16_t> out(d.vertices.size());
    for (auto _ : state) {
        for (size_t i = 0; i < d.vertices.size(); ++i) out[i] = int16_t(d.vertices[i] * 300.0f);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kVertices));
}
BENCHMARK(BM_FloatToShortReference)->Arg(1)->Arg(2);

}  // namespace
