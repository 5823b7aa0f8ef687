// The demo's terrain effects on the OpenGL back end: every combination of the defines the
// effects test links its GLSL programs, so no terrain variant falls back to the error effect.
#include <gtest/gtest.h>

#include <memory>

#include "Platform/D3D9/d3dEffect.h"
#include "ZQ/Device/GLRendererFixture.h"
#include "ZQ/Device/zqVars.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Terrain/trTerrainTypes.h"
#include "support/NativeRoot.h"

namespace {

class GLTerrainEffects : public ZQTest::GLRendererTest {
protected:
    void SetUp() override {
        GLRendererTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* file : {"ErrorShader.fx", "terrain.fx", "terrainMisc.fx", "TerrainError.fx"})
            root.dir.Write(std::string("shaders/ZQ/") + file, ZQTest::BundledEffect(file));
        cache = std::make_unique<ZQ::ShaderCache>();
        cache->UpdateHardwareFlags();
        cache->SetErrorShaderName(QAR::StrID("shaders/ZQ/ErrorShader.fx"));
        ZQ::SetEngineShaderCache(cache.get());
    }
    void TearDown() override {
        if (cache) {
            shaders.ReleaseAll();
            ZQ::SetEngineShaderCache(nullptr);
            cache.reset();
        }
        GLRendererTest::TearDown();
    }
    void ExpectTechnique(ZQ::Shader* shader, const char* technique, int32_t what) {
        ASSERT_NE(shader, nullptr) << what;
        ASSERT_NE(shader->GetEffect(), nullptr) << what;
        EXPECT_TRUE(shader->GetEffect()->GetTechniqueByName(technique)) << technique << " " << what;
    }

    TestSupport::ScopedNativeRoot root;
    std::unique_ptr<ZQ::ShaderCache> cache;
    ZQ::TerrainShaders shaders;
};

TEST_F(GLTerrainEffects, EveryDefineCombinationLinks) {
    // The defines the type variants test: SPLAT, VERTICAL, NORMALMAP, GLOSSMAP or SPECCOLOR,
    // SELFILLUM and AO (the others change nothing in the source).
    for (int32_t bits = 0; bits < 64; ++bits) {
        ZQ::TerrainTypeInfo t;
        t.diffuse = "d.tga";
        t.vertical = bits & 2;
        t.normal = (bits & 4) ? "n.tga" : "";
        t.specular = (bits & 8) ? "s.tga" : "";
        t.specularColor = (bits & 16) ? 0xFF808080u : 0u;
        t.selfillum = bits & 32;
        t.noAO = (bits & 1) == 0;
        ExpectTechnique(shaders.GetTypeShader(t, bits & 1, false), "Type", bits);
    }
    for (int32_t detail = 0; detail < 2; ++detail) {
        ZQTest::IntVarScope near(ZQ::Vars::zq_TerrainBakedDetailNear, detail);
        for (int32_t k = 0; k < 4; ++k) ExpectTechnique(shaders.GetBakedShader(k & 1, k & 2, false), "Baked", k);
    }
    ExpectTechnique(shaders.GetShadowShader(), "Shadow", 0);
    ExpectTechnique(shaders.GetDebugShader(), "Debug", 0);
    QAR::RCPtr<ZQ::Shader> fallback;
    ASSERT_TRUE(cache->GetShader(fallback, QAR::StrID(ZQ::kTerrainErrorEffectFile), ZQ::TypeShaderDesc({}, true, true), true));
    ExpectTechnique(fallback.Get(), "TerrainError", 0);
}

}  // namespace
