// The demo's water effect on the OpenGL back end: every define set the water pass and the horizon
// water can ask for links its program, without the error effect standing in; and a shore patch
// drawn from above through the water pass against its golden frame.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>
#include <string>

#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Terrain/trQuadTree.h"
#include "ZQ/Terrain/trHorizonWater.h"
#include "ZQ/Terrain/trWater.h"
#include "support/GoldenImage.h"
#include "support/NativeRoot.h"
#include "tests/ZQ/Device/GLRendererFixture.h"
#include "tests/ZQ/Terrain/FakeTerrainSource.h"

namespace {

using namespace ZQ;

// Installs the demo's water.fx before a test body runs. The tests then ask the cache for it under
// different define strings, or draw through the water pass, which loads it by the same file name.
class GLWaterEffect : public ZQTest::GLBundledEffectTest {
protected:
    void SetUp() override {
        GLBundledEffectTest::SetUp();
        // A skip or fatal failure in the base SetUp does not end this one, so it is checked here
        // before installing into a fixture that was not set up.
        if (IsSkipped() || HasFatalFailure()) return;
        InstallEffect(kWaterShaderFile, "water.fx");
    }
    // The variant's effect links on the context.
    void ExpectCompiles(const std::string& defines, uint16_t variant) {
        ShaderDesc desc;
        // With no defines the extras keep their default instead of becoming the id of an empty
        // string.
        if (!defines.empty()) desc.extras = QAR::StrID(defines.c_str());
        desc.variant = variant;
        QAR::RCPtr<Shader> shader;
        EXPECT_TRUE(cache->GetShader(shader, QAR::StrID(kWaterShaderFile), desc, true)) << defines;
        EXPECT_TRUE(shader && shader->GetEffect() && shader->GetPassCount() == 1) << defines;
    }
};

TEST_F(GLWaterEffect, EveryWaterDefineSetLinks) {
    for (uint32_t bits = 0; bits < 128; ++bits) {
        WaterShaderInputs in;
        in.refraction = bits & 1, in.reflection = bits & 2, in.fresnel = bits & 4, in.specular = bits & 8;
        in.foam = bits & 16, in.shiftAnim = bits & 32;
        const bool srgb = (bits & 64) != 0;
        // Bit 0 sets refraction and also picks the variant, so the two change together. For
        // example 69 = 64 + 4 + 1 asks for "|REFRACTION|FRESNEL" in the shadow variant, with no
        // gamma define because bit 6 says sRGB.
        ExpectCompiles(WaterShaderDefines(in, srgb), (bits & 1) ? ShaderVariant::SHADOW : 0);
    }
}

TEST_F(GLWaterEffect, EveryHorizonDefineSetLinks) {
    for (uint32_t bits = 0; bits < 32; ++bits) {
        const std::string defines = HorizonShaderDefines(bits & 1, bits & 2, bits & 4, bits & 8, bits & 16);
        ExpectCompiles(defines, 0);
        // Five flags give 32 sets, each linked with and without the seabed define: 64 requests.
        ExpectCompiles(defines + "|SEABED", 0);
    }
}

// The coarse grid's 400 vertices: 16 coarse patches in Morton order, 5 x 5 vertices 8 m apart.
std::vector<float> CoarseGrid() {
    std::vector<float> out;
    for (int32_t j = 0; j < 16; ++j) {
        // Undoes the Morton order: bits 0 and 2 of j make the column, bits 1 and 3 the row. For j
        // = 6 that is column 2, row 1, so the patch starts at (64, 32) m. The order has to match
        // the water stream's, because both streams are read with the same vertex index.
        const int32_t xi = (j & 1) | ((j >> 1) & 2), yi = ((j >> 1) & 1) | ((j >> 2) & 2);
        for (int32_t r = 0; r < 5; ++r)
            for (int32_t c = 0; c < 5; ++c)
                out.insert(out.end(), {float(xi * 3200 + c * 800) * 0.01f, float(yi * 3200 + r * 800) * 0.01f, 0, 0});
    }
    return out;
}

// Patch (0, 0) of a 2 x 2-patch sea 10 m deep over ground at 0, with an island over its far corner,
// seen straight from above through an orthographic camera that fills the frame with the patch.
TEST_F(GLWaterEffect, AShorePatchAgainstItsGoldenFrame) {
    ZQTest::IntVarScope fresnel(Vars::zq_WaterFresnel, 0), specular(Vars::zq_WaterSpecular, 0),
        foam(Vars::zq_WaterFoam, 0), anim(Vars::zq_WaterAnimType, 0);
    TerrainTest::FakeTerrainSource source(33, 33, 0, 1000);
    // Samples 12 to 16 both ways are all raised above the water of 1000, so the patch's last quad,
    // (3, 3), gets no triangle. Quads away from the raised square keep both of theirs.
    for (int32_t y = 9; y <= 16; ++y)
        for (int32_t x = 9; x <= 16; ++x) source.Height(x, y) = 3000;
    TerrainQuadTree tree(source);
    TerrainWaterVb water;
    ASSERT_TRUE(water.CreateWaterStream(2, 2));
    std::vector<PatchWaterRange> ranges(4);
    water.FillPatchWater(0, 0, source);
    water.BuildPatchWaterTriangles(0, 0, source, ranges[0]);
    ASSERT_GT(ranges[0].count, 0);
    // A fully wet patch has 96 indices. Staying strictly between 0 and 96 makes this a shore
    // patch, drawn from its own range, which is why the geometry below can go without a coarse
    // list.
    ASSERT_LT(ranges[0].count, 96);

    const D3D9::VertexElement elements[] = {{0, 0, D3D9::DeclType::Float2, 0, D3D9::DeclUsage::Position, 0},
                                            {0, 8, D3D9::DeclType::Float2, 0, D3D9::DeclUsage::TexCoord, 0},
                                            {1, 0, D3D9::DeclType::Color, 0, D3D9::DeclUsage::Color, 0},
                                            D3D9::kDeclEnd};
    D3D9::IVertexDeclaration* declaration = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, declaration), D3D9::Result::Ok);
    D3D9::IVertexBuffer* vb = nullptr;
    ASSERT_TRUE(rd->CreateDefaultVertexBuffer(vb, 400 * 16, D3D9::Usage::WriteOnly, D3D9::Pool::Managed, "t", 1));
    VertexBuffer grid;
    // The local reference is dropped straight after this, so the code relies on the wrapper
    // holding its own until grid.Release().
    grid.Attach(vb, 0, 400, 16);
    (void)vb->Release();
    const std::vector<float> vertices = CoarseGrid();
    void* p = grid.Lock(0, 400, LockMode::NoOverwrite);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, vertices.data(), vertices.size() * sizeof(float));
    grid.Unlock();
    WaterPassGeometry geometry;
    geometry.declaration = declaration;
    geometry.coarseGrid = &grid;

    ShaderParams params;
    D3D9::Matrix ortho = D3D9::MatrixIdentity();
    // Scaling by 1/16 and shifting by -1 maps 0 to 32 m, one patch side, onto -1 to 1. In depth,
    // the water at 10 m lands at 0.01 + 0.5 = 0.51, inside the clip range.
    ortho.m[0][0] = ortho.m[1][1] = 1.0f / 16.0f;
    ortho.m[2][2] = 0.001f;
    ortho.m[3][0] = ortho.m[3][1] = -1.0f;
    ortho.m[3][2] = 0.5f;
    params.SetMatrix(ShaderMatrix::View, D3D9::MatrixIdentity());
    params.SetMatrix(ShaderMatrix::Projection, ortho);
    params.SetVector(ShaderVector::EyePosWorld, {16, 16, 100, 1});
    params.SetVector(ShaderVector::SunColor, {1, 0.95f, 0.85f, 1});
    params.SetVector(ShaderVector::SkyColor, {0.35f, 0.4f, 0.5f, 1});
    params.SetVector(ShaderVector::FogColor, {0.6f, 0.65f, 0.7f, 1});
    params.SetFloat(ShaderFloat::FogStart, 10000);
    params.SetFloat(ShaderFloat::FogEnd, 100000);
    SetCurrentShaderParams(&params);

    SceneView view;
    VisiblePatch patch;
    patch.flags = VisiblePatchFlag::Drawn;
    view.visiblePatches.push_back(&patch);
    view.waterVisible = 1;
    TerrainWater pass;
    // The clear colour doubles as a marker: a pixel that still holds it was not covered by water.
    rd->SetClearColour(0xFF806040);
    rd->BeginScene();
    rd->Clear(1);
    pass.RenderWater(view, tree, water, ranges, geometry);
    rd->EndScene();
    const std::vector<uint32_t> frame = Frame();
    ASSERT_EQ(frame.size(), 64u * 64u);
    EXPECT_EQ(pass.GetBlocks().size(), 1u);
    // World y runs up the frame: the island's quad is the top right one.
    EXPECT_EQ(frame[4 * 64 + 60], 0xFF806040u) << "the island's quad has no water triangles";
    // A pixel is half a metre wide, so row 60, column 4 lies near world (2.25, 1.75) m, in the
    // open sea. Row 4, column 60 above lies near (30.25, 29.75) m, inside quad (3, 3).
    EXPECT_NE(frame[60 * 64 + 4], 0xFF806040u) << "the sea is drawn over the rest";
    EXPECT_TRUE(TestSupport::MatchesGolden("gl_water_shore", 64, 64, frame));

    pass.ReleaseShader();
    // The parameters are a local object, so the global pointer to them is cleared before the
    // function ends.
    SetCurrentShaderParams(nullptr);
    grid.Release();
    (void)declaration->Release();
    water.ReleaseRange(ranges[0]);
    water.ReleaseWater();
}

}  // namespace
