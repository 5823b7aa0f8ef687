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
#define PCRTAIL 3   // a tail call's script function took over the running activation

// A protected body.
typedef void (*Pfunc)(lua_State* L, void* ud);

int luaD_protectedparser(lua_State* L, ZIO* z, const char* name);
void luaD_callhook(lua_State* L, int event, int line);
int luaD_precall(lua_State* L, StkId func, int nresults);
void luaD_call(lua_State* L, StkId func, int nresults);
// The call of a script function's tail call, at func with its arguments up to top: a script
// callee without a call hook takes over the running activation's slot and call-info entry
// (PCRTAIL, ready for the interpreter); otherwise as luaD_precall with all results wanted (PCRLUA
// leaves the callee's frame above the running one, for the interpreter to move down).
int luaD_tailcall(lua_State* L, StkId func);
int luaD_pcall(lua_State* L, Pfunc func, void* u, ptrdiff_t oldtop, ptrdiff_t ef);
// Return hooks of the returning activation; gives the results' first slot (the stack may move).
StkId luaD_callrethooks(lua_State* L, StkId firstResult);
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

// A vararg frame: the fixed parameters move above all actual arguments, so the extra ones stay
// below the frame for the vararg instruction. No arg table is built. The caller made room for
// the frame and the copied parameters.
inline StkId luaD_adjustvarargs(lua_State* L, const Proto* p, int actual) {
    int nfixargs = p->numparams;
    for (; actual < nfixargs; ++actual) setnilvalue(L->top++);
    StkId fixed = L->top - actual;
    StkId base = L->top;
    for (int i = 0; i < nfixargs; i++) {
        setobjs2s(L, L->top++, fixed + i);
        setnilvalue(fixed + i);
    }
    return base;
}

// Sets the free slots of a frame, st up to frametop, to nil, two a step (the first step outside
// the loop: most frames need one or two). The callers made room for the frame below stack_last,
// so the store one past the frame top that an odd count makes stays inside the stack, above
// every live slot; no other slot of the caller changes, so saved script states stay the same.
inline void luaD_nilframe(StkId st, StkId frametop) {
    if (st >= frametop) return;
    setnilvalue(st);
    setnilvalue(st + 1);
    for (st += 2; st < frametop; st += 2) {
        setnilvalue(st);
        setnilvalue(st + 1);
    }
}

// Opens the activation record of a script function (prototype p) called from slot func, its frame
// starting at base, with the stack already checked for the frame: a new call-info entry, the
// frame's free slots set to nil, top at the frame top, pc at the first instruction.
inline void luaD_openframe(lua_State* L, StkId func, StkId base, const Proto* p, int nresults) {
    CallInfo* ci = luaD_incci(L);
    ci->func = func;
    L->base = ci->base = base;
    ci->top = base + p->maxstacksize;
    L->savedpc = p->code;
    ci->tailcalls = 0;
    ci->nresults = nresults;
    luaD_nilframe(L->top, ci->top);
    L->top = ci->top;
}

// Ends the running activation: its results (firstResult up to top) move down to the called
// function's slot, adjusted to the number the caller wanted; base and pc return to the caller.
// Returns 0 when the caller takes all results (top marks their end), nonzero otherwise.
inline int luaD_poscall(lua_State* L, StkId firstResult) {
    if (L->hookmask & LUA_MASKRET) firstResult = luaD_callrethooks(L, firstResult);
    CallInfo* ci = L->ci--;
    StkId res = ci->func;
    int wanted = ci->nresults;
    L->base = (ci - 1)->base;
    L->savedpc = (ci - 1)->savedpc;
    int i = wanted;
    for (; i != 0 && firstResult < L->top; i--) setobjs2s(L, res++, firstResult++);
    while (i-- > 0) setnilvalue(res++);
    L->top = res;
    return wanted - LUA_MULTRET;
}

// Runs the host function at func with the arguments above it, the stack already checked for
// its minimum of free slots: a call-info entry of its own, the call hook, the call, its results
// moved down to func. PCRC when it returned, PCRYIELD when it yielded.
inline int luaD_runhost(lua_State* L, StkId func, int nresults) {
    CallInfo* ci = luaD_incci(L);
    ci->func = func;
    L->base = ci->base = func + 1;
    ci->top = L->top + LUA_MINSTACK;
    ci->nresults = nresults;
    ci->tailcalls = 0;
    ci->savedpc = nullptr;
    if (L->hookmask & LUA_MASKCALL) luaD_callhook(L, LUA_HOOKCALL, -1);
    int n = (*clvalue(func)->c.f)(L);
    if (n < 0) return PCRYIELD;
    luaD_poscall(L, L->top - n);
    return PCRC;
}
