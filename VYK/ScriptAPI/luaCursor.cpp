// Mouse cursor functions: thin calls over the application's cursor choice and the terminal's
// hidden flag.
#include "VYK/ScriptAPI/luaCursor.h"

#include <string>

#include "QAR/crTerminal.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaParams.h"
#include "VYK/ScriptAPI/luaLibraries.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"

namespace VYK {

namespace {

using CursorFile = ShellServices::CursorFile;

// Both the services and the callback are tested, so before the application has supplied them a
// call passes its file on to nobody and raises no error.
void SetFile(CursorFile which, const char* file) {
    if (const ShellServices* shell = GetShellServices(); shell && shell->setCursorFile) shell->setCursorFile(which, file);
}

int SetWaitMouseCursor(lua_State* L) {
    bool busy = false;
    if (ParseResult parse = LuaParams<bool>::Parse(L, busy); !parse) return ReportArgs(parse);
    if (const ShellServices* shell = GetShellServices(); shell && shell->setCursorBusy) shell->setCursorBusy(busy);
    return 0;
}

// One text for the file; an empty one is kept as it is.
template <CursorFile Which>
int SetCursorFile(lua_State* L) {
    const char* file = nullptr;
    if (ParseResult parse = LuaParams<const char*>::Parse(L, file); !parse) return ReportArgs(parse);
    SetFile(Which, file);
    return 0;
}

// No argument, or nil first, clears the override.
int SetUIMouseCursor(lua_State* L) {
    // Tested before parsing: a clearing call never reaches the text parse in SetCursorFile, so it
    // is not judged as a missing or wrong text. An argument after the nil is ignored.
    if (lua_gettop(L) == 0 || lua_isnil(L, 1)) {
        SetFile(CursorFile::Override, "");
        return 0;
    }
    return SetCursorFile<CursorFile::Override>(L);
}

int GetMouseCursor(lua_State* L) {
    const ShellServices* shell = GetShellServices();
    // Without the services or their callback the result is the empty text, so scripts get a string
    // in either case. Lua copies the bytes on the push, which lets this local go out of scope
    // afterwards.
    const std::string file = shell && shell->currentCursor ? shell->currentCursor() : std::string();
    lua_pushlstring(L, file.data(), file.size());
    return 1;
}

// Unlike the file functions, this and its two companions act on the terminal and need no shell
// services.
int HideMouseCursor(lua_State*) {
    QAR::Terminal::HideMouseCursor();
    return 0;
}

int ShowMouseCursor(lua_State*) {
    QAR::Terminal::ShowMouseCursor();
    return 0;
}

int IsMouseCursorHidden(lua_State* L) { return PushBoolean(L, QAR::Terminal::IsMouseCursorHidden()); }

const luaL_Reg kCursorFunctions[] = {
    {"SetWaitMouseCursor", SetWaitMouseCursor},
    {"SetWaitMouseCursorFile", SetCursorFile<CursorFile::Wait>},
    {"SetUIMouseCursor", SetUIMouseCursor},
    {"SetAppMouseCursor", SetCursorFile<CursorFile::Default>},
    {"GetMouseCursor", GetMouseCursor},
    {"HideMouseCursor", HideMouseCursor},
    {"ShowMouseCursor", ShowMouseCursor},
    {"IsMouseCursorHidden", IsMouseCursorHidden},
};

}  // namespace

// The loop takes its length from the array itself, so this table must not get a closing null row:
// lua_register would be handed a null name.
void RegisterCursorFunctions(lua_State* L) {
    for (const luaL_Reg& f : kCursorFunctions) lua_register(L, f.name, f.func);
}

}  // namespace VYK
