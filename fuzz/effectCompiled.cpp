// Fuzzes the reader of compiled effects and the reflection of what it accepts.
#include <cstddef>
#include <cstdint>

#include "Platform/D3D9/d3dEffect.h"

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
    return 0;
}
