// Effects: a compiled effect file on a device. Reflection of its parameters, techniques and passes;
// the values of its parameters; and drawing, where a pass sets its render and sampler states,
// textures and shaders on the device and uploads the parameter values as shader constants (each
// numeric parameter in declaration order takes one register per row and element). The renderer's
// shaders are made with CreateEffect (from source) or CreateEffectFromCompiled (from the bytes of
// CompileEffect, kept in the shader cache).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/D3D9/d3dDevice.h"
#include "Platform/D3D9/d3dEffectData.h"
#include "Platform/D3D9/d3dEffectSource.h"

namespace D3D9 {

// Names a parameter, technique or pass of one effect; the null handle names nothing.
struct EffectHandle {
    uint32_t id = 0;
    explicit operator bool() const { return id != 0; }
    bool operator==(const EffectHandle&) const = default;
};

struct ParameterDesc {
    const char* name = "";
    const char* semantic = "";
    ParameterClass cls = ParameterClass::Scalar;
    ParameterType type = ParameterType::Void;
    uint32_t rows = 0, columns = 0;
    uint32_t elements = 0;  // 0: not an array
    uint32_t annotations = 0;
    uint32_t bytes = 0;  // of its value (textures and samplers: 4)
};

struct TechniqueDesc {
    const char* name = "";
    uint32_t passes = 0;
};

struct PassDesc {
    const char* name = "";
};

// Begin's flags: which of the states the passes set are left as the passes leave them at End.
namespace EffectBegin {
constexpr uint32_t DoNotSaveState = 1;         // render states and textures
constexpr uint32_t DoNotSaveShaderState = 2;   // vertex and pixel shaders
constexpr uint32_t DoNotSaveSamplerState = 4;  // sampler states
}  // namespace EffectBegin

// Large on purpose: one compiled effect's techniques, passes, parameters and states, which the
// shaders drive together; one implementer.
class IEffect : public IObject {
public:
    // Reflection. parent must be null (parameters have no members).
    virtual uint32_t GetParameterCount() const = 0;
    virtual EffectHandle GetParameter(uint32_t index) const = 0;
    virtual EffectHandle GetParameterByName(EffectHandle parent, const char* name) const = 0;
    virtual Result GetParameterDesc(EffectHandle parameter, ParameterDesc& out) const = 0;
    virtual EffectHandle GetTechnique(uint32_t index) const = 0;
    virtual EffectHandle GetTechniqueByName(const char* name) const = 0;
    virtual Result GetTechniqueDesc(EffectHandle technique, TechniqueDesc& out) const = 0;
    // The first technique until SetTechnique chooses another (not between Begin and End).
    virtual EffectHandle GetCurrentTechnique() const = 0;
    virtual Result SetTechnique(EffectHandle technique) = 0;
    virtual EffectHandle GetPass(EffectHandle technique, uint32_t index) const = 0;
    virtual EffectHandle GetPassByName(EffectHandle technique, const char* name) const = 0;
    virtual Result GetPassDesc(EffectHandle pass, PassDesc& out) const = 0;

    // Values. Each setter refuses (InvalidCall) a null or foreign handle, a parameter of another
    // class or type, and more elements than the parameter holds.
    virtual Result SetValue(EffectHandle parameter, const void* data, uint32_t bytes) = 0;
    virtual Result GetValue(EffectHandle parameter, void* data, uint32_t bytes) const = 0;
    virtual Result SetBool(EffectHandle parameter, bool value) = 0;
    virtual Result SetInt(EffectHandle parameter, int32_t value) = 0;
    virtual Result GetInt(EffectHandle parameter, int32_t& out) const = 0;
    virtual Result SetFloat(EffectHandle parameter, float value) = 0;
    virtual Result GetFloat(EffectHandle parameter, float& out) const = 0;
    virtual Result SetFloatArray(EffectHandle parameter, const float* values, uint32_t count) = 0;
    virtual Result SetIntArray(EffectHandle parameter, const int32_t* values, uint32_t count) = 0;
    virtual Result SetVector(EffectHandle parameter, const Vec4& value) = 0;
    virtual Result SetVectorArray(EffectHandle parameter, const Vec4* values, uint32_t count) = 0;
    virtual Result SetMatrix(EffectHandle parameter, const Matrix& value) = 0;
    virtual Result SetMatrixArray(EffectHandle parameter, const Matrix* values, uint32_t count) = 0;
    // The effect holds a reference to the texture until another (or null) replaces it.
    virtual Result SetTexture(EffectHandle parameter, IBaseTexture* texture) = 0;
    // A counted reference to the texture the parameter holds (null when none).
    virtual Result GetTexture(EffectHandle parameter, IBaseTexture*& out) const = 0;

    // Drawing: Begin, then per pass BeginPass, value changes, CommitChanges, draws, EndPass; End.
    virtual Result Begin(uint32_t& passes, uint32_t flags) = 0;
    virtual Result BeginPass(uint32_t pass) = 0;
    // Sets again what the pass takes from parameters, and uploads the values changed since.
    virtual Result CommitChanges() = 0;
    virtual Result EndPass() = 0;
    virtual Result End() = 0;

    // Device loss: an effect keeps nothing in the default pool, so both only end and mark state.
    virtual Result OnLostDevice() = 0;
    virtual Result OnResetDevice() = 0;

protected:
    ~IEffect() = default;
};

// From source: preprocess, parse and create. Errors answer Fail with the messages, one a line.
Result CreateEffect(IDevice* device, const void* source, uint32_t bytes, const EffectMacro* macros,
                    uint32_t macroCount, IEffectInclude* include, IEffect*& out, std::string* messages);
// To the compiled form, without a device.
Result CompileEffect(const void* source, uint32_t bytes, const EffectMacro* macros, uint32_t macroCount,
                     IEffectInclude* include, std::vector<uint8_t>& out, std::string* messages);
// From compiled bytes; Result::InvalidData for anything CompileEffect did not make. On the OpenGL
// back end the stages are compiled and linked here too: Fail, with the messages, when they do not
// build.
Result CreateEffectFromCompiled(IDevice* device, const void* bytes, uint32_t size, IEffect*& out,
                                std::string* messages = nullptr);

}  // namespace D3D9
