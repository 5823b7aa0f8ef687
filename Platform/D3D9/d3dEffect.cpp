// The effect object: handles, parameter values, and passes applied on the device.
#include "Platform/D3D9/d3dEffect.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "Platform/D3D9/d3dEffectParse.h"
#include "Platform/D3D9/d3dGLEffect.h"
#include "Platform/D3D9/d3dStates.h"

namespace D3D9 {

namespace {

// A handle's top byte says what it names; the rest is the index + 1 (a pass: technique index in
// bits 12-23, pass index + 1 below).
constexpr uint32_t kParameterKind = 1, kTechniqueKind = 2, kPassKind = 3;
// A pass handle keeps pass index + 1 in twelve bits, so the highest index that fits is 0xFFE.
// GetPass refuses 0xFFF and above, because the + 1 would spill into the technique bits.
constexpr uint32_t kMaxPasses = 0xFFF;

// Parameter 0 becomes 0x01000001 and technique 0 becomes 0x02000001. The + 1 keeps the low bits of
// a valid handle from being zero, so a handle with an empty index part fails the range checks.
EffectHandle MakeHandle(uint32_t kind, uint32_t index) { return EffectHandle{kind << 24 | (index + 1)}; }

// Copying the bytes reads the bit pattern without breaking the aliasing rules. Parameter values
// are stored as 32-bit cells whatever their type, so float cells pass through here on the way out.
float BitsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// One device value to put back at End. index is the sampler for sampler states and textures. value
// is filled in for render and sampler states and stays 0 for textures and shaders, which are
// unbound instead.
struct SavedState {
    StateTarget target;
    uint32_t state, index, value;
};

// Setters store values in m_data and mark them dirty; the device or GL program hears of them in
// BeginPass or CommitChanges. The calls must nest as Begin, BeginPass, any CommitChanges, EndPass,
// End, and a call out of order answers InvalidCall. Without a device the effect still holds and
// answers values, but Begin is refused.
class CEffect final : public IEffect {
public:
    CEffect(IDevice* device, EffectData data) : m_device(device), m_data(std::move(data)) {
        if (m_device) m_device->AddRef();
        m_textures.assign(m_data.parameters.size(), nullptr);
        uint32_t reg = 0;
        // Registers are handed out in parameter order, one per matrix row or one per element
        // otherwise. A float4x4 first takes registers 0 to 3, a float3[2] after it takes 4 and 5,
        // and the next numeric parameter starts at 6. Textures take none but still get an entry,
        // so m_registers stays parallel to the parameters. Upload relies on the same count.
        for (const ParameterData& p : m_data.parameters) {
            m_registers.push_back(reg);
            if (p.Numeric()) reg += (p.elements ? p.elements : 1) * (p.cls == ParameterClass::MatrixRows ? p.rows : 1);
        }
        m_dirty.assign(m_data.parameters.size(), true);
    }

    // The stage texts become the device's shaders; false when the device refuses one.
    Result CreateShaders() {
        // One entry is pushed per stage, a null one without a device, because shader assignments
        // find their shader by stage number. On a refusal the shaders made so far stay in
        // m_shaders, and the destructor releases them.
        for (const StageData& s : m_data.stages) {
            IShader* shader = nullptr;
            const Result r = !m_device ? Result::Ok
                             : s.pixel ? m_device->CreatePixelShader(s.text.data(), s.text.size(), shader)
                                       : m_device->CreateVertexShader(s.text.data(), s.text.size(), shader);
            if (Failed(r)) return r;
            m_shaders.push_back(shader);
        }
        return Result::Ok;
    }

    // On a device with effect programs (the OpenGL back end) every pass's program is linked now: a
    // GLSL error fails the creation, with the messages.
    Result BuildPrograms(std::string* messages) {
        // programs stays null on a device without effect programs, and m_gl then stays empty,
        // which sends Upload to the constant registers. CreateShaders has to run first, since the
        // passes are built from m_shaders.
        CGLEffectPrograms* programs = nullptr;
        const std::shared_ptr<CGLEffectPrograms> shared = ProgramsForEffects(m_device, programs);
        if (!programs) return Result::Ok;
        EffectMessages m;
        m_gl = CGLEffectPasses::Create(*programs, m_data, m_shaders, m);
        // Appended rather than assigned, so the messages Build has already put there are kept.
        if (messages) *messages += m.Text();
        return m_gl ? Result::Ok : Result::Fail;
    }

    // A plain counter without atomics: references must be taken and released on one thread at a
    // time.
    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override {
        if (m_refs == 0) return 0;
        if (--m_refs) return m_refs;
        // The destructor is private, so an effect has to be made with new and ended through its
        // last Release.
        delete this;
        return 0;
    }

    // Reflection.
    uint32_t GetParameterCount() const override { return uint32_t(m_data.parameters.size()); }
    EffectHandle GetParameter(uint32_t index) const override {
        return index < m_data.parameters.size() ? MakeHandle(kParameterKind, index) : EffectHandle{};
    }
    // Parameters have no children here, so a non-empty parent finds nothing. The comparison is
    // exact, case included, and the first of several equal names wins.
    EffectHandle GetParameterByName(EffectHandle parent, const char* name) const override {
        if (parent || !name) return {};
        for (size_t i = 0; i < m_data.parameters.size(); ++i)
            if (m_data.parameters[i].name == name) return MakeHandle(kParameterKind, uint32_t(i));
        return {};
    }
    Result GetParameterDesc(EffectHandle h, ParameterDesc& out) const override {
        const ParameterData* p = Param(h);
        if (!p) return Result::InvalidCall;
        // The name and semantic pointers refer to the effect's own strings and must not be used
        // after the effect is freed. The size is in bytes: 4 for each cell of a numeric parameter,
        // so 64 for a single float4x4, and a flat 4 for the others.
        out = ParameterDesc{p->name.c_str(), p->semantic.c_str(), p->cls, p->type, p->rows, p->columns, p->elements,
                            uint32_t(p->annotations.size()), p->Numeric() ? uint32_t(p->Cells() * 4) : 4};
        return Result::Ok;
    }
    EffectHandle GetTechnique(uint32_t index) const override {
        return index < m_data.techniques.size() ? MakeHandle(kTechniqueKind, index) : EffectHandle{};
    }
    EffectHandle GetTechniqueByName(const char* name) const override {
        for (size_t i = 0; name && i < m_data.techniques.size(); ++i)
            if (m_data.techniques[i].name == name) return MakeHandle(kTechniqueKind, uint32_t(i));
        return {};
    }
    Result GetTechniqueDesc(EffectHandle h, TechniqueDesc& out) const override {
        const TechniqueData* t = Technique(h);
        if (!t) return Result::InvalidCall;
        out = TechniqueDesc{t->name.c_str(), uint32_t(t->passes.size())};
        return Result::Ok;
    }
    // m_technique starts at 0, so the first technique is current without any SetTechnique. An
    // effect without techniques gives an empty handle.
    EffectHandle GetCurrentTechnique() const override { return GetTechnique(m_technique); }
    Result SetTechnique(EffectHandle h) override {
        // Refused between Begin and End: the saved states and the running pass index belong to the
        // technique that was current at Begin.
        if (!Technique(h) || m_begun) return Result::InvalidCall;
        m_technique = (h.id & 0xFFFFFF) - 1;
        return Result::Ok;
    }
    EffectHandle GetPass(EffectHandle technique, uint32_t index) const override {
        const TechniqueData* t = Technique(technique);
        if (!t || index >= t->passes.size() || index >= kMaxPasses) return {};
        // The technique index is stored here without its + 1, while the pass keeps one: pass 0 of
        // technique 2 is 0x03002001. GetPassDesc must decode it the same way.
        return EffectHandle{kPassKind << 24 | ((technique.id & 0xFFFFFF) - 1) << 12 | (index + 1)};
    }
    EffectHandle GetPassByName(EffectHandle technique, const char* name) const override {
        const TechniqueData* t = Technique(technique);
        for (size_t i = 0; t && name && i < t->passes.size(); ++i)
            if (t->passes[i].name == name) return GetPass(technique, uint32_t(i));
        return {};
    }
    Result GetPassDesc(EffectHandle h, PassDesc& out) const override {
        if (h.id >> 24 != kPassKind) return Result::InvalidCall;
        // An empty pass part wraps to 0xFFFFFFFF and fails the range check below, like any other
        // index out of range.
        const uint32_t t = (h.id >> 12 & 0xFFF), p = (h.id & 0xFFF) - 1;
        if (t >= m_data.techniques.size() || p >= m_data.techniques[t].passes.size()) return Result::InvalidCall;
        out = PassDesc{m_data.techniques[t].passes[p].name.c_str()};
        return Result::Ok;
    }

    // Values.
    Result SetValue(EffectHandle h, const void* data, uint32_t bytes) override {
        // Copies raw bits with no conversion, so the caller must supply the parameter's own type
        // and packed layout. Fewer bytes than the value holds change its beginning and leave the
        // rest; more are refused before anything is written.
        ParameterData* p = Param(h);
        if (!p || !data || !p->Numeric() || bytes > p->value.size() * 4) return Result::InvalidCall;
        const bool differs = std::memcmp(p->value.data(), data, bytes) != 0;
        if (differs) std::memcpy(p->value.data(), data, bytes);
        return Changed(h, differs);
    }
    Result GetValue(EffectHandle h, void* data, uint32_t bytes) const override {
        const ParameterData* p = Param(h);
        if (!p || !data || !p->Numeric() || bytes > p->value.size() * 4) return Result::InvalidCall;
        std::memcpy(data, p->value.data(), bytes);
        return Result::Ok;
    }
    Result SetBool(EffectHandle h, bool v) override { return SetScalar(h, ParameterType::Bool, v); }
    // A Bool parameter is accepted too and is stored as 0 or 1, so 7 becomes 1. For a bad handle
    // or any other type the Int path is taken, and SetScalar refuses it.
    Result SetInt(EffectHandle h, int32_t v) override {
        const ParameterData* p = Param(h);
        return SetScalar(h, p && p->type == ParameterType::Bool ? ParameterType::Bool : ParameterType::Int,
                         p && p->type == ParameterType::Bool ? uint32_t(v != 0) : uint32_t(v));
    }
    // Bool values are answered as stored. For a scalar array this gives the first element,
    // although SetScalar refuses arrays.
    Result GetInt(EffectHandle h, int32_t& out) const override {
        const ParameterData* p = Param(h);
        if (!p || p->cls != ParameterClass::Scalar || (p->type != ParameterType::Int && p->type != ParameterType::Bool))
            return Result::InvalidCall;
        out = int32_t(p->value[0]);
        return Result::Ok;
    }
    Result SetFloat(EffectHandle h, float v) override { return SetScalar(h, ParameterType::Float, FloatBits(v)); }
    Result GetFloat(EffectHandle h, float& out) const override {
        const ParameterData* p = Param(h);
        if (!p || p->cls != ParameterClass::Scalar || p->type != ParameterType::Float) return Result::InvalidCall;
        out = BitsFloat(p->value[0]);
        return Result::Ok;
    }
    // count is in cells, not elements, and any class of float parameter is taken: a float4x4 needs
    // 16 floats, row after row, to be set whole. A smaller count leaves the remaining cells as
    // they were.
    Result SetFloatArray(EffectHandle h, const float* v, uint32_t count) override {
        ParameterData* p = Param(h);
        if (!p || !v || p->type != ParameterType::Float || count > p->value.size()) return Result::InvalidCall;
        bool differs = false;
        // The |= does not short-circuit, so Put runs and stores each cell even after a difference
        // has been found. Written with ||, it would stop storing at the first change.
        for (uint32_t i = 0; i < count; ++i) differs |= Put(p->value[i], FloatBits(v[i]));
        return Changed(h, differs);
    }
    Result SetIntArray(EffectHandle h, const int32_t* v, uint32_t count) override {
        ParameterData* p = Param(h);
        if (!p || !v || p->type != ParameterType::Int || count > p->value.size()) return Result::InvalidCall;
        bool differs = false;
        for (uint32_t i = 0; i < count; ++i) differs |= Put(p->value[i], uint32_t(v[i]));
        return Changed(h, differs);
    }
    Result SetVector(EffectHandle h, const Vec4& v) override { return SetVectorArray(h, &v, 1); }
    // Elements are packed by the parameter's column count, not by four. For a float3 array,
    // element 1 fills cells 3 to 5 and the w of each Vec4 is dropped. A parameter that is not an
    // array counts as one element.
    Result SetVectorArray(EffectHandle h, const Vec4* v, uint32_t count) override {
        ParameterData* p = Param(h);
        if (!p || !v || p->type != ParameterType::Float || p->cls != ParameterClass::Vector ||
            count > std::max(p->elements, 1u))
            return Result::InvalidCall;
        bool differs = false;
        for (uint32_t e = 0; e < count; ++e) {
            const float f[4] = {v[e].x, v[e].y, v[e].z, v[e].w};
            for (uint32_t c = 0; c < p->columns; ++c) differs |= Put(p->value[e * p->columns + c], FloatBits(f[c]));
        }
        return Changed(h, differs);
    }
    Result SetMatrix(EffectHandle h, const Matrix& m) override { return SetMatrixArray(h, &m, 1); }
    // Takes the top left rows x columns part of each matrix and packs it row by row. With 4 rows
    // and 3 columns a matrix has 12 cells, so row 2, column 0 of element 1 lands in cell 12 + 6 =
    // 18.
    Result SetMatrixArray(EffectHandle h, const Matrix* m, uint32_t count) override {
        ParameterData* p = Param(h);
        if (!p || !m || p->type != ParameterType::Float || p->cls != ParameterClass::MatrixRows ||
            count > std::max(p->elements, 1u))
            return Result::InvalidCall;
        const uint32_t cells = p->rows * p->columns;
        bool differs = false;
        for (uint32_t e = 0; e < count; ++e)
            for (uint32_t r = 0; r < p->rows; ++r)
                for (uint32_t c = 0; c < p->columns; ++c)
                    differs |= Put(p->value[e * cells + r * p->columns + c], FloatBits(m[e].m[r][c]));
        return Changed(h, differs);
    }
    Result SetTexture(EffectHandle h, IBaseTexture* texture) override {
        const ParameterData* p = Param(h);
        if (!p || p->type != ParameterType::Texture) return Result::InvalidCall;
        IBaseTexture*& slot = m_textures[Index(h)];
        // The new reference is taken before the old one is dropped. Setting the texture already
        // held would otherwise free it if the effect had the last reference.
        if (texture) texture->AddRef();
        if (slot) slot->Release();
        slot = texture;
        return Changed(h);
    }

    // The caller gets its own reference and must release it. out is cleared first, so it is null
    // after a refusal and also when no texture is set.
    Result GetTexture(EffectHandle h, IBaseTexture*& out) const override {
        out = nullptr;
        const ParameterData* p = Param(h);
        if (!p || p->type != ParameterType::Texture) return Result::InvalidCall;
        out = m_textures[Index(h)];
        if (out) out->AddRef();
        return Result::Ok;
    }

    // Drawing.
    Result Begin(uint32_t& passes, uint32_t flags) override {
        if (m_begun || !m_device || m_technique >= m_data.techniques.size()) return Result::InvalidCall;
        m_begun = true;
        // Save reads m_flags to decide what to keep, so the flags must be stored before the loop.
        m_flags = flags;
        m_saved.clear();
        // The states of all passes are saved before the first pass runs. Saving them pass by pass
        // would record values that an earlier pass had already changed.
        for (const PassData& p : m_data.techniques[m_technique].passes)
            for (const StateAssignment& a : p.states) Save(a, a.index);
        passes = uint32_t(m_data.techniques[m_technique].passes.size());
        return Result::Ok;
    }
    // A failing state does not stop the pass: the remaining states and the constants are still
    // sent and the first failure is returned. The pass counts as begun even then, so EndPass is
    // still required.
    Result BeginPass(uint32_t pass) override {
        if (!m_begun || m_inPass || pass >= m_data.techniques[m_technique].passes.size()) return Result::InvalidCall;
        m_inPass = true;
        m_pass = pass;
        const PassData& p = m_data.techniques[m_technique].passes[pass];
        // Cleared before the states are applied, because Apply sets them when the pass binds a
        // shader. A pass without a shader assignment therefore uploads no constants for that
        // stage.
        m_vertexShader = m_pixelShader = false;
        if (m_gl) m_gl->Select(m_technique, pass);
        Result result = Result::Ok;
        for (const StateAssignment& a : p.states) Keep(result, Apply(a, a.index));
        // Constant registers may hold another effect's values by now; a GL program holds its own.
        if (!m_gl) std::fill(m_dirty.begin(), m_dirty.end(), true);
        // Must follow the state loop, since the shaders bound there decide which constant
        // registers are written.
        Keep(result, Upload());
        return result;
    }
    // Brings values set since BeginPass to the device before the next draw. Constant assignments
    // cannot have changed, so just those that read a parameter are applied again, and Upload then
    // sends the dirty values.
    Result CommitChanges() override {
        if (!m_inPass) return Result::InvalidCall;
        Result result = Result::Ok;
        for (const StateAssignment& a : m_data.techniques[m_technique].passes[m_pass].states)
            if (a.fromParameter) Keep(result, Apply(a, a.index));
        Keep(result, Upload());
        return result;
    }
    // The pass's states stay on the device; End puts the saved ones back after the last pass.
    Result EndPass() override {
        if (!m_inPass) return Result::InvalidCall;
        m_inPass = false;
        return Result::Ok;
    }
    Result End() override {
        if (!m_begun || m_inPass) return Result::InvalidCall;
        m_begun = false;
        Result result = Result::Ok;
        // Undone in reverse order of saving. A failed restore does not keep the others from
        // running.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) Keep(result, Restore(*it));
        m_saved.clear();
        return result;
    }
    Result OnLostDevice() override { return Result::Ok; }
    Result OnResetDevice() override {
        // A reset puts every device value back to its default: the next pass uploads everything.
        std::fill(m_dirty.begin(), m_dirty.end(), true);
        return Result::Ok;
    }

private:
    // The device reference goes last, because the textures and shaders released before it live on
    // that device.
    ~CEffect() {
        m_gl.reset();  // its programs name the stage shaders released below
        for (IBaseTexture* t : m_textures)
            if (t) t->Release();
        for (IShader* s : m_shaders)
            if (s) s->Release();
        if (m_device) m_device->Release();
    }

    // Lets a series of device calls run to its end and still report the first failure, not the
    // latest.
    static void Keep(Result& first, Result r) {
        if (Failed(r) && Succeeded(first)) first = r;
    }

    // Does not check the kind; callers compare the top byte first. An index part of 0 wraps to
    // 0xFFFFFFFF, which the size checks refuse.
    uint32_t Index(EffectHandle h) const { return (h.id & 0xFFFFFF) - 1; }
    ParameterData* Param(EffectHandle h) {
        if (h.id >> 24 != kParameterKind || Index(h) >= m_data.parameters.size()) return nullptr;
        return &m_data.parameters[Index(h)];
    }
    // The cast is sound because the non-const version changes nothing, and the pointer becomes
    // const again on return.
    const ParameterData* Param(EffectHandle h) const { return const_cast<CEffect*>(this)->Param(h); }
    const TechniqueData* Technique(EffectHandle h) const {
        if (h.id >> 24 != kTechniqueKind || Index(h) >= m_data.techniques.size()) return nullptr;
        return &m_data.techniques[Index(h)];
    }

    // The type must match exactly: a float parameter refuses an int, and no conversion is made.
    // Arrays are refused, so the single cell value[0] is the whole parameter.
    Result SetScalar(EffectHandle h, ParameterType type, uint32_t bits) {
        ParameterData* p = Param(h);
        if (!p || p->cls != ParameterClass::Scalar || p->type != type || p->elements) return Result::InvalidCall;
        const bool differs = p->value[0] != bits;
        p->value[0] = bits;
        return Changed(h, differs);
    }
    // Stores bits in a value's cell; whether they differ from what it held.
    static bool Put(uint32_t& cell, uint32_t bits) {
        const bool differs = cell != bits;
        cell = bits;
        return differs;
    }
    // A GL program keeps its uniforms from one draw to the next, so a value set again unchanged
    // needs no new upload there; the constant registers of the other back ends are shared by every
    // effect, so each set value goes to them again.
    Result Changed(EffectHandle h, bool differs = true) {
        if (differs || !m_gl) m_dirty[Index(h)] = true;
        return Result::Ok;
    }

    // The bits a state gets from its assignment: a constant, or the parameter's value converted
    // to what the state takes.
    uint32_t Value(const StateAssignment& a) const {
        if (!a.fromParameter) return a.value;
        // For an assignment from a parameter, value is the parameter's index, not bits. A float
        // 2.7 for an integer state becomes 2, and -1.0 becomes 0xFFFFFFFF by way of int32_t. The
        // clamp keeps large values such as 1e10 inside the int32_t range. An int 3 for a float
        // state becomes the bits of 3.0.
        const ParameterData& p = m_data.parameters[a.value];
        const bool wantFloat = IsFloatState(a.target, a.state);
        if (p.type == ParameterType::Float && !wantFloat) return uint32_t(int32_t(std::clamp(BitsFloat(p.value[0]), -2e9f, 2e9f)));
        if (p.type != ParameterType::Float && wantFloat) return FloatBits(float(int32_t(p.value[0])));
        return p.value[0];
    }

    // sampler is passed apart from the assignment because the states inside a sampler block apply
    // to the sampler the block is assigned to, not to their own index. What a.value means depends
    // on the target: a parameter index for textures and sampler blocks, a stage number + 1 for
    // shaders.
    Result Apply(const StateAssignment& a, uint32_t sampler) {
        switch (a.target) {
        case StateTarget::Render: return m_device->SetRenderState(RenderState(a.state), Value(a));
        case StateTarget::Sampler: return m_device->SetSamplerState(sampler, SamplerState(a.state), Value(a));
        case StateTarget::Texture: return m_device->SetTexture(sampler, m_textures[a.value]);
        // 0 unbinds the shader and 3 picks m_shaders[2]. The flag is set even if the device
        // refuses the shader, and Upload goes by it.
        case StateTarget::VertexShader:
            m_vertexShader = a.value != 0;
            return m_device->SetVertexShader(a.value ? m_shaders[a.value - 1] : nullptr);
        case StateTarget::PixelShader:
            m_pixelShader = a.value != 0;
            return m_device->SetPixelShader(a.value ? m_shaders[a.value - 1] : nullptr);
        case StateTarget::SamplerBlock: {
            Result result = Result::Ok;
            for (const StateAssignment& s : m_data.parameters[a.value].samplerStates) Keep(result, Apply(s, sampler));
            return result;
        }
        }
        return Result::InvalidCall;
    }

    // Remembers, once, the device's value of a state the technique will set.
    void Save(const StateAssignment& a, uint32_t sampler) {
        const bool keepRender = !(m_flags & EffectBegin::DoNotSaveState);
        const bool keepSampler = !(m_flags & EffectBegin::DoNotSaveSamplerState);
        const bool keepShaders = !(m_flags & EffectBegin::DoNotSaveShaderState);
        // Textures follow the flag for render states, not the one for sampler states.
        SavedState s{a.target, a.state, sampler, 0};
        bool read = false;
        switch (a.target) {
        case StateTarget::Render:
            read = keepRender && Succeeded(m_device->GetRenderState(RenderState(a.state), s.value));
            break;
        case StateTarget::Sampler:
            read = keepSampler && Succeeded(m_device->GetSamplerState(sampler, SamplerState(a.state), s.value));
            break;
        // The device does not answer which texture or shader is bound: a saved one is unbound at End.
        case StateTarget::Texture: read = keepRender; break;
        case StateTarget::VertexShader:
        case StateTarget::PixelShader: read = keepShaders; break;
        case StateTarget::SamplerBlock:
            // A block is opened up into its single states under the outer sampler, so no
            // SamplerBlock entry gets into m_saved.
            for (const StateAssignment& inner : m_data.parameters[a.value].samplerStates) Save(inner, sampler);
            return;
        }
        // A state that the flags exclude or the device would not answer is not recorded, so End
        // leaves it as the last pass set it.
        if (!read) return;
        // Two passes that set the same state, or two blocks on the same sampler, give one entry
        // and so one restore.
        for (const SavedState& o : m_saved)
            if (o.target == s.target && o.state == s.state && o.index == s.index) return;
        m_saved.push_back(s);
    }

    Result Restore(const SavedState& s) {
        switch (s.target) {
        case StateTarget::Render: return m_device->SetRenderState(RenderState(s.state), s.value);
        case StateTarget::Sampler: return m_device->SetSamplerState(s.index, SamplerState(s.state), s.value);
        case StateTarget::Texture: return m_device->SetTexture(s.index, nullptr);
        case StateTarget::VertexShader: return m_device->SetVertexShader(nullptr);
        case StateTarget::PixelShader: return m_device->SetPixelShader(nullptr);
        case StateTarget::SamplerBlock: break;
        }
        return Result::Ok;
    }

    // The changed numeric parameters into the constant registers of the bound shaders; registers
    // past what the device holds are left out.
    Result Upload() {
        if (m_gl) {  // the programs read the values at the next draw
            for (size_t i = 0; i < m_data.parameters.size(); ++i)
                if (m_dirty[i] && m_data.parameters[i].Numeric()) {
                    // Clearing the mark here means a value is reported once per change, not at
                    // each commit.
                    m_dirty[i] = false;
                    m_gl->Committed(uint32_t(i));
                }
            return Result::Ok;
        }
        const uint32_t vertexLimit = VertexConstantLimit();
        Result result = Result::Ok;
        float rows[4 * 4];
        for (size_t i = 0; i < m_data.parameters.size(); ++i) {
            const ParameterData& p = m_data.parameters[i];
            if (!m_dirty[i] || !p.Numeric()) continue;
            // Cleared even when no shader is bound to receive the value. That loses nothing for
            // later passes, because BeginPass marks everything dirty again on this path.
            m_dirty[i] = false;
            // The number of cells that go into one register. A float4x4[2] has 32 cells, 4 to a
            // row, and fills 8 registers; a float3[2] has 6 cells, 3 to an element, and fills 2.
            // This must agree with the numbering in the constructor.
            const uint32_t perRow = p.cls == ParameterClass::MatrixRows ? p.columns : p.columns * p.rows;
            const uint32_t count = uint32_t(p.value.size() / perRow);
            for (uint32_t r = 0; r < count; ++r) {
                float* reg = rows;
                std::fill(reg, reg + 4, 0.0f);
                // Cells the parameter does not have stay 0, so a float3 (1, 2, 3) goes up as (1,
                // 2, 3, 0). Int and Bool cells are converted by value, since these are float
                // registers: 3 becomes 3.0.
                for (uint32_t c = 0; c < perRow && c < 4; ++c)
                    reg[c] = p.type == ParameterType::Float ? BitsFloat(p.value[r * perRow + c]) : float(int32_t(p.value[r * perRow + c]));
                // Both stages use the same register number. A matrix that crosses a limit has its
                // rows below the limit sent and the others skipped without an error.
                const uint32_t at = m_registers[i] + r;
                if (m_vertexShader && at < vertexLimit) Keep(result, m_device->SetVertexShaderConstantF(at, reg, 1));
                if (m_pixelShader && at < kPixelConstants) Keep(result, m_device->SetPixelShaderConstantF(at, reg, 1));
            }
        }
        return result;
    }

    // A device's caps are fixed when it is made, so its vertex register count is read once, at the
    // first upload that reaches it; a read refused (off the device's thread) allows no register and
    // is tried again at the next upload.
    uint32_t VertexConstantLimit() {
        if (!m_vertexLimit) {
            Caps caps;
            if (Failed(m_device->GetDeviceCaps(caps))) return 0;
            m_vertexLimit = std::min<uint32_t>(caps.maxVertexShaderConst, kVertexConstants);
        }
        return *m_vertexLimit;
    }

    // Counted, and null for an effect made without a device.
    IDevice* m_device;
    EffectData m_data;
    std::vector<IBaseTexture*> m_textures;  // per parameter; set only for texture parameters
    std::vector<IShader*> m_shaders;        // per stage
    std::vector<uint32_t> m_registers;      // first constant register per parameter
    // Per parameter: the value has yet to reach the constant registers or the GL program. Entries
    // of parameters that are not numeric are never cleared or used.
    std::vector<bool> m_dirty;
    std::vector<SavedState> m_saved;
    std::unique_ptr<CGLEffectPasses> m_gl;  // on the OpenGL back end
    std::optional<uint32_t> m_vertexLimit;   // see VertexConstantLimit
    // The first reference belongs to whoever called Create.
    uint32_t m_refs = 1;
    // m_pass is meaningful between BeginPass and EndPass, and m_flags holds the flags of the
    // latest Begin.
    uint32_t m_technique = 0, m_pass = 0, m_flags = 0;
    bool m_begun = false, m_inPass = false, m_vertexShader = false, m_pixelShader = false;
};

Result Build(const void* source, uint32_t bytes, const EffectMacro* macros, uint32_t macroCount,
             IEffectInclude* include, EffectData& out, std::string* messages) {
    // A null source of zero bytes is let through as an empty text; null with a length is a
    // caller's error.
    if (!source && bytes) return Result::InvalidCall;
    if (macroCount > kMaxEffectMacros) return Result::InvalidCall;
    EffectMessages m;
    PreprocessedSource pre;
    const bool ok = PreprocessEffect(std::string_view(static_cast<const char*>(source), bytes), macros, macroCount,
                                     include, pre, m) &&
                    ParseEffect(pre, out, m);
    // Replaces the caller's text, on success as well, so older messages do not survive. The
    // returns above leave it untouched.
    if (messages) *messages = m.Text();
    return ok ? Result::Ok : Result::Fail;
}

Result Create(IDevice* device, EffectData data, IEffect*& out, std::string* messages) {
    CEffect* effect = new CEffect(device, std::move(data));
    Result r = effect->CreateShaders();
    if (Succeeded(r)) r = effect->BuildPrograms(messages);
    if (Failed(r)) {
        // Drops the one reference, which deletes the effect and releases the shaders made so far
        // and the device. out is not written on failure.
        effect->Release();
        return r;
    }
    out = effect;
    return Result::Ok;
}

}  // namespace

Result CreateEffect(IDevice* device, const void* source, uint32_t bytes, const EffectMacro* macros,
                    uint32_t macroCount, IEffectInclude* include, IEffect*& out, std::string* messages) {
    EffectData data;
    const Result r = Build(source, bytes, macros, macroCount, include, data, messages);
    return Failed(r) ? r : Create(device, std::move(data), out, messages);
}

// Needs no device, so shader errors that a back end would find do not show up here. out is written
// only when the source was parsed.
Result CompileEffect(const void* source, uint32_t bytes, const EffectMacro* macros, uint32_t macroCount,
                     IEffectInclude* include, std::vector<uint8_t>& out, std::string* messages) {
    EffectData data;
    const Result r = Build(source, bytes, macros, macroCount, include, data, messages);
    if (Succeeded(r)) WriteCompiledEffect(data, out);
    return r;
}

Result CreateEffectFromCompiled(IDevice* device, const void* bytes, uint32_t size, IEffect*& out,
                                std::string* messages) {
    EffectData data;
    // Missing or unreadable data answers InvalidData, which tells it apart from a device that
    // refuses the shaders. messages is untouched in that case.
    if (!bytes || !ReadCompiledEffect(bytes, size, data)) return Result::InvalidData;
    return Create(device, std::move(data), out, messages);
}

}  // namespace D3D9
