// The post-processing chain's frame: RunPostProcessing over a ten-stage chain (each stage reads the
// previous one's target and draws into the other of two) against ten bare full-screen draws with
// one texture each through the same effect, on the recording device. Items are stages;
// BM_PostProcessingRatio runs both in one world side by side and prints engine / plain;
// BM_PostProcessingRatioSameJob against the bare draws that also copy the frame and set the
// parameters the chain's stages are given.
#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "BenchShaders.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reScriptReader.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Effects/reEnginePostproc.h"
#include "ZQ/Shader/reShaderCache.h"

namespace {

constexpr int kStages = 10;

std::string Effect() {
    std::string fx = "float4 params;\nfloat4 data;\ntexture tex0;\nfloat4 TexParams0;\ntechnique T {";
    for (int i = 0; i < kStages; ++i) fx += " pass P" + std::to_string(i) + " { }";
    return fx + " }\n";
}

std::string Join(const ZQ::ScriptPath& path) {
    std::string out;
    for (const ZQ::ScriptKey& k : path) out += (out.empty() ? "" : "/") + (k.isIndex ? std::to_string(k.index) : k.text);
    return out;
}

// The chain's description as paths and values: registers "a" and "b" of the screen's size, and
// stages drawing into them in turn, each reading the other.
class ChainReader final : public ZQ::IScriptReader {
public:
    ChainReader() {
        tables = {"pp_effect", "pp_effect/1", "pp_effect/1/registers", "pp_effect/1/registers/a",
                  "pp_effect/1/registers/b", "pp_effect/1/stages"};
        values["pp_effect/1/renderpath"] = ZQ::GetGpuClass().c_str();
        values["pp_effect/1/fxfile"] = "pp.fx";
        values["pp_effect/1/registers/a/size"] = values["pp_effect/1/registers/b/size"] = "1";
        for (int j = 1; j <= kStages; ++j) {
            const std::string stage = "pp_effect/1/stages/" + std::to_string(j);
            tables.insert(stage);
            tables.insert(stage + "/inputs");
            values[stage + "/output"] = j % 2 ? "a" : "b";
            values[stage + "/inputs/1"] = j == 1 ? "#scene" : (j % 2 ? "b" : "a");
        }
        m_previous = ZQ::SetScriptReader(this);
    }
    ~ChainReader() override { ZQ::SetScriptReader(m_previous); }

    bool RunFile(const char*) override { return true; }
    bool RunCode(const char*) override { return true; }
    bool IsTable(const ZQ::ScriptPath& path) override { return tables.count(Join(path)) != 0; }
    float ReadFloat(const ZQ::ScriptPath& path, float def) override {
        auto found = values.find(Join(path));
        return found == values.end() ? def : std::stof(found->second);
    }
    int32_t ReadInt(const ZQ::ScriptPath&, int32_t def) override { return def; }
    std::string ReadString(const ZQ::ScriptPath& path, const char* def) override {
        auto found = values.find(Join(path));
        return found == values.end() ? std::string(def) : found->second;
    }
    bool ReadBool(const ZQ::ScriptPath&, bool def) override { return def; }
    bool ListTableKeys(const ZQ::ScriptPath& path, std::vector<std::string>& out) override {
        out.clear();
        if (Join(path) != "pp_effect/1/registers") return false;
        out = {"a", "b"};
        return true;
    }

    std::set<std::string> tables;
    std::map<std::string, std::string> values;

private:
    ZQ::IScriptReader* m_previous = nullptr;
};

struct ChainWorld {
    BenchShaders::ShaderWorld world;
    ZQ::ShaderCache cache;
    ChainWorld() {
        world.Write("shaders/pp.fx", Effect());
        ZQ::InitGpuClass();
        cache.UpdateHardwareFlags();
        ZQ::SetEngineShaderCache(&cache);
        ZQ::Vars::zq_EnablePostprocess.Set(1);
        ZQ::Vars::zq_PostProcPhases.Set(0);
        world.Render().BeginScene();
    }
    ~ChainWorld() {
        world.Render().EndScene();
        ZQ::FreePostProcessing(&world.Render());
        ZQ::SetEngineShaderCache(nullptr);
        ZQ::Vars::zq_EnablePostprocess.Set(0);
        ZQ::Vars::zq_PostProcPhases.Set(1);
    }
};

// The chain loaded into the world; each Run is one frame of it.
struct ChainRun {
    explicit ChainRun(ChainWorld& chain) : rd(chain.world.Render()) {
        ZQ::InitPostProcessing(rd);
        {
            ChainReader reader;
            ZQ::LoadPostProcessing("chain", rd, 0);
        }
        if (ZQ::GetPostStages().size() != size_t(kStages)) std::exit(1);
    }
    void Run() {
        rd.SelectRenderTarget(0, true);
        ZQ::RunPostProcessing(1, rd, frame);
    }
    ZQ::RenderDevice& rd;
    ZQ::PostFrame frame;
};

void BM_PostProcessingChain(benchmark::State& state) {
    ChainWorld chain;
    ChainRun run(chain);
    for (auto _ : state) run.Run();
    state.SetItemsProcessed(state.iterations() * kStages);
}
BENCHMARK(BM_PostProcessingChain);

// The same draws without the chain: one shader begun, per draw a target, a texture, a pass and a
// quad of two triangles.
struct BareRun {
    explicit BareRun(ChainWorld& chain) : rd(chain.world.Render()) {
        ZQ::RenderTargetDesc desc;
        desc.width = desc.height = 64;
        targets[0] = rd.CreateRenderTarget(desc);
        targets[1] = rd.CreateRenderTarget(desc);
        if (targets[0] < 0 || targets[1] < 0 || !chain.cache.GetShaderDefault(shader, QAR::StrID("shaders/pp.fx")) ||
            !shader.Get())
            std::exit(1);
        tex0 = shader->GetEffect()->GetParameterByName({}, "tex0");
        params = shader->GetEffect()->GetParameterByName({}, "params");
        data = shader->GetEffect()->GetParameterByName({}, "data");
        texParams0 = shader->GetEffect()->GetParameterByName({}, "TexParams0");
        scene = rd.CreateRenderTarget(desc);
        if (scene < 0) std::exit(1);
        const D3D9::VertexElement elements[] = {{0, 0, D3D9::DeclType::Float2, 0, D3D9::DeclUsage::Position, 0},
                                                {0, 8, D3D9::DeclType::Float2, 0, D3D9::DeclUsage::TexCoord, 0},
                                                D3D9::kDeclEnd};
        if (D3D9::Failed(rd.GetDevice()->CreateVertexDeclaration(elements, declaration))) std::exit(1);
        ZQ::BuildPostGrid(64, 64, 1, quad);
    }
    ~BareRun() {
        shader->SetTexture(nullptr, tex0);
        declaration->Release();
        rd.SelectRenderTarget(0, true);
        rd.ReleaseRenderTarget(targets[0]);
        rd.ReleaseRenderTarget(targets[1]);
        rd.ReleaseRenderTarget(scene);
    }
    void Run() {
        (void)shader->BeginShader();
        for (int i = 0; i < kStages; ++i) {
            rd.SelectRenderTarget(targets[i % 2], false);
            shader->SetTexture(rd.GetRenderTargetTexture(targets[(i + 1) % 2]), tex0);
            shader->BeginPass(i);
            shader->CommitChanges();
            (void)rd.GetDevice()->SetVertexDeclaration(declaration);
            (void)rd.GetDevice()->DrawPrimitiveUP(D3D9::PrimitiveType::TriangleList, 2, quad.data(), 16);
            shader->EndPass();
        }
        shader->EndShader();
    }
    // The same draws doing what the chain's job holds besides them, written plainly: the frame
    // copied for the stages to read, the shader's parameters (the run's once, the target's size and
    // the input's texel size per draw) and the input unbound at the end.
    void RunSameJob() {
        rd.SelectRenderTarget(0, false);
        rd.CopyCurrentToTarget(scene);
        D3D9::IEffect* fx = shader->GetEffect();
        (void)shader->BeginShader();
        (void)fx->SetVector(params, {0, 0, 0, 0});
        for (int i = 0; i < kStages; ++i) {
            rd.SelectRenderTarget(targets[i % 2], false);
            (void)fx->SetVector(data, {64, 64, 0, 0});
            shader->SetTexture(rd.GetRenderTargetTexture(i == 0 ? scene : targets[(i + 1) % 2]), tex0);
            (void)fx->SetVector(texParams0, {1.0f / 64, 1.0f / 64, 0, 0});
            shader->BeginPass(i);
            shader->CommitChanges();
            (void)rd.GetDevice()->SetVertexDeclaration(declaration);
            (void)rd.GetDevice()->DrawPrimitiveUP(D3D9::PrimitiveType::TriangleList, 2, quad.data(), 16);
            shader->EndPass();
        }
        shader->SetTexture(nullptr, tex0);
        shader->EndShader();
    }
    ZQ::RenderDevice& rd;
    int32_t targets[2] = {-1, -1};
    int32_t scene = -1;
    D3D9::EffectHandle params, data, texParams0;
    QAR::RCPtr<ZQ::Shader> shader;
    D3D9::EffectHandle tex0;
    D3D9::IVertexDeclaration* declaration = nullptr;
    std::vector<float> quad;
};

void BM_BareFullScreenDrawsReference(benchmark::State& state) {
    ChainWorld chain;
    BareRun run(chain);
    for (auto _ : state) run.Run();
    state.SetItemsProcessed(state.iterations() * kStages);
}
BENCHMARK(BM_BareFullScreenDrawsReference);

// The chain and the bare draws side by side in one world, the ratio printed.
void BM_PostProcessingRatio(benchmark::State& state) {
    ChainWorld chain;
    ChainRun run(chain);
    BareRun bare(chain);
    bench::SideBySide(state, [&] { run.Run(); }, [&] { bare.Run(); });
    state.SetItemsProcessed(state.iterations() * kStages);
}
BENCHMARK(BM_PostProcessingRatio);

// The chain against the bare draws that also copy the frame and set the parameters: the ratio of
// what the chain's own bookkeeping costs.
void BM_PostProcessingRatioSameJob(benchmark::State& state) {
    ChainWorld chain;
    ChainRun run(chain);
    BareRun bare(chain);
    bench::SideBySide(state, [&] { run.Run(); }, [&] { bare.RunSameJob(); });
    state.SetItemsProcessed(state.iterations() * kStages);
}
BENCHMARK(BM_PostProcessingRatioSameJob);

}  // namespace
