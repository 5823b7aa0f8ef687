// The frame-time overlay: the averaged time published every 300 ms, its colours, the glyph tables,
// where the counter stands, and the numbers drawn through the immediate drawer (outlines, then
// faces; the bar in milliseconds mode) only with zq.FpsCounter on in developer mode.
#include <gtest/gtest.h>

#include <vector>

#include "ZQ/Debug/reFrameTimeOverlay.h"
#include "ZQ/Device/ImmediateFixture.h"

using namespace ZQ;
using namespace ZQTest;

namespace {

TEST(FrameTimeOverlay, ColoursTellTheRate) {
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 0xFF4040FF},    {1667, 0xFF4040FF}, {1668, 0xFF00F000},
                                                   {3333, 0xFF00F000}, {3334, 0xFFF0F000}, {6667, 0xFFF0F000},
                                                   {6668, 0xFFFF0000}, {100000, 0xFFFF0000}};
    for (const auto& [time, colour] : cases) EXPECT_EQ(FrameTimeColour(time), colour) << time;
}

TEST(FrameTimeOverlay, TheAverageIsPublishedAtMostEvery300ms) {
    FrameTimeAverage average;
    EXPECT_EQ(average.Update(5000, 0), 0u);  // the first call starts the window
    uint32_t now = 5000, published = 0;
    std::vector<uint32_t> changes;
    for (int frame = 0; frame < 100; ++frame) {
        now += frame < 50 ? 1000 : 2000;
        const uint32_t value = average.Update(now, 0);
        if (value != published) changes.push_back(now);
        published = value;
    }
    // Span 0: the last frame's time; the window restarts at each publication.
    ASSERT_GE(changes.size(), 2u);
    EXPECT_EQ(changes[0], 5000u + 31000u);
    for (size_t i = 1; i < changes.size(); ++i) EXPECT_GT(changes[i] - changes[i - 1], 30000u);
    EXPECT_EQ(published, 2000u);
}

TEST(FrameTimeOverlay, TheSpanWeighsThePastAndANegativeSpanCountsAsNone) {
    FrameTimeAverage weighted, negative;
    (void)weighted.Update(0, 3);
    (void)negative.Update(0, -1);
    uint32_t now = 0;
    for (int i = 0; i < 31; ++i) {
        now += 1000;
        (void)weighted.Update(now, 3);
        (void)negative.Update(now, -1);
    }
    now += 1000;
    EXPECT_EQ(negative.Update(now, -1), 1000u);
    // (average x 3 + 1000) / 4 from 0 climbs towards 1000 and stays below it (integer steps).
    const uint32_t value = weighted.Update(now, 3);
    EXPECT_GT(value, 900u);
    EXPECT_LE(value, 1000u);
}

TEST(FrameTimeOverlay, GlyphsAreSegmentsOverTheVertexGrid) {
    const std::vector<uint16_t> one = {2, 14, 15, 2, 15, 3, 10, 22, 23, 10, 23, 11};
    const OverlayGlyph glyph1 = GetOverlayGlyph(1);
    EXPECT_EQ(std::vector<uint16_t>(glyph1.indices, glyph1.indices + glyph1.count), one);
    const OverlayGlyph bar = GetOverlayGlyph(kOverlayBarGlyph);
    EXPECT_EQ(std::vector<uint16_t>(bar.indices, bar.indices + bar.count), (std::vector<uint16_t>{17, 21, 22, 17, 22, 18}));
    const OverlayGlyph four = GetOverlayGlyph(4);  // upper left, upper right, middle, lower right
    EXPECT_EQ(std::vector<uint16_t>(four.indices, four.indices + four.count),
              (std::vector<uint16_t>{0, 12, 13, 0, 13, 1, 2, 14, 15, 2, 15, 3, 8, 12, 15, 8, 15, 11, 10, 22, 23, 10, 23, 11}));
    const uint32_t segments[kOverlayGlyphCount] = {6, 2, 5, 5, 4, 5, 6, 4, 7, 6, 1};
    for (int32_t g = 0; g < kOverlayGlyphCount; ++g) EXPECT_EQ(GetOverlayGlyph(g).count, segments[g] * 6) << g;
    EXPECT_EQ(GetOverlayGlyph(11).count, 0u);
    EXPECT_EQ(GetOverlayGlyph(-1).count, 0u);
    int16_t x = 0, y = 0;
    GetOverlayVertex(false, 5, x, y);  // row 1, column 1 of the faces
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, 4);
    GetOverlayVertex(true, 23, x, y);  // the outline's last corner
    EXPECT_EQ(x, 14);
    EXPECT_EQ(y, 23);
    GetOverlayVertex(true, 0, x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

// Pixels of a post-projection point on a w x h target.
float PixelX(float x, float w) { return (x + 1) * w / 2; }
float PixelY(float y, float h) { return (1 - y) * h / 2; }

TEST(FrameTimeOverlay, TheCounterStandsTopLeftOrAgainstTheEdgesTheBitsName) {
    OverlayScreen screen;
    screen.targetWidth = screen.displayWidth = 1280;
    screen.targetHeight = screen.displayHeight = 720;
    float x = 0, y = 0;
    OverlayPoint(screen, 3, 0, 0, 0, x, y);  // the first digit's corner of the frame time
    EXPECT_NEAR(PixelX(x, 1280), 0.5f, 1e-3f);
    EXPECT_NEAR(PixelY(y, 720), 2.5f, 1e-3f);
    OverlayPoint(screen, 3, 1, 4, 10, x, y);  // a row lower, a face point inside the glyph
    EXPECT_NEAR(PixelX(x, 1280), 4.5f, 1e-3f);
    EXPECT_NEAR(PixelY(y, 720), 42.5f, 1e-3f);
    screen.position = 3;
    OverlayPoint(screen, 3, 0, 0, 0, x, y);
    EXPECT_NEAR(PixelX(x, 1280), 1280 - 70 + 0.5f, 1e-2f);
    EXPECT_NEAR(PixelY(y, 720), 720 - 30 + 2.5f, 1e-2f);
    screen.position = 1;  // the right edge only
    OverlayPoint(screen, 3, 0, 0, 0, x, y);
    EXPECT_NEAR(PixelY(y, 720), 2.5f, 1e-3f);
}

class OverlayDrawTest : public ImmediateTest {
protected:
    void SetUp() override {
        ImmediateTest::SetUp();
        m_hook = GetRendererVarHooks().developerMode;
        GetRendererVarHooks().developerMode = [] { return developer; };
        developer = true;
    }
    void TearDown() override {
        GetRendererVarHooks().developerMode = m_hook;
        ImmediateTest::TearDown();
    }
    // Triangles per draw, in order.
    std::vector<uint32_t> Triangles() const {
        std::vector<uint32_t> out;
        for (const D3D9::DrawRecord& d : control->Draws()) out.push_back(d.primitiveCount);
        return out;
    }
    static inline bool developer = true;

private:
    bool (*m_hook)() = nullptr;
};

TEST_F(OverlayDrawTest, MillisecondsShowTheBarAndThreeDigitsOutlinesFirst) {
    IntVarScope ms(Vars::zq_FpsCounter, 2);
    DrawOverlayNumber(2, 0, 5, 3, 0xFF00F000);  // 5.2 ms: 0, 0, 5
    // bar (1 segment), 5 (5 segments), 0, 0 (6 each): outlines, then faces.
    EXPECT_EQ(Triangles(), (std::vector<uint32_t>{2, 10, 12, 12, 2, 10, 12, 12}));
    ASSERT_NE(ImVertexData(), nullptr);
    EXPECT_EQ(ImVertexWords(), 4u);  // position and colour
    EXPECT_EQ(ImVertexData()[3], 0xFF00F000u);  // the last face drawn in the colour
}

TEST_F(OverlayDrawTest, FramesPerSecondShowTheDigitsWithoutTheBar) {
    IntVarScope fps(Vars::zq_FpsCounter, 1);
    DrawOverlayNumber(2, 0, 59, 0, 0xFF4040FF);  // 16.67 ms: 5, 9
    EXPECT_EQ(Triangles(), (std::vector<uint32_t>{12, 10, 12, 10}));  // 9 first, then 5
    control->ClearDraws();
    DrawOverlayNumber(2, 1, 0, 0, 0xFF4040FF);  // 0 has one digit
    EXPECT_EQ(Triangles(), (std::vector<uint32_t>{12, 12}));
    control->ClearDraws();
    DrawFrameTimeOverlay();  // whatever the process's clock published: digits only
    const std::vector<uint32_t> drawn = Triangles();
    EXPECT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.size() % 2, 0u);
    for (uint32_t triangles : drawn) EXPECT_NE(triangles, 2u) << "no bar";
}

TEST_F(OverlayDrawTest, NothingWithoutTheCounterOrDeveloperMode) {
    {
        IntVarScope off(Vars::zq_FpsCounter, 0);
        DrawOverlayNumber(2, 0, 12, 0, 0xFF4040FF);
    }
    IntVarScope on(Vars::zq_FpsCounter, 2);
    developer = false;
    DrawOverlayNumber(2, 0, 12, 0, 0xFF4040FF);
    developer = true;
    EXPECT_TRUE(Triangles().empty());
}

}  // namespace
