// Camera, screen and pixel functions on the real script state: conversions with a fixed view of
// an engine over the recording device, camera offsets on a circle, the near plane, screenshot and
// pixel requests served by composed frames, and a realm's minimap spots.
#include "VYK/ScriptAPI/luaScreen.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "QAR/crTerminal.h"
#include "ScriptSessionSupport.h"
#include "VYK/World/mapMap.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geSession.h"
#include "ZQ/Device/EngineFixture.h"
#include "ZQ/Device/reVars.h"
#include "support/NativeRoot.h"

namespace {

// Joins the engine fixture and the script session. GoogleTest's own Test class has a Run member as
// well, so the using declaration makes a plain Run in the tests mean the one that executes script
// code.
class Screen : public ZQTest::EngineTest, public ScriptTest::ScriptSession {
protected:
    using ScriptSession::Run;
    // The engine comes up before the script state and goes down after it, so a script function
    // never runs without an engine behind it.
    void SetUp() override {
        EngineTest::SetUp();
        Open();
        VYK::RegisterPointFunctions(L);
        VYK::RegisterScreenFunctions(L);
        // Eye at (10, 20, 5) m looking along +z.
        ZQ::CameraRecord camera = ZQ::MakeCameraRecord();
        camera.eye[0] = 10.0f;
        camera.eye[1] = 20.0f;
        camera.eye[2] = 5.0f;
        engine->UpdateView(camera);
    }
    void TearDown() override {
        Close();
        EngineTest::TearDown();
    }
};

TEST_F(Screen, ConversionsUseTheCurrentView) {
    // The engine works in metres and scripts in centimetres, so the eye at (10, 20, 5) is reported
    // as (1000, 2000, 500).
    EXPECT_EQ(Call("CameraPosLastRenderedFrame()"), "(1000, 2000, 500)");
    // Behind the eye, and straight ahead at the centre of the screen.
    EXPECT_EQ(Call("GameToScreen(point(1000, 2000, 0))"), "false");
    const int32_t w = QAR::Terminal::GetScreenWidth(), h = QAR::Terminal::GetScreenHeight();
    // The expected pixels below are fractions of the screen size, so a size of zero would make the
    // comparisons meaningless.
    ASSERT_GT(w, 0);
    ASSERT_GT(h, 0);
    // The point shares x and y with the eye and lies further along z, at 1500 against 500. It is
    // therefore on the view axis and lands on the centre pixel.
    EXPECT_EQ(Call("GameToScreen(point(1000, 2000, 1500))"), "(" + std::to_string(w / 2) + ", " + std::to_string(h / 2) + ")");
    // The same pixel twice gives the same point, on the ray that projects back onto the pixel.
    const std::string pixel = "point(" + std::to_string(w / 4) + ", " + std::to_string(h / 3) + ")";
    EXPECT_EQ(Call("ScreenToGame(" + pixel + ") == ScreenToGame(" + pixel + ")"), "true");
    // Centimetres lose a little on the way: within a pixel.
    int32_t x = -1, y = -1;
    ASSERT_EQ(std::sscanf(Call("GameToScreen(ScreenToGame(" + pixel + "))").c_str(), "(%d, %d)", &x, &y), 2);
    EXPECT_LE(std::abs(x - w / 4), 1);
    EXPECT_LE(std::abs(y - h / 3), 1);
    // From another eye with the view's direction: ahead of it, or behind it.
    EXPECT_EQ(Call("GameToCamera(point(1000, 2000, 1500), point(1000, 2000, 500), point(0, 0))"),
              "(" + std::to_string(w / 2) + ", " + std::to_string(h / 2) + ")");
    // With the eye moved to z = 2500 and still looking along +z, the point at 1500 is behind it,
    // so the answer is false and not a mirrored pixel.
    EXPECT_EQ(Call("GameToCamera(point(1000, 2000, 1500), point(1000, 2000, 2500), point(0, 0))"), "false");
    EXPECT_EQ(Reported(), "");
}

TEST_F(Screen, ArgumentErrorsAreReported) {
    const struct {
        const char* call;
        const char* reported;
    } cases[] = {
        {"GameToScreen(5)", "'point' expected"},
        {"ScreenToGame()", "Invalid number of arguments - 1 expected, got 0"},
        {"GameToCamera(point(0, 0), point(0, 0))", "Invalid number of arguments - 3 expected, got 2"},
        {"GetCameraLH(90)", "Invalid number of arguments - 2 expected, got 1"},
        {"SetCameraOffset('a', 1)", "'number' expected"},
        {"RequestPixel(1)", "Invalid number of arguments - 2 expected, got 1"},
    };
    // A refused call returns nothing and leaves its reason in the report. The text is searched for
    // and not compared whole, because the report may hold more around it.
    for (const auto& c : cases) {
        EXPECT_EQ(Call(c.call), "") << c.call;
        EXPECT_NE(Reported().find(c.reported), std::string::npos) << c.call;
    }
}

TEST_F(Screen, CameraOffsetsOnACircle) {
    const struct {
        const char* call;
        const char* result;
    } cases[] = {
        {"GetCameraLH(90, 1000)", "0 1000"},
        {"GetCameraLH(180, 1000)", "-1000 0"},
        {"GetCameraLH(0, 500)", "500 0"},
        {"GetCameraLH(270, 1000)", "0 -1000"},
        // 2896 / 4096 of ten million: the product needs more than 32 bits.
        {"GetCameraLH(45, 10000000)", "7070312 7070312"},
    };
    // The first result follows the cosine of the angle in degrees and the second the sine. For 45
    // degrees the product is 10000000 * 2896 = 28960000000, and dividing by 4096 gives 7070312.5,
    // cut to 7070312.
    for (const auto& c : cases) EXPECT_EQ(Call(c.call), c.result) << c.call;
}

TEST_F(Screen, TheOffsetShiftsTheProjectionByPartsOfAPixel) {
    const int32_t w = QAR::Terminal::GetScreenWidth(), h = QAR::Terminal::GetScreenHeight();
    Run("SetCameraOffset(256, -512)");
    // Offsets count in 512ths of a pixel and are stored as a share of the screen. 256 is half a
    // pixel of the width, and -512 is one whole pixel of the height in the negative direction.
    EXPECT_FLOAT_EQ(engine->GetCameraView().offsetX, 256.0f / (float(w) * 512.0f));
    EXPECT_FLOAT_EQ(engine->GetCameraView().offsetY, -512.0f / (float(h) * 512.0f));
    EXPECT_EQ(Reported(), "");
}

TEST_F(Screen, TheNearPlaneInGameUnits) {
    EXPECT_EQ(Call("GetNearZInGameUnits()"), "100");
    // The near plane is a global variable shared with other tests, so its value is kept here and
    // put back at the end.
    const float near = ZQ::Vars::zq_NearZ.Get();
    ZQ::Vars::zq_NearZ.Set(0.257f);
    // 0.257 m is 25.7 cm, and the fraction is dropped, not rounded.
    EXPECT_EQ(Call("GetNearZInGameUnits()"), "25");
    ZQ::Vars::zq_NearZ.Set(near);
}

TEST_F(Screen, AScreenshotIsPendingUntilAFrameWritesIt) {
    EXPECT_EQ(Call("WriteScreenshot('shot.tga', 32)"), "");
    EXPECT_NE(Reported().find("Invalid number of arguments - 3 expected, got 2"), std::string::npos);
    EXPECT_FALSE(ZQ::IsScreenshotRequestPending()) << "a refused call asks for nothing";
    // "Written" means that no request is open, so the answer is also true before the first
    // screenshot.
    EXPECT_EQ(Call("ScreenshotWritten()"), "true");
    // The temporary root has to exist before the request is made and served, so that the file
    // lands in it and can be read back.
    TestSupport::ScopedNativeRoot root;
    Run("WriteScreenshot('shot.tga')");
    EXPECT_EQ(Call("ScreenshotWritten()"), "false");
    BuildOnOtherThread();
    // Rendering the frame serves the request. Until then the script call has merely recorded it.
    engine->Render();
    EXPECT_EQ(Call("ScreenshotWritten()"), "true");
    EXPECT_FALSE(root.dir.Read("shot.tga").empty());
    EXPECT_EQ(Reported(), "");
}

TEST_F(Screen, APixelIsReturnedAfterTheNextComposedFrame) {
    Run("RequestPixel(1, 1)");
    EXPECT_EQ(Call("ReturnPixel()"), "") << "pending";
    BuildOnOtherThread();
    engine->Render();
    const std::string colour = Call("ReturnPixel()");
    EXPECT_FALSE(colour.empty());
    // A second read still gets a number, so returning the colour does not use it up.
    EXPECT_EQ(Call("type(ReturnPixel())"), "number");
}

// A realm of the test's own map: the spot grows the minimap's dirty box to the point plus one.
class ScreenMinimap : public ScriptTest::HostState {
protected:
    // The map factory ignores the size it is asked for and makes a 3200 by 3200 map. It must be
    // installed before SetRealm, which creates the realm's map, and the session is published once
    // that map is known to exist.
    void SetUp() override {
        HostState::SetUp();
        VYK::RegisterPointFunctions(L);
        VYK::RegisterScreenFunctions(L);
        VYK::RealmServices services;
        services.createMap = [](const QAR::Point&, int32_t) -> VYK::IMap* {
            auto* map = new VYK::CMap();
            map->Init(QAR::Point{3200, 3200, QAR::NoZ}, 4);
            return map;
        };
        VYK::SetRealmServices(services);
        for (const char* name : {"isle.terrain", "isle.type", "isle.grid.land", "isle.grid.watr", "isle.grid.gate",
                                 "isle.grid.road"})
            native.dir.Write(std::string("realm/") + name, "x");
        ASSERT_TRUE(session.SetRealm(new VYK::Realm("realm")));
        ASSERT_NE(session.GetRealm()->GetMap(), nullptr);
        VYK::SetGameSession(&session);
    }
    // The global pointer is cleared first, so script functions can no longer reach the realm while
    // it is being ended. The services are reset last, after the realm that used them is gone.
    void TearDown() override {
        VYK::SetGameSession(nullptr);
        EXPECT_TRUE(session.DoneRealm());
        VYK::SetRealmServices(VYK::RealmServices());
        HostState::TearDown();
    }
    TestSupport::ScopedNativeRoot native;
    VYK::GameSession session;
};

TEST_F(ScreenMinimap, ASpotGrowsTheDirtyBoxAndANumberChangesNothing) {
    VYK::IMap* map = session.GetRealm()->GetMap();
    QAR::Box box;
    (void)map->TakeMinimapDirtyBox(box);  // whatever the realm's start left
    Run("InvalidateMinimap(5)");
    EXPECT_NE(Reported().find("'point' expected"), std::string::npos);
    // Shows two things: the refused number marked nothing, and the earlier take emptied the box,
    // since a leftover would be returned here.
    EXPECT_FALSE(map->TakeMinimapDirtyBox(box)) << "unchanged";
    Run("InvalidateMinimap(point(100, 200)) InvalidateMinimap(point(300, 50))");
    ASSERT_TRUE(map->TakeMinimapDirtyBox(box));
    // The box is the union of both points. The minimum per axis is (100, 50), and the maximum
    // (300, 200) has one added on each axis because the upper edge is exclusive.
    EXPECT_EQ(box.min.x, 100);
    EXPECT_EQ(box.min.y, 50);
    EXPECT_EQ(box.max.x, 301);
    EXPECT_EQ(box.max.y, 201);
    EXPECT_EQ(Reported(), "");
}

}  // namespace
