// The mouse cursor: hotspots read from companion images, icons of both depths through recorded
// window-system calls, the system cursor's icon cache, the choice at start, and the device-drawn
// quad on the recording device.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/D3D9/d3dImage.h"
#include "Platform/Window/winCursor.h"
#include "QAR/crTerminal.h"
#include "ZQ/Device/ImmediateFixture.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Texture/txTexture.h"
#include "ZQ/UI/zqCursor.h"
#include "ZQ/UI/UILFixture.h"
#include "support/NativeRoot.h"

namespace {

using ZQ::CursorHotspot;
using ZQTest::PixelImage;

// Black but for a 3 x 3 block of white centred at (cx, cy).
std::string BlockImage(uint32_t width, uint32_t height, uint32_t cx, uint32_t cy) {
    return PixelImage(width, height, [=](uint32_t x, uint32_t y) {
        const bool in = x + 1 >= cx && x <= cx + 1 && y + 1 >= cy && y <= cy + 1;
        return in ? 0xFFFFFFFFu : 0xFF000000u;
    });
}

// The window system recorded: what each creation was given; icons are counted tokens.
class RecordedIcons final : public ZQ::ICursorIcons {
public:
    struct Made {
        int depth = 0;
        int32_t width = 0, height = 0, hotX = 0, hotY = 0;
        std::vector<uint32_t> pixels;  // 32-bit
        std::vector<uint8_t> rgb, mask;  // 24-bit
    };
    Window::CursorIcon* CreateColour(const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX,
                                     int32_t hotY) override {
        made.push_back({32, width, height, hotX, hotY, std::vector<uint32_t>(pixels, pixels + width * height), {}, {}});
        return Next();
    }
    Window::CursorIcon* CreateMasked(const uint8_t* pixels, const uint8_t* mask, int32_t width, int32_t height,
                                     int32_t hotX, int32_t hotY) override {
        made.push_back({24, width, height, hotX, hotY, {}, std::vector<uint8_t>(pixels, pixels + width * height * 3),
                        std::vector<uint8_t>(mask, mask + (width * height + 7) / 8)});
        return Next();
    }
    void Set(Window::CursorIcon* icon) override { shown.push_back(icon); }
    void Destroy(Window::CursorIcon* icon) override { destroyed.push_back(icon); }

    Window::CursorIcon* Next() {
        if (refuse) return nullptr;
        return reinterpret_cast<Window::CursorIcon*>(&tokens[made.size() % 64]);
    }
    bool refuse = false;
    char tokens[64] = {};
    std::vector<Made> made;
    std::vector<Window::CursorIcon*> shown, destroyed;
};

class CursorTest : public testing::Test {
protected:
    void SetUp() override { previous = ZQ::SetCursorIcons(&icons); }
    void TearDown() override {
        ZQ::ResetCursorChoice();
        ZQ::Vars::config_UseDXCursor.Set(0);
        EXPECT_EQ(ZQ::SetCursorIcons(previous), &icons);
    }
    TestSupport::ScopedNativeRoot root;
    RecordedIcons icons;
    ZQ::ICursorIcons* previous = nullptr;
};

TEST_F(CursorTest, HotspotsAreTheCentroidOfTheCompanionsMarkedPixels) {
    root.dir.Write("ui/arrow.hotspot", BlockImage(16, 16, 5, 7));
    root.dir.Write("ui/plain.png", BlockImage(16, 16, 9, 3));  // read from itself
    root.dir.Write("ui/black.hotspot", PixelImage(8, 8, [](uint32_t, uint32_t) { return 0xFF000000u; }));
    // Only the colour counts: transparent white is marked, opaque black is not.
    root.dir.Write("ui/clear.hotspot",
                   PixelImage(8, 8, [](uint32_t x, uint32_t y) { return x == 6 && y == 2 ? 0x00FFFFFFu : 0xFF000000u; }));
    root.dir.Write("ui/UPPER.hotspot", BlockImage(16, 16, 2, 2));
    root.dir.Write("ui/UPPER.TGA", BlockImage(16, 16, 12, 12));
    struct Case {
        const char* image;
        int32_t x, y;
    } cases[] = {
        {"ui/arrow.tga", 5, 7},  {"ui/arrow.dds", 5, 7},  {"ui/plain.png", 9, 3}, {"ui/black.tga", 0, 0},
        {"ui/clear.tga", 6, 2},  {"ui/missing.tga", 0, 0}, {"", 0, 0},
        {"ui/UPPER.TGA", 12, 12},  // the ending is compared with its letter case: the image itself
    };
    for (const Case& c : cases) {
        const CursorHotspot h = ZQ::ReadCursorHotspot(c.image);
        EXPECT_EQ(h.x, c.x) << c.image;
        EXPECT_EQ(h.y, c.y) << c.image;
    }
}

TEST_F(CursorTest, IconsCarryThePixelsTheMaskAndTheHotspot) {
    // 8 x 2: the left half of the top row transparent, the rest opaque; a hotspot at (1, 1).
    root.dir.Write("c.tga", PixelImage(8, 2, [](uint32_t x, uint32_t y) {
                       return (y == 0 && x < 4 ? 0x10000000u : 0xFF000000u) | (x << 16) | (y << 8) | 0x07u;
                   }));
    root.dir.Write("c.hotspot", PixelImage(8, 2, [](uint32_t x, uint32_t y) { return x == 1 && y == 1 ? 0xFFu : 0u; }));
    ASSERT_NE(ZQ::CreateIconCursor32("c.tga"), nullptr);
    ASSERT_NE(ZQ::CreateIconCursor24("c.tga"), nullptr);
    ASSERT_EQ(icons.made.size(), 2u);
    const RecordedIcons::Made& colour = icons.made[0];
    EXPECT_EQ(colour.depth, 32);
    EXPECT_EQ(colour.width, 8);
    EXPECT_EQ(colour.height, 2);
    EXPECT_EQ(colour.hotX, 1);
    EXPECT_EQ(colour.hotY, 1);
    EXPECT_EQ(colour.pixels[0], 0x10000007u);   // top-left, rows from the top
    EXPECT_EQ(colour.pixels[13], 0xFF050107u);  // (5, 1)
    const RecordedIcons::Made& masked = icons.made[1];
    EXPECT_EQ(masked.depth, 24);
    EXPECT_EQ(masked.rgb[13 * 3 + 2], 5);  // red of (5, 1); the alpha byte dropped
    EXPECT_EQ(masked.rgb.size(), 16u * 3);
    // Rows from the bottom up, most significant bit first, set where alpha is below 128: the
    // bottom row all opaque, then the top row's left half transparent.
    EXPECT_EQ(masked.mask, (std::vector<uint8_t>{0x00, 0xF0}));
    EXPECT_EQ(masked.hotX, 1);
    EXPECT_EQ(masked.hotY, 1);

    // The 24-bit path refuses a mask above 1024 bytes (128 x 128 needs 2048); 90 x 90 fits.
    root.dir.Write("big.tga", PixelImage(128, 128, [](uint32_t, uint32_t) { return 0xFFFFFFFFu; }));
    root.dir.Write("fits.tga", PixelImage(90, 90, [](uint32_t, uint32_t) { return 0xFFFFFFFFu; }));
    EXPECT_EQ(ZQ::CreateIconCursor24("big.tga"), nullptr);
    EXPECT_NE(ZQ::CreateIconCursor24("fits.tga"), nullptr);
    EXPECT_NE(ZQ::CreateIconCursor32("big.tga"), nullptr);
    // Nothing to read, nothing made.
    const size_t before = icons.made.size();
    EXPECT_EQ(ZQ::CreateIconCursor32(""), nullptr);
    EXPECT_EQ(ZQ::CreateIconCursor32("absent.tga"), nullptr);
    root.dir.Write("damaged.tga", "not an image");
    EXPECT_EQ(ZQ::CreateIconCursor24("damaged.tga"), nullptr);
    EXPECT_EQ(icons.made.size(), before);
}

TEST_F(CursorTest, TheSystemCursorBuildsEachIconOnceAndShowsNoneForAnUnreadableImage) {
    root.dir.Write("a.tga", BlockImage(4, 4, 1, 1));
    root.dir.Write("b.tga", BlockImage(4, 4, 2, 2));
    {
        ZQ::WINCursor cursor;
        cursor.SetImage("a.tga");
        cursor.Update();
        ASSERT_EQ(icons.made.size(), 1u);
        Window::CursorIcon* a = cursor.CurrentIcon();
        ASSERT_NE(a, nullptr);
        cursor.SetImage("b.tga");
        cursor.Update();
        // The same image again comes from the cache without reading any file.
        ASSERT_TRUE(std::filesystem::remove(root.dir.Path() + "/a.tga"));
        cursor.SetImage("a.tga");
        cursor.Update();
        EXPECT_EQ(icons.made.size(), 2u);
        EXPECT_EQ(cursor.CurrentIcon(), a);
        // Nothing pending: the current icon is set again.
        cursor.Update();
        EXPECT_EQ(icons.shown.back(), a);
        // An image that cannot be read shows no cursor and is not cached.
        cursor.SetImage("missing.tga");
        cursor.Update();
        EXPECT_EQ(cursor.CurrentIcon(), nullptr);
        EXPECT_EQ(icons.shown.back(), nullptr);
        EXPECT_EQ(cursor.IconCount(), 2u);
    }
    EXPECT_EQ(icons.destroyed.size(), 2u);  // the cursor's icons go with it
}

TEST_F(CursorTest, TheChoiceAtStart) {
    root.dir.Write(ZQ::kDefaultCursorImage, BlockImage(4, 4, 1, 1));
    struct Case {
        int32_t useDX;
        bool refuse;  // the window system makes no icon (headless)
        bool system;
    } cases[] = {{0, false, true}, {0, true, false}, {1, false, false}};
    for (const Case& c : cases) {
        ZQ::ResetCursorChoice();
        ZQ::Vars::config_UseDXCursor.Set(c.useDX);
        icons.refuse = c.refuse;
        icons.made.clear();
        icons.destroyed.clear();
        ZQ::ShowCursorImage("before.tga");  // asked for before the choice: handed over
        ZQ::Cursor* chosen = ZQ::InitCursor();
        EXPECT_EQ(chosen, ZQ::GetChosenCursor());
        if (c.system) {
            EXPECT_EQ(chosen, &ZQ::GetWINCursor());
            // The probe icon proves icons can be made and is not kept.
            EXPECT_EQ(icons.made.size(), 1u);
            EXPECT_EQ(icons.destroyed.size(), 1u);
            EXPECT_FALSE(Window::IsSystemCursorSuppressed());
        } else {
            EXPECT_EQ(chosen, &ZQ::GetDXCursor());
            EXPECT_EQ(icons.made.size(), c.useDX ? 0u : 1u) << c.useDX;
            EXPECT_TRUE(Window::IsSystemCursorSuppressed());
        }
    }
    ZQ::ResetCursorChoice();
    EXPECT_FALSE(Window::IsSystemCursorSuppressed());
    EXPECT_EQ(ZQ::GetChosenCursor(), nullptr);
}

// The device-drawn cursor over the immediate drawer with a texture manager.
class DXCursorTest : public ZQTest::ImmediateTest {
protected:
    void SetUp() override {
        ImmediateTest::SetUp();
        ZQ::TextureManager::Create(false)->SetDevice(device);
        QAR::Terminal::SetActive(true);
        QAR::Terminal::ShowMouseCursor();
    }
    void TearDown() override {
        QAR::Terminal::SetActive(false);
        ZQ::TextureManager::Destroy();
        ImmediateTest::TearDown();
    }
};

TEST_F(DXCursorTest, TheQuadIsDrawnAtTheMouseOffsetByTheHotspot) {
    root.dir.Write("Common/ui/cursor.tga", BlockImage(32, 16, 0, 0));
    root.dir.Write("Common/ui/cursor.hotspot", BlockImage(32, 16, 5, 7));
    ZQ::DXCursor cursor;
    cursor.SetImage("Common/ui/cursor.tga");
    cursor.Update();
    ASSERT_EQ(DrawCount(), 1u);
    EXPECT_EQ(LastDraw().primitiveCount, 2u);
    EXPECT_EQ(StateInLastDraw(D3D9::RenderState::AlphaBlendEnable), 1);
    EXPECT_EQ(cursor.GetHotspot().x, 5);
    EXPECT_EQ(cursor.GetHotspot().y, 7);
    // Without a window the mouse is at (0, 0).
    const int32_t* r = cursor.LastRect();
    EXPECT_EQ(std::vector<int32_t>(r, r + 4), (std::vector<int32_t>{-5, -7, 27, 9}));
    // Drawn every frame from the same texture; hidden, nothing is drawn.
    cursor.Update();
    EXPECT_EQ(DrawCount(), 2u);
    QAR::Terminal::HideMouseCursor();
    cursor.Update();
    EXPECT_EQ(DrawCount(), 2u);
    QAR::Terminal::ShowMouseCursor();
    QAR::Terminal::SetActive(false);
    cursor.Update();
    EXPECT_EQ(DrawCount(), 2u);
    // The quad follows the mouse the window's events report.
    QAR::Terminal::SetActive(true);
    Window::Message focus, move;
    focus.kind = Window::MessageKind::SetFocus;
    move.kind = Window::MessageKind::MouseMove;
    move.x = 40, move.y = 30;
    (void)QAR::Terminal::WindowProc(focus);  // no answer for these kinds
    (void)QAR::Terminal::WindowProc(move);
    cursor.Update();
    EXPECT_EQ(std::vector<int32_t>(r, r + 4), (std::vector<int32_t>{35, 23, 67, 39}));
    focus.kind = Window::MessageKind::KillFocus;
    (void)QAR::Terminal::WindowProc(focus);
    // A missing image draws nothing and its hotspot is (0, 0).
    control->ClearDraws();
    cursor.SetImage("Common/ui/none.tga");
    cursor.Update();
    EXPECT_EQ(cursor.GetHotspot().x, 0);
    EXPECT_EQ(cursor.GetHotspot().y, 0);
}

}  // namespace
