// The demo's road effect on the OpenGL back end: the variants a road material asks for (plain, the
// shadow pass, and the transition piece's "|TRANSITION" define) link without the error effect
// standing in, and the parameters every object sets are found by name.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/D3D9/d3dEffect.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Terrain/trRoadSystem.h"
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

// A road piece 2 m long and 1 m wide drawn through the demo's effect with the world matrix a road's
// op draws with, seen from above through an orthographic camera 4 m across: the piece covers its
// own stretch of the frame and nothing beside it (its vertices count centimetres, which the world
// matrix turns into metres once).
TEST_F(GLRoadEffect, APieceCoversItsOwnStretchOfTheFrame) {
    QAR::RCPtr<Shader> shader;
    ASSERT_TRUE(cache->GetShader(shader, QAR::StrID(kRoadEffectFile), ShaderDesc{}, true));
    ASSERT_TRUE(shader && shader->GetEffect());
    D3D9::IEffect* fx = shader->GetEffect();
    const float origin[3] = {1.0f, 1.0f, 0.0f};
    const D3D9::Matrix world = RoadWorldMatrix(origin);
    D3D9::Matrix ortho = D3D9::MatrixIdentity();  // x and y 0..4 m onto the frame
    ortho.m[0][0] = ortho.m[1][1] = 0.5f;
    ortho.m[2][2] = 0.001f;
    ortho.m[3][0] = ortho.m[3][1] = -1.0f;
    ortho.m[3][2] = 0.5f;
    ASSERT_EQ(fx->SetMatrix(fx->GetParameterByName(D3D9::EffectHandle{}, "World"), world), D3D9::Result::Ok);
    ASSERT_EQ(fx->SetMatrix(fx->GetParameterByName(D3D9::EffectHandle{}, "WorldViewProjection"),
                            D3D9::MatrixMultiply(world, ortho)),
              D3D9::Result::Ok);
    const D3D9::VertexElement elements[] = {{0, 0, D3D9::DeclType::Short4, 0, D3D9::DeclUsage::Position, 0},
                                            {0, 8, D3D9::DeclType::Short2, 0, D3D9::DeclUsage::TexCoord, 0},
                                            {0, 12, D3D9::DeclType::Color, 0, D3D9::DeclUsage::Color, 0},
                                            {0, 16, D3D9::DeclType::Color, 0, D3D9::DeclUsage::Color, 1},
                                            D3D9::kDeclEnd};
    D3D9::IVertexDeclaration* declaration = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, declaration), D3D9::Result::Ok);
    RoadVertex piece[4];  // from the origin 2 m along x, 1 m across y (centimetres)
    const int16_t corners[4][2] = {{0, 0}, {200, 0}, {0, 100}, {200, 100}};
    for (int i = 0; i < 4; ++i) {
        piece[i].x = corners[i][0];
        piece[i].y = corners[i][1];
    }
    constexpr uint32_t kClear = 0xFF102030;
    rd->SetClearColour(kClear);
    rd->BeginScene();
    rd->Clear(1);
    uint32_t passes = 0;
    ASSERT_EQ(fx->Begin(passes, 0), D3D9::Result::Ok);
    ASSERT_EQ(fx->BeginPass(0), D3D9::Result::Ok);
    ASSERT_EQ(device->SetVertexDeclaration(declaration), D3D9::Result::Ok);
    EXPECT_EQ(device->DrawPrimitiveUP(D3D9::PrimitiveType::TriangleStrip, 2, piece, sizeof(RoadVertex)),
              D3D9::Result::Ok);
    (void)fx->EndPass();  // a pass that began ends
    (void)fx->End();
    rd->EndScene();
    const std::vector<uint32_t> frame = Frame();
    ASSERT_EQ(frame.size(), 64u * 64u);
    // 16 pixels a metre, world y up the frame: the piece spans columns 16-47 and rows 32-47.
    const auto at = [&](int column, int row) { return frame[size_t(row) * 64 + size_t(column)]; };
    EXPECT_NE(at(32, 40), kClear) << "the middle of the piece";
    EXPECT_NE(at(18, 34), kClear) << "a corner of the piece";
    EXPECT_NE(at(45, 46), kClear) << "the far corner of the piece";
    EXPECT_EQ(at(8, 40), kClear) << "beside the piece";
    EXPECT_EQ(at(56, 40), kClear) << "beyond its end";
    EXPECT_EQ(at(32, 20), kClear) << "across from it";
    (void)declaration->Release();
}

}  // namespace
