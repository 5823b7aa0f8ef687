// The camera tables. Class tables act only while the active controller is of their class: setters
// do nothing then and getters give their fallback. Points are world units (precise forms finer),
// angles whole degrees, times milliseconds.
#include "VYK/ScriptAPI/luaCamera.h"

#include <cmath>
#include <vector>

#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trSample.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/Script/luaVars.h"
#include "VYK/UI/uiFlyingCam.h"
#include "VYK/UI/uiMaxCam.h"
#include "VYK/UI/uiRtsCam.h"
#include "VYK/UI/uiThirdPersonCam.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geSession.h"
#include "ZQ/Frame/zqEngine.h"
#include "ZQ/Mesh/reGameRenderObj.h"

namespace VYK {

namespace {

// Multiplying turns radians into degrees, and dividing by it turns script degrees back into
// radians, as RtsRotate does.
constexpr double kCameraDegrees = 180.0 / 3.14159265358979323846;
// The answer of point getters when there is no camera to read: the origin, marked as having no z.
const QAR::Point kNoCameraPoint{0, 0, QAR::NoZ};

// The host's hook may be unset, for example before a game installs one, so callers must expect
// null.
FrameController* ActiveController() {
    const CameraHost& host = GetCameraHost();
    return host.active ? host.active() : nullptr;
}

template <class T>
T* ActiveOf() {
    // The cast yields null both when nothing is active and when another kind of controller is, so
    // one test covers both cases.
    return dynamic_cast<T*>(ActiveController());
}

// Makes a new controller active; the Game owns it from here.
void MakeActive(FrameController* controller) {
    // Without an activate hook the controller is deleted on the spot, so the pointer may be dead
    // after this call. Code that goes on to set up a new controller first checks that it really
    // became the active one.
    const CameraHost& host = GetCameraHost();
    if (host.activate) host.activate(controller);
    else delete controller;
}

QAR::Point CameraPoint(const Vec3& metres) {
    return {MetresToUnits(metres.x), MetresToUnits(metres.y), MetresToUnits(metres.z)};
}

int PushCameraPoints(lua_State* L, const QAR::Point& a, const QAR::Point& b) {
    PushPointResult(L, a);
    PushPointResult(L, b);
    return 2;
}

int PushCameraIntegers(lua_State* L, int32_t a, int32_t b) {
    PushInteger(L, a);
    PushInteger(L, b);
    return 2;
}

// Truncated degrees brought into 0..359.
int32_t WrapCameraDegrees(double radians) {
    // The remainder keeps the sign of its operand in C++, so negative angles need a full turn
    // added. An angle of -28.6 degrees is cut to -28 and comes out as 332.
    const int32_t e = QAR::SaturateToInt32(radians * kCameraDegrees);
    return e < 0 ? e % 360 + 360 : e % 360;
}

// The eye and look-at of the three SetCamera families: two points, or two points and a time.
bool ParseCameraArgs(lua_State* L, QAR::Point*& eye, QAR::Point*& lookAt, int32_t& ms) {
    // The two-point form leaves the time at 0, which setters with a transition receive as no
    // duration.
    ms = 0;
    // Fewer than two arguments are also measured against the two-point form, and more than three
    // against the timed one, so a wrong count fails in the nearer form.
    if (lua_gettop(L) <= 2) return Parsed(LuaParams<QAR::Point, QAR::Point>::Parse(L, eye, lookAt));
    return Parsed(LuaParams<QAR::Point, QAR::Point, int>::Parse(L, eye, lookAt, ms));
}

// ---- camera -------------------------------------------------------------------------------------

int CameraGetPos(lua_State* L) {
    // The position comes from the camera record of the active controller, whatever its class, and
    // not from a controller's own eye field. cameraRTS.GetPos shares this function.
    const FrameController* active = ActiveController();
    if (!active || !active->camera) return PushPointResult(L, kNoCameraPoint);
    return PushPointResult(L, CameraPoint(CameraPosition(*active->camera)));
}

int CameraLock(lua_State*) {
    if (FrameController* active = ActiveController()) active->Lock();
    return 0;
}

int CameraUnlock(lua_State*) {
    if (FrameController* active = ActiveController()) active->Unlock();
    return 0;
}

int CameraIsLocked(lua_State* L) {
    const FrameController* active = ActiveController();
    // With no active controller the answer is false, the same as for an unlocked one.
    return PushBoolean(L, active && active->IsLocked());
}

const CameraRecord* ActiveCamera() {
    const FrameController* active = ActiveController();
    return active ? active->camera : nullptr;
}

int CameraGetYaw(lua_State* L) {
    const CameraRecord* c = ActiveCamera();
    if (!c) return PushInteger(L, 0);
    const Vec3 f = CameraForward(*c);
    // The angle is measured from the x axis toward the y axis, so a forward of (0, 1) gives 90.
    // RtsGetYaw uses another zero direction and does not wrap, so the two values are not
    // interchangeable.
    return PushInteger(L, WrapCameraDegrees(std::atan2(double(f.y), double(f.x))));
}

int CameraGetPitch(lua_State* L) {
    const CameraRecord* c = ActiveCamera();
    if (!c) return PushInteger(L, 0);
    const Vec3 f = CameraForward(*c);
    // z is negated so that looking down is positive: a forward of (1, 0, -1) gives 45. Looking up
    // by the same amount gives -45, which is wrapped to 315, so scripts must not expect negative
    // pitches.
    return PushInteger(L, WrapCameraDegrees(std::atan2(-double(f.z), std::sqrt(double(f.x) * f.x + double(f.y) * f.y))));
}

int CameraGetDirection(lua_State* L) {
    const CameraRecord* c = ActiveCamera();
    if (!c) return PushPointResult(L, QAR::Point{0, 0, 0});
    const Vec3 f = CameraForward(*c);
    const double length = std::sqrt(double(f.x) * f.x + double(f.y) * f.y + double(f.z) * f.z);
    // The direction is scaled to a length of 1024 so that it survives whole-number coordinates:
    // (0, 0.6, -0.8) becomes (0, 614, -819). A zero vector stays zero and does not divide by its
    // length.
    const double k = length > 0 ? 1024.0 / length : 0.0;
    return PushPointResult(L, {QAR::SaturateToInt32(f.x * k), QAR::SaturateToInt32(f.y * k), QAR::SaturateToInt32(f.z * k)});
}

template <bool kHorizontal>
int CameraGetFov(lua_State* L) {
    const ZQ::Engine* engine = ZQ::GetEngine();
    if (!engine) return PushInteger(L, 0);
    const ZQ::View& view = engine->GetCameraView();
    // The field of view comes from the engine's view and not from the active controller, so it is
    // answered even when no controller is active.
    return PushInteger(L, QAR::SaturateToInt32((kHorizontal ? view.fovX : view.fovY) * kCameraDegrees));
}

const luaL_Reg kCameraFunctions[] = {
    {"GetPos", CameraGetPos},         {"GetEye", CameraGetPos},          {"Lock", CameraLock},
    {"Unlock", CameraUnlock},         {"IsLocked", CameraIsLocked},      {"GetYaw", CameraGetYaw},
    {"GetPitch", CameraGetPitch},     {"GetDirection", CameraGetDirection}, {"GetFovX", CameraGetFov<true>},
    {"GetFovY", CameraGetFov<false>}, {nullptr, nullptr},
};

// ---- cameraRTS ----------------------------------------------------------------------------------

int RtsSetProperties(lua_State* L);

int RtsActivate(lua_State* L) {
    auto* made = new RtsCam();
    const FrameController* active = ActiveController();
    // An RTS camera that is already active stays in charge: the new one is dropped and the
    // configured properties are not applied again. The cast is there because GetClassID is not
    // const.
    if (active && const_cast<FrameController*>(active)->GetClassID() == RtsCam::kClassId) {
        delete made;
        return 0;
    }
    MakeActive(made);
    // The start settings come from the script table zq.RTSCamera. If zq is not a table a nil takes
    // its place, and RtsSetProperties then reports that a table was expected.
    lua_getglobal(L, "zq");
    if (lua_istable(L, -1)) lua_getfield(L, -1, "RTSCamera");
    else lua_pushnil(L);
    // Dropping zq leaves the settings as the one stack entry, which is what RtsSetProperties
    // demands at index 1. Arguments given to Activate would stay below it and make the count fail,
    // though the camera is active by then.
    lua_remove(L, -2);
    return RtsSetProperties(L);
}

int RtsIsActive(lua_State* L) { return PushBoolean(L, ActiveOf<RtsCam>() != nullptr); }

// A field of the table at index 1 on top of the stack when it is a number; false (nothing pushed)
// otherwise.
bool RtsNumberField(lua_State* L, const char* name, float& out) {
    lua_getfield(L, 1, name);
    // The type must be number itself, so a numeric string does not count. The value is copied out
    // and popped on both paths, which keeps the stack level, and out keeps its old value on
    // failure.
    const bool ok = lua_type(L, -1) == LUA_TNUMBER;
    if (ok) out = float(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return ok;
}

bool RtsNumberPair(lua_State* L, const char* a, const char* b, float& x, float& y) {
    // Both fields are read into locals first, so a table with just one of them changes neither x
    // nor y.
    float first = 0, second = 0;
    if (!RtsNumberField(L, a, first) || !RtsNumberField(L, b, second)) return false;
    x = first;
    y = second;
    return true;
}

bool RtsFloatField(lua_State* L, const char* name, float& out) {
    lua_getfield(L, 1, name);
    // This accepts whatever LuaToFloat can convert, which is looser than RtsNumberField. Nil is
    // ruled out first so that an absent field counts as missing.
    const bool ok = !lua_isnil(L, -1) && LuaToFloat(L, -1, out);
    lua_pop(L, 1);
    return ok;
}

// Each setting is optional, and paired settings are applied only when both are present. a and b
// are reused throughout; an edit runs only after the reads in its own condition succeeded, so no
// value leaks from one setting to the next.
void ApplyRtsTable(lua_State* L, RtsCam& cam) {
    float a = 0, b = 0;
    if (RtsFloatField(L, "MinHeight", a) && RtsFloatField(L, "MaxHeight", b))
        cam.Edit([&](RtsFields& f) { f.minHeight = a, f.maxHeight = b; });
    // The switches are numbers here, with any non-zero value meaning on. A Lua boolean is not a
    // number and leaves the setting as it was; RtsInvertMouse is the form that takes booleans.
    if (RtsNumberPair(L, "InvertX", "InvertY", a, b)) cam.Edit([&](RtsFields& f) { f.invertX = a != 0, f.invertY = b != 0; });
    if (RtsNumberField(L, "HeightInertia", a)) cam.Edit([&](RtsFields& f) { f.heightInertia = a; });
    if (RtsNumberPair(L, "MoveSpeedNormal", "MoveSpeedFast", a, b))
        cam.Edit([&](RtsFields& f) { f.moveSpeedNormal = a, f.moveSpeedFast = b; });
    if (RtsNumberField(L, "RotateSpeed", a)) cam.Edit([&](RtsFields& f) { f.rotateSpeed = a; });
    // This and CameraYawRestore go through the camera's own setters, while the other settings are
    // written straight into the fields.
    if (RtsNumberField(L, "LookatDist", a)) cam.SetLookatDist(a);
    if (RtsNumberPair(L, "LowRotationRadius", "HighRotationRadius", a, b))
        cam.Edit([&](RtsFields& f) { f.lowRotationRadius = a, f.highRotationRadius = b; });
    if (RtsNumberField(L, "CameraYawRestore", a)) cam.SetYawRestore(a != 0);
    if (RtsNumberField(L, "UpDownSpeed", a)) cam.Edit([&](RtsFields& f) { f.upDownSpeed = QAR::SaturateToInt32(a); });
    // Scripts give zoom in thousandths: 1500 is stored as 1.5. RtsSetZoomLimits and
    // RtsGetZoomLimits use the same scale.
    if (RtsNumberPair(L, "MinZoom", "MaxZoom", a, b))
        cam.Edit([&](RtsFields& f) { f.minZoom = a * 0.001f, f.maxZoom = b * 0.001f; });
}

int RtsSetProperties(lua_State* L) {
    if (lua_gettop(L) != 1) {
        ReportLuaError(L, "Invalid number of arguments for function 'CameraRTS.SetProperties'", 1);
        return 0;
    }
    if (!lua_istable(L, 1)) {
        ReportLuaError(L, "'CameraRTS.SetProperties' - table expected as parameter", 1);
        return 0;
    }
    // The arguments are checked before the camera, so a malformed call is reported even while
    // another controller is active, and a valid one then does nothing.
    RtsCam* cam = ActiveOf<RtsCam>();
    if (!cam) return 0;
    // The fields go in before the re-activation, so that the camera restarts with the new settings
    // in place.
    ApplyRtsTable(L, *cam);
    MakeActive(cam);  // re-activation: eye, look-at and height from the camera again
    return 0;
}

int RtsPrepareUnlocking(lua_State* L) {
    int32_t ms = 0;
    if (!Parsed(LuaParams<int>::Parse(L, ms))) return 0;
    // Script times are milliseconds and the camera works in seconds: 250 becomes 0.25.
    if (RtsCam* cam = ActiveOf<RtsCam>()) cam->PrepareUnlocking(float(ms) * 0.001f);
    return 0;
}

int RtsSetYawRestore(lua_State* L) {
    bool on = false;
    if (!Parsed(LuaParams<bool>::Parse(L, on))) return 0;
    if (RtsCam* cam = ActiveOf<RtsCam>()) cam->SetYawRestore(on);
    return 0;
}

int RtsGetYawRestore(lua_State* L) {
    const RtsCam* cam = ActiveOf<RtsCam>();
    return PushBoolean(L, cam && cam->Snapshot().yawRestore);
}

int RtsIsMoving(lua_State* L) {
    const RtsCam* cam = ActiveOf<RtsCam>();
    return PushBoolean(L, cam && cam->IsMoving());
}

template <bool kPrecise>
int RtsSetCamera(lua_State* L) {
    QAR::Point *eye = nullptr, *lookAt = nullptr;
    int32_t ms = 0;
    if (!ParseCameraArgs(L, eye, lookAt, ms)) return 0;
    // The points are passed on in script units together with kPrecise, which tells the camera
    // which scale they use. Max cameras differ here: MaxSetCamera converts to metres itself.
    if (RtsCam* cam = ActiveOf<RtsCam>()) cam->SetPosLookAt(*eye, *lookAt, float(ms) * 0.001f, kPrecise);
    return 0;
}

int RtsGetPosLookAt(lua_State* L) {
    const RtsCam* cam = ActiveOf<RtsCam>();
    if (!cam) return PushCameraPoints(L, kNoCameraPoint, kNoCameraPoint);
    // One snapshot supplies both points, so they belong to the same state of the camera. Reading
    // the fields one by one could mix two states.
    const RtsFields f = cam->Snapshot();
    return PushCameraPoints(L, CameraPoint(f.eye), CameraPoint(f.lookAt));
}

int RtsGetFramePosLookAt(lua_State* L) {
    const FrameController* active = ActiveController();
    const RtsCam* cam = dynamic_cast<const RtsCam*>(active);
    const RtsFields f = cam ? cam->Snapshot() : RtsFields{};
    // The eye is taken from the camera record when there is one, and from the RTS fields
    // otherwise. With another controller active the script still gets that controller's eye, but
    // the look-at has no z and sits at the origin.
    const QAR::Point eye = active && active->camera ? CameraPoint(CameraPosition(*active->camera))
                           : cam                    ? CameraPoint(f.eye)
                                                    : kNoCameraPoint;
    return PushCameraPoints(L, eye, cam ? CameraPoint(f.lookAt) : kNoCameraPoint);
}

int RtsGetLookAt(lua_State* L) {
    const RtsCam* cam = ActiveOf<RtsCam>();
    return PushPointResult(L, cam ? CameraPoint(cam->Snapshot().lookAt) : kNoCameraPoint);
}

int RtsGetRotationRadius(lua_State* L) {
    const RtsCam* cam = ActiveOf<RtsCam>();
    if (!cam) return 0;
    const RtsFields f = cam->Snapshot();
    return PushCameraIntegers(L, QAR::SaturateToInt32(f.lowRotationRadius), QAR::SaturateToInt32(f.highRotationRadius));
}

int RtsInvertMouse(lua_State* L) {
    bool x = false, y = false;
    if (!Parsed(LuaParams<bool, bool>::Parse(L, x, y))) return 0;
    if (RtsCam* cam = ActiveOf<RtsCam>()) cam->Edit([&](RtsFields& f) { f.invertX = x, f.invertY = y; });
    return 0;
}

int RtsGetHeightInterval(lua_State* L) {
    const RtsCam* cam = ActiveOf<RtsCam>();
    // -1 for both ends marks an inactive camera. Otherwise the limits are scaled by 100, so 12.5
    // is reported as 1250.
    if (!cam) return PushCameraIntegers(L, -1, -1);
    const RtsFields f = cam->Snapshot();
    return PushCameraIntegers(L, QAR::SaturateToInt32(f.minHeight * 100.0f), QAR::SaturateToInt32(f.maxHeight * 100.0f));
}

int RtsGetHeight(lua_State* L) {
    const RtsCam* cam = ActiveOf<RtsCam>();
    if (!cam) return PushInteger(L, 0);
    const RtsFields f = cam->Snapshot();
    // This is how far the eye stands above the look-at point, not above the ground. Each z is
    // converted before subtracting, so the result agrees with the points RtsGetPosLookAt returns.
    return PushInteger(L, MetresToUnits(f.eye.z) - MetresToUnits(f.lookAt.z));
}

int RtsGetLookatDist(lua_State* L) {
    const RtsCam* cam = ActiveOf<RtsCam>();
    return PushInteger(L, cam ? QAR::SaturateToInt32(cam->Snapshot().lookatDist) : 0);
}

int RtsGetYaw(lua_State* L) {
    const RtsCam* cam = ActiveOf<RtsCam>();
    if (!cam) return PushInteger(L, 0);
    const RtsFields f = cam->Snapshot();
    const QAR::Point eye = CameraPoint(f.eye), at = CameraPoint(f.lookAt);
    // x comes first in atan2, so 0 points along y and the angle grows toward x. The result is not
    // wrapped and can be negative: looking along negative x gives -90, where camera.GetYaw gives
    // 180.
    return PushInteger(L, QAR::SaturateToInt32(std::atan2(double(at.x) - eye.x, double(at.y) - eye.y) * kCameraDegrees));
}

int RtsRotate(lua_State* L) {
    int32_t degrees = 0, ms = 0;
    if (!Parsed(LuaParams<int, int>::Parse(L, degrees, ms))) return 0;
    if (RtsCam* cam = ActiveOf<RtsCam>()) cam->Rotate(float(degrees / kCameraDegrees), float(ms) * 0.001f);
    return 0;
}

int RtsGetCameraRotation(lua_State* L) {
    int32_t degrees = 0;
    if (!Parsed(LuaParams<int>::Parse(L, degrees))) return 0;
    const RtsCam* cam = ActiveOf<RtsCam>();
    if (!cam) return 0;
    Vec3 eye, lookAt;
    // The camera is const here and the turned eye and look-at come back through the two locals, so
    // a script can ask for a rotation without performing it.
    cam->GetRotated(float(degrees / kCameraDegrees), eye, lookAt);
    return PushCameraPoints(L, CameraPoint(eye), CameraPoint(lookAt));
}

int RtsReloadKeys(lua_State*) {
    if (RtsCam* cam = ActiveOf<RtsCam>()) cam->ReloadKeys();
    return 0;
}

int RtsSetZoomLimits(lua_State* L) {
    int32_t low = 0, high = 0;
    if (!Parsed(LuaParams<int, int>::Parse(L, low, high))) return 0;
    if (RtsCam* cam = ActiveOf<RtsCam>())
        cam->Edit([&](RtsFields& f) { f.minZoom = float(low) * 0.001f, f.maxZoom = float(high) * 0.001f; });
    return 0;
}

int RtsGetZoomLimits(lua_State* L) {
    const RtsCam* cam = ActiveOf<RtsCam>();
    // 1000 stands for a zoom of 1.0 in the script's thousandths, so an inactive camera reports
    // neutral limits. RtsGetZoom falls back to the same value.
    if (!cam) return PushCameraIntegers(L, 1000, 1000);
    const RtsFields f = cam->Snapshot();
    return PushCameraIntegers(L, QAR::SaturateToInt32(f.minZoom * 1000.0f), QAR::SaturateToInt32(f.maxZoom * 1000.0f));
}

int RtsGetZoom(lua_State* L) {
    const RtsCam* cam = ActiveOf<RtsCam>();
    return PushInteger(L, cam ? QAR::SaturateToInt32(cam->Snapshot().zoom * 1000.0f) : 1000);
}

int RtsSetZoom(lua_State* L) {
    int32_t zoom = 0, ms = 0;
    // One argument sets the zoom with a time of 0. Any other count is measured against the form
    // with a time.
    const bool parsed = lua_gettop(L) == 1 ? Parsed(LuaParams<int>::Parse(L, zoom))
                                           : Parsed(LuaParams<int, int>::Parse(L, zoom, ms));
    if (!parsed) return 0;
    if (RtsCam* cam = ActiveOf<RtsCam>()) cam->SetZoom(float(zoom) * 0.001f, float(ms) * 0.001f);
    return 0;
}

int RtsGetBorder(lua_State* L) {
    // The border is scaled by 100 into script units, and 1 is reported while no RTS camera is
    // active.
    return PushInteger(L, ActiveOf<RtsCam>() ? QAR::SaturateToInt32(CameraMapBorder() * 100.0f) : 1);
}

const luaL_Reg kRtsFunctions[] = {
    {"Activate", RtsActivate},
    {"IsActive", RtsIsActive},
    {"SetProperties", RtsSetProperties},
    {"PrepareUnlocking", RtsPrepareUnlocking},
    {"SetYawRestore", RtsSetYawRestore},
    {"GetYawRestore", RtsGetYawRestore},
    {"IsMoving", RtsIsMoving},
    {"SetCamera", RtsSetCamera<false>},
    {"SetCameraPrecise", RtsSetCamera<true>},
    {"GetPosLookAt", RtsGetPosLookAt},
    {"GetFramePosLookAt", RtsGetFramePosLookAt},
    {"GetPos", CameraGetPos},
    {"GetLookAt", RtsGetLookAt},
    {"GetRotateCenter", RtsGetLookAt},
    {"GetRotationRadius", RtsGetRotationRadius},
    {"InvertMouse", RtsInvertMouse},
    {"GetHeightInterval", RtsGetHeightInterval},
    {"GetHeight", RtsGetHeight},
    {"GetLookatDist", RtsGetLookatDist},
    {"GetYaw", RtsGetYaw},
    {"Rotate", RtsRotate},
    {"GetCameraRotation", RtsGetCameraRotation},
    {"ReloadKeys", RtsReloadKeys},
    {"SetZoomLimits", RtsSetZoomLimits},
    {"GetZoomLimits", RtsGetZoomLimits},
    {"GetZoom", RtsGetZoom},
    {"SetZoom", RtsSetZoom},
    {"GetBorder", RtsGetBorder},
    {nullptr, nullptr},
};

// ---- cameraFly and cameraMax --------------------------------------------------------------------

int FlyActivate(lua_State*) {
    auto* made = new FlyingCam();
    MakeActive(made);
    const float fast = Vars::zq_FlyCameraSpeed.Get(), normal = Vars::zq_FlyCameraScrollSpeed.Get();
    // The comparison proves that the new camera was accepted and still exists before it is
    // touched. A negative fast speed falls back to 1 while 0 is kept; the normal speed falls back
    // at 0 as well.
    if (ActiveOf<FlyingCam>() == made) made->SetSpeeds(fast < 0 ? 1.0f : fast, normal <= 0 ? 1.0f : normal);
    return 0;
}

int FlyIsActive(lua_State* L) { return PushBoolean(L, ActiveOf<FlyingCam>() != nullptr); }

int FlySetCamera(lua_State* L) {
    QAR::Point *eye = nullptr, *lookAt = nullptr;
    int32_t ms = 0;  // read and ignored: the flying camera jumps
    if (!ParseCameraArgs(L, eye, lookAt, ms)) return 0;
    if (FlyingCam* cam = ActiveOf<FlyingCam>()) cam->SetPosLookAt(*eye, *lookAt);
    return 0;
}

const luaL_Reg kFlyFunctions[] = {
    {"Activate", FlyActivate},
    {"IsActive", FlyIsActive},
    {"SetCamera", FlySetCamera},
    {nullptr, nullptr},
};

int MaxActivate(lua_State*) {
    // A fresh camera is made on each call, even when a Max camera is already active, whereas
    // RtsActivate keeps the one in place.
    MakeActive(new MaxCam());
    return 0;
}

int MaxIsActive(lua_State* L) { return PushBoolean(L, ActiveOf<MaxCam>() != nullptr); }

template <bool kPrecise>
int MaxSetCamera(lua_State* L) {
    QAR::Point *eye = nullptr, *lookAt = nullptr;
    int32_t ms = 0;  // the Max camera jumps
    if (!ParseCameraArgs(L, eye, lookAt, ms)) return 0;
    MaxCam* cam = ActiveOf<MaxCam>();
    if (!cam) return 0;
    // Both scales end in metres: 150 in the plain form and 150000 in the precise form are each 1.5
    // m. The product is formed in double and narrowed to float afterwards.
    const double unit = kPrecise ? 0.00001 : 0.01;
    auto metres = [unit](const QAR::Point& p) {
        return Vec3{float(p.x * unit), float(p.y * unit), float(p.z * unit)};
    };
    cam->SetPosLookAt(metres(*eye), metres(*lookAt));
    return 0;
}

int MaxGetPosLookAt(lua_State* L) {
    const MaxCam* cam = ActiveOf<MaxCam>();
    // The defaults are pushed unchanged when the Max camera is not active, so the script gets two
    // points in either case.
    QAR::Point eye = kNoCameraPoint, lookAt = kNoCameraPoint;
    if (cam) cam->GetPosLookAt(eye, lookAt);
    return PushCameraPoints(L, eye, lookAt);
}

const luaL_Reg kMaxFunctions[] = {
    {"Activate", MaxActivate},
    {"IsActive", MaxIsActive},
    {"SetCamera", MaxSetCamera<false>},
    {"SetCameraPrecise", MaxSetCamera<true>},
    {"GetPosLookAt", MaxGetPosLookAt},
    {nullptr, nullptr},
};

// The selection the Max camera turns about: the script's "GetSelection" object list, averaged.
bool CameraScriptSelection(CameraSelection& out) {
    lua_State* L = GetMainLuaState();
    if (!L) return false;
    // The stack height is remembered so that the settop below removes whatever the call left
    // behind, be it a result or an error.
    const int top = lua_gettop(L);
    // A missing function fails like any other failing call: the console gets its error and the
    // selection counts as empty.
    GetLuaFunction(nullptr, L, "GetSelection");
    std::vector<GameObject*> objects;
    // The order matters: the top of the stack is the result only after the call succeeded. A
    // result that is not an object list may have filled part of the vector, so it is emptied; a
    // failed call leaves it empty anyway.
    if (CallLuaFunctionChecked(0, 1, L, "GetSelection") == 0 && CheckArgObjList(L, lua_gettop(L), objects) != nullptr)
        objects.clear();
    lua_settop(L, top);
    if (objects.empty()) return false;
    // The sums are 64-bit because many map coordinates added together can exceed 32 bits.
    int64_t x = 0, y = 0, z = 0;
    for (const GameObject* object : objects) {
        QAR::Point p;
        object->GetVisualPos(p, object->GetAnimTime(), false);
        x += p.x;
        y += p.y;
        // NoZ is a marker and not a height, so adding it would swamp the sum.
        if (p.z != QAR::NoZ) z += p.z;
    }
    // n is at least 1 here because an empty selection has already returned, so the averages cannot
    // divide by zero.
    const int64_t n = int64_t(objects.size());
    out.center = {UnitsToMetres(int32_t(x / n)), UnitsToMetres(int32_t(y / n)), UnitsToMetres(int32_t(z / n))};
    // Only the first object decides the radius, however many are selected. The pointer is loaded
    // once, so the null test and the use see the same render object; without one the radius is 0.
    const GameRenderObj* render = objects.front()->m_pRenderObj.load();
    out.radius = render ? render->GetWorldSphere()[3] : 0.0f;
    out.any = true;
    return true;
}

// ---- camera3p -----------------------------------------------------------------------------------

ThirdPersonCam* ActiveThirdPersonCam() { return ActiveOf<ThirdPersonCam>(); }

// Where a new camera starts: one metre ahead of the camera the active controller placed, else
// 20 m beside the terrain's centre looking up toward a point 20 m above it.
void StartingView(QAR::Point& eye, QAR::Point& lookAt) {
    const FrameController* active = ActiveController();
    // A NaN in the eye marks a record that has not been given a position yet. Starting from it
    // would spread NaN into the new camera, so the terrain view is used in that case.
    if (active && active->camera && !std::isnan(active->camera->eye[0])) {
        const CameraRecord& c = *active->camera;
        eye = CameraPoint(CameraPosition(c));
        // Elements 6 to 8 of the rotation are used as the forward direction. Scaled by 100 units
        // they reach one metre ahead: (0.6, 0.8, 0) adds 60 and 80.
        lookAt = {eye.x + QAR::SaturateToInt32(c.rotation[6] * 100.0f), eye.y + QAR::SaturateToInt32(c.rotation[7] * 100.0f),
                  eye.z + QAR::SaturateToInt32(c.rotation[8] * 100.0f)};
        return;
    }
    // Session, realm and terrain may each be absent, and the zeros then stand: the eye is at
    // (-2000, 0, 0) and looks at (0, 0, 2000). A terrain that is not a TerrainModel supplies its
    // size but no height.
    int32_t w = 0, h = 0, height = 0;
    const GameSession* session = GetGameSession();
    Realm* realm = session ? session->GetRealm() : nullptr;
    if (ITerrainModel* terrain = realm ? realm->GetTerrain() : nullptr) {
        w = terrain->GetWidth();
        h = terrain->GetHeight();
        if (const auto* model = dynamic_cast<const TerrainModel*>(terrain))
            height = SampleTerrainHeight(*model, w / 2, h / 2);
    }
    eye = {w / 2 - 2000, h / 2, height};
    lookAt = {w / 2, h / 2, height + 2000};
}

int ThirdActivate(lua_State*) {
    QAR::Point eye, lookAt;
    // The view has to be taken before MakeActive, because it reads the camera of the controller
    // about to be replaced.
    StartingView(eye, lookAt);
    auto* made = new ThirdPersonCam();
    MakeActive(made);
    // If the new camera was not accepted it may already be deleted, so it must not be touched.
    // Otherwise the two setters below place it with a time of 0.
    if (ActiveThirdPersonCam() != made) return 0;
    made->SetEye(eye, 0);
    made->SetLookAt(lookAt, 0);
    return 0;
}

int ThirdIsActive(lua_State* L) { return PushBoolean(L, ActiveThirdPersonCam() != nullptr); }

// The camera method is a template argument, so each table entry becomes a plain Lua function of
// its own and needs no upvalue. The arguments are parsed before the camera is looked up, so
// mistakes are reported even while camera3p is inactive.
template <void (ThirdPersonCam::*Setter)(const QAR::Point&, int32_t)>
int SetPointChannel(lua_State* L) {
    QAR::Point* point = nullptr;
    int32_t ms = 0;
    if (!Parsed(LuaParams<QAR::Point, int>::Parse(L, point, ms))) return 0;
    if (ThirdPersonCam* cam = ActiveThirdPersonCam()) (cam->*Setter)(*point, ms);
    return 0;
}

// An inactive camera yields no result at all, so the script sees nil and can tell it from a real
// point at the origin.
template <QAR::Point (ThirdPersonCam::*Getter)() const>
int GetPointChannel(lua_State* L) {
    const ThirdPersonCam* cam = ActiveThirdPersonCam();
    return cam ? PushPointResult(L, (cam->*Getter)()) : 0;
}

// The same scheme as SetPointChannel for methods that take whole degrees and a time; both are
// handed on without conversion.
template <void (ThirdPersonCam::*Setter)(int32_t, int32_t)>
int SetAngleChannel(lua_State* L) {
    int32_t degrees = 0, ms = 0;
    if (!Parsed(LuaParams<int, int>::Parse(L, degrees, ms))) return 0;
    if (ThirdPersonCam* cam = ActiveThirdPersonCam()) (cam->*Setter)(degrees, ms);
    return 0;
}

// As with GetPointChannel, nothing is pushed when camera3p is inactive, so a nil differs from an
// angle of 0.
template <int32_t (ThirdPersonCam::*Getter)() const>
int GetAngle(lua_State* L) {
    const ThirdPersonCam* cam = ActiveThirdPersonCam();
    return cam ? PushInteger(L, (cam->*Getter)()) : 0;
}

const luaL_Reg kThirdPersonFunctions[] = {
    {"Activate", ThirdActivate},
    {"IsActive", ThirdIsActive},
    {"SetLookAt", SetPointChannel<&ThirdPersonCam::SetLookAt>},
    {"SetLookAtPrecise", SetPointChannel<&ThirdPersonCam::SetLookAtPrecise>},
    {"GetLookAt", GetPointChannel<&ThirdPersonCam::GetLookAt>},
    {"SetEye", SetPointChannel<&ThirdPersonCam::SetEye>},
    {"SetEyePrecise", SetPointChannel<&ThirdPersonCam::SetEyePrecise>},
    {"GetEye", GetPointChannel<&ThirdPersonCam::GetEye>},
    {"SetRoll", SetAngleChannel<&ThirdPersonCam::SetRoll>},
    {"GetRoll", GetAngle<&ThirdPersonCam::GetRoll>},
    {"GetYaw", GetAngle<&ThirdPersonCam::GetYaw>},
    {"GetPitch", GetAngle<&ThirdPersonCam::GetPitch>},
    {"SetLookAtOffset", SetPointChannel<&ThirdPersonCam::SetLookAtOffset>},
    {"GetLookAtOffset", GetPointChannel<&ThirdPersonCam::GetLookAtOffset>},
    {"SetEyeOffset", SetPointChannel<&ThirdPersonCam::SetEyeOffset>},
    {"GetEyeOffset", GetPointChannel<&ThirdPersonCam::GetEyeOffset>},
    {"SetRollOffset", SetAngleChannel<&ThirdPersonCam::SetRollOffset>},
    {"GetRollOffset", GetAngle<&ThirdPersonCam::GetRollOffset>},
    {nullptr, nullptr},
};

// Runs the binding of the closure's upvalue holding the frame lock: the building thread moves the
// active controller and writes the camera record under it, beside the scripts' thread.
int CameraLocked(lua_State* L) {
    // The real binding travels as a light userdata in the closure's first upvalue, stored there by
    // RegisterCameraLibraries.
    const auto binding = reinterpret_cast<lua_CFunction>(lua_touserdata(L, lua_upvalueindex(1)));
    // The scope lasts until the binding has returned, so the controller a binding looks up cannot
    // be swapped between the lookup and the use of its camera. Bindings called directly from C++,
    // as RtsActivate calls RtsSetProperties, run under the lock already held.
    CameraFrameScope frame;
    return binding(L);
}

}  // namespace

void RegisterCameraLibraries(lua_State* L) {
    static const struct {
        const char* name;
        const luaL_Reg* functions;
    } kTables[] = {
        {"camera", kCameraFunctions}, {"cameraRTS", kRtsFunctions},  {"cameraFly", kFlyFunctions},
        {"camera3p", kThirdPersonFunctions}, {"cameraMax", kMaxFunctions},
    };
    for (const auto& table : kTables) {
        // This makes the global table, fills it with the bare bindings and leaves it on the stack
        // for the loop below.
        luaL_register(L, table.name, table.functions);
        // Each bare binding is replaced under the same name by a CameraLocked closure, so scripts
        // cannot reach one without the lock. The walk ends at the entry with a null name, which
        // every one of these tables must therefore keep as its last.
        for (const luaL_Reg* f = table.functions; f->name; ++f) {
            lua_pushlightuserdata(L, reinterpret_cast<void*>(f->func));
            lua_pushcclosure(L, CameraLocked, 1);
            // The closure is on top and the library table just below it, hence index -2. Setting
            // the field pops the closure, so the table is on top again for the next entry.
            lua_setfield(L, -2, f->name);
        }
        // luaL_register left the table on the stack; popping it keeps the stack level from one
        // library to the next.
        lua_pop(L, 1);
    }
    // The selection source is a plain C++ callback and does not go through CameraLocked, so it
    // runs without the lock those closures take.
    SetCameraSelectionSource(CameraScriptSelection);
}

}  // namespace VYK
