// The compiled effect form. Layout, all little-endian:
//   "FXLB", u32 version
//   u32 parameter count, each: str name, str semantic, u8 class, u8 type, u8 rows, u8 columns,
//       u32 elements, u32 annotation count {str name, u8 type, str value}, u32 cell count {u32},
//       str text, u32 sampler state count {assignment}
//   u32 stage count, each: u8 pixel, str name, str text, u32 line count {u32 file, u32 line, u32 column}
//   u32 technique count, each: str name, u32 pass count {str name, u32 count {assignment}}
//   u32 file count {str}
// where str is u32 length + bytes and an assignment is u8 target, u8 from parameter, u32 state,
// u32 index, u32 value.
#include "Platform/D3D9/d3dEffectData.h"

#include <algorithm>
#include <cstring>

#include "Platform/Sys/sysBytes.h"

namespace D3D9 {

namespace {

// Turns an effect description into one flat byte string and back. The writing side appends fields
// through Writer without checking them; the reading side pulls the same fields in the same order
// through Reader, and the first short read or bad value ends it with false. Because the bytes
// carry no field tags, a change to the order or width of a field must be made on both sides
// together. Reading runs in two layers: each record is checked for shape as it is read, and
// references between records are checked once the tables they point into are filled.
constexpr uint8_t kMagic[4] = {'F', 'X', 'L', 'B'};
// 1 + 1 + 4 + 4 + 4: the two flag bytes and three words that Writer::Assignments emits. With 100
// bytes left, a claimed count of 8 is refused, since it would need 112.
constexpr size_t kAssignmentBytes = 14;

// Appends to a vector it does not own, which must outlive it. U8 keeps only the low eight bits of
// what it is given, so callers pass values known to fit, such as rows and columns of 1 to 4.
class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : m_out(out) {}
    void U8(uint32_t v) { m_out.push_back(uint8_t(v)); }
    void U32(uint32_t v) {
        uint8_t b[4];
        Sys::StoreLE32(b, v);
        m_out.insert(m_out.end(), b, b + 4);
    }
    void Str(const std::string& s) {
        U32(uint32_t(s.size()));
        m_out.insert(m_out.end(), s.begin(), s.end());
    }
    void Assignments(const std::vector<StateAssignment>& list) {
        U32(uint32_t(list.size()));
        for (const StateAssignment& a : list) {
            U8(uint8_t(a.target));
            U8(a.fromParameter);
            U32(a.state);
            U32(a.index);
            U32(a.value);
        }
    }

private:
    std::vector<uint8_t>& m_out;
};

// Each read answers false when the input runs short, so reads are chained with || and stop at the
// first failure. The data is not copied at construction and must stay alive while reading.
class Reader {
public:
    Reader(const void* data, size_t size) : m_in(data, size) {}
    bool U8(uint8_t& v) { return m_in.ReadU8(v); }
    bool U32(uint32_t& v) { return m_in.ReadU32(v); }
    bool Str(std::string& s) {
        uint32_t n = 0;
        const uint8_t* p = nullptr;
        // The span is obtained before the string is touched, so a claimed length of four billion
        // fails here and does not become an allocation.
        if (!U32(n) || !m_in.ReadSpan(p, n)) return false;
        s.assign(reinterpret_cast<const char*>(p), n);
        return true;
    }
    // A count of records of at least minBytes each, refused when the rest cannot hold them.
    bool Count(uint32_t& n, size_t minBytes) { return U32(n) && uint64_t(n) * minBytes <= m_in.Remaining(); }
    bool Assignments(std::vector<StateAssignment>& list) {
        uint32_t n = 0;
        if (!Count(n, kAssignmentBytes)) return false;
        list.resize(n);
        for (StateAssignment& a : list) {
            uint8_t target = 0, fromParameter = 0;
            if (!U8(target) || !U8(fromParameter) || !U32(a.state) || !U32(a.index) || !U32(a.value)) return false;
            // Checked before the cast, so the switch from byte to StateTarget cannot yield a value
            // outside the enum. The flag must be exactly 0 or 1, which leaves one encoding for
            // each assignment.
            if (target >= kStateTargetCount || fromParameter > 1) return false;
            a.target = StateTarget(target);
            a.fromParameter = fromParameter != 0;
        }
        return true;
    }
    bool AtEnd() const { return m_in.AtEnd(); }

private:
    Sys::ByteReader m_in;
};

// The enum's numbers have gaps, so a comparison with the largest value would not do: 5 and 10
// pass, while 6 to 9, 11 and 13 are refused.
bool KnownType(uint8_t t) {
    switch (ParameterType(t)) {
    case ParameterType::Void:
    case ParameterType::Bool:
    case ParameterType::Int:
    case ParameterType::Float:
    case ParameterType::String:
    case ParameterType::Texture:
    case ParameterType::Sampler:
    case ParameterType::Sampler2D:
    case ParameterType::SamplerCube: return true;
    }
    return false;
}

// cellsSoFar runs on across all parameters of the effect, so the cell limit bounds their sum and
// not only each one.
bool ReadParameter(Reader& r, ParameterData& p, uint64_t& cellsSoFar) {
    uint8_t cls = 0, type = 0, rows = 0, columns = 0;
    if (!r.Str(p.name) || !r.Str(p.semantic) || !r.U8(cls) || !r.U8(type) || !r.U8(rows) || !r.U8(columns) ||
        !r.U32(p.elements))
        return false;
    if (cls > uint8_t(ParameterClass::Object) || !KnownType(type) || rows < 1 || rows > 4 || columns < 1 || columns > 4)
        return false;
    p.cls = ParameterClass(cls);
    p.type = ParameterType(type);
    p.rows = rows;
    p.columns = columns;
    uint32_t n = 0;
    // An annotation takes at least 9 bytes: two empty strings of 4 each and the type byte.
    if (!r.Count(n, 9)) return false;
    p.annotations.resize(n);
    for (Annotation& a : p.annotations) {
        uint8_t t = 0;
        if (!r.Str(a.name) || !r.U8(t) || !KnownType(t) || !r.Str(a.value)) return false;
        a.type = ParameterType(t);
    }
    // The stored count must agree with the declared shape: a float4x4 array of 10 needs 4 x 4 x 10
    // = 160 cells, a texture or string 0. Cells() works in 64 bits, so a huge element count cannot
    // wrap round to a small match.
    if (!r.Count(n, 4) || n != p.Cells()) return false;
    cellsSoFar += n;
    if (cellsSoFar > kMaxEffectCells) return false;
    p.value.resize(n);
    for (uint32_t& c : p.value)
        if (!r.U32(c)) return false;
    // The sampler states are only read here. What they refer to can't be judged until every
    // parameter has its type, so ReadCompiledEffect checks them later.
    return r.Str(p.text) && r.Assignments(p.samplerStates);
}

// A stage names one origin per line of its text.
bool ReadStage(Reader& r, StageData& s) {
    uint8_t pixel = 0;
    uint32_t n = 0;
    if (!r.U8(pixel) || pixel > 1 || !r.Str(s.name) || !r.Str(s.text) || !r.Count(n, 12)) return false;
    s.pixel = pixel != 0;
    // "a\nb\n" needs two origins; "a\nb" is refused for its open last line, and empty text goes
    // with zero origins. Code that walks text and lines side by side depends on this.
    if (n != uint64_t(std::count(s.text.begin(), s.text.end(), '\n')) || (!s.text.empty() && s.text.back() != '\n'))
        return false;
    s.lines.resize(n);
    for (StageLine& l : s.lines)
        if (!r.U32(l.file) || !r.U32(l.line) || !r.U32(l.column)) return false;
    return true;
}

// Parameter and stage references must name what the effect holds.
bool ReferencesHold(const EffectData& e, const std::vector<StateAssignment>& list, bool inSampler) {
    for (const StateAssignment& a : list) {
        if (a.fromParameter) {
            if (a.value >= e.parameters.size()) return false;
            const ParameterData& p = e.parameters[a.value];
            // The parameter's type must suit the target: a texture for a texture, a sampler for a
            // sampler block, and a numeric one for the rest.
            const bool fits = a.target == StateTarget::Texture        ? p.type == ParameterType::Texture
                              : a.target == StateTarget::SamplerBlock ? p.IsSampler()
                                                                      : p.Numeric();
            if (!fits) return false;
        }
        // Keeps sampler blocks out of sampler parameters, so applying a block can never lead to
        // another block or to itself.
        if (inSampler && a.target != StateTarget::Sampler && a.target != StateTarget::Texture) return false;
        if (a.target == StateTarget::SamplerBlock && !a.fromParameter) return false;
        // A stage value is the index plus one. With two stages, 0 means none, 1 and 2 name them
        // and 3 is refused; the range test must come before the lookup of value - 1. The stage's
        // kind must also match the target.
        if ((a.target == StateTarget::VertexShader || a.target == StateTarget::PixelShader) &&
            (a.fromParameter || a.value > e.stages.size() ||
             (a.value && e.stages[a.value - 1].pixel != (a.target == StateTarget::PixelShader))))
            return false;
    }
    return true;
}

}  // namespace

// Replaces whatever out held. An effect whose value count disagrees with its shape is still
// written, and then refused by ReadCompiledEffect.
void WriteCompiledEffect(const EffectData& e, std::vector<uint8_t>& out) {
    out.clear();
    Writer w(out);
    for (uint8_t b : kMagic) w.U8(b);
    w.U32(kCompiledEffectVersion);
    w.U32(uint32_t(e.parameters.size()));
    for (const ParameterData& p : e.parameters) {
        w.Str(p.name);
        w.Str(p.semantic);
        w.U8(uint8_t(p.cls));
        w.U8(uint8_t(p.type));
        w.U8(p.rows);
        w.U8(p.columns);
        w.U32(p.elements);
        w.U32(uint32_t(p.annotations.size()));
        for (const Annotation& a : p.annotations) {
            w.Str(a.name);
            w.U8(uint8_t(a.type));
            w.Str(a.value);
        }
        w.U32(uint32_t(p.value.size()));
        for (uint32_t c : p.value) w.U32(c);
        w.Str(p.text);
        w.Assignments(p.samplerStates);
    }
    w.U32(uint32_t(e.stages.size()));
    for (const StageData& s : e.stages) {
        w.U8(s.pixel);
        w.Str(s.name);
        w.Str(s.text);
        w.U32(uint32_t(s.lines.size()));
        for (const StageLine& l : s.lines) {
            w.U32(l.file);
            w.U32(l.line);
            w.U32(l.column);
        }
    }
    w.U32(uint32_t(e.techniques.size()));
    for (const TechniqueData& t : e.techniques) {
        w.Str(t.name);
        w.U32(uint32_t(t.passes.size()));
        for (const PassData& p : t.passes) {
            w.Str(p.name);
            w.Assignments(p.states);
        }
    }
    w.U32(uint32_t(e.files.size()));
    for (const std::string& f : e.files) w.Str(f);
}

bool ReadCompiledEffect(const void* bytes, size_t size, EffectData& out) {
    // Filled locally and moved to out at the very end, so a failure at any point leaves the
    // caller's effect as it was.
    EffectData e;
    Reader r(bytes, size);
    uint8_t magic[4] = {};
    uint32_t version = 0, n = 0;
    for (uint8_t& m : magic)
        if (!r.U8(m)) return false;
    if (std::memcmp(magic, kMagic, 4) != 0 || !r.U32(version) || version != kCompiledEffectVersion) return false;
    // The smallest parameter takes 31 bytes, a stage 13, a technique 8, a pass 8 and a file name 4.
    if (!r.Count(n, 31)) return false;
    e.parameters.resize(n);
    uint64_t cells = 0;
    for (ParameterData& p : e.parameters)
        if (!ReadParameter(r, p, cells)) return false;
    if (!r.Count(n, 13)) return false;
    e.stages.resize(n);
    for (StageData& s : e.stages)
        if (!ReadStage(r, s)) return false;
    if (!r.Count(n, 8)) return false;
    e.techniques.resize(n);
    for (TechniqueData& t : e.techniques) {
        if (!r.Str(t.name) || !r.Count(n, 8)) return false;
        t.passes.resize(n);
        // Parameters and stages are complete by now, so the references of a pass can be checked as
        // soon as it is read.
        for (PassData& p : t.passes)
            if (!r.Str(p.name) || !r.Assignments(p.states) || !ReferencesHold(e, p.states, false)) return false;
    }
    for (const ParameterData& p : e.parameters)
        if (!ReferencesHold(e, p.samplerStates, true)) return false;
    if (!r.Count(n, 4)) return false;
    e.files.resize(n);
    for (std::string& f : e.files)
        if (!r.Str(f)) return false;
    // The file names come last in the layout, so the file index of a stage line can only be
    // checked here.
    for (const StageData& s : e.stages)
        for (const StageLine& l : s.lines)
            if (l.file >= e.files.size()) return false;
    // Bytes left over after the last file name make the whole input invalid.
    if (!r.AtEnd()) return false;
    out = std::move(e);
    return true;
}

}  // namespace D3D9
