// The script file-system library "lfs": attributes, working folder, folder iteration, folder
// creation and removal, file times. Numbers are the machine's 32-bit integers, so sizes, times
// and ids that do not fit are clamped to the nearest 32-bit value.
#pragma once

struct lua_State;

// Opens the library into the global table "lfs" and leaves it on the stack.
int luaopen_lfs(lua_State* L);
