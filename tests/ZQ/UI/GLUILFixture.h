// The interface layer on the OpenGL back end with the demo's own effect: a temporary root holding
// the layer's effect, the error effect and the white image, the engine's shader cache over it, the
// layer started and a dark clear colour; a frame of the layer is drawn and read back as 64 x 64
// pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ZQ/Device/GLRendererFixture.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/UI/UILFixture.h"
#include "ZQ/UI/zqUIL.h"
#include "support/NativeRoot.h"

namespace ZQTest {

inline constexpr uint32_t kGLUILClear = 0xFF102030;

class GLUILTest : public GLRendererTest {
protected:
    void SetUp() override {
        GLRendererTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        root.dir.Write("shaders/ZQ/ErrorShader.fx", BundledEffect("ErrorShader.fx"));
        root.dir.Write(ZQ::kUILShaderFile, BundledEffect("UIL.fx"));
        root.dir.Write(ZQ::kUILWhiteImage, ImageFile(4, 4, 0xFFFFFFFF));
        cache = std::make_unique<ZQ::ShaderCache>();
        cache->UpdateHardwareFlags();
        ZQ::SetEngineShaderCache(cache.get());
        ZQ::UILInit();
        rd->SetClearColour(kGLUILClear);
    }
    void TearDown() override {
        if (cache) {
            ZQ::UILShutdown();
            ZQ::SetEngineShaderCache(nullptr);
            cache.reset();
        }
        GLRendererTest::TearDown();
    }
    // The layer rebuilt for a new frame and drawn over the cleared back buffer.
    std::vector<uint32_t> DrawLayerFrame() {
        ZQ::UILInvalidate();
        ZQ::SetRenderFrameNumber(7);
        ZQ::UILUpdate();
        rd->BeginScene();
        rd->Clear(1);
        ZQ::UILRenderFrame();
        rd->EndScene();
        return Frame();
    }

    TestSupport::ScopedNativeRoot root;
    std::unique_ptr<ZQ::ShaderCache> cache;
};

}  // namespace ZQTest
