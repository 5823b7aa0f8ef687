// Materials: how a surface is drawn (seven textures, the effect and its key, a few factors, the
// part of its textures it uses), loaded once from the binary material sets of "Materials/" and
// found by name. Render objects keep pointers to them and ask them for the shader variant that
// matches their render flags; that choice is the one place where material flags become a key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QAR/crError.h"
#include "QAR/crStrID.h"
#include "QAR/fsBlockStream.h"
#include "ZQ/Shader/reShader.h"
#include "ZQ/Shader/reShaderKey.h"
#include "ZQ/Texture/txTexture.h"

namespace ZQ {

// Material flag bits read here; the rest belong to the mesh render objects.
namespace MaterialFlag {
constexpr uint32_t AlphaTest = 0x2, MaskedCM = 0x4000;
constexpr uint32_t Default = 10;
}  // namespace MaterialFlag

class Material {
public:
    Material();
    Material(Material&&) = default;
    Material& operator=(Material&&) = default;
    Material(const Material&) = delete;  // Assign copies, and says what it leaves out
    Material& operator=(const Material&) = delete;

    // Releases the texture ids, empties the key's words and frees the sub-materials.
    void ReleaseTextures();
    // Every member but the per-use scale; texture ids are copied without references. Nothing
    // when source is this material.
    void Assign(const Material& source);

    // The key's variant word for the render flags of the drawing render object.
    uint16_t VariantFlags(uint32_t renderFlags) const;
    // The single-drawing shader of the variant; made only when called on the device thread.
    Shader* GetShader(uint32_t renderFlags) const;
    // The instanced shader of the variant, when the material allows instancing (MAX_INST, no
    // colorization) and the shader draws more than one instance; else false with out null.
    bool GetInstancedShader(uint32_t renderFlags, Shader*& out) const;
    // The material asks for instancing (MAX_INST) and has no colorization.
    bool AllowsInstancing() const;
    void DisableInstancing();
    bool HasShader() const { return !key.file.IsEmpty(); }
    void GetUVRect(float out[4]) const;
    // Sets the effect file and adds the description's features and geometry to the material's.
    void MergeKey(QAR::StrID file, const ShaderDesc& desc);
    // Fills this (default) material from one file record of kMaterialRecordSize bytes whose texts
    // are offsets into strings; false, with nothing loaded, when a text lies outside strings or
    // the record has no name.
    bool ResolveFromFile(const uint8_t* record, std::string_view strings);

    TextureId textures[ShaderTexture::Count];
    QAR::StrID name;
    TShaderKey key;  // the variant word is filled per request, the hardware word by the cache
    uint32_t flags = MaterialFlag::Default;
    int32_t opacity = 100;
    int32_t instanceCount = 1;
    int32_t scrollPeriod = 0;  // texture-scroll period in ms; 0 none (the static meshes' "TexOffset")
    int32_t carried = 0;       // read by the mesh render objects
    // How the surface blends: 0 none, 1 "Blend", 2 "Additive", 3 "Premultiplied", 4 "2pass".
    int32_t blendMode = 0;
    uint32_t carriedValue = 0;
    float uvRect[4] = {0.0f, 0.0f, 1.0f, 1.0f};  // UOffset, VOffset, USize, VSize
    uint8_t noStreaming = 0;
    std::vector<Material> subMaterials;
    float perUseScale = 1.0f;  // per entity state; not copied by Assign
};

// One loaded material set: the name index and the records it indexes.
struct MaterialSet {
    std::vector<uint8_t> indexImage;  // the ".mtlbin" bytes the index views
    QAR::StringIndex index;
    std::vector<Material> materials;
};

class IMaterialManager {
public:
    virtual ~IMaterialManager() = default;
    // Loads every "*.mtlbin" of "Materials/" (not below it); a set that fails is left out and logged.
    virtual void LoadBinaryMaterials() = 0;
    // The material of the first set, in load order, that names it; null when none does.
    virtual Material* FindMaterial(const char* name) = 0;
};

class MaterialManager final : public IMaterialManager {
public:
    ~MaterialManager() override;
    void LoadBinaryMaterials() override;
    Material* FindMaterial(const char* name) override;
    size_t GetSetCount() const { return m_sets.size(); }

private:
    std::vector<std::unique_ptr<MaterialSet>> m_sets;
};

// Reads the set of the ".mtlbin" file at path with its ".materials" and ".strings" companions;
// "Invalid Format" with its detail in the thread's error slot, or the file system's category.
QAR::ErrorCat LoadMaterialsFile(MaterialSet& set, const char* path);
// The same from the three files' bytes (paths name them in messages).
QAR::ErrorCat ParseMaterialSet(MaterialSet& set, std::vector<uint8_t> index, const std::vector<uint8_t>& records,
                               const std::vector<uint8_t>& strings, const char* path);

// The record layout of ".materials" files.
constexpr uint32_t kMaterialRecordSize = 108;
constexpr uint32_t kMaterialsMagic = 0x4D544C53;  // "SLTM"
constexpr uint32_t kMaterialStringsMagic = 0x53545253;  // "SRTS"

}  // namespace ZQ
