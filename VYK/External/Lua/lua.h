// Public constants and types of the script machine: status codes, type tags, the number type,
// the reader/writer/allocator signatures and the state-level entry points.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "luaconf.h"

#define LUA_VERSION "Lua 5.1"
#define LUA_RELEASE "Lua 5.1.4"
#define LUA_VERSION_NUM 501

// Start of a precompiled chunk: the escape byte and "Lua".
#define LUA_SIGNATURE "\033Lua"

// Wanted-results value meaning "all results".
#define LUA_MULTRET (-1)

// Pseudo-indices of the host interface.
#define LUA_REGISTRYINDEX (-10000)
#define LUA_ENVIRONINDEX (-10001)
#define LUA_GLOBALSINDEX (-10002)
#define lua_upvalueindex(i) (LUA_GLOBALSINDEX - (i))

// Statuses of protected calls, resume and load.
#define LUA_YIELD 1
#define LUA_ERRRUN 2
#define LUA_ERRSYNTAX 3
#define LUA_ERRMEM 4
#define LUA_ERRERR 5

// Type tags.
#define LUA_TNONE (-1)
#define LUA_TNIL 0
#define LUA_TBOOLEAN 1
#define LUA_TLIGHTUSERDATA 2
#define LUA_TNUMBER 3
#define LUA_TSTRING 4
#define LUA_TTABLE 5
#define LUA_TFUNCTION 6
#define LUA_TUSERDATA 7
#define LUA_TTHREAD 8

// Free slots every host function starts with.
#define LUA_MINSTACK 20

typedef LUA_NUMBER lua_Number;
typedef LUA_INTEGER lua_Integer;

struct lua_State;
struct lua_Debug;

typedef int (*lua_CFunction)(lua_State* L);
// Hands out the next piece of a chunk (size through sz); null or size 0 ends the data.
typedef const char* (*lua_Reader)(lua_State* L, void* ud, size_t* sz);
// Takes one piece of a dumped chunk; nonzero stops the dump.
typedef int (*lua_Writer)(lua_State* L, const void* p, size_t sz, void* ud);
// Allocation function: (user data, block, old size, new size).
typedef void* (*lua_Alloc)(void* ud, void* ptr, size_t osize, size_t nsize);
typedef void (*lua_Hook)(lua_State* L, lua_Debug* ar);

// Collector options of lua_gc.
#define LUA_GCSTOP 0
#define LUA_GCRESTART 1
#define LUA_GCCOLLECT 2
#define LUA_GCCOUNT 3
#define LUA_GCCOUNTB 4
#define LUA_GCSTEP 5
#define LUA_GCSETPAUSE 6
#define LUA_GCSETSTEPMUL 7

// Hook events and masks.
#define LUA_HOOKCALL 0
#define LUA_HOOKRET 1
#define LUA_HOOKLINE 2
#define LUA_HOOKCOUNT 3
#define LUA_HOOKTAILRET 4
#define LUA_MASKCALL (1 << LUA_HOOKCALL)
#define LUA_MASKRET (1 << LUA_HOOKRET)
#define LUA_MASKLINE (1 << LUA_HOOKLINE)
#define LUA_MASKCOUNT (1 << LUA_HOOKCOUNT)

struct lua_Debug {
    int event;
    const char* name;
    const char* namewhat;
    const char* what;
    const char* source;
    int currentline;
    int nups;
    int linedefined;
    int lastlinedefined;
    char short_src[LUA_IDSIZE];
    int i_ci;  // active function's call-info index (private)
};

// A new state on the engine's script pool; null when the pool cannot hold it.
lua_State* lua_newstate();
void lua_close(lua_State* L);
lua_CFunction lua_atpanic(lua_State* L, lua_CFunction panicf);

int lua_resume(lua_State* L, int narg);
int lua_yield(lua_State* L, int nresults);
int lua_gc(lua_State* L, int what, int data);
