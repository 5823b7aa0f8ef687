// Camera tests: a fake window, keys, pads, map and clocks behind the camera host, and a camera
// record to attach a controller to. Each test sets what its case needs; TearDown puts the host and
// the variables the cameras read back.
#pragma once

#include <gtest/gtest.h>

#include <set>

#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/UI/uiFrameController.h"
#include "VYK/UI/uiMaxCam.h"
#include "VYK/UI/uiRtsCam.h"

namespace CameraTest {

// The whole outside world of a camera test as plain values. The host functions read and write it
// through g_desk, so a test changes a field and the camera sees it at its next query.
struct FakeDesk {
    bool active = true;
    std::set<int32_t> keys;
    uint32_t buttons = 0;
    float cx = 0, cy = 0;          // the cursor, normalised
    int32_t clientX = 400, clientY = 300;  // the cursor, client pixels
    bool cursorShown = true;
    bool pads = false;
    Pad::PadState pad[4];
    bool map = false;
    int32_t mapW = 0, mapH = 0, ground = 0, visible = 0;
    int32_t gameTime = 0, realTime = 0;
};
// The host's functions capture nothing and reach the desk through this pointer without a null
// check, so they may run only while a fixture has it set.
inline FakeDesk* g_desk = nullptr;

inline VYK::CameraHost FakeHost() {
    VYK::CameraHost host;
    VYK::CameraInput& in = host.input;
    in.windowActive = [] { return g_desk->active; };
    // A held key answers with both the high and the low bit of a 16-bit key state set.
    in.keyState = [](int32_t key) { return int32_t(g_desk->keys.count(key) ? 0x8001 : 0); };
    in.mouseButtons = [] { return g_desk->buttons; };
    in.cursorNormalized = [](float& x, float& y) { x = g_desk->cx, y = g_desk->cy; };
    in.setCursorNormalized = [](float x, float y) { g_desk->cx = x, g_desk->cy = y; };
    in.cursorClient = [](int32_t& x, int32_t& y) { x = g_desk->clientX, y = g_desk->clientY; };
    in.setCursorClient = [](int32_t x, int32_t y) { g_desk->clientX = x, g_desk->clientY = y; };
    // The middle of the 800 by 600 window is (400, 300), or 0, 0 normalised. Both forms are set
    // here because the separate setters change just their own.
    in.centerCursor = [] { g_desk->clientX = 400, g_desk->clientY = 300, g_desk->cx = g_desk->cy = 0; };
    in.showCursor = [](bool shown) { g_desk->cursorShown = shown; };
    in.clientSize = [](int32_t& w, int32_t& h) { w = 800, h = 600; };
    in.screenSize = [](int32_t& w, int32_t& h) { w = 800, h = 600; };
    in.hasPads = [] { return g_desk->pads; };
    in.padCount = [] { return 4; };
    in.padConnected = [](int) { return true; };
    // Each pad counts as connected and readable, so pads is the switch for a test without any; the
    // index must be 0 to 3.
    in.padState = [](int pad, Pad::PadState& out) {
        out = g_desk->pad[pad];
        return true;
    };
    in.padTriggerThreshold = [] { return uint8_t(30); };
    VYK::CameraWorld& world = host.world;
    // The size is written even when there is no map; the return value alone tells whether it
    // counts.
    world.mapSize = [](int32_t& w, int32_t& h) {
        w = g_desk->mapW, h = g_desk->mapH;
        return g_desk->map;
    };
    world.groundHeight = [](int32_t, int32_t) { return g_desk->ground; };
    world.visibleHeight = [](int32_t, int32_t) { return g_desk->visible; };
    world.gameTime = [] { return g_desk->gameTime; };
    world.realTime = [] { return g_desk->realTime; };
    return host;
}

class CameraFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The desk comes first, so that the host never exists without it. The wheel, steering pads
        // and MaxCam input are static and would carry over from an earlier test.
        g_desk = &desk;
        VYK::SetCameraHost(FakeHost());
        VYK::RtsCam::Wheel().store(0);
        VYK::RtsCam::ResetSteeringPads();
        VYK::MaxCam::ResetInput();
    }
    void TearDown() override {
        // The empty host goes in before the pointer is cleared, so no fake function is left to
        // read a null desk.
        VYK::SetCameraHost(VYK::CameraHost{});
        g_desk = nullptr;
        VYK::Vars::zq_CameraRTSZoomingMode.Set(0);
        VYK::Vars::zq_ClassicViewCamera.Set(0);
        VYK::Vars::zq_FovAngle.Set(90.0f);
        // Comes after Set, so that putting the default back doesn't itself count as a change.
        VYK::Vars::zq_FovAngle.ClearChanged();
        VYK::RtsCam::Wheel().store(0);
    }

    // The camera at eye, looking at target (metres).
    void Place(const VYK::Vec3& eye, const VYK::Vec3& target) { VYK::CameraLookAt(record, eye, target); }
    VYK::Vec3 Forward() const { return VYK::CameraForward(record); }
    VYK::Vec3 Position() const { return VYK::CameraPosition(record); }

    FakeDesk desk;
    // A test points a controller's camera at this record, then reads the result through Forward
    // and Position.
    VYK::CameraRecord record = VYK::MakeCameraRecord();
};

}  // namespace CameraTest
