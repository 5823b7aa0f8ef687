// The demo's grass effect on the OpenGL back end: the variants grass asks for link without the
// error effect standing in, the grass constants are found by name, and a grass object's draw
// parameters reach the effect.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/D3D9/d3dEffect.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Terrain/trGrassRenderObj.h"
#include "support/NativeRoot.h"
#include "tests/ZQ/Device/GLRendererFixture.h"

namespace {

using namespace ZQ;

class GLGrassEffect : public ZQTest::GLBundledEffectTest {
protected:
    void SetUp() override {
        GLBundledEffectTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        InstallEffect(GrassRenderObj::kEffectFile, "Grass.fx");
    }
    QAR::RCPtr<Shader> Variant(uint16_t variant) {
        ShaderDesc desc;
        desc.features = 0x400000;  // the single-pass grass every grass material asks for
        desc.variant = variant;
        QAR::RCPtr<Shader> shader;
        EXPECT_TRUE(cache->GetShader(shader, QAR::StrID(GrassRenderObj::kEffectFile), desc, true));
        return shader;
    }
};

TEST_F(GLGrassEffect, VariantsLinkAndTheGrassConstantsAreBound) {
    for (uint16_t variant : {uint16_t(0), ShaderVariant::SHADOW}) {
        QAR::RCPtr<Shader> shader = Variant(variant);
        ASSERT_TRUE(shader && shader->GetEffect() && shader->GetPassCount() == 1) << variant;
        GrassShaderData* data = GetGrassShaderData(*shader);
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(data->grassCoef);
        EXPECT_TRUE(data->windPhase);
        EXPECT_TRUE(data->shadowRangeSq);
    }
}

TEST_F(GLGrassEffect, TheObjectSetsTheFadeAndTheWind) {
    QAR::RCPtr<Shader> shader = Variant(0);
    ASSERT_TRUE(shader && shader->GetEffect());
    ZQTest::IntVarScope fadeMin(Vars::zq_GrassFadeRangeMin, 10);
    ZQTest::IntVarScope fadeMax(Vars::zq_GrassFadeRangeMax, 20);
    ZQTest::IntVarScope period(Vars::zq_GrassWindPeriod, 0);
    GrassSlot slot(16, 16, 0);
    GrassFrame frame;
    Material material;
    GrassRenderObj object(material, slot, 0, 4, 0, 6, 1.0f, frame);
    object.Render(shader.Get(), 0, 0);
    object.OnDraw(shader.Get(), &object);
    GrassShaderData* data = GetGrassShaderData(*shader);
    ASSERT_NE(data, nullptr);
    D3D9::Vec4 coef, wind;
    ASSERT_EQ(shader->GetEffect()->GetValue(data->grassCoef, &coef, sizeof(coef)), D3D9::Result::Ok);
    EXPECT_FLOAT_EQ(coef.x, -100.0f / 300.0f);
    EXPECT_FLOAT_EQ(coef.y, 1.0f / 300.0f);
    ASSERT_EQ(shader->GetEffect()->GetValue(data->windPhase, &wind, sizeof(wind)), D3D9::Result::Ok);
    EXPECT_FLOAT_EQ(wind.y, 0.15f / 4096.0f);
}

}  // namespace
