// Calls, stack growth, errors and protected execution: the machine's call protocol for script
// and host functions, the recovery points that errors unwind to, and chunk loading.
#pragma once

#include "lobject.h"
#include "lstate.h"
#include "lzio.h"

// Ensures n free slots above top (grows when the distance to stack_last is n or less).
#define luaD_checkstack(L, n)                                                  \
    if ((char*)L->stack_last - (char*)L->top <= (n) * (int)sizeof(TValue))     \
        luaD_growstack(L, n);                                                  \
    else                                                                       \
        ((void)0)

#define incr_top(L) { luaD_checkstack(L, 1); L->top++; }

// Stack positions as offsets: they survive a reallocation of the stack.
#define savestack(L, p) ((char*)(p) - (char*)L->stack)
#define restorestack(L, n) ((TValue*)((char*)L->stack + (n)))
#define saveci(L, p) ((char*)(p) - (char*)L->base_ci)
#define restoreci(L, n) ((CallInfo*)((char*)L->base_ci + (n)))

// Results of luaD_precall.
#define PCRLUA 0    // a script function's activation is ready for the interpreter
#define PCRC 1      // a host function ran to completion
#define PCRYIELD 2  // a host function yielded

// A protected body.
typedef void (*Pfunc)(lua_State* L, void* ud);

int luaD_protectedparser(lua_State* L, ZIO* z, const char* name);
void luaD_callhook(lua_State* L, int event, int line);
int luaD_precall(lua_State* L, StkId func, int nresults);
void luaD_call(lua_State* L, StkId func, int nresults);
int luaD_pcall(lua_State* L, Pfunc func, void* u, ptrdiff_t oldtop, ptrdiff_t ef);
int luaD_poscall(lua_State* L, StkId firstResult);
void luaD_reallocCI(lua_State* L, int newsize);
void luaD_reallocstack(lua_State* L, int newsize);
void luaD_growstack(lua_State* L, int n);
[[noreturn]] void luaD_throw(lua_State* L, int errcode);
int luaD_rawrunprotected(lua_State* L, Pfunc f, void* ud);
// Places the error object of a status at oldtop: the value on the top for run-time and syntax
// errors, the fixed texts for memory errors and errors in error handling.
void luaD_seterrorobj(lua_State* L, int errcode, StkId oldtop);
// A new call-info record (grows the array, "stack overflow" past the limit).
CallInfo* luaD_growCI(lua_State* L);
// The next call-info entry, growing the array when it is full.
inline CallInfo* luaD_incci(lua_State* L) { return L->ci == L->end_ci ? luaD_growCI(L) : ++L->ci; }
