// What an effect is once compiled: its parameters with their defaults and annotations, the shader
// stage texts, and the techniques with their passes of state assignments; and the compiled form
// ("FXLB"), which holds exactly that, little-endian, field by field. It keeps no macro or comment,
// so two sources that preprocess to the same effect on the same lines give the same bytes; it keeps
// where each stage line came from, so that a back end compiling the stages can report its errors
// at their place in the effect's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace D3D9 {

enum class ParameterClass : uint32_t { Scalar = 0, Vector = 1, MatrixRows = 2, MatrixColumns = 3, Object = 4 };
enum class ParameterType : uint32_t {
    Void = 0,
    Bool = 1,
    Int = 2,
    Float = 3,
    String = 4,
    Texture = 5,
    Sampler = 10,
    Sampler2D = 12,
    SamplerCube = 14,
};

// Where an assignment of a pass lands.
enum class StateTarget : uint8_t {
    Render = 0,        // a render state
    Sampler = 1,       // a sampler state of sampler index
    Texture = 2,       // the texture of sampler index
    VertexShader = 3,  // value: stage index + 1, 0 for none
    PixelShader = 4,
    SamplerBlock = 5,  // "Sampler[index] = <S>": the assignments of sampler parameter S on sampler index
};
constexpr uint8_t kStateTargetCount = 6;

struct StateAssignment {
    StateTarget target = StateTarget::Render;
    bool fromParameter = false;  // value is a parameter index, read when the pass is applied
    uint32_t state = 0;          // RenderState or SamplerState number
    uint32_t index = 0;          // sampler number
    uint32_t value = 0;          // the state's bits (floats as their bits), or the parameter index
    bool operator==(const StateAssignment&) const = default;
};

struct Annotation {
    std::string name;
    ParameterType type = ParameterType::Void;
    std::string value;  // as written
    bool operator==(const Annotation&) const = default;
};

struct ParameterData {
    std::string name, semantic;
    ParameterClass cls = ParameterClass::Scalar;
    ParameterType type = ParameterType::Float;
    uint32_t rows = 1, columns = 1;
    uint32_t elements = 0;  // 0: not an array
    std::vector<Annotation> annotations;
    std::vector<uint32_t> value;  // rows x columns x max(1, elements) cells: floats as bits, ints, bools 0/1
    std::string text;             // a string parameter's value
    std::vector<StateAssignment> samplerStates;  // of a sampler parameter
    bool operator==(const ParameterData&) const = default;

    bool Numeric() const { return type == ParameterType::Bool || type == ParameterType::Int || type == ParameterType::Float; }
    uint64_t Cells() const { return Numeric() ? uint64_t(rows) * columns * (elements ? elements : 1) : 0; }
    bool IsSampler() const { return type >= ParameterType::Sampler && type <= ParameterType::SamplerCube; }
};

// Where one line of a stage's text came from: the file (an index into EffectData::files), its
// 1-based line, and the 0-based column of that line the text starts at.
struct StageLine {
    uint32_t file = 0, line = 0, column = 0;
    bool operator==(const StageLine&) const = default;
};

struct StageData {
    bool pixel = false;
    std::string name;
    std::string text;  // the stage's code, comments gone, blank lines dropped; every line ends in '\n'
    std::vector<StageLine> lines;  // one per line of text
    bool operator==(const StageData&) const = default;
};

struct PassData {
    std::string name;
    std::vector<StateAssignment> states;
    bool operator==(const PassData&) const = default;
};

struct TechniqueData {
    std::string name;
    std::vector<PassData> passes;
    bool operator==(const TechniqueData&) const = default;
};

struct EffectData {
    std::vector<ParameterData> parameters;
    std::vector<StageData> stages;
    std::vector<TechniqueData> techniques;
    std::vector<std::string> files;  // named by stage lines: "memory" (the main source) first, then includes
    bool operator==(const EffectData&) const = default;
};

constexpr uint32_t kCompiledEffectVersion = 2;
// Bounds the reader holds a compiled effect to, whatever its counts claim.
constexpr uint32_t kMaxEffectCells = 1 << 20;

void WriteCompiledEffect(const EffectData& effect, std::vector<uint8_t>& out);
// False for anything but a whole, consistent compiled effect of this version: every count and
// offset is checked against the bytes before anything is allocated, and every parameter and stage
// reference against what the effect declares.
bool ReadCompiledEffect(const void* bytes, size_t size, EffectData& out);

}  // namespace D3D9
