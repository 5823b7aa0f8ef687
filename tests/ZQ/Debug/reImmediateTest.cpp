// The immediate drawer: vertex layout and key text per attribute flags, primitive counts per kind,
// the draw from memory with the gr variant's states, the declaration cache and the screen mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "BuildInfo.h"

#include "ZQ/Device/ImmediateFixture.h"

namespace {

using namespace ZQ;
using ZQTest::DrawUnitLine;
using ZQTest::ImmediateTest;
using ZQTest::WordAsFloat;

// A vertex has three position words, and the flags add to them: normal 3, texture coordinates 2,
// colour 1, point size 1. So 0x13 (normal, point size, colour) gives 3 + 3 + 1 + 1 = 8. Bit 0x8
// adds no words.
TEST(ImmediateRules, StrideAndWordsPerAttribute) {
    struct Case {
        int32_t attributes;
        uint32_t words;
    };
    // Out-of-range flags are clamped to 0..31, not masked: 40 masked with 31 would leave 0x8 and 3
    // words, yet 10 are expected, and -1 masked would give all attributes, yet it counts as 0.
    const Case cases[] = {{0, 3},     {ImAttr::Color, 4}, {ImAttr::Normal, 6}, {ImAttr::TexCoord, 5},
                          {0x8, 3},   {ImAttr::PointSize, 4}, {0x13, 8},     {31, 10},
                          {40, 10},   {1000, 10},         {-1, 3},             {-100, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(ImWordsPerVertex(c.attributes), c.words) << c.attributes;
        EXPECT_EQ(ImStride(c.attributes), c.words * 4) << c.attributes;
    }
}

// Lists divide and drop the leftover vertices (7 triangle-list vertices make 2), strips and fans
// subtract 1 or 2. The vertex count is unsigned, so a count too small for one primitive has to
// give 0 and must not wrap or go negative.
TEST(ImmediateRules, PrimitiveCountPerKind) {
    struct Case {
        int32_t kind;
        uint32_t vertices;
        int32_t primitives;
    };
    // Kinds 0 and 7 stand for values outside the known kinds; they give 0 however many vertices
    // there are.
    const Case cases[] = {{ImKind::LineList, 5, 2},      {ImKind::LineList, 1, 0},      {ImKind::LineStrip, 5, 4},
                          {ImKind::LineStrip, 1, 0},     {ImKind::TriangleList, 7, 2},  {ImKind::TriangleList, 2, 0},
                          {ImKind::TriangleStrip, 5, 3}, {ImKind::TriangleStrip, 2, 0}, {ImKind::TriangleStrip, 1, 0},
                          {ImKind::TriangleFan, 2, 0},   {ImKind::TriangleFan, 1, 0},   {ImKind::TriangleFan, 4, 2},
                          {ImKind::PointList, 3, 3},     {0, 10, 0},                    {7, 10, 0}};
    for (const Case& c : cases) EXPECT_EQ(ImPrimitiveCount(c.kind, c.vertices), c.primitives) << c.kind << "/" << c.vertices;
}

// The key text selects the shader variant, so a changed word or order here asks for a different
// variant of the effect.
TEST(ImmediateRules, KeyTextInBitOrder) {
    EXPECT_EQ(ImShaderKeyText(ImShaderKeyFlags(0x13, ImColorMode::Diffuse, ImAlphaMode::Diffuse, 0)),
              "|NORMAL|PSIZE|DIFFUSE|CLR_DIFF|ALPHA_DIFF");
    EXPECT_EQ(ImShaderKeyText(ImShaderKeyFlags(ImAttr::TexCoord, ImColorMode::Texture, ImAlphaMode::Texture, ImSpace::Camera)),
              "|TEX0|CLR_TEX|ALPHA_TEX|CAMERASPACE");
    // Post-projection space wins over camera space; unknown modes add nothing.
    EXPECT_EQ(ImShaderKeyText(ImShaderKeyFlags(0, 3, 0, ImSpace::Camera | ImSpace::PostProjection)), "|PPSPACE");
    // An alpha mode of 0 adds no alpha word, so the colour word stands alone.
    EXPECT_EQ(ImShaderKeyText(ImShaderKeyFlags(0, ImColorMode::Outline, 0, 0)), "|CLR_OUTLINE");
    EXPECT_EQ(ImShaderKeyText(ImShaderKeyFlags(0, ImColorMode::DepthTexture, 0, 0)), "|CLR_DEPTHTEX");
}

// ImVertex stores the position together with the attribute values current at that moment, so the
// setters have to run before it. The words land as position 0-2, normal 3-5, point size 6, colour
// 7.
TEST_F(ImmediateTest, VertexLayoutAndVariantOfFlags0x13) {
    ImBegin(0x13, 0, ImKind::LineList);
    ImNormal(0, 0, 1);
    ImPointSize(3);
    ImColor(0xFF102030u);
    ImVertex(1, 2, 3);
    ASSERT_EQ(ImVertexWords(), 8u);
    ASSERT_EQ(ImVertexCount(), 1u);
    const uint32_t* w = ImVertexData();
    const float expected[] = {1, 2, 3, 0, 0, 1, 3};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(WordAsFloat(w[i]), expected[i]) << i;
    // The colour is compared as a raw word, since it is packed ARGB and not a float.
    EXPECT_EQ(w[7], 0xFF102030u);
    ASSERT_NE(ImCurrentShader(), nullptr);
    EXPECT_STREQ(ImCurrentShader()->GetDesc().extras.c_str(), "|NORMAL|PSIZE|DIFFUSE|CLR_DIFF|ALPHA_DIFF");
    EXPECT_EQ(ImCurrentShader()->GetFile(), QAR::StrID(kGrShaderFile));
}

TEST_F(ImmediateTest, AttributeSettersOnlyForEnabledAttributes) {
    ImBegin(ImAttr::Normal, 0, ImKind::PointList);
    ImColor(0xFF00FF00u);
    // The colour flag is off in this primitive, so ImColor is ignored and the current colour stays
    // at its reset value, opaque white.
    EXPECT_EQ(ImCurrentColor(), 0xFFFFFFFFu);
    ImBegin(ImAttr::Color | ImAttr::TexCoord, 0, ImKind::PointList);
    // The blue value is too large for a byte: 0x103 keeps its low eight bits, 0x03, and must not
    // spill into green. Alpha is filled with 0xFF, which gives 0xFF010203.
    ImColorRGB(1, 2, 0x103);
    ImTexCoord(0.25f, 0.5f);
    ImVertex(0, 0, 0);
    EXPECT_EQ(ImCurrentColor(), 0xFF010203u);
    // Colour comes before the texture coordinates in the vertex: with no normal or point size, it
    // is word 3 and the coordinates are words 4 and 5.
    EXPECT_EQ(ImVertexData()[3], 0xFF010203u);
    EXPECT_EQ(WordAsFloat(ImVertexData()[4]), 0.25f);
    EXPECT_EQ(WordAsFloat(ImVertexData()[5]), 0.5f);
    // The next primitive starts from the reset values.
    ImBegin(ImAttr::Color, 0, ImKind::PointList);
    EXPECT_EQ(ImCurrentColor(), 0xFFFFFFFFu);
}

TEST_F(ImmediateTest, DrawsPrimitiveCountOfItsKind) {
    struct Case {
        int32_t kind;
        int vertices;
        uint32_t primitives;  // 0: no draw
        D3D9::PrimitiveType type;
    };
    using D3D9::PrimitiveType;
    const Case cases[] = {{ImKind::LineList, 5, 2, PrimitiveType::LineList},
                          {ImKind::LineStrip, 3, 2, PrimitiveType::LineStrip},
                          {ImKind::TriangleList, 6, 2, PrimitiveType::TriangleList},
                          {ImKind::TriangleStrip, 4, 2, PrimitiveType::TriangleStrip},
                          {ImKind::TriangleFan, 5, 3, PrimitiveType::TriangleFan},
                          {ImKind::PointList, 4, 4, PrimitiveType::PointList},
                          {ImKind::TriangleStrip, 1, 0, PrimitiveType::TriangleStrip},
                          {ImKind::TriangleStrip, 2, 0, PrimitiveType::TriangleStrip},
                          {ImKind::TriangleFan, 1, 0, PrimitiveType::TriangleFan},
                          {ImKind::TriangleFan, 2, 0, PrimitiveType::TriangleFan},
                          {ImKind::LineList, 1, 0, PrimitiveType::LineList},
                          {0, 6, 0, PrimitiveType::LineList},
                          {9, 6, 0, PrimitiveType::LineList}};
    for (const Case& c : cases) {
        // Records from the previous case would otherwise be counted in this one.
        control->ClearDraws();
        ImBegin(ImAttr::Color, 0, c.kind);
        for (int i = 0; i < c.vertices; ++i) ImVertex(float(i), 0, 0);
        ImEnd();
        // ImEnd clears the pending state even when the vertices are too few or the kind is unknown
        // and no draw follows.
        EXPECT_FALSE(ImIsPending());
        // A count of zero must issue no draw call at all, rather than a draw of zero primitives;
        // the type column is not looked at for these cases.
        if (!c.primitives) {
            EXPECT_EQ(DrawCount(), 0u) << c.kind << "/" << c.vertices;
            continue;
        }
        ASSERT_EQ(DrawCount(), 1u) << c.kind << "/" << c.vertices;
        EXPECT_EQ(LastDraw().kind, D3D9::DrawKind::PrimitiveFromMemory);
        EXPECT_EQ(LastDraw().type, c.type);
        EXPECT_EQ(LastDraw().primitiveCount, c.primitives);
    }
}

TEST_F(ImmediateTest, EmptyPrimitiveDrawsNothingAndNextBeginIsClean) {
    ImEnd();  // nothing pending, no vertex array yet
    ImBegin(ImAttr::Color, 0, ImKind::LineList);
    ImEnd();
    EXPECT_EQ(DrawCount(), 0u);
    EXPECT_FALSE(ImIsPending());
    ImBegin(ImAttr::Color, 0, ImKind::LineList);
    DrawUnitLine();
    ASSERT_EQ(DrawCount(), 1u);
    EXPECT_EQ(LastDraw().primitiveCount, 1u);
}

// The second ImBegin drops the six vertices without drawing them. Had they been kept, the two of
// the unit line would make eight, and the draw would show four lines instead of one.
TEST_F(ImmediateTest, BeginWhilePendingDiscardsVertices) {
    ImBegin(ImAttr::Color, 0, ImKind::LineList);
    for (int i = 0; i < 6; ++i) ImVertex(float(i), 0, 0);
    ImBegin(ImAttr::Color, 0, ImKind::LineList);
    DrawUnitLine();
    ASSERT_EQ(DrawCount(), 1u);
    EXPECT_EQ(LastDraw().primitiveCount, 1u);
}

// The room grows before a vertex that does not fit, also when the vertex size does not divide the
// starting room (3 and 6 words do not, 10 does); each case starts from the starting room.
TEST_F(ImmediateTest, GrowsPastInitialRoom) {
    struct Case {
        int32_t attributes;
        uint32_t words;
    };
    for (const Case& c : {Case{ImAttr::All, 10}, Case{0, 3}, Case{ImAttr::Normal, 6}}) {
        // The 10-word case runs first and needs 10000 words, more than the 3000 and 6000 of the
        // later cases. Without a fresh start those would have no growth left to test.
        ImShutdown();
        ImInit(*rd);
        ImBegin(c.attributes, 0, ImKind::PointList);
        for (int i = 0; i < 1000; ++i) {
            // Takes effect only in the case that enables colour; the other two ignore the call.
            ImColor(uint32_t(i));
            ImVertex(float(i), float(-i), 0);
        }
        ASSERT_EQ(ImVertexCount(), 1000u) << c.words;
        // Counting up to the first mismatch gives one failure that names the broken vertex,
        // instead of up to a thousand. The float comparison can be exact because small integers
        // convert without rounding.
        uint32_t intact = 0;  // vertices read back as written, up to the first that is not
        while (intact < 1000 && WordAsFloat(ImVertexData()[intact * c.words]) == float(intact) &&
               WordAsFloat(ImVertexData()[intact * c.words + 1]) == -float(intact))
            ++intact;
        EXPECT_EQ(intact, 1000u) << c.words << " words";
        if (c.attributes == ImAttr::All) {
            // Word 7 follows position (3), normal (3) and point size (1), so the last vertex has
            // its colour at 999 * 10 + 7 = 9997.
            EXPECT_EQ(ImVertexData()[999 * 10 + 7], 999u);  // the colour word
        }
        ImEnd();
        EXPECT_EQ(LastDraw().primitiveCount, 1000u) << c.words;
    }
}

TEST_F(ImmediateTest, StatesReachTheVariantsParameters) {
    struct Case {
        bool depthTest, depthWrite, blend, ccw;
        uint32_t zFunc, cull;
    };
    // The numbers are Direct3D 9 values: compare function 4 is less-or-equal and 8 is always, cull
    // mode 3 is counter-clockwise and 1 is none. Turning the depth test off therefore shows up as
    // "always".
    const Case cases[] = {{true, true, true, true, 4, 3}, {false, false, false, false, 8, 1}};
    for (const Case& c : cases) {
        // Culling is set only when the case asks for it, so without the reset the second case
        // would inherit counter-clockwise culling from the first.
        ImResetState();
        ImSetDepthTest(c.depthTest);
        ImSetDepthWrite(c.depthWrite);
        ImSetBlend(c.blend);
        if (c.ccw) ImSetCullCCW();
        ImBegin(ImAttr::Color, 0, ImKind::LineList);
        ImVertex(0, 0, 0);
        ImVertex(1, 1, 1);
        ImEnd();
        ASSERT_GE(DrawCount(), 1u);
        EXPECT_EQ(StateInLastDraw(D3D9::RenderState::ZFunc), int64_t(c.zFunc));
        EXPECT_EQ(StateInLastDraw(D3D9::RenderState::ZWriteEnable), int64_t(c.depthWrite));
        EXPECT_EQ(StateInLastDraw(D3D9::RenderState::AlphaBlendEnable), int64_t(c.blend));
        EXPECT_EQ(StateInLastDraw(D3D9::RenderState::CullMode), int64_t(c.cull));
        int32_t zFunc = 0;
        ASSERT_NE(ImCurrentShader(), nullptr);
        // The value is also read back from the effect's own parameter, which shows that the state
        // travels through the shader and not just to the device.
        D3D9::IEffect* fx = ImCurrentShader()->GetEffect();
        EXPECT_EQ(fx->GetInt(fx->GetParameterByName({}, "ZFunc"), zFunc), D3D9::Result::Ok);
        EXPECT_EQ(uint32_t(zFunc), c.zFunc);
    }
}

TEST_F(ImmediateTest, CallerBoundShaderIsUntouched) {
    ImBegin(ImAttr::Color, 0, ImKind::LineList);  // makes the variant
    ImEnd();
    // Kept from the first ImBegin, so that this variant's effect can still be examined after the
    // primitive that uses the caller's shader.
    Shader* gr = ImCurrentShader();
    ASSERT_NE(gr, nullptr);
    ImSetDepthTest(true);
    ImBegin(ImAttr::Color, ImSpace::OwnShader, ImKind::LineList);
    DrawUnitLine();
    ASSERT_EQ(DrawCount(), 1u);
    // -1 means the draw recorded no change of this state. With the depth test on, a drawer that
    // set its own states would have left 4 here and in the parameter read below.
    EXPECT_EQ(StateInLastDraw(D3D9::RenderState::ZFunc), -1);
    int32_t zFunc = -1;
    D3D9::IEffect* fx = gr->GetEffect();
    EXPECT_EQ(fx->GetInt(fx->GetParameterByName({}, "ZFunc"), zFunc), D3D9::Result::Ok);
    EXPECT_EQ(zFunc, 0);
}

TEST_F(ImmediateTest, OneDeclarationPerFlagValue) {
    const auto draw = [](int32_t attributes) {
        ImBegin(attributes, 0, ImKind::LineList);
        DrawUnitLine();
    };
    draw(ImAttr::Color);
    const uint32_t first = LastDraw().declaration;
    // Taken after the first draw has made its objects; the same flags again must leave the count
    // unchanged, so the declaration is reused.
    const uint64_t creates = control->Counters().creates;
    draw(ImAttr::Color);
    EXPECT_EQ(LastDraw().declaration, first);
    EXPECT_EQ(control->Counters().creates, creates);
    // Bit 0x8 leaves the layout as it was, but the cache goes by flag value, so a separate
    // declaration is expected.
    draw(ImAttr::Color | 0x8);
    EXPECT_NE(LastDraw().declaration, first);
    draw(ImAttr::Normal | ImAttr::TexCoord);
    EXPECT_EQ(LastDraw().streams.size(), 1u);
    // Position 3, normal 3 and texture coordinates 2 make 8 words, or 32 bytes. The empty check
    // keeps a missing stream a test failure instead of an out-of-range read.
    EXPECT_EQ(LastDraw().streams.empty() ? 0u : LastDraw().streams[0].stride, 32u);
}

TEST_F(ImmediateTest, Vertex2DMapsPixelsToCameraSpaceAtDepth10) {
    const float fovY = 1.0f;
    // The mapping reads this projection, so it must be set before ImVertex2D. Its aspect of 2
    // matches the 64 x 32 target.
    params.SetMatrix(ShaderMatrix::Projection, D3D9::MatrixPerspectiveFovLH(fovY, 2.0f, 1, 100));
    ImBegin(0, ImSpace::Camera, ImKind::PointList);
    ImVertex2D(16, 8);   // a quarter in from the left and top of the 64 x 32 target
    ImVertex2D(32, 16);  // the centre
    const float tanY = std::tan(fovY / 2), tanX = tanY * 2.0f;
    const uint32_t* w = ImVertexData();
    // Pixel 16 of 64 is 2 * 16 / 64 - 1 = -0.5 across the view; scaled by tanX and the depth of 10
    // that is about -5.46. Rows count downwards, so pixel 8 of 32 becomes +0.5.
    EXPECT_NEAR(WordAsFloat(w[0]), -0.5f * tanX * 10, 1e-4);
    EXPECT_NEAR(WordAsFloat(w[1]), 0.5f * tanY * 10, 1e-4);
    EXPECT_EQ(WordAsFloat(w[2]), 10.0f);
    // With no attributes a vertex is three words, so word 3 is the x of the second vertex.
    EXPECT_NEAR(WordAsFloat(w[3]), 0.0f, 1e-6);
    EXPECT_NEAR(WordAsFloat(w[4]), 0.0f, 1e-6);
    EXPECT_STREQ(ImCurrentShader()->GetDesc().extras.c_str(), "|CLR_DIFF|ALPHA_DIFF|CAMERASPACE");
}

TEST_F(ImmediateTest, ResetWorldClearsSceneWorld) {
    params.SetMatrix(ShaderMatrix::World, D3D9::MatrixTranslation(1, 2, 3));
    ImSetColorMode(ImColorMode::Texture);
    ImResetWorld();
    // Row 3 holds the translation in Direct3D's row-vector matrices, so the x offset of 1 must be
    // gone.
    EXPECT_EQ(params.GetMatrix(ShaderMatrix::World).m[3][0], 0.0f);
    ImBegin(0, 0, ImKind::PointList);
    // The texture colour mode set above is gone too: ImResetWorld puts the drawing modes back as
    // well as the matrix.
    EXPECT_STREQ(ImCurrentShader()->GetDesc().extras.c_str(), "|CLR_DIFF|ALPHA_DIFF");
}

}  // namespace

namespace {

// The bundled effect builds in the variants the shapes, the graphs and the overlay ask for.
TEST_F(ImmediateTest, BundledEffectBuildsItsVariants) {
    std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/data/demo/loose/shaders/ZQ/gr.fx");
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    // The effect has to be in the test's root before the first ImBegin, which is what asks for the
    // variant.
    root.dir.Write(ZQ::kGrShaderFile, text.str());
    struct Case {
        int32_t attributes;
        uint32_t space;
        int32_t colourMode;
    };
    const Case cases[] = {{ZQ::ImAttr::Color, 0, ZQ::ImColorMode::Diffuse},
                          {ZQ::ImAttr::Color, ZQ::ImSpace::PostProjection, ZQ::ImColorMode::Diffuse},
                          {ZQ::ImAttr::TexCoord | ZQ::ImAttr::Color, ZQ::ImSpace::Camera, ZQ::ImColorMode::Texture},
                          {ZQ::ImAttr::All, 0, 0}};
    for (const Case& c : cases) {
        // The mode carries over from one primitive to the next, so each case sets its own.
        ZQ::ImSetColorMode(c.colourMode);
        ZQ::ImBegin(c.attributes, c.space, ZQ::ImKind::LineList);
        ZQ::Shader* shader = ZQ::ImCurrentShader();
        ASSERT_NE(shader, nullptr);
        ASSERT_NE(shader->GetEffect(), nullptr);
        D3D9::TechniqueDesc technique;
        ASSERT_EQ(shader->GetEffect()->GetTechniqueDesc(shader->GetEffect()->GetCurrentTechnique(), technique),
                  D3D9::Result::Ok);
        EXPECT_STREQ(technique.name, "Gr") << shader->GetDesc().extras.c_str();  // not the error shader
        EXPECT_EQ(shader->GetPassCount(), 1);
        // No vertices were given, so this draws nothing and just closes the primitive before the
        // next case.
        ZQ::ImEnd();
    }
}

}  // namespace
