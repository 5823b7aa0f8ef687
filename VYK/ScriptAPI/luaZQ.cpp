// The zq script table.
#include "VYK/ScriptAPI/luaZQ.h"

#include <cstdint>
#include <vector>

#include "Platform/Window/winMain.h"
#include "QAR/crCPUInfo.h"
#include "QAR/crSystem.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaConsole.h"
#include "VYK/Script/luaParams.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/ScriptAPI/luaSystemQueries.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Frame/zqEngine.h"
#include "ZQ/Frame/zqEngineOptions.h"
#include "ZQ/Shader/reShader.h"

namespace VYK {

namespace {

// zq.Reload(): every renderer option is applied again at the next pass of the main loop; the
// scripts' thread only raises the request.
int Reload(lua_State* L) {
    if (!NoArguments(L)) return 0;
    ZQ::RequestApplyAllOptions();
    return 0;
}

int RecalcShaderVersion(lua_State* L) {
    if (!NoArguments(L)) return 0;
    ZQ::DetectGpuClass();
    ZQ::InitGpuClass();
    return 0;
}

int ReloadShaders(lua_State* L) {
    if (!NoArguments(L)) return 0;
    ZQ::AdvanceShaderReloadCounter();
    return 0;
}

// The frame set-up reloads the textures when it sees the texture set marked changed.
int ReloadTextures(lua_State* L) {
    if (!NoArguments(L)) return 0;
    ZQ::Vars::zq_TextureSet.Touch();
    return 0;
}

// Expects the table on top of the stack. Pushing the value moves the table to -2, and setting the
// field pops the value, so calls can follow one another on the same table.
void SetIntField(lua_State* L, const char* name, int32_t value) {
    lua_pushinteger(L, value);
    lua_setfield(L, -2, name);
}

// Takes a least width, a least height and a list of colour depths. Returns an array of tables with
// Width, Height, ColorBits and refresh_rates, the last being an array itself.
int GetVideoModes(lua_State* L) {
    int32_t minWidth = 0, minHeight = 0;
    std::vector<int32_t> depths;
    if (ParseResult parse = LuaParams<int, int, NumberList>::Parse(L, minWidth, minHeight, depths); !parse)
        return ReportArgs(parse);
    std::vector<ZQ::DisplayModeRecord> modes;
    // With no depths nothing is enumerated, and the script gets an empty table that it can loop
    // over without a nil check.
    if (!depths.empty()) ZQ::EnumerateDisplayModes(modes, minWidth, minHeight, depths);
    lua_createtable(L, int(modes.size()), 0);
    int i = 0;
    for (const ZQ::DisplayModeRecord& mode : modes) {
        lua_createtable(L, 0, 4);
        SetIntField(L, "Width", mode.width);
        SetIntField(L, "Height", mode.height);
        SetIntField(L, "ColorBits", mode.bitsPerPixel);
        lua_createtable(L, int(mode.refreshRates.size()), 0);
        int r = 0;
        for (int32_t rate : mode.refreshRates) {
            lua_pushinteger(L, rate);
            lua_rawseti(L, -2, ++r);
        }
        // Three tables are stacked here: the result, the mode and its rates. This call stores the
        // rates in the mode, and the next stores the mode in the result, so only the result is
        // left on top.
        lua_setfield(L, -2, "refresh_rates");
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

// width, height, refresh, format (the colour bits), fullscreen, vsync.
int ChangeVideoMode(lua_State* L) {
    int32_t width = 0, height = 0, refresh = 0, format = 0;
    bool fullScreen = false, vsync = false;
    if (ParseResult parse = LuaParams<int, int, int, int, bool, bool>::Parse(L, width, height, refresh, format,
                                                                            fullScreen, vsync);
        !parse)
        return ReportArgs(parse);
    // The engine takes the colour bits before the refresh rate, the other way round from the
    // script: ChangeVideoMode(1920, 1080, 60, 32, true, false) requests 1920, 1080, 32, 60.
    // Without an engine the request is dropped. The script follows the change through
    // VideoModeChangeStatus.
    if (ZQ::Engine* engine = ZQ::GetEngine())
        engine->RequestVideoModeChange(width, height, format, refresh, fullScreen, vsync);
    return 0;
}

int VideoModeChangeStatus(lua_State* L) {
    if (!NoArguments(L)) return 0;
    const ZQ::Engine* engine = ZQ::GetEngine();
    return PushInteger(L, engine ? engine->GetVideoModeChangeState() : ZQ::Engine::kVideoModeNone);
}

int IsSafeMode(lua_State* L) {
    if (!NoArguments(L)) return 0;
    return PushBoolean(L, IsSafeModeOn());
}

// The device information is gathered on the first question; without an adapter there is none.
int32_t HardwareId() {
    (void)ZQ::GetDeviceInfo();  // false: no adapter, the hash says so
    // The device information must be gathered before the hash is taken. GetHardwareDeviceID and
    // the ID field of GetHardwareInfo both come through here, so they agree.
    return int32_t(ZQ::GetHardwareHash(CurrentVersion()));
}

int GetHardwareDeviceID(lua_State* L) {
    if (!NoArguments(L)) return 0;
    return PushInteger(L, HardwareId());
}

// Read once: the processor does not change under a running game.
const QAR::CPUInfo& ProcessorInfo() {
    // A function's static is initialised once, on first use and under the language's own lock, so
    // later calls only return the stored reading.
    static const QAR::CPUInfo info = [] {
        QAR::CPUInfo read;
        QAR::ReadCPUInfo(read);
        return read;
    }();
    return info;
}

// Returns one table of ten fields. The argument decides only whether video memory is measured:
// with false, videomem is 0, which means not asked and not a card without memory.
int GetHardwareInfo(lua_State* L) {
    bool probe = false;
    if (ParseResult parse = LuaParams<bool>::Parse(L, probe); !parse) return ReportArgs(parse);
    const bool known = ZQ::GetDeviceInfo();
    Window::DisplayMode desktop;
    (void)ZQ::GetCurrentDisplayMode(desktop);  // false: no display, the fields stay 0
    lua_createtable(L, 0, 10);
    // Without device information the field is an empty string and not nil, so scripts can join or
    // print it directly.
    lua_pushstring(L, known ? ZQ::GetAdapterDescription() : "");
    lua_setfield(L, -2, "gpu");
    SetIntField(L, "ID", HardwareId());
    // Measured once per process by the device layer; in megabytes, which fit the scripts' numbers.
    SetIntField(L, "videomem", probe ? int32_t(ZQ::GetVideoMemory()) : 0);
    SetIntField(L, "vertexshader", int32_t(ZQ::GetVertexShaderVersion()));
    SetIntField(L, "pixelshader", int32_t(ZQ::GetPixelShaderVersion()));
    SetIntField(L, "desktop_x", desktop.width);
    SetIntField(L, "desktop_y", desktop.height);
    SetIntField(L, "desktop_hz", desktop.refreshRate);
    const std::string cpu = QAR::GetCPUName(ProcessorInfo());
    // Lua copies the bytes, so the local string may go when the function ends.
    lua_pushlstring(L, cpu.data(), cpu.size());
    lua_setfield(L, -2, "cpuName");
    SetIntField(L, "cpuMhz", int32_t(QAR::GetCPUClockMHz(ProcessorInfo())));
    return 1;
}

// Returns width, height, colour bits and refresh rate of the current mode as four values.
int GetMode(lua_State* L) {
    if (!NoArguments(L)) return 0;
    Window::DisplayMode mode;
    const int32_t current = ZQ::FindCurrentDisplayMode();
    // Index 0 means that no current mode was found. The script then gets no values, so variables
    // assigned from the call become nil; GetDesktopSize answers 0 and 0 in the like case.
    if (current == 0 || !ZQ::GetDisplayMode(current, mode)) return 0;
    lua_pushinteger(L, mode.width);
    lua_pushinteger(L, mode.height);
    lua_pushinteger(L, mode.bitsPerPixel);
    lua_pushinteger(L, mode.refreshRate);
    return 4;
}

int GetDesktopSize(lua_State* L) {
    if (!NoArguments(L)) return 0;
    Window::DisplayMode desktop;
    (void)ZQ::GetCurrentDisplayMode(desktop);  // false: no display, 0 x 0
    lua_pushinteger(L, desktop.width);
    lua_pushinteger(L, desktop.height);
    return 2;
}

// Gives the screen size recorded at startup, whereas GetDesktopSize asks for the display mode at
// the time of the call.
int GetInitialDesktopSize(lua_State* L) {
    if (!NoArguments(L)) return 0;
    lua_pushinteger(L, QAR::GetStartupScreenWidth());
    lua_pushinteger(L, QAR::GetStartupScreenHeight());
    return 2;
}

// The row of nulls at the end is what stops luaI_openlib, so new functions go above it.
const luaL_Reg kFunctions[] = {
    {"Reload", Reload},
    {"RecalcShaderVersion", RecalcShaderVersion},
    {"ReloadShaders", ReloadShaders},
    {"ReloadTextures", ReloadTextures},
    {"GetVideoModes", GetVideoModes},
    {"ChangeVideoMode", ChangeVideoMode},
    {"VideoModeChangeStatus", VideoModeChangeStatus},
    {"IsSafeMode", IsSafeMode},
    {"GetHardwareDeviceID", GetHardwareDeviceID},
    {"GetHardwareInfo", GetHardwareInfo},
    {"GetMode", GetMode},
    {"GetDesktopSize", GetDesktopSize},
    {"GetInitialDesktopSize", GetInitialDesktopSize},
    {nullptr, nullptr},
};

}  // namespace

void RegisterZQFunctions(lua_State* L) {
    luaI_openlib(L, "zq", kFunctions, 0);
    // luaI_openlib leaves the library table on the stack, and it is removed here to keep the
    // caller's stack balanced.
    lua_pop(L, 1);
}

// Runs the scripts' global ApplyOptions and then limits instancing. A null state is allowed: only
// the script part is skipped.
void CallLuaApplyOptions(lua_State* L) {
    if (L) {
        const int top = lua_gettop(L);
        lua_getglobal(L, "ApplyOptions");
        // The protected call keeps a script error from unwinding through the engine. If
        // ApplyOptions is not defined, nil is called, which fails in the same way and ends as a
        // console message.
        if (lua_pcall(L, 0, 0, 0) != 0) {
            // lua_tostring gives null when the error object is neither a string nor a number, for
            // example a table, so a fixed text takes its place.
            const char* message = lua_tostring(L, -1);
            PostConsoleError(message ? message : "(error object is not a string)");
        }
        // Drops the error object that a failed call leaves behind, so the stack height is the same
        // on both paths.
        lua_settop(L, top);
    }
    // Comes after the script so that the limit also covers options ApplyOptions has just set, and
    // it runs even when the script failed.
    ZQ::LimitInstancingToShaderLevel();
}

}  // namespace VYK
