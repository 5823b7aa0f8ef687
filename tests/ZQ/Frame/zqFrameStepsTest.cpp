// The frame's step times: each side's steps averaged over that side's frames, the draws and
// triangles over the drawn ones, and the report line that covers the whole run while zq.MaxTimers
// is on.
#include "ZQ/Frame/zqFrameSteps.h"

#include <gtest/gtest.h>

#include <string>

#include "ZQ/Device/DeviceFixture.h"
#include "ZQ/Device/reVars.h"

namespace {

using ZQ::FrameStep;
using ZQTest::IntVarScope;

std::string Line(ZQ::FrameStepTimes& steps, int size = 512) {
    std::string buffer(size_t(size), '\0');
    const int n = steps.WriteStats(buffer.data(), size, 5.0f, false);
    return buffer.substr(0, size_t(n < size ? n : size - 1));
}

// The first frame of each side is the warm-up here: what it took is left out.
TEST(FrameSteps, EachSideIsAveragedOverItsOwnFramesAfterTheWarmUp) {
    ZQ::FrameStepTimes steps(1);
    EXPECT_EQ(steps.Averages().microseconds[0], 0.0);  // no frame yet: nothing to divide by
    steps.AddBuilt(900000, 900000);
    steps.AddDrawn(900000, 900000, 900000, 900, 900);
    for (int frame = 0; frame < 4; ++frame) steps.AddBuilt(1000, 3000);
    for (int frame = 0; frame < 2; ++frame) steps.AddDrawn(200, 500, 9000, 10 + frame * 4, 1000);
    const ZQ::FrameStepAverages a = steps.Averages();
    EXPECT_EQ(a.builtFrames, 4u);
    EXPECT_EQ(a.drawnFrames, 2u);
    EXPECT_DOUBLE_EQ(a.microseconds[size_t(FrameStep::Collect)], 1.1);  // the collector's passes joined in
    EXPECT_DOUBLE_EQ(a.microseconds[size_t(FrameStep::Cull)], 3.0);
    EXPECT_DOUBLE_EQ(a.microseconds[size_t(FrameStep::Queues)], 0.5);
    EXPECT_DOUBLE_EQ(a.microseconds[size_t(FrameStep::Submit)], 9.0);
    EXPECT_DOUBLE_EQ(a.draws, 12.0);
    EXPECT_DOUBLE_EQ(a.triangles, 1000.0);
}

TEST(FrameSteps, TheReportLineCoversTheWholeRunWhileTimersAreOn) {
    ZQ::FrameStepTimes steps(0);
    steps.AddBuilt(0, 2500);
    steps.AddDrawn(0, 0, 12345, 7, 300);
    {
        IntVarScope off(ZQ::Vars::zq_MaxTimers, 0);
        EXPECT_EQ(Line(steps), "");
    }
    IntVarScope on(ZQ::Vars::zq_MaxTimers, 4);
    const std::string want =
        "Frame steps: 1 built, 1 drawn after the first 0; processor us per frame: collect 0.0, cull 2.5, queues 0.0, "
        "submit 12.3; 7.0 draws, 300 triangles per frame\n";
    EXPECT_EQ(Line(steps), want);
    EXPECT_EQ(Line(steps), want) << "a report restarted the averages";
    // A short buffer gets the cut line, terminated.
    EXPECT_EQ(Line(steps, 13), want.substr(0, 12));
}

}  // namespace
