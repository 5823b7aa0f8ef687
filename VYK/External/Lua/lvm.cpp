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

// Calls the metamethod at func with its arguments up to top, as luaD_call does. A script
// function without a call hook, with room for its fixed frame and within the bound on nested
// host calls (the usual metamethod) opens its activation here and runs in a nested interpreter
// loop, without the general call's tests for host functions, values called through "__call",
// vararg frames and stack growth; anything else takes the general call.
void CallMeta(lua_State* L, StkId func, int nresults)
{
    if (ttisfunction(func) && !clvalue(func)->c.isC && !(L->hookmask & LUA_MASKCALL) &&
        L->nCcalls + 1 < LUAI_MAXCCALLS) {
        Proto* p = clvalue(func)->l.p;
        if (!p->is_vararg && (char*)L->stack_last - (char*)L->top > p->maxstacksize * (int)sizeof(TValue)) {
            L->nCcalls++;
            L->ci->savedpc = L->savedpc;
            StkId base = func + 1;
            if (L->top > base + p->numparams) L->top = base + p->numparams;
            luaD_openframe(L, func, base, p, nresults);
            luaV_execute(L, 1);
            L->nCcalls--;
            luaC_checkGC(L);
            return;
        }
    }
    luaD_call(L, func, nresults);
}

// Calls metamethod f with (p1, p2) and stores its first result in res.
void CallTMRes(lua_State* L, StkId res, const TValue* f, const TValue* p1, const TValue* p2)
{
    ptrdiff_t result = savestack(L, res);
    setobj2s(L, L->top, f);  // the reserve above the stack holds these before the check
    setobj2s(L, L->top + 1, p1);
    setobj2s(L, L->top + 2, p2);
    luaD_checkstack(L, 3);
    L->top += 3;
    CallMeta(L, L->top - 3, 1);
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
    CallMeta(L, L->top - 4, 0);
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

// -1 when the operands do not share an ordering metamethod, else its answer.
int CallOrderTM(lua_State* L, const TValue* p1, const TValue* p2, TMS event)
{
    const TValue* tm1 = luaT_gettmbyobj(L, p1, event);
    if (ttisnil(tm1)) return -1;
    const TValue* tm2 = luaT_gettmbyobj(L, p2, event);
    if (!luaO_rawequalObj(tm1, tm2)) return -1;
    CallTMRes(L, L->top, tm1, p1, p2);
    return !l_isfalse(L->top);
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

// The "__index" metamethod of a metatable, or null when there is none; remembers an absence in
// the metatable's flags as the general lookup does.
inline const TValue* IndexTM(lua_State* L, Table* mt)
{
    if (mt == nullptr || (mt->flags & (1u << TM_INDEX))) return nullptr;
    const TValue* tm = luaH_getstr(mt, G(L)->tmname[TM_INDEX]);
    if (ttisnil(tm)) {
        mt->flags |= cast_byte(1u << TM_INDEX);
        return nullptr;
    }
    return tm;
}

// One value of the lookup t[key]: a table's own value, when it has one or its metatable no
// "__index", goes into val (null); else the metamethod to go on with. A value that is not a
// table goes on with its type's "__index", and raises the indexing error without one.
inline const TValue* IndexStep(lua_State* L, const TValue* t, TValue* key, StkId val)
{
    if (ttistable(t)) {
        Table* h = hvalue(t);
        const TValue* res = RawGet(h, key);
        const TValue* tm;
        if (!ttisnil(res) || (tm = IndexTM(L, h->metatable)) == nullptr) {
            setobj2s(L, val, res);
            return nullptr;
        }
        return tm;
    }
    const TValue* tm = luaT_gettmbyobj(L, t, TM_INDEX);
    if (ttisnil(tm)) luaG_typeerror(L, t, "index");
    return tm;
}

// The rest of the lookup t[key] once t (the loop-th value of the chain, from 0) gave the
// metamethod tm: a function is called with (t, key) for the result; any other value is indexed
// in turn, up to the bound that stops a circular chain.
void GetThrough(lua_State* L, const TValue* t, const TValue* tm, TValue* key, StkId val, int loop)
{
    for (;;) {
        if (ttisfunction(tm)) {
            CallTMRes(L, val, tm, t, key);
            return;
        }
        t = tm;
        if (++loop == MAXTAGLOOP) luaG_runerror(L, "loop in gettable");
        tm = IndexStep(L, t, key, val);
        if (tm == nullptr) return;
    }
}

// A table of an "__index" chain: its own value for key into val (true), else false and *next
// its "__index" (null when it has none).
inline bool TableStep(lua_State* L, Table* h, const TValue* key, StkId val, const TValue** next)
{
    const TValue* res = RawGet(h, key);
    if (!ttisnil(res)) {
        setobj2s(L, val, res);
        return true;
    }
    *next = IndexTM(L, h->metatable);
    return false;
}

// The rest of the lookup t[key] once t (the loop-th value of the chain) gave tm, null for none:
// the chain while it is made of tables (bases of classes), then GetThrough.
[[gnu::noinline]] void GetChain(lua_State* L, const TValue* t, const TValue* tm, TValue* key, StkId val, int loop)
{
    while (tm != nullptr && ttistable(tm)) {
        if (++loop == MAXTAGLOOP) luaG_runerror(L, "loop in gettable");
        const TValue* next;
        if (TableStep(L, hvalue(tm), key, val, &next)) return;
        t = tm;
        tm = next;
    }
    if (tm == nullptr) {
        setnilvalue(val);
        return;
    }
    GetThrough(L, t, tm, key, val, loop);
}

// val = t[key] for the table t whose own value is nil and whose metatable is mt, out of the
// interpreter loop, without looking the first table up again. The usual class, a table that
// holds the key, answers here with little to save and restore; deeper chains of tables (bases),
// function metamethods (proxies) and any other value go on in GetChain.
[[gnu::noinline]] void GetMissed(lua_State* L, const TValue* t, Table* mt, TValue* key, StkId val)
{
    const TValue* tm = IndexTM(L, mt);
    if (tm != nullptr && ttistable(tm)) {
        const TValue* next;
        if (!TableStep(L, hvalue(tm), key, val, &next)) GetChain(L, tm, next, key, val, 1);
        return;
    }
    GetChain(L, t, tm, key, val, 0);
}

// val = h[key] when the table's own value settles it: a value, or nil with no metatable.
// False leaves the lookup through the metatable to GetMissed.
inline bool FastGet(Table* h, const TValue* key, StkId val)
{
    const TValue* res = RawGet(h, key);
    if (!ttisnil(res) || h->metatable == nullptr) {
        setobj2s(L, val, res);
        return true;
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

void luaV_gettable(lua_State* L, const TValue* t, TValue* key, StkId val)
{
    if (const TValue* tm = IndexStep(L, t, key, val)) GetThrough(L, t, tm, key, val, 0);
}

void luaV_settable(lua_State* L, const TValue* t, TValue* key, StkId val)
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
                return;
            }
        } else if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_NEWINDEX))) {
            luaG_typeerror(L, t, "index");
        }
        if (ttisfunction(tm)) {
            CallTM(L, tm, t, key, val);
            return;
        }
        t = tm;
    }
    luaG_runerror(L, "loop in settable");
}

int luaV_lessthan(lua_State* L, const TValue* l, const TValue* r)
{
    if (ttype(l) != ttype(r)) luaG_ordererror(L, l, r);
    if (ttisnumber(l)) return luai_numlt(nvalue(l), nvalue(r));
    if (ttisstring(l)) return CompareStrings(rawtsvalue(l), rawtsvalue(r)) < 0;
    int res = CallOrderTM(L, l, r, TM_LT);
    if (res != -1) return res;
    luaG_ordererror(L, l, r);
}

int luaV_lessequal(lua_State* L, const TValue* l, const TValue* r)
{
    if (ttype(l) != ttype(r)) luaG_ordererror(L, l, r);
    if (ttisnumber(l)) return luai_numle(nvalue(l), nvalue(r));
    if (ttisstring(l)) return CompareStrings(rawtsvalue(l), rawtsvalue(r)) <= 0;
    int res = CallOrderTM(L, l, r, TM_LE);
    if (res != -1) return res;
    res = CallOrderTM(L, r, l, TM_LT);  // a <= b as not (b < a)
    if (res != -1) return !res;
    luaG_ordererror(L, l, r);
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
    TValue tempb, tempc;
    const TValue* b = luaV_tonumber(rb, &tempb);
    const TValue* c = b ? luaV_tonumber(rc, &tempc) : nullptr;
    if (b && c) {
        setnvalue(ra, Arith(L, op, nvalue(b), nvalue(c)));
    } else if (!CallBinTM(L, rb, rc, ra, op)) {
        luaG_aritherror(L, rb, rc);
    }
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

// Both operands are numbers: a number's word is the number tag over 32 bits of value, so the
// pair is tested with one comparison.
inline bool BothNumbers(const TValue* a, const TValue* b)
{
    return ((a->bits ^ TagBits(LUA_TNUMBER)) | (b->bits ^ TagBits(LUA_TNUMBER))) >> 32 == 0;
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
            Protect(luaV_arith(L, ra, rb, rc, event));     \
        }                                                  \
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
            if (FastGet(cl->env, rb, ra)) vmbreak;
            TValue g;
            sethvalue(L, &g, cl->env);
            Protect(GetMissed(L, &g, cl->env->metatable, rb, ra));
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
                if (FastGet(h, rc, ra)) vmbreak;
                Protect(GetMissed(L, rb, h->metatable, rc, ra));
                vmbreak;
            }
            Protect(luaV_gettable(L, rb, rc, ra));
            vmbreak;
        }
        vmcase(SETGLOBAL) {
            lua_assert(ttisstring(KBx(i)));
            if (FastSet(L, cl->env, KBx(i), ra)) vmbreak;
            TValue g;
            sethvalue(L, &g, cl->env);
            Protect(luaV_settable(L, &g, KBx(i), ra));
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
            Protect(luaV_settable(L, ra, rb, rc));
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
            if (ttistable(rb)) {
                if (FastGet(hvalue(rb), rc, ra)) vmbreak;
                Protect(GetMissed(L, rb, hvalue(rb)->metatable, rc, ra));
                vmbreak;
            }
            Protect(luaV_gettable(L, rb, rc, ra));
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
                Protect(luaV_arith(L, ra, rb, rb, TM_UNM));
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
                Protect(if (luaV_equalval(L, rb, rc) == (GetArgA(i) != 0)) dojump(pc, GetArgSBx(*pc)));
            }
            pc++;
            vmbreak;
        }
        vmcase(LT) {
            TValue* rb = RKB(i);
            TValue* rc = RKC(i);
            if (BothNumbers(rb, rc)) {
                if (luai_numlt(nvalue(rb), nvalue(rc)) == GetArgA(i)) dojump(pc, GetArgSBx(*pc));
            } else {
                Protect(if (luaV_lessthan(L, rb, rc) == GetArgA(i)) dojump(pc, GetArgSBx(*pc)));
            }
            pc++;
            vmbreak;
        }
        vmcase(LE) {
            TValue* rb = RKB(i);
            TValue* rc = RKC(i);
            if (BothNumbers(rb, rc)) {
                if (luai_numle(nvalue(rb), nvalue(rc)) == GetArgA(i)) dojump(pc, GetArgSBx(*pc));
            } else {
                Protect(if (luaV_lessequal(L, rb, rc) == GetArgA(i)) dojump(pc, GetArgSBx(*pc)));
            }
            pc++;
            vmbreak;
        }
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
            // The arguments end at top; with B zero the previous instruction set it. A frame
            // opened here moves top to the frame top at once, so top is stored only on the
            // other ways.
            StkId argtop = vm_likely(b != 0) ? ra + b : L->top;
            if (vm_likely(ttisfunction(ra) && !clvalue(ra)->c.isC)) {
                LClosure* callee = &clvalue(ra)->l;
                Proto* p = callee->p;
                CallInfo* ci = L->ci;
                StkId newbase = ra + 1;
                StkId frametop = newbase + p->maxstacksize;
                if (vm_likely(!p->is_vararg && !(L->hookmask & LUA_MASKCALL) && frametop < L->stack_last &&
                              ci != L->end_ci)) {
                    // A script function with fixed parameters, no call hook, a free call-info
                    // entry and room for its frame: the activation opens here, its state in
                    // registers. Missing arguments, the arguments past the parameters and the
                    // slots above them start as nil.
                    ci->savedpc = pc;
                    StkId st = newbase + p->numparams;
                    luaD_nilframe(argtop < st ? argtop : st, frametop);
                    L->ci = ++ci;
                    ci->func = ra;
                    ci->base = newbase;
                    ci->top = frametop;
                    ci->nresults = nresults;
                    ci->tailcalls = 0;
                    L->base = newbase;
                    L->top = frametop;
                    L->savedpc = p->code;
                } else if (p->is_vararg && !(L->hookmask & LUA_MASKCALL) &&
                           (char*)L->stack_last - (char*)argtop >
                               (p->maxstacksize + p->numparams) * (int)sizeof(TValue)) {
                    // A vararg function: its fixed parameters move above the arguments first.
                    L->top = argtop;
                    L->savedpc = pc;
                    ci->savedpc = pc;
                    newbase = luaD_adjustvarargs(L, p, cast_int(L->top - ra) - 1);
                    luaD_openframe(L, ra, newbase, p, nresults);
                } else {
                    L->top = argtop;
                    goto generalcall;
                }
                nexeccalls++;
                cl = callee;
                base = newbase;
                k = p->k;
                pc = p->code;
                vmbreak;
            }
            L->top = argtop;
            if (ttisfunction(ra)) {
                // A host function with its minimum stack free runs from here, as the general
                // path would run it, without the trip through it.
                if ((char*)L->stack_last - (char*)L->top > LUA_MINSTACK * (int)sizeof(TValue)) {
                    L->savedpc = pc;
                    L->ci->savedpc = pc;
                    if (luaD_runhost(L, ra, nresults) == PCRYIELD) return;
                    if (nresults >= 0) L->top = L->ci->top;  // fixed results: back to the frame top
                    base = L->base;
                    vmbreak;
                }
            }
        generalcall:
            L->savedpc = pc;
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
            if (ttisfunction(ra) && clvalue(ra)->c.isC &&
                (char*)L->stack_last - (char*)L->top > LUA_MINSTACK * (int)sizeof(TValue)) {
                // A host function runs from here, as the general path would run it; the RETURN
                // that follows hands back all its results.
                L->ci->savedpc = pc;
                if (luaD_runhost(L, ra, LUA_MULTRET) == PCRYIELD) return;
                base = L->base;
                vmbreak;
            }
            switch (luaD_tailcall(L, ra)) {
            case PCRTAIL:  // the callee's frame already took this activation's place
                goto reentry;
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
            if (vm_unlikely(HasOpenUpvalues(L, base))) luaF_close(L, base);
            if (nexeccalls > 1 && !(L->hookmask & LUA_MASKRET)) {
                // Results back to a script caller in this loop, with no return hook: they move
                // down to the called function's slot, adjusted to the number wanted, and the
                // caller resumes without a trip through luaD_poscall. With B zero the results
                // run up to top, as the previous instruction left it.
                CallInfo* ci = L->ci--;
                StkId res = ci->func;
                int wanted = ci->nresults;
                ci--;
                if (b == 2 && wanted == 1) {  // the usual single value, without the loops
                    setobjs2s(L, res, ra);
                    L->top = ci->top;
                } else {
                    int n = b != 0 ? b - 1 : cast_int(L->top - ra);
                    int copied = wanted == LUA_MULTRET || n < wanted ? n : wanted;
                    for (int j = 0; j < copied; j++) setobjs2s(L, res + j, ra + j);
                    for (int j = copied; j < wanted; j++) setnilvalue(res + j);
                    L->top = wanted == LUA_MULTRET ? res + n : ci->top;
                }
                nexeccalls--;
                lua_assert(isLua(ci));
                lua_assert(GetOpCode(*(ci->savedpc - 1)) == OpCode::CALL);
                cl = &clvalue(ci->func)->l;
                L->base = base = ci->base;
                L->savedpc = pc = ci->savedpc;
                k = cl->p->k;
                vmbreak;
            }
            if (b != 0) L->top = ra + b - 1;
            L->savedpc = pc;
            b = luaD_poscall(L, ra);
            if (--nexeccalls == 0) return;  // the activation we were entered for has returned
            if (b) L->top = L->ci->top;     // the caller wanted a fixed number of results
            lua_assert(isLua(L->ci));
            lua_assert(GetOpCode(*((L->ci)->savedpc - 1)) == OpCode::CALL);
            goto reentry;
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
            int n = cast_int(base - ci->func) - cl->p->numparams - 1;  // extra arguments
            if (b == LUA_MULTRET) {
                Protect(luaD_checkstack(L, n));
                ra = RA(i);  // the stack may have moved
                b = n;
                L->top = ra + n;
            }
            // The extra arguments lie below the frame: the copy never overlaps its source.
            const TValue* extra = base - n;
            int copied = b < n ? b : n;
            for (int j = 0; j < copied; j++) setobjs2s(L, ra + j, extra + j);
            for (int j = copied; j < b; j++) setnilvalue(ra + j);
            vmbreak;
        }
        }
#if VM_JUMPTABLE
    L_INVALID:
#endif
        // An opcode outside the table cannot pass the code check.
        lua_assert(0);
    }
}
