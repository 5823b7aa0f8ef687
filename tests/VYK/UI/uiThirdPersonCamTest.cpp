// The third-person camera: its timed channels on the game and real clocks and the camera it places
// from eye, look-at, their offsets and roll.
#include "VYK/UI/uiThirdPersonCam.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "UI/CameraSupport.h"

namespace VYK {
namespace {

TEST(TimedChannel, MovesFromItsValueWhenSetToTheNewOneOverTheDuration) {
    TimedChannel<QAR::Point> p;
    p.from = p.to = QAR::Point{0, 0, 0};
    p.Set(QAR::Point{1000, -1000, 7}, 100, 200);  // from (0, 0, 0) at 100 to the point at 300
    struct Case {
        int32_t now;
        QAR::Point want;
    } cases[] = {
        {50, {0, 0, 0}},         // before the start
        {100, {0, 0, 0}},        // at the start
        {200, {500, -500, 3}},   // half way, each axis toward zero
        {299, {995, -995, 6}},
        {300, {1000, -1000, 7}}, // at the end and after it
        {9999, {1000, -1000, 7}},
    };
    for (const Case& c : cases) {
        const QAR::Point got = p.At(c.now);
        EXPECT_EQ(got.x, c.want.x) << c.now;
        EXPECT_EQ(got.y, c.want.y) << c.now;
        EXPECT_EQ(got.z, c.want.z) << c.now;
    }
    // Set again half way: the move starts over from where the channel stands.
    p.Set(QAR::Point{0, 0, 0}, 200, 0);
    EXPECT_EQ(p.At(200).x, 0);
    EXPECT_EQ(p.from.x, 500);

    TimedChannel<float> roll;
    roll.Set(90.0f, 0, 1000);
    EXPECT_FLOAT_EQ(roll.At(250), 22.5f);
}

TEST(ThirdPersonCam, PointsAreKeptInTenthsOfAUnitAndNoHeightStaysAsItIs) {
    const QAR::Point tenths = ThirdPersonCam::ToTenths(QAR::Point{12, -34, QAR::NoZ});
    EXPECT_EQ(tenths.x, 120);
    EXPECT_EQ(tenths.y, -340);
    EXPECT_EQ(tenths.z, QAR::NoZ);
    const QAR::Point back = ThirdPersonCam::FromTenths(QAR::Point{125, -129, 10});
    EXPECT_EQ(back.x, 12);
    EXPECT_EQ(back.y, -12);
    EXPECT_EQ(back.z, 1);
    EXPECT_EQ(ThirdPersonCam::FromTenths(tenths).z, QAR::NoZ);
}

class PlacedCamera : public ::testing::Test {
protected:
    void SetUp() override { cam.camera = &record; }
    const float* Row(int i) const { return record.rotation + i * 3; }

    CameraRecord record = MakeCameraRecord();
    ThirdPersonCam cam;
};

TEST_F(PlacedCamera, LooksFromTheEyeAtTheLookAt) {
    // Without a session the game clock stands at 0: a duration of 0 takes effect at once.
    cam.SetEye(QAR::Point{-1000, 0, 500}, 0);
    cam.SetLookAt(QAR::Point{1000, 0, 500}, 0);
    EXPECT_EQ(cam.GetEye().x, -1000);
    EXPECT_EQ(cam.GetLookAt().z, 500);
    cam.Update(0.016f);
    EXPECT_FLOAT_EQ(record.eye[0], -10.0f);
    EXPECT_FLOAT_EQ(record.eye[2], 5.0f);
    // Forward along +x; with no roll right = cross((0, 0, 1), forward), up = cross(forward, right).
    const float want[3][3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(Row(i)[k], want[i][k], 1e-6f) << i << "," << k;
    EXPECT_FLOAT_EQ(record.scale, 1.0f);
}

TEST_F(PlacedCamera, ARollOfNinetyDegreesTurnsTheRightRowAboutTheView) {
    cam.SetEye(QAR::Point{0, 0, 0}, 0);
    cam.SetLookAt(QAR::Point{0, 0, 1000}, 0);  // looking straight up
    cam.SetRoll(90, 0);
    EXPECT_EQ(cam.GetRoll(), 90);
    cam.Update(0.0f);
    // right = cross((0, 1, 0), (0, 0, 1)) = (1, 0, 0).
    EXPECT_NEAR(Row(0)[0], 1.0f, 1e-6f);
    EXPECT_NEAR(Row(0)[1], 0.0f, 1e-6f);
    EXPECT_NEAR(Row(2)[2], 1.0f, 1e-6f);
}

TEST_F(PlacedCamera, GivesNoDirectionlessCamera) {
    // Eye on the look-at, and looking along the roll's up axis: nothing to build rows from, so
    // the camera keeps what it had (here: not placed).
    cam.SetEye(QAR::Point{100, 100, 100}, 0);
    cam.SetLookAt(QAR::Point{100, 100, 100}, 0);
    cam.Update(0.0f);
    EXPECT_TRUE(std::isnan(record.eye[0]));
    cam.SetLookAt(QAR::Point{100, 100, 900}, 0);
    cam.Update(0.0f);
    EXPECT_TRUE(std::isnan(record.eye[0]));
    // Detached: nothing to write.
    cam.camera = nullptr;
    cam.SetLookAt(QAR::Point{900, 100, 100}, 0);
    cam.Update(0.0f);
    EXPECT_TRUE(std::isnan(record.eye[0]));
}

}  // namespace
}  // namespace VYK

namespace VYK {
namespace {

class ThirdPersonClocks : public CameraTest::CameraFixture {
protected:
    ThirdPersonCam cam;
};

TEST_F(ThirdPersonClocks, APausedGameHoldsTheEyeButNotItsRealTimeOffset) {
    cam.SetEye(QAR::Point{2000, 0, 0}, 2000);
    cam.SetEyeOffset(QAR::Point{0, 2000, 0}, 2000);
    cam.SetRollOffset(90, 2000);
    desk.realTime = 1000;  // the game clock stands still
    EXPECT_EQ(cam.GetEye().x, 0);
    EXPECT_EQ(cam.GetEyeOffset().y, 1000);
    EXPECT_EQ(cam.GetRollOffset(), 45);
    desk.gameTime = 2000;
    EXPECT_EQ(cam.GetEye().x, 2000);
}

TEST_F(ThirdPersonClocks, AHundredKilometreMoveInterpolatesWithoutOverflow) {
    cam.SetEye(QAR::Point{10000000, -10000000, 0}, 10000);
    desk.gameTime = 5000;
    EXPECT_EQ(cam.GetEye().x, 5000000);
    EXPECT_EQ(cam.GetEye().y, -5000000);
    // Across the clock's wrap the move still runs forward.
    desk.gameTime = INT32_MAX - 500;
    cam.SetLookAt(QAR::Point{1000, 0, 0}, 1000);
    desk.gameTime = INT32_MAX;  // half way, the end already past the wrap
    EXPECT_EQ(cam.GetLookAt().x, 500);
    desk.gameTime = INT32_MIN + 499;  // 1000 ms later
    EXPECT_EQ(cam.GetLookAt().x, 1000);
}

TEST_F(ThirdPersonClocks, NoHeightIsKeptWhileEitherEndHasIt) {
    cam.SetLookAt(QAR::Point{0, 0, QAR::NoZ}, 1000);
    desk.gameTime = 500;
    EXPECT_EQ(cam.GetLookAt().z, QAR::NoZ);
    cam.SetLookAt(QAR::Point{0, 0, 100}, 1000);
    desk.gameTime = 1000;
    EXPECT_EQ(cam.GetLookAt().z, QAR::NoZ);
    desk.gameTime = 1500;
    EXPECT_EQ(cam.GetLookAt().z, 100);
}

TEST_F(ThirdPersonClocks, YawAndPitchRoundFromEyeToLookAt) {
    cam.SetEye(QAR::Point{0, 0, 1000}, 0);
    cam.SetLookAt(QAR::Point{-1000, -1000, 0}, 0);
    EXPECT_EQ(cam.GetYaw(), -135);
    EXPECT_EQ(cam.GetPitch(), 35);  // atan2(1000, 1414) = 35.26
    cam.SetEyePrecise(QAR::Point{15, 0, 0}, 0);  // tenths
    EXPECT_EQ(cam.GetEye().x, 1);
}

TEST_F(ThirdPersonClocks, OffsetsMoveThePlacedCamera) {
    cam.camera = &record;
    cam.SetEye(QAR::Point{0, 0, 0}, 0);
    cam.SetLookAt(QAR::Point{1000, 0, 0}, 0);
    cam.SetEyeOffset(QAR::Point{0, 0, 500}, 0);
    cam.SetLookAtOffset(QAR::Point{0, 0, 500}, 0);
    cam.Update(0.016f);
    EXPECT_FLOAT_EQ(record.eye[2], 5.0f);
    EXPECT_NEAR(record.rotation[6], 1.0f, 1e-6f);
}

}  // namespace
}  // namespace VYK
