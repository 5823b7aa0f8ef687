// The shader cache: keys to shaders, and the pack of compiled effects kept across runs.
#include "ZQ/Shader/reShaderCache.h"

#include <atomic>
#include <cstring>

#include "Platform/Sys/sysThread.h"
#include "QAR/crDebug.h"
#include "QAR/crIni.h"
#include "QAR/crString.h"
#include "QAR/fsPack.h"
#include "QAR/fsPool.h"
#include "QAR/fsUtil.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Shader/reGrannyVF.h"

namespace ZQ {

using QAR::ErrorCat;
using QAR::RCPtr;

namespace {

constexpr char kCacheFolder[] = "AppData/ShaderCache";
constexpr char kBinaryIndex[] = "binary.idx";
constexpr char kSourceIndex[] = "source.idx";
// Bits a shadow or depth companion keeps of its shader's features: the diffuse map, view-dependent
// opacity, alpha test, the render target and the blend mode.
constexpr uint32_t kCompanionFeatures = 0xF0018001;

// "binary.idx" comes from the user's disk and its values name pack files: only digests pass.
bool IsDigest(std::string_view text) {
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void AddLE32(QAR::IHash& hash, uint32_t value) {
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    hash.Update(bytes, 4);
}

// The effect file's checks before it is compiled; each failure is logged.
bool CheckEffectFile(const char* file) {
    const char* dot = std::strrchr(file, '.');
    if (!dot) {
        QAR_LOG(QAR::Cat::Debug, "Missing shader extension (.fx)");
        return false;
    }
    if (!QAR::EqualNoCase(dot + 1, "fx")) {
        QAR_LOG(QAR::Cat::Debug, "Unknown shader extension '%s'", dot + 1);
        return false;
    }
    if (!QAR::FSExists(file)) {
        QAR_LOG(QAR::Cat::Debug, "ShaderCache::LoadObject: file not found '%s'!", file);
        return false;
    }
    return true;
}

// A new file of exactly these bytes.
ErrorCat WritePackFile(QAR::IFileSystem* pack, const char* name, const void* bytes, uint32_t size) {
    RCPtr<QAR::IBlock> block;
    if (ErrorCat err = pack->Open(block, name, QAR::OpenNewFile)) return err;
    if (ErrorCat err = block->SetSize(size)) return err;
    return size ? block->Write(0, bytes, size) : ErrorCat();
}

std::atomic<bool> g_precompileRequested{false};
std::atomic<int32_t> g_shadowMapMode{-1};
std::atomic<IShaderCache*> g_engineCache{nullptr};

bool IsDeveloper() {
    const RendererVarHooks& hooks = GetRendererVarHooks();
    return hooks.developerMode && hooks.developerMode();
}

}  // namespace

void SetShaderShadowMapMode(int32_t mode) { g_shadowMapMode.store(mode); }

uint16_t GetShaderHardwareFlags() {
    static constexpr uint16_t kShadowDefine[] = {ShaderHardware::SHADOWNV, ShaderHardware::SHADOWFP,
                                                 ShaderHardware::SHADOWATI, ShaderHardware::SHADOWXBOX};
    const int32_t mode = g_shadowMapMode.load();
    uint16_t flags = mode >= 0 && mode < 4 ? kShadowDefine[mode] : 0;
    const std::string_view gpu = GetGpuClass().View();
    if (QAR::EqualNoCase(gpu, "GPU_DX81")) flags |= ShaderHardware::GPU_DX81;
    else if (QAR::EqualNoCase(gpu, "GPU_DX9")) flags |= ShaderHardware::GPU_DX9;
    if (const RenderDevice* rd = RenderDevice::Get()) {
        if (rd->GetPixelShaderVersion() >= 30) flags |= ShaderHardware::SM3;
        const D3D9::Format depth = rd->GetDepthTextureFormat();
        if (depth == D3D9::Format::DF24 || depth == D3D9::Format::INTZ) flags |= ShaderHardware::DEPTH_INTZ;
        else if (depth == D3D9::Format::RAWZ) flags |= ShaderHardware::DEPTH_RAWZ;
    }
    return flags;
}

IShaderCache* GetEngineShaderCache() { return g_engineCache.load(std::memory_order_acquire); }
void SetEngineShaderCache(IShaderCache* cache) { g_engineCache.store(cache, std::memory_order_release); }

void RequestShaderPrecompile() { g_precompileRequested.store(true); }

bool RunRequestedPrecompile(IShaderCache& cache) {
    if (!g_precompileRequested.exchange(false)) return false;
    if (ErrorCat err = cache.Precompile("shaders.ini"))
        QAR_LOG(QAR::Cat::Debug, "ShaderCache: precompile failed: %s", err.Text());
    return true;
}

std::unique_ptr<IShaderCache> CreateShaderCache() { return std::make_unique<ShaderCache>(); }

// ---- Life ----

ShaderCache::ShaderCache() : m_hasher(QAR::CreateMd5Hash()), m_errorShader(kErrorShaderFile) {
    if (!QAR::FSExists(kCacheFolder)) {
        (void)QAR::FSCreateDirectory("AppData");  // usually there; the next call reports a failure
        if (ErrorCat err = QAR::FSCreateDirectory(kCacheFolder))
            QAR_LOG(QAR::Cat::Debug, "ShaderCache: cannot create %s: %s", kCacheFolder, err.Text());
    }
    if (ErrorCat err = RefreshIncludeHash()) QAR_LOG(QAR::Cat::Debug, "ShaderCache: no cache pack: %s", err.Text());
}

ShaderCache::~ShaderCache() {
    IShaderCache* self = this;
    g_engineCache.compare_exchange_strong(self, nullptr);  // no one asks a cache that is gone
    if (ErrorCat err = Flush()) QAR_LOG(QAR::Cat::Debug, "ShaderCache: cannot write the cache pack: %s", err.Text());
    m_loadedBinaries.clear();
    // Companions are the cache's own references; only holders outside the cache are reported.
    for (auto& [key, shader] : m_shaders) {
        shader->SetShadowCompanion(nullptr);
        shader->SetDepthCompanion(nullptr);
    }
    for (auto& [key, shader] : m_shaders)
        if (shader->GetRefCount() > 1) QAR_LOG(QAR::Cat::Debug, "ResCache: object with ref count > 1");
}

void ShaderCache::ClearIndexes() {
    m_sourceIndex.clear();
    m_loadedBinaries.clear();
}

// ---- The pack ----

ErrorCat ShaderCache::RefreshIncludeHash() {
    std::vector<std::string> listed;
    for (const char* folder : {"shaders", "shaders/ZQ"})
        if (ErrorCat err = QAR::FSListFilesRecursive(folder, listed, "*.fh")) return err;
    const std::set<std::string> includes(listed.begin(), listed.end());  // merged, in byte order
    m_hasher->Init();
    std::string bytes;
    for (const std::string& path : includes) {
        if (ErrorCat err = ReadShaderFile(nullptr, path.c_str(), bytes)) return err;
        m_hasher->Update(bytes.data(), uint32_t(bytes.size()));
    }
    AddLE32(*m_hasher, 2);  // the cache format
    m_hasher->Final();
    const std::string name = m_hasher->GetHexDigest();
    if (ErrorCat err = Flush()) return err;
    m_packName = name;
    return OpenPack();
}

ErrorCat ShaderCache::OpenPack() {
    std::string path = std::string(kCacheFolder) + "/" + m_packName + ".zpk";
    RCPtr<QAR::IBlock> container;
    RCPtr<QAR::IPool> pool;
    ErrorCat err;
    if (QAR::FSExists(path.c_str())) {
        err = QAR::FSOpen(container, path.c_str(), QAR::OpenRead | QAR::OpenWrite | QAR::OpenShareRead | QAR::OpenShareWrite);
        if (!err) err = QAR::OpenBlockPool(pool, container.Get());
    } else {
        if (IsDeveloper()) path = "write/" + path;
        err = QAR::FSOpen(container, path.c_str(), QAR::OpenRead | QAR::OpenWrite | QAR::OpenCreate | QAR::OpenTruncate);
        if (!err) err = QAR::CreateBlockPool(pool, container.Get());
    }
    if (!err) err = QAR::CreatePackFS(m_pack, pool.Get());
    if (err) {
        m_pack.Reset();
        return err;
    }
    ReadBinaryIndex();
    return nullptr;
}

void ShaderCache::ReadBinaryIndex() {
    m_binaryIndex.clear();
    std::string text;
    if (!m_pack->Exists(kBinaryIndex) || ReadShaderFile(m_pack.Get(), kBinaryIndex, text)) return;
    std::vector<std::string> lines;
    QAR::SplitString(text.c_str(), "\n", lines);
    for (const std::string& line : lines) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string value = line.substr(eq + 1);
        if (IsDigest(value)) m_binaryIndex[QAR::ToLowerCase(std::string_view(line).substr(0, eq))] = value;
    }
}

ErrorCat ShaderCache::WriteIndex(const char* name, const std::string& text) {
    return WritePackFile(m_pack.Get(), name, text.data(), uint32_t(text.size()));
}

ErrorCat ShaderCache::Flush() {
    if (!m_pack) return nullptr;
    std::string sources, binaries, line;
    for (const auto& [key, digest] : m_sourceIndex)
        if (FormatShaderKeyWithFile(line, key)) sources += line + "=" + digest + "\n";
    for (const auto& [source, binary] : m_binaryIndex) binaries += source + "=" + binary + "\n";
    ErrorCat first = WriteIndex(kSourceIndex, sources);
    const ErrorCat second = WriteIndex(kBinaryIndex, binaries);
    if (!first) first = second;
    const ErrorCat commit = m_pack->Flush();
    if (!first) first = commit;
    ClosePack();
    return first;
}

void ShaderCache::ClosePack() { m_pack.Reset(); }

// ---- Keys to shaders ----

void ShaderCache::SetHardwareFlags(uint16_t flags) { m_hardwareFlags = flags ? flags : GetShaderHardwareFlags(); }

bool ShaderCache::UpdateHardwareFlags() {
    const uint16_t flags = GetShaderHardwareFlags();
    const bool soft = Vars::zq_SoftShadows.Get() != 0;
    const bool changed = soft != m_softShadows || (m_hardwareFlags != 0 && flags != m_hardwareFlags);
    m_hardwareFlags = flags;
    m_softShadows = soft;
    m_flagsValid = true;
    return changed;
}

bool ShaderCache::GetShader(RCPtr<Shader>& out, QAR::StrID file, const ShaderDesc& desc, bool loadingAllowed) {
    // A shader asked for before the first frame is keyed with the device's word, not with 0.
    if (!m_flagsValid) (void)UpdateHardwareFlags();  // nothing was keyed yet: no reload to answer
    TShaderKey key{file, desc};
    ShaderDesc& d = key.desc;
    d.hardware = m_hardwareFlags;
    const auto setFeature = [&d](uint32_t bits, bool on) { d.features = on ? d.features | bits : d.features & ~bits; };
    setFeature(ShaderFeature::SOFTSHADOWS, m_softShadows);
    setFeature(ShaderFeature::LINEAR_COLOR, Vars::zq_UseLinearColor.Get() != 0);
    if (Vars::zq_ForceGlossMapsOff.Get()) setFeature(ShaderFeature::GLOSSMAP_BOTH, false);
    // The method replaces any a material names: two methods at once would select neither.
    const uint32_t method = uint32_t(Vars::zq_InstancingMethod.Get()) & 3;
    d.geometry = (d.geometry & ~(3u << ShaderGeometry::InstMethodShift)) | method << ShaderGeometry::InstMethodShift;
    return LookupOrLoad(key, out, loadingAllowed);
}

bool ShaderCache::GetShaderDefault(RCPtr<Shader>& out, QAR::StrID file) { return GetShader(out, file, ShaderDesc{}, true); }

bool ShaderCache::LookupOrLoad(const TShaderKey& key, RCPtr<Shader>& out, bool loadingAllowed) {
    {
        std::lock_guard<std::mutex> hold(m_tableLock);
        if (auto it = m_shaders.find(key); it != m_shaders.end()) {
            out = it->second;
            return true;
        }
    }
    // Effects are made on the device thread only; other threads queue the work there.
    if (!loadingAllowed || !IsDeviceThread()) return false;
    return Insert(key, out);
}

bool ShaderCache::Insert(const TShaderKey& key, RCPtr<Shader>& out) {
    RCPtr<Shader> shader;
    if (!LoadWithFallback(key, shader)) return false;
    bool inserted = false;
    {
        std::lock_guard<std::mutex> hold(m_tableLock);
        const auto placed = m_shaders.emplace(key, shader);
        inserted = placed.second;
        out = placed.first->second;
    }
    if (inserted) ++m_insertions;
    if (inserted) AddCompanions(key, shader.Get());
    return true;
}

void ShaderCache::AddCompanions(const TShaderKey& key, Shader* shader) {
    using ShaderFeature::RT_SHADOWMAP, ShaderFeature::RT_ZBUFFER;
    if (key.desc.features & (RT_SHADOWMAP | RT_ZBUFFER)) return;
    if (!shader->FindParam("UseSelfForShadowAndZPass", D3D9::ParameterClass::Scalar, D3D9::ParameterType::Int)) return;
    const auto companion = [&](uint32_t target) {
        TShaderKey k = key;
        k.desc.features = (key.desc.features & kCompanionFeatures) | target;
        k.desc.variant = 0;
        RCPtr<Shader> c;
        return LookupOrLoad(k, c, true) ? c : RCPtr<Shader>();
    };
    shader->SetShadowCompanion(companion(RT_SHADOWMAP).Get());
    if (Vars::zq_EnableZPass.Get()) shader->SetDepthCompanion(companion(RT_ZBUFFER).Get());
}

bool ShaderCache::LoadWithFallback(const TShaderKey& key, RCPtr<Shader>& shader) {
    if (!Load(key, shader)) {
        const QAR::StrID fallback =
            shader && !shader->GetFallbackFile().IsEmpty() ? shader->GetFallbackFile() : m_errorShader;
        if (fallback.IsEmpty() || !Load({fallback, key.desc}, shader)) return false;
    }
    shader->SetFile(key.file);
    if (shader->GetFallbackFile().IsEmpty()) shader->SetFallbackFile(m_errorShader);
    return true;
}

bool ShaderCache::Load(const TShaderKey& key, RCPtr<Shader>& shader) {
    const bool fresh = !shader;
    if (fresh) shader = new Shader;
    const int32_t queue = fresh ? int32_t(m_insertions) : shader->GetQueueIndex();
    bool ok = false;
    if (!Vars::zq_UseShaderCache.Get()) {
        ok = shader->CompileFromSource(key.file.c_str(), queue, key.desc);
    } else if (std::string source; SourceDigest(key, source)) {
        const auto binary = m_binaryIndex.find(source);
        if (binary != m_binaryIndex.end()) {
            const std::string digest = binary->second;
            ok = LoadCachedBinary(digest, key, shader, queue, fresh);
            // A compiled file that is missing or does not load is compiled and stored again.
            if (!ok) m_binaryIndex.erase(source);
        }
        if (!ok) ok = Compile(key, source, shader, queue, fresh);
    }
    if (!ok && fresh) shader = nullptr;
    return ok;
}

bool ShaderCache::SourceDigest(const TShaderKey& key, std::string& out) {
    if (auto it = m_sourceIndex.find(key); it != m_sourceIndex.end()) {
        out = it->second;
        return true;
    }
    std::string source;
    if (ReadShaderFile(nullptr, key.file.c_str(), source)) {
        QAR_LOG(QAR::Cat::Debug, "unable to load object %s\n", key.file.c_str());
        return false;
    }
    // Everything the compiler's input depends on: the source, the name its messages carry, and
    // the defines. Includes are covered by the pack's own name.
    QAR::IHash& h = *m_hasher;
    h.Init();
    h.Update(source.data(), uint32_t(source.size()));
    const std::string lowered = QAR::ToLowerCase(key.file.View());
    h.Update(lowered.data(), uint32_t(lowered.size()));
    for (uint32_t word : {uint32_t(key.desc.hardware), key.desc.features, key.desc.geometry, uint32_t(key.desc.variant)})
        AddLE32(h, word);
    h.Update(key.desc.extras.c_str(), uint32_t(key.desc.extras.View().size()));
    h.Final();
    out = h.GetHexDigest();
    m_sourceIndex.emplace(key, out);
    return true;
}

bool ShaderCache::LoadCachedBinary(const std::string& binary, const TShaderKey& key, RCPtr<Shader>& shader,
                                   int32_t queue, bool fresh) {
    if (auto loaded = m_loadedBinaries.find(binary); loaded != m_loadedBinaries.end() && fresh) {
        shader->ShareEffect(*loaded->second, key.desc);
        return true;
    }
    std::string bytes;
    if (!m_pack || ReadShaderFile(m_pack.Get(), binary.c_str(), bytes)) {
        QAR_LOG(QAR::Cat::Debug, "unable to load cdx\n %s", binary.c_str());
        return false;
    }
    // A compiled file is named by the digest of its bytes: one that changed since it was stored
    // may still parse, yet is not what the source compiles to.
    m_hasher->Init();
    m_hasher->Update(bytes.data(), uint32_t(bytes.size()));
    m_hasher->Final();
    if (m_hasher->GetHexDigest() != binary) {
        QAR_LOG(QAR::Cat::Debug, "cdx %s does not match its digest, compiling again", binary.c_str());
        return false;
    }
    if (!shader->LoadCompiled(key.file.c_str(), bytes.data(), uint32_t(bytes.size()), queue, key.desc)) return false;
    m_loadedBinaries[binary] = shader;
    return true;
}

bool ShaderCache::Compile(const TShaderKey& key, const std::string& source, RCPtr<Shader>& shader, int32_t queue,
                          bool fresh) {
    const char* file = key.file.c_str();
    if (!CheckEffectFile(file)) return false;
    std::vector<uint8_t> bytes;
    if (!shader->CompileToBlob(key.desc, file, bytes)) return false;
    m_hasher->Init();
    m_hasher->Update(bytes.data(), uint32_t(bytes.size()));
    m_hasher->Final();
    const std::string binary = m_hasher->GetHexDigest();
    m_binaryIndex[source] = binary;
    // Defines that do not change the output give the same bytes: one effect serves both keys.
    if (auto loaded = m_loadedBinaries.find(binary); loaded != m_loadedBinaries.end() && fresh) {
        shader->ShareEffect(*loaded->second, key.desc);
        return true;
    }
    if (!shader->LoadCompiled(file, bytes.data(), uint32_t(bytes.size()), queue, key.desc)) return false;
    m_loadedBinaries[binary] = shader;
    Store(source, binary, bytes);
    return true;
}

// Without a pack nothing is kept; a failure to store costs only this entry, not the shader.
void ShaderCache::Store(const std::string& source, const std::string& binary, const std::vector<uint8_t>& bytes) {
    if (!m_pack) return;
    if (WritePackFile(m_pack.Get(), binary.c_str(), bytes.data(), uint32_t(bytes.size()))) {
        QAR_LOG(QAR::Cat::Debug, "unable to load object %s\n", binary.c_str());
        m_binaryIndex.erase(source);
    }
}

}  // namespace ZQ

namespace ZQ {

// ---- Reloading and precompiling ----

void ShaderCache::ReloadAll() {
    // Each shader keeps its object, so render operations and materials holding it see the new effect.
    for (auto& [key, shader] : m_shaders)
        if (!LoadWithFallback(key, shader)) QAR_LOG(QAR::Cat::Debug, "unable to load object %s\n", key.file.c_str());
}

std::vector<TShaderKey> ShaderCache::GetSourceKeys() const {
    std::vector<TShaderKey> keys;
    keys.reserve(m_sourceIndex.size());
    for (const auto& entry : m_sourceIndex) keys.push_back(entry.first);
    return keys;
}

// Every non-empty line of the "*.txt" files of the statistics folder: one key text each.
ErrorCat ShaderCache::ReadKeyLists(std::set<std::string>& keys) const {
    const std::string folder = "write/" + *Vars::config_ShaderStatsTarget.Get();
    std::vector<std::string> files;
    if (ErrorCat err = QAR::FSListFiles(folder.c_str(), files, "*.txt")) return err;
    std::string text;
    std::vector<std::string> lines;
    for (const std::string& file : files) {
        if (ErrorCat err = ReadShaderFile(nullptr, file.c_str(), text)) return err;
        lines.clear();
        QAR::SplitString(text.c_str(), "\n\r", lines);
        for (std::string& line : lines)
            if (!line.empty()) keys.insert(std::move(line));
    }
    return nullptr;
}

ErrorCat ShaderCache::Precompile(const char* iniPath) {
    if (Vars::config_ShaderStatsTarget.Get()->empty()) return nullptr;
    const uint32_t start = Sys::TickCountMs();
    std::set<std::string> keys;
    if (ErrorCat err = ReadKeyLists(keys)) return err;
    const RCPtr<QAR::IIni> ini = QAR::LoadIni(iniPath);
    if (!ini) return QAR::Err::FileNotFound;
    char entry[32];
    for (int i = 1;; ++i) {
        snprintf(entry, sizeof entry, "path_%d", i);
        const char* hardware = ini->GetString("Precompile", entry);
        if (!hardware) break;
        ShaderDesc target;
        (void)ParseShaderKey(hardware, target);  // an entry without "|" stands for the current device
        SetHardwareFlags(target.hardware);
        m_softShadows = Vars::zq_SoftShadows.Get() != 0;
        for (const std::string& text : keys) {
            ShaderDesc desc;
            (void)ParseShaderKey(text.c_str(), desc);  // a line without defines names the plain effect
            const QAR::StrID file(std::string_view(text).substr(0, text.find('|')));
            // The key the game asks for on that hardware: the listed defines under this entry's
            // hardware word and the renderer's settings, as GetShader builds it.
            RCPtr<Shader> shader;
            (void)GetShader(shader, file, desc, true);  // a failure is logged where it happens
        }
    }
    QAR_LOG(QAR::Cat::Debug, "shader compilation finished in %d seconds\n", int((Sys::TickCountMs() - start) / 1000));
    SetHardwareFlags(0);
    return nullptr;
}

// ---- The warm-up load ----

namespace {

// One triangle of zeroed vertices of the key's format drawn with the shader, so the driver
// builds its programs for that declaration now rather than in the first frame that needs them.
void WarmUpDraw(Shader& shader, uint32_t format) {
    const RenderDevice* rd = RenderDevice::Get();
    D3D9::IDevice* device = rd ? rd->GetDevice() : nullptr;
    if (!device) return;
    D3D9::VertexElement elements[kGrannyMaxElements + 1];
    elements[GrannyVF_GetElements(format, elements)] = D3D9::kDeclEnd;
    D3D9::IVertexDeclaration* declaration = nullptr;
    if (D3D9::Failed(ZQ_CHECK(device->CreateVertexDeclaration(elements, declaration)))) return;
    const uint32_t stride = GrannyVF_Get(format).packedStride;
    const std::vector<uint8_t> vertices(3 * size_t(stride), 0);
    D3D9::Viewport viewport;
    viewport.width = viewport.height = 1;
    (void)ZQ_CHECK(device->SetViewport(viewport));  // each failure below is logged; the warm-up is a hint
    (void)ZQ_CHECK(device->BeginScene());
    (void)ZQ_CHECK(device->SetVertexDeclaration(declaration));
    if (shader.BeginShader()) {
        if (shader.GetPassCount() > 0) shader.BeginPass(0);
        (void)ZQ_CHECK(device->DrawPrimitiveUP(D3D9::PrimitiveType::TriangleList, 1, vertices.data(), stride));
        shader.EndPass();
        shader.EndShader();
    }
    (void)ZQ_CHECK(device->EndScene());
    declaration->Release();
}

class ShaderCachePL final : public QAR::IProgressiveLoad {
public:
    explicit ShaderCachePL(ShaderCache& cache) : m_cache(cache) {}
    // The keys are taken at the start: getting shaders adds to the index being walked.
    void Begin() override {
        m_keys = m_cache.GetSourceKeys();
        m_next = 0;
    }
    bool IsDone() const override { return m_next >= m_keys.size(); }
    bool Step() override {
        if (IsDone()) return true;
        const TShaderKey& key = m_keys[m_next++];
        RCPtr<Shader> shader;
        const int32_t format = key.desc.VertexFormat();
        if (m_cache.GetShader(shader, key.file, key.desc, true) && format >= 0 &&
            uint32_t(format) < kGrannyVertexFormatCount)
            WarmUpDraw(*shader, uint32_t(format));
        return true;
    }
    void Finish() override { QAR_LOG(QAR::Cat::Debug, "shader precache done"); }

private:
    ShaderCache& m_cache;
    std::vector<TShaderKey> m_keys;
    size_t m_next = 0;
};

}  // namespace

std::unique_ptr<QAR::IProgressiveLoad> ShaderCache::CreatePrecacheLoad() { return std::make_unique<ShaderCachePL>(*this); }

}  // namespace ZQ
