// Fuzzes the effect compiler on source text: the input is split at NUL bytes into the main source
// and include files "0.fh", "1.fh" ..., so includes, their nesting and loops come from the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/D3D9/d3dEffect.h"
#include "fuzz/fuzzInput.h"

namespace {

class Includes : public D3D9::IEffectInclude {
public:
    std::vector<std::string> files;
    D3D9::Result Open(D3D9::IncludeType, const char* name, const void*, const void*& data, uint32_t& bytes) override {
        const std::string n(name);
        for (size_t i = 0; i < files.size(); ++i)
            if (n == std::to_string(i) + ".fh") {
                data = files[i].data();
                bytes = uint32_t(files[i].size());
                return D3D9::Result::Ok;
            }
        return D3D9::Result::Fail;
    }
    D3D9::Result Close(const void*) override { return D3D9::Result::Ok; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A main file and an include each as large as the renderer reads them.
    if (size > 0x20001) return 0;
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) parts.emplace_back();
        else parts.back().push_back(char(data[i]));
    }
    Includes inc;
    inc.files.assign(parts.begin() + 1, parts.end());
    const D3D9::EffectMacro macros[] = {{"FUZZ", "1"}};
    std::vector<uint8_t> out;
    std::string messages;
    // Compiled where the renderer compiles: on a reader thread of the engine's stack size.
    FuzzInput::OnEngineThread([&] {
        if (D3D9::Failed(D3D9::CompileEffect(parts[0].data(), uint32_t(parts[0].size()), macros, 1, &inc, out, &messages)))
            return;
        D3D9::IEffect* e = nullptr;
        if (D3D9::Succeeded(D3D9::CreateEffectFromCompiled(nullptr, out.data(), uint32_t(out.size()), e))) e->Release();
    });
    return 0;
}
