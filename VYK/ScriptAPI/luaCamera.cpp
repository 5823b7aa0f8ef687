// camera3p: Activate makes a new third-person camera active; the setters and getters act only while
// the active controller is one (setters do nothing and getters give no result otherwise). Points are
// world units, angles whole degrees, durations milliseconds of game time.
#include "VYK/ScriptAPI/luaCamera.h"

#include <cmath>

#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trSample.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/UI/uiThirdPersonCam.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geSession.h"

namespace VYK {

namespace {

ThirdPersonCam* ActiveThirdPersonCam() {
    const CameraHost& host = GetCameraHost();
    return host.active ? dynamic_cast<ThirdPersonCam*>(host.active()) : nullptr;
}

// Metres to world units: x 100 + 0.1, truncated toward zero.
int32_t ToWorldUnits(float metres) { return int32_t(metres * 100.0f + 0.1f); }

// Where a new camera starts: one metre ahead of the camera the active controller placed, else
// 20 m beside the terrain's centre looking up toward a point 20 m above it.
void StartingView(QAR::Point& eye, QAR::Point& lookAt) {
    const CameraHost& host = GetCameraHost();
    const FrameController* active = host.active ? host.active() : nullptr;
    if (active && active->camera && !std::isnan(active->camera->eye[0])) {
        const CameraRecord& c = *active->camera;
        eye = {ToWorldUnits(c.eye[0]), ToWorldUnits(c.eye[1]), ToWorldUnits(c.eye[2])};
        lookAt = {eye.x + int32_t(c.rotation[6] * 100.0f), eye.y + int32_t(c.rotation[7] * 100.0f),
                  eye.z + int32_t(c.rotation[8] * 100.0f)};
        return;
    }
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

int Activate(lua_State*) {
    const CameraHost& host = GetCameraHost();
    if (!host.activate) return 0;
    QAR::Point eye, lookAt;
    StartingView(eye, lookAt);
    auto* made = new ThirdPersonCam();
    host.activate(made);  // the Game owns it from here
    made->SetEye(eye, 0);
    made->SetLookAt(lookAt, 0);
    return 0;
}

int IsActive(lua_State* L) { return PushBoolean(L, ActiveThirdPersonCam() != nullptr); }

template <void (ThirdPersonCam::*Setter)(const QAR::Point&, int32_t)>
int SetPointChannel(lua_State* L) {
    QAR::Point* point = nullptr;
    int32_t ms = 0;
    if (ParseResult parsed = LuaParams<QAR::Point, int>::Parse(L, point, ms); !parsed) {
        ReportLuaError(L, parsed.message, 1);
        return 0;
    }
    if (ThirdPersonCam* cam = ActiveThirdPersonCam()) (cam->*Setter)(*point, ms);
    return 0;
}

template <QAR::Point (ThirdPersonCam::*Getter)() const>
int GetPointChannel(lua_State* L) {
    const ThirdPersonCam* cam = ActiveThirdPersonCam();
    return cam ? PushPointResult(L, (cam->*Getter)()) : 0;
}

int SetRoll(lua_State* L) {
    int32_t degrees = 0, ms = 0;
    if (ParseResult parsed = LuaParams<int, int>::Parse(L, degrees, ms); !parsed) {
        ReportLuaError(L, parsed.message, 1);
        return 0;
    }
    if (ThirdPersonCam* cam = ActiveThirdPersonCam()) cam->SetRoll(degrees, ms);
    return 0;
}

int GetRoll(lua_State* L) {
    const ThirdPersonCam* cam = ActiveThirdPersonCam();
    return cam ? PushInteger(L, cam->GetRoll()) : 0;
}

const luaL_Reg kThirdPersonFunctions[] = {
    {"Activate", Activate},
    {"IsActive", IsActive},
    {"SetLookAt", SetPointChannel<&ThirdPersonCam::SetLookAt>},
    {"GetLookAt", GetPointChannel<&ThirdPersonCam::GetLookAt>},
    {"SetEye", SetPointChannel<&ThirdPersonCam::SetEye>},
    {"GetEye", GetPointChannel<&ThirdPersonCam::GetEye>},
    {"SetRoll", SetRoll},
    {"GetRoll", GetRoll},
    {nullptr, nullptr},
};

}  // namespace

void RegisterCameraLibraries(lua_State* L) {
    luaL_register(L, "camera3p", kThirdPersonFunctions);
    lua_pop(L, 1);
}

}  // namespace VYK
