// The demo's two billboard effects on the OpenGL back end: the atlas capture ("genbb.fx") and the
// distant-object quads ("bbobject.fx") link every pass without the error effect standing in, and
// the parameters the generator and the renderer set are found by name.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/D3D9/d3dEffect.h"
#include "ZQ/Mesh/zqGenerateBillboards.h"
#include "ZQ/Mesh/zqRenderBillboardObjects.h"
#include "ZQ/Shader/reShaderCache.h"
#include "support/NativeRoot.h"
#include "tests/ZQ/Device/GLRendererFixture.h"

namespace {

using namespace ZQ;

class GLBillboardEffects : public ZQTest::GLBundledEffectTest {
protected:
    // The effect as the engine loads it, every pass begun once (which links its program).
    QAR::RCPtr<Shader> LoadLinked(const char* path, const char* bundled, int32_t passes) {
        InstallEffect(path, bundled);
        QAR::RCPtr<Shader> shader;
        EXPECT_TRUE(cache->GetShaderDefault(shader, QAR::StrID(path))) << bundled;
        if (!shader || !shader->GetEffect()) {
            ADD_FAILURE() << bundled << " gave no effect";
            return nullptr;
        }
        EXPECT_EQ(shader->GetPassCount(), passes) << bundled;
        D3D9::IEffect* effect = shader->GetEffect();
        uint32_t count = 0;
        EXPECT_EQ(effect->Begin(count, 0), D3D9::Result::Ok) << bundled;
        EXPECT_EQ(count, uint32_t(passes)) << bundled;
        for (uint32_t pass = 0; pass < count; ++pass) {
            EXPECT_EQ(effect->BeginPass(pass), D3D9::Result::Ok) << bundled << " pass " << pass;
            EXPECT_EQ(effect->EndPass(), D3D9::Result::Ok) << bundled << " pass " << pass;
        }
        EXPECT_EQ(effect->End(), D3D9::Result::Ok) << bundled;
        return shader;
    }
};

TEST_F(GLBillboardEffects, TheCaptureEffectLinksAndHasItsSwitches) {
    QAR::RCPtr<Shader> shader = LoadLinked(kBillboardCaptureShader, "genbb.fx", 1);
    ASSERT_TRUE(shader);
    for (const char* name : {"TangentSpace", "Granny", "GenerateNMap"})
        EXPECT_TRUE(shader->FindParam(name, D3D9::ParameterClass::Scalar, D3D9::ParameterType::Float)) << name;
}

TEST_F(GLBillboardEffects, TheObjectEffectLinksEveryPassAndBindsItsParameters) {
    QAR::RCPtr<Shader> shader = LoadLinked(kBillboardObjectShader, "bbobject.fx", 5);
    ASSERT_TRUE(shader);
    BillboardShaderData data;
    data.Bind(shader.Get());
    EXPECT_TRUE(data.diffuseMap);
    EXPECT_TRUE(data.normalMap);
    EXPECT_TRUE(data.distanceModifier);
    EXPECT_TRUE(data.patchOffset);
}

}  // namespace
