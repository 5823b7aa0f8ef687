// camera3p: activation through the Game's controller hooks, the channel functions only while a
// third-person camera is active, and argument errors reported without a change.
#include "VYK/ScriptAPI/luaCamera.h"

#include <gtest/gtest.h>

#include <memory>

#include "ScriptAPI/PointScriptSupport.h"
#include "VYK/UI/uiThirdPersonCam.h"

namespace VYK {
namespace {

// The Game's side of activation: the new controller replaces (and deletes) the old one and is
// attached to the camera.
struct FakeGame {
    std::unique_ptr<FrameController> active;
    CameraRecord camera = MakeCameraRecord();
    int activations = 0;
};
FakeGame* g_game = nullptr;

class OtherController final : public FrameController {
public:
    void Activate() override {}
    void Deactivate() override {}
    void Update(float) override {}
    bool IsLocked() const override { return false; }
    void Lock() override {}
    void Unlock() override {}
};

class CameraScript : public ScriptTest::PointScript {
protected:
    void SetUp() override {
        PointScript::SetUp();
        g_game = &game;
        CameraHost host;
        host.active = [] { return g_game->active.get(); };
        host.activate = [](FrameController* controller) {
            ++g_game->activations;
            if (controller != g_game->active.get()) g_game->active.reset(controller);
            controller->camera = &g_game->camera;
        };
        SetCameraHost(host);
        RegisterCameraLibraries(L);
        lua_settop(L, 0);
    }
    void TearDown() override {
        SetCameraHost(CameraHost{});
        g_game = nullptr;
        PointScript::TearDown();
    }

    FakeGame game;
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

}  // namespace
}  // namespace VYK
