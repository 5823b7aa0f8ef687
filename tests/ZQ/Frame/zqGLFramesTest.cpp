// The renderer's drawing paths on a device of the OpenGL back end, checked pixel by pixel and
// against golden frames: the full-screen quad copying a texture texel for texel (through the back
// end's own program and through the demo's copy pass), a quad of the render queue cut by the
// queue's alpha test, an instanced run of the queue drawing what its single draws draw, a GLSL
// error reported at its effect line, a post-processing chain of the demo's passes, a still
// accumulated on the GPU, a CPU still ended on another thread, and engine frames with a queued op:
// presented, saved by the screenshot saver, drawn into a multisampled scene target, and with their
// linear depth.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/D3D9/d3dImage.h"
#include "ZQ/Device/EngineFixture.h"
#include "ZQ/Device/GLRendererFixture.h"
#include "ZQ/Device/LuaTestReader.h"
#include "ZQ/Device/RenderObjFixture.h"
#include "ZQ/Device/TextureFixture.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reVertexBuffer.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Effects/reScreenshot.h"
#include "ZQ/Effects/reEnginePostproc.h"
#include "ZQ/Frame/zqEngine.h"
#include "ZQ/Frame/zqEngineOptions.h"
#include "ZQ/Frame/zqEngineServices.h"
#include "ZQ/Scene/reRenderQueue.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Terrain/trTerrainRenderer.h"
#include "ZQ/Texture/txTexture.h"
#include "ZQ/UI/zqPreciseSelection.h"
#include "ZQ/UI/zqUserInterface.h"
#include "support/GLTestContext.h"
#include "support/GoldenImage.h"
#include "support/LogCapture.h"
#include "support/NativeRoot.h"

ENGINE_MESA_SANITIZER_SUPPRESSIONS()

namespace {

using namespace ZQ;
using D3D9::Result;
using ZQTest::IntVarScope;

constexpr uint32_t kSide = 64;

// An image file's pixels as 0xAARRGGBB rows; empty when it is missing or does not decode.
std::vector<uint32_t> DecodeImage(const std::string& bytes, uint32_t& width, uint32_t& height) {
    D3D9::ImageData saved, pixels;
    width = height = 0;
    if (bytes.empty() || D3D9::Failed(D3D9::LoadImageFromMemory(bytes.data(), uint32_t(bytes.size()), saved)) ||
        D3D9::Failed(D3D9::ConvertImage(saved, D3D9::Format::A8R8G8B8, saved.width, saved.height, 1, pixels)))
        return {};
    width = pixels.width;
    height = pixels.height;
    std::vector<uint32_t> argb(size_t(width) * height);
    std::memcpy(argb.data(), pixels.surfaces[0].data(), argb.size() * 4);
    return argb;
}

// Each of red, green and blue within tolerance of the wanted colour's.
bool NearColour(uint32_t got, uint32_t want, int tolerance) {
    for (int c = 0; c < 24; c += 8)
        if (std::abs(int(want >> c & 0xFF) - int(got >> c & 0xFF)) > tolerance) return false;
    return true;
}

class GLFrames : public ZQTest::GLRendererTest {
protected:
    void SetUp() override {
        GLRendererTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The camera's matrices are the identity: the geometry is in clip space.
        params.SetMatrix(ShaderMatrix::View, D3D9::MatrixIdentity());
        params.SetMatrix(ShaderMatrix::Projection, D3D9::MatrixIdentity());
        SetCurrentShaderParams(&params);
        rd->SetClearColour(kClear);
    }
    void TearDown() override {
        SetCurrentShaderParams(nullptr);
        GLRendererTest::TearDown();
    }
    QAR::RCPtr<Shader> Compile(const char* file, const ShaderDesc& desc = {}) {
        QAR::RCPtr<Shader> s(new Shader);
        EXPECT_TRUE(s->CompileFromSource(file, 0, desc)) << file;
        EXPECT_NE(s->GetEffect(), nullptr) << file;
        return s;
    }

    static constexpr uint32_t kClear = 0xFF102030;
    TestSupport::ScopedNativeRoot root;
    ShaderParams params;
};

// ---- the full-screen quad --------------------------------------------------------------------

// A 2 x 2 checker of four colours: each texel must cover exactly one quarter of the frame.
const std::vector<uint32_t> kChecker = {0xFFE04010, 0xFF1060E0, 0xFF20C040, 0xFFF0F0F0};

// The quad is shifted by half a pixel so that texels meet pixels; GL puts pixel centres half a
// pixel from where the device has them, which the back end's program and the effects' generated
// code make up for. Both ways give the checker back without a blurred or shifted column.
TEST_F(GLFrames, TheFullScreenQuadCopiesAChecker) {
    root.dir.Write("shaders/ZQ/PostProcCommon.fx", ZQTest::BundledEffect("PostProcCommon.fx"));
    QAR::RCPtr<Shader> copy = Compile("shaders/ZQ/PostProcCommon.fx");
    ASSERT_NE(copy->GetEffect(), nullptr);
    D3D9::ITexture* checker = MakeTexture(2, 2, kChecker);
    ASSERT_NE(checker, nullptr);
    std::vector<uint32_t> want(kSide * kSide);
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x) want[y * kSide + x] = kChecker[(y / 32) * 2 + x / 32];
    for (const bool throughEffect : {false, true}) {
        rd->BeginScene();
        rd->Clear(1);
        if (throughEffect) {
            copy->SetTexture(checker, copy->GetEffect()->GetParameterByName({}, "tex0"));
            ASSERT_TRUE(copy->BeginShader());
            copy->BeginPass(0);  // copy
            copy->CommitChanges();
            rd->DrawFullScreenQuad();
            copy->EndPass();
            copy->EndShader();
        } else {
            ASSERT_EQ(device->SetTexture(0, checker), Result::Ok);
            for (D3D9::SamplerState s : {D3D9::SamplerState::MinFilter, D3D9::SamplerState::MagFilter})
                ASSERT_EQ(device->SetSamplerState(0, s, uint32_t(D3D9::TextureFilter::Point)), Result::Ok);
            rd->DrawFullScreenQuad();
            ASSERT_EQ(device->SetTexture(0, nullptr), Result::Ok);
        }
        rd->EndScene();
        const std::vector<uint32_t> frame = Frame();
        EXPECT_EQ(frame, want) << "through the effect: " << throughEffect;
        EXPECT_TRUE(TestSupport::MatchesGolden("gl_fullscreen_checker", kSide, kSide, frame)) << throughEffect;
    }
    EXPECT_EQ(checker->Release(), 1u);  // the effect keeps its texture until it goes
}

// ---- post-processing -------------------------------------------------------------------------

// A chain of the demo's full-screen passes: the scene down to a quarter-size target, each pixel the
// mean of its 4 x 4 block, and copied back up onto the screen.
constexpr char kQuarterChain[] = R"(
pp_effect = {
  { renderpath = "GPU_DX9", fxfile = "ZQ/PostProcCommon.fx",
    registers = { quarter = { size_div = 4 } },
    stages = {
      { name = "down", output = "quarter", inputs = { "#scene" }, pass = "down_4x" },
      { name = "up", output = "#screen", inputs = { "quarter" }, pass = "copy" },
    },
  },
}
)";

// The chain on GL: the scene copied into its register, drawn down into a target of its own and
// back onto the screen, where each 4 x 4 block of pixels becomes the mean of the scene's block.
TEST_F(GLFrames, APostProcessingChainTakesTheSceneDownAndBackUp) {
    IntVarScope on(Vars::zq_EnablePostprocess, 1);
    root.dir.Write("shaders/ZQ/PostProcCommon.fx", ZQTest::BundledEffect("PostProcCommon.fx"));
    root.dir.Write("shaders/ZQ/ErrorShader.fx", ZQTest::BundledEffect("ErrorShader.fx"));
    ZQTest::LuaTestReader reader;
    InitGpuClass();
    {
        ShaderCache cache;
        cache.UpdateHardwareFlags();
        SetEngineShaderCache(&cache);
        InitPostProcessing(*rd);
        reader.files["chain.lua"] = kQuarterChain;
        LoadPostProcessing("chain.lua", *rd, 0);
        ASSERT_EQ(GetPostStages().size(), 2u);
        // 32 x 32 texels of 2 x 2 pixels each: every 4 x 4 block of the screen holds four texels,
        // whose mean the chain gives back for the whole block.
        const auto texel = [](uint32_t x, uint32_t y) {
            return 0xFF000000u | (x * 8) << 16 | (y * 8) << 8 | ((x + y) & 1) * 0xFF;
        };
        std::vector<uint32_t> texels(32 * 32);
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 32; ++x) texels[y * 32 + x] = texel(x, y);
        D3D9::ITexture* scene = MakeTexture(32, 32, texels);
        ASSERT_NE(scene, nullptr);
        rd->BeginScene();
        rd->SelectRenderTarget(0, true);
        rd->Clear(1);
        ASSERT_EQ(device->SetTexture(0, scene), Result::Ok);
        rd->DrawFullScreenQuad();
        ASSERT_EQ(device->SetTexture(0, nullptr), Result::Ok);
        PostFrame frame;
        frame.view = &params;
        RunPostProcessing(0, *rd, frame);
        RunPostProcessing(1, *rd, frame);
        rd->EndScene();
        const std::vector<uint32_t> image = Frame();
        ASSERT_EQ(image.size(), size_t(kSide * kSide));
        uint32_t off = 0;
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x) {
                const uint32_t bx = x / 4 * 2, by = y / 4 * 2, got = image[y * kSide + x];
                for (int c = 0; c < 32; c += 8) {
                    const int sum = int(texel(bx, by) >> c & 0xFF) + int(texel(bx + 1, by) >> c & 0xFF) +
                                    int(texel(bx, by + 1) >> c & 0xFF) + int(texel(bx + 1, by + 1) >> c & 0xFF);
                    off += std::abs(4 * int(got >> c & 0xFF) - sum) > 4;  // within one of the mean
                }
            }
        EXPECT_EQ(off, 0u) << std::hex << image[0] << " " << image[5] << " " << image[64 * 5 + 5];
        EXPECT_NE(image[0], texels[0]) << "the block's mean, not its first texel";
        EXPECT_TRUE(TestSupport::MatchesGolden("gl_postprocess_quarter", kSide, kSide, image));
        EXPECT_EQ(scene->Release(), 0u);
        FreePostProcessing(rd.get());
        SetEngineShaderCache(nullptr);
    }
}

// ---- accumulated screenshots ----------------------------------------------------------------

// A still summed on the GPU through the demo's "ssprocess.fx": two samples of different frames
// (halves of two colours, then one colour) are copied and added into the floating-point sum,
// scaled by one half and written as the image file; each pixel is their mean.
TEST_F(GLFrames, AStillSummedOnTheGpuIsTheMeanOfItsSamples) {
    IntVarScope gpu(Vars::zq_UseGPUScreenshotAccumulation, 1);
    root.dir.Write(kScreenshotEffectFile, ZQTest::BundledEffect("ssprocess.fx"));
    root.dir.Write("shaders/ZQ/ErrorShader.fx", ZQTest::BundledEffect("ErrorShader.fx"));
    ShaderCache cache;
    cache.UpdateHardwareFlags();
    SetEngineShaderCache(&cache);
    BeginAAMotionBlurMovie();
    ASSERT_NE(GetScreenshotResources().accumulation, nullptr);
    BeginUpsampledScreenshot(1);
    const D3D9::Rect right{32, 0, 64, 64};
    const auto sample = [&](uint32_t left, uint32_t rightColour) {
        ASSERT_EQ(device->Clear(0, nullptr, D3D9::ClearFlag::Target, left, 1.0f, 0), Result::Ok);
        ASSERT_EQ(device->Clear(1, &right, D3D9::ClearFlag::Target, rightColour, 1.0f, 0), Result::Ok);
        rd->BeginScene();
        AddUpsampledScreenshotSample(0, 0);
        rd->EndScene();
    };
    sample(0xFF204060, 0xFFF0E0D0);
    sample(0xFF6080A0, 0xFF6080A0);
    EXPECT_EQ(GetScreenshotResources().gpuSamples, 2u);
    EndAAMotionBlurScreenshot("still.tga", 1);
    EXPECT_FALSE(IsScreenshotBusy());
    EndAAMotionBlurMovie();
    uint32_t width = 0, height = 0;
    const std::vector<uint32_t> still = DecodeImage(root.dir.Read("still.tga"), width, height);
    ASSERT_EQ(width, kSide);
    ASSERT_EQ(height, kSide);
    uint32_t off = 0;
    for (uint32_t i = 0; i < still.size(); ++i) off += !NearColour(still[i], i % kSide < 32 ? 0x406080u : 0xA8B0B8u, 1);
    EXPECT_EQ(off, 0u) << std::hex << still[0] << " " << still[63];
    ReleaseScreenshotState(*rd);
    SetEngineShaderCache(nullptr);
}

// A CPU still ended on another thread (as scripts end them) releases nothing off the device
// thread: its capture surfaces wait for the device thread's next frame step, and the fixture's end
// finds no violation and nothing left alive. Each way a still ends is tried: written, or dropped by
// a new still.
TEST_F(GLFrames, ACpuStillEndedOnAnotherThreadReleasesItsSurfacesOnTheDeviceThread) {
    IntVarScope cpu(Vars::zq_UseGPUScreenshotAccumulation, 0);
    using End = void (*)();
    const End ends[] = {[] { EndUpsampledScreenshot("up.tga", 1, 1); },
                        [] { EndAAMotionBlurScreenshot("blur.tga", 1); },
                        [] { BeginUpsampledScreenshot(1); }};
    for (const End end : ends) {
        const uint64_t liveBefore = control->Counters().liveObjects;
        BeginUpsampledScreenshot(1);
        ASSERT_EQ(device->Clear(0, nullptr, D3D9::ClearFlag::Target, 0xFF0000FF, 1.0f, 0), Result::Ok);
        rd->BeginScene();
        AddUpsampledScreenshotSample(0, 0);
        rd->EndScene();
        ASSERT_GT(control->Counters().liveObjects, liveBefore);
        std::thread(end).join();
        EXPECT_EQ(control->Counters().violations, 0u);
        ServeMovieRelease();
        EXPECT_EQ(control->Counters().liveObjects, liveBefore);
        BeginUpsampledScreenshot(1);  // the next round starts from no still
        EndUpsampledScreenshot("reset.tga", 1, 1);
    }
    uint32_t width = 0, height = 0;
    const std::vector<uint32_t> still = DecodeImage(root.dir.Read("up.tga"), width, height);
    ASSERT_EQ(width, kSide);
    ASSERT_EQ(height, kSide);
    EXPECT_TRUE(NearColour(still[0], 0xFF0000FF, 1)) << std::hex << still[0];
}

// ---- the render queue ------------------------------------------------------------------------

// A quad of the shared buffers. Singly it hands its World matrix and "Tint" to the shader's object
// upload; in an instanced run it adds them to the shader's arrays (constants) or writes them into
// the instance stream: the World matrix's three columns, then the tint.
class QuadOp final : public ZQTest::FakeOp {
public:
    void Render(Shader* shader, int32_t, int32_t) override {
        shader->SetObjectParams(world, GetMaterial(), &tint, 1, 0, 0);
    }
    void AddInstance(Shader* shader, int32_t) override { EXPECT_TRUE(shader->AddInstanceTransform(world, &tint, 1, 0)); }
    void WriteInstanceData(void* destination) override {
        float columns[16];
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 4; ++r) columns[c * 4 + r] = world.m[r][c];
        std::memcpy(&columns[12], &colour, sizeof colour);
        std::memcpy(destination, columns, sizeof columns);
    }

    D3D9::Matrix world = D3D9::MatrixIdentity();
    D3D9::Vec4 colour{1, 1, 1, 1};
    InstanceDataEntry tint;
};

// A position (clip space) with a texture coordinate and the copy's number for the constants'
// instancing: the buffer holds the quad once per instance a run may draw, and its indices as many
// times, as the renderer lays out geometry it instances through constants.
struct QuadVertex {
    float x, y, z, u, v, copy;
};
constexpr uint32_t kCopies = 8;

// The quads' buffers and vertex layouts: single, instanced through constants, instanced through
// the instance stream (four float4 registers an instance) or through the index stream (the
// instance's number in four bytes).
struct QuadGeometry {
    // The quad from (left, top) to (right, bottom) in clip space, texture coordinates 0 to 1.
    void Make(RenderDevice& rd, float left, float top, float right, float bottom) {
        D3D9::IVertexBuffer* vertices = nullptr;
        D3D9::IIndexBuffer* indices = nullptr;
        ASSERT_TRUE(rd.CreateDefaultVertexBuffer(vertices, 4 * kCopies * sizeof(QuadVertex), 0, D3D9::Pool::Managed,
                                                 __FILE__, __LINE__));
        ASSERT_TRUE(rd.CreateDefaultIndexBuffer(indices, 6 * kCopies, 0, D3D9::Pool::Managed, __FILE__, __LINE__));
        vb.Attach(vertices, 0, 4 * kCopies, sizeof(QuadVertex));
        ib.Attach(indices, 0, 6 * kCopies);
        (void)vertices->Release();
        (void)indices->Release();
        auto* v = static_cast<QuadVertex*>(vb.Lock(0, 4 * kCopies, LockMode::Discard));
        ASSERT_NE(v, nullptr);
        for (uint32_t c = 0; c < kCopies; ++c) {
            const float k = float(c);
            v[4 * c + 0] = {left, top, 0.5f, 0, 0, k};
            v[4 * c + 1] = {right, top, 0.5f, 1, 0, k};
            v[4 * c + 2] = {left, bottom, 0.5f, 0, 1, k};
            v[4 * c + 3] = {right, bottom, 0.5f, 1, 1, k};
        }
        vb.Unlock();
        auto* i = static_cast<uint16_t*>(ib.Lock(0, 6 * kCopies, LockMode::Discard));
        ASSERT_NE(i, nullptr);
        for (uint32_t c = 0; c < kCopies; ++c) {
            const uint16_t b = uint16_t(4 * c);
            const uint16_t quad[6] = {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 2), uint16_t(b + 1), uint16_t(b + 3)};
            std::memcpy(i + 6 * c, quad, sizeof quad);
        }
        ib.Unlock();
        using D3D9::DeclType;
        using D3D9::DeclUsage;
        const D3D9::VertexElement single[] = {{0, 0, DeclType::Float3, 0, DeclUsage::Position, 0},
                                              {0, 12, DeclType::Float2, 0, DeclUsage::TexCoord, 0},
                                              D3D9::kDeclEnd};
        const D3D9::VertexElement constants[] = {{0, 0, DeclType::Float3, 0, DeclUsage::Position, 0},
                                                 {0, 12, DeclType::Float2, 0, DeclUsage::TexCoord, 0},
                                                 {0, 20, DeclType::Float1, 0, DeclUsage::TexCoord, 1},
                                                 D3D9::kDeclEnd};
        const D3D9::VertexElement streamed[] = {{0, 0, DeclType::Float3, 0, DeclUsage::Position, 0},
                                                {0, 12, DeclType::Float2, 0, DeclUsage::TexCoord, 0},
                                                {1, 0, DeclType::Float4, 0, DeclUsage::TexCoord, 1},
                                                {1, 16, DeclType::Float4, 0, DeclUsage::TexCoord, 2},
                                                {1, 32, DeclType::Float4, 0, DeclUsage::TexCoord, 3},
                                                {1, 48, DeclType::Float4, 0, DeclUsage::TexCoord, 4},
                                                D3D9::kDeclEnd};
        const D3D9::VertexElement indexed[] = {{0, 0, DeclType::Float3, 0, DeclUsage::Position, 0},
                                               {0, 12, DeclType::Float2, 0, DeclUsage::TexCoord, 0},
                                               {1, 0, DeclType::UByte4, 0, DeclUsage::TexCoord, 1},
                                               D3D9::kDeclEnd};
        D3D9::IDevice* device = rd.GetDevice();
        ASSERT_EQ(device->CreateVertexDeclaration(single, singleDecl), Result::Ok);
        ASSERT_EQ(device->CreateVertexDeclaration(constants, constantsDecl), Result::Ok);
        ASSERT_EQ(device->CreateVertexDeclaration(streamed, streamDecl), Result::Ok);
        ASSERT_EQ(device->CreateVertexDeclaration(indexed, indexDecl), Result::Ok);
    }
    void Release(D3D9::IDevice* device) {
        if (device) (void)device->SetVertexDeclaration(nullptr);
        for (D3D9::IVertexDeclaration* d : {singleDecl, constantsDecl, streamDecl, indexDecl})
            if (d) (void)d->Release();
        singleDecl = constantsDecl = streamDecl = indexDecl = nullptr;
        vb.Release();
        ib.Release();
    }
    // The op draws the quad with the shaders for the main pass, instanced as the method in use does.
    void Use(QuadOp& op, Shader* single, Shader* instanced) {
        op.vertexBuffer = &vb;
        op.indexBuffer = &ib;
        op.singleDecl = singleDecl;
        const int32_t method = Vars::zq_InstancingMethod.Get();
        op.instancedDecl = method == 2 ? streamDecl : method == 1 ? indexDecl : constantsDecl;
        op.maxInstances = int32_t(kCopies);
        op.SetSize(1.0f);
        op.SetSortKey(MakeRenderSortKey(vb.GetDeviceBuffer(), 0, ib.GetDeviceBuffer(), 0));
        op.SetShaders(RenderPass::Main, single, instanced);
    }

    VertexBuffer vb;
    IndexBuffer ib;
    D3D9::IVertexDeclaration* singleDecl = nullptr;
    D3D9::IVertexDeclaration* constantsDecl = nullptr;
    D3D9::IVertexDeclaration* streamDecl = nullptr;
    D3D9::IVertexDeclaration* indexDecl = nullptr;
};

class GLQueue : public GLFrames {
protected:
    void SetUp() override {
        GLFrames::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        AllocInstanceBuffer();
    }
    void TearDown() override {
        queue.reset();
        stream.reset();
        ops.clear();
        quads.Release(device);
        FreeInstanceBuffer();
        GLFrames::TearDown();
    }
    // The queue and its instance stream, made for the instancing method in use.
    void MakeQueue() {
        queue.reset();
        stream = std::make_unique<InstStreamData>();
        queue = CreateRenderQueue(rd.get(), stream.get());
        queue->SetPass(RenderPass::Main);
        queue->Clear();
    }
    QuadOp& MakeOp(Shader* single, Shader* instanced) {
        ops.push_back(std::make_unique<QuadOp>());
        quads.Use(*ops.back(), single, instanced);
        return *ops.back();
    }
    // Draws the queue as the frame does and reads the frame.
    std::vector<uint32_t> DrawQueue() {
        queue->Prepare();
        stream->Upload();
        rd->BeginScene();
        rd->Clear(1);
        queue->Render();
        queue->RenderZList();
        rd->EndScene();
        return Frame();
    }

    QuadGeometry quads;
    std::vector<std::unique_ptr<QuadOp>> ops;
    std::unique_ptr<InstStreamData> stream;
    std::unique_ptr<RenderQueue> queue;
};

// The diffuse texel as it is, point-sampled: what survives of it is the alpha test's doing.
constexpr char kTexturedEffect[] = R"(float4x4 WorldViewProjection;
texture DiffuseMap;
sampler2D DiffuseSampler = sampler_state {
    Texture = <DiffuseMap>;
    MinFilter = Point;
    MagFilter = Point;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};
vertex_shader TexturedVS {
    out vec2 uv;
    void main() {
        gl_Position = WorldViewProjection * inPosition;
        uv = inTexCoord0.xy;
    }
}
pixel_shader TexturedPS {
    in vec2 uv;
    void main() { outColor0 = texture(DiffuseSampler, uv); }
}
technique Textured {
    pass P0 {
        VertexShader = TexturedVS;
        PixelShader = TexturedPS;
        Sampler[0] = <DiffuseSampler>;
        CullMode = None;
    }
}
)";

// The alpha of texel column x: four bands of 16 columns, 0x00, 0x7F, 0x80 and 0xFF.
uint32_t BandAlpha(uint32_t x) {
    static const uint32_t kBands[4] = {0x00, 0x7F, 0x80, 0xFF};
    return kBands[x / 16];
}
uint32_t LeafTexel(uint32_t x, uint32_t y) { return BandAlpha(x) << 24 | (x * 4) << 16 | (y * 4) << 8 | 0x80; }

// A queued quad of a material with alpha testing and a diffuse texture from the texture manager:
// the queue tests at 0x80, greater or equal, so the texels of alpha 0x80 and 0xFF are drawn and
// those of 0x7F and below are cut; without the material's flag nothing is cut.
TEST_F(GLQueue, AQueuedQuadIsAlphaTestedAt0x80) {
    ZQ::SetUseAsyncReader(false);
    TextureManager* textures = TextureManager::Create(false);
    textures->SetDevice(device);
    std::string pixels;
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x) {
            const uint32_t t = LeafTexel(x, y);
            pixels += {char(t & 0xFF), char(t >> 8 & 0xFF), char(t >> 16 & 0xFF), char(t >> 24)};
        }
    root.dir.Write("Textures/Leaves.tga", ZQTest::TGAFile(kSide, kSide, 32, pixels, true));
    root.dir.Write("shaders/textured.fx", kTexturedEffect);
    {
        Material material;
        material.textures[ShaderTexture::Diffuse] = textures->LoadTexture(TextureKind::Plain, "Textures/Leaves.tga");
        QAR::RCPtr<Shader> shader = Compile("shaders/textured.fx");
        // The renderer's own quad placement: shifted by half a pixel, so texels meet pixels.
        const float h = 1.0f / kSide;
        quads.Make(*rd, -1 - h, 1 + h, 1 - h, -1 + h);
        for (const bool alphaTested : {true, false}) {
            material.flags = alphaTested ? MaterialFlag::AlphaTest : 0;
            MakeQueue();
            QuadOp& op = MakeOp(shader.Get(), nullptr);
            op.SetMaterialOnly(&material);
            ASSERT_TRUE(queue->Add(&op, false));
            const std::vector<uint32_t> frame = DrawQueue();
            op.SetMaterialOnly(nullptr);
            ASSERT_EQ(frame.size(), size_t(kSide * kSide));
            uint32_t wrong = 0;
            for (uint32_t y = 0; y < kSide; ++y)
                for (uint32_t x = 0; x < kSide; ++x) {
                    const bool cut = alphaTested && BandAlpha(x) < 0x80;
                    wrong += frame[y * kSide + x] != (cut ? kClear : LeafTexel(x, y));
                }
            EXPECT_EQ(wrong, 0u) << "alpha tested: " << alphaTested << ", first row: " << std::hex << frame[0] << " "
                                 << frame[20] << " " << frame[36] << " " << frame[60];
            if (alphaTested) { EXPECT_TRUE(TestSupport::MatchesGolden("gl_queue_alpha_test", kSide, kSide, frame)); }
        }
        shader = nullptr;  // the effect lets go of the texture
        material.ReleaseTextures();
    }
    TextureManager::Destroy();
    ZQ::SetUseAsyncReader(true);
}

// Coloured quads placed by their World matrix. Instanced, each instance takes its placement and
// colour from the run's arrays, the element picked by the vertex's copy number (constants) or by
// the instance's number from the index stream (INST_METHOD 1), or from the instance stream
// (INST_METHOD 2: the World matrix's columns, then the colour).
constexpr char kQuadsEffect[] = R"(#ifdef MAX_INST
int InstancesSupported = MAX_INST;
#if !defined(INST_METHOD) || INST_METHOD == 1
float4x4 World[MAX_INST];
float4 Tint[MAX_INST];
#endif
#else
float4x4 World;
float4 Tint;
#endif
vertex_shader QuadsVS {
    out vec4 colour;
    void main() {
        vec4 p = vec4(inPosition.xyz, 1.0);
#ifndef MAX_INST
        gl_Position = World * p;
        colour = Tint;
#else
#if defined(INST_METHOD) && INST_METHOD == 2
        gl_Position = vec4(dot(inTexCoord1, p), dot(inTexCoord2, p), dot(inTexCoord3, p), 1.0);
        colour = inTexCoord4;
#else
        int copy = int(inTexCoord1.x + 0.5);
        gl_Position = World[copy] * p;
        colour = Tint[copy];
#endif
#endif
    }
}
pixel_shader QuadsPS {
    in vec4 colour;
    void main() { outColor0 = colour; }
}
technique Quads {
    pass P0 {
        VertexShader = QuadsVS;
        PixelShader = QuadsPS;
        CullMode = None;
    }
}
)";

// Three equal quads at three places in three colours: the queue draws them as one instanced run
// (through the shader's constant arrays, through them with the index stream and the device's
// instancing, and through the instance stream), and singly; both frames are the same, and each
// quad is where it belongs.
TEST_F(GLQueue, AnInstancedRunDrawsWhatItsSingleDrawsDraw) {
    IntVarScope cap(Vars::zq_MaxInstanceCap, int32_t(kCopies));
    IntVarScope shortest(Vars::zq_MinRopsToInstance, 3);
    ApplyChangedOptions(false, nullptr);  // the frame's instance limit from the cap
    root.dir.Write("shaders/quads.fx", kQuadsEffect);
    // 14 x 44 pixels from (2.3, 10.2); the next ones 20 and 40 pixels to the right.
    quads.Make(*rd, -1 + 2.3f / 32, 1 - 10.2f / 32, -1 + 16.3f / 32, 1 - 54.2f / 32);
    const D3D9::Vec4 colours[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0.25f, 0.5f, 1, 1}};
    const uint32_t argb[3] = {0xFFFF0000, 0xFF00FF00, 0xFF4080FF};
    for (const int32_t method : {0, 1, 2}) {
        IntVarScope use(Vars::zq_InstancingMethod, method);
        ShaderDesc instancedDesc;
        instancedDesc.geometry = (kCopies - 1) << ShaderGeometry::MaxInstShift |
                                 uint32_t(method) << ShaderGeometry::InstMethodShift;
        QAR::RCPtr<Shader> single = Compile("shaders/quads.fx");
        QAR::RCPtr<Shader> instanced = Compile("shaders/quads.fx", instancedDesc);
        ASSERT_EQ(instanced->GetInstancesSupported(), int32_t(kCopies));
        const auto frame = [&](bool asRun) {
            MakeQueue();
            ops.clear();
            for (int i = 0; i < 3; ++i) {
                QuadOp& op = MakeOp(single.Get(), asRun ? instanced.Get() : nullptr);
                op.world.m[3][0] = 40.0f / kSide * float(i);
                op.colour = colours[i];
                op.tint.key = QAR::StrID("Tint");
                op.tint.kind = ParamKind::Vector;
                op.tint.value = &op.colour;
                op.tint.SetHandles(0, single->GetParamHandle(op.tint.key, ParamKind::Vector),
                                   instanced->GetParamHandle(op.tint.key, ParamKind::Vector));
                EXPECT_TRUE(queue->Add(&op, false));
            }
            const std::vector<uint32_t> image = DrawQueue();
            EXPECT_EQ(queue->GetBuckets().at(0).instancedCount, asRun ? 3u : 0u) << method;
            EXPECT_EQ(rd->GetFrameDraws(), asRun ? 1u : 3u) << method;
            return image;
        };
        const std::vector<uint32_t> run = frame(true);
        const std::vector<uint32_t> singles = frame(false);
        EXPECT_EQ(run, singles) << "method " << method;
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(run[32 * kSide + 9 + 20 * i], argb[i]) << method << " quad " << i;
            EXPECT_EQ(run[32 * kSide + 18 + 20 * i], kClear) << method << " right of quad " << i;
        }
        EXPECT_EQ(run[5 * kSide + 9], kClear) << method;
        EXPECT_TRUE(TestSupport::MatchesGolden("gl_queue_instanced_run", kSide, kSide, run)) << method;
    }
}

// A stage that does not compile as GLSL: "nothing" is declared nowhere.
constexpr char kBrokenEffect[] = R"(float4x4 WorldViewProjection;
float4 Tint;
vertex_shader BrokenVS {
    void main() { gl_Position = WorldViewProjection * inPosition * nothing; }
}
pixel_shader BrokenPS { void main() { outColor0 = Tint; } }
technique T { pass P0 { VertexShader = BrokenVS; PixelShader = BrokenPS; } }
)";

// The renderer's shader cache asked for an effect whose GLSL fails on the GL device: the log names
// the place in the .fx file (line 4, the column of "nothing"), and the cache hands out the demo's
// error effect in its place, which the queue draws in magenta. So it goes from source, compiled
// into the cache's pack, and loaded back from the pack.
TEST_F(GLQueue, AGlslErrorIsReportedAtItsEffectLineAndTheErrorEffectDraws) {
    root.dir.Write("shaders/ZQ/ErrorShader.fx", ZQTest::BundledEffect("ErrorShader.fx"));
    root.dir.Write("shaders/broken.fx", kBrokenEffect);
    const float h = 1.0f / kSide;
    quads.Make(*rd, -0.5f - h, 0.5f + h, 0.5f - h, -0.5f + h);
    struct Case {
        int32_t cache;
        const char* how;
    } const cases[] = {{0, "from source"}, {1, "into the pack"}, {1, "from the pack"}};
    for (const Case& c : cases) {
        IntVarScope useCache(Vars::zq_UseShaderCache, c.cache);
        TestSupport::LogCapture log;
        {
            ShaderCache cache;
            cache.UpdateHardwareFlags();
            QAR::RCPtr<Shader> shader;
            ASSERT_TRUE(cache.GetShader(shader, QAR::StrID("shaders/broken.fx"), ShaderDesc{}, true)) << c.how;
            EXPECT_EQ(shader->GetFile(), QAR::StrID("shaders/broken.fx")) << c.how;
            ASSERT_NE(shader->GetEffect(), nullptr) << c.how;
            EXPECT_FALSE(shader->GetParamHandle(QAR::StrID("Tint"), ParamKind::Vector)) << "the error effect has none";
            MakeQueue();
            ops.clear();
            ASSERT_TRUE(queue->Add(&MakeOp(shader.Get(), nullptr), false));
            const std::vector<uint32_t> frame = DrawQueue();
            EXPECT_EQ(frame[32 * kSide + 32], 0xFFFF00FFu) << c.how;
            EXPECT_EQ(frame[8 * kSide + 8], kClear) << c.how;
            queue.reset();
        }
        const std::string text = log.Text();
        const size_t at = text.find("broken.fx(4,");
        ASSERT_NE(at, std::string::npos) << c.how << "\n" << text;
        const size_t column = std::string("    void main() { gl_Position = WorldViewProjection * inPosition * ").size() + 1;
        const std::string want = "broken.fx(4," + std::to_string(column) + "): error X3550: ";
        EXPECT_EQ(text.substr(at, want.size()), want) << c.how << "\n" << text;
    }
}

// ---- the engine's frame ----------------------------------------------------------------------

// A terrain renderer whose only work is to queue the op into the main view while the frame is built.
class QueueingTerrain final : public ITerrainFrameSteps {
public:
    QueueingTerrain() { SetTerrainFrameSteps(this); }
    ~QueueingTerrain() override { SetTerrainFrameSteps(nullptr); }
    void CullAndSubmit(SceneView& view) override {
        if (op && view.IsNormalPass() && view.queue0 && view.queue0->Add(op, false)) ++queued;
    }
    IRenderOp* op = nullptr;
    std::atomic<int> queued{0};
};

// The engine over a GL device (64 x 32, SDL's dummy window), a quad op of the demo-free effect
// "shaders/quads.fx" from the engine's shader cache queued by the terrain walk of each frame built.
class GLEngineFrame : public ZQTest::GLEngineTest {
protected:
    void BeforeEngine() override { root.dir.Write("shaders/quads.fx", kQuadsEffect); }
    void SetUp() override {
        GLEngineTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        RenderDevice& rd = *engine->GetDevice();
        rd.SetClearColour(kClear);
        ASSERT_NE(GetEngineShaderCache(), nullptr);
        ASSERT_TRUE(GetEngineShaderCache()->GetShader(shader, QAR::StrID("shaders/quads.fx"), ShaderDesc{}, true));
        ASSERT_NE(shader->GetEffect(), nullptr);
        // 40 x 20 pixels from (11.6, 5.7), in orange.
        quads.Make(rd, -1 + 11.6f / 32, 1 - 5.7f / 16, -1 + 51.6f / 32, 1 - 25.7f / 16);
        quads.Use(op, shader.Get(), nullptr);
        op.SetSize(1000.0f);
        op.colour = {1.0f, 0.5f, 0.0f, 1.0f};
        op.tint.key = QAR::StrID("Tint");
        op.tint.kind = ParamKind::Vector;
        op.tint.value = &op.colour;
        op.tint.SetHandles(0, shader->GetParamHandle(op.tint.key, ParamKind::Vector), {});
        terrain.op = &op;
    }
    void TearDown() override {
        terrain.op = nullptr;
        shader = nullptr;
        if (engine) quads.Release(engine->GetDevice()->GetDevice());
        GLEngineTest::TearDown();
    }
    // One frame of the placed camera; the back buffer after it.
    std::vector<uint32_t> Frame() {
        PlaceCamera();
        return BuildAndPresent();
    }

    static constexpr uint32_t kClear = 0xFF203040;
    TestSupport::ScopedNativeRoot root;
    QueueingTerrain terrain;
    QuadGeometry quads;
    QuadOp op;
    QAR::RCPtr<Shader> shader;
};

// The frame path on GL: built, its queue drawn into the scene, composed and presented; the back
// buffer holds the op's quad over the clear colour.
TEST_F(GLEngineFrame, AFrameDrawsItsQueuedOp) {
    const std::vector<uint32_t> frame = Frame();
    EXPECT_EQ(terrain.queued.load(), 1);
    EXPECT_EQ(Presents(), 1u);
    ASSERT_EQ(frame.size(), 64u * 32u);
    EXPECT_EQ(frame[15 * 64 + 30], 0xFFFF8000u);  // inside the quad
    EXPECT_EQ(frame[15 * 64 + 6], kClear);
    EXPECT_EQ(frame[2 * 64 + 30], kClear);
    EXPECT_TRUE(TestSupport::MatchesGolden("gl_engine_frame", 64, 32, frame));
}

// A screenshot requested before the frame is written by the engine's saver as the frame was
// presented: whole as PNG, pixel for pixel; at half the size (a scaled copy on the device); and as
// JPEG through the file system, the colours kept within the format's loss.
TEST_F(GLEngineFrame, AScreenshotHoldsTheFrame) {
    ASSERT_TRUE(RequestScreenshot("shot.png", 0, 0));
    const std::vector<uint32_t> frame = Frame();
    EXPECT_FALSE(IsScreenshotRequestPending());
    uint32_t width = 0, height = 0;
    const std::vector<uint32_t> shot = DecodeImage(root.dir.Read("shot.png"), width, height);
    ASSERT_EQ(width, 64u);
    ASSERT_EQ(height, 32u);
    EXPECT_EQ(shot, frame);
    EXPECT_TRUE(TestSupport::MatchesGolden("gl_engine_frame", 64, 32, shot));

    struct Case {
        const char* file;
        int32_t width, height;
        uint32_t quadX, quadY, clearX, clearY;
        int tolerance;
    } const cases[] = {{"half.bmp", 32, 16, 15, 7, 2, 7, 0}, {"shot.jpg", 0, 0, 30, 15, 4, 28, 12}};
    for (const Case& c : cases) {
        ASSERT_TRUE(RequestScreenshot(c.file, c.width, c.height)) << c.file;
        (void)Frame();
        const std::vector<uint32_t> image = DecodeImage(root.dir.Read(c.file), width, height);
        ASSERT_EQ(width, c.width ? uint32_t(c.width) : 64u) << c.file;
        ASSERT_EQ(height, c.height ? uint32_t(c.height) : 32u) << c.file;
        EXPECT_TRUE(NearColour(image[c.quadY * width + c.quadX], 0xFF8000u, c.tolerance))
            << c.file << std::hex << " " << image[c.quadY * width + c.quadX];
        EXPECT_TRUE(NearColour(image[c.clearY * width + c.clearX], kClear, c.tolerance))
            << c.file << std::hex << " " << image[c.clearY * width + c.clearX];
    }
}

// A user interface of precise selection alone, as the interface layer drives it.
class PreciseSelectionInterface final : public IInterfacePicking {
public:
    void InitPreciseSelection() override { GetPreciseSelection().Init(); }
    void ReleasePreciseSelection() override { GetPreciseSelection().Release(); }
    void FlipPreciseSelection() override { GetPreciseSelection().Flip(); }
    void PreciseSelectionPass() override { GetPreciseSelection().Pass(); }
};

// The engine's frame with precise selection in its user interface, so that its pass runs after the
// scene; the cursor is the test's.
class GLEnginePreciseSelection : public GLEngineFrame {
protected:
    void SetUp() override {
        root.dir.Write("shaders/ZQ/ErrorShader.fx", ZQTest::BundledEffect("ErrorShader.fx"));
        root.dir.Write(kPreciseSelectionShaderFile, ZQTest::BundledEffect("preciseselection.fx"));
        previous = SetInterfacePicking(&selection);
        SetPreciseCursorSource(&TestCursor);
        GetPreciseSelection().Reset();
        GLEngineFrame::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        GetInterfacePicking().InitPreciseSelection();  // as the engine's late initialisation does
    }
    void TearDown() override {
        GLEngineFrame::TearDown();
        SetPreciseCursorSource(nullptr);
        (void)SetInterfacePicking(previous);
        GetPreciseSelection().Reset();
    }
    static bool TestCursor(PreciseCursor& out) {
        out = cursor;
        return true;
    }
    // The cursor on pixel (x, y) of the 64 x 32 frame, normalised as the terminal does (-1 at the
    // first pixel, +1 one past the last).
    static void PointAt(int32_t x, int32_t y) {
        cursor = PreciseCursor{x, y, 64, 32, float(x - 32) / 32.0f, float(y - 16) / 16.0f};
    }
    uint8_t ReadBack() const { return GetPreciseSelection().ReadBack(GetPreciseSelection().CurrentHalf()); }

    static inline PreciseCursor cursor;
    PreciseSelectionInterface selection;
    IInterfacePicking* previous = nullptr;
};

// The op draws its id into the stencil buffer with the scene; the pass after the scene reads the
// id under the cursor's own pixel back from the card, and 0 where the cursor is off the op, also
// on the pixels just past its edges. The scene's colour under the cursor stays. The op is
// translucent and alpha-tested, as smoke and leaves are: the translucent queue leaves its alpha
// test on when the pass comes.
TEST_F(GLEnginePreciseSelection, TheIdUnderTheCursorIsReadBackFromTheCard) {
    ASSERT_TRUE(GetPreciseSelection().HasSurface());
    op.stencil = 6;  // entry 2 of the half
    op.translucent = true;
    Material material;
    material.flags = MaterialFlag::AlphaTest;
    op.SetMaterialOnly(&material);
    const struct {
        int32_t x, y;
        uint8_t id;
        uint32_t colour;
    } cases[] = {{30, 15, 6, 0xFFFF8000u}, {6, 15, 0, kClear},   {49, 24, 6, 0xFFFF8000u}, {30, 2, 0, kClear},
                 // the quad's first pixel, and the pixels just past its right and bottom edges
                 {12, 6, 6, 0xFFFF8000u},  {52, 15, 0, kClear}, {30, 26, 0, kClear}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        PointAt(c.x, c.y);
        GetPreciseSelection().SetReadBack(0, 77);
        GetPreciseSelection().SetReadBack(1, 77);
        const std::vector<uint32_t> frame = Frame();
        EXPECT_EQ(ReadBack(), c.id);
        ASSERT_EQ(frame.size(), 64u * 32u);
        // The pass writes the pixel's alpha only.
        EXPECT_EQ(frame[size_t(c.y) * 64 + size_t(c.x)] & 0xFFFFFFu, c.colour & 0xFFFFFFu);
    }
    op.SetMaterialOnly(nullptr);
}

// With antialiasing or a scene size of its own, the scene is drawn into a render target of its own
// (multisampled, or half the back buffer's size), resolved and copied into the back buffer.
class GLEngineSceneTarget : public GLEngineFrame {
protected:
    void SetUp() override {
        GLEngineFrame::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_NE(engine->GetDevice()->GetMainRenderTarget(), 0);
    }
    IntVarScope antialiasing{Vars::zq_Antialiasing, 2};  // 4 samples
};

TEST_F(GLEngineSceneTarget, AMultisampledSceneIsResolvedIntoTheBackBuffer) {
    ASSERT_TRUE(engine->GetDevice()->IsAntialiasingSupported(2));
    const std::vector<uint32_t> frame = Frame();
    ASSERT_EQ(frame.size(), 64u * 32u);
    EXPECT_EQ(frame[15 * 64 + 30], 0xFFFF8000u);
    EXPECT_EQ(frame[15 * 64 + 6], kClear);
    // The quad's top edge at y 5.7 crosses row 6, which spans 5.5 to 6.5 about the device's pixel
    // centre: some of its samples are covered, and the resolve mixes them.
    const uint32_t edge = frame[6 * 64 + 30];
    EXPECT_FALSE(NearColour(edge, 0xFF8000u, 8) || NearColour(edge, kClear, 8)) << std::hex << edge;
    EXPECT_EQ(frame[5 * 64 + 30], kClear);
}

// With custom depth the scene's depth buffer is a depth texture, which the engine's late-loaded
// "lineardepth.fx" turns into view distances in its R32F texture after the opaque scene: the
// op's quad, nearer than the cleared depth, is nearer there too.
class GLEngineDepth : public GLEngineFrame {
protected:
    void SetUp() override {
        root.dir.Write("shaders/ZQ/lineardepth.fx", ZQTest::BundledEffect("lineardepth.fx"));
        GLEngineFrame::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        engine->LateInit();
    }
    IntVarScope customDepth{Vars::zq_UseCustomDepth, 1};
};

TEST_F(GLEngineDepth, TheLinearDepthOfAFrameFollowsItsDepthBuffer) {
    ASSERT_NE(engine->GetDepthShader(), nullptr);
    ASSERT_NE(engine->GetDepthShader()->GetEffect(), nullptr);
    ASSERT_NE(engine->GetDepthTexture(), nullptr);
    EXPECT_NE(engine->GetDevice()->GetRenderTargetDepthTexture(0), nullptr) << "the scene's depth is a texture";
    const std::vector<uint32_t> frame = Frame();
    EXPECT_EQ(frame[15 * 64 + 30], 0xFFFF8000u);
    D3D9::IDevice* d = engine->GetDevice()->GetDevice();
    D3D9::ISurface* level = nullptr;
    D3D9::ISurface* copy = nullptr;
    ASSERT_EQ(engine->GetDepthTexture()->GetSurfaceLevel(0, level), Result::Ok);
    ASSERT_EQ(d->CreateOffscreenPlainSurface(64, 32, D3D9::Format::R32F, D3D9::Pool::SystemMem, copy), Result::Ok);
    ASSERT_EQ(d->GetRenderTargetData(level, copy), Result::Ok);
    D3D9::LockedRect lr;
    ASSERT_EQ(copy->LockRect(lr, nullptr, D3D9::LockFlag::ReadOnly), Result::Ok);
    const auto at = [&](uint32_t x, uint32_t y) {
        float f = 0;
        std::memcpy(&f, static_cast<const uint8_t*>(lr.bits) + y * lr.pitch + x * 4, 4);
        return f;
    };
    const float quad = at(30, 15), background = at(6, 15);
    EXPECT_EQ(copy->UnlockRect(), Result::Ok);
    EXPECT_EQ(copy->Release(), 0u);
    EXPECT_EQ(level->Release(), 1u);
    // Depth 0.5 and the cleared 1.0 through the camera's projection: about twice the near
    // distance, and the far distance.
    EXPECT_GT(quad, 0.0f);
    EXPECT_LT(quad * 100, background) << quad;
    EXPECT_TRUE(std::isfinite(background)) << background;
}

}  // namespace
