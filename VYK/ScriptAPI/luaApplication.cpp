// Application, frame and game-speed functions for scripts.
#include "VYK/ScriptAPI/luaApplication.h"

#include <cstdint>

#include "Platform/Sys/sysProcess.h"
#include "Platform/Window/winClipboard.h"
#include "Platform/Window/winShell.h"
#include "QAR/crDebug.h"
#include "QAR/crString.h"
#include "QAR/crSystem.h"
#include "QAR/crVersion.h"
#include "QAR/fsFileSystem.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaLibraries.h"
#include "VYK/ScriptAPI/luaSystemQueries.h"
#include "VYK/World/geSession.h"

namespace VYK {

namespace {

// Texts longer than this (in UTF-16 units with the terminator) are never opened.
constexpr int kMaxAddressUnits = 4096;

// The one text argument of a binding; null (after the report) when it is missing or not a text.
const char* TextArg(lua_State* L) {
    const char* text = nullptr;
    if (ParseResult r = LuaParams<const char*>::Parse(L, text); !r) {
        ReportLuaError(L, r.message, 1);
        return nullptr;
    }
    return text;
}

const ShellServices* Shell() { return GetShellServices(); }

// quit([exit code]): a number given becomes the process's exit code, so that a script run can
// tell a calling program how it ended.
int Quit(lua_State* L) {
    const ShellServices* shell = Shell();
    if (shell && shell->setExitCode && lua_type(L, 1) == LUA_TNUMBER) shell->setExitCode(int(lua_tointeger(L, 1)));
    if (shell && shell->quit) shell->quit();
    return 0;
}

int IsQuitInProcess(lua_State* L) {
    const ShellServices* shell = Shell();
    return PushBoolean(L, shell && shell->isQuitting && shell->isQuitting());
}

int SetRenderModeBinding(lua_State* L) {
    const char* mode = TextArg(L);
    if (!mode) return 0;
    const ShellServices* shell = Shell();
    if (shell && shell->setRenderMode && shell->setRenderMode(mode)) return 0;
    const std::string message = std::string("Invalid render mode specified: ") + mode;
    ReportLuaError(L, message.c_str(), 1);
    return 0;
}

int RenderFrame(lua_State*) {
    if (const ShellServices* shell = Shell(); shell && shell->renderFrame) shell->renderFrame();
    return 0;
}

// Four numbers, or none for the defaults; a bad one is reported and nothing is made.
int InitRenderEngine(lua_State* L) {
    int32_t minWidth = 1, minHeight = 1, width = 1024, height = 768;
    if (lua_gettop(L) == 4) {
        if (ParseResult r = LuaParams<int, int, int, int>::Parse(L, minWidth, minHeight, width, height); !r) {
            ReportLuaError(L, r.message, 1);
            return 0;
        }
    }
    // A failed start has already been reported through the renderer's fatal output.
    if (const ShellServices* shell = Shell(); shell && shell->initRenderEngine)
        (void)shell->initRenderEngine(minWidth, minHeight, width, height);
    return 0;
}

FrameFacts Facts() {
    const ShellServices* shell = Shell();
    return shell && shell->frameFacts ? shell->frameFacts() : FrameFacts();
}

int GetFrameNo(lua_State* L) { return PushInteger(L, int32_t(Facts().frameNumber)); }
int GetFrameMark(lua_State* L) { return PushInteger(L, int32_t(Facts().frameMark)); }
int IsFullScreen(lua_State* L) { return PushBoolean(L, Facts().fullScreen); }
int IsVSync(lua_State* L) { return PushBoolean(L, Facts().vsync); }

int PushText(lua_State* L, const std::string& text) {
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// The registry's name first, else the name the application was started with.
int GetAppName(lua_State* L) {
    std::string name = QAR::GetApplicationName(true);
    if (const ShellServices* shell = Shell(); name.empty() && shell && shell->appName) name = shell->appName();
    return PushText(L, name);
}

int GetExecName(lua_State* L) { return PushText(L, Sys::ExecutablePath()); }
int GetExecDirectory(lua_State* L) { return PushString(L, QAR::GetExecDirectory()); }
int GetAppCmdLine(lua_State* L) { return PushString(L, QAR::GetProcessCommandLine()); }
int GetUsername(lua_State* L) { return PushText(L, QAR::GetCurrentUserName()); }

int Version(lua_State* L) {
    const QAR::IVersion& version = CurrentVersion();
    lua_pushstring(L, version.GetLongText());
    lua_pushinteger(L, version.GetNumber());
    return 2;
}

int GetLogFile(lua_State* L) { return PushText(L, QAR::GetLogFilePath()); }

int FlushLogFile(lua_State*) {
    QAR::Debug::WriteOutBuffer();
    return 0;
}

int IsErrorRaised(lua_State* L) { return PushBoolean(L, QAR::IsErrorRaised()); }
int IsDebuggerPresent(lua_State* L) { return PushBoolean(L, Sys::IsDebuggerAttached()); }

// The text is the line itself, never a format.
int DebugPrint(lua_State* L) {
    if (const char* text = TextArg(L)) QAR_LOG(QAR::Cat::Debug, "%s", text);
    return 0;
}

// A write to the lowest page faults like any stray pointer of the logic thread, so the crash guard
// writes its report and ends the process.
__attribute__((noinline)) int Crash(lua_State*) {
    volatile int* volatile target = reinterpret_cast<int*>(uintptr_t(0x10));
    *target = 1;
    return 0;
}

int CopyToClipboard(lua_State* L) {
    if (const char* text = TextArg(L)) (void)Window::SetClipboardText(text);  // nothing to tell the script
    return 0;
}

int GetFromClipboard(lua_State* L) {
    std::string text;
    return Window::GetClipboardText(text) ? PushText(L, text) : 0;
}

// A text that is not valid for the desktop (too long for its buffer) opens nothing.
bool FitsAddressBuffer(const char* text) {
    char16_t units[kMaxAddressUnits];
    return !QAR::Utf8ToUtf16(text, units, units + kMaxAddressUnits, -1);
}

int OpenAddress(lua_State* L) {
    const char* text = TextArg(L);
    if (!text || !FitsAddressBuffer(text)) return 0;
    std::string target;
    switch (ResolveOpenAddress(text, target)) {
    case AddressKind::WebPage: (void)Window::OpenWebPage(target.c_str()); break;  // no result either way
    case AddressKind::DiskPath: (void)Window::OpenPath(target.c_str()); break;
    case AddressKind::None: break;
    }
    return 0;
}

// --- game speed ---------------------------------------------------------------------------------

template <void (GameSession::*Change)()>
int ChangeSpeed(lua_State*) {
    if (GameSession* session = GetGameSession()) (session->*Change)();
    return 0;
}

int GetTimeFactor(lua_State* L) {
    const GameSession* session = GetGameSession();
    return PushInteger(L, session ? session->Time().timeFactor : GameSessionTime().timeFactor);
}

int GetAnimTimeFactor(lua_State* L) {
    const GameSession* session = GetGameSession();
    return PushInteger(L, session ? session->Time().animTimeFactor : GameSessionTime().animTimeFactor);
}

template <void (GameSession::*Set)(int32_t)>
int SetFactor(lua_State* L) {
    int32_t value = 0;
    if (ParseResult r = LuaParams<int>::Parse(L, value); !r) {
        ReportLuaError(L, r.message, 1);
        return 0;
    }
    if (GameSession* session = GetGameSession()) (session->*Set)(value);
    return 0;
}

const luaL_Reg kApplicationFunctions[] = {
    {"quit", Quit},
    {"IsQuitInProcess", IsQuitInProcess},
    {"SetRenderMode", SetRenderModeBinding},
    {"RenderFrame", RenderFrame},
    {"InitRenderEngine", InitRenderEngine},
    {"GetFrameNo", GetFrameNo},
    {"GetFrameMark", GetFrameMark},
    {"IsFullScreen", IsFullScreen},
    {"IsVSync", IsVSync},
    {"GetAppName", GetAppName},
    {"GetExecName", GetExecName},
    {"GetExecDirectory", GetExecDirectory},
    {"GetAppCmdLine", GetAppCmdLine},
    {"GetUsername", GetUsername},
    {"Version", Version},
    {"GetLogFile", GetLogFile},
    {"FlushLogFile", FlushLogFile},
    {"IsErrorRaised", IsErrorRaised},
    {"IsDebuggerPresent", IsDebuggerPresent},
    {"DebugPrint", DebugPrint},
    {"Crash", Crash},
    {"CopyToClipboard", CopyToClipboard},
    {"GetFromClipboard", GetFromClipboard},
    {"OpenAddress", OpenAddress},
    {"GameSpeedUp", ChangeSpeed<&GameSession::GameSpeedUp>},
    {"GameSpeedDown", ChangeSpeed<&GameSession::GameSpeedDown>},
    {"ToggleSpeed", ChangeSpeed<&GameSession::ToggleSpeed>},
    {"ToggleHighSpeed", ChangeSpeed<&GameSession::ToggleHighSpeed>},
    {"GetTimeFactor", GetTimeFactor},
    {"SetTimeFactor", SetFactor<&GameSession::SetTimeFactor>},
    {"GetAnimTimeFactor", GetAnimTimeFactor},
    {"SetAnimTimeFactor", SetFactor<&GameSession::SetAnimTimeFactor>},
};

}  // namespace

AddressKind ResolveOpenAddress(const char* text, std::string& target) {
    target.clear();
    if (!text || !*text) return AddressKind::None;
    if (Window::IsWebAddress(text)) {
        target = text;
        return AddressKind::WebPage;
    }
    std::string path = text;
    // An engine path reaches the disk through its file system's "OSPath"; a path that has none (in a
    // pack, or missing) is not opened.
    if (path[0] != '/' && QAR::FSGetMetadataString(text, QAR::MetaKeyOSPath(), path)) return AddressKind::None;
    if (path.empty() || path[0] != '/') return AddressKind::None;
    if (!Window::IsOpenablePath(path.c_str())) return AddressKind::None;
    target = path;
    return AddressKind::DiskPath;
}

void RegisterApplicationFunctions(lua_State* L) {
    for (const luaL_Reg& f : kApplicationFunctions) lua_register(L, f.name, f.func);
}

}  // namespace VYK
