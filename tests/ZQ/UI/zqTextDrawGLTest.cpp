// Texts on the OpenGL back end with the demo's own effects and the DejaVu faces compiled into the
// tests: the text overlay's three lines with their black copies and an outlined text in one 64 x 64
// frame against its golden frame, and a world-placed image drawn where its anchor projects.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ZQ/Debug/reImmediate.h"
#include "ZQ/Device/reView.h"
#include "ZQ/Texture/txTexture.h"
#include "ZQ/UI/GLUILFixture.h"
#include "ZQ/UI/zqTextDraw.h"
#include "ZQ/UI/zqUIL.h"
#include "ZQ/UI/zqUILText.h"
#include "ZQ/UI/zqWinFontFace.h"
#include "support/EmbeddedFonts.h"
#include "support/GoldenImage.h"

namespace {

using namespace ZQ;

constexpr uint32_t kTextFrameClear = ZQTest::kGLUILClear;

// The game's DejaVu faces loaded, the system's never looked at.
class GLTextFrame : public ZQTest::GLUILTest {
protected:
    void SetUp() override {
        GLUILTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        root.dir.Write(kWorldTextShaderFile, ZQTest::BundledEffect("billboard.fx"));
        root.dir.Write(kGrShaderFile, ZQTest::BundledEffect("gr.fx"));
        UnloadFontFaces();
        SetSystemFontLookup(false);
        TestSupport::WriteDejaVuFonts(root.dir.Path() + "/Fonts");
        LoadFontFiles();
        // The overlay's own face is not among the game's fonts: the monospaced one stands in.
        auto overlayFace = std::make_unique<CWinFontFace>();
        ASSERT_TRUE(overlayFace->Create("DejaVu Sans Mono,12,bold"));
        RegisterFontFace("Lucida Console,12,bold", std::move(overlayFace));
    }
    void TearDown() override {
        if (cache) DeleteTextOverlay();  // before the layer's shutdown takes its renderer
        GLUILTest::TearDown();
        UnloadFontFaces();
        SetSystemFontLookup(true);
    }
};

TEST_F(GLTextFrame, OverlayLinesAndAnOutlinedText) {
    const int32_t outlined = CreateFontFace("DejaVu Sans,14,bold");
    ASSERT_GT(outlined, 0);
    ASSERT_TRUE(UILRegisterRenderer(0, std::make_unique<ZQTest::FnRenderer>([outlined] {
        UILAddStretchedText("Ok", ZQTest::Rect(36, 22, 36, 22), outlined, 0xFFF0E040, kUILTextOutline, 0xFF000000, 1,
                            ZQTest::Pt(0, 0), 0, 0.0f);
    })));
    CreateTextOverlay(2, 1);
    TextDraw* overlay = GetTextOverlay();
    ASSERT_NE(overlay, nullptr);
    const int32_t h = overlay->GetLineHeight();
    ASSERT_GT(h, 8);
    ASSERT_LT(1 + 3 * h, 64) << "the three lines fit the frame";
    overlay->SetText("One\nTwo\nSix");
    overlay->Show();
    const std::vector<uint32_t> frame = DrawLayerFrame();
    ASSERT_EQ(frame.size(), 64u * 64u);
    // Every line has white ink with its black copy beside it (each line is stretched into its
    // measured box, a pixel lower than its cached bitmap, so the copy is near black, not black).
    for (int32_t line = 0; line < 3; ++line) {
        int white = 0, black = 0;
        for (int32_t y = 1 + line * h; y < 1 + (line + 1) * h; ++y)
            for (int32_t x = 0; x < 34; ++x) {
                const uint32_t p = frame[size_t(y) * 64 + size_t(x)];
                white += p == 0xFFFFFFFFu;
                black += (p & 0xF0F0F0u) == 0;
            }
        EXPECT_GT(white, 4) << "line " << line;
        EXPECT_GT(black, 4) << "line " << line;
    }
    // The outlined text: its yellow ink is ringed by black.
    int yellow = 0, ringed = 0;
    for (int32_t y = 22; y < 50; ++y)
        for (int32_t x = 36; x < 62; ++x)
            if (frame[size_t(y) * 64 + size_t(x)] == 0xFFF0E040u) {
                ++yellow;
                bool black = false;
                for (int32_t dy = -2; dy <= 2; ++dy)
                    for (int32_t dx = -2; dx <= 2; ++dx) black |= frame[size_t(y + dy) * 64 + size_t(x + dx)] == 0xFF000000u;
                ringed += black;
            }
    EXPECT_GT(yellow, 4);
    EXPECT_GT(ringed, 0);
    EXPECT_EQ(frame[63 * 64 + 0], kTextFrameClear) << "the clear colour below the overlay";
    EXPECT_EQ(frame[2 * 64 + 62], kTextFrameClear) << "the clear colour right of the overlay";
    EXPECT_TRUE(TestSupport::MatchesGolden("gl_text_overlay", 64, 64, frame));
}

TEST_F(GLTextFrame, AWorldImageStandsWhereItsAnchorProjects) {
    root.dir.Write("img/mark.tga", ZQTest::ImageFile(6, 4, 0xFF40E080));
    ASSERT_NE(TextureManager::Create(false), nullptr);
    TextureManager::Get()->SetDevice(device);
    ImInit(*rd);
    InitTextDraw(cache.get());
    View view;
    view.placement.position = D3D9::Vec3{0, 0, 0};
    view.UpdateMatrices();
    BeginText3DFrame(view);
    const float ahead[3] = {0, 0, 10}, white[4] = {1, 1, 1, 1};
    QueueImage3D(ahead, white, TextureManager::Get()->LoadTexture(0, "img/mark.tga"));
    rd->BeginScene();
    rd->Clear(1);
    DrawText3D();
    rd->EndScene();
    const std::vector<uint32_t> frame = Frame();
    ReleaseTextDraw();
    ImShutdown();
    TextureManager::Destroy();
    ASSERT_EQ(frame.size(), 64u * 64u);
    // 6 x 4 pixels centred on the screen's centre (32, 32).
    for (int32_t y = 28; y < 36; ++y)
        for (int32_t x = 26; x < 38; ++x) {
            const bool inside = x >= 29 && x < 35 && y >= 30 && y < 34;
            EXPECT_EQ(frame[size_t(y) * 64 + size_t(x)], inside ? 0xFF40E080u : kTextFrameClear) << x << ", " << y;
        }
}

}  // namespace
