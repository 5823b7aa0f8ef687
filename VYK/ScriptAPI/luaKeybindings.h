// The scripts' switch of the key bindings (App/appKeybindings): scripts turn the bindings off while
// a text field has focus.
#pragma once

struct lua_State;

namespace VYK {

// AreKeybindingsActive and KeybindingsActivate.
void RegisterKeybindingFunctions(lua_State* L);

}  // namespace VYK
