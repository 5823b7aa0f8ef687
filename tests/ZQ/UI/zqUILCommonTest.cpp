// Sprite-sheet animations, nine-slice frames, second textures and centre rectangles of marker
// images, on the recording device.
#include "ZQ/UI/zqUILCommon.h"

#include <gtest/gtest.h>

#include <vector>

#include "UI/UILFixture.h"
#include "ZQ/Texture/txTexture.h"
#include "ZQ/UI/zqUILTransitions.h"

namespace ZQTest {
namespace {

// Eight frames over an interval of 1000 ms make 125 ms a frame, and with a start at 0 the session
// time is also the time played.
ZQ::UILImageAnimation Sheet(uint16_t columns, uint16_t rows, uint16_t perSecond) {
    ZQ::UILImageAnimation a;
    a.columns = columns, a.rows = rows;
    a.framesPerInterval = perSecond, a.interval = 1000;
    a.startTime = 0;
    return a;
}

// The frames an animation shows at the session times, stepped in order.
std::vector<int32_t> Frames(ZQ::UILImageAnimation a, const std::vector<uint32_t>& times, uint32_t tick = 0) {
    // The animation is the function's own copy, stepped through the times in order, so its state
    // carries from one time to the next while the caller's stays as it was.
    std::vector<int32_t> out;
    for (uint32_t t : times) {
        (void)ZQ::UILStepAnimation(a, t, tick);
        out.push_back(a.currentFrame);
    }
    return out;
}

TEST(UILAnimation, FramesLoopsAndReverse) {
    const ZQ::UILImageAnimation plain = Sheet(4, 2, 8);
    // The frame is the count of whole 125 ms steps plus one, modulo the 8 cells: time 0 gives 1,
    // 875 gives 7 + 1 = 8 and so wraps to 0.
    EXPECT_EQ(Frames(plain, {0, 125, 250, 375, 500, 625, 750, 875, 1000}),
              (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 0, 1}));
    struct Case {
        uint16_t loops;
        bool reverse;
        int32_t last;
    };
    // A limited animation stops on the last frame of its last pass. With reverse the second pass
    // runs from 7 down to 0, so two loops end on 0, while a third pass runs forwards again and
    // ends on 7.
    for (const Case c : {Case{2, false, 7}, Case{2, true, 0}, Case{3, true, 7}}) {
        ZQ::UILImageAnimation a = plain;
        a.loops = c.loops;
        if (c.reverse) a.flags |= ZQ::kUILAnimReverse;
        const std::vector<int32_t> frames = Frames(a, {100, 1100, 30000, 90000});
        EXPECT_EQ(frames.back(), c.last) << c.loops << " " << c.reverse;
        // At 30000 ms the two or three one-second passes are long over, so the frame must already
        // be the final one and still be there at 90000.
        EXPECT_EQ(frames[2], c.last) << c.loops << " " << c.reverse;
    }
    ZQ::UILImageAnimation back = plain;
    back.flags |= ZQ::kUILAnimReverse;
    EXPECT_EQ(Frames(back, {875, 1000, 1125}), (std::vector<int32_t>{7, 6, 5}));  // the odd cycle runs backwards
}

TEST(UILAnimation, SequentialFutureStartsAndZeroDivisors) {
    ZQ::UILImageAnimation sequential = Sheet(4, 2, 8);
    // Each update moves on by one frame however long the gap. By the clock the same times would
    // give 1, 1, 3 and 5.
    sequential.flags |= ZQ::kUILAnimSequential;
    // A slow machine: long gaps between updates still show every frame in turn.
    EXPECT_EQ(Frames(sequential, {0, 5000, 9250, 20500}), (std::vector<int32_t>{0, 1, 2, 3}));
    // A start past the session clock runs on the system tick clock.
    ZQ::UILImageAnimation future = Sheet(4, 2, 8);
    future.startTime = 5000;
    // The session time 1000 lies before the start, so the tick counts: (5250 - 5000) / 125 = 2
    // steps, plus one, is frame 3.
    EXPECT_EQ(Frames(future, {1000}, 5250), (std::vector<int32_t>{3}));
    ZQ::UILImageAnimation realTime = Sheet(4, 2, 8);
    realTime.flags |= ZQ::kUILAnimRealTime;
    // The flag alone picks the tick clock here: 250 ms gives frame 3, where the session time 1000
    // would have given 1.
    EXPECT_EQ(Frames(realTime, {1000}, 250), (std::vector<int32_t>{3}));
    ZQ::UILImageAnimation zero = Sheet(0, 0, 8);
    // With no columns, rows or interval there is nothing to divide by, and the frame has to stay
    // 0.
    zero.interval = 0;
    EXPECT_EQ(Frames(zero, {0, 1, 7777}), (std::vector<int32_t>{0, 0, 0}));
    // A zero column count acts as one, leaving three frames: one step plus one is frame 2.
    ZQ::UILImageAnimation columnsOnly = Sheet(0, 3, 8);
    EXPECT_EQ(Frames(columnsOnly, {125}), (std::vector<int32_t>{2}));
}

// Centre rectangles and clocks outlive a single test, so the fixture clears the rectangles on both
// sides of each test and puts empty clocks back. Otherwise a later test could call a clock that
// reads a local variable already gone.
class UILCommonTest : public UILTest {
protected:
    void SetUp() override {
        UILTest::SetUp();
        ZQ::UILForgetCenterRectangles();
    }
    void TearDown() override {
        ZQ::UILForgetCenterRectangles();
        ZQ::SetUILClocks({});
        UILTest::TearDown();
    }
    // Returns a copy, so a list taken earlier does not change when more is drawn.
    std::vector<ZQ::UILDrawItem> Pieces() const { return ZQ::UILItems(); }
};

TEST_F(UILCommonTest, TheLayerFillsItsPartsAndTheTextureHooks) {
    EXPECT_TRUE(ZQ::UILCommonStarted());
    EXPECT_NE(ZQ::GetTextureHooks().computeCenterRectangle, nullptr);
    EXPECT_NE(ZQ::GetTextureHooks().setCenterRectanglesReady, nullptr);
    ZQ::UILShutdown();
    EXPECT_FALSE(ZQ::UILCommonStarted());
    EXPECT_EQ(ZQ::GetTextureHooks().computeCenterRectangle, nullptr);
    // The layer is started again so that the fixture's teardown finds it in the state that SetUp
    // left.
    ZQ::UILInit();
}

TEST_F(UILCommonTest, AStretchedFrameHasCornersEdgesAndCentre) {
    root.dir.Write("frame.tga", ImageFile(12, 12, 0xFF808080));
    ZQ::UILSetColor(0xFF00FF00u);
    ZQ::UILDrawFrame("frame.tga", Rect(100, 100, 130, 126), Rect(4, 4, 8, 8), true, false);
    const std::vector<ZQ::UILDrawItem> items = Pieces();
    ASSERT_EQ(items.size(), 9u);
    // Destination and source of each piece, in draw order: four corners, centre, top, bottom,
    // left, right. The centre (4, 4)-(8, 8) of the 12-pixel image leaves borders of 4, which keep
    // their size, so the stretched middle runs from 104 to 126 across and 104 to 122 down.
    const QAR::Box expected[9][2] = {
        {Rect(100, 100, 104, 104), Rect(0, 0, 4, 4)},    {Rect(126, 100, 130, 104), Rect(8, 0, 12, 4)},
        {Rect(100, 122, 104, 126), Rect(0, 8, 4, 12)},   {Rect(126, 122, 130, 126), Rect(8, 8, 12, 12)},
        {Rect(104, 104, 126, 122), Rect(4, 4, 8, 8)},    {Rect(104, 100, 126, 104), Rect(4, 0, 8, 4)},
        {Rect(104, 122, 126, 126), Rect(4, 8, 8, 12)},   {Rect(100, 104, 104, 122), Rect(0, 4, 4, 8)},
        {Rect(126, 104, 130, 122), Rect(8, 4, 12, 8)},
    };
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(BoxText(items[i].rect), BoxText(expected[i][0])) << i;
        EXPECT_EQ(BoxText(items[i].source), BoxText(expected[i][1])) << i;
        EXPECT_EQ(items[i].color, 0xFF00FF00u) << i;
        EXPECT_EQ(items[i].kind, ZQ::UILItemKind::Image) << i;
    }
    // The draw colour is state of the layer that holds until the next call, so white is put back.
    ZQ::UILSetColor(0xFFFFFFFFu);
}

TEST_F(UILCommonTest, ATiledFrameCutsItsLastTilesInDestinationAndSource) {
    root.dir.Write("frame.tga", ImageFile(12, 12, 0xFF808080));
    ZQ::UILDrawFrame("frame.tga", Rect(100, 100, 130, 126), Rect(4, 4, 8, 8), false, false);
    const std::vector<ZQ::UILDrawItem> items = Pieces();
    // Corners 4, centre 6 x 5 tiles over 22 x 18, top and bottom 6 each, left and right 5 each.
    ASSERT_EQ(items.size(), 4u + 30u + 12u + 10u);
    // The last column starts at 104 + 5 * 4 = 124 and the last row at 104 + 4 * 4 = 120. Only 2
    // pixels remain each way, and the source is cut to 2 as well so that the tile is not squeezed.
    const ZQ::UILDrawItem& lastCentre = items[4 + 29];
    EXPECT_EQ(BoxText(lastCentre.rect), BoxText(Rect(124, 120, 126, 122)));
    EXPECT_EQ(BoxText(lastCentre.source), BoxText(Rect(4, 4, 6, 6)));
    const ZQ::UILDrawItem& lastTop = items[4 + 30 + 5];
    EXPECT_EQ(BoxText(lastTop.rect), BoxText(Rect(124, 100, 126, 104)));
    EXPECT_EQ(BoxText(lastTop.source), BoxText(Rect(4, 0, 6, 4)));
    // Restarting the layer empties the draw list, so the counts below start from zero.
    ZQ::UILShutdown();
    ZQ::UILInit();
    ZQ::UILDrawFrame("frame.tga", Rect(100, 100, 130, 126), Rect(4, 4, 8, 8), false, true);
    EXPECT_EQ(Pieces().size(), 4u + 12u + 10u);  // no centre
    ZQ::UILDrawFrame("missing.tga", Rect(0, 0, 50, 50), Rect(4, 4, 8, 8), true, false);
    EXPECT_EQ(Pieces().size(), 4u + 12u + 10u);
}

TEST_F(UILCommonTest, ASecondTextureWithoutItsBoxCoversEveryPieceExactly) {
    root.dir.Write("frame.tga", ImageFile(12, 12, 0xFF808080));
    root.dir.Write("second.tga", ImageFile(24, 24, 0xFF0000FF));
    ZQ::UILSetSecondTexture("second.tga", ZQ::kUILEmptyBox, false, true, 0.0f, nullptr);
    ZQ::UILDrawFrame("frame.tga", Rect(100, 100, 130, 126), Rect(4, 4, 8, 8), true, false);
    EXPECT_FALSE(ZQ::UILHasPendingSecondTexture());  // served that one frame
    const std::vector<ZQ::UILDrawItem> items = Pieces();
    ASSERT_EQ(items.size(), 9u);
    // The box follows the size of each piece on the screen: 4 x 4 for a corner, 22 x 18 for the
    // centre.
    for (const ZQ::UILDrawItem& item : items) {
        const ZQ::UILSecondTexture* second = ZQ::UILSecondTextureAt(item.secondTexture);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(BoxText(second->box), BoxText(Rect(0, 0, item.rect.max.x - item.rect.min.x, item.rect.max.y - item.rect.min.y)));
        EXPECT_EQ(second->isTexture, 0);
        EXPECT_GE(second->imageIndex, 0);
    }
    // With its box the frame image is laid proportionally onto the second texture's area.
    ZQ::UILSetSecondTexture("second.tga", Rect(0, 0, 24, 24), true, false, 45.0f, nullptr);
    // The 24-pixel box over the 12-pixel image doubles every source coordinate, so the corner (0,
    // 0)-(4, 4) takes (0, 0)-(8, 8). The nine pieces of the first frame are still in the list,
    // which puts this corner at index 9.
    ZQ::UILDrawFrame("frame.tga", Rect(0, 0, 30, 30), Rect(4, 4, 8, 8), true, false);
    const ZQ::UILSecondTexture* corner = ZQ::UILSecondTextureAt(Pieces().at(9).secondTexture);
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(BoxText(corner->box), BoxText(Rect(0, 0, 8, 8)));
    EXPECT_FLOAT_EQ(corner->angle, 45.0f);
    EXPECT_TRUE(ZQ::UILCommonSecondTextureWraps(Pieces().at(9)));
}

TEST_F(UILCommonTest, AnAnimatedItemDrawsItsCurrentCell) {
    root.dir.Write("sheet.tga", ImageFile(64, 32, 0xFFFFFFFF));
    uint32_t now = 0;
    // The clock functions capture nothing, so they reach the local time through this static
    // pointer.
    static uint32_t* clock = nullptr;
    clock = &now;
    ZQ::SetUILClocks({[] { return *clock; }, [] { return *clock; }});
    ZQ::UILImageAnimation a = Sheet(4, 2, 8);
    a.activeFrame = 5;
    Register(-1, [&a] { ZQ::UILDrawImage("sheet.tga", Rect(0, 0, 16, 16), ZQ::kUILEmptyBox, 0xFFFFFFFFu, 0, 0.0f, &a); });
    Rebuild();
    ASSERT_EQ(ZQ::UILItems().size(), 1u);
    const ZQ::UILDrawItem item = ZQ::UILItems()[0];
    ASSERT_GE(item.animation, 0);
    // 500 / 125 + 1 = 5, the active frame. A frame is drawn after each change of the clock, before
    // the item is asked about its state.
    now = 500;  // frame 5
    (void)DrawFrame();
    EXPECT_FALSE(ZQ::UILCommonIsHiddenFrame(item));
    QAR::Box source = Rect(0, 0, 64, 32);
    ZQ::UILCommonSelectAnimationCell(item, source);
    // Cells are 16 x 16 in a sheet of four columns, so frame 5 is column 1 of row 1.
    EXPECT_EQ(BoxText(source), BoxText(Rect(16, 16, 32, 32)));
    now = 625;  // frame 6: not the active one
    (void)DrawFrame();
    EXPECT_TRUE(ZQ::UILCommonIsHiddenFrame(item));
}

// A width x height marker image: black with the given pixels of the top row and left column lit.
std::string Marker(int32_t width, int32_t height, std::vector<int32_t> xs, std::vector<int32_t> ys) {
    D3D9::ImageData image;
    image.format = D3D9::Format::A8R8G8B8;
    image.width = uint32_t(width), image.height = uint32_t(height), image.levels = 1;
    image.surfaces.emplace_back(size_t(width) * size_t(height) * 4);
    std::vector<uint8_t>& px = image.surfaces[0];
    // Only alpha is set, which makes opaque black. The marks below light green in the top row and
    // red in the left column, so both channels have to count as a mark.
    for (size_t i = 0; i < px.size(); i += 4) px[i + 3] = 0xFF;
    for (int32_t x : xs) px[size_t(x) * 4 + 1] = 0xFF;
    for (int32_t y : ys) px[size_t(y) * size_t(width) * 4 + 2] = 0xFF;
    std::vector<uint8_t> bytes;
    EXPECT_EQ(D3D9::SaveImageToMemory(image, D3D9::ImageFileFormat::Tga, bytes), D3D9::Result::Ok);
    return std::string(bytes.begin(), bytes.end());
}

TEST_F(UILCommonTest, CentreRectanglesComeFromMarkerPixels) {
    root.dir.Write("UI/one.rect.tga", Marker(16, 8, {5}, {2, 6}));
    root.dir.Write("UI/two.rect.tga", Marker(16, 8, {3, 9}, {}));
    root.dir.Write("UI/late.rect.tga", Marker(16, 8, {1, 2}, {1, 2}));
    // A single mark sets the near edge and the far edge falls back to the last pixel: 5 to 15
    // across the 16 columns. The two marks at 2 and 6 give both vertical edges.
    EXPECT_EQ(BoxText(ZQ::UILGetCenterRectangle("UI/one.rect.tga")), BoxText(Rect(5, 2, 15, 6)));
    EXPECT_EQ(BoxText(ZQ::UILGetCenterRectangle("UI/two.rect.tga")), BoxText(Rect(3, 0, 9, 7)));
    EXPECT_EQ(BoxText(ZQ::UILGetCenterRectangle("")), BoxText(Rect(0, 0, -1, -1)));
    EXPECT_EQ(BoxText(ZQ::UILGetCenterRectangle("UI/missing.rect.tga")), BoxText(Rect(0, 0, -1, -1)));
    // From here on an image not measured before gets the empty rectangle even though its file
    // exists, while those already measured keep theirs in any letter case.
    ZQ::GetTextureHooks().setCenterRectanglesReady();  // the start-up scan is over
    EXPECT_EQ(BoxText(ZQ::UILGetCenterRectangle("UI/late.rect.tga")), BoxText(Rect(0, 0, -1, -1)));
    EXPECT_EQ(BoxText(ZQ::UILGetCenterRectangle("UI/ONE.rect.tga")), BoxText(Rect(5, 2, 15, 6)));  // kept
}

TEST(UILCentre, PixelScanTakesTheFirstTwoMarks) {
    const uint32_t none[4] = {0xFF000000u, 0x00000000u, 0xFF000000u, 0xFF000000u};
    // Alpha alone is no mark, so the rectangle spans the whole 2 x 2 image, with its far edges at
    // width - 1 and height - 1.
    EXPECT_EQ(BoxText(ZQ::UILCenterRectangleOfPixels(none, 2, 2)), BoxText(Rect(0, 0, 1, 1)));
    const uint32_t rows[6] = {0, 0x10, 0x1000, 0x100000, 0, 0};
    // Blue, green and red marks stand at 1, 2 and 3. The first two become the edges and the third
    // is ignored.
    EXPECT_EQ(BoxText(ZQ::UILCenterRectangleOfPixels(rows, 6, 1)), BoxText(Rect(1, 0, 2, 0)));
    // With no pixels the same far edges come out as 0 - 1 = -1, and the null pointer must not be
    // read.
    EXPECT_EQ(BoxText(ZQ::UILCenterRectangleOfPixels(nullptr, 0, 0)), BoxText(Rect(0, 0, -1, -1)));
}

}  // namespace
}  // namespace ZQTest
