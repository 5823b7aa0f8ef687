// A shader: one compiled variant of an effect file (its macros from a ShaderDesc), the handles of
// every parameter the engine knows by name, an optional per-feature binder and the companions of
// the shadow and depth passes. Shaders are made and shared by the shader cache, compiled from
// source or loaded from compiled bytes; all their work happens on the device thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/D3D9/d3dEffect.h"
#include "QAR/crError.h"
#include "QAR/crRefCounted.h"
#include "QAR/crStrID.h"
#include "QAR/fsFileSystem.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Shader/reShaderKey.h"
#include "ZQ/Shader/reShaderParams.h"

namespace ZQ {

class Shader;
class Material;

// The frame half (0 or 1) the device thread draws, the render frame index the frame hand-over sets.
int32_t GetDrawnFrameHalf();
void SetDrawnFrameHalf(int32_t half);

// A per-object value a render operation hands to the uploads: the parameter's name, its values,
// their kind (ParamKind) and count, and the handles of each of the operation's four shader slots
// for single and for instanced drawing. A value the building thread changes every frame is kept
// per frame half, the second half halfStride bytes after the first, so the device thread reads
// the half of the frame it draws while the next frame's half is written.
struct InstanceDataEntry {
    static constexpr uint32_t kSlots = 4;
    QAR::StrID key;
    const void* value = nullptr;  // float, D3D9::Vec4, D3D9::Matrix or int32_t values
    int32_t kind = 0;
    D3D9::EffectHandle single[kSlots], instanced[kSlots];
    uint32_t elements = 1;
    uint32_t halfStride = 0;  // 0: one value for both halves
    // The values the device thread draws with.
    const void* DrawnValue() const {
        return halfStride && value && GetDrawnFrameHalf() ? static_cast<const char*>(value) + halfStride : value;
    }
    // A slot above 3 changes nothing.
    void SetHandles(uint32_t slot, D3D9::EffectHandle forSingle, D3D9::EffectHandle forInstanced) {
        if (slot >= kSlots) return;
        single[slot] = forSingle;
        instanced[slot] = forInstanced;
    }
};

// Most instances one instanced draw uploads.
constexpr uint32_t kMaxShaderInstances = 32;

// A feature's parameter binder: looks up its own handles on the shader's effect.
class IShaderData {
public:
    virtual ~IShaderData() = default;
    virtual void Bind(Shader* shader) = 0;
    virtual bool IsOwnedByShader() const { return false; }
};

// The handle kinds GetParamHandle asks for.
namespace ParamKind {
enum : int32_t { Float = 0, Vector = 1, Matrix = 2, Int = 3 };
}

// The material textures, each with the handle of its remap vector.
namespace ShaderTexture {
enum : uint32_t { Diffuse, Normal, Gloss, Colorization, EnvMask, AO, SI, Count };
}

// The file of the effect a shader that cannot be built falls back to.
extern const char kErrorShaderFile[];

class Shader final : public QAR::CRefCounted, public DeviceLostRestorer {
public:
    Shader();
    ~Shader() override;

    // The three ways to an effect; each releases the one loaded first. The queue index is the
    // shader's bucket in the render queues.
    bool CompileFromSource(const char* file, int32_t queueIndex, const ShaderDesc& desc);
    // The compiled bytes without making an effect; the description is stored.
    bool CompileToBlob(const ShaderDesc& desc, const char* file, std::vector<uint8_t>& out);
    // name names the effect in messages.
    bool LoadCompiled(const char* name, const void* bytes, uint32_t size, int32_t queueIndex, const ShaderDesc& desc);
    // Takes the source's effect, handles, companions and queue index under another description;
    // no binder is bound.
    void ShareEffect(const Shader& source, const ShaderDesc& desc);
    // Releases the effect (advancing the shader change counter when there was one); the handles
    // are looked up again on the next effect.
    void ReleaseEffect();

    // A different owned binder bound before is deleted.
    void SetShaderData(IShaderData* data);
    IShaderData* GetShaderData() const { return m_shaderData; }
    // The handle of the named parameter when its class and type match, else null (a mismatch is
    // logged to ZQ_Shader). elements gets its element count, 1 for a single value.
    D3D9::EffectHandle FindParam(const char* name, D3D9::ParameterClass cls, D3D9::ParameterType type,
                                 uint32_t* elements = nullptr) const;
    // FindParam by kind, remembered per name and kind until the effect goes.
    D3D9::EffectHandle GetParamHandle(QAR::StrID name, int32_t kind);
    // -1 when the current technique has no such pass.
    int32_t GetPassIndex(const char* pass) const;
    void SetTexture(D3D9::IBaseTexture* texture, D3D9::EffectHandle handle);

    // Drawing: BeginShader, then per pass BeginPass, uploads, CommitChanges, draws, EndPass;
    // EndShader. False when there is no effect or the call failed.
    bool BeginShader();
    void BeginPass(int32_t pass);
    void EndPass();
    void CommitChanges();
    void EndShader();

    // Uploads (device thread; a value the effect does not declare is skipped). The scene part of
    // the current parameter block, after BeginShader whenever the drawing shader changes.
    void CommitSceneParams();
    // The object part before a single draw: World and what derives from it, object fog, the
    // entries of the slot, the material's textures and the model-space vectors.
    void SetObjectParams(const D3D9::Matrix& world, const Material* material, const InstanceDataEntry* entries,
                         uint32_t count, uint32_t renderFlags, uint32_t slot);
    // The material's textures with their remaps (the render flags may override the diffuse map),
    // and "InstanceData" = (instance, 0, 0, 0); a null material sets only "InstanceData".
    void SetMaterialTextures(uint32_t renderFlags, const Material* material, int32_t instance);
    // Fog that thickens towards the sun, blended for the object's position.
    void ApplyObjectFog(const D3D9::Matrix& world);
    // At most 8 lights: position and range term, colour and falloff term.
    void SetPointLights(const D3D9::Vec4* positions, const D3D9::Vec4* colours, uint32_t count);
    // Three vectors per bone.
    void SetSkeleton(const D3D9::Vec4* bones, uint32_t boneCount);
    void SetUnpackCoef(const D3D9::Vec4& coef);
    // Collects one instance of an instanced draw; false, with nothing added, when 32 are collected.
    bool AddInstanceTransform(const D3D9::Matrix& world, const InstanceDataEntry* entries, uint32_t count,
                              uint32_t slot);
    // Uploads the collected instances and empties the arrays.
    void FlushInstances();

    void OnLostDevice() override;
    bool OnResetDevice(int pass) override;

    // Accessors.
    D3D9::IEffect* GetEffect() const { return m_effect; }
    int32_t GetPassCount() const { return m_passCount; }
    int32_t GetInstancesSupported() const { return m_instancesSupported; }
    int32_t GetInstanceStride() const { return m_instanceStride; }
    int32_t GetPriority() const { return m_priority; }
    int32_t GetQueueIndex() const { return m_queueIndex; }
    int32_t GetBoneCapacity() const { return m_boneCapacity; }
    bool NeedsRebind() const { return m_needsRebind; }
    const ShaderDesc& GetDesc() const { return m_desc; }
    QAR::StrID GetFile() const { return m_file; }
    void SetFile(QAR::StrID file) { m_file = file; }
    QAR::StrID GetFallbackFile() const { return m_fallbackFile; }
    void SetFallbackFile(QAR::StrID file) { m_fallbackFile = file; }
    Shader* GetShadowCompanion() const { return m_shadowCompanion.Get(); }
    Shader* GetDepthCompanion() const { return m_depthCompanion.Get(); }
    void SetShadowCompanion(Shader* s) { m_shadowCompanion = s; }
    void SetDepthCompanion(Shader* s) { m_depthCompanion = s; }
    D3D9::EffectHandle MatrixHandle(uint32_t i) const { return m_matrixHandles[i]; }
    D3D9::EffectHandle FloatHandle(uint32_t i) const { return m_floatHandles[i]; }
    D3D9::EffectHandle VectorHandle(uint32_t i) const { return m_vectorHandles[i]; }
    D3D9::EffectHandle TextureHandle(uint32_t i) const { return m_textureHandles[i]; }
    D3D9::EffectHandle RemapHandle(uint32_t i) const { return m_remapHandles[i]; }

private:
    struct Source;
    bool ReadSource(const char* file, Source& source);
    bool Created(D3D9::Result result, const std::string& messages, const char* file, const char* headline);
    void ResolveParameters();
    void ReadPassCount();

    D3D9::IEffect* m_effect = nullptr;
    int32_t m_passCount = 0;
    int32_t m_instancesSupported = 1;
    QAR::StrID m_file;
    QAR::StrID m_fallbackFile;
    D3D9::EffectHandle m_matrixHandles[ShaderMatrix::Count];
    D3D9::EffectHandle m_floatHandles[ShaderFloat::Count];
    D3D9::EffectHandle m_vectorHandles[ShaderVector::Count];
    D3D9::EffectHandle m_textureHandles[ShaderTexture::Count];
    D3D9::EffectHandle m_remapHandles[ShaderTexture::Count];
    D3D9::EffectHandle m_instanceData, m_shadowMap, m_linearDepthMap, m_uniformScale, m_envMap;
    D3D9::EffectHandle m_lightPos, m_lightParams, m_lPos, m_lColor, m_lPar;
    std::map<std::pair<const char*, int32_t>, D3D9::EffectHandle> m_handleCache;
    D3D9::EffectHandle m_skeleton, m_unpackCoef;
    int32_t m_boneCapacity = 0;
    ShaderDesc m_desc;
    QAR::RCPtr<Shader> m_shadowCompanion, m_depthCompanion;
    int32_t m_queueIndex = 0;
    bool m_needsRebind = true;
    int32_t m_instanceStride = 0;
    IShaderData* m_shaderData = nullptr;
    int32_t m_priority = 1;
};

// The whole file from fs (null: the root), read with shared reading; a file over limit bytes is
// left unread and reported through tooBig.
QAR::ErrorCat ReadShaderFile(QAR::IFileSystem* fs, const char* path, std::string& out, uint32_t limit = UINT32_MAX,
                             bool* tooBig = nullptr);

// The textures the render flags put in place of a material's diffuse map (the black one is kept
// with them and used by none); the engine sets them at start and -1 at its end, each time with a
// new texture manager, so the marble texture's id is forgotten then too.
void SetDiffuseOverrideTextures(int32_t disabled, int32_t black, int32_t red, int32_t green);
int32_t GetDisabledDiffuseTexture();
// The engine's linear-depth texture effects read as "LinearDepthMap"; null when there is none.
void SetLinearDepthTexture(D3D9::IBaseTexture* texture);
D3D9::IBaseTexture* GetLinearDepthTexture();
// A texture that, while set, stands in for the textures a debug view replaces (the terrain's
// occlusion map among them); null when no override is active. Not owned: whoever sets it clears
// it before the texture goes.
void SetDebugTextureOverride(D3D9::IBaseTexture* texture);
D3D9::IBaseTexture* GetDebugTextureOverride();

// The device every effect is made on; set by the engine before the first shader.
void InitShaderGlobals(D3D9::IDevice* device);
// Advanced by every release of an effect: render operations compare it to know their cached
// handles are stale.
uint32_t GetShaderChangeCounter();
// Advanced when the shaders are to be made again (a reload, a new shadow-map depth mode): the
// terrain renderer rebuilds its effects when it changes.
uint32_t GetShaderReloadCounter();
void AdvanceShaderReloadCounter();

// The compiler's include handler: names resolve against the folder of the including file, inside
// the file system's root.
class ShaderInclude final : public D3D9::IEffectInclude {
public:
    // folder: the effect's folder, with its trailing '/'.
    explicit ShaderInclude(std::string folder);
    ~ShaderInclude();
    D3D9::Result Open(D3D9::IncludeType type, const char* name, const void* parentData, const void*& data,
                      uint32_t& bytes) override;
    D3D9::Result Close(const void* data) override;

    static constexpr size_t kMaxPath = 500;  // with the terminator

private:
    std::vector<std::string> m_folders;
    std::vector<std::unique_ptr<char[]>> m_buffers;
};

// One ZQ_Shader message: headline ": " effect file and the key's text form, then the compiler's
// lines with every file named by its path on disk (the effect's own source by the effect file).
void LogShaderErrors(const std::string& output, const char* headline, const char* file, const char* folder,
                     const ShaderDesc& desc);

}  // namespace ZQ
