// The script terminal target.
#include "VYK/ScriptAPI/luaTerminal.h"

#include <cstring>
#include <string>

#include "QAR/crHooks.h"
#include "QAR/crString.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/Script/luaVarCatalogue.h"

namespace VYK {

namespace {

using QAR::Terminal::KeyEvent;
using QAR::Terminal::MouseEvent;

// Forwards window input events to the handlers in the scripts' terminal table and turns their
// answers into kPass or kConsumed. Each event method first looks up the script name of the event;
// one without a name passes on before Lua is touched. The named ones hand CallTerminal a function
// that pushes their arguments, and CallTerminal does the locking, the protected call and the
// reading of the result. The single target lives in g_target, owned by the create and destroy
// functions at the end.
constexpr int32_t kPass = 1;
constexpr int32_t kConsumed = 0;

// Null while there is no target; the create and destroy functions are the two places that change
// it.
CLuaTerminalTarget* g_target = nullptr;

// Calls terminal.<function> with the arguments the pusher leaves on the stack, under the game
// lock (the logic thread holds it already; the ending loop's main thread takes it). The event is
// consumed when the handler returns the text "break"; an error was posted by the protected call
// and lets the event go on.
template <class PushArguments>
int32_t CallTerminal(const char* function, PushArguments push) {
    lua_State* L = GetMainLuaState();
    // During start or shutdown there may be no main state; the event then passes on without the
    // game lock being taken.
    if (!L) return kPass;
    QAR::GameLockScope gameLock;
    const int top = lua_gettop(L);
    GetLuaFunction("terminal", L, function);
    // The pusher must return exactly the number of values it pushed, since the call takes that
    // many from the stack as arguments.
    const int nargs = push(L);
    bool consumed = false;
    // The type is tested before lua_tolstring, which would turn a number into text; a handler
    // returning true or 1 does not consume the event.
    if (CallLuaFunctionChecked(nargs, 1, L, function) == 0 && lua_type(L, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        // The length is compared first, so memcmp reads five bytes that exist and "breaks" does
        // not match.
        consumed = length == 5 && std::memcmp(text, "break", 5) == 0;
    }
    // Drops whatever the lookup and the call left behind. The text pointer belongs to the Lua
    // string, so it must not be used after this.
    lua_settop(L, top);
    return consumed ? kConsumed : kPass;
}

const char* KeyEventName(int32_t type) {
    switch (type) {
        case QAR::Terminal::kKeyChar: return "KbdChar";
        case QAR::Terminal::kKeyUp: return "KbdKeyUp";
        case QAR::Terminal::kKeyDown: return "KbdKeyDown";
        default: return nullptr;
    }
}

const char* MouseEventName(const MouseEvent& event) {
    // Indexed by event.type: 3 gives "LButtonDown", while 2 has no name and passes on. The order
    // of the entries must follow the type values.
    static constexpr const char* kNames[] = {"MouseMove",        "MousePos",         nullptr,
                                             "LButtonDown",      "LButtonUp",        "LButtonDoubleClick",
                                             "RButtonDown",      "RButtonUp",        "RButtonDoubleClick",
                                             "MButtonDown",      "MButtonUp",        "MButtonDoubleClick"};
    // The wheel's name depends on its direction: 1 or more is forward, 0 or less is back.
    if (event.type == QAR::Terminal::kMouseWheel) return event.wheel >= 1 ? "MouseWheelForward" : "MouseWheelBack";
    if (event.type < 0 || event.type >= int32_t(std::size(kNames))) return nullptr;
    return kNames[event.type];
}

const char* SystemEventName(int32_t code) {
    switch (code) {
        case QAR::Terminal::kSystemSize: return "SystemSize";
        case QAR::Terminal::kSystemActivate: return "SystemActivate";
        case QAR::Terminal::kSystemInactivate: return "SystemInactivate";
        default: return nullptr;
    }
}

}  // namespace

int32_t CLuaTerminalTarget::OnKey(const KeyEvent& event) {
    const char* name = KeyEventName(event.type);
    if (!name) return kPass;
    return CallTerminal("KbEvent", [&](lua_State* L) {
        // One UTF-16 unit with its terminator; a character of 0 makes an empty text.
        const char16_t unit[2] = {char16_t(event.character), 0};
        const std::string character = QAR::Utf16ToUtf8String(unit);
        lua_pushstring(L, name);
        lua_pushlstring(L, character.data(), character.size());
        // Character events carry -1 in place of a key code.
        lua_pushinteger(L, event.type == QAR::Terminal::kKeyChar ? -1 : event.virtualKey);
        // Only a key-down repeats; key-up and character events carry false.
        lua_pushboolean(L, event.type == QAR::Terminal::kKeyDown && event.repeat != 0);
        return 4;
    });
}

int32_t CLuaTerminalTarget::OnMouse(const MouseEvent& event) {
    const char* name = MouseEventName(event);
    if (!name) return kPass;
    // Tested before CallTerminal, so an unwanted move costs neither the lock nor a Lua call.
    // "MousePos" events are not filtered.
    if (event.type == QAR::Terminal::kMouseMove && Vars::terminal_ReceiveMouseMove.Get() == 0) return kPass;
    return CallTerminal("MouseEvent", [&](lua_State* L) {
        lua_pushstring(L, name);
        PushPointCoords(L, event.x, event.y, QAR::NoZ);
        return 2;
    });
}

int32_t CLuaTerminalTarget::OnSystem(int32_t code) {
    const char* name = SystemEventName(code);
    if (!name) return kPass;
    return CallTerminal("SysEvent", [&](lua_State* L) {
        lua_pushstring(L, name);
        return 1;
    });
}

void CreateLuaTerminalTarget() {
    // An earlier target goes first, or it would leak when g_target is overwritten.
    DestroyLuaTerminalTarget();
    g_target = new CLuaTerminalTarget();
    QAR::Terminal::AddTarget(g_target);
}

void DestroyLuaTerminalTarget() {
    // Deleting null does nothing, so this may be called twice or without a target.
    delete g_target;
    g_target = nullptr;
}

CLuaTerminalTarget* GetLuaTerminalTarget() { return g_target; }

}  // namespace VYK
