// Materials: defaults, copies, the shader variant of a set of render flags, and the manager of the
// loaded material sets.
#include "ZQ/Shader/reMaterial.h"

#include <algorithm>
#include <cmath>

#include "QAR/crDebug.h"
#include "QAR/fsUtil.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Shader/reShaderCache.h"

namespace ZQ {

namespace {

// Eight bits that hold the instance count less one: four instances are stored as 3, and zero means
// the material is drawn singly.
constexpr uint32_t kMaxInstMask = 0xFFu << ShaderGeometry::MaxInstShift;
constexpr uint32_t kColorization = 0x800;
constexpr uint32_t kNormalMapBits = 0x2 | 0x4;

// Render flags of the drawing render object that ask for a variant.
namespace VariantRequest {
// AnyVariant is the gate VariantFlags tests first. ShadowA and the flat bits are not in it, so on
// their own they give variant 0.
constexpr uint32_t AnyVariant = 0x392, Red = 0x2, ShadowA = 0x4, ShadowB = 0x10, Stipple = 0x80;
// A two-bit field, compared as a whole: 0x30000 does not count as Flat.
constexpr uint32_t FlatMask = 0x30000, Flat = 0x10000;
}  // namespace VariantRequest

namespace Variant {
constexpr uint16_t Shadow = 0x2, Stipple = 0x4, Red = 0x8, FlatNM = 0x10;
}

// Null when there is no cache or the cache has no shader to give. The result carries no reference
// of its own, so it must not outlive the cache's entry.
Shader* CacheShader(const TShaderKey& key, const ShaderDesc& desc) {
    IShaderCache* cache = GetEngineShaderCache();
    QAR::RCPtr<Shader> shader;
    if (!cache || !cache->GetShader(shader, key.file, desc, IsDeviceThread())) return nullptr;
    return shader.Get();  // the cache keeps it alive
}

}  // namespace

// The ids have no initialiser in the class, and ReleaseTextures hands them to the texture manager,
// so they must start as kNoTexture.
Material::Material() {
    for (TextureId& t : textures) t = kNoTexture;
}

// The name and the effect file stay, so HasShader answers as before; only the words of the key are
// emptied. Sub-materials are released before the vector is cleared because destroying a Material
// does not give its texture ids back.
void Material::ReleaseTextures() {
    if (TextureManager* manager = TextureManager::Get())
        for (TextureId& t : textures) manager->ReleaseTextureAndClear(t);
    // Covers the case without a texture manager, where the loop above did not run.
    for (TextureId& t : textures) t = kNoTexture;
    key.desc = ShaderDesc{};
    for (Material& sub : subMaterials) sub.ReleaseTextures();
    subMaterials.clear();
}

void Material::Assign(const Material& source) {
    if (&source == this) return;
    // This also destroys the present sub-materials, so source must not be one of them.
    ReleaseTextures();
    std::copy(std::begin(source.textures), std::end(source.textures), std::begin(textures));
    name = source.name;
    key = source.key;
    flags = source.flags;
    opacity = source.opacity;
    instanceCount = source.instanceCount;
    scrollPeriod = source.scrollPeriod;
    carried = source.carried;
    blendMode = source.blendMode;
    carriedValue = source.carriedValue;
    std::copy(std::begin(source.uvRect), std::end(source.uvRect), std::begin(uvRect));
    noStreaming = source.noStreaming;
    // ReleaseTextures left the vector empty, so these are fresh default materials. They are filled
    // one by one because Material has no copy constructor.
    subMaterials.resize(source.subMaterials.size());
    for (size_t i = 0; i < subMaterials.size(); ++i) subMaterials[i].Assign(source.subMaterials[i]);
}

// Examples: 0x82 gives Stipple | Red = 0xC; 0x14 gives Shadow = 0x2, since both shadow bits are
// needed; 0x4 alone fails the gate and gives 0.
uint16_t Material::VariantFlags(uint32_t f) const {
    using namespace VariantRequest;
    if (!(f & AnyVariant)) return 0;
    uint16_t v = 0;
    if (f & Stipple) v |= Variant::Stipple;
    if ((f & ShadowA) && (f & ShadowB)) v |= Variant::Shadow;
    if (f & Red) v |= Variant::Red;
    // The flat variant is asked for only when the material has a normal map feature; otherwise the
    // key stays that of the ordinary shader.
    if ((f & FlatMask) == Flat && (key.desc.features & kNormalMapBits)) v |= Variant::FlatNM;
    return v;
}

// The key is built in a copy: materials are read by the building and the device thread at once.
Shader* Material::GetShader(uint32_t renderFlags) const {
    ShaderDesc desc = key.desc;
    desc.variant = VariantFlags(renderFlags);
    // Clearing the instance bits makes this key differ from the one GetInstancedShader builds, so
    // the cache can tell the two shaders apart.
    desc.geometry &= ~kMaxInstMask;
    return CacheShader(key, desc);
}

bool Material::GetInstancedShader(uint32_t renderFlags, Shader*& out) const {
    out = nullptr;
    if (!AllowsInstancing()) return false;
    ShaderDesc desc = key.desc;
    desc.variant = VariantFlags(renderFlags);
    Shader* shader = CacheShader(key, desc);
    // The key asks for instances, but the shader itself has the last word: one that supports a
    // single instance is refused here.
    if (!shader || shader->GetInstancesSupported() <= 1) return false;
    out = shader;
    return true;
}

bool Material::AllowsInstancing() const {
    return (key.desc.geometry & kMaxInstMask) && !(key.desc.features & kColorization);
}

// The key bits and the count are reset together so that they agree; AllowsInstancing is false from
// then on.
void Material::DisableInstancing() {
    key.desc.geometry &= ~kMaxInstMask;
    instanceCount = 1;
}

void Material::GetUVRect(float out[4]) const { std::copy(std::begin(uvRect), std::end(uvRect), out); }

// Bits are only added, so a merge cannot switch off a feature the material already has. The
// variant, hardware and extras parts of the key are left alone.
void Material::MergeKey(QAR::StrID file, const ShaderDesc& desc) {
    key.file = file;
    key.desc.features |= desc.features;
    key.desc.geometry |= desc.geometry;
}

// ---- The manager ----

MaterialManager::~MaterialManager() {
    // Texture ids are given back by hand here, since Material has no destructor that would do it.
    for (auto& set : m_sets)
        for (auto it = set->materials.rbegin(); it != set->materials.rend(); ++it) it->ReleaseTextures();
}

void MaterialManager::LoadBinaryMaterials() {
    std::vector<std::string> files;
    if (QAR::ErrorCat err = QAR::FSListFiles("Materials", files, "*.mtlbin")) {
        QAR_LOG(QAR::Cat::Debug, "No binary materials in Materials/: %s", err.Text());
        return;
    }
    for (const std::string& file : files) {
        auto set = std::make_unique<MaterialSet>();
        if (QAR::ErrorCat err = LoadMaterialsFile(*set, file.c_str())) {
            // The slot holds the detailed message for this thread; when it is missing or empty,
            // the text of the error category is logged in its place.
            const char* detail = QAR::FindThreadErrorSlot();
            QAR_LOG(QAR::Cat::Debug, "Failed loading binary materials from %s", file.c_str());
            QAR_LOG(QAR::Cat::Debug, "%s", detail && *detail ? detail : err.Text());
            continue;
        }
        // Only complete sets get in. Each set has its own allocation, so pointers returned by
        // FindMaterial stay valid when m_sets grows.
        m_sets.push_back(std::move(set));
    }
}

Material* MaterialManager::FindMaterial(const char* name) {
    if (!name) return nullptr;
    uint32_t index = 0;
    // The index found needs no range check here: the loader refuses a set whose name index points
    // past its records.
    for (auto& set : m_sets)
        if (QAR::StringIndexFind(set->index, name, &index)) return &set->materials[index];
    return nullptr;
}

// A member of the texture manager, defined beside the materials it reads so that the textures
// below need not know what a material is.
void TextureManager::RequestMaterialTextures(const Material* material, float priority) {
    if (!material || !m_streaming.load()) return;
    struct Share {
        uint32_t slot;
        float weight;
        const QAR::LuaInt* off;
    };
    // Weights of the texture slots relative to the material's priority. A non-zero value of the
    // variable in the last column leaves that slot out; null means it cannot be switched off.
    static const Share kShares[] = {
        {ShaderTexture::Diffuse, 1.0f, nullptr},
        {ShaderTexture::Normal, 0.8f, nullptr},
        {ShaderTexture::Gloss, 0.5f, &Vars::zq_DisableGlossDtm},
        {ShaderTexture::Colorization, 0.9f, nullptr},
        {ShaderTexture::EnvMask, 0.9f, &Vars::zq_DisableEnvMaskDtm},
        {ShaderTexture::AO, 1.2f, &Vars::zq_DisableAODtm},
        {ShaderTexture::SI, 0.7f, &Vars::zq_DisableSIDtm},
    };
    // The absolute value keeps a negative scale from turning the priority round. Priority 10 with
    // scale -0.5 gives base 5, hence 5 for Diffuse, 4 for Normal and 6 for AO.
    const float base = priority * std::fabs(material->perUseScale);
    for (const Share& s : kShares) {
        const TextureId id = material->textures[s.slot];
        if (id != kNoTexture && !(s.off && s.off->Get())) RequestTexturePriority(id, s.weight * base);
    }
}

}  // namespace ZQ
