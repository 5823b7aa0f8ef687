/*
 * Turns a terrain type's description into what a draw needs: loaded textures, a shader variant and
 * the effect parameters. LoadTypeRecord fills a record and keeps a copy of the description;
 * GetTypeShader reduces the same flags to a table index and, on a miss, to a ShaderDesc that
 * Request takes to the engine's shader cache. Request also attaches the parameter block, without
 * which the TeSet functions do nothing. A new type flag has to enter both the index and the
 * ShaderDesc.
 */
#include "ZQ/Terrain/trTerrainTypes.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "Platform/D3D9/d3dEffect.h"
#include "QAR/crString.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Texture/txTexture.h"

namespace ZQ {

namespace {

std::atomic<int32_t> g_loadedTypeTextures{0};

// Returns -1 for an empty name, a missing manager or a failed load, and counts just the loads that
// gave an id. ReleaseTypeTexture skips -1 in the same way, which keeps the counter balanced.
int32_t LoadTypeTexture(const std::string& name) {
    TextureManager* textures = TextureManager::Get();
    if (name.empty() || !textures) return -1;
    const int32_t id = textures->LoadTexture(1, name.c_str());
    if (id != -1) g_loadedTypeTextures.fetch_add(1, std::memory_order_relaxed);
    return id;
}

void ReleaseTypeTexture(int32_t& id) {
    if (id == -1) return;
    if (TextureManager* textures = TextureManager::Get()) textures->ReleaseTexture(id);
    g_loadedTypeTextures.fetch_sub(1, std::memory_order_relaxed);
    id = -1;
}

}  // namespace

// The position in this list is the TeParam value: Bind looks up entry i and stores its handle at
// i, so both lists have to change together.
const char* const kTeParamNames[TeParam::Count] = {
    "DiffuseMap", "SplatMap",     "NormalMap",      "GlossMap",   "IsoMap", "PatchInfo", "AngleInfo",  "SplatCoef",
    "BakedData",  "InvWorldSize", "DebugInfo",      "THeightFogCoef", "SplatRemap", "AOMap", "EnvMap", "NoiseMap",
    "SpecularColor",
};

int32_t GetLoadedTypeTextureCount() { return g_loadedTypeTextures.load(std::memory_order_relaxed); }

D3D9::Vec4 SpecularColourOf(uint32_t argb) {
    return D3D9::Vec4{float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
                      float(argb & 0xFF) / 255.0f, float((argb >> 24) & 0xFF) / 255.0f};
}

// The ids are released before the record is overwritten, since the assignment would lose them.
// Clearing preDrawnLoaded with the rest lets LoadPreDrawnTextures work on the record again.
void ResetTypeRecord(TerrainTypeRecord& record) {
    for (int32_t* id : {&record.diffuse, &record.normal, &record.gloss, &record.envmap}) ReleaseTypeTexture(*id);
    record = TerrainTypeRecord{};
}

void LoadTypeRecord(const TerrainTypeInfo& type, TerrainTypeRecord& record, bool force) {
    if (!force && record.loaded) return;
    ResetTypeRecord(record);
    record.diffuse = LoadTypeTexture(type.diffuse);
    record.normal = LoadTypeTexture(type.normal);
    record.gloss = LoadTypeTexture(type.specular);
    record.envmap = LoadTypeTexture(type.envmap);
    // NaN tiling counts as none.
    record.tiles = std::isnan(type.tiles) ? 0.0f : std::clamp(type.tiles, 0.0f, 40.0f);
    // Held, not wrapped: 450 becomes 360, and -90 becomes 0.
    record.angle = std::clamp(type.angle, 0, 360);
    record.zero = 0;
    record.preDrawnTerrain = type.preDrawnTerrain ? 1 : 0;
    record.specular = SpecularColourOf(type.specularColor);
    record.type = type;
    record.loaded = 1;
}

void LoadPreDrawnTextures(TerrainTypeRecord& record, const std::string& realmFolder) {
    if (record.preDrawnLoaded) return;
    // Set before loading, so a realm without these files is tried once and not on every call. A
    // file that fails to load leaves its id at -1, because the type's own texture was released
    // first.
    record.preDrawnLoaded = 1;
    const std::pair<int32_t*, const char*> files[] = {
        {&record.diffuse, "terrain.diff.tga"}, {&record.normal, "terrain.norm.tga"}, {&record.gloss, "terrain.gloss.tga"}};
    for (const auto& [id, file] : files) {
        ReleaseTypeTexture(*id);
        *id = LoadTypeTexture(QAR::PathJoin(realmFolder, file));
    }
}

bool TypeUsesNormalMap(const TerrainTypeInfo& type) {
    return !type.normal.empty() && type.normalmapImportance >= Vars::zq_TerrainNormalmapImportance.Get();
}

bool TypeUsesGlossMap(const TerrainTypeInfo& type) {
    return !type.specular.empty() && type.specularmapImportance >= Vars::zq_TerrainSpecularmapImportance.Get();
}

// The order decides: a gloss map in use wins over the colour, and any alpha wins over plain RGB.
// 0x00FFFFFF gives 2 and 0x10000000 gives 3; a type whose gloss map falls below the importance
// setting goes on to the colour tests.
int32_t TypeSpecularMode(const TerrainTypeInfo& type) {
    if (TypeUsesGlossMap(type)) return 1;
    if (type.specularColor & 0xFF000000u) return 3;
    if (type.specularColor & 0x00FFFFFFu) return 2;
    return 0;
}

// Packs the choices as a mixed-radix number: splat layer 1, vertical 2, normal map 4, specular
// mode times 8, selfillum 32, envmap 64, noAO 128, shadowed 256. A shadowed splat layer with a
// normal map and mode 2 gives 1 + 4 + 16 + 256 = 277; the largest value, 511, lies inside the 4096
// entries.
int32_t TypeShaderCacheIndex(const TerrainTypeInfo& type, bool splatLayer, bool shadowed) {
    const int32_t envmap = type.envmap.empty() ? 0 : 1;
    return int32_t(splatLayer) +
           2 * (int32_t(type.vertical) +
                2 * (int32_t(TypeUsesNormalMap(type)) +
                     2 * (TypeSpecularMode(type) +
                          4 * (int32_t(type.selfillum) + 2 * (envmap + 2 * (int32_t(type.noAO) + 2 * int32_t(shadowed)))))));
}

ShaderDesc TypeShaderDesc(const TerrainTypeInfo& type, bool splatLayer, bool shadowed) {
    ShaderDesc desc;
    if (shadowed) desc.variant |= ShaderVariant::SHADOW;
    if (splatLayer) desc.features |= TerrainFeature::SPLAT;
    if (type.vertical) desc.features |= TerrainFeature::VERTICAL;
    if (TypeUsesNormalMap(type)) desc.features |= TerrainFeature::NORMALMAP;
    switch (TypeSpecularMode(type)) {
        case 1: desc.features |= TerrainFeature::GLOSSMAP; break;
        case 2: desc.extras = QAR::StrID("|SPECCOLOR"); break;
        case 3:
            desc.features |= TerrainFeature::SPECPOWER;
            desc.extras = QAR::StrID("|SPECCOLOR");
            break;
        default: break;
    }
    if (!type.envmap.empty()) desc.features |= TerrainFeature::ENVMAP;
    if (type.selfillum) desc.features |= TerrainFeature::SELFILLUM;
    if (!type.noAO && Vars::zq_ForceTerrainAmbientOcclusionOff.Get() == 0) desc.features |= TerrainFeature::AO;
    return desc;
}

ShaderDesc BakedShaderDesc(bool lod, bool shadowed) {
    ShaderDesc desc;
    desc.features = lod ? (TerrainFeature::BAKED | TerrainFeature::LOD | TerrainFeature::NORMALMAP)
                        : TerrainFeature::BAKED;
    // GetBakedShader passes the near flag without asking whether shadow maps are on, so the test
    // is made here.
    if (shadowed && TerrainShadowMapsActive()) desc.variant |= ShaderVariant::SHADOW;
    if (Vars::zq_ForceTerrainAmbientOcclusionOff.Get() == 0) desc.features |= TerrainFeature::AO;
    if (Vars::zq_TerrainBakedDetailNear.Get() != 0) desc.extras = QAR::StrID("|DETAIL_NEAR");
    return desc;
}

bool TerrainShadowMapsActive() {
    return Vars::zq_Shadowmap.Get() != 0 && (GetShaderHardwareFlags() & 0x6) != ShaderHardware::GPU_DX81;
}

// ---- parameter block ----

void TeShaderData::Bind(Shader* shader) {
    D3D9::IEffect* effect = shader ? shader->GetEffect() : nullptr;
    for (uint32_t i = 0; i < TeParam::Count; ++i)
        m_handles[i] = effect ? effect->GetParameterByName(D3D9::EffectHandle{}, kTeParamNames[i]) : D3D9::EffectHandle{};
}

namespace {

D3D9::EffectHandle TeHandle(const Shader& shader, uint32_t param) {
    // The cast fails on a shader that carries another kind of data block, and the caller then gets
    // an empty handle. param must be below TeParam::Count, as Handle indexes its array directly.
    const auto* data = dynamic_cast<const TeShaderData*>(shader.GetShaderData());
    return data && shader.GetEffect() ? data->Handle(param) : D3D9::EffectHandle{};
}

}  // namespace

bool TeHasParam(const Shader& shader, uint32_t param) { return bool(TeHandle(shader, param)); }

void TeSetVector(Shader& shader, uint32_t param, const D3D9::Vec4& value) {
    if (D3D9::EffectHandle h = TeHandle(shader, param)) (void)ZQ_CHECK(shader.GetEffect()->SetVector(h, value));
}

void TeSetFloat(Shader& shader, uint32_t param, float value) {
    if (D3D9::EffectHandle h = TeHandle(shader, param)) (void)ZQ_CHECK(shader.GetEffect()->SetFloat(h, value));
}

void TeSetTexture(Shader& shader, uint32_t param, D3D9::IBaseTexture* texture) {
    if (D3D9::EffectHandle h = TeHandle(shader, param)) shader.SetTexture(texture, h);
}

D3D9::Vec4 TeGetVector(const Shader& shader, uint32_t param) {
    D3D9::Vec4 v{0, 0, 0, 0};
    // Zeroed again on failure, since a failed read may have written part of v.
    if (D3D9::EffectHandle h = TeHandle(shader, param))
        if (D3D9::Failed(shader.GetEffect()->GetValue(h, &v, sizeof v))) v = D3D9::Vec4{0, 0, 0, 0};
    return v;
}

// ---- variants ----

Shader* TerrainShaders::Request(const char* file, const ShaderDesc& desc, bool withFallback) {
    IShaderCache* cache = GetEngineShaderCache();
    if (!cache) return nullptr;
    QAR::RCPtr<Shader> shader;
    // The error shader name belongs to the whole cache, so it is swapped for this one request and
    // put back whether the request succeeds or not.
    const QAR::StrID previous = cache->GetErrorShaderName();
    if (withFallback) cache->SetErrorShaderName(QAR::StrID(kTerrainErrorEffectFile));
    const bool found = cache->GetShader(shader, QAR::StrID(file), desc, true);
    if (withFallback) cache->SetErrorShaderName(previous);
    if (!found || !shader) return nullptr;
    // A shader that already carries a block keeps it; a new block becomes the shader's property,
    // so nothing here deletes it.
    if (!shader->GetShaderData()) shader->SetShaderData(new TeShaderData);
    return shader.Get();
}

Shader* TerrainShaders::GetTypeShader(const TerrainTypeInfo& type, bool splatLayer, bool reflectionView) {
    const bool active = TerrainShadowMapsActive();
    const bool shadowed = active && !reflectionView;
    Entry& entry = m_types[size_t(TypeShaderCacheIndex(type, splatLayer, shadowed))];
    // shadowed stays false for reflection views, so the index alone would not show a switch of the
    // shadow setting; shadowState does. A failed request leaves the entry empty and is tried again
    // at the next call.
    if (entry.shader && entry.shadowState == active) return entry.shader.Get();
    entry.shader = Request(kTerrainEffectFile, TypeShaderDesc(type, splatLayer, shadowed), true);
    entry.shadowState = active;
    return entry.shader.Get();
}

Shader* TerrainShaders::GetBakedShader(bool lod, bool nearFlag, bool reflectionView) {
    const bool active = TerrainShadowMapsActive();
    const bool shadowed = nearFlag && !reflectionView;
    const int32_t detail = Vars::zq_TerrainBakedDetailNear.Get();
    // Yields 0, 1, 4 or 5. The shadow state and the detail setting shape the ShaderDesc but are
    // not in the index, so the entry keeps both and is requested again when either changes.
    Entry& entry = m_baked[size_t(int32_t(lod) + 4 * int32_t(shadowed))];
    if (entry.shader && entry.shadowState == active && entry.detailNear == detail) return entry.shader.Get();
    entry.shader = Request(kTerrainEffectFile, BakedShaderDesc(lod, shadowed), false);
    entry.shadowState = active;
    entry.detailNear = detail;
    return entry.shader.Get();
}

Shader* TerrainShaders::GetShadowShader() {
    if (!m_shadow) {
        ShaderDesc desc;
        desc.features = TerrainFeature::RT_SHADOWMAP;
        m_shadow = Request(kTerrainMiscEffectFile, desc, false);
    }
    return m_shadow.Get();
}

Shader* TerrainShaders::GetDebugShader() {
    if (!m_debug) {
        ShaderDesc desc;
        desc.extras = QAR::StrID("|RENDER_DEBUG");
        m_debug = Request(kTerrainMiscEffectFile, desc, false);
    }
    return m_debug.Get();
}

void TerrainShaders::ReleaseTerrainShaders() {
    // Entries are emptied in place: the getters index the tables without a range check, so their
    // size must stay.
    for (Entry& e : m_types) e = Entry{};
    for (Entry& e : m_baked) e = Entry{};
}

void TerrainShaders::ReleaseAll() {
    ReleaseTerrainShaders();
    m_shadow = nullptr;
    m_debug = nullptr;
}

}  // namespace ZQ
