// Calls, stack growth, errors and protected execution, coroutines.
#include "ldo.h"

#include <cstdlib>

#include "ldebug.h"
#include "lfunc.h"
#include "lgc.h"
#include "lmem.h"
#include "lparser.h"
#include "lstring.h"
#include "ltm.h"
#include "lundump.h"
#include "lvm.h"

// A recovery point: errors raised while it is the innermost one unwind to it. The unwinding
// itself is a C++ exception that names its target, so that host frames in between are left.
struct lua_longjmp {
    lua_longjmp* previous;
    volatile int status;
};

namespace {

struct LuaUnwind {
    lua_longjmp* target;
};

// Cuts a call-info array that grew past the limit back once the overflow is handled.
void restore_stack_limit(lua_State* L) {
    if (L->size_ci > LUAI_MAXCALLS) {
        int inuse = cast_int(L->ci - L->base_ci);
        if (inuse + 1 < LUAI_MAXCALLS) luaD_reallocCI(L, LUAI_MAXCALLS);
    }
}

void resetstack(lua_State* L, int status) {
    L->ci = L->base_ci;
    L->base = L->ci->base;
    luaF_close(L, L->base);
    luaD_seterrorobj(L, status, L->base);
    L->nCcalls = 0;
    L->allowhook = 1;
    restore_stack_limit(L);
    L->errfunc = 0;
    L->errorJmp = nullptr;
}

// Moves every pointer into the stack after it moved.
void correctstack(lua_State* L, TValue* oldstack) {
    intptr_t delta = reinterpret_cast<intptr_t>(L->stack) - reinterpret_cast<intptr_t>(oldstack);
    auto fix = [delta](TValue* p) { return reinterpret_cast<TValue*>(reinterpret_cast<intptr_t>(p) + delta); };
    L->top = fix(L->top);
    for (GCObject* up = L->openupval; up != nullptr; up = up->next) gco2uv(up)->v = fix(gco2uv(up)->v);
    for (CallInfo* ci = L->base_ci; ci <= L->ci; ci++) {
        ci->top = fix(ci->top);
        ci->base = fix(ci->base);
        ci->func = fix(ci->func);
    }
    L->base = fix(L->base);
}

CallInfo* growCI(lua_State* L) {
    if (L->size_ci > LUAI_MAXCALLS) luaD_throw(L, LUA_ERRERR);  // overflow while handling overflow
    luaD_reallocCI(L, 2 * L->size_ci);
    if (L->size_ci > LUAI_MAXCALLS) luaG_runerror(L, "stack overflow");
    return ++L->ci;
}

// A called value that is not a function: its __call metamethod gets it as first argument.
StkId tryfuncTM(lua_State* L, StkId func) {
    const TValue* tm = luaT_gettmbyobj(L, func, TM_CALL);
    ptrdiff_t funcr = savestack(L, func);
    if (!ttisfunction(tm)) luaG_typeerror(L, func, "call");
    for (StkId p = L->top; p > func; p--) setobjs2s(L, p, p - 1);
    incr_top(L);
    func = restorestack(L, funcr);
    setobj2s(L, func, tm);
    return func;
}

// Makes room for the frame of a call of p whose function sits at stack offset funcr (the check may
// move the stack) with its arguments up to top, and gives the frame's base: right above the
// function, extra arguments cut off, or for a vararg function above the fixed parameters copied
// past the arguments.
inline StkId FrameBase(lua_State* L, const Proto* p, ptrdiff_t funcr) {
    luaD_checkstack(L, p->maxstacksize + (p->is_vararg ? p->numparams : 0));
    StkId func = restorestack(L, funcr);
    if (p->is_vararg) return luaD_adjustvarargs(L, p, cast_int(L->top - func) - 1);
    StkId base = func + 1;
    if (L->top > base + p->numparams) L->top = base + p->numparams;
    return base;
}

}  // namespace

void luaD_seterrorobj(lua_State* L, int errcode, StkId oldtop) {
    switch (errcode) {
        case LUA_ERRMEM: setsvalue2s(L, oldtop, luaS_newliteral(L, MEMERRMSG)); break;
        case LUA_ERRERR: setsvalue2s(L, oldtop, luaS_newliteral(L, "error in error handling")); break;
        case LUA_ERRSYNTAX:
        case LUA_ERRRUN: setobjs2s(L, oldtop, L->top - 1); break;
    }
    L->top = oldtop + 1;
}

void luaD_throw(lua_State* L, int errcode) {
    if (L->errorJmp) {
        L->errorJmp->status = errcode;
        throw LuaUnwind{L->errorJmp};
    }
    L->status = cast_byte(errcode);
    // An error inside the panic function itself (it ran out of memory as well) ends the process
    // at once: a second panic would nest inside the first without end.
    static thread_local bool panicking = false;
    if (G(L)->panic && !panicking) {
        panicking = true;
        resetstack(L, errcode);
        G(L)->panic(L);
    }
    exit(EXIT_FAILURE);
}

namespace {

// Runs body under a new recovery point and gives its status: 0, or the status of the error that
// unwound to it. A template so that a resume runs its body without a call through a pointer.
template <typename Body>
inline int RunProtected(lua_State* L, Body body) {
    lua_longjmp lj;
    lj.status = 0;
    lj.previous = L->errorJmp;
    L->errorJmp = &lj;
    try {
        body();
    } catch (const LuaUnwind& e) {
        if (e.target != &lj) {  // meant for a recovery point further out
            L->errorJmp = lj.previous;
            throw;
        }
        if (lj.status == 0) lj.status = -1;
    } catch (...) {
        L->errorJmp = lj.previous;
        throw;
    }
    L->errorJmp = lj.previous;
    return lj.status;
}

}  // namespace

int luaD_rawrunprotected(lua_State* L, Pfunc f, void* ud) {
    return RunProtected(L, [=] { (*f)(L, ud); });
}

void luaD_reallocstack(lua_State* L, int newsize) {
    TValue* oldstack = L->stack;
    int realsize = newsize + 1 + EXTRA_STACK;
    luaM_reallocvector(L, L->stack, L->stacksize, realsize, TValue);
    for (int i = L->stacksize; i < realsize; i++) setnilvalue(L->stack + i);
    L->stacksize = realsize;
    L->stack_last = L->stack + newsize;
    correctstack(L, oldstack);
}

void luaD_reallocCI(lua_State* L, int newsize) {
    CallInfo* oldci = L->base_ci;
    luaM_reallocvector(L, L->base_ci, L->size_ci, newsize, CallInfo);
    L->size_ci = newsize;
    L->ci = (L->ci - oldci) + L->base_ci;
    L->end_ci = L->base_ci + L->size_ci - 1;
}

void luaD_growstack(lua_State* L, int n) {
    if (n <= L->stacksize) luaD_reallocstack(L, 2 * L->stacksize);
    else luaD_reallocstack(L, L->stacksize + n);
}

CallInfo* luaD_growCI(lua_State* L) { return growCI(L); }

void luaD_callhook(lua_State* L, int event, int line) {
    lua_Hook hook = L->hook;
    if (!hook || !L->allowhook) return;
    ptrdiff_t top = savestack(L, L->top);
    ptrdiff_t ci_top = savestack(L, L->ci->top);
    lua_Debug ar;
    ar.event = event;
    ar.currentline = line;
    ar.i_ci = event == LUA_HOOKTAILRET ? 0 : cast_int(L->ci - L->base_ci);
    luaD_checkstack(L, LUA_MINSTACK);
    L->ci->top = L->top + LUA_MINSTACK;
    L->allowhook = 0;
    (*hook)(L, &ar);
    L->allowhook = 1;
    L->ci->top = restorestack(L, ci_top);
    L->top = restorestack(L, top);
}

int luaD_precall(lua_State* L, StkId func, int nresults) {
    if (!ttisfunction(func)) func = tryfuncTM(L, func);
    ptrdiff_t funcr = savestack(L, func);
    Closure* cl = clvalue(func);
    L->ci->savedpc = L->savedpc;
    if (!cl->c.isC) {
        Proto* p = cl->l.p;
        StkId base = FrameBase(L, p, funcr);
        luaD_openframe(L, restorestack(L, funcr), base, p, nresults);
        if (L->hookmask & LUA_MASKCALL) {
            L->savedpc++;  // hooks assume the pc is already incremented
            luaD_callhook(L, LUA_HOOKCALL, -1);
            L->savedpc--;
        }
        return PCRLUA;
    }
    luaD_checkstack(L, LUA_MINSTACK);
    return luaD_runhost(L, restorestack(L, funcr), nresults);
}

int luaD_tailcall(lua_State* L, StkId func) {
    CallInfo* ci = L->ci;
    if (ttisfunction(func) && !clvalue(func)->c.isC && !(L->hookmask & LUA_MASKCALL)) {
        // A script function without a call hook: the function and its arguments move down onto
        // the running activation's slot and the callee's frame opens there, in the same
        // call-info entry, without first building a frame above and then copying it down.
        Proto* p = clvalue(func)->l.p;
        if (L->openupval != nullptr && ngcotouv(L->openupval)->v >= ci->base) luaF_close(L, ci->base);
        StkId dest = ci->func;
        int n = cast_int(L->top - func);  // the function and its arguments
        for (int i = 0; i < n; i++) setobjs2s(L, dest + i, func + i);
        L->top = dest + n;
        StkId base = FrameBase(L, p, savestack(L, dest));
        L->base = ci->base = base;
        ci->top = base + p->maxstacksize;
        for (StkId st = L->top; st < ci->top; st++) setnilvalue(st);
        L->top = ci->top;
        L->savedpc = ci->savedpc = p->code;
        ci->tailcalls++;
        return PCRTAIL;
    }
    return luaD_precall(L, func, LUA_MULTRET);
}

StkId luaD_callrethooks(lua_State* L, StkId firstResult) {
    ptrdiff_t fr = savestack(L, firstResult);
    luaD_callhook(L, LUA_HOOKRET, -1);
    if (f_isLua(L->ci)) {
        while (L->ci->tailcalls--) luaD_callhook(L, LUA_HOOKTAILRET, -1);  // one per lost frame
    }
    return restorestack(L, fr);
}

void luaD_call(lua_State* L, StkId func, int nResults) {
    if (++L->nCcalls >= LUAI_MAXCCALLS) {
        if (L->nCcalls == LUAI_MAXCCALLS) luaG_runerror(L, "C stack overflow");
        // Calls between the two limits proceed, so that error handlers still run.
        if (L->nCcalls >= LUAI_MAXCCALLS + (LUAI_MAXCCALLS >> 3)) luaD_throw(L, LUA_ERRERR);
    }
    if (luaD_precall(L, func, nResults) == PCRLUA) luaV_execute(L, 1);
    L->nCcalls--;
    luaC_checkGC(L);
}

int luaD_pcall(lua_State* L, Pfunc func, void* u, ptrdiff_t old_top, ptrdiff_t ef) {
    unsigned short oldnCcalls = L->nCcalls;
    ptrdiff_t old_ci = saveci(L, L->ci);
    lu_byte old_allowhooks = L->allowhook;
    ptrdiff_t old_errfunc = L->errfunc;
    L->errfunc = ef;
    int status = luaD_rawrunprotected(L, func, u);
    if (status != 0) {
        StkId oldtop = restorestack(L, old_top);
        luaF_close(L, oldtop);
        luaD_seterrorobj(L, status, oldtop);
        L->nCcalls = oldnCcalls;
        L->ci = restoreci(L, old_ci);
        L->base = L->ci->base;
        L->savedpc = L->ci->savedpc;
        L->allowhook = old_allowhooks;
        restore_stack_limit(L);
    }
    L->errfunc = old_errfunc;
    return status;
}

// ---- coroutines ----

namespace {

inline void resume(lua_State* L, StkId firstArg) {
    CallInfo* ci = L->ci;
    if (L->status == 0) {  // start
        if (luaD_precall(L, firstArg - 1, LUA_MULTRET) != PCRLUA) return;
    } else {  // continue after a yield
        L->status = 0;
        if (!f_isLua(ci)) {
            // The yield came from a host function: the resume arguments are its results.
            if (luaD_poscall(L, firstArg)) L->top = L->ci->top;
            if (L->ci == L->base_ci) return;  // the body itself was that host function: done
        } else {
            L->base = L->ci->base;  // yielded from a hook
        }
    }
    luaV_execute(L, cast_int(L->ci - L->base_ci));
}

int resume_error(lua_State* L, const char* msg) {
    L->top = L->ci->base;
    setsvalue2s(L, L->top, luaS_new(L, msg));
    incr_top(L);
    return LUA_ERRRUN;
}

}  // namespace

int lua_resume(lua_State* L, int nargs) {
    if (L->status != LUA_YIELD && (L->status != 0 || L->ci != L->base_ci))
        return resume_error(L, L->status != 0 ? "cannot resume dead coroutine" : "cannot resume non-suspended coroutine");
    // Nested resumes are bounded like nested host calls: each holds part of the process stack.
    global_State* g = G(L);
    if (g->resumedepth >= LUAI_MAXCCALLS) return resume_error(L, "C stack overflow");
    g->resumedepth++;
    StkId firstArg = L->top - nargs;
    int status = RunProtected(L, [=] { resume(L, firstArg); });
    g->resumedepth--;
    if (status != 0) {  // the coroutine dies with its error status
        L->status = cast_byte(status);
        luaD_seterrorobj(L, status, L->top);
        L->ci->top = L->top;
        restore_stack_limit(L);
    } else {
        status = L->status;
    }
    return status;
}

int lua_yield(lua_State* L, int nresults) {
    if (L->nCcalls > 0) luaG_runerror(L, "attempt to yield across metamethod/C-call boundary");
    L->base = L->top - nresults;  // the values handed to the resumer
    L->status = LUA_YIELD;
    return -1;
}

// ---- loading ----

namespace {

struct SParser {
    ZIO* z;
    Mbuffer buff;  // the scanner's buffer
    const char* name;
};

void f_parser(lua_State* L, void* ud) {
    SParser* p = static_cast<SParser*>(ud);
    // The escape byte starts a precompiled chunk; anything else is source text.
    int c = luaZ_lookahead(p->z);
    luaC_checkGC(L);
    Proto* tf = (c == LUA_SIGNATURE[0]) ? luaU_undump(L, p->z, &p->buff, p->name)
                                        : luaY_parser(L, p->z, &p->buff, p->name);
    Closure* cl = luaF_newLclosure(L, tf->nups, hvalue(gt(L)));
    cl->l.p = tf;
    for (int i = 0; i < tf->nups; i++) cl->l.upvals[i] = luaF_newupval(L);
    setclvalue(L, L->top, cl);
    incr_top(L);
}

}  // namespace

int luaD_protectedparser(lua_State* L, ZIO* z, const char* name) {
    SParser p;
    p.z = z;
    p.name = name;
    luaZ_initbuffer(L, &p.buff);
    int status = luaD_pcall(L, f_parser, &p, savestack(L, L->top), L->errfunc);
    luaZ_freebuffer(L, &p.buff);
    return status;
}
