// Screenshots: names and formats, the centred crop, memory copies, CPU sums (upsampled and
// averaged, exact TGA bytes, no wrap-around, refused buffers and samples), GPU accumulation through
// the effect's passes, movies, work asked from other threads and done on the device thread, and the
// busy states.
#include "ZQ/Effects/reScreenshot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BuildInfo.h"
#include "Platform/D3D9/d3dImage.h"
#include "QAR/crDebug.h"
#include "ZQ/Device/DeviceFixture.h"
#include "ZQ/Shader/reShaderCache.h"
#include "support/LogCapture.h"
#include "support/NativeRoot.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ZQTest::IntVarScope;

// Each pass marks its draws with its own stencil reference: 10 + the pass.
constexpr char kTestEffect[] =
    "texture Tex;\nfloat Factor;\n"
    "technique T { pass Copy { StencilRef = 10; } pass Add { StencilRef = 11; } pass Scale { StencilRef = 12; } }\n";

std::string Header(uint32_t width, uint32_t height) {
    std::string h(18, '\0');
    h[2] = 2;
    h[12] = char(width), h[13] = char(width >> 8), h[14] = char(height), h[15] = char(height >> 8);
    h[16] = 24;
    return h;
}

// A 24-bit TGA as the writer stores it: rows bottom first, each pixel from f(x, y) as B, G, R.
template <class F>
std::string Tga(uint32_t width, uint32_t height, F f) {
    std::string out = Header(width, height);
    for (uint32_t y = height; y-- > 0;)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t c = f(x, y);
            out += {char(c), char(c >> 8), char(c >> 16)};
        }
    return out;
}

class Screenshot : public ZQTest::DeviceTest {
protected:
    void SetUp() override { Open("sm3", ZQTest::SetupOf(4, 2)); }
    void TearDown() override {
        StopShaders();
        DeviceTest::TearDown();
    }

    // The engine's shader cache with the test's three-pass effect (or the given text).
    void StartShaders(const std::string& effect = kTestEffect) {
        ZQ::InitShaderGlobals(device);
        root.dir.Write("shaders/ZQ/ErrorShader.fx", "technique E { pass P { } }\n");
        root.dir.Write(ZQ::kScreenshotEffectFile, effect);
        cache = std::make_unique<ZQ::ShaderCache>();
        cache->UpdateHardwareFlags();
        ZQ::SetEngineShaderCache(cache.get());
    }
    void StopShaders() {
        if (!cache) return;
        rd.reset();  // the movie's effect goes with the device's screenshot state
        ZQ::SetEngineShaderCache(nullptr);
        cache.reset();
        ZQ::InitShaderGlobals(nullptr);
    }

    // Fills the back buffer, or a rectangle of it, with an A8R8G8B8 colour.
    void Fill(uint32_t colour, const D3D9::Rect* rect = nullptr) {
        ASSERT_EQ(device->Clear(rect ? 1 : 0, rect, D3D9::ClearFlag::Target, colour, 1.0f, 0), D3D9::Result::Ok);
    }
    // One sample of a still as the frame takes it: inside a scene.
    void Sample(uint32_t colour, int32_t column, int32_t row) {
        Fill(colour);
        rd->BeginScene();
        ZQ::AddUpsampledScreenshotSample(column, row);
        rd->EndScene();
    }
    std::string File(const std::string& name) { return root.dir.Read(name); }
    bool Exists(const std::string& name) { return std::ifstream(root.dir.Path() + "/" + name).good(); }
    D3D9::ImageInfo Info(const std::string& bytes) {
        D3D9::ImageInfo info;
        EXPECT_EQ(D3D9::GetImageInfoFromMemory(bytes.data(), uint32_t(bytes.size()), info), D3D9::Result::Ok);
        return info;
    }
    uint32_t SurfaceId(D3D9::ITexture* texture) {
        D3D9::ISurface* level = nullptr;
        if (!texture || D3D9::Failed(texture->GetSurfaceLevel(0, level))) return 0;
        const uint32_t id = control->IdOf(level);
        (void)level->Release();
        return id;
    }

    TestSupport::ScopedNativeRoot root;
    std::unique_ptr<ZQ::ShaderCache> cache;
};

TEST(ScreenshotCrop, TheCentredPartKeepsTheTargetsAspect) {
    struct Case {
        uint32_t sw, sh, w, h;
        int32_t left, top, right, bottom;
    } cases[] = {
        {1280, 720, 640, 480, 160, 0, 1120, 720},  // narrower: 160 columns cut at each side
        {1280, 720, 640, 180, 0, 180, 1280, 540},  // wider: rows cut at top and bottom
        {1280, 720, 640, 360, 0, 0, 1280, 720},    // the same aspect: nothing cut
        {64, 32, 1, 100000, 31, 0, 32, 32},        // never narrower than one column
    };
    for (const Case& c : cases) {
        const D3D9::Rect r = ZQ::CentredCrop(c.sw, c.sh, c.w, c.h);
        EXPECT_EQ(r.left, c.left) << c.w << "x" << c.h;
        EXPECT_EQ(r.top, c.top) << c.w << "x" << c.h;
        EXPECT_EQ(r.right, c.right) << c.w << "x" << c.h;
        EXPECT_EQ(r.bottom, c.bottom) << c.w << "x" << c.h;
    }
}

// The name's ending picks the format in any case; a name of four characters or another ending is
// refused with the message and writes nothing.
TEST_F(Screenshot, TheNamesEndingChoosesTheFormat) {
    Fill(0xFF102030);
    struct Case {
        const char* name;
        bool written;
        D3D9::ImageFileFormat format;
    } cases[] = {
        {"a.JPG", true, D3D9::ImageFileFormat::Jpg},
        {"b.jpg", true, D3D9::ImageFileFormat::Jpg},
        {"c.Tga", true, D3D9::ImageFileFormat::Tga},
        {"d.PNG", true, D3D9::ImageFileFormat::Png},
        {"e.bmp", true, D3D9::ImageFileFormat::Bmp},
        {".png", false, {}},
        {"f.dds", false, {}},
        {"g.jpeg", false, {}},
    };
    TestSupport::LogCapture log;
    for (const Case& c : cases) ZQ::SaveScreenshot(0, 0, c.name);
    const std::string text = log.Text();
    for (const Case& c : cases) {
        ASSERT_EQ(Exists(c.name), c.written) << c.name;
        if (!c.written) continue;
        const D3D9::ImageInfo info = Info(File(c.name));
        EXPECT_EQ(info.fileFormat, c.format) << c.name;
        EXPECT_EQ(info.width, 4u) << c.name;
        EXPECT_EQ(info.height, 2u) << c.name;
    }
    size_t refusals = 0;
    for (size_t at = text.find(ZQ::kScreenshotNameMessage); at != std::string::npos;
         at = text.find(ZQ::kScreenshotNameMessage, at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 3u) << text;
}

// 640 x 480 from 1280 x 720 keeps the middle 960 columns: the red side columns are cut away.
TEST_F(Screenshot, AScaledCaptureTakesTheCentredCrop) {
    Open("sm3", ZQTest::SetupOf(1280, 720));
    Fill(0xFFFF0000);
    const D3D9::Rect middle{160, 0, 1120, 720};
    Fill(0xFF00FF00, &middle);
    ZQ::SaveScreenshot(640, 480, "crop.png");
    const std::string file = File("crop.png");
    D3D9::ImageData image;
    ASSERT_EQ(D3D9::LoadImageFromMemory(file.data(), uint32_t(file.size()), image), D3D9::Result::Ok);
    ASSERT_EQ(image.width, 640u);
    ASSERT_EQ(image.height, 480u);
    const Bytes& pixels = image.Surface(0, 0);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        ASSERT_EQ(pixels[i + 1], 0xFF) << "pixel " << i / 4;
        ASSERT_EQ(pixels[i + 2], 0x00) << "pixel " << i / 4;
    }
}

// A JPEG through the file system: created, or truncated when it exists; its size and pixels check.
TEST_F(Screenshot, AnInternalScreenshotWritesAJpegThroughTheFileSystem) {
    Fill(0xFF808080);
    root.dir.Write("old.jpg", std::string(100000, 'x'));
    EXPECT_EQ(ZQ::InternalScreenshot(2, 2, "old.jpg"), nullptr);
    const std::string bytes = File("old.jpg");
    ASSERT_LT(bytes.size(), 100000u);
    D3D9::ImageData image;
    ASSERT_EQ(D3D9::LoadImageFromMemory(bytes.data(), uint32_t(bytes.size()), image), D3D9::Result::Ok);
    EXPECT_EQ(image.width, 2u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_NEAR(int(image.Surface(0, 0)[0]), 0x80, 3);
    // A capture that fails gives its category, and a size below zero is no size.
    EXPECT_EQ(ZQ::InternalScreenshot(-1, 2, "neg.jpg"), ZQ::kInternalScreenshotFailed);
    EXPECT_FALSE(Exists("neg.jpg"));
}

// The copy in memory is B, G, R, A rows without padding; a 16-bit back buffer is converted.
TEST_F(Screenshot, AMemoryCopyHoldsRowsWithoutPadding) {
    for (const uint32_t flags : {0u, uint32_t(ZQ::DeviceFlag::BackBuffer16)}) {
        Open("sm3", ZQTest::SetupOf(5, 3, flags));
        Bytes pixels;
        uint32_t w = 0, h = 0;
        EXPECT_FALSE(ZQ::GetCapturedScreenshot(pixels, w, h));
        Fill(0xFFFF0000);
        const D3D9::Rect corner{4, 2, 5, 3};
        Fill(0xFF0000FF, &corner);
        ZQ::ScreenshotToMemory();
        ASSERT_TRUE(ZQ::GetCapturedScreenshot(pixels, w, h));
        EXPECT_EQ(w, 5u);
        EXPECT_EQ(h, 3u);
        ASSERT_EQ(pixels.size(), 5u * 3 * 4);
        EXPECT_EQ(Bytes(pixels.begin(), pixels.begin() + 3), (Bytes{0x00, 0x00, 0xFF})) << flags;
        EXPECT_EQ(Bytes(pixels.end() - 4, pixels.end() - 1), (Bytes{0xFF, 0x00, 0x00})) << flags;
    }
}

// CPU: factor 2 with four solid samples gives the 8 x 4 image of the samples' sub-pixels (count
// 1), or the 4 x 2 average (count 4); a divisor of 0 counts as 1.
TEST_F(Screenshot, CpuSumsUpsampleOrAverage) {
    IntVarScope cpu(ZQ::Vars::zq_UseGPUScreenshotAccumulation, 0);
    const uint32_t colours[2][2] = {{0xFF102030, 0xFF405060}, {0xFF708090, 0xFFA0B0C0}};  // [row][column]
    auto takeFour = [&] {
        ZQ::BeginUpsampledScreenshot(2);
        for (int32_t row = 0; row < 2; ++row)
            for (int32_t column = 0; column < 2; ++column) Sample(colours[row][column], column, row);
    };
    takeFour();
    ZQ::EndUpsampledScreenshot("up.tga", 1, 0);
    EXPECT_EQ(File("up.tga"), Tga(8, 4, [&](uint32_t x, uint32_t y) { return colours[y % 2][x % 2]; }));
    takeFour();
    ZQ::EndUpsampledScreenshot("avg.tga", 4, 1);
    EXPECT_EQ(File("avg.tga"), Tga(4, 2, [](uint32_t, uint32_t) { return 0x586878u; }));  // per channel (a+b+c+d)/4
    takeFour();
    ZQ::EndAAMotionBlurScreenshot("blur.tga", 4);
    EXPECT_EQ(File("blur.tga"), Tga(4, 2, [](uint32_t, uint32_t) { return 0x586878u; }));
    EXPECT_FALSE(ZQ::IsScreenshotBusy());
}

// 300 white samples sum past 16 bits without wrapping; a divisor too small clamps to 255.
TEST_F(Screenshot, CpuSumsDoNotWrapAndClamp) {
    IntVarScope cpu(ZQ::Vars::zq_UseGPUScreenshotAccumulation, 0);
    for (const int32_t divisor : {300, 1}) {
        ZQ::BeginUpsampledScreenshot(1);
        Fill(0xFFFFFFFF);
        rd->BeginScene();
        for (int i = 0; i < 300; ++i) ZQ::AddUpsampledScreenshotSample(0, 0);
        rd->EndScene();
        ZQ::EndAAMotionBlurScreenshot("white.tga", divisor);
        EXPECT_EQ(File("white.tga"), Tga(4, 2, [](uint32_t, uint32_t) { return 0xFFFFFFu; })) << divisor;
    }
}

// A buffer that cannot be made leaves the screenshot idle with the message; samples out of the
// factor's range, or taken after the back buffer changed size, are ignored with a line each.
TEST_F(Screenshot, RefusedBuffersAndSamplesAreLoggedAndIgnored) {
    IntVarScope cpu(ZQ::Vars::zq_UseGPUScreenshotAccumulation, 0);
    TestSupport::LogCapture log;
    ZQ::BeginUpsampledScreenshot(65536);  // 262144 x 131072 pixels: no image file holds them
    EXPECT_FALSE(ZQ::IsScreenshotBusy());
    Sample(0xFFFFFFFF, 0, 0);
    ZQ::EndUpsampledScreenshot("none.tga", 1, 1);
    EXPECT_FALSE(Exists("none.tga"));

    ZQ::BeginUpsampledScreenshot(2);
    Sample(0xFFFFFFFF, 2, 0);
    Sample(0xFFFFFFFF, 0, -1);
    Sample(0xFF000000 | 0x030303, 1, 1);
    rd->SetModeChanging(true);
    ASSERT_TRUE(rd->ChangeMode(false, 8, 4, 32, 0, false));
    Sample(0xFFFFFFFF, 0, 0);
    ZQ::EndUpsampledScreenshot("kept.tga", 1, 1);
    EXPECT_EQ(File("kept.tga"), Tga(8, 4, [](uint32_t x, uint32_t y) { return x % 2 && y % 2 ? 0x030303u : 0u; }));
    const std::string text = log.Text();
    EXPECT_NE(text.find("Upsampled screenshot error: Failed to allocate 393216 mb memory buffer!"), std::string::npos)
        << text;
    EXPECT_NE(text.find("sample 2, 0 outside 0..1 ignored"), std::string::npos) << text;
    EXPECT_NE(text.find("sample 0, -1 outside 0..1 ignored"), std::string::npos) << text;
    EXPECT_NE(text.find("a sample of 8 x 4 ignored, the screenshot began at 4 x 2"), std::string::npos) << text;
}

// A failed device call is logged with the call as written, and nothing is saved.
TEST_F(Screenshot, AFailedCallIsLoggedWithItsExpression) {
    TestSupport::LogCapture log;
    control->FailNthCreate(1, D3D9::Result::OutOfVideoMemory);
    allowedRefusals = 1;
    ZQ::SaveScreenshot(2, 1, "fail.png");
    EXPECT_FALSE(Exists("fail.png"));
    const std::string text = log.Text();
    EXPECT_NE(text.find("device->CreateRenderTarget(width, height, desc.format"), std::string::npos) << text;
    EXPECT_NE(text.find("reScreenshot.cpp"), std::string::npos) << text;
}

// GPU: the first sample copies (pass 0), later ones add (pass 1) into the sum texture; the end
// scales it (pass 2, "Factor" one over the samples) into the copy texture and writes its pixels.
TEST_F(Screenshot, GpuSamplesRunTheEffectsPassesInOrder) {
    IntVarScope gpu(ZQ::Vars::zq_UseGPUScreenshotAccumulation, 1);
    StartShaders();
    ZQ::BeginAAMotionBlurMovie();
    const ZQ::ScreenshotResources made = ZQ::GetScreenshotResources();
    ASSERT_NE(made.accumulation, nullptr);
    ASSERT_NE(made.copy, nullptr);
    ASSERT_NE(made.readBack, nullptr);
    ZQ::BeginUpsampledScreenshot(1);
    EXPECT_TRUE(ZQ::IsScreenshotBusy());
    control->SetLogging(true);
    control->ClearDraws();
    for (int i = 0; i < 3; ++i) Sample(0xFF204060, 0, 0);
    EXPECT_EQ(ZQ::GetScreenshotResources().gpuSamples, 3u);
    ZQ::EndAAMotionBlurScreenshot("gpu.tga", 7);  // on the device thread: done at once
    EXPECT_FALSE(ZQ::IsScreenshotBusy());

    const auto& draws = control->Draws();
    ASSERT_EQ(draws.size(), 4u);
    const uint32_t sum = SurfaceId(made.accumulation), copy = SurfaceId(made.copy);
    const uint32_t targets[] = {sum, sum, sum, copy};
    const uint32_t passes[] = {10, 11, 11, 12};
    uint32_t stencilRef = 0;
    for (size_t i = 0; i < draws.size(); ++i) {
        for (const D3D9::StateChange& c : draws[i].changes)
            if (c.kind == D3D9::StateChange::Kind::Render && c.state == uint32_t(D3D9::RenderState::StencilRef))
                stencilRef = c.value;
        EXPECT_EQ(draws[i].targets[0], targets[i]) << i;
        EXPECT_EQ(stencilRef, passes[i]) << i;
    }
    QAR::RCPtr<ZQ::Shader> shader;
    ASSERT_TRUE(cache->GetShaderDefault(shader, QAR::StrID(ZQ::kScreenshotEffectFile)));
    float factor = 0;
    ASSERT_EQ(shader->GetEffect()->GetFloat(shader->GetEffect()->GetParameterByName({}, "Factor"), factor),
              D3D9::Result::Ok);
    EXPECT_FLOAT_EQ(factor, 1.0f / 3.0f);
    // The recording device draws nothing, so the copy still holds the last sample's back buffer.
    EXPECT_EQ(File("gpu.tga"), Tga(4, 2, [](uint32_t, uint32_t) { return 0x204060u; }));
    control->SetLogging(false);
    ZQ::EndAAMotionBlurMovie();
    EXPECT_EQ(ZQ::GetScreenshotResources().accumulation, nullptr);
}

// An end without samples writes no file (the factor would be 1 / 0) and leaves the still over.
TEST_F(Screenshot, AGpuEndWithoutSamplesWritesNothing) {
    IntVarScope gpu(ZQ::Vars::zq_UseGPUScreenshotAccumulation, 1);
    StartShaders();
    ZQ::BeginAAMotionBlurMovie();
    ZQ::BeginUpsampledScreenshot(1);
    TestSupport::LogCapture log;
    ZQ::EndAAMotionBlurScreenshot("empty.tga", 1);
    EXPECT_FALSE(Exists("empty.tga"));
    EXPECT_FALSE(ZQ::IsScreenshotBusy());
    EXPECT_NE(log.Text().find("no samples were taken"), std::string::npos);
}

// Asked from another thread, the movie set-up, the end and the release wait for the device
// thread's frame steps.
TEST_F(Screenshot, WorkAskedFromAnotherThreadIsDoneAtTheNextDeviceStep) {
    IntVarScope gpu(ZQ::Vars::zq_UseGPUScreenshotAccumulation, 1);
    StartShaders();
    auto onOtherThread = [](void (*fn)()) { std::thread(fn).join(); };
    onOtherThread(ZQ::BeginAAMotionBlurMovie);
    EXPECT_EQ(ZQ::GetScreenshotResources().accumulation, nullptr);
    ZQ::ServeMovieSetup();
    ASSERT_NE(ZQ::GetScreenshotResources().accumulation, nullptr);

    onOtherThread([] { ZQ::BeginUpsampledScreenshot(1); });
    Sample(0xFF0000FF, 0, 0);
    onOtherThread([] { ZQ::EndAAMotionBlurScreenshot("later.tga", 1); });
    EXPECT_FALSE(Exists("later.tga"));
    EXPECT_TRUE(ZQ::IsScreenshotBusy());
    ZQ::ServeScreenshotFinish();
    EXPECT_EQ(File("later.tga"), Tga(4, 2, [](uint32_t, uint32_t) { return 0xFFu; }));
    EXPECT_FALSE(ZQ::IsScreenshotBusy());

    onOtherThread(ZQ::EndAAMotionBlurMovie);
    EXPECT_NE(ZQ::GetScreenshotResources().accumulation, nullptr);
    ZQ::ServeMovieRelease();
    EXPECT_EQ(ZQ::GetScreenshotResources().accumulation, nullptr);
}

// A CPU still ended on another thread (as scripts end them) leaves its capture surfaces to the
// device thread: nothing is released off it, and the next frame step drops them.
TEST_F(Screenshot, ACpuStillEndedOnAnotherThreadReleasesItsSurfacesOnTheDeviceThread) {
    IntVarScope cpu(ZQ::Vars::zq_UseGPUScreenshotAccumulation, 0);
    using End = void (*)();
    const End ends[] = {[] { ZQ::EndUpsampledScreenshot("up.tga", 1, 1); },
                        [] { ZQ::EndAAMotionBlurScreenshot("blur.tga", 1); },
                        [] { ZQ::BeginUpsampledScreenshot(1); }};  // a new still drops the old sums too
    for (const End end : ends) {
        const uint64_t liveBefore = control->Counters().liveObjects;
        ZQ::BeginUpsampledScreenshot(1);
        Sample(0xFF0000FF, 0, 0);
        ASSERT_GT(control->Counters().liveObjects, liveBefore);
        std::thread(end).join();
        EXPECT_EQ(control->Counters().violations, 0u);
        ZQ::ServeMovieRelease();
        EXPECT_EQ(control->Counters().liveObjects, liveBefore);
        ZQ::BeginUpsampledScreenshot(1);  // the next round starts from no still
        ZQ::EndUpsampledScreenshot("reset.tga", 1, 1);
    }
    EXPECT_EQ(control->Counters().violations, 0u);
}

// A CPU movie keeps the "Movie FP RT" entry and its targets until it ends, which also drops sums.
TEST_F(Screenshot, ACpuMovieKeepsItsTargetsUntilItEnds) {
    IntVarScope cpu(ZQ::Vars::zq_UseGPUScreenshotAccumulation, 0);
    ZQ::BeginAAMotionBlurMovie();
    const int32_t entry = ZQ::GetScreenshotResources().movieTarget;
    ASSERT_GT(entry, 0);
    EXPECT_EQ(rd->GetRenderTarget(entry)->Desc().name, QAR::StrID(ZQ::kMovieTargetName));
    ZQ::BeginUpsampledScreenshot(1);
    EXPECT_TRUE(ZQ::IsScreenshotBusy());
    ZQ::EndAAMotionBlurMovie();
    EXPECT_EQ(ZQ::GetScreenshotResources().movieTarget, -1);
    EXPECT_EQ(rd->GetRenderTarget(entry), nullptr);
    EXPECT_FALSE(ZQ::IsScreenshotBusy());
}

// The GPU textures go with a lost device and come back, empty, after the reset.
TEST_F(Screenshot, GpuTexturesComeBackAfterAReset) {
    IntVarScope gpu(ZQ::Vars::zq_UseGPUScreenshotAccumulation, 1);
    StartShaders();
    ZQ::BeginAAMotionBlurMovie();
    ZQ::BeginUpsampledScreenshot(1);
    Sample(0xFF0000FF, 0, 0);
    control->LoseDevice();
    ASSERT_TRUE(rd->Reset());
    const ZQ::ScreenshotResources after = ZQ::GetScreenshotResources();
    EXPECT_NE(after.accumulation, nullptr);
    EXPECT_EQ(after.gpuSamples, 0u);
    EXPECT_TRUE(ZQ::IsScreenshotBusy());
}

// The bundled effect builds with its three passes and both parameters.
TEST_F(Screenshot, TheBundledEffectBuilds) {
    std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/data/demo/loose/shaders/ZQ/ssprocess.fx");
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    StartShaders(text.str());
    QAR::RCPtr<ZQ::Shader> shader;
    ASSERT_TRUE(cache->GetShaderDefault(shader, QAR::StrID(ZQ::kScreenshotEffectFile)));
    ASSERT_NE(shader->GetEffect(), nullptr);
    D3D9::TechniqueDesc technique;
    ASSERT_EQ(shader->GetEffect()->GetTechniqueDesc(shader->GetEffect()->GetCurrentTechnique(), technique),
              D3D9::Result::Ok);
    EXPECT_STREQ(technique.name, "ScreenshotProcessing");
    EXPECT_EQ(shader->GetPassCount(), 3);
    for (const char* name : {"Tex", "Factor"}) EXPECT_TRUE(shader->GetEffect()->GetParameterByName({}, name)) << name;
}

}  // namespace
