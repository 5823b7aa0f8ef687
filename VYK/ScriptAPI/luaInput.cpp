// The terminal table's key and mouse functions and the key constants.
#include "VYK/ScriptAPI/luaInput.h"

#include <cctype>
#include <string>

#include "Platform/Window/winKeys.h"
#include "QAR/crTerminal.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"

namespace VYK {

namespace {

// Gives scripts their view of keyboard and mouse by wrapping terminal and window calls as Lua
// functions, then publishing them in one table beside the key constants. Both key queries share
// this template, which takes the test as a compile-time argument, so each instance is a plain Lua
// function. A refused argument is reported and still answers false.
template <bool (*Test)(int32_t)>
int ScriptKeyQuery(lua_State* L) {
    int32_t key = 0;
    if (ReportIfRefused(LuaParams<int>::Parse(L, key))) return PushBoolean(L, false);
    return PushBoolean(L, Test(key));
}

// Only the lowest bit of the state counts: 3 gives true, 2 gives false.
bool KeyDown(int32_t key) { return (QAR::GetVirtualKeyState(key) & 1) != 0; }

int ScriptIsLRMMouseButtonPressed(lua_State* L) {
    const uint32_t buttons = QAR::Terminal::GetMouseButtons();
    // Pushes in bit order, so a mask of 5 returns true, false, true; the count returned below must
    // match these pushes.
    for (uint32_t bit : {1u, 2u, 4u}) lua_pushboolean(L, (buttons & bit) != 0);
    return 3;
}

int ScriptGetMousePos(lua_State* L) { return PushPointResult(L, QAR::Terminal::GetLastMousePos()); }

// A refused point leaves the cursor where it is; z is ignored.
int ScriptSetMousePos(lua_State* L) {
    QAR::Point p;
    if (ReportIfRefused(LuaParams<PointCopy>::Parse(L, p))) return 0;
    QAR::Terminal::SetCursorClientPos(p.x, p.y);
    return 0;
}

const luaL_Reg kTerminalFunctions[] = {
    {"IsKeyPressed", ScriptKeyQuery<KeyDown>},
    {"IsKeyToggled", ScriptKeyQuery<Window::IsKeyToggled>},
    {"IsLRMMouseButtonPressed", ScriptIsLRMMouseButtonPressed},
    {"GetMousePos", ScriptGetMousePos},
    {"SetMousePos", ScriptSetMousePos},
    {nullptr, nullptr},
};

// "vk" + the name with its first character kept and the rest lower case; empty for a name with
// anything but letters and digits.
std::string KeyConstantName(const std::string& name) {
    if (name.empty()) return {};
    std::string constant = "vk";
    for (size_t i = 0; i < name.size(); ++i) {
        // The unsigned cast matters: isalnum and tolower are undefined for negative char values.
        const auto c = static_cast<unsigned char>(name[i]);
        if (!std::isalnum(c)) return {};
        constant += i == 0 ? static_cast<char>(c) : static_cast<char>(std::tolower(c));
    }
    return constant;
}

}  // namespace

void RegisterInputFunctions(lua_State* L) {
    luaL_register(L, "terminal", kTerminalFunctions);
    // luaL_register leaves the table on the stack, so it is popped to keep the stack balanced.
    lua_pop(L, 1);
    for (const auto& [name, key] : QAR::Terminal::GetVirtualKeyNameTable()) {
        const std::string constant = KeyConstantName(name);
        if (!constant.empty()) SetLuaConst(L, constant.c_str(), key);
    }
}

}  // namespace VYK
