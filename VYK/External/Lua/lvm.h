// Interpreter entry (placeholder until the interpreter lands; owned by the interpreter's module).
#pragma once

#include "lobject.h"

// Runs script code of L until nexeccalls script activations have returned.
void luaV_execute(lua_State* L, int nexeccalls);
