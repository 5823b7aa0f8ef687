// The shader cache: the only source of shaders. It keeps every shader ever asked for by key,
// makes missing ones on the device thread, and keeps compiled effects across runs in a pack in
// the user's application data, found again by a digest of the compiler's input (source digest)
// and shared by a digest of its output (binary digest). The pack's name is a digest of every
// include, so an edited include starts a new pack.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "QAR/crError.h"
#include "QAR/crMD5.h"
#include "QAR/crProgressiveLoad.h"
#include "QAR/crRefCounted.h"
#include "QAR/fsFileSystem.h"
#include "ZQ/Shader/reShader.h"
#include "ZQ/Shader/reShaderKey.h"

namespace ZQ {

class IShaderCache {
public:
    virtual ~IShaderCache() = default;
    // The shader of the file and description under the cache's hardware flags and the renderer's
    // settings; false without one. Only the device thread makes missing shaders.
    virtual bool GetShader(QAR::RCPtr<Shader>& out, QAR::StrID file, const ShaderDesc& desc, bool loadingAllowed) = 0;
    virtual bool GetShaderDefault(QAR::RCPtr<Shader>& out, QAR::StrID file) = 0;
    // Reads the hardware flags and zq.SoftShadows again; true when shaders made so far no longer fit.
    virtual bool UpdateHardwareFlags() = 0;
    virtual QAR::StrID GetErrorShaderName() const = 0;
    virtual void SetErrorShaderName(QAR::StrID file) = 0;
    // Hashes the includes again and opens the pack of that digest (the old one written first).
    virtual QAR::ErrorCat RefreshIncludeHash() = 0;
    // Forgets the source digests and the shared binaries of this run.
    virtual void ClearIndexes() = 0;
    // Loads every cached shader again into its own Shader object (effect sources were edited).
    virtual void ReloadAll() = 0;
    // Builds the shaders of the key lists under "write/" + config.ShaderStatsTarget for each
    // hardware word of the ini's "Precompile" section; nothing when the target is empty.
    virtual QAR::ErrorCat Precompile(const char* iniPath) = 0;
    // A loading-screen job that makes every shader of the source index and draws one triangle
    // with each shader whose key names a vertex format, so the driver finishes its work early.
    virtual std::unique_ptr<QAR::IProgressiveLoad> CreatePrecacheLoad() = 0;
};

// Made by the engine at start; RefreshIncludeHash has run.
std::unique_ptr<IShaderCache> CreateShaderCache();

// The engine's cache, which materials and render objects ask; null when there is none.
IShaderCache* GetEngineShaderCache();
void SetEngineShaderCache(IShaderCache* cache);

// The hardware word of the current device: shadow-map kind, GPU class, shader model 3, depth format.
uint16_t GetShaderHardwareFlags();
// The engine's shadow map tells its mode here (0 vendor depth texture, 1 floating-point colour,
// 2 fetchable depth, 3 the console kind; -1 when there is no shadow map).
void SetShaderShadowMapMode(int32_t mode);

// The script's request for a precompile (any thread); the main loop runs it once a frame with
// "shaders.ini" and clears it. RunRequestedPrecompile answers false when nothing was requested.
void RequestShaderPrecompile();
bool RunRequestedPrecompile(IShaderCache& cache);

class ShaderCache final : public IShaderCache {
public:
    ShaderCache();
    ~ShaderCache() override;

    bool GetShader(QAR::RCPtr<Shader>& out, QAR::StrID file, const ShaderDesc& desc, bool loadingAllowed) override;
    bool GetShaderDefault(QAR::RCPtr<Shader>& out, QAR::StrID file) override;
    bool UpdateHardwareFlags() override;
    QAR::StrID GetErrorShaderName() const override { return m_errorShader; }
    void SetErrorShaderName(QAR::StrID file) override { m_errorShader = file; }
    QAR::ErrorCat RefreshIncludeHash() override;
    void ClearIndexes() override;
    void ReloadAll() override;
    QAR::ErrorCat Precompile(const char* iniPath) override;
    std::unique_ptr<QAR::IProgressiveLoad> CreatePrecacheLoad() override;

    // The key's shader: found, or made when loading is allowed (on the device thread only).
    bool LookupOrLoad(const TShaderKey& key, QAR::RCPtr<Shader>& out, bool loadingAllowed);
    // Writes both indexes into the pack and closes it.
    QAR::ErrorCat Flush();

    uint16_t GetHardwareFlags() const { return m_hardwareFlags; }
    // 0 takes the current device's.
    void SetHardwareFlags(uint16_t flags);
    const std::string& GetPackName() const { return m_packName; }
    bool HasPack() const { return bool(m_pack); }
    uint32_t GetInsertionCount() const { return m_insertions; }
    size_t GetShaderCount() const {
        std::lock_guard<std::mutex> hold(m_tableLock);
        return m_shaders.size();
    }
    // The keys whose source digests this run knows.
    std::vector<TShaderKey> GetSourceKeys() const;

private:
    bool Insert(const TShaderKey& key, QAR::RCPtr<Shader>& out);
    void AddCompanions(const TShaderKey& key, Shader* shader);
    bool LoadWithFallback(const TShaderKey& key, QAR::RCPtr<Shader>& shader);
    bool Load(const TShaderKey& key, QAR::RCPtr<Shader>& shader);
    bool SourceDigest(const TShaderKey& key, std::string& out);
    bool LoadCachedBinary(const std::string& binary, const TShaderKey& key, QAR::RCPtr<Shader>& shader, int32_t queue,
                          bool fresh);
    bool Compile(const TShaderKey& key, const std::string& source, QAR::RCPtr<Shader>& shader, int32_t queue, bool fresh);
    void Store(const std::string& source, const std::string& binary, const std::vector<uint8_t>& bytes);
    QAR::ErrorCat OpenPack();
    void ReadBinaryIndex();
    QAR::ErrorCat WriteIndex(const char* name, const std::string& text);
    void ClosePack();
    QAR::ErrorCat ReadKeyLists(std::set<std::string>& keys) const;

    // The device thread adds shaders while the building thread and the loaders look theirs up: the
    // table's finds and insertions take this lock, a leaf held for no more than one of them.
    mutable std::mutex m_tableLock;
    std::unordered_map<TShaderKey, QAR::RCPtr<Shader>, ShaderKeyHasher> m_shaders;
    uint32_t m_insertions = 0;
    QAR::RCPtr<QAR::IFileSystem> m_pack;
    std::unique_ptr<QAR::IHash> m_hasher;
    std::unordered_map<TShaderKey, std::string, ShaderKeyHasher> m_sourceIndex;
    std::unordered_map<std::string, std::string> m_binaryIndex;
    std::unordered_map<std::string, QAR::RCPtr<Shader>> m_loadedBinaries;
    uint16_t m_hardwareFlags = 0;
    bool m_flagsValid = false;
    bool m_softShadows = false;
    QAR::StrID m_errorShader;
    std::string m_packName;
};

}  // namespace ZQ
