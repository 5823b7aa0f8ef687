// Run-time errors: the position prefix, the message handler and the type errors.
#include "ldebug.h"

#include "ldo.h"
#include "lfunc.h"
#include "lobject.h"
#include "lstring.h"
#include "ltm.h"

namespace {

// Pushes a prefixed copy of msg, such as "name:12: text", which becomes the error value on top. In
// a host function nothing is pushed, so the bare message stays on top.
void addinfo(lua_State* L, const char* msg) {
    CallInfo* ci = L->ci;
    if (isLua(ci)) {
        char buff[LUA_IDSIZE];
        int line = luaG_currentline(L, ci);
        Proto* p = ci_func(ci)->l.p;
        luaO_chunkid(buff, p->source ? getstr(p->source) : "?", LUA_IDSIZE);
        luaO_pushfstring(L, "%s:%d: %s", buff, line, msg);
    }
}

// Strings that convert to a number count too, so for "10" + {} luaG_aritherror blames the table.
bool isnumeric(const TValue* o) {
    if (ttisnumber(o)) return true;
    lua_Number n;
    return ttisstring(o) && luaO_str2d(svalue(o), &n);
}

}  // namespace

int luaG_currentline(lua_State* L, CallInfo* ci) {
    if (!isLua(ci)) return -1;
    // The running frame's current pc is in L->savedpc; its call-info copy may be stale until
    // stored here.
    if (ci == L->ci) ci->savedpc = L->savedpc;
    Proto* p = ci_func(ci)->l.p;
    // pcRel subtracts one because savedpc points past the current instruction; at the first
    // instruction this gives -1, caught below.
    int pc = pcRel(ci->savedpc, p);
    if (p->lineinfo == nullptr || pc < 0 || pc >= p->sizelineinfo) return -1;
    return p->lineinfo[pc];
}

void luaG_errormsg(lua_State* L) {
    // errfunc is a stack offset, so it survives reallocation; 0 means no handler.
    if (L->errfunc != 0) {
        StkId errfunc = restorestack(L, L->errfunc);
        // LUA_ERRERR makes luaD_seterrorobj replace the message with its fixed text.
        if (!ttisfunction(errfunc)) luaD_throw(L, LUA_ERRERR);
        setobjs2s(L, L->top, L->top - 1);  // the error value becomes the handler's argument
        setobjs2s(L, L->top - 1, errfunc);
        incr_top(L);
        // The handler's single result lands on top, where luaD_seterrorobj picks it up for
        // LUA_ERRRUN.
        luaD_call(L, L->top - 2, 1);
    }
    luaD_throw(L, LUA_ERRRUN);
}

void luaG_runerror(lua_State* L, const char* fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    const char* msg = luaO_pushvfstring(L, fmt, argp);
    va_end(argp);
    addinfo(L, msg);
    luaG_errormsg(L);
}

void luaG_typeerror(lua_State* L, const TValue* o, const char* op) {
    const char* type = luaT_typenames[ttype(o)];
    // Name the variable when the bad value sits in a register of the running frame.
    CallInfo* ci = L->ci;
    const char* name = nullptr;
    const char* kind = nullptr;
    // Searched by address, since o may point outside the stack, where p - ci->base would be
    // meaningless.
    for (StkId p = ci->base; p < ci->top; p++) {
        if (p == o) {
            kind = luaG_getobjname(L, ci, cast_int(p - ci->base), &name);
            break;
        }
    }
    if (kind) luaG_runerror(L, "attempt to %s %s '%s' (a %s value)", op, kind, name, type);
    luaG_runerror(L, "attempt to %s a %s value", op, type);
}

void luaG_concaterror(lua_State* L, StkId p1, StkId p2) {
    // Strings and numbers can be concatenated, so the other operand is at fault.
    if (ttisstring(p1) || ttisnumber(p1)) p1 = p2;
    luaG_typeerror(L, p1, "concatenate");
}

void luaG_aritherror(lua_State* L, const TValue* p1, const TValue* p2) {
    // Blame the operand that is not a number.
    luaG_typeerror(L, isnumeric(p1) ? p2 : p1, "perform arithmetic on");
}

void luaG_ordererror(lua_State* L, const TValue* p1, const TValue* p2) {
    const char* t1 = luaT_typenames[ttype(p1)];
    const char* t2 = luaT_typenames[ttype(p2)];
    // Equal type tags give the same table entry, so comparing pointers is enough.
    if (t1 == t2) luaG_runerror(L, "attempt to compare two %s values", t1);
    else luaG_runerror(L, "attempt to compare %s with %s", t1, t2);
}
