// Test helpers for the script machine: states on a process-wide script pool, and small builders
// that make values and tables directly (before the compiler and the host interface exist).
#pragma once

#include <string>

#include "VYK/External/Lua/lstate.h"

namespace LuaTest {

// A new state on the script pool (created on first use). When the environment variable
// VYK_LUA_GCSTRESS is set to 1 the state runs a collector step at every allocation check.
lua_State* NewState();

// Pushes onto L's stack.
void PushNil(lua_State* L);
void PushNumber(lua_State* L, lua_Number n);
void PushString(lua_State* L, const std::string& s);
void PushTable(lua_State* L, Table* t);
void PushCFunction(lua_State* L, lua_CFunction f);

// The text of a string value ("" for others).
std::string StringOf(const TValue* o);

// A state with the standard libraries (luaL_openlibs), closed with the object.
struct LibState {
    lua_State* L;
    LibState();
    ~LibState();
    LibState(const LibState&) = delete;
    LibState& operator=(const LibState&) = delete;
    // Runs a chunk named "t" and gives its first result as text, or "ERR:" and the error message.
    std::string Run(const std::string& code);
};

// Runs f(L) under a recovery point; returns the status (the error value is on the top then).
int Protected(lua_State* L, void (*f)(lua_State*, void*), void* ud = nullptr);

}  // namespace LuaTest
