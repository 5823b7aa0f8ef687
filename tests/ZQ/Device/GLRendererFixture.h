// The renderer over the OpenGL back end: a surfaceless context (Mesa's llvmpipe where there is no
// GPU) whose adapters the renderer's adapter source answers, effects linking their GLSL programs
// over it as the executable's do, and 64 x 64 frames read back as 0xAARRGGBB rows. A test is
// skipped, with the reason, only when no EGL display opens.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "BuildInfo.h"
#include "DeviceFixture.h"
#include "EngineFixture.h"
#include "Platform/D3D9/d3dGLContext.h"
#include "Platform/D3D9/d3dGLDevice.h"
#include "Platform/D3D9/d3dGLEffect.h"
#include "ZQ/Shader/reShader.h"
#include "ZQ/Shader/reShaderCache.h"
#include "support/NativeRoot.h"
#include "support/TempDir.h"

namespace ZQTest {

// The renderer's adapters are GL adapters over the context, and effects made on their devices
// link their programs over it, until the scope ends.
class GLAdapterScope final : public AdapterScope {
public:
    explicit GLAdapterScope(const std::shared_ptr<D3D9::CGLContext>& context)
        : AdapterScope([context] { return D3D9::CreateGLAdapter(context, D3D9::GLProfile(context->Info())); }) {
        D3D9::SetGLEffectContext(context);
    }
    ~GLAdapterScope() override { D3D9::SetGLEffectContext(nullptr); }
};

// A context for one test, every call checked for GL errors (the device counts them as violations);
// null with the reason when none opens, noDisplay set when that is because no EGL display opens.
inline std::shared_ptr<D3D9::CGLContext> OpenTestGLContext(std::string& why, bool& noDisplay) {
    noDisplay = !D3D9::SurfacelessDisplayOpens(why);
    if (noDisplay) return nullptr;
    std::shared_ptr<D3D9::CGLContext> context = D3D9::CreateSurfacelessGLContext(why);
    if (context) context->MutableGL().CheckEveryCall(true);
    return context;
}

// A test's context in SetUp: the test is skipped, with the reason, when no EGL display opens, and
// fails when a context does not open otherwise; the caller returns when either happened.
inline void OpenContextOrSkip(std::shared_ptr<D3D9::CGLContext>& context) {
    std::string why;
    bool noDisplay = false;
    context = OpenTestGLContext(why, noDisplay);
    if (noDisplay) GTEST_SKIP() << "no GL here: " << why;
    ASSERT_TRUE(context) << why;
}

// The pixels of a target as 0xAARRGGBB, row by row from the top, through a copy in system memory.
inline std::vector<uint32_t> ReadTarget(D3D9::IDevice* device, D3D9::ISurface* target) {
    const D3D9::SurfaceDesc desc = target->GetDesc();
    std::vector<uint32_t> pixels(size_t(desc.width) * desc.height);
    D3D9::ISurface* copy = nullptr;
    EXPECT_EQ(device->CreateOffscreenPlainSurface(desc.width, desc.height, desc.format, D3D9::Pool::SystemMem, copy),
              D3D9::Result::Ok);
    if (!copy) return pixels;
    EXPECT_EQ(device->GetRenderTargetData(target, copy), D3D9::Result::Ok);
    D3D9::LockedRect lr;
    EXPECT_EQ(copy->LockRect(lr, nullptr, D3D9::LockFlag::ReadOnly), D3D9::Result::Ok);
    for (uint32_t y = 0; y < desc.height; ++y)
        std::memcpy(&pixels[size_t(y) * desc.width], static_cast<const uint8_t*>(lr.bits) + y * lr.pitch, desc.width * 4);
    EXPECT_EQ(copy->UnlockRect(), D3D9::Result::Ok);
    EXPECT_EQ(copy->Release(), 0u);
    return pixels;
}

inline std::vector<uint32_t> ReadBackBuffer(D3D9::IDevice* device) {
    D3D9::ISurface* back = nullptr;
    EXPECT_EQ(device->GetBackBuffer(back), D3D9::Result::Ok);
    if (!back) return {};
    std::vector<uint32_t> pixels = ReadTarget(device, back);
    (void)back->Release();
    return pixels;
}

// One of the demo's own effects ("shaders/ZQ/<file>"), as shipped.
inline std::string BundledEffect(const std::string& file) {
    std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/data/demo/loose/shaders/ZQ/" + file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << file;
    return text.str();
}

// The renderer's 64 x 64 render device (32-bit back buffer, no depth) on a GL device, with the
// device every effect is made on set; every test ends with no violation and nothing left alive.
class GLRendererTest : public testing::Test {
protected:
    void SetUp() override {
        OpenContextOrSkip(context);
        if (IsSkipped() || HasFatalFailure()) return;
        adapters = std::make_unique<GLAdapterScope>(context);
        rd = std::make_unique<ZQ::RenderDevice>();
        ASSERT_TRUE(rd->Init(SetupOf(64, 64, ZQ::DeviceFlag::BackBuffer32)));
        device = rd->GetDevice();
        device->AddRef();
        control = D3D9::DeviceControl(device);
        ZQ::InitShaderGlobals(device);
    }
    void TearDown() override {
        ZQ::InitShaderGlobals(nullptr);
        rd.reset();
        if (device) {
            const D3D9::DeviceCounters c = control->Counters();
            std::string log;
            for (const std::string& line : control->Messages()) log += line + "\n";
            EXPECT_EQ(c.violations, 0u) << log;
            EXPECT_EQ(c.refusals, 0u) << log;
            EXPECT_EQ(c.liveObjects, 0u) << "objects left on the device";
            EXPECT_EQ(device->Release(), 0u);
        }
        adapters.reset();
        context.reset();
    }
    // A managed 32-bit texture of the rows of pixels (0xAARRGGBB), one level.
    D3D9::ITexture* MakeTexture(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb) {
        D3D9::ITexture* t = nullptr;
        EXPECT_EQ(rd->CreateTexture(width, height, 1, 0, D3D9::Format::A8R8G8B8, D3D9::Pool::Managed, t),
                  D3D9::Result::Ok);
        if (!t) return nullptr;
        D3D9::LockedRect lr;
        EXPECT_EQ(t->LockRect(0, lr, nullptr, 0), D3D9::Result::Ok);
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(static_cast<uint8_t*>(lr.bits) + y * lr.pitch, &argb[size_t(y) * width], width * 4);
        EXPECT_EQ(t->UnlockRect(0), D3D9::Result::Ok);
        return t;
    }
    std::vector<uint32_t> Frame() { return ReadBackBuffer(device); }

    std::shared_ptr<D3D9::CGLContext> context;
    std::unique_ptr<GLAdapterScope> adapters;
    std::unique_ptr<ZQ::RenderDevice> rd;
    D3D9::IDevice* device = nullptr;
    D3D9::IDeviceControl* control = nullptr;
};

// One of the demo's effects on the GL renderer through the engine's shader cache over a temporary
// root, with no error effect standing in for a variant that fails. A test's SetUp calls
// InstallEffect after this SetUp when the test is not skipped.
class GLBundledEffectTest : public GLRendererTest {
protected:
    void InstallEffect(const char* path, const char* bundled) {
        root.dir.Write(path, BundledEffect(bundled));
        cache = std::make_unique<ZQ::ShaderCache>();
        cache->UpdateHardwareFlags();
        cache->SetErrorShaderName(QAR::StrID());  // a variant that fails gives no shader
        ZQ::SetEngineShaderCache(cache.get());
    }
    void TearDown() override {
        if (cache) {
            ZQ::SetEngineShaderCache(nullptr);
            cache.reset();
        }
        GLRendererTest::TearDown();
    }

    TestSupport::ScopedNativeRoot root;
    std::unique_ptr<ZQ::ShaderCache> cache;
};

// The engine (EngineTest) over the GL device of a surfaceless context; skipped, with the reason,
// only when no EGL display opens. A test's files go into place in BeforeEngine, before the engine
// comes up.
class GLEngineTest : public EngineTest {
protected:
    void SetUp() override {
        OpenContextOrSkip(context);
        if (IsSkipped() || HasFatalFailure()) return;
        BeforeEngine();
        EngineTest::SetUp();
    }
    void TearDown() override {
        EngineTest::TearDown();
        context.reset();
    }
    virtual void BeforeEngine() {}
    std::unique_ptr<AdapterScope> MakeAdapterScope() override { return std::make_unique<GLAdapterScope>(context); }
    // One frame built on another thread and composed and presented here; the back buffer after it.
    std::vector<uint32_t> BuildAndPresent() {
        BuildOnOtherThread();
        engine->Render();
        return ReadBackBuffer(engine->GetDevice()->GetDevice());
    }

    std::shared_ptr<D3D9::CGLContext> context;
};

}  // namespace ZQTest
