// Terrain types as the terrain passes draw them: one texture record per type, the parameter
// block every terrain effect binds, and the shader variants of the type, baked, shadow and debug
// passes, cached by the features they were built for. A type variant that cannot be built draws
// with the terrain's own fallback effect.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Platform/D3D9/d3dMath.h"
#include "QAR/crRefCounted.h"
#include "ZQ/Shader/reShader.h"
#include "ZQ/Shader/reShaderKey.h"
#include "ZQ/Terrain/trTerrainSource.h"

namespace D3D9 {
class IBaseTexture;
}

namespace ZQ {

class IShaderCache;

inline constexpr const char* kTerrainEffectFile = "shaders/ZQ/terrain.fx";
inline constexpr const char* kTerrainMiscEffectFile = "shaders/ZQ/terrainMisc.fx";
inline constexpr const char* kTerrainErrorEffectFile = "shaders/ZQ/TerrainError.fx";

namespace TerrainFeature {
constexpr uint32_t NORMALMAP = 0x2, GLOSSMAP = 0x8, AO = 0x20, ENVMAP = 0x200, SPECPOWER = 0x1000,
                   SELFILLUM = 0x40000, VERTICAL = 0x80000, SPLAT = 0x100000, LOD = 0x400000, BAKED = 0x800000,
                   RT_SHADOWMAP = 0x10000000;
}

// The textures and drawing values of one terrain type (texture ids -1: none).
struct TerrainTypeRecord {
    int32_t diffuse = -1, normal = -1, gloss = -1, envmap = -1;
    float tiles = 0;
    int32_t angle = 0;
    uint8_t zero = 0;
    uint8_t loaded = 0;
    uint8_t preDrawnTerrain = 0;
    D3D9::Vec4 specular{0, 0, 0, 0};
    // The type the record was filled from (the variants and bindings read its flags).
    TerrainTypeInfo type;
    // The realm's own pre-drawn images were loaded into the ids (once per record).
    uint8_t preDrawnLoaded = 0;
};

// The type textures the records hold now.
int32_t GetLoadedTypeTextureCount();
// Fills the record from the type unless it is loaded and force is false.
void LoadTypeRecord(const TerrainTypeInfo& type, TerrainTypeRecord& record, bool force);
// Releases the record's texture ids and clears it.
void ResetTypeRecord(TerrainTypeRecord& record);
// A type drawn from the realm's own images: "terrain.diff.tga", "terrain.norm.tga" and
// "terrain.gloss.tga" of the realm folder take the place of its diffuse, normal and gloss
// textures, once per record (the ids they replace are released).
void LoadPreDrawnTextures(TerrainTypeRecord& record, const std::string& realmFolder);
// ARGB to (R, G, B, A) / 255.
D3D9::Vec4 SpecularColourOf(uint32_t argb);

// What the type's variant uses: a normal map, and the specular mode (1 gloss map, 2 colour,
// 3 colour with power, 0 none).
bool TypeUsesNormalMap(const TerrainTypeInfo& type);
bool TypeUsesGlossMap(const TerrainTypeInfo& type);
int32_t TypeSpecularMode(const TerrainTypeInfo& type);
int32_t TypeShaderCacheIndex(const TerrainTypeInfo& type, bool splatLayer, bool shadowed);
ShaderDesc TypeShaderDesc(const TerrainTypeInfo& type, bool splatLayer, bool shadowed);
ShaderDesc BakedShaderDesc(bool lod, bool shadowed);
// Shadow maps are drawn (zq.Shadowmap on, not on the oldest hardware path).
bool TerrainShadowMapsActive();

// The parameters of the terrain effects, in the order they are looked up.
namespace TeParam {
enum : uint32_t {
    DiffuseMap, SplatMap, NormalMap, GlossMap, IsoMap, PatchInfo, AngleInfo, SplatCoef, BakedData, InvWorldSize,
    DebugInfo, THeightFogCoef, SplatRemap, AOMap, EnvMap, NoiseMap, SpecularColor, Count
};
}
extern const char* const kTeParamNames[TeParam::Count];

// The parameter block of the terrain effects; owned by its shader.
class TeShaderData final : public IShaderData {
public:
    void Bind(Shader* shader) override;
    bool IsOwnedByShader() const override { return true; }
    D3D9::EffectHandle Handle(uint32_t param) const { return m_handles[param]; }

private:
    std::array<D3D9::EffectHandle, TeParam::Count> m_handles{};
};

// Setting a parameter the effect lacks does nothing.
bool TeHasParam(const Shader& shader, uint32_t param);
void TeSetVector(Shader& shader, uint32_t param, const D3D9::Vec4& value);
void TeSetFloat(Shader& shader, uint32_t param, float value);
void TeSetTexture(Shader& shader, uint32_t param, D3D9::IBaseTexture* texture);
// The value a vector parameter holds (tests read what a pass set); zero when it has none.
D3D9::Vec4 TeGetVector(const Shader& shader, uint32_t param);

// The cached variants; device thread only. Each request goes to the engine's shader cache.
class TerrainShaders {
public:
    Shader* GetTypeShader(const TerrainTypeInfo& type, bool splatLayer, bool reflectionView);
    Shader* GetBakedShader(bool lod, bool nearFlag, bool reflectionView);
    Shader* GetShadowShader();
    Shader* GetDebugShader();
    // Both variant tables; ReleaseAll also the shadow and debug variants.
    void ReleaseTerrainShaders();
    void ReleaseAll();

    static constexpr int32_t kTypeEntries = 4096, kBakedEntries = 128;

private:
    struct Entry {
        QAR::RCPtr<Shader> shader;
        bool shadowState = false;
        int32_t detailNear = 0;
    };
    Shader* Request(const char* file, const ShaderDesc& desc, bool withFallback);
    std::vector<Entry> m_types = std::vector<Entry>(kTypeEntries);
    std::vector<Entry> m_baked = std::vector<Entry>(kBakedEntries);
    QAR::RCPtr<Shader> m_shadow, m_debug;
};

}  // namespace ZQ
