// The RTS camera with injected keys, cursor, pads, map and frame times: its wheel, edges, keys,
// height limits, terrain clearance, rotate mode and the timed moves a locked camera runs.
#include "VYK/UI/uiRtsCam.h"

#include <gtest/gtest.h>

#include <cmath>

#include "UI/CameraSupport.h"

namespace VYK {
namespace {

using QAR::Terminal::KeyEvent;
using QAR::Terminal::MouseEvent;

class RtsCamTest : public CameraTest::CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        // Looking north from 40 m south of the look-at, 25 m up.
        Place({100, 60, 25}, {100, 100, 0});
        cam.camera = &record;
        cam.Activate();
    }
    RtsFields Fields() const { return cam.Snapshot(); }

    RtsCam cam;
};

TEST_F(RtsCamTest, ActivateDerivesEyeLookAtAndHeightFromTheCamera) {
    const RtsFields f = Fields();
    EXPECT_FLOAT_EQ(f.eye.x, 100);
    EXPECT_FLOAT_EQ(f.eye.y, 60);
    EXPECT_NEAR(f.lookAt.y, 100, 0.1f);  // LookatDist ahead, the fast way
    EXPECT_FLOAT_EQ(f.lookAt.z, 0);      // no terrain: the ground is 0
    EXPECT_FLOAT_EQ(f.height, 25);
}

TEST_F(RtsCamTest, InZoomModeEachFrameConsumesHalfTheWheelSteps) {
    Vars::zq_CameraRTSZoomingMode.Set(1);
    EXPECT_EQ(cam.OnMouse(MouseEvent{QAR::Terminal::kMouseWheel, 0, 0, 120}), 0);
    EXPECT_EQ(RtsCam::Wheel().load(), 5);
    for (int left : {3, 2, 1, 1}) {
        cam.Update(0.016f);
        EXPECT_EQ(RtsCam::Wheel().load(), left);
    }
}

TEST_F(RtsCamTest, AHugeWheelIsClampedTo999BeforeZooming) {
    Vars::zq_CameraRTSZoomingMode.Set(1);
    cam.Edit([](RtsFields& f) { f.maxZoom = 10; });
    RtsCam::Wheel().store(1500);
    cam.Update(0.016f);
    EXPECT_NEAR(Fields().zoom, 1.0f / (1.0f - 0.499f), 1e-5f);
    EXPECT_EQ(RtsCam::Wheel().load(), 1500 - 499);
}

TEST_F(RtsCamTest, InHeightModeAWheelNotchRaisesThePendingHeight) {
    EXPECT_EQ(cam.OnMouse(MouseEvent{QAR::Terminal::kMouseWheel, 0, 0, 120}), 0);
    EXPECT_EQ(cam.OnMouse(MouseEvent{QAR::Terminal::kLButtonDown, 0, 0, 0}), 1);
    cam.Update(0.0f);  // no time: nothing of it applied yet
    EXPECT_EQ(RtsCam::Wheel().load(), 0);
    EXPECT_NEAR(Fields().pendingHeight, 0.15f, 1e-6f);
}

TEST_F(RtsCamTest, PageUpAddsHalfTheUpDownSpeedPerEvent) {
    EXPECT_EQ(cam.OnKey(KeyEvent{QAR::Terminal::kKeyDown, 33, 0, 0}), 0);
    EXPECT_EQ(cam.OnKey(KeyEvent{QAR::Terminal::kKeyUp, 33, 0, 0}), 0);
    EXPECT_EQ(RtsCam::Wheel().load(), 4);
    EXPECT_EQ(cam.OnKey(KeyEvent{QAR::Terminal::kKeyDown, 34, 0, 0}), 0);
    EXPECT_EQ(RtsCam::Wheel().load(), 2);
    EXPECT_EQ(cam.OnKey(KeyEvent{QAR::Terminal::kKeyDown, 65, 0, 0}), 1);  // other keys pass
}

TEST_F(RtsCamTest, EdgesAndKeysMoveTheCameraTheLeftEdgeFirst) {
    struct Case {
        float cx, cy;
        int32_t key;
        int side, ahead;  // signs of the look-at's move along the right row and forward
    } cases[] = {
        {-0.98f, 0, 39, -1, 0},  // left edge beats the right key
        {0, 0, 39, 1, 0},        // the right key alone
        {0.98f, 0, 0, 1, 0},     // right edge
        {0, -0.98f, 0, 0, 1},    // top edge: forward
        {0, 0, 40, 0, -1},       // back key
        {0, 0, 0, 0, 0},         // nothing held
    };
    const float rx = record.rotation[0], ry = record.rotation[1];
    for (const Case& c : cases) {
        const RtsFields before = Fields();
        desk.cx = c.cx, desk.cy = c.cy;
        desk.keys.clear();
        if (c.key) desk.keys.insert(c.key);
        cam.Update(0.1f);
        const RtsFields after = Fields();
        const float mx = after.lookAt.x - before.lookAt.x, my = after.lookAt.y - before.lookAt.y;
        const float side = mx * rx + my * ry, ahead = my;  // the camera looks along +y
        EXPECT_EQ((side > 0.01f) - (side < -0.01f), c.side) << c.cx << "," << c.cy << "," << c.key;
        EXPECT_EQ((ahead > 0.01f) - (ahead < -0.01f), c.ahead) << c.cx << "," << c.cy << "," << c.key;
        // The eye moves with it.
        EXPECT_NEAR(after.eye.x - before.eye.x, mx, 1e-3f);
    }
}

TEST_F(RtsCamTest, TheEyeStaysThreeMetresAboveTheHighestTerrainAround) {
    desk.map = true;
    desk.mapW = desk.mapH = 100000;
    desk.visible = 5000;  // 50 m of visible terrain, the ground it follows at 0
    cam.Update(0.016f);
    EXPECT_FLOAT_EQ(record.eye[2], 53.0f);
    desk.visible = 0;
    cam.Update(0.016f);
    EXPECT_LT(record.eye[2], 53.0f);
}

TEST_F(RtsCamTest, AHeightChangeBeyondMaxHeightIsCutToIt) {
    cam.Edit([](RtsFields& f) { f.pendingHeight = 100; });
    desk.keys.insert(17);  // Ctrl: applied at once
    cam.Update(0.016f);
    EXPECT_FLOAT_EQ(Fields().height, 75.0f);
    EXPECT_FLOAT_EQ(Fields().pendingHeight, 0.0f);
}

// The look-at stays inside the map shrunk by the border (150 m here) along each axis by that
// axis's own side, on maps longer one way than the other.
TEST_F(RtsCamTest, TheLookAtStopsAtTheBorderOfEachSideOfALongMap) {
    struct Case {
        const char* name;
        int32_t mapW, mapH;          // units
        float wantX, wantY;          // metres
        float keepX, keepY;          // metres
    } cases[] = {
        {"wide map, past its short side", 200000, 80000, 1000, 1500, 1000, 650},
        {"wide map, past its long side", 200000, 80000, 3000, 400, 1850, 400},
        {"tall map, past its short side", 80000, 200000, 1500, 1000, 650, 1000},
        {"tall map, past its long side", 80000, 200000, 400, 3000, 400, 1850},
        {"wide map, before both", 200000, 80000, -50, -50, 150, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desk.map = true;
        desk.mapW = c.mapW, desk.mapH = c.mapH;
        const QAR::Point at{int32_t(c.wantX * 100), int32_t(c.wantY * 100), 0};
        const QAR::Point eye{at.x, at.y - 4000, 2500};
        cam.SetPosLookAt(eye, at, 0, false);
        EXPECT_NEAR(Fields().lookAt.x, c.keepX, 0.01f);
        EXPECT_NEAR(Fields().lookAt.y, c.keepY, 0.01f);
        EXPECT_NEAR(Fields().eye.y, c.keepY - 40, 0.01f);  // the eye moved with it
        // A frame keeps it there.
        cam.Update(0.016f);
        EXPECT_NEAR(Fields().lookAt.x, c.keepX, 0.01f);
        EXPECT_NEAR(Fields().lookAt.y, c.keepY, 0.01f);
    }
}

TEST_F(RtsCamTest, ClassicViewKeepsMouseAndStickFromTurningTheCamera) {
    for (int classic : {0, 1}) {
        Vars::zq_ClassicViewCamera.Set(classic);
        cam.Edit([](RtsFields& f) { f.yawRestore = false; });
        cam.Activate();
        const RtsFields before = Fields();
        desk.buttons = QAR::Terminal::kButtonMiddle;  // rotate mode
        desk.cx = 0.5f;
        desk.pads = true;
        desk.pad[0].rightX = 30000;
        cam.Update(0.1f);
        const RtsFields after = Fields();
        const bool turned = std::fabs(after.eye.x - before.eye.x) > 0.01f;
        EXPECT_EQ(turned, classic == 0) << classic;
        EXPECT_TRUE(after.rotateMode);
        desk.buttons = 0;
        desk.pads = false;
        cam.Update(0.0f);
        EXPECT_FALSE(Fields().rotateMode);
        EXPECT_TRUE(desk.cursorShown);
    }
}

TEST_F(RtsCamTest, YawRestoreTurnsTheEyeBackSouthOfTheLookAt) {
    Vars::zq_ClassicViewCamera.Set(1);  // the restore works regardless
    cam.Rotate(0.5f, 0);
    EXPECT_GT(std::fabs(Fields().eye.x - Fields().lookAt.x), 1.0f);
    for (int i = 0; i < 10; ++i) cam.Update(0.1f);
    EXPECT_FLOAT_EQ(Fields().eye.x, Fields().lookAt.x);
    EXPECT_LT(Fields().eye.y, Fields().lookAt.y);
}

TEST_F(RtsCamTest, ALockedCameraRunsItsTimedMoveToTheExactTarget) {
    cam.Lock();
    cam.SetPosLookAt(QAR::Point{1000, 2000, 3000}, QAR::Point{1000, 6000, 0}, 1.0f, false);
    EXPECT_TRUE(cam.IsMoving());
    desk.cx = -1;  // input is ignored while locked
    for (int i = 0; i < 3; ++i) cam.Update(0.3f);
    EXPECT_TRUE(cam.IsMoving());
    cam.Update(0.3f);
    EXPECT_FALSE(cam.IsMoving());
    const RtsFields f = Fields();
    EXPECT_EQ(f.eye.x, 10.0f);
    EXPECT_EQ(f.eye.y, 20.0f);
    EXPECT_EQ(f.eye.z, 30.0f);
    EXPECT_EQ(f.lookAt.y, 60.0f);
    EXPECT_FLOAT_EQ(f.height, 30.0f);
    EXPECT_FLOAT_EQ(record.eye[1], 20.0f);
}

TEST_F(RtsCamTest, TimedZoomAndRotationRunOnlyWhileLocked) {
    cam.SetZoom(2.0f, 2.0f);
    cam.Rotate(1.0f, 1.0f);
    cam.Update(0.5f);
    EXPECT_FLOAT_EQ(Fields().zoom, 1.0f);
    cam.Lock();
    cam.Update(1.0f);
    EXPECT_FLOAT_EQ(Fields().zoom, 1.5f);
    EXPECT_FLOAT_EQ(Fields().rotApplied, 1.0f);
    cam.Update(1.0f);
    EXPECT_FLOAT_EQ(Fields().zoom, 2.0f);
    EXPECT_FALSE(cam.IsMoving());
}

TEST_F(RtsCamTest, AMinHeightOfZeroMovesWithoutNaN) {
    cam.Edit([](RtsFields& f) { f.minHeight = 0; });
    desk.keys.insert(39);
    cam.Update(0.1f);
    EXPECT_TRUE(std::isfinite(Fields().eye.x));
    EXPECT_TRUE(std::isfinite(record.eye[0]));
}

TEST_F(RtsCamTest, AnUnplacedCameraStartsAtTheOriginAndAnInactiveWindowIsIgnored) {
    desk.active = false;
    record.eye[0] = std::nanf("");
    desk.keys.insert(39);
    const RtsFields before = Fields();
    cam.Update(0.1f);
    EXPECT_EQ(record.eye[0], 0.0f);
    EXPECT_EQ(Fields().lookAt.x, before.lookAt.x);
}

TEST_F(RtsCamTest, SetLookatDistScalesTheEyesOffset) {
    cam.SetLookatDist(20);
    const RtsFields f = Fields();
    EXPECT_NEAR(f.lookAt.y - f.eye.y, 20.0f, 0.1f);
    EXPECT_NEAR(f.eye.z - f.lookAt.z, 12.5f, 0.1f);
}

}  // namespace
}  // namespace VYK
