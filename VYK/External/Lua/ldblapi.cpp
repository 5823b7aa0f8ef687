// Debug interface: walking call levels and describing the functions running on them.
#include "ldblapi.h"

#include <cstring>

#include "lapi.h"
#include "ldebug.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "lundump.h"

namespace {

// Answers questions about active calls by reading the CallInfo records, the prototypes' debug data
// and the bytecode. lua_getstack turns a level into an index kept in ar->i_ci, which lua_getinfo,
// lua_getlocal and lua_setlocal then use to find the record again, so it must be called first
// unless lua_getinfo gets its function from the stack. Names of values are not stored with them:
// they are derived from the instruction that loaded the register. The running function's pc lives
// in L->savedpc and is copied into its record before use.
int currentpc(lua_State* L, CallInfo* ci)
{
    if (!isLua(ci)) return -1;
    if (ci == L->ci) ci->savedpc = L->savedpc;
    return pcRel(ci->savedpc, ci_func(ci)->l.p);
}

Proto* getluaproto(CallInfo* ci) { return isLua(ci) ? ci_func(ci)->l.p : nullptr; }

const char* kname(Proto* p, int c)
{
    if ((c & kBitRK) && ttisstring(&p->k[c - kBitRK])) return svalue(&p->k[c - kBitRK]);
    return "?";
}

const char* getfuncname(lua_State* L, CallInfo* ci, const char** name)
{
    // The name comes from the instruction that made the call. After a tail call the real caller's
    // record is gone, and a C caller has no bytecode to inspect.
    if ((isLua(ci) && ci->tailcalls > 0) || !isLua(ci - 1)) return nullptr;
    ci--;
    Instruction i = ci_func(ci)->l.p->code[currentpc(L, ci)];
    OpCode op = GetOpCode(i);
    // In these three instructions A is the register of the called function, so naming that
    // register names the function.
    if (op == OpCode::CALL || op == OpCode::TAILCALL || op == OpCode::TFORLOOP)
        return luaG_getobjname(L, ci, GetArgA(i), name);
    return nullptr;
}

void funcinfo(lua_Debug* ar, Closure* cl)
{
    if (cl->c.isC) {
        ar->source = "=[C]";
        ar->linedefined = -1;
        ar->lastlinedefined = -1;
        ar->what = "C";
    } else {
        ar->source = cl->l.p->source ? getstr(cl->l.p->source) : "=?";
        ar->linedefined = cl->l.p->linedefined;
        ar->lastlinedefined = cl->l.p->lastlinedefined;
        ar->what = (ar->linedefined == 0) ? "main" : "Lua";
    }
    luaO_chunkid(ar->short_src, ar->source, LUA_IDSIZE);
}

void info_tailcall(lua_Debug* ar)
{
    ar->name = ar->namewhat = "";
    ar->what = "tail";
    ar->lastlinedefined = ar->linedefined = ar->currentline = -1;
    ar->source = "=(tail call)";
    luaO_chunkid(ar->short_src, ar->source, LUA_IDSIZE);
    ar->nups = 0;
}

void collectvalidlines(lua_State* L, Closure* f)
{
    if (f == nullptr || f->c.isC) {
        setnilvalue(L->top);
    } else {
        Table* t = luaH_new(L, 0, 0);
        int* lineinfo = f->l.p->lineinfo;
        // The lines are the table's keys, so several instructions on one line leave a single
        // entry.
        for (int i = 0; i < f->l.p->sizelineinfo; i++) setbvalue(luaH_setnum(L, t, lineinfo[i]), 1);
        sethvalue(L, L->top, t);
    }
    incr_top(L);
}

// Fills the fields chosen by the letters in what. An unknown letter makes the result 0, but the
// remaining letters are still handled. Without a function, the record is filled as a lost tail
// call and the letters are not looked at.
int auxgetinfo(lua_State* L, const char* what, lua_Debug* ar, Closure* f, CallInfo* ci)
{
    int status = 1;
    if (f == nullptr) {
        info_tailcall(ar);
        return status;
    }
    for (; *what; what++) {
        switch (*what) {
        case 'S': funcinfo(ar, f); break;
        case 'l': ar->currentline = (ci) ? luaG_currentline(L, ci) : -1; break;
        case 'u': ar->nups = f->c.nupvalues; break;
        case 'n':
            ar->namewhat = (ci) ? getfuncname(L, ci, &ar->name) : nullptr;
            if (ar->namewhat == nullptr) {
                ar->namewhat = "";
                ar->name = nullptr;
            }
            break;
        case 'L':
        // Accepted as valid here; lua_getinfo does the pushing for both.
        case 'f': break;
        default: status = 0;
        }
    }
    return status;
}

const char* findlocal(lua_State* L, CallInfo* ci, int n)
{
    Proto* fp = getluaproto(ci);
    const char* name = fp ? luaF_getlocalname(fp, n, currentpc(L, ci)) : nullptr;
    if (name) return name;
    // A frame's slots end at the stack top, or for an outer call where the next function begins.
    // With base at slot 10 and limit at 13, n from 1 to 3 is accepted even without a name.
    StkId limit = (ci == L->ci) ? L->top : (ci + 1)->func;
    if (limit - ci->base >= n && n > 0) return "(*temporary)";
    return nullptr;
}

const char* aux_upvalue(StkId fi, int n, TValue** val)
{
    if (!ttisfunction(fi)) return nullptr;
    Closure* f = clvalue(fi);
    if (f->c.isC) {
        if (!(1 <= n && n <= f->c.nupvalues)) return nullptr;
        *val = &f->c.upvalue[n - 1];
        // C upvalues have no names, so an empty string signals success, while nullptr means no
        // such upvalue.
        return "";
    }
    Proto* p = f->l.p;
    if (!(1 <= n && n <= p->sizeupvalues)) return nullptr;
    *val = f->l.upvals[n - 1]->v;
    return getstr(p->upvalues[n - 1]);
}

}  // namespace

// Describes what register `stackpos` held at the instruction before pc (what the value was named).
const char* luaG_getobjname(lua_State* L, CallInfo* ci, int stackpos, const char** name)
{
    if (!isLua(ci)) return nullptr;
    Proto* p = ci_func(ci)->l.p;
    int pc = currentpc(L, ci);
    *name = luaF_getlocalname(p, stackpos + 1, pc);
    if (*name) return "local";
    Instruction i = luaG_symbexec(p, pc, stackpos);
    switch (GetOpCode(i)) {
    case OpCode::GETGLOBAL: {
        int g = GetArgBx(i);
        if (!ttisstring(&p->k[g])) return nullptr;
        *name = svalue(&p->k[g]);
        return "global";
    }
    case OpCode::MOVE: {
        int a = GetArgA(i);
        int b = GetArgB(i);
        // The value was copied from another register, so that one is named instead. Following only
        // lower registers makes the recursion end.
        if (b < a) return luaG_getobjname(L, ci, b, name);
        break;
    }
    case OpCode::GETTABLE:
        *name = kname(p, GetArgC(i));
        return "field";
    case OpCode::GETUPVAL: {
        int u = GetArgB(i);
        *name = (p->upvalues && u < p->sizeupvalues) ? getstr(p->upvalues[u]) : "?";
        return "upvalue";
    }
    case OpCode::SELF:
        *name = kname(p, GetArgC(i));
        return "method";
    default:
        break;
    }
    return nullptr;
}


// Level 0 is the running function. If that is a Lua function with one lost tail call, level 1
// drops to 0 and then -1, which reports the lost call with i_ci 0; level 2 ends at 0 on the record
// below. A level beyond the stack returns 0.
int lua_getstack(lua_State* L, int level, lua_Debug* ar)
{
    CallInfo* ci;
    for (ci = L->ci; level > 0 && ci > L->base_ci; ci--) {
        level--;
        if (f_isLua(ci)) level -= ci->tailcalls;  // tail calls lost under this record
    }
    if (level == 0 && ci > L->base_ci) {
        ar->i_ci = cast(int, ci - L->base_ci);
        return 1;
    }
    if (level < 0) {  // a lost tail call
        ar->i_ci = 0;
        return 1;
    }
    return 0;
}

int lua_getinfo(lua_State* L, const char* what, lua_Debug* ar)
{
    Closure* f = nullptr;
    CallInfo* ci = nullptr;
    if (*what == '>') {
        StkId func = L->top - 1;
        if (!ttisfunction(func)) luaA_checkfailed("(((func)->tt) == 6)", "ldebug", __LINE__);
        what++;
        f = clvalue(func);
        // With '>' the function is consumed from the stack, and no call record exists, so line and
        // name remain unknown.
        L->top--;
    } else if (ar->i_ci != 0) {
        ci = L->base_ci + ar->i_ci;
        f = clvalue(ci->func);
    }
    int status = auxgetinfo(L, what, ar, f, ci);
    // The function is pushed before the line table, so with both letters the table ends on top,
    // whatever their order in what.
    if (strchr(what, 'f')) {
        if (f == nullptr)
            setnilvalue(L->top);
        else
            setclvalue(L, L->top, f);
        incr_top(L);
    }
    if (strchr(what, 'L')) collectvalidlines(L, f);
    return status;
}

const char* lua_getlocal(lua_State* L, const lua_Debug* ar, int n)
{
    CallInfo* ci = L->base_ci + ar->i_ci;
    const char* name = findlocal(L, ci, n);
    if (name) luaA_pushobject(L, ci->base + (n - 1));
    return name;
}

const char* lua_setlocal(lua_State* L, const lua_Debug* ar, int n)
{
    CallInfo* ci = L->base_ci + ar->i_ci;
    const char* name = findlocal(L, ci, n);
    // The value is popped even when no such local exists, so the stack effect is the same in both
    // cases.
    L->top--;
    if (name) setobjs2s(L, ci->base + (n - 1), L->top);
    return name;
}

const char* lua_getupvalue(lua_State* L, int funcindex, int n)
{
    lua_pushvalue(L, funcindex);
    TValue* val = nullptr;
    const char* name = aux_upvalue(L->top - 1, n, &val);
    if (name) {
        // The upvalue replaces the pushed copy of the function, leaving one new value; on failure
        // nothing remains pushed.
        setobj2s(L, L->top - 1, val);
    } else {
        L->top--;
    }
    return name;
}

const char* lua_setupvalue(lua_State* L, int funcindex, int n)
{
    lua_pushvalue(L, funcindex);
    StkId fi = L->top - 1;
    TValue* val = nullptr;
    const char* name = aux_upvalue(fi, n, &val);
    if (name) {
        // The copy of the function is on top, so the new value lies just below it. Both are popped
        // on success; on failure only the copy goes and the caller's value stays.
        setobj(L, val, L->top - 2);
        luaC_barrier(L, clvalue(fi), L->top - 2);
        L->top -= 2;
    } else {
        L->top--;
    }
    return name;
}

int lua_sethook(lua_State* L, lua_Hook func, int mask, int count)
{
    // A missing function or an empty mask each switch the hook off, so both fields are cleared
    // together.
    if (func == nullptr || mask == 0) {
        mask = 0;
        func = nullptr;
    }
    L->hook = func;
    L->basehookcount = count;
    resethookcount(L);
    L->hookmask = cast(lu_byte, mask);
    return 1;
}

lua_Hook lua_gethook(lua_State* L) { return L->hook; }
int lua_gethookmask(lua_State* L) { return L->hookmask; }
int lua_gethookcount(lua_State* L) { return L->basehookcount; }
