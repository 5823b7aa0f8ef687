// The programs of effects on the OpenGL back end: compiled, linked and cached per effect and pass;
// uniforms uploaded from the effect's values.
#include "Platform/D3D9/d3dGLEffect.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "Platform/D3D9/d3dGLContext.h"
#include "Platform/D3D9/d3dResources.h"

namespace D3D9 {

// One linked program of one effect, with what is known of its uniforms. The CGLEffectPasses that
// built it owns it, while CGLEffectPrograms lists it by bare pointer, so each side has to unhook
// itself from the other when it goes.
struct CGLEffectPrograms::Linked {
    GLuint id = 0;
    // With pixel, the key a draw's bound shaders are matched against, by address. Null where the
    // pass sets no shader for that stage.
    const IShader* vertex = nullptr;
    const IShader* pixel = nullptr;
    CGLEffectPasses* owner = nullptr;
    uint32_t vertexStage = 0, pixelStage = 0;           // stage index + 1, 0 for the generator's own
    std::vector<std::pair<uint32_t, uint32_t>> placed;  // sampler parameter, unit, as the pass says
    // Samplers stay at -1 here too, since they are fed through units and not through a value
    // upload.
    std::vector<GLint> locations;                       // per parameter; -1 when the program does not read it
    // Starts at 0 while the effect's versions start at 1, so the first Upload sends each parameter
    // the program reads.
    std::vector<uint64_t> uploaded;                     // the parameter's version the program holds
    std::vector<std::pair<GLint, GLint>> units;         // sampler uniform location, texture unit
    bool unitsSet = false;
    // Same order as kGLDeviceUniformNames and as the fields array in CGLEffectPrograms::Upload:
    // alpha test, clip plane, pixel offset. A change to one order has to be made in all three.
    GLint device[3] = {-1, -1, -1};
    GLProgramInputs inputs;
    GLDeviceUniforms last{};
    bool lastValid = false;
};

namespace {

// Not recursive: code that holds it must not call GLEffectPrograms, Attach or SetGLEffectContext,
// which take it themselves.
std::mutex g_devicesLock;
std::shared_ptr<CGLContext> g_effectContext;  // under g_devicesLock
std::map<const IDevice*, CGLEffectPrograms*>& Devices() {
    static std::map<const IDevice*, CGLEffectPrograms*> devices;
    return devices;
}

// Scalars and vectors of 1 to 4 components; bool uniforms take their values through the int
// calls, as GL has them.
bool UploadInts(const CGLCalls& gl, GLint at, uint32_t width, GLsizei count, const GLint* v) {
    // count is the number of vectors, not of ints: width 2 and count 3 read 6 ints from v.
    switch (width) {
    case 1: gl.Uniform1iv(at, count, v); return true;
    case 2: gl.Uniform2iv(at, count, v); return true;
    case 3: gl.Uniform3iv(at, count, v); return true;
    case 4: gl.Uniform4iv(at, count, v); return true;
    default: return false;
    }
}

bool UploadFloats(const CGLCalls& gl, GLint at, uint32_t width, GLsizei count, const GLfloat* v) {
    switch (width) {
    case 1: gl.Uniform1fv(at, count, v); return true;
    case 2: gl.Uniform2fv(at, count, v); return true;
    case 3: gl.Uniform3fv(at, count, v); return true;
    case 4: gl.Uniform4fv(at, count, v); return true;
    default: return false;
    }
}

// rows x columns as stored: GLSL's mat<rows>x<columns>, its columns the stored rows, so the
// stored cells go up untransposed.
bool UploadMatrices(const CGLCalls& gl, GLint at, uint32_t rows, uint32_t columns, GLsizei count, const GLfloat* v) {
    // The two sizes form a two-digit key, so 3 rows and 4 columns look up 34. The key is
    // unambiguous only for single digits, which holds because Link has already refused shapes that
    // CanUpload turns down.
    switch (rows * 10 + columns) {
    case 22: gl.UniformMatrix2fv(at, count, GL_FALSE, v); return true;
    case 33: gl.UniformMatrix3fv(at, count, GL_FALSE, v); return true;
    case 44: gl.UniformMatrix4fv(at, count, GL_FALSE, v); return true;
    case 23: gl.UniformMatrix2x3fv(at, count, GL_FALSE, v); return true;
    case 32: gl.UniformMatrix3x2fv(at, count, GL_FALSE, v); return true;
    case 24: gl.UniformMatrix2x4fv(at, count, GL_FALSE, v); return true;
    case 42: gl.UniformMatrix4x2fv(at, count, GL_FALSE, v); return true;
    case 34: gl.UniformMatrix3x4fv(at, count, GL_FALSE, v); return true;
    case 43: gl.UniformMatrix4x3fv(at, count, GL_FALSE, v); return true;
    default: return false;
    }
}

// Whether GL has a call for the shape at all: checked when the effect is made, so that an effect
// the back end cannot feed fails there rather than drawing with zeros.
bool CanUpload(const GlslUniform& u) {
    // Samplers carry no value to upload; they are set by texture unit with Uniform1i.
    if (u.base == ParameterType::Sampler || u.base == ParameterType::Sampler2D || u.base == ParameterType::SamplerCube)
        return true;
    // A matrix needs 2 to 4 both ways, as GL has no matrix call for a single row or column.
    // Anything else is judged by its columns alone, 1 to 4; its element count does not matter.
    const auto fits = [](uint32_t n, uint32_t low) { return n >= low && n <= 4; };
    return u.matrix ? fits(u.rows, 2) && fits(u.columns, 2) : fits(u.columns, 1);
}

std::string InfoLog(const CGLCalls& gl, GLuint object, bool program) {
    GLint length = 0;
    if (program)
        gl.GetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        gl.GetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // At least one character, so that GL has room for its terminator even when it reports a length
    // of 0.
    std::string log(size_t(std::max(length, 1)), '\0');
    GLsizei written = 0;
    if (program)
        gl.GetProgramInfoLog(object, GLsizei(log.size()), &written, log.data());
    else
        gl.GetShaderInfoLog(object, GLsizei(log.size()), &written, log.data());
    // GL's reported length counts the terminating null but written does not: a length of 11 gives
    // 10 written, and the resize drops the null from the string.
    log.resize(size_t(std::clamp<GLsizei>(written, 0, GLsizei(log.size()))));
    return log;
}

// A sampler placed by the pass ("Sampler[i] = <S>") reads texture unit i (vertex samplers 257..260
// are units 16..19, as the device binds them).
std::vector<std::pair<uint32_t, uint32_t>> Placements(const PassData& pass) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const StateAssignment& a : pass.states) {
        const int slot = SamplerSlot(a.index);
        // A negative slot means the index names no sampler, and the assignment is left out. The
        // pass's order is kept, which matters twice: Build compares these lists in order, and in
        // Link the last place given to a parameter wins.
        if (a.target == StateTarget::SamplerBlock && slot >= 0) out.emplace_back(a.value, uint32_t(slot));
    }
    return out;
}

// Gives stage index + 1 for each kind, or 0 when the pass does not set it. If a pass assigns the
// same kind twice, the later one counts.
void StagesOf(const PassData& pass, uint32_t& vertex, uint32_t& pixel) {
    vertex = pixel = 0;
    for (const StateAssignment& a : pass.states) {
        if (a.target == StateTarget::VertexShader) vertex = a.value;
        if (a.target == StateTarget::PixelShader) pixel = a.value;
    }
}

}  // namespace

// ---- the device's programs ----

namespace {
GlslOptions OptionsFor(const CGLContext& context) {
    GlslOptions options;
    options.remapClipSpace = !context.Info().clipControl;
    // The clamp comes before the cast, so a negative figure becomes 0 instead of a huge unsigned
    // count.
    options.vertexInputs = uint32_t(std::clamp<int32_t>(context.Info().maxVertexAttribs, 0, kGLAttributeCount));
    return options;
}
}  // namespace

// The context must not be null, as its info is read here. It is copied rather than moved because
// OptionsFor(*context) is an argument of the same call, and the order in which arguments are
// evaluated is not fixed.
CGLEffectPrograms::CGLEffectPrograms(std::shared_ptr<CGLContext> context)
    : CGLEffectPrograms(context, OptionsFor(*context)) {}

CGLEffectPrograms::CGLEffectPrograms(std::shared_ptr<CGLContext> context, const GlslOptions& options)
    : m_context(std::move(context)), m_options(options) {}

// Registers the device before asking whether it belongs to the GL back end, and keeps m_device
// either way. On false the entry is therefore still there, and the destructor is what removes it.
bool CGLEffectPrograms::Attach(IDevice* device) {
    std::lock_guard<std::mutex> lock(g_devicesLock);
    Devices()[device] = this;
    m_device = device;
    m_drawing = SetGLPrograms(device, this);
    return m_drawing;
}

// Takes the programs away from the device first, then the registry entry, then cuts the effects
// loose. m_device is a bare pointer, so a device that accepted the programs has to be alive here.
CGLEffectPrograms::~CGLEffectPrograms() {
    if (m_device) {
        if (m_drawing) (void)SetGLPrograms(m_device, nullptr);  // a device of the GL back end: it takes it
        std::lock_guard<std::mutex> lock(g_devicesLock);
        Devices().erase(m_device);
    }
    // Effects outliving their device's programs keep their GL objects to themselves; they only lose
    // the way back here.
    for (Linked* p : m_programs) {
        if (p->owner) p->owner->m_orphaned = true;
        p->owner = nullptr;
    }
}

void CGLEffectPrograms::Add(Linked* program) { m_programs.push_back(program); }

// Clears the selection as well: the caller is about to destroy the program, and m_selected would
// otherwise point at freed memory.
void CGLEffectPrograms::Remove(const Linked* program) {
    m_programs.erase(std::remove(m_programs.begin(), m_programs.end(), program), m_programs.end());
    if (m_selected == program) m_selected = nullptr;
}

GLuint CGLEffectPrograms::Program(const IShader* vertexShader, const IShader* pixelShader) const {
    if (!vertexShader && !pixelShader) return 0;  // no shaders bound: the back end's own program
    const auto fits = [&](const Linked* p) { return p->vertex == vertexShader && p->pixel == pixelShader; };
    // The selected program goes first because shaders alone do not settle the choice: two passes
    // with the same stages but different sampler places have separate programs that both fit.
    // Without a fitting selection, the first one added is taken.
    if (m_selected && fits(m_selected)) return m_selected->id;
    for (const Linked* p : m_programs)
        if (fits(p)) return p->id;
    return 0;
}

GLuint CGLEffectPrograms::Program(const CShader* vertexShader, const CShader* pixelShader) {
    return Program(static_cast<const IShader*>(vertexShader), static_cast<const IShader*>(pixelShader));
}

GLuint CGLEffectPrograms::SelectedProgram() const { return m_selected ? m_selected->id : 0; }

// Trying the selection first is only a shortcut, since ids are unique within a context. Null for
// an id that is not listed, which Inputs turns into its defaults and Upload into no work.
CGLEffectPrograms::Linked* CGLEffectPrograms::Find(GLuint program) const {
    Linked* p = m_selected && m_selected->id == program ? const_cast<Linked*>(m_selected) : nullptr;
    for (size_t i = 0; !p && i < m_programs.size(); ++i)
        if (m_programs[i]->id == program) p = m_programs[i];
    return p;
}

GLProgramInputs CGLEffectPrograms::Inputs(GLuint program) const {
    const Linked* p = Find(program);
    return p ? p->inputs : GLProgramInputs{};
}

// Sends the effect's changed parameters through the owner, then the device's own uniforms. The
// program has to be current, as the glUniform calls write to whichever program is.
void CGLEffectPrograms::Upload(GLuint program, const DeviceValues& values) {
    Linked* p = Find(program);
    if (!p || !p->owner) return;
    p->owner->Upload(*p);
    const GLDeviceUniforms now = MakeGLDeviceUniforms(values);
    if (p->lastValid && now == p->last) return;
    const CGLCalls& gl = m_context->GL();
    const float* fields[3] = {now.alphaTest, now.clipPlane0, now.pixelOffset};
    const float* before[3] = {p->last.alphaTest, p->last.clipPlane0, p->last.pixelOffset};
    // Each of the three goes up only if the program reads it and its four floats differ from the
    // last ones sent. If just the alpha test changed, that is one call instead of three.
    for (int i = 0; i < 3; ++i)
        if (p->device[i] >= 0 && (!p->lastValid || std::memcmp(fields[i], before[i], 4 * sizeof(float)) != 0))
            gl.Uniform4fv(p->device[i], 1, fields[i]);
    p->last = now;
    p->lastValid = true;
}

// The lock covers the lookup only. The pointer returned is not owned, so the caller relies on the
// programs outliving its use of them.
CGLEffectPrograms* GLEffectPrograms(const IDevice* device) {
    std::lock_guard<std::mutex> lock(g_devicesLock);
    const auto it = Devices().find(device);
    return it == Devices().end() ? nullptr : it->second;
}


void SetGLEffectContext(std::shared_ptr<CGLContext> context) {
    std::lock_guard<std::mutex> lock(g_devicesLock);
    g_effectContext = std::move(context);
}

// attached receives the programs to use, whoever owns them. The return value is set only when they
// were made here, and the caller must then hold on to it, since dropping it detaches the device
// again.
std::shared_ptr<CGLEffectPrograms> ProgramsForEffects(IDevice* device, CGLEffectPrograms*& attached) {
    attached = GLEffectPrograms(device);
    if (attached || !device) return nullptr;
    // The context is copied out in its own scope so that the lock is free before Attach takes the
    // same mutex; holding it across that call would deadlock.
    std::shared_ptr<CGLContext> context;
    {
        std::lock_guard<std::mutex> lock(g_devicesLock);
        context = g_effectContext;
    }
    if (!context) return nullptr;
    auto shared = std::make_shared<CGLEffectPrograms>(context);
    if (!shared->Attach(device)) return nullptr;  // not a device of the GL back end: it detaches as it goes
    attached = shared.get();
    return shared;
}

// ---- one effect's passes ----

CGLEffectPasses::CGLEffectPasses(CGLEffectPrograms& owner, const EffectData& effect)
    : m_owner(owner),
      m_context(owner.Context()),
      m_effect(effect),
      m_versions(effect.parameters.size(), 1),
      m_shapes(effect.parameters.size()) {
    // A parameter with no GLSL form keeps its slot with an empty type, so m_shapes stays parallel
    // to the effect's parameters and Link can skip it.
    for (size_t i = 0; i < effect.parameters.size(); ++i)
        if (!DescribeGlslUniform(effect.parameters[i], m_shapes[i])) m_shapes[i].type.clear();
}

// Reaches GL through m_context, not through the owner, because an orphaned effect outlives its
// owner and still has programs to delete.
CGLEffectPasses::~CGLEffectPasses() {
    const CGLCalls& gl = m_context->GL();
    for (const auto& p : m_programs) {
        if (!m_orphaned) m_owner.Remove(p.get());
        gl.DeleteProgram(p->id);
    }
}

// Programs are listed with the owner only after the whole build succeeded. On failure the
// unfinished object is destroyed here, which deletes the programs linked so far; Remove then
// simply finds nothing to take out.
std::unique_ptr<CGLEffectPasses> CGLEffectPasses::Create(CGLEffectPrograms& owner, const EffectData& effect,
                                                         const std::vector<IShader*>& stageShaders,
                                                         EffectMessages& messages) {
    std::unique_ptr<CGLEffectPasses> passes(new CGLEffectPasses(owner, effect));
    if (!passes->Build(stageShaders, messages)) return nullptr;
    for (const auto& p : passes->m_programs) owner.Add(p.get());
    // lock() gives null, without throwing, when the owner is not held by a shared_ptr.
    passes->m_shared = owner.weak_from_this().lock();
    return passes;
}

namespace {

// The stages an effect's passes use, compiled once each while its programs are linked.
class StageCompiler {
public:
    StageCompiler(const CGLCalls& gl, const EffectData& effect, const GlslOptions& options, EffectMessages& messages)
        : m_gl(gl), m_effect(effect), m_options(options), m_messages(messages) {}
    // Deleting the shaders leaves the programs intact: Link has detached them, and a linked
    // program keeps its own executable.
    ~StageCompiler() {
        for (const auto& [key, shader] : m_shaders) m_gl.DeleteShader(shader.name);
    }

    // stage: index + 1, 0 for the generator's own. 0 when it does not compile. The compiler's
    // warnings join the messages either way.
    GLuint Get(uint32_t stage, bool pixel) {
        // pixel belongs in the key because stage 0 exists for both kinds, each with a different
        // generated shader.
        const auto key = std::make_pair(stage, pixel);
        if (const auto it = m_shaders.find(key); it != m_shaders.end()) return it->second.name;
        const StageData* data = stage ? &m_effect.stages[stage - 1] : nullptr;
        GlslShader glsl = GenerateGlsl(m_effect, data, pixel, m_options);
        const GLuint shader = m_gl.CreateShader(pixel ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER);
        const GLchar* text = glsl.text.c_str();
        m_gl.ShaderSource(shader, 1, &text, nullptr);
        m_gl.CompileShader(shader);
        GLint ok = GL_FALSE;
        m_gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        // Has to run before the shader is deleted, which would take the log with it, and before
        // glsl is moved into the map.
        MapGlslLog(InfoLog(m_gl, shader, false), &glsl, m_effect, data, m_messages, !ok);
        if (!ok) {
            m_gl.DeleteShader(shader);
            return 0;
        }
        // The generated source is kept beside the name because the link log is mapped against it
        // later. Map nodes do not move, so the pointers Linked gives out survive further
        // insertions.
        m_shaders.emplace(key, Compiled{shader, std::move(glsl)});
        return shader;
    }

    // The stage as the link log speaks of it: the generated shader and the effect's stage.
    GlslLinkedStage Linked(uint32_t stage, bool pixel) const {
        const auto it = m_shaders.find(std::make_pair(stage, pixel));
        return GlslLinkedStage{it == m_shaders.end() ? nullptr : &it->second.glsl,
                               stage ? &m_effect.stages[stage - 1] : nullptr};
    }

private:
    struct Compiled {
        GLuint name = 0;
        GlslShader glsl;
    };
    const CGLCalls& m_gl;
    const EffectData& m_effect;
    const GlslOptions& m_options;
    EffectMessages& m_messages;
    std::map<std::pair<uint32_t, bool>, Compiled> m_shaders;
};

}  // namespace

// Fills m_passPrograms[technique][pass] with an index into m_programs, or -1 for a fixed-function
// pass. Passes whose stages and places go A, B, A give 0, 1, 0 and two programs. The first stage
// or link that fails ends the build.
bool CGLEffectPasses::Build(const std::vector<IShader*>& stageShaders, EffectMessages& messages) {
    const CGLCalls& gl = m_context->GL();
    StageCompiler stages(gl, m_effect, m_owner.Options(), messages);
    for (const TechniqueData& t : m_effect.techniques) {
        m_passPrograms.emplace_back();
        for (const PassData& pass : t.passes) {
            auto linked = std::make_unique<CGLEffectPrograms::Linked>();
            StagesOf(pass, linked->vertexStage, linked->pixelStage);
            if (!linked->vertexStage && !linked->pixelStage) {  // fixed function: the back end's own program
                m_passPrograms.back().push_back(-1);
                continue;
            }
            linked->placed = Placements(pass);
            // Passes with the same stages and sampler places share a program.
            int32_t found = -1;
            for (size_t i = 0; i < m_programs.size() && found < 0; ++i)
                if (m_programs[i]->vertexStage == linked->vertexStage &&
                    m_programs[i]->pixelStage == linked->pixelStage && m_programs[i]->placed == linked->placed)
                    found = int32_t(i);
            if (found < 0) {
                const auto stageShader = [&](uint32_t s) {
                    // Stage 0, or a number beyond the shaders supplied, gives null; stage 1 is
                    // stageShaders[0].
                    return s && s <= stageShaders.size() ? stageShaders[s - 1] : nullptr;
                };
                linked->vertex = stageShader(linked->vertexStage);
                linked->pixel = stageShader(linked->pixelStage);
                // A pass that sets only one stage still needs both for a link: with just pixel
                // stage 3 it asks for Get(0, false) and Get(3, true).
                const GLuint vs = stages.Get(linked->vertexStage, false);
                const GLuint ps = stages.Get(linked->pixelStage, true);
                if (!vs || !ps) return false;
                linked->id = gl.CreateProgram();
                m_programs.push_back(std::move(linked));  // deleted with the effect even if it fails below
                // linked is empty after the move, so the program is reached through
                // m_programs.back() from here on.
                if (!Link(*m_programs.back(), vs, ps, stages.Linked(m_programs.back()->vertexStage, false),
                          stages.Linked(m_programs.back()->pixelStage, true), messages))
                    return false;
                found = int32_t(m_programs.size() - 1);
            }
            m_passPrograms.back().push_back(found);
        }
    }
    return true;
}

bool CGLEffectPasses::Link(CGLEffectPrograms::Linked& p, GLuint vertex, GLuint pixel, const GlslLinkedStage& vertexStage,
                           const GlslLinkedStage& pixelStage, EffectMessages& messages) {
    const CGLCalls& gl = m_context->GL();
    gl.AttachShader(p.id, vertex);
    gl.AttachShader(p.id, pixel);
    gl.LinkProgram(p.id);
    // Detached whether or not the link succeeded: the shaders are shared between programs, and one
    // still attached would not be freed when StageCompiler deletes it.
    gl.DetachShader(p.id, vertex);
    gl.DetachShader(p.id, pixel);
    // The stage whose first line serves as the place for an upload error; the vertex stage is
    // preferred when the pass has both.
    const StageData* first = p.vertexStage  ? &m_effect.stages[p.vertexStage - 1]
                             : p.pixelStage ? &m_effect.stages[p.pixelStage - 1]
                                            : nullptr;
    GLint ok = GL_FALSE;
    gl.GetProgramiv(p.id, GL_LINK_STATUS, &ok);
    MapGlslLinkLog(InfoLog(gl, p.id, true), m_effect, vertexStage, pixelStage, messages, !ok);
    if (!ok) return false;
    p.locations.assign(m_effect.parameters.size(), -1);
    p.uploaded.assign(m_effect.parameters.size(), 0);
    // Element k of a sampler array reads the unit k after its first, as an array's sampler
    // registers follow each other, within the pixel units or within the vertex units.
    const auto bankEnd = [](uint32_t unit) { return unit < kPixelSamplers ? kPixelSamplers : kSamplerSlots; };
    const auto elementsOf = [&](uint32_t parameter) {
        return parameter < m_shapes.size() ? m_shapes[parameter].count : 1u;
    };
    // All placed units are marked before any free run is handed out, so an unplaced sampler cannot
    // land on a unit that belongs to a parameter further down the list.
    bool taken[kSamplerSlots] = {};
    for (const auto& [parameter, unit] : p.placed)
        for (uint32_t k = 0; k < elementsOf(parameter) && unit + k < bankEnd(unit); ++k) taken[unit + k] = true;
    // The first units, in a row, that no placed sampler takes; -1 when there are none.
    const auto freeRun = [&](uint32_t n) {
        for (uint32_t s = 0; s + n <= kSamplerSlots; ++s) {
            // A run must not straddle the two banks. With vertex units starting at 16, three units
            // from 14 would end at 17 and are passed over, while three from 16 are allowed.
            if (s + n > bankEnd(s)) continue;
            uint32_t k = 0;
            while (k < n && !taken[s + k]) ++k;
            if (k < n) continue;
            for (k = 0; k < n; ++k) taken[s + k] = true;
            return int32_t(s);
        }
        return int32_t(-1);
    };
    for (uint32_t i = 0; i < m_effect.parameters.size(); ++i) {
        const GlslUniform& u = m_shapes[i];
        if (u.type.empty()) continue;
        const GLint at = gl.GetUniformLocation(p.id, m_effect.parameters[i].name.c_str());
        if (at < 0) continue;  // the program does not read it
        if (!CanUpload(u)) {
            const StageLine place = first && !first->lines.empty() ? first->lines.front() : StageLine{0, 1, 0};
            messages.Error(place.file < m_effect.files.size() ? m_effect.files[place.file] : "memory", place.line,
                           place.column + 1, EffectError::StageCompile,
                           "this back end cannot upload '" + m_effect.parameters[i].name + "' (" + u.type + ")");
            return false;
        }
        if (!u.matrix && u.type.rfind("sampler", 0) == 0) {
            // Placed by the pass, or the first units no placed sampler takes; one per element.
            int32_t first = -1;
            for (const auto& [parameter, placedUnit] : p.placed)
                if (parameter == i) first = int32_t(placedUnit);
            if (first < 0) first = freeRun(u.count);
            for (uint32_t k = 0; first >= 0 && k < u.count && uint32_t(first) + k < bankEnd(uint32_t(first)); ++k) {
                const std::string element = m_effect.parameters[i].name + "[" + std::to_string(k) + "]";
                // Array elements are asked for one by one, since the program may not read them
                // all. An unread element is skipped without shifting the rest: with first at 4,
                // element 2 gets unit 6 even if element 1 is missing.
                const GLint location = u.array ? gl.GetUniformLocation(p.id, element.c_str()) : at;
                if (location >= 0) p.units.emplace_back(location, first + int32_t(k));
            }
            continue;
        }
        p.locations[i] = at;
    }
    for (int k = 0; k < 3; ++k) p.device[k] = gl.GetUniformLocation(p.id, kGLDeviceUniformNames[k]);
    if (vertexStage.shader)
        p.inputs = GLProgramInputs{vertexStage.shader->binormalLocation, vertexStage.shader->writesPointSize};
    // Set last, after everything Upload depends on is filled in; a program without an owner is
    // ignored there.
    p.owner = this;
    return true;
}

void CGLEffectPasses::Upload(CGLEffectPrograms::Linked& p) {
    const CGLCalls& gl = m_context->GL();
    if (!p.unitsSet) {
        // Units never change after linking and GL keeps uniform values with the program, so once
        // per program is enough.
        for (const auto& [at, unit] : p.units) gl.Uniform1i(at, unit);
        p.unitsSet = true;
    }
    for (size_t i = 0; i < p.locations.size(); ++i) {
        // Versions are kept per program: a parameter at version 2 goes up to each program still
        // holding 1 when that one is next drawn with, and not again until it changes.
        if (p.locations[i] < 0 || p.uploaded[i] == m_versions[i]) continue;
        // Noted before the size check, so a value that is too short is passed over once and not
        // looked at again until its version changes.
        p.uploaded[i] = m_versions[i];
        const ParameterData& param = m_effect.parameters[i];
        const GlslUniform& u = m_shapes[i];
        // GL reads count x shape cells: never more than the parameter holds.
        const uint64_t cells = uint64_t(u.count) * u.columns * (u.matrix ? u.rows : 1);
        if (param.value.size() < cells) continue;
        if (param.type == ParameterType::Float) {
            m_floats.resize(param.value.size());
            // Float cells hold the bits of the float, so they are copied as bytes; a conversion by
            // value would turn the bit pattern into a number.
            std::memcpy(m_floats.data(), param.value.data(), param.value.size() * sizeof(GLfloat));
            if (u.matrix)
                (void)UploadMatrices(gl, p.locations[i], u.rows, u.columns, GLsizei(u.count), m_floats.data());
            else
                (void)UploadFloats(gl, p.locations[i], u.columns, GLsizei(u.count), m_floats.data());
        } else {
            // The other types hold plain integers and are converted by value. Like m_floats, the
            // vector is a member so that its storage is reused between draws.
            m_ints.assign(param.value.begin(), param.value.end());
            (void)UploadInts(gl, p.locations[i], u.columns, GLsizei(u.count), m_ints.data());
        }
    }
}

// Makes the pass's program the one CGLEffectPrograms::Program prefers, so it has to come before
// the pass's draws. A fixed-function pass or an index out of range clears the selection. Once
// orphaned it does nothing, as m_owner no longer exists.
void CGLEffectPasses::Select(uint32_t technique, uint32_t pass) {
    if (m_orphaned) return;
    const int32_t at = technique < m_passPrograms.size() && pass < m_passPrograms[technique].size()
                           ? m_passPrograms[technique][pass]
                           : -1;
    m_owner.m_selected = at >= 0 ? m_programs[size_t(at)].get() : nullptr;
}

// Answers 0 for a fixed-function pass or an index out of range. It does not touch the owner, so it
// works for an orphaned effect too.
GLuint CGLEffectPasses::PassProgram(uint32_t technique, uint32_t pass) const {
    const int32_t at = technique < m_passPrograms.size() && pass < m_passPrograms[technique].size()
                           ? m_passPrograms[technique][pass]
                           : -1;
    return at >= 0 ? m_programs[size_t(at)]->id : 0;
}

}  // namespace D3D9
