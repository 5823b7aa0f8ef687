// Shaders: effect creation, parameter lookup, drawing calls and device loss.
#include "ZQ/Shader/reShader.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "QAR/crDebug.h"
#include "QAR/crProfile.h"
#include "QAR/fsUtil.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reVars.h"

namespace ZQ {

using D3D9::EffectHandle;
using D3D9::ParameterClass;
using D3D9::ParameterType;

// Namespace-scope const data has internal linkage in C++ by default. The extern declaration in the
// included header is what makes this one definition visible to other source files, so the header
// must stay included above it.
const char kErrorShaderFile[] = "shaders/ZQ/ErrorShader.fx";

namespace {

// Stored as a plain pointer by InitShaderGlobals, with no reference taken. CompileFromSource and
// LoadCompiled build their effects on it, while CompileToBlob does not use it.
D3D9::IDevice* g_device = nullptr;
std::atomic<uint32_t> g_shaderChanges{0};

// Sources past this size are refused before they are read.
constexpr uint32_t kMaxSourceBytes = 65536;

// Indexed by the ShaderTexture enum, as is kRemapNames below. ResolveParameters walks both with
// one index, so a new texture slot needs its name at the same position in each table.
const char* const kTextureNames[ShaderTexture::Count] = {"DiffuseMap", "NormalMap",  "GlossMap", "ColorizationMap",
                                                         "EnvMaskMap", "AOMap",      "SIMap"};
const char* const kRemapNames[ShaderTexture::Count] = {"DiffuseRemap", "NormalRemap", "GlossRemap", "ColorizationRemap",
                                                       "EnvMaskRemap", "AORemap",     "SIRemap"};

// The folder part of a path, with its trailing '/'; empty when it has none.
std::string FolderOf(std::string_view path) {
    // The slash itself is kept: "shaders/ZQ/ErrorShader.fx" gives "shaders/ZQ/", and a bare "a.fx"
    // gives an empty string.
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// Whether a path's ".." steps stay inside the root.
bool StaysInsideRoot(std::string_view path) {
    // Counts how many folders deep the walk is. "a/b/../c" goes 1, 2, 1, 2 and passes, while
    // "a/../../b" goes 1, 0, -1 and is refused at once, even if later parts would climb back up.
    int depth = 0;
    while (!path.empty()) {
        const std::string_view part = path.substr(0, path.find('/'));
        // The last part has no slash after it, so its size plus one would run past the end, and
        // remove_prefix beyond the size is undefined. For a remaining "b" the minimum picks 1
        // rather than 2 and ends the loop.
        path.remove_prefix(std::min(path.size(), part.size() + 1));
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            // Empty parts, as a doubled slash makes, and "." parts name no folder. Counting them
            // would let a later ".." step out unnoticed.
            ++depth;
        }
    }
    return true;
}

}  // namespace

QAR::ErrorCat ReadShaderFile(QAR::IFileSystem* fs, const char* path, std::string& out, uint32_t limit, bool* tooBig) {
    QAR::RCPtr<QAR::IBlock> block;
    if (QAR::ErrorCat err = fs ? fs->Open(block, path, QAR::OpenSharedRead) : QAR::FSOpen(block, path, QAR::OpenSharedRead))
        return err;
    const uint32_t size = block->GetSize();
    if (tooBig) *tooBig = size > limit;
    // An oversized file comes back as no error with out untouched, so a caller that passes a limit
    // must look at tooBig as well as the result. The limit is inclusive: with 65536, a file of
    // exactly 65536 bytes is still read.
    if (size > limit) return nullptr;
    out.resize(size);
    return size ? block->Read(0, out.data(), size) : QAR::ErrorCat();
}

void InitShaderGlobals(D3D9::IDevice* device) { g_device = device; }

namespace {
std::atomic<int32_t> g_drawnFrameHalf{0};
}  // namespace

int32_t GetDrawnFrameHalf() { return g_drawnFrameHalf.load(std::memory_order_acquire); }
// Only the lowest bit is kept, so a running frame index can be passed directly: 7 gives half 1 and
// 8 gives half 0. The release store pairs with the acquire load in GetDrawnFrameHalf, so a thread
// that sees the new half also sees what was written before it was set.
void SetDrawnFrameHalf(int32_t half) { g_drawnFrameHalf.store(half & 1, std::memory_order_release); }
// Relaxed order is enough for a number that is only compared for change; it publishes no other
// data.
uint32_t GetShaderChangeCounter() { return g_shaderChanges.load(std::memory_order_relaxed); }

namespace {
std::atomic<uint32_t> g_shaderReloads{0};
}
uint32_t GetShaderReloadCounter() { return g_shaderReloads.load(std::memory_order_relaxed); }
void AdvanceShaderReloadCounter() { g_shaderReloads.fetch_add(1, std::memory_order_relaxed); }

// ---- Creation ----

Shader::Shader() : DeviceLostRestorer(2), m_fallbackFile(kErrorShaderFile) {}

Shader::~Shader() {
    // Only a binder that says it belongs to the shader is deleted; others stay with whoever made
    // them.
    if (m_shaderData && m_shaderData->IsOwnedByShader()) delete m_shaderData;
    ReleaseEffect();
}

void Shader::ReleaseEffect() {
    if (m_effect) {
        m_effect->Release();
        m_effect = nullptr;
        // The cached handles belong to the effect just released. GetParamHandle stores entries
        // only while an effect exists, so clearing inside this branch is enough to keep stale ones
        // out.
        m_handleCache.clear();
        g_shaderChanges.fetch_add(1, std::memory_order_relaxed);
    }
    m_needsRebind = true;
}

// What the compiler is given: the source, its macros and the include handler of its folder.
struct Shader::Source {
    // The include handler starts in the effect file's own folder, so the first level of includes
    // resolves beside that file. The whole struct has to live until the compile call returns,
    // because the compiler works on its text, macros and handler.
    explicit Source(const char* file) : include(FolderOf(file)) {}
    std::string text, messages;
    D3D9::EffectMacro macros[kShaderMacroCapacity];
    uint32_t macroCount = 0;  // before the end marker
    ShaderInclude include;
};

// Builds the macros from m_desc, not from an argument, so the callers store the description before
// they call this.
bool Shader::ReadSource(const char* file, Source& source) {
    bool tooBig = false;
    if (ReadShaderFile(nullptr, file, source.text, kMaxSourceBytes, &tooBig)) return false;  // the cache reports the file
    if (tooBig) {
        QAR_LOG(QAR::Cat::ZQ_Shader, "Shader '%s' has too big source!", file);
        return false;
    }
    // The count includes the end marker, and 0 means the macros could not be built. If 6 entries
    // come back, 5 are real macros and macroCount becomes 5.
    const uint32_t count = BuildShaderMacros(m_desc, source.macros);
    if (count == 0) return false;
    source.macroCount = count - 1;
    return true;
}

// The old effect is released before anything is read, so on false the shader has no effect but
// already carries the new queue index and description.
bool Shader::CompileFromSource(const char* file, int32_t queueIndex, const ShaderDesc& desc) {
    ReleaseEffect();
    m_queueIndex = queueIndex;
    m_desc = desc;
    Source s(file);
    if (!ReadSource(file, s)) return false;
    const D3D9::Result r = D3D9::CreateEffect(g_device, s.text.data(), uint32_t(s.text.size()), s.macros, s.macroCount,
                                              &s.include, m_effect, &s.messages);
    return Created(r, s.messages, file, "Cannot compile effect");
}

// Leaves a loaded effect in place but replaces m_desc, which ReadSource and the messages use.
// Warnings are logged and still count as success.
bool Shader::CompileToBlob(const ShaderDesc& desc, const char* file, std::vector<uint8_t>& out) {
    QAR_PROFILE_SCOPE("Shader :: CompileEffect");
    m_desc = desc;
    Source s(file);
    if (!ReadSource(file, s)) return false;
    const D3D9::Result r =
        D3D9::CompileEffect(s.text.data(), uint32_t(s.text.size()), s.macros, s.macroCount, &s.include, out, &s.messages);
    if (D3D9::Failed(r)) {
        LogShaderErrors(s.messages, "Cannot compile effect", file, FolderOf(file).c_str(), m_desc);
        return false;
    }
    if (!s.messages.empty()) LogShaderErrors(s.messages, "Shader warning", file, FolderOf(file).c_str(), m_desc);
    return true;
}

bool Shader::LoadCompiled(const char* name, const void* bytes, uint32_t size, int32_t queueIndex, const ShaderDesc& desc) {
    ReleaseEffect();
    m_queueIndex = queueIndex;
    m_desc = desc;
    // Cleared so that, should ReadPassCount fail to get the technique, the count stays 0 and
    // BeginPass turns every pass away.
    m_passCount = 0;
    // The bytes were checked when compiled; what can still fail is a back end building the stages.
    std::string messages;
    const D3D9::Result r = D3D9::CreateEffectFromCompiled(g_device, bytes, size, m_effect, &messages);
    return Created(r, messages, name, "Cannot load effect");
}

// The common end of the creation paths: messages, then the binder, the pass count and the handles.
bool Shader::Created(D3D9::Result result, const std::string& messages, const char* file, const char* headline) {
    // A call that reports success without giving an effect is treated as a failure too. An effect
    // handed out along with a failed result is released, so m_effect is null whenever this returns
    // false.
    if (D3D9::Failed(result) || !m_effect) {
        if (m_effect) m_effect->Release();
        m_effect = nullptr;
        LogShaderErrors(messages, headline, file, FolderOf(file).c_str(), m_desc);
        return false;
    }
    if (!messages.empty()) LogShaderErrors(messages, "Shader warning", file, FolderOf(file).c_str(), m_desc);
    // The binder outlives the effect and is bound anew to each one made here. It runs before
    // ReadPassCount and ResolveParameters, so Bind has to look its handles up on the effect and
    // cannot rely on the shader's own handle arrays or pass count yet.
    if (m_shaderData) m_shaderData->Bind(this);
    ReadPassCount();
    ResolveParameters();
    return true;
}

void Shader::ReadPassCount() {
    D3D9::TechniqueDesc tech;
    if (D3D9::Failed(m_effect->GetTechniqueDesc(m_effect->GetCurrentTechnique(), tech))) {
        QAR_LOG(QAR::Cat::ZQ_Shader, "D3DFailSafe: m_pFX->GetTechniqueDesc(hTech, &techDesc)!");
        return;
    }
    m_passCount = int32_t(tech.passes);
}

// The source must be a different shader, because ReleaseEffect drops this shader's effect before
// the source's is copied. If both already hold the same effect, the source's reference keeps it
// alive between the release and the AddRef. The copied handles stay valid because they refer to
// that same effect.
void Shader::ShareEffect(const Shader& source, const ShaderDesc& desc) {
    ReleaseEffect();
    m_effect = source.m_effect;
    if (m_effect) m_effect->AddRef();
    m_passCount = source.m_passCount;
    m_instancesSupported = source.m_instancesSupported;
    m_file = source.m_file;
    m_fallbackFile = source.m_fallbackFile;
    std::copy(std::begin(source.m_matrixHandles), std::end(source.m_matrixHandles), m_matrixHandles);
    std::copy(std::begin(source.m_floatHandles), std::end(source.m_floatHandles), m_floatHandles);
    std::copy(std::begin(source.m_vectorHandles), std::end(source.m_vectorHandles), m_vectorHandles);
    std::copy(std::begin(source.m_textureHandles), std::end(source.m_textureHandles), m_textureHandles);
    std::copy(std::begin(source.m_remapHandles), std::end(source.m_remapHandles), m_remapHandles);
    m_instanceData = source.m_instanceData;
    m_shadowMap = source.m_shadowMap;
    m_linearDepthMap = source.m_linearDepthMap;
    m_uniformScale = source.m_uniformScale;
    m_envMap = source.m_envMap;
    m_lightPos = source.m_lightPos;
    m_lightParams = source.m_lightParams;
    m_lPos = source.m_lPos;
    m_lColor = source.m_lColor;
    m_lPar = source.m_lPar;
    m_handleCache = source.m_handleCache;
    m_skeleton = source.m_skeleton;
    m_unpackCoef = source.m_unpackCoef;
    m_boneCapacity = source.m_boneCapacity;
    m_shadowCompanion = source.m_shadowCompanion;
    m_depthCompanion = source.m_depthCompanion;
    m_queueIndex = source.m_queueIndex;
    m_needsRebind = source.m_needsRebind;
    m_instanceStride = source.m_instanceStride;
    m_priority = source.m_priority;
    m_desc = desc;
}

// ---- Parameters ----

void Shader::ResolveParameters() {
    // Leaves value as it was when the effect lacks the parameter or declares it with another type,
    // so the caller's default stands. Values out of range are clamped: InstancesSupported = 64
    // becomes 32, and 0 becomes 1.
    const auto readInt = [this](const char* name, int32_t low, int32_t high, int32_t& value) {
        const EffectHandle h = FindParam(name, ParameterClass::Scalar, ParameterType::Int);
        int32_t read = 0;
        if (h && D3D9::Succeeded(m_effect->GetInt(h, read))) value = std::clamp(read, low, high);
    };
    // Set back first because readInt keeps the old value for a missing parameter; otherwise an
    // effect without it would inherit the count of the one before.
    m_instancesSupported = 1;
    readInt("InstancesSupported", 1, 32, m_instancesSupported);
    readInt("ShaderPriority", 0, 1, m_priority);

    const auto vec = [this](const char* name) { return FindParam(name, ParameterClass::Vector, ParameterType::Float); };
    for (uint32_t i = 0; i < ShaderMatrix::Count; ++i)
        m_matrixHandles[i] = FindParam(kShaderMatrixNames[i], ParameterClass::MatrixRows, ParameterType::Float);
    for (uint32_t i = 0; i < ShaderFloat::Count; ++i)
        m_floatHandles[i] = FindParam(kShaderFloatNames[i], ParameterClass::Scalar, ParameterType::Float);
    for (uint32_t i = 0; i < ShaderVector::Count; ++i) m_vectorHandles[i] = vec(kShaderVectorNames[i]);

    const auto tex = [this](const char* name) { return FindParam(name, ParameterClass::Object, ParameterType::Texture); };
    for (uint32_t i = 0; i < ShaderTexture::Count; ++i) {
        m_textureHandles[i] = tex(kTextureNames[i]);
        m_remapHandles[i] = vec(kRemapNames[i]);
    }
    m_envMap = tex("EnvMap");
    m_shadowMap = tex("ShadowMap");
    m_linearDepthMap = tex("LinearDepthMap");
    m_uniformScale = FindParam("UniformScale", ParameterClass::Scalar, ParameterType::Float);
    m_instanceData = vec("InstanceData");
    uint32_t bones = 0;
    m_skeleton = FindParam("Skeleton", ParameterClass::Vector, ParameterType::Float, &bones);
    // Three vectors make one bone, so a Skeleton array of 180 vectors holds 60 bones. A Skeleton
    // declared as a single vector reports one element and gives 0.
    m_boneCapacity = m_skeleton ? int32_t(bones / 3) : 0;
    m_unpackCoef = vec("UnpackCoef");
    m_lightPos = vec("LightPos");
    m_lightParams = vec("LightParams");
    m_lPos = vec("LPos");
    m_lColor = vec("LColor");
    m_lPar = vec("LPar");

    // Float4 registers of per-instance data: a matrix's three rows, plus the object's colour, plus
    // its terrain shading or ambient-occlusion term.
    if (m_desc.geometry < (1u << ShaderGeometry::MaxInstShift)) m_instanceStride = 0;
    else if (m_desc.features & (ShaderFeature::RT_SHADOWMAP | ShaderFeature::RT_ZBUFFER)) m_instanceStride = 3;
    else if (m_desc.features & (ShaderFeature::TERRAINSHADED | ShaderFeature::AO)) m_instanceStride = 5;
    else m_instanceStride = 4;
}

EffectHandle Shader::FindParam(const char* name, ParameterClass cls, ParameterType type, uint32_t* elements) const {
    // Cleared before any early return, so a caller never reads an old count next to a null handle.
    if (elements) *elements = 0;
    if (!m_effect) return {};
    const EffectHandle h = m_effect->GetParameterByName({}, name);
    D3D9::ParameterDesc desc;
    if (!h || D3D9::Failed(m_effect->GetParameterDesc(h, desc))) return {};
    if (desc.cls != cls || desc.type != type) {
        QAR_LOG(QAR::Cat::ZQ_Shader, "\tParameter: %s -- %d != %d || %d != %d", name, int(desc.cls), int(cls), int(desc.type),
                int(type));
        return {};
    }
    // The effect describes a parameter that is not an array with 0 elements; callers get 1 for it,
    // which keeps 0 for "not found".
    if (elements) *elements = desc.elements ? desc.elements : 1;
    return h;
}

EffectHandle Shader::GetParamHandle(QAR::StrID name, int32_t kind) {
    // The map compares the name's pointer, not its characters, so a lookup hits only when the same
    // text arrives with the same address.
    const auto key = std::make_pair(name.c_str(), kind);
    if (auto it = m_handleCache.find(key); it != m_handleCache.end()) return it->second;
    struct Kind {
        ParameterClass cls;
        ParameterType type;
    };
    // The order follows ParamKind: Float 0, Vector 1, Matrix 2, Int 3. A kind outside the table
    // skips the lookup and gives a null handle. Null results are remembered as well, so a name the
    // effect lacks is searched, and its mismatch logged, only once per effect.
    static constexpr Kind kKinds[] = {{ParameterClass::Scalar, ParameterType::Float},
                                      {ParameterClass::Vector, ParameterType::Float},
                                      {ParameterClass::MatrixRows, ParameterType::Float},
                                      {ParameterClass::Scalar, ParameterType::Int}};
    EffectHandle h;
    if (kind >= 0 && kind < int32_t(std::size(kKinds))) h = FindParam(name.c_str(), kKinds[kind].cls, kKinds[kind].type);
    // Without an effect nothing is remembered: the next effect may declare the name.
    if (m_effect) m_handleCache.emplace(key, h);
    return h;
}

int32_t Shader::GetPassIndex(const char* pass) const {
    if (!m_effect) return -1;
    const EffectHandle technique = m_effect->GetCurrentTechnique();
    // Passes whose description cannot be read are skipped, and the first of two equal names wins.
    // The index found is the one BeginPass takes.
    for (int32_t i = 0; i < m_passCount; ++i) {
        D3D9::PassDesc desc;
        if (D3D9::Succeeded(m_effect->GetPassDesc(m_effect->GetPass(technique, uint32_t(i)), desc)) &&
            std::strcmp(desc.name, pass) == 0)
            return i;
    }
    return -1;
}

void Shader::SetShaderData(IShaderData* data) {
    // Setting the same binder again must not delete it, hence the comparison; it is then simply
    // bound once more. Without an effect the binding waits until Created runs.
    if (m_shaderData && m_shaderData != data && m_shaderData->IsOwnedByShader()) delete m_shaderData;
    m_shaderData = data;
    if (m_shaderData && m_effect) m_shaderData->Bind(this);
}

void Shader::SetTexture(D3D9::IBaseTexture* texture, EffectHandle handle) {
    if (m_effect && handle) (void)ZQ_CHECK(m_effect->SetTexture(handle, texture));  // logged by the check
}

// ---- Drawing ----

bool Shader::BeginShader() {
    if (!m_effect) return false;
    // The engine sets every state it draws with, so nothing is saved unless asked for.
    const uint32_t flags = Vars::zq_SaveShaderState.Get()
                               ? 0
                               : D3D9::EffectBegin::DoNotSaveState | D3D9::EffectBegin::DoNotSaveShaderState |
                                     D3D9::EffectBegin::DoNotSaveSamplerState;
    uint32_t passes = 0;
    if (const D3D9::Result r = m_effect->Begin(passes, flags); D3D9::Failed(r)) {
        LogRenderError(r, "Shader::BeginShader failed");
        return false;
    }
    // A different pass count is only logged and the shader still counts as begun, so the caller
    // must end it with EndShader. NeedsRebind is cleared only when the counts agree.
    if (int32_t(passes) != m_passCount) QAR_LOG(QAR::Cat::ZQ_Shader, "Shader::BeginShader: different number of passes!");
    else m_needsRebind = false;
    return true;
}

void Shader::BeginPass(int32_t pass) {
    // The pass is checked against the count read at creation, so the -1 that GetPassIndex returns
    // for an unknown name begins nothing.
    if (m_effect && pass >= 0 && pass < m_passCount) (void)ZQ_CHECK(m_effect->BeginPass(uint32_t(pass)));  // logged
}

void Shader::EndPass() {
    if (m_effect) (void)ZQ_CHECK(m_effect->EndPass());  // logged by the check
}

void Shader::CommitChanges() {
    if (!m_effect) return;
    // Parameters set between BeginPass and EndPass reach the device only through this call, so it
    // has to come after the uploads and before the draw.
    if (const D3D9::Result r = m_effect->CommitChanges(); D3D9::Failed(r)) LogRenderError(r, "Shader::CommitChanges() failed");
}

void Shader::EndShader() {
    if (!m_effect) return;
    // Textures left bound would keep their memory alive and leak into the next shader's draws.
    for (EffectHandle h : {m_textureHandles[ShaderTexture::Diffuse], m_textureHandles[ShaderTexture::Normal], m_shadowMap,
                           m_linearDepthMap, m_envMap})
        if (h) (void)m_effect->SetTexture(h, nullptr);  // a found handle of a texture cannot refuse null
    // When BeginShader was told to save state, this is the call that puts it back.
    if (const D3D9::Result r = m_effect->End(); D3D9::Failed(r)) LogRenderError(r, "Shader::EndShader() failed");
}

namespace {

// An effect keeps a reference to every texture set into it, and the device resets only once every
// default-pool resource is gone: those the effect holds are let go with the device. Their owners
// make them anew after the reset, and the draws set them again.
void ReleaseDefaultPoolTextures(D3D9::IEffect& effect) {
    for (uint32_t i = 0, n = effect.GetParameterCount(); i < n; ++i) {
        const D3D9::EffectHandle h = effect.GetParameter(i);
        D3D9::IBaseTexture* texture = nullptr;
        // Asking each parameter for a texture doubles as the type test: parameters that hold none
        // fail the call or return null.
        if (D3D9::Failed(effect.GetTexture(h, texture)) || !texture) continue;  // not a texture, or none set
        // Managed textures survive a device reset and stay set; only default-pool ones are let go.
        // The pool is read while the reference from GetTexture is still held.
        const bool lost = texture->GetPool() == D3D9::Pool::Default;
        (void)texture->Release();  // the reference the question gave; the effect's own stays
        if (lost) (void)ZQ_CHECK(effect.SetTexture(h, nullptr));
    }
}

}  // namespace

void Shader::OnLostDevice() {
    if (!m_effect) return;
    // Runs before the effect's own OnLostDevice, so the effect has dropped these textures by the
    // time the device is reset.
    ReleaseDefaultPoolTextures(*m_effect);
    (void)ZQ_CHECK(m_effect->OnLostDevice());  // logged by the check
}

bool Shader::OnResetDevice(int /*pass*/) {
    m_needsRebind = true;
    // A shader without an effect has nothing to restore and reports success. The pass number makes
    // no difference here.
    return !m_effect || D3D9::Succeeded(m_effect->OnResetDevice());
}

// ---- Includes ----

ShaderInclude::ShaderInclude(std::string folder) { m_folders.push_back(std::move(folder)); }
ShaderInclude::~ShaderInclude() = default;

// The outputs are cleared first, so every failure hands the compiler null and 0 bytes.
D3D9::Result ShaderInclude::Open(D3D9::IncludeType, const char* name, const void*, const void*& data, uint32_t& bytes) {
    data = nullptr;
    bytes = 0;
    // The top of the folder stack is the folder of the file now being compiled. From
    // "shaders/ZQ/", including "lib/a.fxh" pushes its "lib/" folder below, and names inside a.fxh
    // then resolve there. The doubled slash gives an empty part, which StaysInsideRoot skips.
    std::string path = m_folders.back() + "/" + name;
    // Includes stay below the root and inside the path limit the engine's tools share.
    if (path.size() >= kMaxPath || !StaysInsideRoot(path)) return D3D9::Result::Fail;
    QAR::NormalizePath(path.data());
    // NormalizePath works on the characters in place and may shorten the text, so the string is
    // cut to the new terminator. Otherwise FolderOf and the messages would see leftover
    // characters.
    path.resize(std::strlen(path.c_str()));
    std::string text;
    bool tooBig = false;
    if (ReadShaderFile(nullptr, path.c_str(), text, kMaxSourceBytes, &tooBig)) return D3D9::Result::Fail;
    // An include is read whole into memory like the main file, so it has the main file's limit.
    if (tooBig) {
        QAR_LOG(QAR::Cat::ZQ_Shader, "Shader include '%s' has too big source!", path.c_str());
        return D3D9::Result::Fail;
    }
    // Pushed only after every check that can refuse the file, so each successful Open adds one
    // folder for its Close to take off.
    m_folders.push_back(FolderOf(path));
    // The extra byte holds the terminator, while the size given to the compiler leaves it out.
    auto buffer = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
    data = buffer.get();
    bytes = uint32_t(text.size());
    // Moving the pointer, or growing the vector later, does not move the characters, so the
    // address in data stays valid until Close erases the buffer.
    m_buffers.push_back(std::move(buffer));
    return D3D9::Result::Ok;
}

D3D9::Result ShaderInclude::Close(const void* data) {
    // The buffer is found by the address Open gave out; an unknown address fails and changes
    // nothing.
    auto it = std::find_if(m_buffers.begin(), m_buffers.end(), [data](const auto& b) { return b.get() == data; });
    if (it == m_buffers.end()) return D3D9::Result::Fail;
    m_buffers.erase(it);
    // Takes off the newest folder whichever buffer was closed, which relies on includes closing in
    // the reverse order of their opening. The first folder, the effect's own, stays so that later
    // includes still have a base.
    if (m_folders.size() > 1) m_folders.pop_back();
    return D3D9::Result::Ok;
}

// ---- Messages ----

void LogShaderErrors(const std::string& output, const char* headline, const char* file, const char* folder,
                     const ShaderDesc& desc) {
    if (!QAR::Cat::ZQ_Shader.IsEnabled()) return;
    char key[kShaderKeyTextCapacity];
    // When the key cannot be formatted, the message goes out with the file name alone.
    if (!FormatShaderKey(key, desc, sizeof key)) key[0] = '\0';
    std::string text = std::string(headline) + ": " + file + key;
    if (!output.empty()) text += ":\n";
    std::string_view rest = output;
    while (!rest.empty()) {
        // A last line without a line feed is kept as well.
        const size_t feed = rest.find('\n');
        // The line feed stays part of the line, so the output keeps its line breaks without adding
        // any.
        const size_t end = feed == std::string_view::npos ? rest.size() : feed + 1;
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end);
        // The compiler writes a position as name(line,column), so the text before the first
        // parenthesis is taken as the file name. Lines without one are copied unchanged.
        const size_t paren = line.find('(');
        if (paren == std::string_view::npos) {
            text += line;
            continue;
        }
        const std::string_view name = line.substr(0, paren);
        // Source compiled from memory has no file name of its own and is reported under a name
        // ending in "memory". With file "shaders/ZQ/A.fx", "memory(12,5): error" is logged with
        // the path of A.fx, and "lib/b.fxh(3,1): error" with that of "shaders/ZQ/lib/b.fxh".
        const std::string path = name.ends_with("memory") ? std::string(file) : std::string(folder) + std::string(name);
        text += QAR::ToOSPath(path.c_str());
        text += line.substr(paren);
    }
    // Passed as an argument rather than as the format, since compiler text may contain percent
    // signs.
    QAR::Cat::ZQ_Shader.Printf("%s", text.c_str());
}

}  // namespace ZQ
