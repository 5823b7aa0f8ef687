// Packing vertices for the GPU: NUV and SKINTSUVS through GrannyVF_PackVertices, in vertices a
// second, against a plain loop that only turns each vertex's floats into shorts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ZQ/Shader/reGrannyVF.h"

namespace {

constexpr uint32_t kVertices = 4096;

std::vector<float> SourceFloats(uint32_t stride) {
    std::vector<float> v(size_t(kVertices) * stride / 4);
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(int(i % 97) - 48) / 50.0f;
    return v;
}

void Pack(benchmark::State& state, const char* name) {
    const uint32_t index = uint32_t(ZQ::GrannyVF_FindByName(name));
    const ZQ::GrannyVertexFormat& f = ZQ::GrannyVF_Get(index);
    std::vector<float> source = SourceFloats(f.sourceStride);
    if (f.instanceIndexOffset < 0)  // skinned: the weight and index bytes follow the position
        for (uint32_t v = 0; v < kVertices; ++v) source[size_t(v) * f.sourceStride / 4 + 4] = 0;
    std::vector<uint8_t> packed(size_t(kVertices) * f.packedStride);
    const float offset[3] = {0, 0, 0};
    for (auto _ : state) {
        ZQ::GrannyVF_PackVertices(index, packed.data(), source.data(), kVertices, offset, 10922.333f, 1, 0);
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kVertices);
}

void BM_PackNUV(benchmark::State& state) { Pack(state, "NUV"); }
BENCHMARK(BM_PackNUV);

void BM_PackSKINTSUVS(benchmark::State& state) { Pack(state, "SKINTSUVS"); }
BENCHMARK(BM_PackSKINTSUVS);

// The reference: the NUV vertex's eight floats turned into shorts, nothing else.
void BM_FloatToShortReference(benchmark::State& state) {
    const std::vector<float> source = SourceFloats(32);
    std::vector<int16_t> out(source.size());
    for (auto _ : state) {
        for (size_t i = 0; i < source.size(); ++i) out[i] = int16_t(source[i] * 4000.0f);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kVertices);
}
BENCHMARK(BM_FloatToShortReference);

}  // namespace
