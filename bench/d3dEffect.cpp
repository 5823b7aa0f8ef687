// An effect from a 64 KB source (preprocessed, parsed, created) next to the same effect from its
// compiled bytes, as the shader cache loads it on a second run; and the parsing of an effect that
// declares 100,000 parameters next to a plain hash set built of the same names, the least any
// redefinition check could cost.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "Platform/D3D9/d3dEffect.h"
#include "Platform/D3D9/d3dEffectParse.h"

namespace {

// Parameters, macros, conditionals, stage code and passes until the text passes 64 KB.
std::string Source() {
    std::string s = "#define SCALE(x) ((x) * 2)\n#define USE_FOG 1\n";
    for (int i = 0; s.size() < 60000; ++i) {
        const std::string n = std::to_string(i);
        s += "float4x4 Matrix" + n + " : WORLD" + n + ";\nfloat4 Vector" + n + "[4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};\n";
        s += "#if USE_FOG && " + n + " % 2 == 0\nint Fog" + n + " = 3; // fog switch\n#endif\n";
        s += "vertex_shader VS" + n + " {\n    uniform mat4 Matrix" + n + ";\n    void main() { gl_Position = Matrix" + n + " * vec4(SCALE(1.0)); }\n}\n";
    }
    s += "technique Main {\n";
    for (int i = 0; s.size() < 65536; ++i)
        s += "  pass P" + std::to_string(i) + " { VertexShader = VS0; CullMode = CCW; ZFunc = LessEqual; AlphaBlendEnable = true; }\n";
    return s + "}\n";
}

void BM_EffectFromSource(benchmark::State& state) {
    const std::string src = Source();
    for (auto _ : state) {
        D3D9::IEffect* e = nullptr;
        if (D3D9::Failed(D3D9::CreateEffect(nullptr, src.data(), uint32_t(src.size()), nullptr, 0, nullptr, e, nullptr)))
            state.SkipWithError("source refused");
        else e->Release();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_EffectFromSource)->Unit(benchmark::kMicrosecond);

void BM_EffectFromBytes(benchmark::State& state) {
    const std::string src = Source();
    std::vector<uint8_t> bytes;
    if (D3D9::Failed(D3D9::CompileEffect(src.data(), uint32_t(src.size()), nullptr, 0, nullptr, bytes, nullptr))) {
        state.SkipWithError("source refused");
        return;
    }
    for (auto _ : state) {
        D3D9::IEffect* e = nullptr;
        if (D3D9::Failed(D3D9::CreateEffectFromCompiled(nullptr, bytes.data(), uint32_t(bytes.size()), e)))
            state.SkipWithError("bytes refused");
        else e->Release();
    }
}
BENCHMARK(BM_EffectFromBytes)->Unit(benchmark::kMicrosecond);

constexpr int kManyParameters = 100000;

std::string ParameterName(int i) { return "Parameter" + std::to_string(i); }

void BM_ParseManyParameters(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < kManyParameters; ++i) text += "float " + ParameterName(i) + ";\n";
    D3D9::PreprocessedSource source;
    D3D9::EffectMessages messages;
    if (!D3D9::PreprocessEffect(text, nullptr, 0, nullptr, source, messages)) {
        state.SkipWithError("source refused");
        return;
    }
    for (auto _ : state) {
        D3D9::EffectData effect;
        if (!D3D9::ParseEffect(source, effect, messages)) state.SkipWithError("parameters refused");
        benchmark::DoNotOptimize(effect.parameters.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kManyParameters);
}
BENCHMARK(BM_ParseManyParameters)->Unit(benchmark::kMillisecond);

// The reference: only the names, each checked and inserted once.
void BM_HashSetOfManyNames(benchmark::State& state) {
    std::vector<std::string> names;
    for (int i = 0; i < kManyParameters; ++i) names.push_back(ParameterName(i));
    for (auto _ : state) {
        std::unordered_set<std::string> seen;
        for (const std::string& name : names)
            if (!seen.insert(name).second) state.SkipWithError("name twice");
        benchmark::DoNotOptimize(seen.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kManyParameters);
}
BENCHMARK(BM_HashSetOfManyNames)->Unit(benchmark::kMillisecond);

}  // namespace
