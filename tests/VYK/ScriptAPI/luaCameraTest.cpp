// The camera tables: activation through the Game's controller hooks, each class table acting only
// while a controller of its class is active (fallbacks otherwise), SetProperties and its messages,
// and argument errors reported without a change.
#include "VYK/ScriptAPI/luaCamera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "ScriptAPI/PointScriptSupport.h"
#include "UI/CameraSupport.h"
#include "VYK/UI/uiFlyingCam.h"
#include "VYK/UI/uiMaxCam.h"
#include "VYK/UI/uiRtsCam.h"
#include "VYK/UI/uiThirdPersonCam.h"

namespace VYK {
namespace {

// The Game's side of activation, as Game::SetFrameController does it: the old controller is
// detached, a different new one replaces (and deletes) it and inherits its lock, and the active
// one is attached and activated while the camera is placed.
struct FakeGame {
    std::unique_ptr<FrameController> active;
    CameraRecord camera = MakeCameraRecord();
    int activations = 0;
};
FakeGame* g_game = nullptr;

void FakeSetFrameController(FrameController* controller) {
    ++g_game->activations;
    FrameController* old = g_game->active.get();
    if (old && old->camera) {
        old->Deactivate();
        old->camera = nullptr;
    }
    if (controller != old) {
        const bool locked = old && old->IsLocked();
        g_game->active.reset(controller);
        if (locked) controller->Lock();
        else controller->Unlock();
    }
    controller->camera = &g_game->camera;
    if (!std::isnan(g_game->camera.eye[0])) controller->Activate();
}

class OtherController final : public FrameController {
public:
    void Activate() override {}
    void Deactivate() override {}
    void Update(float) override {}
};

class CameraScript : public ScriptTest::PointScript {
protected:
    void SetUp() override {
        PointScript::SetUp();
        g_game = &game;
        CameraTest::g_desk = &desk;
        CameraHost host = CameraTest::FakeHost();
        host.active = [] { return g_game->active.get(); };
        host.activate = FakeSetFrameController;
        SetCameraHost(host);
        RtsCam::Wheel().store(0);
        RegisterCameraLibraries(L);
        Run("zq = {}");  // the renderer's table, where the RTS camera's settings live
        lua_settop(L, 0);
    }
    void TearDown() override {
        game.active.reset();
        SetCameraHost(CameraHost{});
        SetCameraSelectionSource(nullptr);
        CameraTest::g_desk = nullptr;
        g_game = nullptr;
        PointScript::TearDown();
    }
    // The camera placed at eye looking at target (metres) under another controller.
    void PlaceUnderOther(const Vec3& eye, const Vec3& target) {
        game.active = std::make_unique<OtherController>();
        game.active->camera = &game.camera;
        CameraLookAt(game.camera, eye, target);
    }

    FakeGame game;
    CameraTest::FakeDesk desk;
};

TEST_F(CameraScript, ActivateStartsWhereTheCameraStood) {
    // A placed camera: the new one starts at its eye, looking one metre ahead along its forward row.
    game.active = std::make_unique<OtherController>();
    game.active->camera = &game.camera;
    game.camera.eye[0] = 12.345f;
    game.camera.eye[1] = -1.234f;
    game.camera.eye[2] = 3.0f;
    const float forward[3] = {0.0f, 0.6f, 0.8f};
    for (int k = 0; k < 3; ++k) game.camera.rotation[6 + k] = forward[k];
    EXPECT_EQ(Outcome("camera3p.IsActive()"), "false");
    Run("camera3p.Activate()");
    EXPECT_EQ(game.activations, 1);
    EXPECT_EQ(Outcome("camera3p.IsActive()"), "true");
    EXPECT_EQ(Outcome("tostring(camera3p.GetEye())"), "(1234, -123, 300)");
    EXPECT_EQ(Outcome("tostring(camera3p.GetLookAt())"), "(1234, -63, 380)");

    // Without a placed camera (and no realm): 20 m beside the origin, looking up toward 20 m above it.
    game.camera = MakeCameraRecord();
    game.active = std::make_unique<OtherController>();
    Run("camera3p.Activate()");
    EXPECT_EQ(game.activations, 2);
    EXPECT_EQ(Outcome("tostring(camera3p.GetEye()), tostring(camera3p.GetLookAt())"),
              "(-2000, 0, 0) (0, 0, 2000)");
    EXPECT_EQ(Reported(), "");
}

TEST_F(CameraScript, ChannelsActOnlyOnAnActiveThirdPersonCamera) {
    Run("camera3p.SetEye(point(1, 2, 3), 0)");  // no controller: nothing happens
    EXPECT_EQ(Outcome("camera3p.GetEye()"), "");
    Run("camera3p.Activate()");
    Run("camera3p.SetEye(point(100, 200, 300), 0) camera3p.SetLookAt(point(-5, 6), 0) camera3p.SetRoll(45, 0)");
    EXPECT_EQ(Outcome("tostring(camera3p.GetEye()), tostring(camera3p.GetLookAt()), camera3p.GetRoll()"),
              "(100, 200, 300) (-5, 6) 45");
    game.active = std::make_unique<OtherController>();
    Run("camera3p.SetEye(point(7, 7, 7), 0)");
    EXPECT_EQ(Outcome("camera3p.IsActive()"), "false");
    EXPECT_EQ(Outcome("select('#', camera3p.GetEye())"), "0");
    EXPECT_EQ(Outcome("select('#', camera3p.GetRoll())"), "0");
    EXPECT_EQ(Reported(), "");
}

TEST_F(CameraScript, BadArgumentsAreReportedAndChangeNothing) {
    Run("camera3p.Activate() camera3p.SetEye(point(1, 2, 3), 0)");
    for (const char* call : {"camera3p.SetEye(point(9, 9, 9))", "camera3p.SetEye(5, 0)",
                             "camera3p.SetEye(point(9, 9, 9), 0, 1)", "camera3p.SetRoll('x', 0)"}) {
        EXPECT_EQ(Outcome(call), "") << call;
        EXPECT_NE(Reported(), "") << call;
    }
    EXPECT_EQ(Outcome("tostring(camera3p.GetEye()), camera3p.GetRoll()"), "(1, 2, 3) 0");
}

TEST_F(CameraScript, TheTablesAreRegisteredInTheirOrder) {
    for (const char* table : {"camera", "cameraRTS", "cameraFly", "camera3p", "cameraMax"})
        EXPECT_EQ(Outcome(std::string("type(") + table + ")"), "table") << table;
    EXPECT_EQ(Outcome("type(cameraRTS.GetBorder), type(camera3p.GetRollOffset), type(cameraMax.GetPosLookAt)"),
              "function function function");
}

TEST_F(CameraScript, TheCameraTableReadsTheActiveControllersCamera) {
    EXPECT_EQ(Outcome("tostring(camera.GetPos()), camera.IsLocked(), camera.GetYaw()"), "(0, 0) false 0");
    PlaceUnderOther({1, 2, 3}, {1, -8, 3});  // looking along -y
    ExpectResults({
        {"tostring(camera.GetPos())", "(100, 200, 300)"},
        {"tostring(camera.GetEye())", "(100, 200, 300)"},
        {"camera.GetYaw()", "270"},
        {"camera.GetPitch()", "0"},
        {"tostring(camera.GetDirection())", "(0, -1024, 0)"},
        {"camera.GetFovX(), camera.GetFovY()", "0 0"},  // no renderer, no view
    });
    CameraLookAt(game.camera, {0, 0, 10}, {10, 0, 0});  // 45 degrees down
    EXPECT_EQ(Outcome("camera.GetPitch(), camera.GetYaw()"), "45 0");
    Run("camera.Lock()");
    EXPECT_EQ(Outcome("camera.IsLocked()"), "true");
    Run("cameraMax.Activate()");  // the lock passes on to the next controller
    EXPECT_EQ(Outcome("cameraMax.IsActive(), camera.IsLocked()"), "true true");
    Run("camera.Unlock()");
    EXPECT_EQ(Outcome("camera.IsLocked()"), "false");
}

TEST_F(CameraScript, RtsActivateKeepsAnActiveRtsCameraAndAppliesTheTableOnce) {
    PlaceUnderOther({100, 60, 25}, {100, 100, 0});
    Run("zq.RTSCamera = { LookatDist = 30, MinHeight = '12.5', MaxHeight = 80, InvertX = 1, InvertY = 0, UpDownSpeed = 9 }");
    Run("cameraRTS.Activate()");
    EXPECT_EQ(Reported(), "");
    EXPECT_EQ(game.activations, 2);  // made active, then re-activated by SetProperties
    ExpectResults({
        {"cameraRTS.IsActive(), cameraRTS.GetLookatDist()", "true 30"},
        {"cameraRTS.GetHeightInterval()", "1250 8000"},
        // The new LookatDist ahead of the eye, normalised the fast way.
        {"tostring(cameraRTS.GetLookAt())", "(10000, 8996, 0)"},
    });
    EXPECT_TRUE(dynamic_cast<RtsCam*>(game.active.get())->Snapshot().invertX);
    EXPECT_EQ(dynamic_cast<RtsCam*>(game.active.get())->Snapshot().upDownSpeed, 9);
    Run("zq.RTSCamera.LookatDist = 10 cameraRTS.Activate()");
    EXPECT_EQ(game.activations, 2);
    EXPECT_EQ(Outcome("cameraRTS.GetLookatDist()"), "30");
}

TEST_F(CameraScript, SetPropertiesReportsItsTwoMessages) {
    Run("zq.RTSCamera = nil cameraRTS.Activate()");
    EXPECT_NE(Reported().find("'CameraRTS.SetProperties' - table expected as parameter"), std::string::npos);
    Run("zq.RTSCamera = {} cameraRTS.Activate(1)");  // the stray argument reaches SetProperties' count
    EXPECT_EQ(Outcome("cameraRTS.IsActive()"), "true");
    ExpectErrors({
        {"cameraRTS.SetProperties()", "", "Invalid number of arguments for function 'CameraRTS.SetProperties'"},
        {"cameraRTS.SetProperties({}, 1)", "", "Invalid number of arguments for function 'CameraRTS.SetProperties'"},
        {"cameraRTS.SetProperties(5)", "", "'CameraRTS.SetProperties' - table expected as parameter"},
        // Two points use the two-point parser; more arguments the point, point, number one.
        {"cameraRTS.SetCamera(point(1, 2, 3))", "", "2 expected, got 1"},
        {"cameraRTS.SetCamera(point(1, 2, 3), point(1, 2, 3), 5, 6)", "", "3 expected, got 4"},
        {"cameraRTS.SetZoom('x')", "", "'number' expected, got 'string'"},
    });
}

TEST_F(CameraScript, RtsZoomHeightAndCameraFunctions) {
    PlaceUnderOther({100, 60, 25}, {100, 100, 0});
    Run("zq.RTSCamera = {} cameraRTS.Activate()");
    ExpectResults({
        {"cameraRTS.GetHeightInterval()", "2000 7500"},
        {"cameraRTS.GetZoomLimits()", "700 1500"},
        {"cameraRTS.GetRotationRadius()", "10 20"},
        {"cameraRTS.GetHeight(), cameraRTS.GetYaw()", "2500 0"},
        {"cameraRTS.GetBorder()", "15000"},  // const.GameCameraBorder without a terrain
        {"cameraRTS.GetYawRestore(), cameraRTS.IsMoving()", "true false"},
    });
    Run("cameraRTS.SetZoom(1500)");
    EXPECT_EQ(Outcome("cameraRTS.GetZoom()"), "1500");
    Run("cameraRTS.SetZoom(1000, 2000)");
    auto* rts = dynamic_cast<RtsCam*>(game.active.get());
    rts->Update(1.0f);  // unlocked: the timed zoom waits
    EXPECT_EQ(Outcome("cameraRTS.GetZoom(), cameraRTS.IsMoving()"), "1500 true");
    Run("camera.Lock()");
    rts->Update(1.0f);
    EXPECT_EQ(Outcome("cameraRTS.GetZoom()"), "1250");
    Run("cameraRTS.SetCamera(point(1000, 2000, 3000), point(1000, 6000, 0))");
    EXPECT_EQ(Outcome("tostring(cameraRTS.GetPosLookAt())"), "(1000, 2000, 3000)");
    EXPECT_EQ(Outcome("select(2, cameraRTS.GetPosLookAt())"), "(1000, 6000, 0)");
    Run("cameraRTS.SetCameraPrecise(point(100000, 0, 0), point(100000, 500000, 0), 0)");
    EXPECT_EQ(Outcome("tostring(cameraRTS.GetPosLookAt())"), "(100, 0, 0)");
    // Turning by 90 degrees moves the eye from south to west of the look-at, clockwise from above
    // (-4 m is -399 units: x 100 + 0.1, truncated toward zero).
    EXPECT_EQ(Outcome("cameraRTS.GetCameraRotation(90)"), "(-399, 500, 0) (100, 500, 0)");
    Run("cameraRTS.Rotate(90, 0)");
    EXPECT_EQ(Outcome("cameraRTS.GetYaw()"), "90");
    Run("cameraRTS.SetYawRestore(true)");
    EXPECT_EQ(Outcome("tostring(cameraRTS.GetPosLookAt())"), "(100, -3499, 0)");  // LookatDist south
    Run("cameraRTS.SetZoomLimits(500, 3000) cameraRTS.InvertMouse(true, false)");
    EXPECT_EQ(Outcome("cameraRTS.GetZoomLimits()"), "500 3000");
    EXPECT_EQ(Reported(), "");
}

TEST_F(CameraScript, ClassFunctionsFallBackWhileAnotherClassIsActive) {
    Run("cameraMax.Activate()");
    ExpectResults({
        {"cameraRTS.IsActive(), cameraFly.IsActive(), camera3p.IsActive()", "false false false"},
        {"cameraRTS.GetPosLookAt()", "(0, 0) (0, 0)"},
        {"cameraRTS.GetLookAt(), cameraRTS.GetRotateCenter()", "(0, 0) (0, 0)"},
        {"cameraRTS.GetHeightInterval()", "-1 -1"},
        {"cameraRTS.GetZoomLimits()", "1000 1000"},
        {"cameraRTS.GetZoom(), cameraRTS.GetBorder()", "1000 1"},
        {"cameraRTS.GetHeight(), cameraRTS.GetLookatDist(), cameraRTS.GetYaw()", "0 0 0"},
        {"cameraRTS.GetYawRestore(), cameraRTS.IsMoving()", "false false"},
        {"select('#', cameraRTS.GetRotationRadius())", "0"},
        {"select('#', cameraRTS.GetCameraRotation(10))", "0"},
        {"select('#', camera3p.GetYaw())", "0"},
        {"select('#', camera3p.GetEyeOffset())", "0"},
    });
    Run("cameraRTS.SetZoom(2000) cameraRTS.SetCamera(point(1, 2, 3), point(4, 5, 6)) camera3p.SetEye(point(1, 1, 1), 0)");
    EXPECT_EQ(Outcome("cameraMax.IsActive()"), "true");
    Run("cameraRTS.Activate()");
    EXPECT_EQ(Outcome("cameraMax.GetPosLookAt()"), "(0, 0) (0, 0)");
}

TEST_F(CameraScript, MaxAndFlyingCamerasPlaceTheCamera) {
    Run("cameraMax.Activate()");
    Run("cameraMax.SetCameraPrecise(point(100000, 0, 0), point(100000, 100000, 0))");
    EXPECT_FLOAT_EQ(game.camera.eye[0], 1.0f);
    Run("cameraMax.SetCamera(point(0, 0, 0), point(0, 1000, 0), 500)");
    EXPECT_EQ(Outcome("cameraMax.GetPosLookAt()"), "(0, 0, 0) (0, 500, 0)");
    Run("cameraFly.Activate()");
    EXPECT_EQ(Outcome("cameraFly.IsActive(), cameraMax.IsActive()"), "true false");
    Run("cameraFly.SetCamera(point(0, 0, 1000), point(1000, 0, 1000), 99)");
    EXPECT_FLOAT_EQ(game.camera.eye[2], 10.0f);
    EXPECT_NEAR(game.camera.rotation[6], 1.0f, 1e-6f);
    EXPECT_EQ(Reported(), "");
}

// The Max camera asks the scripts' "GetSelection" for the selection it moves to on Z: a game
// without that function, or one whose function fails, gets the call's console error and an empty
// selection (the camera stays); a function answering an empty list is no error.
TEST_F(CameraScript, TheMaxCameraCallsGetSelectionEvenWhenItIsMissing) {
    struct SelectionCase {
        const char* script;
        bool errorLine;
    };
    const SelectionCase cases[] = {
        {"GetSelection = nil", true},
        {"GetSelection = function() error('no selection here') end", true},
        {"GetSelection = function() return {} end", false},
    };
    Run("cameraMax.Activate()");
    Run("cameraMax.SetCameraPrecise(point(100000, 0, 0), point(100000, 100000, 0))");
    auto* max = dynamic_cast<MaxCam*>(game.active.get());
    ASSERT_NE(max, nullptr);
    for (const SelectionCase& c : cases) {
        Run(c.script);
        ClearLines();
        const float eye[3] = {game.camera.eye[0], game.camera.eye[1], game.camera.eye[2]};
        EXPECT_EQ(max->OnKey(QAR::Terminal::KeyEvent{QAR::Terminal::kKeyUp, 90, 0, 0}), 1) << c.script;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(game.camera.eye[k], eye[k]) << c.script;
        bool posted = false;
        for (const std::string& line : Lines()) posted = posted || line.rfind("GetSelection error: ", 0) == 0;
        EXPECT_EQ(posted, c.errorLine) << c.script;
    }
}

TEST_F(CameraScript, ThirdPersonOffsetsPreciseSettersAndAngles) {
    Run("camera3p.Activate()");
    Run("camera3p.SetEye(point(0, 0, 1000), 0) camera3p.SetLookAtPrecise(point(-10000, -10000, 0), 0)");
    ExpectResults({
        {"tostring(camera3p.GetLookAt())", "(-1000, -1000, 0)"},
        {"camera3p.GetYaw(), camera3p.GetPitch()", "-135 35"},
        {"tostring(camera3p.GetEyeOffset())", "(0, 0, 0)"},
    });
    Run("camera3p.SetEyeOffset(point(1, 2, 3), 0) camera3p.SetLookAtOffset(point(4, 5, 6), 0) "
        "camera3p.SetRollOffset(30, 0) camera3p.SetEyePrecise(point(25, 0, 0), 0)");
    ExpectResults({
        {"tostring(camera3p.GetEyeOffset()), tostring(camera3p.GetLookAtOffset())", "(1, 2, 3) (4, 5, 6)"},
        {"camera3p.GetRollOffset(), tostring(camera3p.GetEye())", "30 (2, 0, 0)"},
    });
}

}  // namespace
}  // namespace VYK
