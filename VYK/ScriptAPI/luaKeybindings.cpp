// Key bindings as an input target, and the scripts' switch of the bindings.
#include "VYK/ScriptAPI/luaKeybindings.h"

#include "QAR/crHooks.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"

namespace VYK {

namespace {

using QAR::Terminal::KeyEvent;
using QAR::Terminal::MouseEvent;

// Turns input events into calls of script functions found by name, and lets scripts switch this
// off. A wheel turn is first rewritten as a key-down, so both kinds of event run through OnKey,
// which builds a prefix from the release mark and the held modifiers. TryKeyBindings then joins
// that prefix to the key's names and its character, and CallKeybinding looks each result up on the
// main Lua state and runs it. The answer travels back the same way: 0 consumes the event, 1 passes
// it on. One object, held in g_keybindings, carries the active switch.
constexpr int32_t kVkShift = 0x10;
constexpr int32_t kVkControl = 0x11;
constexpr int32_t kVkAlt = 0x12;
constexpr int32_t kVkPrintScreen = 0x2C;

CKeybindings* g_keybindings = nullptr;

bool KeyDown(int32_t virtualKey) { return (QAR::GetVirtualKeyState(virtualKey) & 1) != 0; }

// keybindings[name] with metamethods, run protected: a failing __index must not unwind through
// the input dispatch. Upvalue-free: the table and the name are its arguments.
int LookUpBinding(lua_State* L) {
    // The name is on top of the stack, so the lookup replaces it with the value that becomes the
    // one result.
    lua_gettable(L, 1);
    return 1;
}

// Both spellings of a two-modifier prefix are tried; either may hold the binding.
bool TryBoth(const std::string& prefix, const char* first, const char* second, const KeyEvent& event) {
    // Both calls are made before the results are joined. Writing them straight into the `||` would
    // skip the second spelling once the first was found; as it stands, bindings under both names
    // both run.
    const bool a = TryKeyBindings(prefix + first, event);
    const bool b = TryKeyBindings(prefix + second, event);
    return a || b;
}

int AreKeybindingsActive(lua_State* L) {
    const CKeybindings* bindings = GetKeybindings();
    return PushBoolean(L, bindings && bindings->IsActive());
}

int KeybindingsActivate(lua_State* L) {
    bool active = false;
    // A refused argument is reported and leaves the switch as it was.
    if (const ParseResult parsed = LuaParams<bool>::Parse(L, active); !parsed) {
        ReportLuaError(L, parsed.message, 1);
        return 0;
    }
    if (CKeybindings* bindings = GetKeybindings()) bindings->SetActive(active);
    return 0;
}

}  // namespace

bool CallKeybinding(const std::string& name) {
    lua_State* L = GetMainLuaState();
    if (!L) return false;
    QAR::GameLockScope gameLock;
    // The height is kept so that the settop at the end drops whatever the steps below left,
    // whichever of them failed.
    const int top = lua_gettop(L);
    bool found = false;
    // The function goes below its two arguments, as lua_pcall expects. The global is read raw
    // because this read is not protected: a metamethod on the globals table could raise an error
    // here.
    lua_pushcfunction(L, LookUpBinding);
    lua_pushstring(L, "keybindings");
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (lua_istable(L, -1)) {
        lua_pushlstring(L, name.data(), name.size());
        // An error inside the lookup counts as no binding and is not reported here.
        if (lua_pcall(L, 2, 1, 0) == 0 && lua_isfunction(L, -1)) {
            found = true;
            // lua_insert puts the handler into the function's slot and moves the function up, so
            // this index then names the handler. With an empty stack at the start, the binding is
            // at 1; afterwards the handler is at 1, the binding at 2, and lua_pcall gets 1.
            const int function = lua_gettop(L);
            lua_pushcfunction(L, LuaErrorHandler);
            lua_insert(L, function);
            (void)lua_pcall(L, 0, 0, function);  // the handler has reported a failure
        }
    }
    lua_settop(L, top);
    return found;
}

bool TryKeyBindings(const std::string& prefix, const KeyEvent& event) {
    const std::string names = event.virtualKey == kKeyMouseWheelUp     ? std::string("MouseWheelUp")
                              : event.virtualKey == kKeyMouseWheelDown ? std::string("MouseWheelDown")
                                                                       : QAR::GetVirtualKeyNames(event.virtualKey);
    // The names come separated by commas, and the first one bound ends the search. For "A,B" the
    // passes cover 0 to 1 and 2 to 3, then `at` is 4 and the loop ends. Empty names are skipped,
    // or the bare prefix would be looked up.
    for (size_t at = 0; at < names.size();) {
        size_t end = names.find(',', at);
        if (end == std::string::npos) end = names.size();
        if (end > at && CallKeybinding(prefix + names.substr(at, end - at))) return true;
        at = end + 1;
    }
    // Only the low byte of the character is used, and a zero byte means there is none to try.
    const char character = static_cast<char>(event.character & 0xFF);
    if (character != 0) return CallKeybinding(prefix + character);
    return false;
}

int32_t CKeybindings::OnKey(const KeyEvent& event) {
    QAR::GameLockScope gameLock;
    if (!m_active || (event.type != QAR::Terminal::kKeyUp && event.type != QAR::Terminal::kKeyDown)) return 1;
    // A modifier key's own event does not count it as held.
    const bool ctrl = KeyDown(kVkControl) && event.virtualKey != kVkControl;
    const bool shift = KeyDown(kVkShift) && event.virtualKey != kVkShift;
    const bool alt = KeyDown(kVkAlt) && event.virtualKey != kVkAlt;
    // Print Screen reaches the window only on release, so its release counts as the press.
    const std::string prefix =
        event.type == QAR::Terminal::kKeyUp && event.virtualKey != kVkPrintScreen ? "-" : "";
    // The first matching branch wins, so with all three modifiers held only the ctrl and shift
    // spellings are tried and alt is ignored.
    bool handled;
    if (ctrl && shift) handled = TryBoth(prefix, "ctrl-shift-", "shift-ctrl-", event);
    else if (ctrl && alt) handled = TryBoth(prefix, "ctrl-alt-", "alt-ctrl-", event);
    else if (ctrl) handled = TryKeyBindings(prefix + "ctrl-", event);
    else if (alt && shift) handled = TryBoth(prefix, "alt-shift-", "shift-alt-", event);
    else if (shift) handled = TryKeyBindings(prefix + "shift-", event);
    else if (alt) handled = TryKeyBindings(prefix + "alt-", event);
    else handled = TryKeyBindings(prefix, event);
    return handled ? 0 : 1;
}

int32_t CKeybindings::OnMouse(const MouseEvent& event) {
    if (event.type != QAR::Terminal::kMouseWheel) return 1;
    // The character is 0, so a wheel turn can match by its name only.
    const KeyEvent key{QAR::Terminal::kKeyDown, event.wheel > 0 ? kKeyMouseWheelUp : kKeyMouseWheelDown, 0, 0};
    return OnKey(key);
}

CKeybindings* CreateKeybindings() {
    // Removing an earlier object first keeps a second one from answering the same events.
    DestroyKeybindings();
    g_keybindings = new CKeybindings;
    QAR::Terminal::AddTarget(g_keybindings);
    return g_keybindings;
}

CKeybindings* GetKeybindings() { return g_keybindings; }

void DestroyKeybindings() {
    delete g_keybindings;  // leaves the target list
    g_keybindings = nullptr;
}

void RegisterKeybindingFunctions(lua_State* L) {
    lua_register(L, "AreKeybindingsActive", AreKeybindingsActive);
    lua_register(L, "KeybindingsActivate", KeybindingsActivate);
}

}  // namespace VYK
