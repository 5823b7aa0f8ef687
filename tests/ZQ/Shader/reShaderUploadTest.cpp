// The uploads before a draw, read back from the effect's parameter values: the scene part of the
// current block, the object part with its entries and fog and the order of its steps, material
// textures and remaps, the two point-light layouts, bones, and the arrays of an instanced draw
// with their limits.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "ZQ/Device/DeviceFixture.h"
#include "ZQ/Device/MathsExpect.h"
#include "ZQ/Device/TextureFixture.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Shader/reShader.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Texture/txTexture.h"
#include "support/NativeRoot.h"

using namespace ZQ;
using D3D9::Matrix;
using D3D9::Vec4;
using QAR::RCPtr;

namespace {

// An effect needs at least one technique, so Compile appends this to the declarations. The pass is
// empty: no shader code uses the parameters, and the tests look at their values alone.
constexpr char kTechnique[] = "technique T { pass P { } }\n";

// Each test compiles an effect whose declarations decide which parameters exist, fills the block,
// calls the uploads on the shader and reads the parameters back from its effect by name. The block
// is the current one from SetUp to TearDown, and the shader is the one compiled last.
class ShaderUploadTest : public ZQTest::DeviceTest {
protected:
    // The base class comes first because the device is handed on to the globals and the texture
    // manager. The override textures start at -1, so a test does not depend on what was set before
    // it.
    void SetUp() override {
        DeviceTest::SetUp();
        InitShaderGlobals(device);
        TextureManager::Create(false)->SetDevice(device);
        SetDiffuseOverrideTextures(-1, -1, -1, -1);
        SetCurrentShaderParams(&block);
    }
    // Undoes SetUp from the far end. The current block is a pointer to a member of this fixture,
    // so it is cleared before the fixture goes away, and the shader lets go of its effect while
    // the device and the globals are still there.
    void TearDown() override {
        SetCurrentShaderParams(nullptr);
        shader = nullptr;
        SetDiffuseOverrideTextures(-1, -1, -1, -1);
        TextureManager::Destroy();
        InitShaderGlobals(nullptr);
        DeviceTest::TearDown();
    }
    // A second call in one test overwrites the source file and replaces the shader, so the
    // reference from the first call must not be used afterwards. Parameter values start afresh
    // with the new effect, which the fog test relies on.
    Shader& Compile(const std::string& declarations) {
        root.dir.Write("shaders/u.fx", declarations + kTechnique);
        shader = new Shader;
        EXPECT_TRUE(shader->CompileFromSource("shaders/u.fx", 0, ShaderDesc{})) << declarations;
        return *shader;
    }
    // The values of a parameter as floats (integers as their bits), all elements.
    std::vector<float> Values(const char* name, uint32_t floats) {
        D3D9::IEffect* fx = shader->GetEffect();
        // The fill of -1 keeps a failed read from looking like the zeros of a parameter that
        // nobody wrote. The size passed to GetValue is in bytes, hence the four per float.
        std::vector<float> out(floats, -1.0f);
        EXPECT_TRUE(D3D9::Succeeded(fx->GetValue(fx->GetParameterByName({}, name), out.data(), floats * 4))) << name;
        return out;
    }
    // GetValue reads an array from its first element, so everything up to the wanted element is
    // fetched. Element 2 takes 12 floats and returns floats 8 to 11.
    Vec4 VectorOf(const char* name, uint32_t element = 0) {
        const std::vector<float> v = Values(name, 4 * (element + 1));
        return {v[4 * element], v[4 * element + 1], v[4 * element + 2], v[4 * element + 3]};
    }
    // Works like VectorOf with 16 floats an element, taken row by row: element 31 reads 512 floats
    // and uses 496 to 511, where float 4 of an element becomes m[1][0].
    Matrix MatrixOf(const char* name, uint32_t element = 0) {
        const std::vector<float> v = Values(name, 16 * (element + 1));
        Matrix m;
        for (int i = 0; i < 16; ++i) m.m[i / 4][i % 4] = v[16 * element + uint32_t(i)];
        return m;
    }
    static void ExpectVec4(const Vec4& got, const Vec4& want, const char* what) {
        EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
        EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
        EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
        EXPECT_NEAR(got.w, want.w, 1e-5f) << what;
    }
    // Sets just the two matrices. The eye position in the block is a separate vector and does not
    // follow from them, so a test that needs it sets it itself.
    void SetCamera() {
        block.SetMatrix(ShaderMatrix::View, D3D9::MatrixLookAtLH({0, -10, 10}, {0, 0, 0}, {0, 0, 1}));
        block.SetMatrix(ShaderMatrix::Projection, D3D9::MatrixPerspectiveFovLH(1.2f, 1.5f, 1, 500));
    }

    TestSupport::ScopedNativeRoot root;
    ShaderParams block;
    RCPtr<Shader> shader;
};

TEST_F(ShaderUploadTest, TheSceneSetOfTheCurrentBlock) {
    // HeightFog and SunBeamsDirWorld start at 7 so that a parameter left alone can be told from
    // one overwritten with zeros.
    Compile("float4x4 ViewProjection;\nfloat4x4 View;\nfloat4 SunColor;\nfloat4 FogColor;\nfloat4 FogColor2;\n"
            "float4 FogCoef;\nfloat4 HeightFog = {7, 7, 7, 7};\nfloat4 SunBeamsDirWorld = {7, 7, 7, 7};\n"
            "float NearZ;\nfloat WindPower;\n");
    SetCamera();
    block.SetVector(ShaderVector::SunColor, {0.5f, 0.25f, 1, 1});
    block.SetVector(ShaderVector::FogColor, {1, 0, 0, 1});
    block.SetVector(ShaderVector::FogColor2, {0, 1, 0, 1});
    // The block does hold a HeightFog, so the 7s read back below mean that the scene part leaves
    // this vector out, not that there was nothing to send.
    block.SetVector(ShaderVector::HeightFog, {1, 2, 3, 4});
    block.SetFloat(ShaderFloat::NearZ, 1.5f);
    block.SetFloat(ShaderFloat::WindPower, 3.0f);
    shader->CommitSceneParams();
    // The block is given no such product: the expected value is view times projection, in that
    // order, built from the two matrices it holds.
    ZQTest::ExpectMatrixNear(MatrixOf("ViewProjection"),
                             D3D9::MatrixMultiply(block.GetMatrix(ShaderMatrix::View), block.GetMatrix(ShaderMatrix::Projection)));
    ZQTest::ExpectMatrixNear(MatrixOf("View"), block.GetMatrix(ShaderMatrix::View));
    ExpectVec4(VectorOf("SunColor"), {0.5f, 0.25f, 1, 1}, "SunColor");
    // FogColor is a scene value here because the effect declares FogColor2 as well. In the next
    // test, where FogColor2 is missing, the same call leaves FogColor at zero.
    ExpectVec4(VectorOf("FogColor"), {1, 0, 0, 1}, "FogColor");
    ExpectVec4(VectorOf("FogColor2"), {0, 1, 0, 1}, "FogColor2");
    ExpectVec4(VectorOf("HeightFog"), {7, 7, 7, 7}, "not a scene value");
    ExpectVec4(VectorOf("SunBeamsDirWorld"), {7, 7, 7, 7}, "not a scene value");
    EXPECT_EQ(Values("NearZ", 1)[0], 1.5f);
    EXPECT_EQ(Values("WindPower", 1)[0], 3.0f);
}

TEST_F(ShaderUploadTest, FogBlendsPerObjectOnlyWithoutASecondFogColour) {
    // With the sun along +x and the eye at the origin, an object's translation is also its
    // direction from the eye, so the cases below can place it towards, away from or across the
    // sun.
    block.SetVector(ShaderVector::SunDirWorld, {1, 0, 0, 0});
    block.SetVector(ShaderVector::EyePosWorld, {0, 0, 0, 1});
    block.SetVector(ShaderVector::FogColor, {1, 0, 0, 1});
    block.SetVector(ShaderVector::FogColor2, {0, 1, 0, 1});
    block.SetFloat(ShaderFloat::FogStart, 10);
    block.SetFloat(ShaderFloat::FogEnd, 20);
    block.SetFloat(ShaderFloat::FogStart2, 30);
    block.SetFloat(ShaderFloat::FogEnd2, 50);
    // Read after the fog ranges are set, since it is not assigned here but comes from the block: x
    // and y are expected for the first range, z and w for the second.
    const Vec4 coef = block.GetVector(ShaderVector::FogCoef);
    Compile("float4 FogColor;\nfloat4 FogCoef;\n");
    shader->CommitSceneParams();
    ExpectVec4(VectorOf("FogColor"), {0, 0, 0, 0}, "no scene fog without FogColor2");
    // Towards the sun the second colour and range; away from it the first.
    shader->SetObjectParams(D3D9::MatrixTranslation(10, 0, 3), nullptr, nullptr, 0, 0, 0);
    ExpectVec4(VectorOf("FogColor"), {0, 1, 0, 1}, "towards the sun");
    ExpectVec4(VectorOf("FogCoef"), {coef.z, coef.w, 0, 0}, "towards the sun");
    shader->SetObjectParams(D3D9::MatrixTranslation(-10, 0, 0), nullptr, nullptr, 0, 0, 0);
    ExpectVec4(VectorOf("FogColor"), {1, 0, 0, 1}, "away from the sun");
    ExpectVec4(VectorOf("FogCoef"), {coef.x, coef.y, 0, 0}, "away from the sun");
    // Across the sun's direction: o = 1/2, so a sixteenth of the way to the first colour.
    shader->SetObjectParams(D3D9::MatrixTranslation(0, 10, 0), nullptr, nullptr, 0, 0, 0);
    // A sixteenth is one half to the fourth power. The red of FogColor gives 1 * 1/16, and the
    // green of FogColor2 gives the remaining 15/16.
    ExpectVec4(VectorOf("FogColor"), {1.0f / 16, 15.0f / 16, 0, 1}, "across");

    // This new effect gets no CommitSceneParams, so the zero in FogColor shows that the object
    // part did not write it once FogColor2 is declared.
    Compile("float4 FogColor;\nfloat4 FogColor2;\n");
    shader->SetObjectParams(D3D9::MatrixTranslation(10, 0, 3), nullptr, nullptr, 0, 0, 0);
    ExpectVec4(VectorOf("FogColor"), {0, 0, 0, 0}, "no per-object blend with FogColor2");
}

TEST_F(ShaderUploadTest, ObjectValuesAndTheEntriesOfTheSlot) {
    Compile("float4x4 World;\nfloat4x4 WorldViewProjection;\nfloat UniformScale;\nfloat4 InstanceData = {9, 9, 9, 9};\n"
            "float Alpha;\nfloat4 Tints[3];\nfloat4x4 Bend;\nint Ids[2];\nfloat4 Other = {7, 7, 7, 7};\n"
            "float4 EyePosModel;\n");
    SetCamera();
    block.SetVector(ShaderVector::EyePosWorld, {1, 2, 3, 1});
    // The entries store pointers to these locals, not their values, so the locals must live until
    // SetObjectParams has returned.
    const float alpha = 0.5f;
    const Vec4 tints[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    const Matrix bend = D3D9::MatrixTranslation(4, 5, 6);
    const int32_t ids[2] = {11, 12};
    const Vec4 other{1, 1, 1, 1};
    std::vector<InstanceDataEntry> entries(5);
    // Fills one entry and looks up its handle in the current effect, so Compile must have run
    // first. The handle goes in as the second argument of SetHandles, for single drawing; the
    // third, for instanced drawing, stays empty.
    const auto entry = [&](size_t i, const char* name, const void* value, int32_t kind, uint32_t elements, uint32_t slot) {
        entries[i].key = QAR::StrID(name);
        entries[i].value = value;
        entries[i].kind = kind;
        entries[i].elements = elements;
        entries[i].SetHandles(slot, shader->GetParamHandle(entries[i].key, kind), {});
    };
    entry(0, "Alpha", &alpha, ParamKind::Float, 1, 0);
    entry(1, "Tints", tints, ParamKind::Vector, 3, 0);
    entry(2, "Bend", &bend, ParamKind::Matrix, 1, 0);
    entry(3, "Ids", ids, ParamKind::Int, 2, 0);
    entry(4, "Other", &other, ParamKind::Vector, 1, 1);  // another slot's
    // The entry already holds a valid handle for slot 1. Naming slot 4 must do no harm, and as the
    // upload below asks for slot 0, Other has to keep its 7s.
    entries[4].SetHandles(4, shader->GetParamHandle(entries[4].key, ParamKind::Vector), {});  // no such slot
    const Matrix world = D3D9::MatrixTranslation(1, 2, 3);
    shader->SetObjectParams(world, nullptr, entries.data(), uint32_t(entries.size()), 0, 0);
    ZQTest::ExpectMatrixNear(MatrixOf("World"), world);
    // Rounding adds up over two matrix products, so the tolerance is set explicitly for this
    // comparison.
    ZQTest::ExpectMatrixNear(MatrixOf("WorldViewProjection"),
                             D3D9::MatrixMultiply(D3D9::MatrixMultiply(world, block.GetMatrix(ShaderMatrix::View)),
                                                  block.GetMatrix(ShaderMatrix::Projection)),
                             1e-4f);
    // The world matrix is a pure translation, so its scale is 1.
    EXPECT_EQ(Values("UniformScale", 1)[0], 1.0f);
    ExpectVec4(VectorOf("InstanceData"), {0, 0, 0, 0}, "a null material still sets InstanceData");
    EXPECT_EQ(Values("Alpha", 1)[0], 0.5f);
    // Checking the last of three vectors shows that the entry's element count is used and not just
    // its first vector.
    ExpectVec4(VectorOf("Tints", 2), tints[2], "Tints[2]");
    ZQTest::ExpectMatrixNear(MatrixOf("Bend"), bend);
    // Read as integers directly, since Values would hand back their bits as floats. The 8 bytes
    // are the two elements.
    int32_t readIds[2] = {};
    ASSERT_TRUE(D3D9::Succeeded(shader->GetEffect()->GetValue(shader->GetEffect()->GetParameterByName({}, "Ids"), readIds, 8)));
    EXPECT_EQ(readIds[1], 12);
    ExpectVec4(VectorOf("Other"), {7, 7, 7, 7}, "an entry of another slot");
    // The eye and the object's translation are both (1, 2, 3), so in the object's own space the
    // eye lies at the origin, with w kept at 1.
    ExpectVec4(VectorOf("EyePosModel"), {0, 0, 0, 1}, "the eye in the object's space");
}

// The object upload runs in a fixed order, seen where two steps write one parameter: the entries
// come after the matrices and the uniform scale (an entry wins), the material's step and the
// block's vectors come after the entries (they win).
TEST_F(ShaderUploadTest, TheObjectUploadsStepsRunInOrder) {
    Compile("float4x4 World;\nfloat UniformScale;\nfloat4 InstanceData;\nfloat4 EyeAt;\n");
    SetCamera();
    block.SetVector(ShaderVector::EyeAt, {1, 2, 3, 4});
    // Each entry's value differs from what the upload's own step writes to the same parameter: (7,
    // 8, 9) against (1, 2, 3) for World, 3 against 1 for the scale, 4s against zeros for
    // InstanceData and 5s against 1 to 4 for EyeAt. Whichever is read back therefore names the
    // step that ran last.
    const Matrix entryWorld = D3D9::MatrixTranslation(7, 8, 9);
    const float scale = 3.0f;
    const Vec4 instance{4, 4, 4, 4}, eyeAt{5, 5, 5, 5};
    struct Written {
        const char* name;
        const void* value;
        int32_t kind;
    };
    const Written written[] = {{"World", &entryWorld, ParamKind::Matrix},
                               {"UniformScale", &scale, ParamKind::Float},
                               {"InstanceData", &instance, ParamKind::Vector},
                               {"EyeAt", &eyeAt, ParamKind::Vector}};
    std::vector<InstanceDataEntry> entries(std::size(written));
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].key = QAR::StrID(written[i].name);
        entries[i].value = written[i].value;
        entries[i].kind = written[i].kind;
        entries[i].elements = 1;
        // All four entries use slot 0, the slot drawn below; in another slot they would be skipped
        // and the two checks where the entry wins would fail.
        entries[i].SetHandles(0, shader->GetParamHandle(entries[i].key, written[i].kind), {});
    }
    shader->SetObjectParams(D3D9::MatrixTranslation(1, 2, 3), nullptr, entries.data(), uint32_t(entries.size()), 0, 0);
    ZQTest::ExpectMatrixNear(MatrixOf("World"), entryWorld);
    EXPECT_EQ(Values("UniformScale", 1)[0], 3.0f);
    ExpectVec4(VectorOf("InstanceData"), {0, 0, 0, 0}, "the material's step after the entries");
    ExpectVec4(VectorOf("EyeAt"), {1, 2, 3, 4}, "the block's vectors after the entries");
}

TEST_F(ShaderUploadTest, MaterialTexturesRemapsAndOverrides) {
    Compile("texture DiffuseMap;\nfloat4 DiffuseRemap;\ntexture NormalMap;\nfloat4 NormalRemap;\nfloat4 InstanceData;\n");
    // The normal map is packed in an atlas at a rectangle wider than high: each uv component takes
    // its own offset and scale.
    ZQTest::StrVarScope set(Vars::zq_TextureSet, "Set1");
    // The four numbers are the offset (0.5, 0.25) and the size (1.0, 0.5) of the rectangle within
    // the atlas.
    root.dir.Write("Textures/Set1/index.bin", ZQTest::AtlasIndex({{"packed/normal.tga", "atlas.dds", 0.5f, 0.25f, 1.0f, 0.5f}}));
    root.dir.Write("Textures/Set1/atlas.dds", ZQTest::DDSFile(D3D9::Format::DXT5, 16, 16));
    // Must come after both files are written and the texture set is chosen, and before
    // LoadTexture, so that the packed name is found in the atlas.
    TextureManager::Get()->LoadAtlases();
    Material m;
    m.textures[ShaderTexture::Diffuse] = TextureManager::Get()->LoadTexture(TextureKind::Plain, "Textures/Rock.dds");
    m.textures[ShaderTexture::Normal] = TextureManager::Get()->LoadTexture(TextureKind::Plain, "packed/normal.tga");
    // The first two numbers are the offset and the last two the scale, so the plain diffuse map
    // gets exactly these four as its remap.
    m.uvRect[0] = 0.25f;
    m.uvRect[1] = 0.5f;
    m.uvRect[2] = 2.0f;
    m.uvRect[3] = 3.0f;
    struct Case {
        uint32_t flags;
        Vec4 diffuseRemap;
        const char* what;
    };
    // The low bits choose an override, 2 for red and 3 for green, and 0x40000 asks for marble,
    // which brings its own remap of (0, 0, 8, 8). The override textures are all -1 from SetUp, and
    // the remap expected with an override is still the material's.
    const Case cases[] = {
        {0x0, {0.25f, 0.5f, 2, 3}, "the material's diffuse map with its UV rectangle"},
        {0x40000, {0, 0, 8, 8}, "marble"},
        {0x40002, {0.25f, 0.5f, 2, 3}, "the red override wins over marble"},
        {0x3, {0.25f, 0.5f, 2, 3}, "the green override"},
    };
    for (const Case& c : cases) {
        shader->SetMaterialTextures(c.flags, &m, 5);
        ExpectVec4(VectorOf("DiffuseRemap"), c.diffuseRemap, c.what);
        // The material's rectangle is carried into the atlas rectangle: offset 0.5 + 0.25 * 1.0 =
        // 0.75 and 0.25 + 0.5 * 0.5 = 0.5, scale 2 * 1.0 = 2 and 3 * 0.5 = 1.5. The flags do not
        // touch it in any of the cases.
        ExpectVec4(VectorOf("NormalRemap"), {0.75f, 0.5f, 2, 1.5f}, c.what);
        ExpectVec4(VectorOf("InstanceData"), {5, 0, 0, 0}, c.what);
    }
    // Marble is loaded once, on its first use.
    const TextureId probe = TextureManager::Get()->LoadTexture(TextureKind::Plain, "textures/statuemarble.tga");
    EXPECT_EQ(TextureManager::Get()->GetFileName(probe), "textures/statuemarble.tga");
}

TEST_F(ShaderUploadTest, BothPointLightLayouts) {
    // LightPos, LightParams and LColor hold one vector per light. LPos and LPar are turned round
    // in groups of four lights: three vectors a group for x, y and z, and two for K.w and Q.w. The
    // 9s mark the vectors a call leaves alone.
    Compile("float4 LightPos[8];\nfloat4 LightParams[8];\nfloat4 LPos[6] = {" + std::string(23, ' ') +
            "9,9,9,9, 9,9,9,9, 9,9,9,9, 9,9,9,9, 9,9,9,9, 9,9,9,9};\nfloat4 LColor[8];\n"
            "float4 LPar[4] = {9,9,9,9, 9,9,9,9, 9,9,9,9, 9,9,9,9};\n");
    // Nine lights, one more than the arrays take. The tens tell the component and the units the
    // light, apart from x, which counts from 1: 22 is the z of light 2, and 43 is the K.w of light
    // 3.
    Vec4 q[9], k[9];
    for (int i = 0; i < 9; ++i) {
        q[i] = {float(i + 1), float(10 + i), float(20 + i), float(30 + i)};
        k[i] = {0.5f, 0.5f, 0.5f, float(40 + i)};
    }
    shader->SetPointLights(q, k, 4);
    ExpectVec4(VectorOf("LightPos", 3), q[3], "LightPos");
    ExpectVec4(VectorOf("LPos", 0), {1, 2, 3, 4}, "x of lights 0-3");
    ExpectVec4(VectorOf("LPos", 2), {20, 21, 22, 23}, "z of lights 0-3");
    ExpectVec4(VectorOf("LPos", 3), {9, 9, 9, 9}, "3 vectors for 4 lights");
    ExpectVec4(VectorOf("LPar", 0), {40, 41, 42, 43}, "K.w of lights 0-3");
    ExpectVec4(VectorOf("LPar", 1), {30, 31, 32, 33}, "Q.w of lights 0-3");
    ExpectVec4(VectorOf("LPar", 2), {9, 9, 9, 9}, "2 vectors for 4 lights");
    // A fifth light opens the second group, which is written whole. Light 4 fills the first lane
    // with x = 5, z = 24, K.w = 44 and Q.w = 34, and the unused lanes become zero instead of
    // keeping the 9s.
    shader->SetPointLights(q, k, 5);
    ExpectVec4(VectorOf("LPos", 3), {5, 0, 0, 0}, "x of lights 4-7, zeros beyond");
    ExpectVec4(VectorOf("LPos", 5), {24, 0, 0, 0}, "z of lights 4-7");
    ExpectVec4(VectorOf("LPar", 2), {44, 0, 0, 0}, "K.w of lights 4-7");
    ExpectVec4(VectorOf("LPar", 3), {34, 0, 0, 0}, "Q.w of lights 4-7");
    shader->SetPointLights(q, k, 9);  // at most 8
    ExpectVec4(VectorOf("LColor", 7), k[7], "the eighth light");
    ExpectVec4(VectorOf("LPos", 3), {5, 6, 7, 8}, "lights 4-7");
}

TEST_F(ShaderUploadTest, BonesAndUnpackCoefficients) {
    Compile("float4 Skeleton[6];\nfloat4 UnpackCoef;\n");
    const Vec4 bones[6] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}};
    // The count is in bones, not vectors: two bones of three rows each fill all six vectors.
    shader->SetSkeleton(bones, 2);
    ExpectVec4(VectorOf("Skeleton", 5), bones[5], "the second bone's third row");
    shader->SetUnpackCoef({1, 2, 3, 4});
    ExpectVec4(VectorOf("UnpackCoef"), {1, 2, 3, 4}, "UnpackCoef");
}

TEST_F(ShaderUploadTest, InstancedArraysUpTo32) {
    Compile("float4x4 World[32];\nfloat4 Tint[32];\nfloat Fade[32];\nfloat4x4 Bend[32];\nint Id[32];\n");
    const Vec4 tint{1, 2, 3, 4};
    // Not const, because the entry points at it: each instance added below picks up whatever it
    // holds at that call.
    float fade = 0;
    const Matrix bend = D3D9::MatrixIdentity();
    const int32_t id = 5;
    InstanceDataEntry entries[4];
    const auto entry = [&](int i, const char* name, const void* value, int32_t kind) {
        entries[i].key = QAR::StrID(name);
        entries[i].value = value;
        entries[i].kind = kind;
        // The mirror of the single-drawing case: the handle goes in the third argument and the
        // second stays empty. Slot 2 must match the last argument of AddInstanceTransform.
        entries[i].SetHandles(2, {}, shader->GetParamHandle(entries[i].key, kind));
    };
    entry(0, "Bend", &bend, ParamKind::Matrix);  // single drawing only
    entry(1, "Tint", &tint, ParamKind::Vector);
    entry(2, "Id", &id, ParamKind::Int);
    entry(3, "Fade", &fade, ParamKind::Float);
    for (int i = 0; i < 32; ++i) {
        fade = float(i);
        EXPECT_TRUE(shader->AddInstanceTransform(D3D9::MatrixTranslation(float(i), 0, 0), entries, 4, 2)) << i;
    }
    // A full batch refuses the instance by returning false, so a caller has to flush before adding
    // more.
    EXPECT_FALSE(shader->AddInstanceTransform(D3D9::MatrixIdentity(), entries, 4, 2));  // the 33rd
    shader->FlushInstances();
    ZQTest::ExpectMatrixNear(MatrixOf("World", 31), D3D9::MatrixTranslation(31, 0, 0));
    ExpectVec4(VectorOf("Tint", 31), tint, "Tint[31]");
    EXPECT_EQ(Values("Fade", 32)[31], 31.0f);
    // An identity matrix would have put 1 here, so the zero shows that nothing was written.
    EXPECT_EQ(MatrixOf("Bend", 0).m[0][0], 0.0f);  // matrix and integer entries are not instanced
    int32_t firstId = -1;
    ASSERT_TRUE(D3D9::Succeeded(shader->GetEffect()->GetValue(shader->GetEffect()->GetParameterByName({}, "Id"), &firstId, 4)));
    EXPECT_EQ(firstId, 0);
    // Emptied by the flush; the first instance of a run fixes its arrays: an entry only later
    // instances bring is not written.
    EXPECT_TRUE(shader->AddInstanceTransform(D3D9::MatrixIdentity(), entries + 3, 1, 2));
    // The first instance of this run took the 31 left by the loop, so 100 can come only from the
    // second one.
    fade = 100;
    EXPECT_TRUE(shader->AddInstanceTransform(D3D9::MatrixIdentity(), entries, 4, 2));
    shader->FlushInstances();
    EXPECT_EQ(Values("Fade", 2)[1], 100.0f);
    ExpectVec4(VectorOf("Tint", 1), tint, "unchanged since the last run");
}

TEST_F(ShaderUploadTest, AnEffectWithoutParametersTakesNothing) {
    // With just the technique there is no parameter to find, so the calls below have no target.
    // They must still return normally, and adding an instance still reports success.
    Compile("");
    Material m;
    const Vec4 v[8] = {};
    InstanceDataEntry e;
    e.kind = ParamKind::Vector;
    e.value = v;
    shader->CommitSceneParams();
    shader->SetObjectParams(D3D9::MatrixIdentity(), &m, &e, 1, 0x40000, 0);
    shader->SetPointLights(v, v, 8);
    shader->SetSkeleton(v, 2);
    shader->SetUnpackCoef(v[0]);
    EXPECT_TRUE(shader->AddInstanceTransform(D3D9::MatrixIdentity(), &e, 1, 0));
    shader->FlushInstances();
    EXPECT_EQ(shader->GetEffect()->GetParameterCount(), 0u);
}

}  // namespace
