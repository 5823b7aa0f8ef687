// Interpreter: the dispatch loop and the operations it falls back on.
#include "lvm.h"

#include "ldebug.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lopcodes.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"

#include <cstring>

namespace {

// Calls metamethod f with (p1, p2) and stores its first result in res.
void CallTMRes(lua_State* L, StkId res, const TValue* f, const TValue* p1, const TValue* p2)
{
    ptrdiff_t result = savestack(L, res);
    setobj2s(L, L->top, f);  // the reserve above the stack holds these before the check
    setobj2s(L, L->top + 1, p1);
    setobj2s(L, L->top + 2, p2);
    luaD_checkstack(L, 3);
    L->top += 3;
    luaD_call(L, L->top - 3, 1);
    res = restorestack(L, result);
    L->top--;
    setobjs2s(L, res, L->top);
}

// Calls metamethod f with (p1, p2, p3), no results.
void CallTM(lua_State* L, const TValue* f, const TValue* p1, const TValue* p2, const TValue* p3)
{
    setobj2s(L, L->top, f);
    setobj2s(L, L->top + 1, p1);
    setobj2s(L, L->top + 2, p2);
    setobj2s(L, L->top + 3, p3);
    luaD_checkstack(L, 4);
    L->top += 4;
    luaD_call(L, L->top - 4, 0);
}

// The first operand's metamethod for the event, else the second's; false when neither is a
// function.
bool CallBinTM(lua_State* L, const TValue* p1, const TValue* p2, StkId res, TMS event)
{
    const TValue* tm = luaT_gettmbyobj(L, p1, event);
    if (ttisnil(tm)) tm = luaT_gettmbyobj(L, p2, event);
    if (!ttisfunction(tm)) return false;
    CallTMRes(L, res, tm, p1, p2);
    return true;
}

// The "__eq" metamethod shared by both metatables, or null.
const TValue* GetCompTM(lua_State* L, Table* mt1, Table* mt2, TMS event)
{
    const TValue* tm1 = fasttm(L, mt1, event);
    if (tm1 == nullptr) return nullptr;
    if (mt1 == mt2) return tm1;
    const TValue* tm2 = fasttm(L, mt2, event);
    if (tm2 == nullptr) return nullptr;
    if (luaO_rawequalObj(tm1, tm2)) return tm1;
    return nullptr;
}

// Byte-wise comparison of two strings, zero bytes included (a prefix is smaller). Byte order
// rather than the process locale, so every machine orders script strings alike.
int CompareStrings(const TString* ls, const TString* rs)
{
    size_t ll = ls->len;
    size_t lr = rs->len;
    int temp = std::memcmp(getstr(ls), getstr(rs), ll < lr ? ll : lr);
    if (temp != 0) return temp;
    return ll < lr ? -1 : (ll > lr ? 1 : 0);
}

lua_Number Arith(lua_State* L, TMS op, lua_Number nb, lua_Number nc)
{
    switch (op) {
    case TM_ADD: return luai_numadd(nb, nc);
    case TM_SUB: return luai_numsub(nb, nc);
    case TM_MUL: return luai_nummul(nb, nc);
    case TM_DIV:
        if (nc == 0) luaG_runerror(L, "Division by zero");
        return luai_numdiv(nb, nc);
    case TM_MOD:
        if (nc == 0) luaG_runerror(L, "Division by zero");
        return luai_nummod(nb, nc);
    case TM_POW: return luai_numpow(nb, nc);
    case TM_UNM: return luai_numunm(nb);
    default: lua_assert(0); return 0;
    }
}

// Raises the error of a zero divisor from inside the interpreter loop.
[[noreturn]] lua_Number DivisionByZero(lua_State* L, const Instruction* pc)
{
    L->savedpc = pc;
    luaG_runerror(L, "Division by zero");
}

int LineAt(const Proto* p, int pc) { return p->lineinfo ? p->lineinfo[pc] : 0; }

// Line and count hooks before an instruction.
void TraceExec(lua_State* L, const Instruction* pc)
{
    lu_byte mask = L->hookmask;
    const Instruction* oldpc = L->savedpc;
    L->savedpc = pc;
    if ((mask & LUA_MASKCOUNT) && L->hookcount == 0) {
        resethookcount(L);
        luaD_callhook(L, LUA_HOOKCOUNT, -1);
    }
    if (mask & LUA_MASKLINE) {
        Proto* p = ci_func(L->ci)->l.p;
        int npc = pcRel(pc, p);
        int newline = LineAt(p, npc);
        // On entering a function, on a jump back (a loop) or on a new line.
        if (npc == 0 || pc <= oldpc || newline != LineAt(p, pcRel(oldpc, p)))
            luaD_callhook(L, LUA_HOOKLINE, newline);
    }
}

// Whether an upvalue is still open at or above level. The open list runs from the highest
// stack slot down, so only its head needs a look; most returns have nothing to close even
// while an outer function's locals are captured.
inline bool HasOpenUpvalues(lua_State* L, StkId level)
{
    return L->openupval != nullptr && ngcotouv(L->openupval)->v >= level;
}

bool FitsNumber(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The table's own value for key, without metamethods: integer keys inside the array part and
// string keys are looked up here, everything else by the general lookup.
inline const TValue* RawGet(Table* h, const TValue* key)
{
    if (ttisnumber(key)) {
        if (const TValue* slot = luaH_arrayslot(h, nvalue(key))) return slot;
        return luaH_getnum(h, nvalue(key));
    }
    if (ttisstring(key)) return luaH_getstr(h, rawtsvalue(key));
    return luaH_get(h, key);
}

// val = h[key], following "__index" metamethods while they are tables (the usual classes and
// their bases); false leaves a function metamethod, or a chain past the loop bound, to
// luaV_gettable, which walks the chain again from the start (lookups change nothing, so the
// result and any error are the same).
inline bool FastGet(lua_State* L, Table* h, const TValue* key, StkId val)
{
    for (int loop = 0; loop < MAXTAGLOOP; loop++) {
        const TValue* res = RawGet(h, key);
        if (!ttisnil(res)) {
            setobj2s(L, val, res);
            return true;
        }
        const TValue* tm = fasttm(L, h->metatable, TM_INDEX);
        if (tm == nullptr) {
            setnilvalue(val);
            return true;
        }
        if (!ttistable(tm)) return false;
        h = hvalue(tm);
    }
    return false;
}

// h[key] = v into an existing slot when no "__newindex" metamethod takes part: an integer key
// inside the array part, or a string key that holds a value. A new key, a metamethod or any
// other key type is left to luaV_settable (false). Neither raises nor allocates.
[[gnu::always_inline]] inline bool FastSet(lua_State* L, Table* h, const TValue* key, const TValue* v)
{
    if (ttisnumber(key)) {
        TValue* slot = luaH_arrayslot(h, nvalue(key));
        if (slot == nullptr || (ttisnil(slot) && fasttm(L, h->metatable, TM_NEWINDEX) != nullptr)) return false;
        setobj2t(L, slot, v);
        luaH_arraystored(h, nvalue(key), ttisnil(v));
        luaC_barriert(L, h, v);
        return true;
    }
    if (!ttisstring(key)) return false;
    TValue* slot = const_cast<TValue*>(luaH_getstr(h, rawtsvalue(key)));
    if (ttisnil(slot)) return false;
    h->flags = 0;  // a string store may change a metamethod: the absence cache is cleared
    setobj2t(L, slot, v);
    luaC_barriert(L, h, v);
    return true;
}

}  // namespace

const TValue* luaV_tonumber(const TValue* obj, TValue* n)
{
    lua_Number num;
    if (ttisnumber(obj)) return obj;
    if (ttisstring(obj) && luaO_str2d(svalue(obj), &num)) {
        setnvalue(n, num);
        return n;
    }
    return nullptr;
}

int luaV_tostring(lua_State* L, StkId obj)
{
    if (!ttisnumber(obj)) return 0;
    char s[LUAI_MAXNUMBER2STR];
    int len = luaO_num2str(s, nvalue(obj));
    setsvalue2s(L, obj, luaS_newlstr(L, s, static_cast<size_t>(len)));
    return 1;
}

namespace {

// t[key] through the "__index" chain, without calling: the value into val and null, or the
// function metamethod that gives it, with the object it belongs to in *owner (the caller calls
// it with (owner, key)). Errors as the indexing does.
const TValue* GetTableTM(lua_State* L, const TValue* t, const TValue* key, StkId val, const TValue** owner)
{
    for (int loop = 0; loop < MAXTAGLOOP; loop++) {
        const TValue* tm;
        if (ttistable(t)) {
            Table* h = hvalue(t);
            const TValue* res = RawGet(h, key);
            if (!ttisnil(res) || (tm = fasttm(L, h->metatable, TM_INDEX)) == nullptr) {
                setobj2s(L, val, res);
                return nullptr;
            }
        } else if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_INDEX))) {
            luaG_typeerror(L, t, "index");
        }
        if (ttisfunction(tm)) {
            *owner = t;
            return tm;
        }
        t = tm;  // repeat with the metamethod value
    }
    luaG_runerror(L, "loop in gettable");
}

// t[key] = val through the "__newindex" chain, without calling: the store and null, or the
// function metamethod to call with (owner, key, val).
const TValue* SetTableTM(lua_State* L, const TValue* t, TValue* key, const TValue* val, const TValue** owner)
{
    for (int loop = 0; loop < MAXTAGLOOP; loop++) {
        const TValue* tm;
        if (ttistable(t)) {
            Table* h = hvalue(t);
            TValue* oldval = luaH_setkeep(L, h, key);  // "table index is nil" for a nil key
            if (!ttisnil(oldval) || (tm = fasttm(L, h->metatable, TM_NEWINDEX)) == nullptr) {
                setobj2t(L, oldval, val);
                if (ttisnumber(key) && luaH_arrayslot(h, nvalue(key)) == oldval)
                    luaH_arraystored(h, nvalue(key), ttisnil(val));
                luaC_barriert(L, h, val);
                return nullptr;
            }
        } else if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_NEWINDEX))) {
            luaG_typeerror(L, t, "index");
        }
        if (ttisfunction(tm)) {
            *owner = t;
            return tm;
        }
        t = tm;
    }
    luaG_runerror(L, "loop in settable");
}

// Arithmetic on operands that are not both numbers: numeric strings give the result in ra and
// null; else the operands' function metamethod for the event (the first one's, else the
// second's) to call with (rb, rc); neither raises the arithmetic error.
const TValue* ArithTM(lua_State* L, StkId ra, const TValue* rb, const TValue* rc, TMS op)
{
    TValue tempb, tempc;
    const TValue* b = luaV_tonumber(rb, &tempb);
    const TValue* c = b ? luaV_tonumber(rc, &tempc) : nullptr;
    if (b && c) {
        setnvalue(ra, Arith(L, op, nvalue(b), nvalue(c)));
        return nullptr;
    }
    const TValue* tm = luaT_gettmbyobj(L, rb, op);
    if (ttisnil(tm)) tm = luaT_gettmbyobj(L, rc, op);
    if (!ttisfunction(tm)) luaG_aritherror(L, rb, rc);
    return tm;
}

// The ordering metamethod both operands share for the event, or null.
const TValue* OrderTM(lua_State* L, const TValue* p1, const TValue* p2, TMS event)
{
    const TValue* tm1 = luaT_gettmbyobj(L, p1, event);
    if (ttisnil(tm1)) return nullptr;
    const TValue* tm2 = luaT_gettmbyobj(L, p2, event);
    if (!luaO_rawequalObj(tm1, tm2)) return nullptr;
    return tm1;
}

}  // namespace

void luaV_gettable(lua_State* L, const TValue* t, TValue* key, StkId val)
{
    const TValue* owner;
    if (const TValue* tm = GetTableTM(L, t, key, val, &owner)) CallTMRes(L, val, tm, owner, key);
}

void luaV_settable(lua_State* L, const TValue* t, TValue* key, StkId val)
{
    const TValue* owner;
    if (const TValue* tm = SetTableTM(L, t, key, val, &owner)) CallTM(L, tm, owner, key, val);
}

int luaV_lessthan(lua_State* L, const TValue* l, const TValue* r)
{
    if (ttype(l) != ttype(r)) luaG_ordererror(L, l, r);
    if (ttisnumber(l)) return luai_numlt(nvalue(l), nvalue(r));
    if (ttisstring(l)) return CompareStrings(rawtsvalue(l), rawtsvalue(r)) < 0;
    const TValue* tm = OrderTM(L, l, r, TM_LT);
    if (tm == nullptr) luaG_ordererror(L, l, r);
    CallTMRes(L, L->top, tm, l, r);
    return !l_isfalse(L->top);
}

int luaV_lessequal(lua_State* L, const TValue* l, const TValue* r)
{
    if (ttype(l) != ttype(r)) luaG_ordererror(L, l, r);
    if (ttisnumber(l)) return luai_numle(nvalue(l), nvalue(r));
    if (ttisstring(l)) return CompareStrings(rawtsvalue(l), rawtsvalue(r)) <= 0;
    const TValue* tm = OrderTM(L, l, r, TM_LE);
    if (tm != nullptr) {
        CallTMRes(L, L->top, tm, l, r);
        return !l_isfalse(L->top);
    }
    tm = OrderTM(L, r, l, TM_LT);  // a <= b as not (b < a)
    if (tm == nullptr) luaG_ordererror(L, l, r);
    CallTMRes(L, L->top, tm, r, l);
    return l_isfalse(L->top);
}

int luaV_equalval(lua_State* L, const TValue* t1, const TValue* t2)
{
    const TValue* tm;
    lua_assert(ttype(t1) == ttype(t2));
    switch (ttype(t1)) {
    case LUA_TNIL:
        return 1;
    case LUA_TNUMBER:
        return luai_numeq(nvalue(t1), nvalue(t2));
    case LUA_TBOOLEAN:
        return bvalue(t1) == bvalue(t2);
    case LUA_TLIGHTUSERDATA:
        return pvalue(t1) == pvalue(t2);
    case LUA_TUSERDATA:
        if (uvalue(t1) == uvalue(t2)) return 1;
        tm = GetCompTM(L, uvalue(t1)->metatable, uvalue(t2)->metatable, TM_EQ);
        break;
    case LUA_TTABLE:
        if (hvalue(t1) == hvalue(t2)) return 1;
        tm = GetCompTM(L, hvalue(t1)->metatable, hvalue(t2)->metatable, TM_EQ);
        break;
    default:
        return gcvalue(t1) == gcvalue(t2);
    }
    if (tm == nullptr) return 0;
    CallTMRes(L, L->top, tm, t1, t2);
    return !l_isfalse(L->top);
}

namespace {

// A string or number operand of a concatenation as text. Numbers are written into `text`
// rather than interned as strings of their own: only the result needs to be a string object.
struct ConcatPiece {
    const char* s;
    size_t len;
    char text[LUAI_MAXNUMBER2STR];

    explicit ConcatPiece(const TValue* o)
    {
        if (ttisstring(o)) {
            s = svalue(o);
            len = tsvalue(o)->len;
        } else {
            s = text;
            len = size_t(luaO_num2str(text, nvalue(o)));
        }
    }
};

bool IsConcatOperand(const TValue* o) { return ttisstring(o) || ttisnumber(o); }

}  // namespace

void luaV_concat(lua_State* L, int total, int last)
{
    do {
        StkId top = L->base + last + 1;
        int n = 2;  // values consumed in this round
        if (!IsConcatOperand(top - 2) || !IsConcatOperand(top - 1)) {
            if (!CallBinTM(L, top - 2, top - 1, top - 2, TM_CONCAT)) luaG_concaterror(L, top - 2, top - 1);
        } else if (ttisstring(top - 1) && tsvalue(top - 1)->len == 0) {
            (void)tostring(L, top - 2);  // the result is the left one as a string
        } else {
            // Gather as many strings (or numbers) as possible, top down.
            size_t tl = ConcatPiece(top - 1).len;
            for (n = 1; n < total && IsConcatOperand(top - n - 1); n++) {
                size_t l = ConcatPiece(top - n - 1).len;
                if (l >= MAX_SIZET - tl) luaG_runerror(L, "string length overflow");
                tl += l;
            }
            char* buffer = luaZ_openspace(L, &G(L)->buff, tl);
            tl = 0;
            for (int i = n; i > 0; i--) {
                ConcatPiece piece(top - i);
                std::memcpy(buffer + tl, piece.s, piece.len);
                tl += piece.len;
            }
            setsvalue2s(L, top - n, luaS_newlstr(L, buffer, tl));
        }
        total -= n - 1;  // n values became one
        last -= n - 1;
    } while (total > 1);
}

void luaV_arith(lua_State* L, StkId ra, const TValue* rb, const TValue* rc, TMS op)
{
    if (const TValue* tm = ArithTM(L, ra, rb, rc, op)) CallTMRes(L, ra, tm, rb, rc);
}

// Register A, the operand of every instruction: its field is shifted straight to a byte offset
// (one masking instead of a mask and a multiplication in the dispatch).
constexpr int kValueShift = sizeof(TValue) == 16 ? 4 : sizeof(TValue) == 8 ? 3 : -1;
static_assert(kValueShift >= 0 && kValueShift <= kPosA, "a value is 8 or 16 bytes");
inline TValue* RegisterA(TValue* base, Instruction i)
{
    return reinterpret_cast<TValue*>(reinterpret_cast<char*>(base) +
                                     ((i >> (kPosA - kValueShift)) & (0xFFu << kValueShift)));
}

// Register and constant operands of the instruction i in the running frame.
#define RA(i) RegisterA(base, i)
#define RB(i) (base + GetArgB(i))
#define RKB(i) (IsConstantRK(GetArgB(i)) ? k + ConstantIndexRK(GetArgB(i)) : base + GetArgB(i))
#define RKC(i) (IsConstantRK(GetArgC(i)) ? k + ConstantIndexRK(GetArgC(i)) : base + GetArgC(i))
#define KBx(i) (k + GetArgBx(i))

// Anything that may raise an error, call a metamethod or move the stack: save pc for the error
// position and hooks, and re-read base afterwards.
#define Protect(x) \
    {              \
        L->savedpc = pc; \
        {x;}       \
        base = L->base; \
    }

// R(A) = RK(B) op RK(C): `expr` computes the result from the numbers nb and nc; operands that
// are not both numbers go through conversion and the event's metamethod.
#define ArithOp(expr, event)                               \
    {                                                      \
        TValue* rb = RKB(i);                               \
        TValue* rc = RKC(i);                               \
        if (ttisnumber(rb) && ttisnumber(rc)) {            \
            lua_Number nb = nvalue(rb);                    \
            lua_Number nc = nvalue(rc);                    \
            setnvalue(ra, (expr));                         \
        } else {                                           \
            MetaPath(ArithMeta(L, pc, ra, rb, rc, event)); \
        }                                                  \
    }

// Metamethods and iterators written in script run as frames of this same loop rather than in a
// nested run of it: the instruction that called one finishes when it returns (finishop, found
// by the instruction before the caller's saved pc, which for an ordinary call is CALL). They
// count as host-level calls all the same, so the C stack bound ("C stack overflow") and the
// refusal to yield across a metamethod or iterator are what they were with the nested run.

// Whether f, to be called with its arguments already at the stack top (extra slots from the top
// to the called function's frame), can run as a frame of this loop: a script function, no call
// hook, and room for its frame. RunsInLoop: the same for a metamethod called with nargs values
// placed at the frame top, which must be the stack top (the result lands there).
inline bool FrameFits(lua_State* L, const TValue* f, int extra)
{
    if (!ttisfunction(f) || clvalue(f)->c.isC || (L->hookmask & LUA_MASKCALL)) return false;
    const Proto* p = clvalue(f)->l.p;
    int need = extra + p->maxstacksize + (p->is_vararg ? p->numparams : 0);
    return (char*)L->stack_last - (char*)L->top > need * (int)sizeof(TValue);
}
inline bool RunsInLoop(lua_State* L, const TValue* f, int nargs)
{
    return L->top == L->ci->top && FrameFits(L, f, 1 + nargs);
}

// Opens the activation of the script function at func, its arguments above it up to the stack
// top, for the instruction before pc; the caller made sure of the room (RunsInLoop).
void OpenLoopFrame(lua_State* L, const Instruction* pc, StkId func, int nresults)
{
    L->savedpc = pc;
    L->ci->savedpc = pc;
    luaD_incccalls(L);
    luaD_openscriptframe(L, func, clvalue(func)->l.p, nresults);
}

// Calls the metamethod tm with (a1, a2) for one result into res, or with (a1, a2, a3) for none
// when a3 is not null, for the instruction before pc: as a frame of this loop when it can (true),
// else by the nested run. Out of line, so that the instructions' own code stays small.
[[gnu::noinline]] bool CallMeta(lua_State* L, const Instruction* pc, const TValue* tm, const TValue* a1,
                                const TValue* a2, const TValue* a3, StkId res)
{
    int nargs = a3 != nullptr ? 3 : 2;
    if (RunsInLoop(L, tm, nargs)) {
        StkId func = L->top;
        setobj2s(L, func, tm);
        setobj2s(L, func + 1, a1);
        setobj2s(L, func + 2, a2);
        if (a3 != nullptr) setobj2s(L, func + 3, a3);
        L->top = func + 1 + nargs;
        OpenLoopFrame(L, pc, func, a3 != nullptr ? 0 : 1);
        return true;
    }
    if (a3 != nullptr) {
        CallTM(L, tm, a1, a2, a3);
    } else {
        CallTMRes(L, res, tm, a1, a2);
    }
    return false;
}

// val = t[key] past the fast lookups; true when an "__index" function's frame opened.
[[gnu::noinline]] bool IndexMeta(lua_State* L, const Instruction* pc, const TValue* t, const TValue* key, StkId val)
{
    const TValue* owner;
    const TValue* tm = GetTableTM(L, t, key, val, &owner);
    return tm != nullptr && CallMeta(L, pc, tm, owner, key, nullptr, val);
}

// t[key] = val past the fast stores; true when a "__newindex" function's frame opened.
[[gnu::noinline]] bool NewIndexMeta(lua_State* L, const Instruction* pc, const TValue* t, TValue* key, const TValue* val)
{
    const TValue* owner;
    const TValue* tm = SetTableTM(L, t, key, val, &owner);
    return tm != nullptr && CallMeta(L, pc, tm, owner, key, val, nullptr);
}

// ra = rb op rc on operands that are not both numbers; true when a metamethod's frame opened.
[[gnu::noinline]] bool ArithMeta(lua_State* L, const Instruction* pc, StkId ra, const TValue* rb, const TValue* rc, TMS op)
{
    const TValue* tm = ArithTM(L, ra, rb, rc, op);
    return tm != nullptr && CallMeta(L, pc, tm, rb, rc, nullptr, ra);
}

// A comparison through the metamethod tm: its answer (0 or 1), or -1 when its frame opened.
[[gnu::noinline]] int CompareMeta(lua_State* L, const Instruction* pc, const TValue* tm, const TValue* p1, const TValue* p2)
{
    if (CallMeta(L, pc, tm, p1, p2, nullptr, L->top)) return -1;
    return !l_isfalse(L->top);
}

// l < r (event TM_LT) or l <= r (TM_LE) of operands that are not both numbers: the answer, or -1
// when the event's own metamethod opened its frame. The fall-back of "<=" to "__lt", whose
// answer is inverted, and every error stay with luaV_lessthan and luaV_lessequal.
[[gnu::noinline]] int OrderMeta(lua_State* L, const Instruction* pc, const TValue* l, const TValue* r, TMS event)
{
    const TValue* tm;
    if (ttype(l) == ttype(r) && !ttisstring(l) && (tm = OrderTM(L, l, r, event)) != nullptr)
        return CompareMeta(L, pc, tm, l, r);
    return event == TM_LT ? luaV_lessthan(L, l, r) : luaV_lessequal(L, l, r);
}

// The slow path of an instruction that may open a metamethod's frame (call true): the loop
// then goes on with the metamethod's first instruction.
#define MetaPath(call)              \
    {                               \
        bool entered_;              \
        Protect(entered_ = (call)); \
        if (entered_) {             \
            nexeccalls++;           \
            EnterFrame();           \
        }                           \
    }

// Takes up the activation just opened on L (base is already L->base).
#define EnterFrame()                      \
    {                                     \
        cl = &clvalue(L->ci->func)->l;    \
        k = cl->p->k;                     \
        pc = L->savedpc;                  \
    }

// if (RK(B) cmp RK(C)) ~= A then pc++: `numcmp` orders two numbers; other operands go through
// OrderMeta (strings, the event's metamethod, the errors).
#define OrderOp(numcmp, event)                                                        \
    {                                                                                 \
        TValue* rb = RKB(i);                                                          \
        TValue* rc = RKC(i);                                                          \
        if (ttisnumber(rb) && ttisnumber(rc)) {                                       \
            if (numcmp(nvalue(rb), nvalue(rc)) == GetArgA(i)) dojump(pc, GetArgSBx(*pc)); \
        } else {                                                                      \
            int res;                                                                  \
            Protect(res = OrderMeta(L, pc, rb, rc, event));                           \
            if (res < 0) {                                                            \
                nexeccalls++;                                                         \
                EnterFrame();                                                         \
                vmbreak;                                                              \
            }                                                                         \
            if (res == GetArgA(i)) dojump(pc, GetArgSBx(*pc));                        \
        }                                                                             \
        pc++;                                                                         \
    }

#define dojump(pc, offset) \
    {                      \
        (pc) += (offset);  \
        luai_threadyield(L); \
    }

// Dispatch. With GCC and Clang every handler ends in its own fetch and computed jump through
// kDispatch, so the branch predictor learns each opcode's successors apart; elsewhere a switch.
#if defined(__GNUC__)
#define VM_JUMPTABLE 1
#else
#define VM_JUMPTABLE 0
#endif

// Hooks are rare: marked unlikely, their test falls through to the dispatch instead of jumping
// over the hook call on every instruction.
#if defined(__GNUC__)
#define vm_unlikely(x) __builtin_expect(!!(x), 0)
#define vm_likely(x) __builtin_expect(!!(x), 1)
#else
#define vm_unlikely(x) (x)
#define vm_likely(x) (x)
#endif

// Fetches the next instruction into i and its register A into ra. Line and count hooks run
// first; a hook that yields leaves the instruction to run again on resume.
#define vmfetch()                                                           \
    {                                                                       \
        i = *pc++;                                                          \
        if (vm_unlikely(L->hookmask & (LUA_MASKLINE | LUA_MASKCOUNT)) &&    \
            (--L->hookcount == 0 || (L->hookmask & LUA_MASKLINE))) {        \
            TraceExec(L, pc);                                               \
            if (L->status == LUA_YIELD) {                                   \
                L->savedpc = pc - 1;                                        \
                return;                                                     \
            }                                                               \
            base = L->base;                                                 \
        }                                                                   \
        ra = RA(i);                                                         \
        lua_assert(base == L->base && L->base == L->ci->base);              \
        lua_assert(base <= L->top && L->top <= L->stack + L->stacksize);    \
    }

#if VM_JUMPTABLE
#define vmdispatch(o) goto* kDispatch[static_cast<int>(o)];
#define vmcase(op) L_##op:
#define vmbreak            \
    {                      \
        vmfetch();         \
        vmdispatch(GetOpCode(i)); \
    }
#else
#define vmdispatch(o) switch (o)
#define vmcase(op) case OpCode::op:
#define vmbreak continue
#endif

void luaV_execute(lua_State* L, int nexeccalls)
{
    LClosure* cl;
    StkId base;
    TValue* k;
    const Instruction* pc;
reentry:  // entry point of a new (or returned-to) script activation
    lua_assert(isLua(L->ci));
    pc = L->savedpc;
    cl = &clvalue(L->ci->func)->l;
    base = L->base;
    k = cl->p->k;
#if VM_JUMPTABLE
    // Indexed by opcode, in the order of OpCode; the 6-bit opcode field has room for more
    // values than there are opcodes, and those lead nowhere (the code check refuses them).
    static const void* const kDispatch[64] = {
        &&L_MOVE, &&L_LOADK, &&L_LOADBOOL, &&L_LOADNIL, &&L_GETUPVAL, &&L_GETGLOBAL, &&L_GETTABLE,
        &&L_SETGLOBAL, &&L_SETUPVAL, &&L_SETTABLE, &&L_NEWTABLE, &&L_SELF, &&L_ADD, &&L_SUB, &&L_MUL,
        &&L_DIV, &&L_MOD, &&L_POW, &&L_UNM, &&L_NOT, &&L_LEN, &&L_CONCAT, &&L_JMP, &&L_EQ, &&L_LT,
        &&L_LE, &&L_TEST, &&L_TESTSET, &&L_CALL, &&L_TAILCALL, &&L_RETURN, &&L_FORLOOP, &&L_FORPREP,
        &&L_TFORLOOP, &&L_SETLIST, &&L_CLOSE, &&L_CLOSURE, &&L_VARARG,
        &&L_INVALID, &&L_INVALID, &&L_INVALID, &&L_INVALID, &&L_INVALID, &&L_INVALID, &&L_INVALID,
        &&L_INVALID, &&L_INVALID, &&L_INVALID, &&L_INVALID, &&L_INVALID, &&L_INVALID, &&L_INVALID,
        &&L_INVALID, &&L_INVALID, &&L_INVALID, &&L_INVALID, &&L_INVALID, &&L_INVALID, &&L_INVALID,
        &&L_INVALID, &&L_INVALID, &&L_INVALID, &&L_INVALID, &&L_INVALID,
    };
    static_assert(kNumOpcodes == 38, "kDispatch lists every opcode in enum order");
#endif
    Instruction i;
    StkId ra;
    for (;;) {
        vmfetch();
        vmdispatch(GetOpCode(i)) {
        vmcase(MOVE)
            setobjs2s(L, ra, RB(i));
            vmbreak;
        vmcase(LOADK)
            setobj2s(L, ra, KBx(i));
            vmbreak;
        vmcase(LOADBOOL)
            setbvalue(ra, GetArgB(i) != 0);
            if (GetArgC(i)) pc++;  // skip the next instruction
            vmbreak;
        vmcase(LOADNIL) {
            TValue* rb = RB(i);
            do {
                setnilvalue(rb--);
            } while (rb >= ra);
            vmbreak;
        }
        vmcase(GETUPVAL)
            setobj2s(L, ra, cl->upvals[GetArgB(i)]->v);
            vmbreak;
        vmcase(GETGLOBAL) {
            TValue* rb = KBx(i);
            lua_assert(ttisstring(rb));
            if (FastGet(L, cl->env, rb, ra)) vmbreak;
            TValue g;
            sethvalue(L, &g, cl->env);
            MetaPath(IndexMeta(L, pc, &g, rb, ra));
            vmbreak;
        }
        vmcase(GETTABLE) {
            TValue* rb = RB(i);
            TValue* rc = RKC(i);
            if (ttistable(rb)) {
                // The array loops' case first: an integer key inside the array part, whose value
                // is the result unless it is nil and a metatable could supply another.
                Table* h = hvalue(rb);
                unsigned int index = unsigned(rawnvalue(rc)) - 1u;
                if (ttisnumber(rc) && index < unsigned(h->sizearray)) {
                    const TValue* v = &h->array[index];
                    if (!ttisnil(v) || h->metatable == nullptr) {
                        setobj2s(L, ra, v);
                        vmbreak;
                    }
                }
                if (FastGet(L, h, rc, ra)) vmbreak;
            }
            MetaPath(IndexMeta(L, pc, rb, rc, ra));
            vmbreak;
        }
        vmcase(SETGLOBAL) {
            lua_assert(ttisstring(KBx(i)));
            if (FastSet(L, cl->env, KBx(i), ra)) vmbreak;
            TValue g;
            sethvalue(L, &g, cl->env);
            MetaPath(NewIndexMeta(L, pc, &g, KBx(i), ra));
            vmbreak;
        }
        vmcase(SETUPVAL) {
            UpVal* uv = cl->upvals[GetArgB(i)];
            setobj(L, uv->v, ra);
            luaC_barrier(L, uv, ra);
            vmbreak;
        }
        vmcase(SETTABLE) {
            TValue* rb = RKB(i);
            TValue* rc = RKC(i);
            if (ttistable(ra)) {
                // An integer key inside the array part of a table without a metatable (or over
                // a value, which "__newindex" never sees): the store, the border and the barrier.
                Table* h = hvalue(ra);
                lua_Number key = rawnvalue(rb);
                unsigned int index = unsigned(key) - 1u;
                if (ttisnumber(rb) && index < unsigned(h->sizearray)) {
                    TValue* slot = &h->array[index];
                    if (!ttisnil(slot) || h->metatable == nullptr) {
                        setobj2t(L, slot, rc);
                        luaH_arraystored(h, key, ttisnil(rc));
                        luaC_barriert(L, h, rc);
                        vmbreak;
                    }
                }
                if (FastSet(L, h, rb, rc)) vmbreak;
            }
            MetaPath(NewIndexMeta(L, pc, ra, rb, rc));
            vmbreak;
        }
        vmcase(NEWTABLE) {
            int b = GetArgB(i);
            int c = GetArgC(i);
            sethvalue(L, ra, luaH_new(L, luaO_fb2int(b), luaO_fb2int(c)));
            Protect(luaC_checkGC(L));
            vmbreak;
        }
        vmcase(SELF) {
            StkId rb = RB(i);
            TValue* rc = RKC(i);
            setobjs2s(L, ra + 1, rb);
            if (ttistable(rb) && FastGet(L, hvalue(rb), rc, ra)) vmbreak;
            MetaPath(IndexMeta(L, pc, rb, rc, ra));
            vmbreak;
        }
        // Each arithmetic opcode has its own case: the common number-number path stays inside
        // the loop, and only a zero divisor or a non-number operand leaves it.
        vmcase(ADD)
            ArithOp(luai_numadd(nb, nc), TM_ADD);
            vmbreak;
        vmcase(SUB)
            ArithOp(luai_numsub(nb, nc), TM_SUB);
            vmbreak;
        vmcase(MUL)
            ArithOp(luai_nummul(nb, nc), TM_MUL);
            vmbreak;
        vmcase(DIV)
            ArithOp(nc != 0 ? luai_numdiv(nb, nc) : DivisionByZero(L, pc), TM_DIV);
            vmbreak;
        vmcase(MOD)
            ArithOp(nc != 0 ? luai_nummod(nb, nc) : DivisionByZero(L, pc), TM_MOD);
            vmbreak;
        vmcase(POW)
            ArithOp(luai_numpow(nb, nc), TM_POW);
            vmbreak;
        vmcase(UNM) {
            TValue* rb = RB(i);
            if (ttisnumber(rb)) {
                setnvalue(ra, luai_numunm(nvalue(rb)));
            } else {
                MetaPath(ArithMeta(L, pc, ra, rb, rb, TM_UNM));
            }
            vmbreak;
        }
        vmcase(NOT) {
            int res = l_isfalse(RB(i));  // next assignment may change this value
            setbvalue(ra, res);
            vmbreak;
        }
        vmcase(LEN) {
            const TValue* rb = RB(i);
            switch (ttype(rb)) {
            case LUA_TTABLE:
                setnvalue(ra, cast_num(luaH_getn(hvalue(rb))));
                break;
            case LUA_TSTRING:
                setnvalue(ra, cast_num(tsvalue(rb)->len));
                break;
            default:
                Protect(if (!CallBinTM(L, rb, luaO_nilobject, ra, TM_LEN)) luaG_typeerror(L, rb, "get length of"));
                break;
            }
            vmbreak;
        }
        vmcase(CONCAT) {
            int b = GetArgB(i);
            int c = GetArgC(i);
            Protect(luaV_concat(L, c - b + 1, c); luaC_checkGC(L));
            setobjs2s(L, RA(i), base + b);
            vmbreak;
        }
        vmcase(JMP)
            dojump(pc, GetArgSBx(i));
            vmbreak;
        vmcase(EQ) {
            TValue* rb = RKB(i);
            TValue* rc = RKC(i);
            // The same word is the same value (strings are interned). Other values are never
            // equal, except two tables or two userdata, which may share an "__eq" metamethod.
            if (rb->bits == rc->bits) {
                if (GetArgA(i) != 0) dojump(pc, GetArgSBx(*pc));
            } else if (ttype(rb) != ttype(rc) || (!ttistable(rb) && !ttisuserdata(rb))) {
                if (GetArgA(i) == 0) dojump(pc, GetArgSBx(*pc));
            } else {
                // Two tables or two userdata, not the same one: equal only through an "__eq"
                // both metatables share.
                Table* mt1 = ttistable(rb) ? hvalue(rb)->metatable : uvalue(rb)->metatable;
                Table* mt2 = ttistable(rc) ? hvalue(rc)->metatable : uvalue(rc)->metatable;
                const TValue* tm = GetCompTM(L, mt1, mt2, TM_EQ);
                int res = 0;
                if (tm != nullptr) {
                    Protect(res = CompareMeta(L, pc, tm, rb, rc));
                    if (res < 0) {
                        nexeccalls++;
                        EnterFrame();
                        vmbreak;
                    }
                }
                if (res == (GetArgA(i) != 0)) dojump(pc, GetArgSBx(*pc));
            }
            pc++;
            vmbreak;
        }
        vmcase(LT)
            OrderOp(luai_numlt, TM_LT);
            vmbreak;
        vmcase(LE)
            OrderOp(luai_numle, TM_LE);
            vmbreak;
        vmcase(TEST)
            if (l_isfalse(ra) != GetArgC(i)) dojump(pc, GetArgSBx(*pc));
            pc++;
            vmbreak;
        vmcase(TESTSET) {
            TValue* rb = RB(i);
            if (l_isfalse(rb) != GetArgC(i)) {
                setobjs2s(L, ra, rb);
                dojump(pc, GetArgSBx(*pc));
            }
            pc++;
            vmbreak;
        }
        vmcase(CALL) {
            int b = GetArgB(i);
            int nresults = GetArgC(i) - 1;
            if (b != 0) L->top = ra + b;  // else the previous instruction set top
            L->savedpc = pc;
            // A value called through its "__call" metamethod: the metamethod takes its place,
            // with the value as first argument, and the call goes on as a call of it.
            if (vm_unlikely(!ttisfunction(ra))) Protect(ra = luaD_tryfuncTM(L, ra));
            if (!clvalue(ra)->c.isC) {
                // A script function with no call hook and room on the stack for its frame (and
                // for the copied fixed parameters of a vararg function): its activation opens
                // here, the general path does the rest.
                LClosure* callee = &clvalue(ra)->l;
                Proto* p = callee->p;
                int need = p->maxstacksize + (p->is_vararg ? p->numparams : 0);
                if (!(L->hookmask & LUA_MASKCALL) &&
                    (char*)L->stack_last - (char*)L->top > need * (int)sizeof(TValue)) {
                    L->ci->savedpc = pc;
                    StkId newbase = luaD_openscriptframe(L, ra, p, nresults);
                    nexeccalls++;
                    // The callee's state is at hand: no need to read it back through L.
                    cl = callee;
                    base = newbase;
                    k = p->k;
                    pc = p->code;
                    vmbreak;
                }
            } else {
                // A host function with its minimum stack free runs from here, as the general
                // path would run it, without the trip through it.
                if ((char*)L->stack_last - (char*)L->top > LUA_MINSTACK * (int)sizeof(TValue)) {
                    L->ci->savedpc = pc;
                    if (luaD_runhost(L, ra, nresults) == PCRYIELD) return;
                    if (nresults >= 0) L->top = L->ci->top;  // fixed results: back to the frame top
                    base = L->base;
                    vmbreak;
                }
            }
            switch (luaD_precall(L, ra, nresults)) {
            case PCRLUA:
                nexeccalls++;
                goto reentry;  // run the callee in this same loop
            case PCRC:
                if (nresults >= 0) L->top = L->ci->top;  // fixed results: back to the frame top
                base = L->base;
                vmbreak;
            default:
                return;  // yielded
            }
        }
        vmcase(TAILCALL) {
            int b = GetArgB(i);
            if (b != 0) L->top = ra + b;
            L->savedpc = pc;
            lua_assert(GetArgC(i) - 1 == LUA_MULTRET);
            switch (luaD_precall(L, ra, LUA_MULTRET)) {
            case PCRLUA: {
                // Move the callee down onto this activation, which it replaces.
                CallInfo* ci = L->ci - 1;
                StkId func = ci->func;
                StkId pfunc = (ci + 1)->func;
                if (HasOpenUpvalues(L, ci->base)) luaF_close(L, ci->base);
                L->base = ci->base = ci->func + ((ci + 1)->base - pfunc);
                int aux;
                for (aux = 0; pfunc + aux < L->top; aux++) setobjs2s(L, func + aux, pfunc + aux);
                ci->top = L->top = func + aux;
                lua_assert(L->top == L->base + clvalue(func)->l.p->maxstacksize);
                ci->savedpc = L->savedpc;
                ci->tailcalls++;
                L->ci--;
                goto reentry;
            }
            case PCRC:  // a host function ran; the following RETURN returns its results
                base = L->base;
                vmbreak;
            default:
                return;  // yielded
            }
        }
        vmcase(RETURN) {
            int b = GetArgB(i);
            if (HasOpenUpvalues(L, base)) luaF_close(L, base);
            if (b != 0 && nexeccalls > 1 && !(L->hookmask & LUA_MASKRET)) {
                // A fixed number of results back to a script caller in this loop, with no return
                // hook: the results move down to the called function's slot, adjusted to the
                // number wanted, and the caller resumes without a trip through luaD_poscall.
                CallInfo* ci = L->ci--;
                StkId res = ci->func;
                int wanted = ci->nresults;
                int n = b - 1;
                if (n == 1 && wanted == 1) {  // the usual single value, without the loops
                    setobjs2s(L, res, ra);
                } else {
                    int copied = wanted == LUA_MULTRET || n < wanted ? n : wanted;
                    for (int j = 0; j < copied; j++) setobjs2s(L, res + j, ra + j);
                    for (int j = copied; j < wanted; j++) setnilvalue(res + j);
                }
                ci--;
                L->top = wanted == LUA_MULTRET ? res + n : ci->top;
                nexeccalls--;
                lua_assert(isLua(ci));
                cl = &clvalue(ci->func)->l;
                L->base = base = ci->base;
                L->savedpc = pc = ci->savedpc;
                k = cl->p->k;
                if (vm_unlikely(GetOpCode(*(pc - 1)) != OpCode::CALL)) goto finishop;
                vmbreak;
            }
            if (b != 0) L->top = ra + b - 1;
            L->savedpc = pc;
            b = luaD_poscall(L, ra);
            if (--nexeccalls == 0) return;  // the activation we were entered for has returned
            if (b) L->top = L->ci->top;     // the caller wanted a fixed number of results
            lua_assert(isLua(L->ci));
            if (GetOpCode(*(L->savedpc - 1)) == OpCode::CALL) goto reentry;
            pc = L->savedpc;
            cl = &clvalue(L->ci->func)->l;
            base = L->base;
            k = cl->p->k;
            goto finishop;
        }
        vmcase(FORLOOP) {
            // The index advances in 64 bits: a step past the 32-bit range ends the loop instead
            // of wrapping around and running forever.
            // The limit is a 32-bit number, so an index within it is one too: the comparison
            // alone ends the loop on a step past the range.
            lua_Number step = nvalue(ra + 2);
            int64_t idx = static_cast<int64_t>(nvalue(ra)) + step;
            lua_Number limit = nvalue(ra + 1);
            // Staying in the loop is the likely way: it falls through to the jump back.
            if (vm_likely(step > 0 ? idx <= limit : limit <= idx)) {
                dojump(pc, GetArgSBx(i));
                setnvalue(ra, static_cast<lua_Number>(idx));
                setnvalue(ra + 3, static_cast<lua_Number>(idx));
            }
            vmbreak;
        }
        vmcase(FORPREP) {
            const TValue* init = ra;
            const TValue* plimit = ra + 1;
            const TValue* pstep = ra + 2;
            L->savedpc = pc;  // for the error position
            if (!tonumber(init, ra)) luaG_runerror(L, "'for' initial value must be a number");
            if (!tonumber(plimit, ra + 1)) luaG_runerror(L, "'for' limit must be a number");
            if (!tonumber(pstep, ra + 2)) luaG_runerror(L, "'for' step must be a number");
            lua_Number first = nvalue(init);
            lua_Number limit = nvalue(plimit);
            lua_Number step = nvalue(pstep);
            setnvalue(ra + 1, limit);
            setnvalue(ra + 2, step);
            int64_t start = static_cast<int64_t>(first) - step;
            if (FitsNumber(start)) {
                setnvalue(ra, static_cast<lua_Number>(start));  // FORLOOP adds the step back
                dojump(pc, GetArgSBx(i));
            } else if (step > 0 ? first <= limit : limit <= first) {
                // The pre-decrement would leave the 32-bit range (and FORLOOP would take the
                // wrapped value for an overflow): enter the body at the first index directly.
                setnvalue(ra, first);
                setnvalue(ra + 3, first);
            } else {
                dojump(pc, GetArgSBx(i) + 1);  // the loop does not run: step past FORLOOP
            }
            vmbreak;
        }
        vmcase(TFORLOOP) {
            StkId cb = ra + 3;  // call base
            setobjs2s(L, cb + 2, ra + 2);
            setobjs2s(L, cb + 1, ra + 1);
            setobjs2s(L, cb, ra);
            L->top = cb + 3;  // generator, state and control
            if (FrameFits(L, cb, 0)) {  // an iterator written in script: a frame of this loop
                OpenLoopFrame(L, pc, cb, GetArgC(i));
                nexeccalls++;
                cl = &clvalue(cb)->l;
                base = L->base;
                k = cl->p->k;
                pc = L->savedpc;
                vmbreak;
            }
            Protect(luaD_call(L, cb, GetArgC(i)));
            L->top = L->ci->top;
            cb = RA(i) + 3;  // the stack may have moved
            if (!ttisnil(cb)) {  // continue the loop
                setobjs2s(L, cb - 1, cb);  // save the control variable
                dojump(pc, GetArgSBx(*pc));  // jump back
            }
            pc++;
            vmbreak;
        }
        vmcase(SETLIST) {
            int n = GetArgB(i);
            int c = GetArgC(i);
            if (n == 0) {
                n = cast_int(L->top - ra) - 1;
                L->top = L->ci->top;
            }
            if (c == 0) c = cast_int(*pc++);  // the block number is the next word
            // Compiled code always has the table here; a hand-made chunk may not, and the code
            // check cannot see types.
            if (!ttistable(ra)) Protect(luaG_typeerror(L, ra, "index"));
            Table* h = hvalue(ra);
            int last = ((c - 1) * kFieldsPerFlush) + n;
            if (last > h->sizearray) luaH_resizearray(L, h, last);  // room for all at once
            // Every key is in the array part now: no allocation, metamethod or error can come
            // between the stores, so their order is not seen and they go up, as the border moves.
            for (int j = last - n + 1; j <= last; j++) {
                TValue* val = ra + (j - (last - n));
                luaH_setint(L, h, j, val);
                luaC_barriert(L, h, val);
            }
            vmbreak;
        }
        vmcase(CLOSE)
            luaF_close(L, ra);
            vmbreak;
        vmcase(CLOSURE) {
            Proto* p = cl->p->p[GetArgBx(i)];
            int nup = p->nups;
            Closure* ncl = luaF_newLclosure(L, nup, cl->env);
            ncl->l.p = p;
            // The following pseudo-instructions say where each upvalue comes from.
            for (int j = 0; j < nup; j++, pc++) {
                if (GetOpCode(*pc) == OpCode::GETUPVAL) {
                    ncl->l.upvals[j] = cl->upvals[GetArgB(*pc)];
                } else {
                    lua_assert(GetOpCode(*pc) == OpCode::MOVE);
                    ncl->l.upvals[j] = luaF_findupval(L, base + GetArgB(*pc));
                }
            }
            setclvalue(L, ra, ncl);
            Protect(luaC_checkGC(L));
            vmbreak;
        }
        vmcase(VARARG) {
            int b = GetArgB(i) - 1;
            CallInfo* ci = L->ci;
            int n = cast_int(ci->base - ci->func) - cl->p->numparams - 1;  // extra arguments
            if (b == LUA_MULTRET) {
                Protect(luaD_checkstack(L, n));
                ra = RA(i);  // the stack may have moved
                b = n;
                L->top = ra + n;
            }
            for (int j = 0; j < b; j++) {
                if (j < n) {
                    setobjs2s(L, ra + j, ci->base - n + j);
                } else {
                    setnilvalue(ra + j);
                }
            }
            vmbreak;
        }
        }
#if VM_JUMPTABLE
    L_INVALID:
#endif
        // An opcode outside the table cannot pass the code check.
        lua_assert(0);
        continue;
    finishop: {
        // A metamethod or iterator that ran as a frame of this loop has returned to the
        // instruction that called it, the one before pc; a metamethod's result is at the
        // frame top, an iterator's results at its call base.
        Instruction fi = *(pc - 1);
        L->nCcalls--;
        const TValue* res = L->ci->top;
        switch (GetOpCode(fi)) {
        case OpCode::EQ:
            if ((!l_isfalse(res)) == (GetArgA(fi) != 0)) dojump(pc, GetArgSBx(*pc));
            pc++;
            break;
        case OpCode::LT:
        case OpCode::LE:
            if ((!l_isfalse(res)) == GetArgA(fi)) dojump(pc, GetArgSBx(*pc));
            pc++;
            break;
        case OpCode::TFORLOOP: {
            StkId cb = RA(fi) + 3;
            if (!ttisnil(cb)) {  // continue the loop
                setobjs2s(L, cb - 1, cb);  // save the control variable
                dojump(pc, GetArgSBx(*pc));  // jump back
            }
            pc++;
            break;
        }
        case OpCode::SETTABLE:
        case OpCode::SETGLOBAL:
            break;  // no result
        default:  // the indexing and arithmetic instructions: the result to register A
            setobjs2s(L, RA(fi), res);
            break;
        }
        Protect(luaC_checkGC(L));
        vmbreak;
    }
    }
}
