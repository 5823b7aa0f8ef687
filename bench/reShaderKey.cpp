// Shader keys and parameter blocks on the hot paths: a key's text parsed and turned into the
// compiler's macro list (against copying the same text, the least any reader does), and
// WorldViewProjection read after each World change (against a plain triple product).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ZQ/Shader/reShaderKey.h"
#include "ZQ/Shader/reShaderParams.h"

namespace {

// The list is built on the first call, and both key benchmarks make that call before their timed
// loops, so neither measures it. Sharing it keeps their per-key figures comparable.
const std::vector<std::string>& KeyTexts() {
    static const std::vector<std::string> texts = {
        "shaders/obj.fx|DIFFUSEMAP|NORMALMAP 2|AO|VSKINNUVS|MAX_INST 8",
        "shaders/obj.fx|DIFFUSEMAP|GLOSSMAP|ENVMAP|BBLEND|VTSUV2S|POINTLIGHTS 4",
        "shaders/terrain.fx|SPLAT|TERRAINSHADED|SOFTSHADOWS|GPU_DX9|SM3|SHADOWFP",
        "shaders/obj.fx|RT_SHADOWMAP|ALPHATEST|INST_METHOD 2|VNUV|MAX_INST 32|LAYERS 3",
    };
    return texts;
}

void BM_ParseAndBuildMacros(benchmark::State& state) {
    const auto& texts = KeyTexts();
    D3D9::EffectMacro macros[ZQ::kShaderMacroCapacity];
    for (auto _ : state) {
        for (const std::string& text : texts) {
            // A fresh description for each key carries nothing over from the previous one; its
            // construction and destruction are timed too.
            ZQ::ShaderDesc desc;
            ZQ::ParseShaderKey(text.c_str(), desc);
            benchmark::DoNotOptimize(ZQ::BuildShaderMacros(desc, macros));
        }
    }
    // Items are keys, not passes: with four texts, 1000 iterations report 4000 items.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(texts.size()));
}
BENCHMARK(BM_ParseAndBuildMacros);

void BM_CopyKeyTextReference(benchmark::State& state) {
    const auto& texts = KeyTexts();
    for (auto _ : state) {
        for (const std::string& text : texts) {
            // These texts outgrow the usual small-string buffer, so a copy normally includes an
            // allocation and its release.
            std::string copy = text;
            benchmark::DoNotOptimize(copy.data());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(texts.size()));
}
BENCHMARK(BM_CopyKeyTextReference);

// The mask wraps x to 0..63, so i = 64 gives 0 again, yet two consecutive calls never return the
// same matrix.
D3D9::Matrix WorldAt(int i) { return D3D9::MatrixTranslation(float(i & 63), 2.0f, 3.0f); }

void BM_WorldViewProjectionAfterWorld(benchmark::State& state) {
    ZQ::ShaderParams params;
    // View and Projection are set once, outside the timing, leaving World as the only input that
    // changes between reads.
    params.SetMatrix(ZQ::ShaderMatrix::View, D3D9::MatrixLookAtLH({0, -10, 10}, {0, 0, 0}, {0, 0, 1}));
    params.SetMatrix(ZQ::ShaderMatrix::Projection, D3D9::MatrixPerspectiveFovLH(1.2f, 1.5f, 1, 500));
    int i = 0;
    for (auto _ : state) {
        params.SetMatrix(ZQ::ShaderMatrix::World, WorldAt(i++));
        benchmark::DoNotOptimize(params.GetMatrix(ZQ::ShaderMatrix::WorldViewProjection));
    }
}
BENCHMARK(BM_WorldViewProjectionAfterWorld);

void BM_TripleProductReference(benchmark::State& state) {
    // The camera values must match those in BM_WorldViewProjectionAfterWorld, or the two timings
    // stop describing the same product.
    const D3D9::Matrix view = D3D9::MatrixLookAtLH({0, -10, 10}, {0, 0, 0}, {0, 0, 1});
    const D3D9::Matrix projection = D3D9::MatrixPerspectiveFovLH(1.2f, 1.5f, 1, 500);
    int i = 0;
    for (auto _ : state) {
        // Both multiplications stay inside the loop; folding the constant view and projection
        // together beforehand would leave only one to time.
        const D3D9::Matrix m = D3D9::MatrixMultiply(D3D9::MatrixMultiply(WorldAt(i++), view), projection);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_TripleProductReference);

}  // namespace
