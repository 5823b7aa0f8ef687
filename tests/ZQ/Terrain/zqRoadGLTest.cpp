// The demo's road effect on the OpenGL back end: the variants a road material asks for (plain, the
// shadow pass, and the transition piece's "|TRANSITION" define) link without the error effect
// standing in, and the parameters every object sets are found by name.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/D3D9/d3dEffect.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Shader/reShaderCache.h"
#include "support/NativeRoot.h"
#include "tests/ZQ/Device/GLRendererFixture.h"

namespace {

using namespace ZQ;

constexpr char kRoadEffectFile[] = "shaders/ZQ/Road.fx";

class GLRoadEffect : public ZQTest::GLBundledEffectTest {
protected:
    void SetUp() override {
        GLBundledEffectTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        InstallEffect(kRoadEffectFile, "Road.fx");
    }
};

TEST_F(GLRoadEffect, VariantsLinkAndTheObjectParametersAreFound) {
    const struct {
        const char* extras;
        uint16_t variant;
    } cases[] = {{"", 0}, {"", ShaderVariant::SHADOW}, {"|TRANSITION", 0}};
    for (const auto& c : cases) {
        ShaderDesc desc;
        if (*c.extras) desc.extras = QAR::StrID(c.extras);
        desc.variant = c.variant;
        QAR::RCPtr<Shader> shader;
        ASSERT_TRUE(cache->GetShader(shader, QAR::StrID(kRoadEffectFile), desc, true)) << c.extras << c.variant;
        ASSERT_TRUE(shader && shader->GetEffect() && shader->GetPassCount() == 1) << c.extras << c.variant;
        for (const char* name : {"World", "WorldViewProjection", "DiffuseMap"})
            EXPECT_TRUE(shader->GetEffect()->GetParameterByName(D3D9::EffectHandle{}, name)) << name;
    }
}

}  // namespace
