/*
 * Checks how a terrain type becomes a shader and a set of loaded textures. The first tests compare
 * the cache index and the shader key computed from a type's features; the next load, reload and
 * reset type records while watching the global texture count. The last ones ask TerrainShaders for
 * variants through the engine's shader cache and tell a real shader from the fallback by its
 * technique names. Console variables take part in the keys, so scopes set them for a stretch of a
 * test.
 */
#include <gtest/gtest.h>

#include "Platform/D3D9/d3dEffect.h"
#include "TerrainDrawFixture.h"
#include "ZQ/Terrain/trTerrainTypes.h"

namespace TerrainTest {
namespace {

using ZQ::TerrainFeature::AO;
using ZQ::TerrainFeature::ENVMAP;
using ZQ::TerrainFeature::GLOSSMAP;
using ZQ::TerrainFeature::NORMALMAP;
using ZQ::TerrainFeature::SELFILLUM;
using ZQ::TerrainFeature::SPECPOWER;
using ZQ::TerrainFeature::SPLAT;
using ZQ::TerrainFeature::VERTICAL;

// One type with the cache slot and the key it must give. `extras` holds defines that have no
// feature bit, such as |SPECCOLOR.
struct VariantCase {
    const char* name;
    ZQ::TerrainTypeInfo type;
    bool splat, shadowed;
    int32_t index;
    uint32_t features;
    const char* extras;
};

// Fills a type with the fields that decide its variant. An empty name means no such map, and the
// importances default to 0, so a case that wants its map to pass a threshold has to give one.
ZQ::TerrainTypeInfo Type(const char* normal, const char* specular, const char* envmap, uint32_t colour, bool vertical,
                         bool selfillum, bool noAO, int32_t normalImportance = 0, int32_t specImportance = 0) {
    ZQ::TerrainTypeInfo t;
    t.diffuse = "d.tga", t.normal = normal, t.specular = specular, t.envmap = envmap;
    t.specularColor = colour;
    t.vertical = vertical, t.selfillum = selfillum, t.noAO = noAO;
    t.normalmapImportance = normalImportance, t.specularmapImportance = specImportance;
    return t;
}

TEST(TerrainTypeVariants, CacheIndexAndKeyFollowTheTypesFeatures) {
    // Both thresholds are 5, and a map counts from that value on: importance 5 keeps the normal
    // map, 4 drops it from the index and from the features.
    ZQTest::IntVarScope normalImportance(ZQ::Vars::zq_TerrainNormalmapImportance, 5);
    ZQTest::IntVarScope specImportance(ZQ::Vars::zq_TerrainSpecularmapImportance, 5);
    // The index is a sum of bits: 1 splat, 2 vertical, 4 normal map, 8 and 16 the specular mode,
    // 32 self-illumination, 64 envmap, 128 no ambient occlusion, 256 shadowed. The specular mode
    // is 1 for a gloss map, 2 for a colour with zero alpha and 3 for a colour with alpha, hence 8,
    // 16 and 24. "everything" adds up to 1 + 2 + 4 + 24 + 32 + 64 + 128 + 256 = 511, the highest
    // slot.
    const VariantCase cases[] = {
        {"plain", Type("", "", "", 0, false, false, true), false, false, 128, 0, ""},
        {"plain splat with AO", Type("", "", "", 0, false, false, false), true, false, 1, SPLAT | AO, ""},
        {"vertical", Type("", "", "", 0, true, false, true), false, false, 2 + 128, VERTICAL, ""},
        {"normal map important enough", Type("n.tga", "", "", 0, false, false, true, 5), false, false, 4 + 128,
         NORMALMAP, ""},
        {"normal map too unimportant", Type("n.tga", "", "", 0, false, false, true, 4), false, false, 128, 0, ""},
        {"gloss map", Type("", "s.tga", "", 0, false, false, true, 0, 9), false, false, 8 + 128, GLOSSMAP, ""},
        {"colour", Type("", "", "", 0x00102030, false, false, true), false, false, 16 + 128, 0, "|SPECCOLOR"},
        // A specular map of too low importance with a coloured alpha: the colour with power.
        {"power", Type("", "s.tga", "", 0x80FFFFFF, false, false, true, 0, 1), false, false, 24 + 128, SPECPOWER,
         "|SPECCOLOR"},
        {"self-illuminated", Type("", "", "", 0, false, true, true), false, false, 32 + 128, SELFILLUM, ""},
        {"envmap", Type("", "", "e.dds", 0, false, false, true), false, false, 64 + 128, ENVMAP, ""},
        {"shadowed", Type("", "", "", 0, false, false, true), false, true, 256 + 128, 0, ""},
        {"everything", Type("n.tga", "", "e.dds", 0x80FFFFFF, true, true, true, 9), true, true, 511,
         SPLAT | VERTICAL | NORMALMAP | SPECPOWER | ENVMAP | SELFILLUM, "|SPECCOLOR"},
    };
    for (const VariantCase& c : cases) {
        EXPECT_EQ(ZQ::TypeShaderCacheIndex(c.type, c.splat, c.shadowed), c.index) << c.name;
        const ZQ::ShaderDesc desc = ZQ::TypeShaderDesc(c.type, c.splat, c.shadowed);
        EXPECT_EQ(desc.features, c.features) << c.name;
        EXPECT_EQ(desc.extras, QAR::StrID(c.extras)) << c.name;
        EXPECT_EQ(desc.variant, c.shadowed ? ZQ::ShaderVariant::SHADOW : 0) << c.name;
    }
}

TEST(TerrainTypeVariants, BakedKeys) {
    ZQTest::IntVarScope shadows(ZQ::Vars::zq_Shadowmap, 1);
    ZQTest::IntVarScope detail(ZQ::Vars::zq_TerrainBakedDetailNear, 1);
    const ZQ::ShaderDesc lod = ZQ::BakedShaderDesc(true, false);
    EXPECT_EQ(lod.features, 0xC00002u | AO);
    EXPECT_EQ(lod.extras, QAR::StrID("|DETAIL_NEAR"));
    EXPECT_EQ(lod.variant, 0);
    // Declared only now, so the first key above still carries AO and the second must lose it.
    ZQTest::IntVarScope noAO(ZQ::Vars::zq_ForceTerrainAmbientOcclusionOff, 1);
    const ZQ::ShaderDesc nearShadowed = ZQ::BakedShaderDesc(false, true);
    EXPECT_EQ(nearShadowed.features, ZQ::TerrainFeature::BAKED);
    EXPECT_EQ(nearShadowed.variant, ZQ::ShaderVariant::SHADOW);
}

class TypeRecordTest : public TerrainDrawTest {};

TEST_F(TypeRecordTest, RecordsClampTheirValuesAndCountTheirTextures) {
    // The count is shared by all records, so the checks compare against its value at the start
    // instead of 0.
    const int32_t before = ZQ::GetLoadedTypeTextureCount();
    ZQ::TerrainTypeInfo t = Type("n.tga", "s.tga", "", 0x80FFFFFF, false, false, true);
    t.tiles = -3.0f;
    t.angle = 400;
    ZQ::TerrainTypeRecord record;
    ZQ::LoadTypeRecord(t, record, false);
    // Diffuse, normal and specular maps make three. The empty envmap name loads nothing and leaves
    // -1 in its slot.
    EXPECT_EQ(ZQ::GetLoadedTypeTextureCount(), before + 3);
    // Tiles are held to 0..40 and the angle to 0..360: -3 becomes 0 and 400 becomes 360 here, and
    // the forced load below takes 55 to 40 and -5 to 0.
    EXPECT_EQ(record.tiles, 0.0f);
    EXPECT_EQ(record.angle, 360);
    EXPECT_EQ(record.loaded, 1);
    EXPECT_EQ(record.envmap, -1);
    EXPECT_FLOAT_EQ(record.specular.x, 1.0f);
    // The colour's top byte goes to w: 0x80 / 255 = 128 / 255, about 0.502.
    EXPECT_FLOAT_EQ(record.specular.w, 128.0f / 255.0f);
    EXPECT_NEAR(record.specular.w, 0.502f, 0.0005f);
    // Loaded: nothing happens without force.
    t.tiles = 55.0f;
    t.angle = -5;
    ZQ::LoadTypeRecord(t, record, false);
    EXPECT_EQ(record.tiles, 0.0f);
    ZQ::LoadTypeRecord(t, record, true);
    EXPECT_EQ(record.tiles, 40.0f);
    EXPECT_EQ(record.angle, 0);
    // A forced load gives back the old textures as it takes the new ones, so the count does not
    // grow to six.
    EXPECT_EQ(ZQ::GetLoadedTypeTextureCount(), before + 3);
    ZQ::ResetTypeRecord(record);
    EXPECT_EQ(ZQ::GetLoadedTypeTextureCount(), before);
    EXPECT_EQ(record.diffuse, -1);
}

TEST_F(TypeRecordTest, PreDrawnImagesLoadOncePerRecord) {
    ZQ::TerrainTypeRecord record;
    ZQ::LoadTypeRecord(Type("n.tga", "", "", 0, false, false, true), record, true);
    // Taken after the record has loaded its diffuse and normal maps, so these two are already in
    // the number.
    const int32_t before = ZQ::GetLoadedTypeTextureCount();
    ZQ::LoadPreDrawnTextures(record, "Maps/test/");
    // The name comes back in lower case although the folder was given as "Maps/test/".
    EXPECT_EQ(textures->GetFileName(record.diffuse), "maps/test/terrain.diff.tga");
    EXPECT_EQ(textures->GetFileName(record.gloss), "maps/test/terrain.gloss.tga");
    const int32_t after = ZQ::GetLoadedTypeTextureCount();
    EXPECT_EQ(after, before + 1);  // two replaced, one new
    const int32_t diffuse = record.diffuse;
    ZQ::LoadPreDrawnTextures(record, "Maps/test/");
    EXPECT_EQ(record.diffuse, diffuse);
    EXPECT_EQ(ZQ::GetLoadedTypeTextureCount(), after);
    ZQ::ResetTypeRecord(record);
    // The record holds three textures by now: before + 1 - 3 = before - 2.
    EXPECT_EQ(ZQ::GetLoadedTypeTextureCount(), before - 2);
}

// Counts the requests that reach the engine's cache.
class CountingCache final : public ZQ::IShaderCache {
public:
    // Keeps a reference, so the inner cache must outlive this one.
    explicit CountingCache(ZQ::IShaderCache& inner) : m_inner(inner) {}
    bool GetShader(QAR::RCPtr<ZQ::Shader>& out, QAR::StrID file, const ZQ::ShaderDesc& desc, bool loading) override {
        ++requests;
        // Read before forwarding, since the terrain sets its own error effect just for the request
        // and puts the old name back afterwards; once the call has returned it could no longer be
        // seen.
        lastError = m_inner.GetErrorShaderName();
        return m_inner.GetShader(out, file, desc, loading);
    }
    // Not counted: `requests` stands for calls of GetShader alone.
    bool GetShaderDefault(QAR::RCPtr<ZQ::Shader>& out, QAR::StrID file) override {
        return m_inner.GetShaderDefault(out, file);
    }
    bool UpdateHardwareFlags() override { return m_inner.UpdateHardwareFlags(); }
    QAR::StrID GetErrorShaderName() const override { return m_inner.GetErrorShaderName(); }
    void SetErrorShaderName(QAR::StrID file) override { m_inner.SetErrorShaderName(file); }
    QAR::ErrorCat RefreshIncludeHash() override { return m_inner.RefreshIncludeHash(); }
    void ClearIndexes() override { m_inner.ClearIndexes(); }
    void ReloadAll() override { m_inner.ReloadAll(); }
    QAR::ErrorCat Precompile(const char* ini) override { return m_inner.Precompile(ini); }
    std::unique_ptr<QAR::IProgressiveLoad> CreatePrecacheLoad() override { return m_inner.CreatePrecacheLoad(); }

    int32_t requests = 0;
    QAR::StrID lastError;

private:
    ZQ::IShaderCache& m_inner;
};

TEST_F(TypeRecordTest, VariantsAreSharedAndRebuiltOnlyWhenTheShadowMapTurns) {
    CountingCache counting(*cache);
    // TerrainShaders finds its cache through this global. `counting` is local to the test, so the
    // fixture's cache has to be set again before the end.
    ZQ::SetEngineShaderCache(&counting);
    ZQ::TerrainShaders shaders;
    const ZQ::TerrainTypeInfo a = Type("", "", "", 0, false, false, true), b = a;
    ZQ::Shader* first = shaders.GetTypeShader(a, false, false);
    ASSERT_NE(first, nullptr);
    // `b` is a separate object with equal contents: the variant depends on the features and not on
    // the type's address, so no second request is made.
    EXPECT_EQ(shaders.GetTypeShader(b, false, false), first);
    EXPECT_EQ(counting.requests, 1);
    // During the request the terrain's own error effect was in force; the next line checks that
    // the cache has its former one again.
    EXPECT_EQ(counting.lastError, QAR::StrID(ZQ::kTerrainErrorEffectFile));
    EXPECT_EQ(cache->GetErrorShaderName(), QAR::StrID("shaders/ZQ/ErrorShader.fx"));
    // The shader must carry the terrain's kind of data.
    EXPECT_NE(dynamic_cast<const ZQ::TeShaderData*>(first->GetShaderData()), nullptr);
    {
        // Turning ambient occlusion off does not make a variant stale: the one already made is
        // handed out again.
        ZQTest::IntVarScope noAO(ZQ::Vars::zq_ForceTerrainAmbientOcclusionOff, 1);
        (void)shaders.GetTypeShader(a, false, false);
        EXPECT_EQ(counting.requests, 1);
    }
    {
        // Seen from the reflection the variant stays unshadowed, but the state it was made under
        // changed: it is asked for again.
        ZQTest::IntVarScope shadow(ZQ::Vars::zq_Shadowmap, 1);
        (void)shaders.GetTypeShader(a, false, true);
        // Asked for once under the new state; the call after it finds the state unchanged and
        // stays at 2.
        EXPECT_EQ(counting.requests, 2);
        (void)shaders.GetTypeShader(a, false, true);
        EXPECT_EQ(counting.requests, 2);
    }
    (void)shaders.GetBakedShader(true, true, false);
    (void)shaders.GetBakedShader(true, true, false);
    // Two equal baked calls add one request. The near detail below changes the baked key and adds
    // the fourth.
    EXPECT_EQ(counting.requests, 3);
    {
        ZQTest::IntVarScope detail(ZQ::Vars::zq_TerrainBakedDetailNear, 1);
        (void)shaders.GetBakedShader(true, true, false);
        EXPECT_EQ(counting.requests, 4);
    }
    // Lets go of the shaders while the counting cache they came through is still set.
    shaders.ReleaseAll();
    ZQ::SetEngineShaderCache(cache.get());
}

TEST_F(TypeRecordTest, ABrokenVariantDrawsWithTheTerrainFallback) {
    // Puts an #error before the demo's effect that takes hold only where SPLAT is defined. Full
    // variants from the same file still compile, so the test sees one variant fail and not the
    // whole effect.
    Write("shaders/ZQ/terrain.fx", "#ifdef SPLAT\n#error the splat variant is broken\n#endif\n" +
                                       DemoFile("data/demo/loose/shaders/ZQ/terrain.fx"));
    ZQ::TerrainShaders shaders;
    const ZQ::TerrainTypeInfo t = Type("", "", "", 0, false, false, true);
    ZQ::Shader* full = shaders.GetTypeShader(t, false, false);
    ZQ::Shader* splat = shaders.GetTypeShader(t, true, false);
    ASSERT_NE(full, nullptr);
    // A variant that fails to compile still yields a shader with an effect, so a caller can draw
    // with it.
    ASSERT_NE(splat, nullptr);
    ASSERT_NE(splat->GetEffect(), nullptr);
    // Only the fallback effect has a technique of this name, which tells it from a terrain effect.
    EXPECT_FALSE(full->GetEffect()->GetTechniqueByName("TerrainError"));
    EXPECT_TRUE(splat->GetEffect()->GetTechniqueByName("TerrainError"));
    EXPECT_EQ(cache->GetErrorShaderName(), QAR::StrID("shaders/ZQ/ErrorShader.fx"));
    shaders.ReleaseAll();
}

// Every key the terrain asks for compiles from the demo's effects without the fallback.
TEST_F(TypeRecordTest, EveryKeyOfTheDemoEffectsCompiles) {
    ZQ::TerrainShaders shaders;
    // The bits follow the cache index: 1 splat, 2 vertical, 4 normal map, 8 and 16 the specular
    // mode, 32 self-illumination, 64 envmap, 128 no ambient occlusion. For example 90 = 64 + 16 +
    // 8 + 2 asks for an envmap, specular mode 3 and a vertical type without splat.
    for (int32_t bits = 0; bits < 256; ++bits) {
        // Mode 1 names a specular map, 2 gives a colour with zero alpha, 3 a colour with full
        // alpha, and 0 leaves both out.
        const int32_t specular = (bits >> 3) & 3;
        ZQ::TerrainTypeInfo t = Type((bits & 4) ? "n.tga" : "", specular == 1 ? "s.tga" : "", (bits & 64) ? "e.dds" : "",
                                     specular == 2 ? 0x00FFFFFF : specular == 3 ? 0xFF808080 : 0, bits & 2, bits & 32, bits & 128);
        // Doubles the 256 combinations to 512 requests, half of them with the shadow map on.
        for (int32_t shadow = 0; shadow < 2; ++shadow) {
            ZQTest::IntVarScope shadows(ZQ::Vars::zq_Shadowmap, shadow);
            ZQ::Shader* s = shaders.GetTypeShader(t, bits & 1, false);
            ASSERT_NE(s, nullptr) << bits;
            ASSERT_NE(s->GetEffect(), nullptr) << bits;
            // A non-null shader is not proof enough, as the fallback is one too. The missing
            // fallback technique and the present "Type" technique together show that the real
            // effect compiled.
            EXPECT_FALSE(s->GetEffect()->GetTechniqueByName("TerrainError")) << bits;
            EXPECT_TRUE(s->GetEffect()->GetTechniqueByName("Type")) << bits;
        }
    }
    for (int32_t detail = 0; detail < 2; ++detail) {
        ZQTest::IntVarScope near(ZQ::Vars::zq_TerrainBakedDetailNear, detail);
        ZQTest::IntVarScope shadows(ZQ::Vars::zq_Shadowmap, 1);
        // The two low bits of `k` are the first two flags, so with `detail` eight baked requests
        // are made, all with the shadow map on and outside the reflection.
        for (int32_t k = 0; k < 4; ++k) {
            ZQ::Shader* s = shaders.GetBakedShader(k & 1, k & 2, false);
            ASSERT_NE(s, nullptr);
            ASSERT_NE(s->GetEffect(), nullptr);
            EXPECT_TRUE(s->GetEffect()->GetTechniqueByName("Baked")) << k;
        }
    }
    ZQ::Shader* shadow = shaders.GetShadowShader();
    ZQ::Shader* debug = shaders.GetDebugShader();
    // The chain stops at the first null, so GetEffect is not called on a missing shader.
    ASSERT_TRUE(shadow && shadow->GetEffect() && debug && debug->GetEffect());
    EXPECT_TRUE(shadow->GetEffect()->GetTechniqueByName("Shadow"));
    EXPECT_TRUE(debug->GetEffect()->GetTechniqueByName("Debug"));
    shaders.ReleaseAll();
}

}  // namespace
}  // namespace TerrainTest
