// The table `XInput` over the application's pad reader.
#include "VYK/ScriptAPI/luaGamePad.h"

#include <cstdint>

#include "Platform/Pad/padSource.h"
#include "QAR/crPoint.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaParams.h"
#include "VYK/ScriptAPI/luaLibraries.h"

namespace VYK {

namespace {

// The reader's services, or null while the application has no reader to offer.
const ShellServices* Pads() {
    // A non-null result promises only that a reader exists. Each service is a separate function
    // pointer that callers still test before calling.
    const ShellServices* shell = GetShellServices();
    return shell && shell->hasPadReader && shell->hasPadReader() ? shell : nullptr;
}

int ScriptMaxControllers(lua_State* L) {
    const ShellServices* pads = Pads();
    return PushInteger(L, pads && pads->padSlots ? pads->padSlots() : 0);
}

int ScriptIsControllerConnected(lua_State* L) {
    int32_t pad = 0;
    if (ReportIfRefused(LuaParams<int>::Parse(L, pad))) return PushBoolean(L, false);
    const ShellServices* pads = Pads();
    return PushBoolean(L, pads && pads->isPadConnected && pads->isPadConnected(pad));
}

// Returns nothing to the script, whether or not the speeds reached a pad. A speed of 70000 arrives
// as 4464, and -1 as 65535.
int ScriptSetRumble(lua_State* L) {
    int32_t pad = 0, left = 0, right = 0;
    if (ReportIfRefused(LuaParams<int, int, int>::Parse(L, pad, left, right))) return 0;
    const ShellServices* pads = Pads();
    // The motors take 16-bit speeds: a script's number keeps its low 16 bits.
    if (pads && pads->setPadRumble) pads->setPadRumble(pad, static_cast<uint16_t>(left), static_cast<uint16_t>(right));
    return 0;
}

// Ties one bit of the pad's button mask to the key that scripts read.
struct ButtonName {
    uint16_t bit;
    const char* name;
};

// The stick buttons carry the suffix "Click" because "LeftThumb" and "RightThumb" are the keys of
// the stick positions in the same table; sharing a name would let the position overwrite the
// button.
const ButtonName kButtons[] = {
    {Pad::kDpadUp, "Up"},
    {Pad::kDpadDown, "Down"},
    {Pad::kDpadLeft, "Left"},
    {Pad::kDpadRight, "Right"},
    {Pad::kStart, "Start"},
    {Pad::kBack, "Back"},
    {Pad::kLeftThumb, "LeftThumbClick"},
    {Pad::kRightThumb, "RightThumbClick"},
    {Pad::kLeftShoulder, "LeftShoulder"},
    {Pad::kRightShoulder, "RightShoulder"},
    {Pad::kA, "A"},
    {Pad::kB, "B"},
    {Pad::kX, "X"},
    {Pad::kY, "Y"},
};

// Expects the table on top of the stack and leaves it there: the pushed value moves it to -2, and
// setting the field pops the value again.
void SetIntegerField(lua_State* L, const char* key, int32_t value) {
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}

void SetStickField(lua_State* L, const char* key, int16_t x, int16_t y) {
    // A stick has two axes, so the point is built without a height.
    PushPointCoords(L, x, y, QAR::NoZ);
    lua_setfield(L, -2, key);
}

// A released button has no key at all, so a script reads nil for it.
void PushStateTable(lua_State* L, const Pad::PadState& state) {
    lua_newtable(L);
    // The packet number is unsigned: scripts see its 32 bits as the number type holds them.
    SetIntegerField(L, "packetId", static_cast<int32_t>(state.packet));
    for (const ButtonName& button : kButtons) {
        // With only the Up and A bits set, the table gets Up = true and A = true and no other
        // button key.
        if ((state.buttons & button.bit) == 0) continue;
        lua_pushboolean(L, 1);
        lua_setfield(L, -2, button.name);
    }
    SetIntegerField(L, "LeftTrigger", state.leftTrigger);
    SetIntegerField(L, "RightTrigger", state.rightTrigger);
    SetStickField(L, "LeftThumb", state.leftX, state.leftY);
    SetStickField(L, "RightThumb", state.rightX, state.rightY);
}

// Returns nothing when the argument is refused or there is no reader, two nils when latchPad fails
// for this pad, and otherwise two state tables, the latched one first and the live one second.
// Scripts depend on that order.
int ScriptGetState(lua_State* L) {
    int32_t pad = 0;
    if (ReportIfRefused(LuaParams<int>::Parse(L, pad))) return 0;
    const ShellServices* pads = Pads();
    if (!pads || !pads->latchPad) return 0;
    Pad::PadState latched, live;
    // One call fills both states, and neither is read unless it succeeds.
    if (!pads->latchPad(pad, latched, live)) {
        lua_pushnil(L);
        lua_pushnil(L);
        return 2;
    }
    PushStateTable(L, latched);
    PushStateTable(L, live);
    return 2;
}

// True means that a reader is present, not that a pad is connected.
int ScriptIsEnabled(lua_State* L) { return PushBoolean(L, Pads() != nullptr); }

// The null pair at the end is what stops luaL_register; new entries go before it.
const luaL_Reg kPadFunctions[] = {
    {"MaxControllers", ScriptMaxControllers},
    {"IsControllerConnected", ScriptIsControllerConnected},
    {"SetRumble", ScriptSetRumble},
    {"__GetState", ScriptGetState},
    {"IsEnabled", ScriptIsEnabled},
    {nullptr, nullptr},
};

}  // namespace

void RegisterGamePadFunctions(lua_State* L) {
    luaL_register(L, "XInput", kPadFunctions);
    // luaL_register leaves the XInput table on the stack, so it is popped to hand the stack back
    // as it was.
    lua_pop(L, 1);
}

}  // namespace VYK
