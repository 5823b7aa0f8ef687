// Transitions of the interface layer on injected clocks: the slot table, the advance with delays,
// restarts, back and forth, pauses, changes and cancels, and what the vertex build makes of the
// items bound to them.
#include "ZQ/UI/zqUILTransitions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "UI/UILFixture.h"
#include "ZQ/UI/zqUILCommon.h"

namespace ZQTest {
namespace {

// These tests move one hand-set clock and read back what the transitions make of drawn items.
// Create hands a filled record to the slot table and gets an id; UILSetTransition binds that id to
// the drawing state, so the items drawn next carry it. An advance to a given time then moves,
// finishes or frees the records, and only after it do the item values mean anything. AlphaAt goes
// through a whole frame and reads the built vertices, while Applied calls the advance itself and
// maps a copy of the first item.
uint32_t g_transitionNow = 0;

class UILTransitionTest : public UILTest {
protected:
    void SetUp() override {
        UILTest::SetUp();
        // The clock is a global that outlives each test, so it is put back here. 1000 is also the
        // default start in Create, which makes every time in the tests 1000 plus the time elapsed.
        g_transitionNow = 1000;
        ZQ::SetUILClocks({[] { return g_transitionNow; }, [] { return g_transitionNow; }});
    }
    void TearDown() override {
        // The layer must not keep reading the test clock after the test, so the injected clocks
        // are dropped before the base fixture is torn down.
        ZQ::SetUILClocks({});
        UILTest::TearDown();
    }

    // A record whose channels all start now, set up by the caller.
    int32_t Create(const std::function<void(ZQ::UILTransition&)>& fill, uint32_t now = 1000) {
        auto t = std::make_unique<ZQ::UILTransition>();
        // Every channel gets a start, also those the caller never enables. The fill runs
        // afterwards, so it can move a single start later to make a delay.
        for (uint32_t& start : t->start) start = now;
        fill(*t);
        // The table takes ownership of the record. The result is its id, or 0 when no slot is
        // free.
        return ZQ::UILCreateTransition(std::move(t));
    }
    // Flags are added, not assigned, so this can be combined with other channels in one record,
    // before or after they are set.
    static void Alpha(ZQ::UILTransition& t, uint8_t end, uint32_t time) {
        t.flags |= ZQ::kUILTransAlpha;
        t.endAlpha = end;
        t.duration[ZQ::kUILChAlpha] = time;
    }
    // One solid rectangle of colour 0xFF102030 bound to the transition, drawn by a renderer.
    void DrawBound(int32_t id) {
        // The transition is unbound again after the rectangle, so nothing drawn later picks it up
        // and a test that wants it bound must bind it itself.
        Register(-1, [id] {
            ZQ::UILSetTransition(id);
            ZQ::UILDrawSolidRect(Rect(10, 10, 50, 50), 0xFF102030u, 0);
            ZQ::UILBindTransition(nullptr);
        });
        g_transitionNow = 1000;
        Rebuild();
    }
    // The alpha the rectangle's vertices get at the time.
    uint32_t AlphaAt(uint32_t now) {
        g_transitionNow = now;
        Update();
        (void)DrawFrame();
        const auto& vertices = ZQ::UILBuiltVertices();
        EXPECT_FALSE(vertices.empty());
        // With no vertices the expectation has already failed; the 0 only avoids reading past the
        // end of an empty list.
        return vertices.empty() ? 0 : vertices[0].color >> 24;
    }
    // The copy of the first item as the vertex build sees it after an advance at the time.
    ZQ::UILDrawItem Applied(uint32_t now) {
        // The advance has to come first, because the item is mapped with the state it leaves
        // behind. The item is a copy, so the stored one keeps its own values and repeated calls do
        // not add up.
        ZQ::UILApplyTransitions(now);
        ZQ::UILDrawItem item = ZQ::UILItems().at(0);
        ZQ::UILApplyTransitionToItem(item);
        return item;
    }
};

TEST_F(UILTransitionTest, TheTableHands2047IdsAndThenNone) {
    EXPECT_EQ(ZQ::UILCountFreeTransitions(), 2047);
    // Ids are handed out in rising order from 1, which leaves 0 free to mean that no slot was
    // found.
    for (int32_t i = 1; i <= 2047; ++i) ASSERT_EQ(Create([](ZQ::UILTransition& t) { Alpha(t, 0, 100); }), i);
    EXPECT_EQ(Create([](ZQ::UILTransition& t) { Alpha(t, 0, 100); }), 0);
    EXPECT_EQ(ZQ::UILCountFreeTransitions(), 0);
    ZQ::UILCancelTransition(5);
    EXPECT_TRUE(ZQ::UILIsTransitionUsed(5));  // freed by the next advance
    ZQ::UILApplyTransitions(1000);
    EXPECT_FALSE(ZQ::UILIsTransitionUsed(5));
    EXPECT_EQ(ZQ::UILCountFreeTransitions(), 1);
    // Slot 5 is the only free one, so its id is used again. An id kept after a cancel can
    // therefore come to name another transition.
    EXPECT_EQ(Create([](ZQ::UILTransition& t) { Alpha(t, 0, 100); }), 5);
}

TEST_F(UILTransitionTest, IdsOutsideTheTableNameNoSlot) {
    const int32_t id = Create([](ZQ::UILTransition& t) { Alpha(t, 0, 100); });
    ASSERT_EQ(id, 1);
    // The values are the reserved 0, the first id past the last slot, a negative one and one far
    // outside.
    for (int32_t bad : {0, 2048, -1, 1 << 20}) {
        ZQ::UILCancelTransition(bad);
        ZQ::UILPauseTransition(bad, 5);
        ZQ::UILChangeTransition(bad, std::make_unique<ZQ::UILTransition>());
        EXPECT_FALSE(ZQ::UILIsTransitionUsed(bad)) << bad;
        EXPECT_FALSE(ZQ::UILIsTransitionFinished(bad)) << bad;
        EXPECT_EQ(BoxText(ZQ::UILGetTransitionRect(bad, 1000)), BoxText(ZQ::kUILEmptyBox)) << bad;
    }
    ZQ::UILSetTransition(1);
    ZQ::UILSetTransition(-1);  // a negative id changes nothing
    EXPECT_EQ(ZQ::UILBoundTransition(), ZQ::UILTransitionAt(1));
    // Unlike a negative id, one past the end clears the binding.
    ZQ::UILSetTransition(2048);
    EXPECT_EQ(ZQ::UILBoundTransition(), nullptr);
    // Had one of the cancels above reached slot 1, this advance would have freed it.
    ZQ::UILApplyTransitions(1000);
    EXPECT_TRUE(ZQ::UILIsTransitionUsed(1));
}

TEST_F(UILTransitionTest, AlphaFallsOverTheTimeAndComesBackWhenFinished) {
    const int32_t id = Create([](ZQ::UILTransition& t) { Alpha(t, 0, 1000); });
    DrawBound(id);
    // The fall from 255 to 0 takes 1000, and fractions are cut: halfway 127.5 gives 127, and at
    // three quarters 63.75 gives 63.
    EXPECT_EQ(AlphaAt(1000), 255u);
    EXPECT_EQ(AlphaAt(1500), 127u);
    EXPECT_EQ(AlphaAt(1750), 63u);
    EXPECT_FALSE(ZQ::UILIsTransitionFinished(id));
    EXPECT_EQ(AlphaAt(2000), 255u);  // ended without keeprender: the item's own alpha
    EXPECT_TRUE(ZQ::UILIsTransitionFinished(id));
    EXPECT_EQ(ZQ::UILItems().at(0).transition, nullptr);
    ZQ::UILSetTransition(id);  // a finished transition binds nothing
    EXPECT_EQ(ZQ::UILBoundTransition(), nullptr);
}

TEST_F(UILTransitionTest, KeepRenderHoldsTheEndValueAndStaysBound) {
    const int32_t id = Create([](ZQ::UILTransition& t) {
        Alpha(t, 0, 1000);
        t.flags |= ZQ::kUILKeepRender;
    });
    DrawBound(id);
    EXPECT_EQ(AlphaAt(1500), 127u);
    EXPECT_EQ(AlphaAt(2000), 0u);
    // The end value holds for as long as the item stays bound, not just for the advance that
    // reaches it.
    EXPECT_EQ(AlphaAt(9000), 0u);
    EXPECT_TRUE(ZQ::UILIsTransitionFinished(id));
    EXPECT_NE(ZQ::UILItems().at(0).transition, nullptr);
}

TEST_F(UILTransitionTest, PlaybackOfDelaysRestartsAndBackAndForth) {
    struct Step {
        uint32_t now, alpha;
    };
    struct Case {
        const char* name;
        std::function<void(ZQ::UILTransition&)> fill;
        // The steps run in order on the same transition, so a step can depend on when the earlier
        // advances took place.
        std::vector<Step> steps;
        bool finished;
    };
    const Case cases[] = {
        {"delay 500",
         [](ZQ::UILTransition& t) {
             Alpha(t, 0, 1000);
             // The duration counts from the delayed start: halfway is 2000 and the end 2500, where
             // the item's own alpha returns.
             t.start[ZQ::kUILChAlpha] = 1500;
         },
         {{1200, 255}, {1500, 255}, {2000, 127}, {2500, 255}},
         true},
        {"alphaReverse",
         [](ZQ::UILTransition& t) {
             Alpha(t, 0, 1000);
             // Each leg lasts 1000 and odd legs run backwards. At 2250 a quarter of the way back
             // gives 63. At 9500 eight whole legs have passed, so the ninth is falling and
             // halfway, at 127.
             t.flags |= ZQ::UILReverseBit(ZQ::kUILChAlpha);
         },
         {{1500, 127}, {2000, 0}, {2250, 63}, {2750, 191}, {3250, 191}, {9500, 127}},
         false},
        {"alphaRevert",
         [](ZQ::UILTransition& t) {
             Alpha(t, 0, 1000);
             // A restart counts from the advance that notices the end. The run begun at 2000 ends
             // at 3000, but the next advance is at 3100, so alpha is the full 255 there and not
             // 229, as it would be with the extra 100 carried over.
             t.flags |= ZQ::UILRestartBit(ZQ::kUILChAlpha);
         },
         {{1500, 127}, {1999, 0}, {2000, 255}, {2500, 127}, {3100, 255}},
         false},
        {"back and forth of no duration",
         [](ZQ::UILTransition& t) {
             Alpha(t, 0, 0);
             // Without a duration there is no leg to repeat, so the transition ends at its first
             // advance despite the reverse bit, and keeprender holds the end value.
             t.flags |= ZQ::UILReverseBit(ZQ::kUILChAlpha) | ZQ::kUILKeepRender;
         },
         {{1000, 0}, {1500, 0}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZQ::UILShutdown();  // a fresh layer and table for each case
        ZQ::UILInit();
        const int32_t id = Create(c.fill);
        ASSERT_EQ(id, 1);
        DrawBound(id);
        for (const Step& s : c.steps) EXPECT_EQ(AlphaAt(s.now), s.alpha) << s.now;
        EXPECT_EQ(ZQ::UILIsTransitionFinished(id), c.finished);
    }
}

TEST_F(UILTransitionTest, PausingFreezesEveryChannelUntilResumed) {
    const int32_t id = Create([](ZQ::UILTransition& t) {
        Alpha(t, 0, 1000);
        t.flags |= ZQ::kUILTransAngle | ZQ::kUILTransAngle2;
        t.endAngle = 90, t.endAngle2 = 180;
        t.duration[ZQ::kUILChAngle] = t.duration[ZQ::kUILChAngle2] = 1000;
    });
    ZQ::UILSetTransition(id);
    ZQ::UILDrawSolidRect(Rect(0, 0, 10, 10), 0xFF000000u, 0);
    EXPECT_FLOAT_EQ(Applied(1500).angle, 45.0f);
    // Paused halfway, at 1500. Without the pause the run would have ended at 2000, well before the
    // next two advances.
    ZQ::UILPauseTransition(id, 1500);
    EXPECT_FLOAT_EQ(Applied(3000).angle, 45.0f);
    EXPECT_EQ(Applied(3400).color >> 24, 127u);
    // The pause lasted 2000, so the run goes on as if it had started at 3000. At 3750 three
    // quarters have passed: angle 67.5, alpha 63, second angle 135.
    ZQ::UILResumeTransition(id, 3500);
    ZQ::UILResumeTransition(id, 9999);  // not paused any more: unchanged
    const ZQ::UILDrawItem item = Applied(3750);
    EXPECT_FLOAT_EQ(item.angle, 67.5f);
    EXPECT_EQ(item.color >> 24, 63u);
    QAR::Box box = Rect(0, 0, 4, 4);
    float angle2 = 0.0f;
    // The second angle is read through its own call, into a variable of the caller.
    ZQ::UILApplyTransitionToSecond(ZQ::UILTransitionAt(id), box, angle2);
    EXPECT_FLOAT_EQ(angle2, 135.0f);
    (void)Applied(4000);
    EXPECT_TRUE(ZQ::UILIsTransitionFinished(id));
}

TEST_F(UILTransitionTest, TheRectangleAndItsQueries) {
    const int32_t id = Create([](ZQ::UILTransition& t) {
        t.flags |= ZQ::kUILTransRect | ZQ::kUILHasRefRect;
        t.refRect = t.srcRect = Rect(0, 0, 100, 100);
        t.endRect = Rect(100, 0, 200, 100);
        t.duration[ZQ::kUILChRect] = 1000;
        t.start[ZQ::kUILChRect] = 1500;  // a delay
    });
    EXPECT_EQ(BoxText(ZQ::UILGetTransitionRect(id, 1000)), BoxText(Rect(100, 0, 200, 100)));  // before the start: the end
    // The query works from the time it is given and needs no advance before it. Halfway between
    // 1500 and 2500 the box has moved 50 of its 100 to the right.
    EXPECT_EQ(BoxText(ZQ::UILGetTransitionRect(id, 2000)), BoxText(Rect(50, 0, 150, 100)));
    // The item is mapped from the reference rectangle into the moving one, its clip alike.
    ZQ::UILSetTransition(id);
    ZQ::UILSetClip(Rect(0, 0, 100, 100));
    ZQ::UILDrawSolidRect(Rect(10, 20, 30, 40), 0xFF000000u, 0);
    ZQ::UILApplyTransitions(1500);
    const ZQ::UILDrawItem item = Applied(2000);
    // Both boxes have the same size, so the mapping is a plain shift by 50 in x: 10 to 30 becomes
    // 60 to 80.
    EXPECT_EQ(BoxText(item.rect), BoxText(Rect(60, 20, 80, 40)));
    EXPECT_EQ(BoxText(item.clip), BoxText(Rect(50, 0, 150, 100)));
    // A new rectangle starts from where the reference movement stands now.
    auto change = std::make_unique<ZQ::UILTransition>();
    change->flags = ZQ::kUILTransRect;
    change->endRect = Rect(100, 100, 200, 200);
    change->duration[ZQ::kUILChRect] = 1000;
    change->start[ZQ::kUILChRect] = 2000;
    ZQ::UILChangeTransition(id, std::move(change));
    ZQ::UILApplyTransitions(2000);
    // The movement stood at 50,0,150,100 when it was changed, and that is the new source. Halfway
    // from there to 100,100,200,200 lies 75,50,175,150.
    EXPECT_EQ(BoxText(ZQ::UILGetTransitionRect(id, 2500)), BoxText(Rect(75, 50, 175, 150)));
}

TEST_F(UILTransitionTest, AChangeLeavesTheColourAndTakesThePlaybackBits) {
    const int32_t id = Create([](ZQ::UILTransition& t) {
        t.flags |= ZQ::kUILTransColor | ZQ::kUILKeepRender;
        t.endColor = 0xFF00FF00u;
        t.duration[ZQ::kUILChColor] = 1000;
        Alpha(t, 0, 1000);
    });
    ZQ::UILApplyTransitions(1500);
    auto change = std::make_unique<ZQ::UILTransition>();
    // The colour channel is asked for as well, with another end value, so that the check below can
    // tell a kept colour from a replaced one.
    change->flags = ZQ::kUILTransColor | ZQ::kUILTransDesat | ZQ::UILReverseBit(ZQ::kUILChAlpha);
    change->endColor = 0xFFFF0000u;
    change->endDesat = 200;
    change->duration[ZQ::kUILChDesat] = 1000;
    change->start[ZQ::kUILChDesat] = 1500;
    // The change is moved into the call, so the record must be looked up by id afterwards.
    ZQ::UILChangeTransition(id, std::move(change));
    ZQ::UILApplyTransitions(1500);
    const ZQ::UILTransition* t = ZQ::UILTransitionAt(id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->endColor, 0xFF00FF00u);
    EXPECT_EQ(t->endDesat, 200);
    EXPECT_TRUE(t->flags & ZQ::kUILTransDesat);
    EXPECT_TRUE(t->flags & ZQ::UILReverseBit(ZQ::kUILChAlpha));
    EXPECT_FALSE(t->flags & ZQ::kUILKeepRender);  // taken from the change
}

TEST_F(UILTransitionTest, ACancelUnbindsItemsAndTheDrawingStateBeforeFreeing) {
    const int32_t id = Create([](ZQ::UILTransition& t) { Alpha(t, 0, 1000); });
    DrawBound(id);
    // The renderer left the drawing state unbound. Binding it again gives the cancel two
    // references to clear, the item's and this one.
    ZQ::UILSetTransition(id);
    ASSERT_NE(ZQ::UILItems().at(0).transition, nullptr);
    ZQ::UILCancelTransition(id);
    // Still bound, the rectangle would have alpha 127 at this time.
    EXPECT_EQ(AlphaAt(1500), 255u);  // the advance freed it before the vertices were built
    EXPECT_EQ(ZQ::UILItems().at(0).transition, nullptr);
    EXPECT_EQ(ZQ::UILBoundTransition(), nullptr);
    EXPECT_FALSE(ZQ::UILIsTransitionUsed(id));
}

TEST_F(UILTransitionTest, AnAngle2TransitionFinishesWithItsChannel) {
    const int32_t id = Create([](ZQ::UILTransition& t) {
        t.flags |= ZQ::kUILTransAngle2;
        t.endAngle2 = 90;
        t.duration[ZQ::kUILChAngle2] = 400;
    });
    // No item is bound here: the advance moves a transition whether or not something is drawn with
    // it. It starts at 1000 and lasts 400, and reaching 1400 exactly counts as finished.
    ZQ::UILApplyTransitions(1200);
    EXPECT_FALSE(ZQ::UILIsTransitionFinished(id));
    ZQ::UILApplyTransitions(1400);
    EXPECT_TRUE(ZQ::UILIsTransitionFinished(id));
}

}  // namespace
}  // namespace ZQTest
