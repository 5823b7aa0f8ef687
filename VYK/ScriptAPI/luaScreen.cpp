// Camera, screen and pixel functions: thin calls over the renderer's camera view and its
// screenshot and pixel requests, and the current realm's minimap.
#include "VYK/ScriptAPI/luaScreen.h"

#include <optional>
#include <string>

#include "QAR/crPoint.h"
#include "QAR/crTerminal.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/Script/luaParams.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/UI/uiFrameController.h"
#include "VYK/UI/uiPicking.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geSession.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Effects/reScreenshot.h"
#include "ZQ/Frame/zqEngine.h"

namespace VYK {

namespace {

using QAR::Point;

// The view of the last built frame, copied between frames: the building thread writes it for the
// next one while the scripts run. A default view before there is a renderer.
ZQ::View CurrentView() { return CurrentCameraView(); }

int PushScreenPoint(lua_State* L, bool inFront, const ZQ::ScreenPoint& screen) {
    return inFront ? PushPointCoords(L, screen.x, screen.y, QAR::NoZ) : PushBoolean(L, false);
}

int GameToScreen(lua_State* L) {
    Point* point = nullptr;
    if (ParseResult parse = LuaParams<Point>::Parse(L, point); !parse) return ReportArgs(parse);
    ZQ::ScreenPoint screen;
    return PushScreenPoint(L, CurrentView().GameToScreen(*point, screen), screen);
}

// A point on the camera ray through the pixel, not on the terrain.
int ScreenToGame(lua_State* L) {
    Point* point = nullptr;
    if (ParseResult parse = LuaParams<Point>::Parse(L, point); !parse) return ReportArgs(parse);
    Point out;
    (void)CurrentView().ScreenToGameInt(ZQ::ScreenPoint{point->x, point->y}, out);  // always answers
    return PushPointResult(L, out);
}

// The third point is part of the call's form and not used.
int GameToCamera(lua_State* L) {
    Point *point = nullptr, *eye = nullptr, *unused = nullptr;
    if (ParseResult parse = LuaParams<Point, Point, Point>::Parse(L, point, eye, unused); !parse)
        return ReportArgs(parse);
    ZQ::ScreenPoint screen;
    return PushScreenPoint(L, CurrentView().GameToCamera(*eye, *point, screen), screen);
}

int CameraPosLastRenderedFrame(lua_State* L) {
    const D3D9::Vec3 eye = CurrentView().placement.position;
    return PushPointCoords(L, MetresToUnits(eye.x), MetresToUnits(eye.y), MetresToUnits(eye.z));
}

int GetCameraLH(lua_State* L) {
    int32_t degrees = 0, length = 0;
    if (ParseResult parse = LuaParams<int, int>::Parse(L, degrees, length); !parse) return ReportArgs(parse);
    int32_t x = 0, y = 0;
    CameraOffsetOnCircle(degrees, length, x, y);
    lua_pushinteger(L, x);
    lua_pushinteger(L, y);
    return 2;
}

// The shift is stored in 1/512 of a pixel of the render window; a window without pixels keeps the
// shift it has (there is nothing to divide by).
int SetCameraOffset(lua_State* L) {
    int32_t x = 0, y = 0;
    if (ParseResult parse = LuaParams<int, int>::Parse(L, x, y); !parse) return ReportArgs(parse);
    ZQ::Engine* engine = ZQ::GetEngine();
    const int32_t width = QAR::Terminal::GetScreenWidth(), height = QAR::Terminal::GetScreenHeight();
    if (!engine || width <= 0 || height <= 0) return 0;
    // The building thread reads the view for each frame it builds: it changes between frames.
    std::optional<CameraFrameScope> frame;
    if (!ZQ::IsDeviceThread()) frame.emplace();
    ZQ::View view = engine->GetCameraView();
    view.offsetX = float(x) / (float(width) * 512.0f);
    view.offsetY = float(y) / (float(height) * 512.0f);
    engine->SetCameraView(view);
    return 0;
}

int GetNearZInGameUnits(lua_State* L) {
    return PushInteger(L, QAR::SaturateToInt32(double(ZQ::Vars::zq_NearZ.Get()) * 100.0));
}

// One argument is the file alone; any other count is the file and a size (0 and 0: the frame's).
int WriteScreenshot(lua_State* L) {
    const char* file = nullptr;
    int32_t width = 0, height = 0;
    const ParseResult parse = lua_gettop(L) == 1 ? LuaParams<const char*>::Parse(L, file)
                                                 : LuaParams<const char*, int, int>::Parse(L, file, width, height);
    if (!parse) return ReportArgs(parse);
    // Without a device nothing would serve the request; the file's name is resolved when written.
    if (const ZQ::Engine* engine = ZQ::GetEngine(); engine && engine->GetDevice())
        (void)ZQ::RequestScreenshot(file, width, height);
    return 0;
}

int ScreenshotWritten(lua_State* L) {
    return PushBoolean(L, ZQ::GetEngine() && !ZQ::IsScreenshotRequestPending() && !ZQ::IsScreenshotBusy());
}

int RequestPixel(lua_State* L) {
    int32_t x = 0, y = 0;
    if (ParseResult parse = LuaParams<int, int>::Parse(L, x, y); !parse) return ReportArgs(parse);
    ZQ::RequestPixelRead(x, y);
    return 0;
}

// Nothing while the read is pending.
int ReturnPixel(lua_State* L) {
    uint32_t colour = 0;
    if (!ZQ::GetPixelReadResult(colour)) return 0;
    return PushInteger(L, int32_t(colour));
}

int InvalidateMinimap(lua_State* L) {
    Point* point = nullptr;
    if (ParseResult parse = LuaParams<Point>::Parse(L, point); !parse) return ReportArgs(parse);
    GameSession* session = GetGameSession();
    Realm* realm = session ? session->GetRealm() : nullptr;
    if (IMap* map = realm ? realm->GetMap() : nullptr) map->AddMinimapDirty(*point);
    return 0;
}

const luaL_Reg kScreenFunctions[] = {
    {"GameToScreen", GameToScreen},
    {"ScreenToGame", ScreenToGame},
    {"GameToCamera", GameToCamera},
    {"CameraPosLastRenderedFrame", CameraPosLastRenderedFrame},
    {"GetCameraLH", GetCameraLH},
    {"SetCameraOffset", SetCameraOffset},
    {"GetNearZInGameUnits", GetNearZInGameUnits},
    {"WriteScreenshot", WriteScreenshot},
    {"ScreenshotWritten", ScreenshotWritten},
    {"RequestPixel", RequestPixel},
    {"ReturnPixel", ReturnPixel},
    {"InvalidateMinimap", InvalidateMinimap},
};

}  // namespace

// 64-bit products: a length beyond 524287 times a sine of 4096 leaves 32 bits.
void CameraOffsetOnCircle(int32_t degrees, int32_t length, int32_t& x, int32_t& y) {
    if (degrees == 0) {
        x = length;
        y = 0;
        return;
    }
    x = int32_t(int64_t(QAR::IntSin(degrees + 90)) * length / 4096);
    y = int32_t(int64_t(QAR::IntSin(degrees)) * length / 4096);
}

void RegisterScreenFunctions(lua_State* L) {
    for (const luaL_Reg& f : kScreenFunctions) lua_register(L, f.name, f.func);
}

}  // namespace VYK
