// Interpreter (placeholder: the interpreter module replaces this file).
#include "lvm.h"

#include "ldebug.h"

void luaV_execute(lua_State* L, int) { luaG_runerror(L, "interpreter not available"); }
