// Fuzzes the reader of compiled effects, the reflection of what it accepts, and the GLSL the
// OpenGL back end would generate from its stages (their line tables come from the bytes too).
#include <cstddef>
#include <cstdint>
#include <string>

#include "Platform/D3D9/d3dEffect.h"
#include "Platform/D3D9/d3dGLShader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    D3D9::IEffect* e = nullptr;
    if (D3D9::Failed(D3D9::CreateEffectFromCompiled(nullptr, data, uint32_t(size), e))) return 0;
    for (uint32_t i = 0; i < e->GetParameterCount(); ++i) {
        D3D9::ParameterDesc d;
        if (D3D9::Succeeded(e->GetParameterDesc(e->GetParameter(i), d))) {
            int32_t v = 0;
            (void)e->GetInt(e->GetParameter(i), v);  // refused for most parameters: only the read matters
        }
    }
    e->Release();
    D3D9::EffectData effect;
    if (!D3D9::ReadCompiledEffect(data, size, effect)) return 0;
    for (const D3D9::StageData& s : effect.stages) {
        const D3D9::GlslShader g = D3D9::GenerateGlsl(effect, &s, s.pixel, {});
        D3D9::EffectMessages m;
        D3D9::MapGlslLog("0:" + std::to_string(g.lines.size()) + "(3): error: x\n", &g, effect, &s, m);
        const D3D9::GlslLinkedStage stage{&g, &s};
        D3D9::MapGlslLinkLog("Fragment info\n0(" + std::to_string(g.lines.size()) + ") : warning C1: y\n", effect,
                             s.pixel ? D3D9::GlslLinkedStage{} : stage, s.pixel ? stage : D3D9::GlslLinkedStage{}, m);
    }
    return 0;
}
