// The frame hand-over's steps that tie flags together: a drop holds the builder until the device
// has skipped its draw, and the end of a pause forgets the frame built while paused.
#include "ZQ/Frame/zqFrameHandover.h"

#include <gtest/gtest.h>

using ZQ::FrameHandover;

TEST(FrameHandover, ADropHoldsTheBuilderUntilTheDeviceSkipsOneDraw) {
    FrameHandover h;
    EXPECT_FALSE(h.HoldBuilder());
    h.DropFramesInFlight();
    // HoldBuilder changes state as well as answering, so the number and order of these calls
    // matter. Its answer trails the pending skip by one call: true, true, then true once more
    // after the skip is taken, then false.
    EXPECT_TRUE(h.IsDrawSkipPending());
    EXPECT_TRUE(h.HoldBuilder());
    EXPECT_TRUE(h.HoldBuilder()) << "still held while the skip is owed";
    EXPECT_TRUE(h.TakeSkippedDraw());
    EXPECT_FALSE(h.TakeSkippedDraw()) << "one draw is skipped, not two";
    EXPECT_TRUE(h.HoldBuilder()) << "the pass that sees the skip served still holds once";
    EXPECT_FALSE(h.HoldBuilder());
}

TEST(FrameHandover, ACancelledSkipReleasesTheBuilder) {
    FrameHandover h;
    h.DropFramesInFlight();
    // Cancelling clears the debt without a draw being taken, yet the builder still gets the one
    // trailing hold, as after a served skip.
    h.CancelSkippedDraw();
    EXPECT_FALSE(h.IsDrawSkipPending());
    EXPECT_TRUE(h.HoldBuilder());
    EXPECT_FALSE(h.HoldBuilder());
}

TEST(FrameHandover, ThePausedFrameIsShownOnlyWhilePausedAndBuilt) {
    FrameHandover h;
    h.MarkPausedFrameBuilt();
    EXPECT_FALSE(h.IsPausedFrameShown()) << "not paused";
    // The built mark set before the pause survives its start, so both flags now hold.
    h.SetQueuePaused(true);
    EXPECT_TRUE(h.IsPausedFrameShown());
    h.SetQueuePaused(true);
    EXPECT_TRUE(h.IsPausedFrameShown()) << "pausing again keeps the built frame";
    h.SetQueuePaused(false);
    // Asks for the built mark itself, because the shown state is false whenever the queue is
    // unpaused and would prove nothing.
    EXPECT_FALSE(h.IsPausedFrameBuilt()) << "the end of a pause forgets its frame";
    h.SetQueuePaused(true);
    EXPECT_FALSE(h.IsPausedFrameShown()) << "a new pause waits for a new frame";
}

TEST(FrameHandover, TheBuildTurnOpensAndClosesAndPresentsCount) {
    FrameHandover h;
    // The turn starts closed, and a zero wait returns at once instead of blocking this single
    // thread.
    EXPECT_FALSE(h.WaitForBuildTurn(0));
    h.OpenBuildTurn();
    EXPECT_TRUE(h.WaitForBuildTurn(0));
    EXPECT_TRUE(h.IsBuildTurnOpen()) << "a manual-reset turn stays open for every waiter";
    h.CloseBuildTurn();
    EXPECT_FALSE(h.IsBuildTurnOpen());
    h.CountPresentedFrame();
    h.CountPresentedFrame();
    EXPECT_EQ(h.PresentedFrames(), 2u);
    // Syncing replaces the count: 2 becomes 41, not 43.
    h.SyncPresentedFrames(41);
    EXPECT_EQ(h.PresentedFrames(), 41u);
}
