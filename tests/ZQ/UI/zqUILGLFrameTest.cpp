// The interface layer on the OpenGL back end with the demo's own effect: one 64 x 64 frame drawn
// by a renderer (a solid rectangle, an atlas image stretched, the same image turned, a triangle cut
// into a fan by the clip rectangle and a clipped line) against its golden frame.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ZQ/UI/GLUILFixture.h"
#include "ZQ/UI/zqUIL.h"
#include "support/GoldenImage.h"

namespace {

using namespace ZQ;
using ZQTest::ImageFile;
using ZQTest::Pt;
using ZQTest::Rect;

using GLUILFrame = ZQTest::GLUILTest;

TEST_F(GLUILFrame, ARendererDrawsOverTheFrame) {
    root.dir.Write("ui/green.tga", ImageFile(8, 8, 0xFF20C040));
    ASSERT_TRUE(UILRegisterRenderer(0, std::make_unique<ZQTest::FnRenderer>([] {
        UILDrawSolidRect(Rect(4, 4, 28, 20), 0xFFE04010, 0);
        UILDrawImage("ui/green.tga", Rect(36, 4, 60, 20), kUILEmptyBox, 0xFFFFFFFF, 0, 0.0f, nullptr);
        UILDrawImage("ui/green.tga", Rect(8, 36, 24, 52), kUILEmptyBox, 0xFFFFFFFF, 0, 45.0f, nullptr);
        const QAR::Box screen = UILGetClip();
        UILSetClip(Rect(34, 34, 60, 60));
        UILDrawSolidTriangle(Pt(28, 47), Pt(47, 28), Pt(66, 66), 0xFF1060E0, 0);
        UILDrawLine(Pt(30, 62), Pt(62, 30), 0xFFF0F040, 0);
        UILSetClip(screen);
    })));
    const std::vector<uint32_t> frame = DrawLayerFrame();
    ASSERT_EQ(frame.size(), 64u * 64u);
    EXPECT_EQ(frame[10 * 64 + 10], 0xFFE04010u) << "inside the rectangle";
    EXPECT_EQ(frame[12 * 64 + 48], 0xFF20C040u) << "inside the stretched image";
    EXPECT_EQ(frame[2 * 64 + 2], 0xFF102030u) << "the clear colour around";
    EXPECT_EQ(frame[36 * 64 + 30], 0xFF102030u) << "the triangle is cut at the clip's left edge";
    EXPECT_TRUE(TestSupport::MatchesGolden("gl_uil_frame", 64, 64, frame));
}

}  // namespace
