// One 64 x 64 frame built by the script renderer RenderUIL on the OpenGL back end at an injected
// time: a nine-slice frame, a rectangle half way through a fade, and a sprite-sheet animation on
// its sixth cell, against its golden frame.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ScriptSessionSupport.h"
#include "VYK/ScriptAPI/luaBoxFunctions.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/ScriptAPI/luaUIL.h"
#include "ZQ/Device/GLRendererFixture.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/UI/UILFixture.h"
#include "ZQ/UI/zqUILTransitions.h"
#include "support/GoldenImage.h"
#include "support/NativeRoot.h"

namespace VYK {
namespace {

// Draws one script-built frame on the real OpenGL renderer and reads its pixels back. Cells
// encodes test images in memory, and the fixture stores them beside the bundled shaders under a
// private root before it brings up the shader cache, the interface layer and the script state, in
// that order. The test then defines RenderUIL, moves this variable to the wanted moment, updates
// the layer, renders once and checks chosen pixels before the whole picture. Both interface clocks
// read this variable, so no real time enters the result.
uint32_t g_frameNow = 0;

// An image of width x height whose cell x cell squares take the colours in turn, row by row.
std::string Cells(uint32_t width, uint32_t height, uint32_t cell, const std::vector<uint32_t>& colours) {
    D3D9::ImageData image;
    image.format = D3D9::Format::A8R8G8B8;
    image.width = width, image.height = height, image.levels = 1;
    image.surfaces.emplace_back(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // The index counts cells from left to right, then down, and wraps when the list is
            // shorter than the grid. In a 32 x 16 sheet with cells of 8, pixel (8, 8) gives 1 * 4
            // + 1 = 5, the sixth colour.
            const uint32_t c = colours[((y / cell) * (width / cell) + x / cell) % colours.size()];
            uint8_t* p = &image.surfaces[0][(size_t(y) * width + x) * 4];
            // The lowest byte of the colour goes first, so 0xFF402010 is stored as 10 20 40 FF:
            // blue, green, red, alpha.
            p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16), p[3] = uint8_t(c >> 24);
        }
    std::vector<uint8_t> bytes;
    EXPECT_EQ(D3D9::SaveImageToMemory(image, D3D9::ImageFileFormat::Tga, bytes), D3D9::Result::Ok);
    return std::string(bytes.begin(), bytes.end());
}

class GLScriptFrame : public ZQTest::GLRendererTest, public ScriptTest::ScriptSession {
protected:
    using ScriptSession::Run;  // not the test framework's own Run

    void SetUp() override {
        GLRendererTest::SetUp();
        // The base set-up may skip or fail, and a return here leaves the cache null, which
        // TearDown takes as the sign that nothing below was started.
        if (IsSkipped() || HasFatalFailure()) return;
        root.dir.Write("shaders/ZQ/ErrorShader.fx", ZQTest::BundledEffect("ErrorShader.fx"));
        root.dir.Write(ZQ::kUILShaderFile, ZQTest::BundledEffect("UIL.fx"));
        root.dir.Write(ZQ::kUILWhiteImage, ZQTest::ImageFile(4, 4, 0xFFFFFFFF));
        // A 16 x 16 frame: a dark border of 4 around a light centre of 8.
        const uint32_t D = 0xFF402010, C = 0xFFF0E0C0;
        root.dir.Write("ui/frame.tga", Cells(16, 16, 4, {D, D, D, D, D, C, C, D, D, C, C, D, D, D, D, D}));
        root.dir.Write("ui/sheet.tga", Cells(32, 16, 8, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF,
                                                       0xFFFF00FF, 0xFF808080, 0xFFFFFFFF}));
        cache = std::make_unique<ZQ::ShaderCache>();
        cache->UpdateHardwareFlags();
        ZQ::SetEngineShaderCache(cache.get());
        ZQ::UILInit();
        g_frameNow = 0;
        // The lambdas read the variable at each call, so a test can move the time after the clocks
        // are installed.
        ZQ::SetUILClocks({[] { return g_frameNow; }, [] { return g_frameNow; }});
        rd->SetClearColour(0xFF102030);
        ScriptSession::Open();
        RegisterPointFunctions(L);
        RegisterBoxFunctions(L);
        RegisterUILFunctions(L);
        lua_settop(L, 0);
    }
    // Undoes SetUp backwards: the script state closes before the layer it draws on, and the engine
    // drops its pointer to the shader cache before the cache is destroyed.
    void TearDown() override {
        if (cache) {
            ScriptSession::Close();
            ZQ::SetUILClocks({});
            ZQ::UILShutdown();
            ZQ::SetEngineShaderCache(nullptr);
            cache.reset();
        }
        GLRendererTest::TearDown();
    }

    TestSupport::ScopedNativeRoot root;
    std::unique_ptr<ZQ::ShaderCache> cache;
};

TEST_F(GLScriptFrame, AScriptBuiltFrameAtAnInjectedTime) {
    // The fade is created while RealTime answers 0, so it runs from 0 to 1000. The rectangle's
    // colour -2080752 is 0xFFE04010 as a signed number.
    Run("RealTime = function() return 0 end "
        "Fade = UIL.CreateTransition({alpha = 0, time = 1000}) "
        "function RenderUIL() "
        "  UIL.DrawFrame('ui/frame.tga', box(2, 2, 30, 30), box(4, 4, 12, 12), true, false) "
        "  UIL.SetTransition(Fade) UIL.DrawSolidRect(box(34, 2, 62, 30), -2080752) UIL.SetTransition() "
        "  UIL.DrawImage('ui/sheet.tga', box(8, 36, 24, 52), box(0, 0, 32, 16), -1, 0, 0, "
        "    {columns = 4, rows = 2, framesPerSecond = 8, startTime = 0}) "
        "end");
    g_frameNow = 500;  // the fade half way, the animation on frame 5
    // The time has to be set before this point, since the update that follows runs RenderUIL and
    // builds the items for that moment.
    ZQ::UILInvalidate();
    ZQ::SetRenderFrameNumber(7);
    ZQ::UILUpdate();
    rd->BeginScene();
    rd->Clear(1);
    ZQ::UILRenderFrame();
    rd->EndScene();
    EXPECT_EQ(Reported(), "");
    const std::vector<uint32_t> frame = Frame();
    ASSERT_EQ(frame.size(), 64u * 64u);
    // Pixels are indexed as y * 64 + x. This one is (16, 16), in the stretched centre of the frame
    // drawn from 2 to 30.
    EXPECT_EQ(frame[16 * 64 + 16], 0xFFF0E0C0u) << "the frame's centre";
    EXPECT_EQ(frame[3 * 64 + 3], 0xFF402010u) << "the frame's corner";
    EXPECT_EQ(frame[44 * 64 + 16], 0xFFFF00FFu) << "the sixth cell of the sheet";
    // Pixel (48, 16) is the middle of the fading rectangle. Its exact blend is left to the golden
    // image; here it only has to differ from both the full colour and the background.
    const uint32_t faded = frame[16 * 64 + 48];
    EXPECT_NE(faded, 0xFFE04010u) << "half faded, not the rectangle's own colour";
    EXPECT_NE(faded, 0xFF102030u) << "half faded, not gone";
    EXPECT_TRUE(TestSupport::MatchesGolden("gl_uil_script_frame", 64, 64, frame));
}

}  // namespace
}  // namespace VYK
