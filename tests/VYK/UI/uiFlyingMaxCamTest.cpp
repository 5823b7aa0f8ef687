// The flying camera's field of view, mouse look and keys, and the Max camera's orbit and focus.
#include "VYK/UI/uiFlyingCam.h"
#include "VYK/UI/uiMaxCam.h"

#include <gtest/gtest.h>

#include <cmath>

#include "UI/CameraSupport.h"

namespace VYK {
namespace {

using QAR::Terminal::KeyEvent;
using QAR::Terminal::MouseEvent;

class FlyingCamTest : public CameraTest::CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        Place({0, 0, 10}, {0, 10, 10});
        cam.camera = &record;
        cam.Activate();
    }
    FlyingCam cam;
};

TEST_F(FlyingCamTest, AWheelStepTowardTheUserWidensTheViewOnlyBelow120) {
    Vars::zq_FovAngle.Set(118.0f);
    for (float want : {123.0f, 123.0f}) {
        EXPECT_EQ(cam.OnMouse(MouseEvent{QAR::Terminal::kMouseWheel, 0, 0, -120}), 0);
        cam.Update(0.016f);
        EXPECT_EQ(Vars::zq_FovAngle.Get(), want);
        EXPECT_EQ(cam.GetWheel(), 0);
    }
    EXPECT_TRUE(Vars::zq_FovAngle.IsChanged());
    cam.Deactivate();  // the field of view it found comes back
    EXPECT_EQ(Vars::zq_FovAngle.Get(), 90.0f);
    EXPECT_TRUE(desk.cursorShown);
}

TEST_F(FlyingCamTest, WithShiftTheMouseStillTurnsButTheKeysDoNotMove) {
    EXPECT_FALSE(desk.cursorShown);
    EXPECT_NEAR(cam.GetYaw(), 3.14159f, 1e-4f);  // looking along +y
    desk.keys = {16, 87};
    desk.cx = 0.1f;
    const Vec3 before = Position();
    cam.Update(0.5f);
    EXPECT_EQ(Position().x, before.x);
    EXPECT_EQ(Position().y, before.y);
    EXPECT_NEAR(cam.GetYaw(), 3.14159f + 0.1f - 2 * 3.14159f, 1e-4f);
    EXPECT_EQ(desk.cx, 0.0f);  // the cursor went back to the centre
    desk.keys = {87};
    cam.Update(0.5f);
    EXPECT_GT(std::fabs(Position().x - before.x) + std::fabs(Position().y - before.y), 39.0f);  // 80 m/s
}

TEST_F(FlyingCamTest, PitchAndYawZeroLookAlongMinusY) {
    cam.SetPosLookAt(QAR::Point{0, 0, 0}, QAR::Point{0, -1000, 0});
    EXPECT_NEAR(cam.GetYaw(), 0.0f, 1e-5f);
    EXPECT_NEAR(cam.GetPitch(), 0.0f, 1e-5f);
    cam.Update(0.016f);
    EXPECT_NEAR(Forward().y, -1.0f, 1e-5f);
}

class MaxCamTest : public CameraTest::CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        Place({0, -10, 10}, {0, 0, 0});
        cam.camera = &record;
        cam.Activate();
    }
    void TearDown() override {
        SetCameraSelectionSource(nullptr);
        CameraFixture::TearDown();
    }
    MaxCam cam;
};

TEST_F(MaxCamTest, AnOrbitThatWouldTipOverKeepsThePitchButTurnsTheYaw) {
    const Vec3 before = Forward();
    desk.keys = {18};
    desk.buttons = QAR::Terminal::kButtonMiddle;
    desk.cx = 0.1f, desk.cy = 1.0f;  // 1.5 rad of tilt: over the top
    cam.Update(0.016f);
    const Vec3 after = Forward();
    EXPECT_NEAR(after.z, before.z, 1e-5f);
    const float yaw = std::atan2(after.y, after.x) - std::atan2(before.y, before.x);
    EXPECT_NEAR(yaw, 0.2f, 1e-4f);
    EXPECT_EQ(desk.cx, 0.0f);  // the cursor stays put while orbiting
    EXPECT_EQ(desk.cy, 0.0f);
}

TEST_F(MaxCamTest, AnOrbitTiltsOnlyWhileTheCameraLooksNeitherStraightDownNorUp) {
    // Looking down 45 degrees along the diagonal: a tilt of 0.35 x 1.5 rad (30 degrees) one way
    // ends at 15 degrees and is taken, the other way at 75 degrees, too steep, and is refused.
    int taken = 0;
    for (float dy : {0.35f, -0.35f, 0.05f, -0.05f}) {
        Place({-10, -10, 14.142136f}, {0, 0, 0});
        cam.Activate();
        const Vec3 before = Forward();
        desk.keys = {18};
        desk.buttons = QAR::Terminal::kButtonMiddle;
        desk.cx = 0, desk.cy = dy;
        cam.Update(0.016f);
        const bool tilted = std::fabs(Forward().z - before.z) > 1e-3f;
        if (std::fabs(dy) < 0.1f) EXPECT_TRUE(tilted) << dy;  // small tilts either way
        else taken += tilted;
        // The yaw never changes without a sideways move.
        EXPECT_NEAR(std::atan2(Forward().y, Forward().x), std::atan2(before.y, before.x), 1e-4f) << dy;
        desk.cx = desk.cy = 0;
    }
    EXPECT_EQ(taken, 1);
}

TEST_F(MaxCamTest, ZWithAnEmptySelectionIsPassedOn) {
    const Vec3 before = Position();
    EXPECT_EQ(cam.OnKey(KeyEvent{QAR::Terminal::kKeyUp, 90, 0, 0}), 1);
    EXPECT_EQ(Position().y, before.y);
    // With a selection the camera stands CameraMAXCenterDist before it and the key is taken.
    SetCameraSelectionSource([](CameraSelection& out) {
        out.center = {5, 5, 0};
        out.any = true;
        return true;
    });
    EXPECT_EQ(cam.OnKey(KeyEvent{QAR::Terminal::kKeyUp, 90, 0, 0}), 0);
    EXPECT_NEAR(Position().x, 5.0f, 1e-4f);
    EXPECT_NEAR(Position().y - 5.0f, -30.0f * std::sqrt(0.5f), 1e-3f);
}

TEST_F(MaxCamTest, TheWheelDolliesAndTheMiddleButtonPans) {
    EXPECT_EQ(cam.OnMouse(MouseEvent{QAR::Terminal::kMouseWheel, 0, 0, -100}), 0);
    const Vec3 before = Position();
    cam.Update(0.016f);
    EXPECT_NEAR(Position().y - before.y, 3.0f * std::sqrt(0.5f), 1e-4f);  // 100 x 0.03 ahead
    EXPECT_EQ(cam.OnMouse(MouseEvent{QAR::Terminal::kMButtonDown, 0, 0, 0}), 0);
    desk.buttons = QAR::Terminal::kButtonMiddle;
    desk.cx = 0.1f;
    const Vec3 panned = Position();
    cam.Update(0.016f);
    // 32 m per unit of cursor, against the right row.
    EXPECT_NEAR(Position().x - panned.x, -record.rotation[0] * 3.2f, 1e-4f);
}

TEST_F(MaxCamTest, AnUnplacedCameraCountsAsTheOrigin) {
    record.eye[0] = std::nanf("");
    QAR::Point eye, lookAt;
    cam.GetPosLookAt(eye, lookAt);
    EXPECT_EQ(eye.x, 0);
    EXPECT_EQ(eye.y, 0);
    EXPECT_EQ(lookAt.y, 353);  // 5 m ahead along the forward row
}

}  // namespace
}  // namespace VYK
