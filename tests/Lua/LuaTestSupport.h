// Test helpers for the script machine: states on a process-wide script pool, and small builders
// that make values and tables directly (before the compiler and the host interface exist).
#pragma once

#include <span>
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
class LibState {
public:
    LibState();
    ~LibState();
    LibState(const LibState&) = delete;
    LibState& operator=(const LibState&) = delete;
    lua_State* L() const { return m_L; }

    // Sets a global to a string value (any bytes).
    void SetString(const char* name, const std::string& value);
    // Runs code as a chunk named "t"; returns its results passed through tostring and joined
    // by ",", or "ERR:" and the error message. The stack is left as it was.
    std::string Run(const std::string& code);

private:
    lua_State* m_L;
};

// A chunk and the text LibState::Run gives for it.
struct RunCase {
    const char* code;
    const char* want;
};

// Runs every case on st and checks its text; a failure names the chunk.
void ExpectRuns(LibState& st, std::span<const RunCase> cases);

// Whether a block of a slab page is free (handed back to its page).
inline bool SlabBlockIsFree(const SlabHeap* h, const void* block) {
    const SlabPage* p = luaM_slabpageof(h, block);
    const size_t index = size_t(static_cast<const char*>(block) - (reinterpret_cast<const char*>(p) + kSlabHead)) / p->size;
    return (p->bits[index / 64] >> (index % 64)) & 1;
}

// Runs f(L) under a recovery point; returns the status (the error value is on the top then).
int Protected(lua_State* L, void (*f)(lua_State*, void*), void* ud = nullptr);

}  // namespace LuaTest
