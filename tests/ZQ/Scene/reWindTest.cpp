// The wind vectors of grass, trees and water: their form, a long session's phase, and the frame
// halves they are kept in.
#include <gtest/gtest.h>

#include <cmath>

#include "Device/DeviceFixture.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Scene/reWind.h"

using namespace ZQ;

namespace {

constexpr float kUnit = 1.0f / 4096.0f;

TEST(WindTest, WithoutAPeriodEveryKindLeansOnlyByItsCoefficients) {
    struct Case {
        int32_t coefX, coefY;
    } cases[] = {{150, 150}, {30, 30}, {0, 700}};
    for (const Case& c : cases)
        for (int64_t t : {int64_t(0), int64_t(123456), int64_t(1) << 40}) {
            const WindVector w = ComputeWindVector(0, c.coefX, c.coefY, t);
            EXPECT_FLOAT_EQ(w.v[0], 0.0f);
            EXPECT_FLOAT_EQ(w.v[1], float(c.coefX) / 1000.0f * kUnit);
            EXPECT_FLOAT_EQ(w.v[2], float(c.coefY) / 1000.0f * kUnit);
            EXPECT_FLOAT_EQ(w.v[3], 0.0f);
        }
}

TEST(WindTest, ThePhaseTurnsWithTheClockAndStaysSmoothInALongSession) {
    const WindVector quarter = ComputeWindVector(1, 1000, 2000, 1571);  // a phase of about pi/2
    EXPECT_NEAR(quarter.v[0], kUnit, 1e-6f);
    EXPECT_NEAR(quarter.v[1], 0.0f, 1e-6f);
    EXPECT_NEAR(quarter.v[3], -2.0f * kUnit, 1e-6f);
    // Where a 32-bit product of period and clock would wrap (about 60 hours at period 10, 36
    // minutes at 1000), one millisecond still moves the wind by one millisecond's turn.
    const int64_t wrap = (int64_t(1) << 31) / 10;
    const WindVector a = ComputeWindVector(10, 1000, 1000, wrap);
    const WindVector b = ComputeWindVector(10, 1000, 1000, wrap + 1);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(a.v[i], b.v[i], 0.011f * kUnit) << i;
    const double phase = std::fmod(double((wrap + 1) * 10) / 1000.0, 6.283185307179586);
    EXPECT_NEAR(b.v[0], float(std::sin(phase)) * kUnit, 1e-7f);
}

TEST(WindTest, EachKindReadsItsOwnVariablesIntoTheBuildersHalf) {
    ZQTest::IntVarScope grass(Vars::zq_GrassWindCoefX, 400);
    ZQTest::IntVarScope trees(Vars::zq_TreeWindCoefY, 80);
    ZQTest::IntVarScope water(Vars::zq_WaterWindPeriod, 0);
    SetRenderFrameIndex(0);
    UpdateWindVectors(5000);  // this thread is not the device's: it writes the other half
    EXPECT_FLOAT_EQ(GetWindVector(WindKind::Grass).v[1], 0.4f * kUnit);
    EXPECT_FLOAT_EQ(GetWindVector(WindKind::Trees).v[2], 0.08f * kUnit);
    EXPECT_FLOAT_EQ(GetWindVector(WindKind::Water).v[1], 0.15f * kUnit);
    EXPECT_FLOAT_EQ(GetWindVector(WindKind::None).v[1], 0.0f);
    SetRenderFrameIndex(1);  // the next frame: the half the device drew is written now
    EXPECT_NE(GetWindVector(WindKind::Grass).v[1], 0.4f * kUnit);
    UpdateWindVectors(5000);
    EXPECT_FLOAT_EQ(GetWindVector(WindKind::Grass).v[1], 0.4f * kUnit);
    SetRenderFrameIndex(0);
}

}  // namespace
