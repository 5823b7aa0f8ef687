// The statistics lines: the writer that cuts each step to the room left, timing records switched
// bit by bit through zq.MaxTimers, and counting records per frame, per second or as they stand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DeviceFixture.h"
#include "ZQ/Device/reStats.h"
#include "support/LogCapture.h"

using namespace ZQ;
using ZQTest::IntVarScope;

namespace {

// Blanks go on the right and nothing is cut: text already at or past width comes back unchanged,
// so an overlong column would push the later ones along.
std::string Padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

TEST(StatsText, StepsAreCutToTheRoomLeft) {
    char buffer[12];
    StatsText text(buffer, sizeof buffer);
    text.Append("%s", "abcd");
    // The field that began at offset 0 is filled up to six characters, so "abcd" gains two blanks.
    text.PadFrom(0, 6);
    EXPECT_STREQ(buffer, "abcd  ");
    EXPECT_FALSE(text.IsCut());
    EXPECT_EQ(text.Result(), 6);
    // Twelve bytes hold eleven characters and the terminator. Six are taken, so five of the seven
    // digits fit.
    text.Append("%d", 1234567);
    EXPECT_STREQ(buffer, "abcd  12345");
    EXPECT_TRUE(text.IsCut());
    // After a cut the result is the buffer's size, 12, not the 11 characters present.
    EXPECT_EQ(text.Result(), int(sizeof buffer));
    text.Append("more");  // nothing left
    EXPECT_STREQ(buffer, "abcd  12345");
    StatsText none(nullptr, 0);
    none.Append("x");
    EXPECT_EQ(none.Result(), 0);
}

TEST(StatTimer, EachBitAddsItsPartAndTheSamplesStartAgain) {
    StatTimer timer;
    timer.name = "Frame";
    timer.minimum = 120;
    timer.maximum = 140;
    timer.current = 150;
    timer.sum = 400;
    timer.samples = 3;
    timer.total = 250000;
    char buffer[256];
    {
        IntVarScope off(Vars::zq_MaxTimers, 0);
        EXPECT_EQ(timer.WriteStats(buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, "");
    }
    // 15 sets the four lowest bits. The next test ties 2 to the current value, 4 to the average
    // and 8 to the sum, which leaves 1 for the extremes and the total.
    IntVarScope all(Vars::zq_MaxTimers, 15);
    const int n = timer.WriteStats(buffer, sizeof buffer);
    // Times are stored in hundredths of the printed unit, so 150 reads 1.500 and the average is
    // 400 / 3 / 100 = 1.33333. The total is divided by 100000 to give seconds, and the sum is
    // printed as stored.
    const std::string expected = Padded("Frame ", 30) + Padded(" max: 1.500, min: 1.200 (2.50 sec total)", 30) +
                                 Padded(" curr: 1.500", 15) + Padded(" avg: 1.33333 (3)", 25) + Padded(" sum: 400", 15) +
                                 "\n";
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(n, int(expected.size()));
    // A write ends the sampling round: samples, sum and current go back to zero, while minimum,
    // maximum and total carry on into the next one.
    EXPECT_EQ(timer.samples, 0u);
    EXPECT_EQ(timer.sum, 0u);
    EXPECT_EQ(timer.current, 0u);
    EXPECT_EQ(timer.minimum, 120u);
    EXPECT_EQ(timer.maximum, 150u);  // the current value folded in first
    EXPECT_EQ(timer.total, 250000u);
}

TEST(StatTimer, OneSampleShowsNoAverageAndEachBitStandsAlone) {
    char buffer[256];
    struct Case {
        int32_t bits;
        const char* part;
    };
    const Case cases[] = {{2, " curr: 0.500"}, {4, ""}, {8, " sum: 50"}};
    for (const Case& c : cases) {
        StatTimer timer;
        timer.name = "Build";
        timer.current = 50;
        timer.sum = 50;
        timer.samples = 1;
        IntVarScope bits(Vars::zq_MaxTimers, c.bits);
        timer.WriteStats(buffer, sizeof buffer);
        const std::string part = c.part;
        // A part left out takes no column either: bit 4 with one sample gives the 30 wide name and
        // the line end.
        EXPECT_EQ(buffer, Padded("Build ", 30) + (part.empty() ? part : Padded(part, 15)) + "\n") << c.bits;
    }
}

TEST(StatCounter, PerFramePerSecondOrAsItStands) {
    char buffer[128];
    StatCounter counter;
    counter.name = "Batches";
    counter.value = 300;
    // The last argument forces the line out whatever the variable says. Without it and with the
    // variable at 0 nothing is written, and the value of 300 survives for the next call.
    EXPECT_EQ(counter.WriteStats(buffer, sizeof buffer, 2.0f, 100, false), 0);  // zq.RCounters off
    counter.WriteStats(buffer, sizeof buffer, 2.0f, 100, true);
    EXPECT_STREQ(buffer, "Batches: 300\n");
    EXPECT_EQ(counter.value, 300);  // a plain count stays
    IntVarScope on(Vars::zq_RCounters, 1);
    counter.perSecond = 1;
    counter.WriteStats(buffer, sizeof buffer, 2.0f, 100, false);
    // 300 over 2.0 seconds is 150. The frame count of 100 plays no part, and writing a rate clears
    // the value.
    EXPECT_STREQ(buffer, "Batches: 150.00 per sec\n");
    EXPECT_EQ(counter.value, 0);
    counter.value = 30;
    counter.WriteStats(buffer, sizeof buffer, 0.0f, 100, false);
    EXPECT_STREQ(buffer, "Batches: 0.00 per sec\n");  // no time: no rate
    // perSecond is still set, so this also shows that perFrame wins when both are: 300 / 120 =
    // 2.50.
    counter.perFrame = 1;
    counter.value = 300;
    counter.WriteStats(buffer, sizeof buffer, 2.0f, 120, false);
    EXPECT_STREQ(buffer, "Batches: 2.50 per frame\n");
    counter.value = 7;
    counter.WriteStats(buffer, sizeof buffer, 2.0f, 0, false);
    EXPECT_STREQ(buffer, "Batches: 7.00 per frame\n");  // no frame counts as one
}

}  // namespace

namespace {
// The test never passes this sender to the reporter; its construction is enough for its lines to
// be written.
class StatsLine final : public QAR::StatsSender {
public:
    StatsLine() : StatsSender(7) {}
    int WriteStats(char* buffer, int size, float seconds, bool) override {
        StatsText text(buffer, size);
        text.Append("stats line after %0.1f s\n", seconds);
        return text.Result();
    }
};
}  // namespace

// The report is written once per period, the first tick starting it; the clock may wrap.
TEST(StatsReporter, WritesTheSendersLinesOncePerPeriod) {
    StatsLine line;
    auto lines = [](const std::string& text) {
        size_t n = 0;
        // The search resumes one character past each hit, so a line is not counted twice.
        for (size_t at = text.find("stats line after"); at != std::string::npos; at = text.find("stats line", at + 1))
            ++n;
        return n;
    };
    // The second start lies 100 below the top of the 32-bit range, so adding the period wraps to a
    // small number. A comparison of absolute times would fail there; the elapsed time has to come
    // from an unsigned difference.
    for (const uint32_t start : {1000u, UINT32_MAX - 100}) {
        StatsReporter reporter;
        std::string text;
        {
            TestSupport::LogCapture log;
            EXPECT_FALSE(reporter.Tick(start));
            EXPECT_FALSE(reporter.Tick(start + StatsReporter::kPeriodMs - 1));
            EXPECT_TRUE(reporter.Tick(start + StatsReporter::kPeriodMs));
            EXPECT_FALSE(reporter.Tick(start + StatsReporter::kPeriodMs + 16));
            text = log.Text();
        }
        EXPECT_EQ(lines(text), 1u) << start;
        EXPECT_NE(text.find("stats line after 5.0 s"), std::string::npos) << text;
        // A fresh capture keeps the first report's line out of the second count.
        TestSupport::LogCapture log;
        EXPECT_TRUE(reporter.Tick(start + 2 * StatsReporter::kPeriodMs + 16));
        EXPECT_EQ(lines(log.Text()), 1u) << start;
    }
}
