// The interface layer on the recording device: a temporary root with the layer's effect and the
// white image, the engine's shader cache over it, a scene begun and the draw log on. Images are
// written by the test as TGA or DDS files.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZQ/Device/DeviceFixture.h"
#include "Platform/D3D9/d3dImage.h"
#include "Platform/D3D9/d3dImageDDS.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/UI/zqUIL.h"
#include "support/NativeRoot.h"

namespace ZQTest {

inline constexpr const char kTestUILEffect[] =
    "texture tex;\ntexture tex2wrap;\ntexture tex2clamp;\ntexture tex_Y;\ntexture tex_Cr;\ntexture tex_Cb;\n"
    "technique T { pass P0 { CullMode = None; } pass P1 { CullMode = None; } pass P2 { CullMode = None; }"
    " pass P3 { CullMode = None; } }\n";

// A width x height image whose pixel (x, y) is colour(x, y) (0xAARRGGBB), as a file of the format.
inline std::string PixelImage(uint32_t width, uint32_t height, const std::function<uint32_t(uint32_t, uint32_t)>& colour,
                              D3D9::ImageFileFormat format = D3D9::ImageFileFormat::Tga) {
    D3D9::ImageData image;
    image.format = D3D9::Format::A8R8G8B8;
    image.width = width;
    image.height = height;
    image.levels = 1;
    image.surfaces.emplace_back(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t argb = colour(x, y);
            uint8_t* p = &image.surfaces[0][(size_t(y) * width + x) * 4];
            p[0] = uint8_t(argb), p[1] = uint8_t(argb >> 8), p[2] = uint8_t(argb >> 16), p[3] = uint8_t(argb >> 24);
        }
    std::vector<uint8_t> bytes;
    EXPECT_EQ(D3D9::SaveImageToMemory(image, format, bytes), D3D9::Result::Ok);
    return std::string(bytes.begin(), bytes.end());
}

// A width x height image of one colour (0xAARRGGBB) as a file of the format.
inline std::string ImageFile(uint32_t width, uint32_t height, uint32_t argb,
                             D3D9::ImageFileFormat format = D3D9::ImageFileFormat::Tga) {
    return PixelImage(width, height, [argb](uint32_t, uint32_t) { return argb; }, format);
}

inline QAR::Box Rect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return QAR::Box{{x1, y1, QAR::NoZ}, {x2, y2, QAR::NoZ}};
}
inline QAR::Point Pt(int32_t x, int32_t y) { return QAR::Point{x, y, QAR::NoZ}; }
// A box as text, for comparisons that print both sides.
inline std::string BoxText(const QAR::Box& b) {
    return "(" + std::to_string(b.min.x) + ", " + std::to_string(b.min.y) + ", " + std::to_string(b.min.z) + ")-(" +
           std::to_string(b.max.x) + ", " + std::to_string(b.max.y) + ", " + std::to_string(b.max.z) + ")";
}

// A renderer that runs a function.
class FnRenderer final : public ZQ::IUILRenderer {
public:
    explicit FnRenderer(std::function<void()> fn) : m_fn(std::move(fn)) {}
    void Render() override { m_fn(); }

private:
    std::function<void()> m_fn;
};

class UILTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ZQ::InitShaderGlobals(device);
        root.dir.Write("shaders/ZQ/ErrorShader.fx", "technique E { pass P { } }\n");
        root.dir.Write(ZQ::kUILShaderFile, Effect());
        root.dir.Write(ZQ::kUILWhiteImage, ImageFile(4, 4, 0xFFFFFFFF));
        cache = std::make_unique<ZQ::ShaderCache>();
        cache->UpdateHardwareFlags();
        ZQ::SetEngineShaderCache(cache.get());
        ZQ::UILInit();
        rd->BeginScene();
        control->SetLogging(true);
        control->ClearDraws();
    }
    void TearDown() override {
        rd->EndScene();
        ZQ::UILShutdown();
        ZQ::SetEngineShaderCache(nullptr);
        cache.reset();
        ZQ::InitShaderGlobals(nullptr);
        DeviceTest::TearDown();
    }
    // The layer's effect the test draws through.
    virtual const char* Effect() const { return kTestUILEffect; }
    // The next frame number, a rebuild of the list by the registered renderers.
    void Update() {
        ZQ::SetRenderFrameNumber(++frame);
        ZQ::UILUpdate();
    }
    void Rebuild() {
        ZQ::UILInvalidate();
        Update();
    }
    // One frame drawn; the draws it made.
    std::vector<D3D9::DrawRecord> DrawFrame() {
        control->ClearDraws();
        ZQ::UILRenderFrame();
        return control->Draws();
    }
    void Register(int32_t layer, std::function<void()> fn) {
        ASSERT_TRUE(ZQ::UILRegisterRenderer(layer, std::make_unique<FnRenderer>(std::move(fn))));
    }
    std::vector<ZQ::UILCommandKind> CommandKinds() const {
        std::vector<ZQ::UILCommandKind> kinds;
        for (const ZQ::UILDrawCommand& c : ZQ::UILCommands()) kinds.push_back(c.kind);
        return kinds;
    }

    TestSupport::ScopedNativeRoot root;
    std::unique_ptr<ZQ::ShaderCache> cache;
    int32_t frame = 100;
};

}  // namespace ZQTest
