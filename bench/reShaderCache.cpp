// The shader cache on its two paths: GetShader hits over 1,000 keys of a running game (against
// finding the same keys in a std::unordered_map, the least any lookup does), and 200 shaders made
// by a new run from the cache pack the first run filled (against compiling them from source).
// Items are shaders handed out.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchShaders.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Shader/reShaderCache.h"

namespace {

using QAR::RCPtr;
using ZQ::Shader;
using ZQ::ShaderCache;

// Effects as a game's: a few hundred lines of parameters and a technique.
std::string Effect(int i) {
    std::string s = "#include \"common.fh\"\nfloat4x4 World;\nfloat4 Tint" + std::to_string(i) + ";\n";
    for (int p = 0; p < 200; ++p) s += "float4 Param" + std::to_string(p) + " = {1, 2, 3, 4};\n";
    return s + "technique T { pass P { CullMode = CCW; ZFunc = LessEqual; } }\n";
}

constexpr int kKeys = 1000;

// The descriptions of the keys a game asks for, made once as materials keep theirs.
std::vector<ZQ::ShaderDesc> KeyDescs() {
    std::vector<ZQ::ShaderDesc> descs(kKeys);
    for (int i = 0; i < kKeys; ++i) {
        descs[size_t(i)].features = ZQ::ShaderFeature::DIFFUSEMAP;
        descs[size_t(i)].extras = QAR::StrID("|K" + std::to_string(i));
    }
    return descs;
}

void BM_GetShaderHits(benchmark::State& state) {
    BenchShaders::ShaderWorld world;
    world.Write("shaders/obj.fx", Effect(0));
    {
        ShaderCache cache;
        cache.UpdateHardwareFlags();
        const std::vector<ZQ::ShaderDesc> descs = KeyDescs();
        const QAR::StrID file("shaders/obj.fx");
        RCPtr<Shader> s;
        for (const ZQ::ShaderDesc& desc : descs)
            if (!cache.GetShader(s, file, desc, true)) std::exit(1);
        for (auto _ : state)
            for (const ZQ::ShaderDesc& desc : descs) benchmark::DoNotOptimize(cache.GetShader(s, file, desc, false));
        state.SetItemsProcessed(state.iterations() * kKeys);
    }
}
BENCHMARK(BM_GetShaderHits)->Unit(benchmark::kMicrosecond);

void BM_UnorderedMapReference(benchmark::State& state) {
    std::unordered_map<ZQ::TShaderKey, Shader*, ZQ::ShaderKeyHasher> map;
    const std::vector<ZQ::ShaderDesc> descs = KeyDescs();
    const QAR::StrID file("shaders/obj.fx");
    for (const ZQ::ShaderDesc& desc : descs) map.emplace(ZQ::TShaderKey{file, desc}, nullptr);
    for (auto _ : state)
        for (const ZQ::ShaderDesc& desc : descs) benchmark::DoNotOptimize(map.find(ZQ::TShaderKey{file, desc}));
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_UnorderedMapReference)->Unit(benchmark::kMicrosecond);

constexpr int kEffects = 200;

// One run of the game asking for every effect; useCache 0 compiles each from source.
void MakeAll(int useCache) {
    ZQ::Vars::zq_UseShaderCache.Set(useCache);
    ShaderCache cache;
    cache.UpdateHardwareFlags();
    RCPtr<Shader> s;
    for (int i = 0; i < kEffects; ++i)
        if (!cache.GetShaderDefault(s, ("shaders/e" + std::to_string(i) + ".fx").c_str()) || !s->GetEffect())
            std::exit(1);
    ZQ::Vars::zq_UseShaderCache.Set(1);
}

void ShadersOfARun(benchmark::State& state, int useCache) {
    BenchShaders::ShaderWorld world;
    for (int i = 0; i < kEffects; ++i) world.Write("shaders/e" + std::to_string(i) + ".fx", Effect(i));
    MakeAll(1);  // the first run fills the pack
    for (auto _ : state) MakeAll(useCache);
    state.SetItemsProcessed(state.iterations() * kEffects);
}

void BM_ShadersFromThePack(benchmark::State& state) { ShadersOfARun(state, 1); }
BENCHMARK(BM_ShadersFromThePack)->Unit(benchmark::kMillisecond);

void BM_ShadersCompiledReference(benchmark::State& state) { ShadersOfARun(state, 0); }
BENCHMARK(BM_ShadersCompiledReference)->Unit(benchmark::kMillisecond);

}  // namespace
