// Debug shapes, the delayed queue with its halves and batches, the scripts' lists over a fake
// terrain, and the debug graphs with their layout and drawing.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "ZQ/Debug/reDebugDraw.h"
#include "ZQ/Debug/reDebugGraphs.h"
#include "ZQ/Device/ImmediateFixture.h"

namespace {

using namespace ZQ;
using D3D9::Vec3;
using ZQTest::WordAsFloat;

// Ground that rises with x: 5 + x / 10.
int32_t SlopedGround(int32_t x, int32_t /*y*/) { return 5 + x / 10; }

// Gives each test empty queues, lists and graphs and the sloped ground. The debug state is global,
// so it is cleaned on both sides of a test, and inside the base fixture's lifetime.
class DebugDrawTest : public ZQTest::ImmediateTest {
protected:
    void SetUp() override {
        ImmediateTest::SetUp();
        Clean();
        GetDebugDrawHooks().terrainHeight = SlopedGround;
    }
    void TearDown() override {
        Clean();
        GetDebugDrawHooks() = DebugDrawHooks{};
        ImmediateTest::TearDown();
    }
    // A flip drops the current half of the queue and puts the next half in its place. One flip
    // would leave shapes queued by another thread, now current, so it takes two to empty both
    // halves.
    static void Clean() {
        FlipDebugDrawQueue();
        FlipDebugDrawQueue();
        ClearDebugVectors();
        DeleteAllDebugGraphs();
    }
    // Sums over every draw recorded since the last ClearDraws, so the result does not depend on
    // how shapes were split into batches. A box counts 12, one line for each edge.
    uint32_t TotalPrimitives() const {
        uint32_t n = 0;
        for (const D3D9::DrawRecord& d : control->Draws()) n += d.primitiveCount;
        return n;
    }
};

// The shapes are line lists with two vertices a line: a box has 12 edges and so 24 vertices, an
// arrow has a shaft and four head lines and so 10.
TEST_F(DebugDrawTest, VertexCountOfEveryShape) {
    const Vec3 a{0, 0, 0}, b{1, 2, 3};
    const D3D9::Matrix m = D3D9::MatrixTranslation(1, 1, 1);
    struct Case {
        const char* name;
        void (*draw)(const Vec3&, const Vec3&, const D3D9::Matrix&);
        uint32_t vertices;
    };
    // The lambdas bring the different signatures to one function type; each takes the arguments it
    // needs and ignores the rest. KeepOpen leaves the batch pending, without which its vertices
    // could not be counted afterwards.
    const Case cases[] = {
        {"box", [](const Vec3& p, const Vec3& q, const D3D9::Matrix&) { DrawDebugBox(p, q, 1, DebugBatch::KeepOpen); }, 24},
        {"oriented box", [](const Vec3& p, const Vec3& q, const D3D9::Matrix& t) { DrawDebugOrientedBox(p, q, t, 1, DebugBatch::KeepOpen); }, 24},
        {"sphere", [](const Vec3& p, const Vec3&, const D3D9::Matrix&) { DrawDebugSphere(p, 2, 1, DebugBatch::KeepOpen); }, 384},
        {"cross", [](const Vec3& p, const Vec3&, const D3D9::Matrix&) { DrawDebugCross(p, 1, 1, DebugBatch::KeepOpen); }, 6},
        {"axes", [](const Vec3&, const Vec3&, const D3D9::Matrix& t) { DrawDebugAxes(t, 1, DebugBatch::KeepOpen); }, 6},
        {"arrow", [](const Vec3& p, const Vec3& q, const D3D9::Matrix&) { DrawDebugArrow(p, q, 1, DebugBatch::KeepOpen); }, 10},
    };
    for (const Case& c : cases) {
        c.draw(a, b, m);
        EXPECT_TRUE(ImIsPending()) << c.name;
        EXPECT_EQ(ImVertexCount(), c.vertices) << c.name;
        ImEnd();
    }
    // A continued batch grows; both circles draw on their own.
    DrawDebugBox(a, b, 1, DebugBatch::KeepOpen);
    // Continue appends to the open batch instead of starting one: 24 vertices of the box and 6 of
    // the cross make 30. The next cross leaves out KeepOpen, so it closes the batch.
    DrawDebugCross(a, 1, 1, DebugBatch::Continue | DebugBatch::KeepOpen);
    EXPECT_EQ(ImVertexCount(), 30u);
    DrawDebugCross(a, 1, 1, DebugBatch::Continue);
    EXPECT_FALSE(ImIsPending());
    control->ClearDraws();
    DebugDrawCircle12(a, 1, 1);
    DebugDrawCircle(a, 1, 2, 1, &m);
    ASSERT_EQ(control->Draws().size(), 2u);
    EXPECT_EQ(control->Draws()[0].type, D3D9::PrimitiveType::LineStrip);
    EXPECT_EQ(control->Draws()[0].primitiveCount, 12u);
    EXPECT_EQ(control->Draws()[1].type, D3D9::PrimitiveType::LineList);
    EXPECT_EQ(control->Draws()[1].primitiveCount, 30u);
}

// The head does not grow in proportion to the shaft: length 10 gives 0.3, length 4 gives 0.2, and
// length 0.5 still gets 0.05, a tenth of its length.
TEST_F(DebugDrawTest, ArrowHeadScale) {
    EXPECT_FLOAT_EQ(DebugArrowHeadScale(10), 0.3f);
    EXPECT_FLOAT_EQ(DebugArrowHeadScale(0.5f), 0.05f);
    EXPECT_FLOAT_EQ(DebugArrowHeadScale(4), 0.2f);
    struct Case {
        float length, scale;
    };
    for (const Case& c : {Case{10, 0.3f}, Case{0.5f, 0.05f}}) {
        DrawDebugArrow({0, 0, 0}, {c.length, 0, 0}, 1, DebugBatch::KeepOpen);
        // Every head line runs from the tip back by twice the scale along the shaft and the
        // scale across it.
        const uint32_t* w = ImVertexData();
        for (int line = 1; line < 5; ++line) {
            const uint32_t* end = w + (line * 2 + 1) * 4;
            EXPECT_NEAR(WordAsFloat(end[0]), c.length - 2 * c.scale, 1e-5) << c.length;
            EXPECT_NEAR(std::hypot(WordAsFloat(end[1]), WordAsFloat(end[2])), c.scale, 1e-5) << c.length;
        }
        // Closes the batch so that the next arrow's vertices start again at the beginning of the
        // buffer, where the word offsets above expect them.
        ImEnd();
    }
}

// The second argument is the arrow's vector, not its end point: from (1, 1, 1) a zero vector has
// no direction to build a head on, so not even a batch is opened.
TEST_F(DebugDrawTest, ArrowOfLengthZeroDrawsNothing) {
    DrawDebugArrow({1, 1, 1}, {0, 0, 0}, 1);
    EXPECT_FALSE(ImIsPending());
    EXPECT_EQ(control->Draws().size(), 0u);
}

TEST_F(DebugDrawTest, ShapeQueuedOffTheDeviceThreadIsDrawnOneFlipLater) {
    // Joined at once, so the box is certain to be queued before the counts are read. Being queued
    // off the device thread, it lands in the next half, while the box queued below on this thread
    // goes straight into the current one.
    std::thread([] { QueueDebugBox({0, 0, 0}, {1, 1, 1}, 0xFF00FF00u); }).join();
    EXPECT_EQ(GetDelayedRenderer().NextCount(), 1u);
    QueueDebugBox({0, 0, 0}, {2, 2, 2}, 0xFF00FF00u);
    EXPECT_EQ(GetDelayedRenderer().CurrentCount(), 1u);
    GetDelayedRenderer().Render();
    EXPECT_EQ(TotalPrimitives(), 12u);  // the device thread's box only
    // Drops the device thread's box, which has been drawn, and makes the other thread's box
    // current. Clearing the draws keeps the first 12 lines out of the second count.
    FlipDebugDrawQueue();
    control->ClearDraws();
    GetDelayedRenderer().Render();
    EXPECT_EQ(TotalPrimitives(), 12u);  // the other thread's box now
    FlipDebugDrawQueue();
    EXPECT_EQ(GetDelayedRenderer().CurrentCount(), 0u);
    EXPECT_EQ(GetDelayedRenderer().NextCount(), 0u);
}

// Another thread queues while the device thread flips and draws: every shape is drawn once.
TEST_F(DebugDrawTest, ShapesQueuedWhileTheDeviceThreadFlipsAndDrawsAreEachDrawnOnce) {
    constexpr uint32_t kBoxes = 300;
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (uint32_t i = 0; i < kBoxes; ++i) QueueDebugBox({0, 0, 0}, {float(i), 1, 1}, 0xFF00FF00u);
        done = true;
    });
    // Flip comes before Render so that each half that becomes current is drawn before the
    // following flip drops it. Rendering first would lose whatever the last flip of the loop
    // brought in.
    while (!done) {
        FlipDebugDrawQueue();
        GetDelayedRenderer().Render();
    }
    other.join();
    // Boxes queued after the loop's last flip are still in the next half. With the other thread
    // joined nothing more can arrive, so one more flip and draw catches them all. The draws are
    // not cleared on the way, so a lost or repeated box would shift the total from 12 * 300 =
    // 3600.
    FlipDebugDrawQueue();
    GetDelayedRenderer().Render();
    EXPECT_EQ(TotalPrimitives(), 12 * kBoxes);
}

TEST_F(DebugDrawTest, BoxesShareBatchesBelow2048Vertices) {
    for (int i = 0; i < 3000; ++i) QueueDebugBox({0, 0, 0}, {float(i), 1, 1}, 0xFFFFFFFFu);
    GetDelayedRenderer().Render();
    const auto& draws = control->Draws();
    // 85 * 24 = 2040 vertices stay below 2048, while an 86th box would make 2064. So 35 full
    // batches hold 2975 boxes and the 36th holds the remaining 25.
    EXPECT_EQ(draws.size(), 36u);  // 85 boxes of 24 vertices a batch
    for (const D3D9::DrawRecord& d : draws) EXPECT_LT(d.primitiveCount * 2, kDebugBatchVertices);
    EXPECT_EQ(TotalPrimitives(), 3000u * 12);
    // Queued boxes test depth and write none.
    EXPECT_TRUE(ImGetDepthTest());
    EXPECT_FALSE(ImGetDepthWrite());
}

// Shapes are drawn in the order queued, and only neighbours of the same kind and depth setting
// share a batch. The two boxes merge into 2 * 12 = 24 lines; the two sets of axes differ only in
// their last argument and stay apart with 3 lines each. The position draws 192 lines, as many as a
// sphere's 384 vertices make.
TEST_F(DebugDrawTest, TypeOrDepthChangeStartsANewBatch) {
    QueueDebugBox({0, 0, 0}, {1, 1, 1}, 1);
    QueueDebugBox({0, 0, 0}, {2, 2, 2}, 1);
    DebugDrawAxes(D3D9::MatrixIdentity(), 1, true);
    DebugDrawAxes(D3D9::MatrixIdentity(), 1, false);
    ImSetDepthTest(true);
    ImSetDepthWrite(true);
    DebugDrawPosition(0, 0, 0, 1);
    QueueDebugOrientedBox({0, 0, 0}, {1, 1, 1}, D3D9::MatrixIdentity());
    GetDelayedRenderer().Render();
    const auto& draws = control->Draws();
    ASSERT_EQ(draws.size(), 5u);
    const uint32_t primitives[] = {24, 3, 3, 192, 12};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(draws[i].primitiveCount, primitives[i]) << i;
}

TEST_F(DebugDrawTest, VectorWithoutHeightStartsOnTheTerrain) {
    DbgVectorsRenderable& list = GetDbgVectorsRenderable();
    // With no height given, the start takes the ground at x = 1000, which is 5 + 1000 / 10 = 105.
    // The second vector's own height of 700 is kept, though the ground there is 5.
    list.AddVector(1000, 2000, QAR::NoZ, 100, 0, 0, 0xFFFF0000u);
    list.AddVector(0, 0, 700, 0, 0, 100, 0xFFFF0000u);
    const auto vectors = list.Snapshot();
    ASSERT_EQ(vectors.size(), 2u);
    EXPECT_EQ(vectors[0].start.z, 105);
    EXPECT_EQ(vectors[1].start.z, 700);
    list.Render();
    ASSERT_EQ(control->Draws().size(), 1u);
    // Both arrows share one draw, 5 lines each. The vertices are in hundredths of the list's
    // units: x 1000 becomes 10.0 and height 105 becomes 1.05.
    EXPECT_EQ(control->Draws()[0].primitiveCount, 10u);
    const uint32_t* w = ImVertexData();
    EXPECT_FLOAT_EQ(WordAsFloat(w[0]), 10.0f);
    EXPECT_FLOAT_EQ(WordAsFloat(w[2]), 1.05f);
    EXPECT_TRUE(ImGetDepthTest());
    EXPECT_TRUE(ImGetDepthWrite());
}

TEST_F(DebugDrawTest, RectangleStandsAtItsHighestCorner) {
    // The ground is 35 at x = 300 and 105 at x = 1000. The rectangle is drawn flat at the higher
    // value, so on this slope no corner sinks into the ground.
    GetDbgTerrainRectRenderable().AddRect(300, 0, 1000, 500, 1);
    const auto rects = GetDbgTerrainRectRenderable().Snapshot();
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].z, 105);
    GetDbgTerrainRectRenderable().Render();
    ASSERT_EQ(control->Draws().size(), 1u);
    EXPECT_EQ(control->Draws()[0].primitiveCount, 4u);
    EXPECT_FLOAT_EQ(WordAsFloat(ImVertexData()[2]), 1.05f);
}

TEST_F(DebugDrawTest, SplineOfLength1000StepsBy819AndEndsInAnArrow) {
    const QAR::Point points[4] = {{0, 0, 100}, {333, 0, 100}, {667, 0, 100}, {1000, 0, 100}};
    GetDbgSplineVectorsRenderable().AddSpline(points, 0xFF00FFFFu);
    const auto splines = GetDbgSplineVectorsRenderable().Snapshot();
    ASSERT_EQ(splines.size(), 1u);
    // The step depends on the curve's length, so the numbers below hold only while these control
    // points measure exactly 1000.
    ASSERT_EQ(splines[0].control.GetLength(), 1000);
    EXPECT_EQ(DebugSplineStep(1000), 819);
    GetDbgSplineVectorsRenderable().Render();
    const auto& draws = control->Draws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].type, D3D9::PrimitiveType::LineStrip);
    // Five steps of 819 reach 4095, one short of the curve's end at 4096. The strip covers those
    // five segments, and the arrow takes the last bit, giving the curve its direction.
    EXPECT_EQ(draws[0].primitiveCount, 5u);  // t = 0, 819 .. 4095: six points
    EXPECT_EQ(draws[1].type, D3D9::PrimitiveType::LineList);
    EXPECT_EQ(draws[1].primitiveCount, 5u);  // the arrow from t 4095 to 4096
    // The step's bounds, and a curve of no length draws nothing.
    EXPECT_EQ(DebugSplineStep(100), 4096);
    EXPECT_EQ(DebugSplineStep(10000000), 1);
    EXPECT_EQ(DebugSplineStep(0), 0);
}

TEST_F(DebugDrawTest, SplineWithoutHeightsStandsOnTheTerrain) {
    // Each control point is settled by itself: the three without a height get the ground at their
    // x, 5, 15 and 35, and the third keeps its 50 where the ground is 25.
    const QAR::Point points[4] = {{0, 0, QAR::NoZ}, {100, 0, QAR::NoZ}, {200, 0, 50}, {300, 0, QAR::NoZ}};
    GetDbgSplineVectorsRenderable().AddSpline(points, 1);
    const auto splines = GetDbgSplineVectorsRenderable().Snapshot();
    ASSERT_EQ(splines.size(), 1u);
    EXPECT_EQ(splines[0].control.p[0].z, 5);
    EXPECT_EQ(splines[0].control.p[1].z, 15);
    EXPECT_EQ(splines[0].control.p[2].z, 50);
    EXPECT_EQ(splines[0].control.p[3].z, 35);
}

TEST_F(DebugDrawTest, ClearEmptiesAllThreeLists) {
    const QAR::Point points[4] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    GetDbgVectorsRenderable().AddVector(0, 0, 0, 1, 1, 1, 1);
    GetDbgSplineVectorsRenderable().AddSpline(points, 1);
    GetDbgTerrainRectRenderable().AddRect(0, 0, 1, 1, 1);
    ClearDebugVectors();
    EXPECT_TRUE(GetDbgVectorsRenderable().Snapshot().empty());
    EXPECT_TRUE(GetDbgSplineVectorsRenderable().Snapshot().empty());
    EXPECT_TRUE(GetDbgTerrainRectRenderable().Snapshot().empty());
}

// ---- Graphs ----

DebugGraph Graph(const char* name) {
    // Filled with the graph's state at the time of the call. Later pushes or window changes do not
    // show in it, so the tests fetch the graph again after each change.
    DebugGraph g;
    EXPECT_TRUE(GetDebugGraph(QAR::StrID(name), g)) << name;
    return g;
}

TEST_F(DebugDrawTest, GraphsArePlacedBelowTheLowest) {
    EXPECT_TRUE(CreateDebugGraph(QAR::StrID("fps")));
    EXPECT_TRUE(CreateDebugGraph(QAR::StrID("mem")));
    EXPECT_FALSE(CreateDebugGraph(QAR::StrID("fps")));
    const DebugGraph first = Graph("fps"), second = Graph("mem");
    EXPECT_EQ(first.x, 50);
    EXPECT_EQ(first.y, 150);
    // A new graph starts with all 600 samples present but set to NaN, which marks a sample as
    // empty; 0 would be a real value. The second graph goes 10 below the first: 150 + 150 + 10 =
    // 310.
    EXPECT_EQ(first.sampleCount, 600);
    EXPECT_EQ(first.height, 150);
    EXPECT_EQ(first.samples.size(), 600u);
    EXPECT_TRUE(std::isnan(first.samples[0]));
    EXPECT_EQ(first.minimum, -100);
    EXPECT_EQ(first.maximum, 100);
    EXPECT_EQ(first.colours[0], 0x80282828u);
    EXPECT_EQ(first.colours[1], 0xFFFF00FFu);
    EXPECT_EQ(first.colours[2], 0x5A505050u);
    EXPECT_EQ(second.x, 50);
    EXPECT_EQ(second.y, 310);
    DebugGraph none;
    EXPECT_FALSE(GetDebugGraph(QAR::StrID("none"), none));
}

TEST_F(DebugDrawTest, WindowChangeReallocatesAndRewinds) {
    const QAR::StrID name("g");
    CreateDebugGraph(name);
    PushDebugGraphValue(name, 7);
    SetDebugGraphWindow(name, 10, 20, 600, 40);  // same count: samples kept
    DebugGraph g = Graph("g");
    EXPECT_EQ(g.samples[0], 7.0f);
    EXPECT_EQ(g.writePos, 1);
    EXPECT_EQ(g.x, 10);
    EXPECT_EQ(g.y, 20);
    EXPECT_EQ(g.height, 40);
    SetDebugGraphWindow(name, 10, 20, 3, 40);
    g = Graph("g");
    EXPECT_EQ(g.samples.size(), 3u);
    EXPECT_TRUE(std::isnan(g.samples[0]));
    EXPECT_EQ(g.writePos, 0);
    // Pushes wrap around the ring.
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f}) PushDebugGraphValue(name, v);
    // Four values went into three slots: the fourth wrapped round and replaced the 1 in slot 0,
    // and the write position moved on to 1. The samples are thus in ring order, not in order of
    // age.
    g = Graph("g");
    EXPECT_EQ(g.samples, (std::vector<float>{4, 2, 3}));
    EXPECT_EQ(g.writePos, 1);
    ResetDebugGraphs();
    g = Graph("g");
    EXPECT_TRUE(std::isnan(g.samples[0]) && std::isnan(g.samples[2]));
    EXPECT_EQ(g.writePos, 0);
}

// A window set from an empty box has no samples: pushes are ignored instead of dividing by 0.
TEST_F(DebugDrawTest, GraphWithoutSamplesIgnoresPushes) {
    const QAR::StrID name("empty");
    CreateDebugGraph(name);
    // A negative count must end like zero, with an empty sample list, and not be turned into a
    // huge size.
    for (int32_t count : {0, -5}) {
        SetDebugGraphWindow(name, 0, 0, count, 0);
        PushDebugGraphValue(name, 1);
        const DebugGraph g = Graph("empty");
        EXPECT_TRUE(g.samples.empty()) << count;
        EXPECT_EQ(g.writePos, 0) << count;
    }
    DrawDebugGraphs();
    EXPECT_EQ(control->Draws().size(), 0u);
    // An unknown name changes nothing anywhere.
    PushDebugGraphValue(QAR::StrID("unknown"), 1);
    SetDebugGraphRange(QAR::StrID("unknown"), 0, 1);
    DeleteDebugGraph(QAR::StrID("unknown"));
}

TEST_F(DebugDrawTest, DeletionLaysTheOthersOutAgain) {
    for (const char* name : {"a", "b", "c", "d"}) CreateDebugGraph(QAR::StrID(name));  // y 150, 310, 470, 630
    // The first three graphs cover the columns 50 to 650, so one starting at 800 shares none with
    // them.
    SetDebugGraphWindow(QAR::StrID("d"), 800, 630, 100, 150);  // beside the others, overlapping none
    DeleteDebugGraph(QAR::StrID("a"));
    // The remaining graphs close up from the top: b moves to 150 and c to 150 + 150 + 10 = 310.
    // With no column in common, d also goes to 150.
    EXPECT_EQ(Graph("b").y, 150);
    EXPECT_EQ(Graph("c").y, 310);
    EXPECT_EQ(Graph("d").y, 150);
    // Graphs that overlap nobody keep no gap; one sharing columns goes 10 below the other.
    SetDebugGraphWindow(QAR::StrID("d"), 600, 900, 100, 150);
    DeleteDebugGraph(QAR::StrID("b"));
    EXPECT_EQ(Graph("c").y, 150);
    // Columns 600 to 700 now overlap those of c, which end at 650, so d goes below it at 150 + 150
    // + 10. Its old y of 900 is not kept.
    EXPECT_EQ(Graph("d").y, 310);
}

TEST_F(DebugDrawTest, GraphDrawsBackgroundLineAndZeroLine) {
    const QAR::StrID name("g");
    CreateDebugGraph(name);
    SetDebugGraphWindow(name, 0, 0, 5, 32);
    SetDebugGraphRange(name, -10, 10);
    // Three different colours let the last check tell which part was drawn: word 3 of a vertex is
    // its colour, and 3 belongs to the zero line, the last one drawn.
    SetDebugGraphColors(name, 1, 2, 3);
    for (float v : {1.0f, 2.0f, 3.0f}) PushDebugGraphValue(name, v);  // two empty samples stay
    DrawDebugGraphs();
    const auto& draws = control->Draws();
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_EQ(draws[0].type, D3D9::PrimitiveType::TriangleStrip);
    EXPECT_EQ(draws[0].primitiveCount, 2u);
    EXPECT_EQ(draws[1].primitiveCount, 2u);  // 1-2 and 2-3; the empty samples are skipped
    EXPECT_EQ(draws[2].primitiveCount, 1u);
    // The zero line crosses the middle of the window: post-projection y of pixel 16 of 32.
    EXPECT_FLOAT_EQ(WordAsFloat(ImVertexData()[1]), 0.0f);
    EXPECT_EQ(ImVertexData()[3], 3u);
}

}  // namespace
