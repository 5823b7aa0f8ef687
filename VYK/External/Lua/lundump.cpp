// Chunk loader and code check. Everything read is checked before use: counts and lines must not
// be negative, every vector is size-guarded before it is allocated, the input may end anywhere,
// and no prototype reaches the interpreter before its code has passed the check.
#include "lundump.h"

#include "ldo.h"
#include "lfunc.h"
#include "lmem.h"
#include "lopcodes.h"
#include "lstring.h"

#include <cstring>

namespace {

struct LoadState {
    lua_State* L;
    ZIO* Z;
    Mbuffer* b;
    const char* name;
    int depth;  // nesting of the function being loaded
};

[[noreturn]] void Error(LoadState* S, const char* why)
{
    luaO_pushfstring(S->L, "%s: %s in precompiled chunk", S->name, why);
    luaD_throw(S->L, LUA_ERRSYNTAX);
}

void LoadBlock(LoadState* S, void* b, size_t size)
{
    if (luaZ_read(S->Z, b, size) != 0) Error(S, "unexpected end");
}

int LoadByte(LoadState* S)
{
    unsigned char c;
    LoadBlock(S, &c, 1);
    return c;
}

uint32_t LoadWord(LoadState* S)
{
    unsigned char b[4];
    LoadBlock(S, b, 4);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// A count or line number: never negative.
int LoadInt(LoadState* S)
{
    int32_t x = static_cast<int32_t>(LoadWord(S));
    if (x < 0) Error(S, "bad integer");
    return x;
}

TString* LoadString(LoadState* S)
{
    uint32_t size = LoadWord(S);
    if (size == 0) return nullptr;  // absent
    char* s = luaZ_openspace(S->L, S->b, size);
    LoadBlock(S, s, size);
    return luaS_newlstr(S->L, s, size - 1);  // the stored size counts the terminating zero
}

void LoadCode(LoadState* S, Proto* f)
{
    int n = LoadInt(S);
    f->code = luaM_newvector(S->L, n, Instruction);
    f->sizecode = n;
    for (int i = 0; i < n; i++) f->code[i] = LoadWord(S);
}

Proto* LoadFunction(LoadState* S, TString* p);

void LoadConstants(LoadState* S, Proto* f)
{
    lua_State* L = S->L;
    int n = LoadInt(S);
    f->k = luaM_newvector(L, n, TValue);
    f->sizek = n;
    for (int i = 0; i < n; i++) setnilvalue(&f->k[i]);
    for (int i = 0; i < n; i++) {
        TValue* o = &f->k[i];
        switch (LoadByte(S)) {
        case LUA_TNIL:
            setnilvalue(o);
            break;
        case LUA_TBOOLEAN:
            setbvalue(o, LoadByte(S) != 0);
            break;
        case LUA_TNUMBER:
            setnvalue(o, static_cast<lua_Number>(LoadWord(S)));
            break;
        case LUA_TSTRING: {
            TString* s = LoadString(S);
            if (s == nullptr) Error(S, "bad constant");  // a string constant cannot be absent
            setsvalue2n(L, o, s);
            break;
        }
        default:
            Error(S, "bad constant");
        }
    }
    n = LoadInt(S);
    f->p = luaM_newvector(L, n, Proto*);
    f->sizep = n;
    for (int i = 0; i < n; i++) f->p[i] = nullptr;
    for (int i = 0; i < n; i++) f->p[i] = LoadFunction(S, f->source);
}

void LoadDebug(LoadState* S, Proto* f)
{
    lua_State* L = S->L;
    int n = LoadInt(S);
    f->lineinfo = luaM_newvector(L, n, int);
    f->sizelineinfo = n;
    for (int i = 0; i < n; i++) f->lineinfo[i] = LoadInt(S);
    n = LoadInt(S);
    f->locvars = luaM_newvector(L, n, LocVar);
    f->sizelocvars = n;
    for (int i = 0; i < n; i++) f->locvars[i].varname = nullptr;
    for (int i = 0; i < n; i++) {
        f->locvars[i].varname = LoadString(S);
        f->locvars[i].startpc = LoadInt(S);
        f->locvars[i].endpc = LoadInt(S);
    }
    n = LoadInt(S);
    f->upvalues = luaM_newvector(L, n, TString*);
    f->sizeupvalues = n;
    for (int i = 0; i < n; i++) f->upvalues[i] = nullptr;
    for (int i = 0; i < n; i++) f->upvalues[i] = LoadString(S);
}

Proto* LoadFunction(LoadState* S, TString* p)
{
    lua_State* L = S->L;
    // Nested functions recurse here; the compiler never nests deeper than its syntax levels, so
    // a deeper chunk is not one it wrote, and the bound keeps the native stack safe.
    if (++S->depth > LUAI_MAXSYNTAXLEVELS) Error(S, "bad code");
    Proto* f = luaF_newproto(L);
    setptvalue2s(L, L->top, f);  // anchored while it is being filled
    incr_top(L);
    f->source = LoadString(S);
    if (f->source == nullptr) f->source = p;
    f->linedefined = LoadInt(S);
    f->lastlinedefined = LoadInt(S);
    f->nups = cast_byte(LoadByte(S));
    f->numparams = cast_byte(LoadByte(S));
    f->is_vararg = cast_byte(LoadByte(S));
    f->maxstacksize = cast_byte(LoadByte(S));
    LoadCode(S, f);
    LoadConstants(S, f);
    LoadDebug(S, f);
    if (!luaG_checkcode(f)) Error(S, "bad code");
    L->top--;
    S->depth--;
    return f;
}

// ---- Code check --------------------------------------------------------------------------

bool PreCheck(const Proto* pt)
{
    if (pt->maxstacksize > MAXSTACK) return false;
    // The parameters live in the frame: more of them than slots would let a call write past it.
    if (pt->numparams > pt->maxstacksize) return false;
    if (pt->sizeupvalues > pt->nups) return false;
    if (pt->sizelineinfo != pt->sizecode && pt->sizelineinfo != 0) return false;
    return pt->sizecode > 0 && GetOpCode(pt->code[pt->sizecode - 1]) == OpCode::RETURN;
}

bool CheckReg(const Proto* pt, int reg) { return reg < pt->maxstacksize; }

// An instruction with an open result list (all values from register `first` up to the stack
// top) must be followed by one that takes it, and that one's open operands must begin at or
// below `first`: a consumer starting above the top would count a negative number of values.
bool CheckOpenOp(const Proto* pt, int pc, int first)
{
    Instruction i = pt->code[pc + 1];
    switch (GetOpCode(i)) {
    case OpCode::CALL:
    case OpCode::TAILCALL:
    case OpCode::SETLIST:
        // Arguments or list items begin one above the function or table.
        return GetArgB(i) == 0 && GetArgA(i) + 1 <= first;
    case OpCode::RETURN:
        return GetArgB(i) == 0 && GetArgA(i) <= first;
    default:
        return false;  // an open result list must be used at once
    }
}

bool CheckArgMode(const Proto* pt, int r, OpArgKind mode)
{
    switch (mode) {
    case OpArgN: return r == 0;
    case OpArgU: return true;
    case OpArgR: return CheckReg(pt, r);
    case OpArgK: return IsConstantRK(r) ? ConstantIndexRK(r) < pt->sizek : r < pt->maxstacksize;
    }
    return false;
}

constexpr int kNoTrace = kNoReg;  // register value meaning "check only, trace nothing"

// Walks the code up to lastpc checking every instruction; when reg names a register, also
// records the last instruction that set it. False on the first rule broken.
bool SymbolicWalk(const Proto* pt, int lastpc, int reg, int* last)
{
    *last = pt->sizecode - 1;  // the final RETURN: a neutral instruction
    if (!PreCheck(pt)) return false;
    for (int pc = 0; pc < lastpc; pc++) {
        Instruction i = pt->code[pc];
        if (static_cast<int>(GetOpCode(i)) >= kNumOpcodes) return false;
        OpCode op = GetOpCode(i);
        int a = GetArgA(i);
        int b = 0;
        int c = 0;
        if (!CheckReg(pt, a)) return false;
        switch (GetOpFormat(op)) {
        case iABC:
            b = GetArgB(i);
            c = GetArgC(i);
            if (!CheckArgMode(pt, b, GetBMode(op)) || !CheckArgMode(pt, c, GetCMode(op))) return false;
            break;
        case iABx:
            b = GetArgBx(i);
            if (GetBMode(op) == OpArgK && b >= pt->sizek) return false;
            break;
        case iAsBx:
            b = GetArgSBx(i);
            if (GetBMode(op) == OpArgR) {
                int dest = pc + 1 + b;
                if (dest < 0 || dest >= pt->sizecode) return false;
                if (dest > 0) {
                    // Never into the block-number word of a SETLIST.
                    Instruction d = pt->code[dest - 1];
                    if (GetOpCode(d) == OpCode::SETLIST && GetArgC(d) == 0) return false;
                }
            }
            break;
        }
        if (OpWritesA(op) && a == reg) *last = pc;
        if (OpIsTest(op)) {
            if (pc + 2 >= pt->sizecode) return false;  // a test needs its jump and a target
            if (GetOpCode(pt->code[pc + 1]) != OpCode::JMP) return false;
        }
        switch (op) {
        case OpCode::LOADBOOL:
            if (c != 0 && pc + 2 >= pt->sizecode) return false;  // it skips the next one
            break;
        case OpCode::LOADNIL:
            if (a <= reg && reg <= b) *last = pc;  // sets registers a .. b
            break;
        case OpCode::GETUPVAL:
        case OpCode::SETUPVAL:
            if (b >= pt->nups) return false;
            break;
        case OpCode::GETGLOBAL:
        case OpCode::SETGLOBAL:
            if (!ttisstring(&pt->k[b])) return false;
            break;
        case OpCode::SELF:
            if (!CheckReg(pt, a + 1)) return false;
            if (reg == a + 1) *last = pc;
            break;
        case OpCode::CONCAT:
            if (b >= c) return false;  // at least two operands
            break;
        case OpCode::TFORLOOP:
            if (c < 1) return false;  // at least one result
            if (!CheckReg(pt, a + 2 + c)) return false;
            if (reg >= a + 2) *last = pc;  // affects all registers above its base
            break;
        case OpCode::FORLOOP:
        case OpCode::FORPREP:
            if (!CheckReg(pt, a + 3)) return false;
            [[fallthrough]];
        case OpCode::JMP: {
            int dest = pc + 1 + b;
            // A forward jump within the traced range skips what lies between.
            if (reg != kNoTrace && pc < dest && dest <= lastpc) pc += b;
            break;
        }
        case OpCode::CALL:
        case OpCode::TAILCALL:
            if (b != 0 && !CheckReg(pt, a + b - 1)) return false;
            c--;  // results wanted
            if (c == LUA_MULTRET) {
                if (!CheckOpenOp(pt, pc, a)) return false;
            } else if (c != 0) {
                if (!CheckReg(pt, a + c - 1)) return false;
            }
            if (reg >= a) *last = pc;  // affects all registers above the base
            break;
        case OpCode::RETURN:
            b--;  // values returned
            if (b > 0 && !CheckReg(pt, a + b - 1)) return false;
            break;
        case OpCode::SETLIST:
            if (b > 0 && !CheckReg(pt, a + b)) return false;
            if (c == 0) pc++;  // the next word is the block number
            break;
        case OpCode::CLOSURE: {
            if (b >= pt->sizep) return false;
            int nup = pt->p[b]->nups;
            if (pc + nup >= pt->sizecode) return false;
            for (int j = 1; j <= nup; j++) {
                OpCode op1 = GetOpCode(pt->code[pc + j]);
                if (op1 != OpCode::GETUPVAL && op1 != OpCode::MOVE) return false;
            }
            // When tracing, the pseudo-instructions are not instructions of their own; when
            // checking, they are checked like any other (a MOVE names a register, a GETUPVAL
            // an upvalue).
            if (reg != kNoTrace) pc += nup;
            break;
        }
        case OpCode::VARARG:
            if (!(pt->is_vararg & VARARG_ISVARARG) || (pt->is_vararg & VARARG_NEEDSARG)) return false;
            b--;
            if (b == LUA_MULTRET && !CheckOpenOp(pt, pc, a)) return false;
            if (!CheckReg(pt, a + b - 1)) return false;
            break;
        default:
            break;
        }
    }
    return true;
}

}  // namespace

int luaG_checkcode(const Proto* pt)
{
    int last;
    return SymbolicWalk(pt, pt->sizecode, kNoTrace, &last) ? 1 : 0;
}

Instruction luaG_symbexec(const Proto* pt, int lastpc, int reg)
{
    int last;
    if (!SymbolicWalk(pt, lastpc, reg, &last)) return 0;
    return pt->code[last];
}

void luaU_header(char* h)
{
    static const unsigned char kHeader[LUAC_HEADERSIZE] = {
        0x1B, 'L', 'u', 'a',  // signature
        0x51,                 // version 5.1
        0,                    // format
        1,                    // little-endian
        4, 4, 4, 4,           // sizes of Int, Size, instruction and number
        1,                    // numbers are integral
    };
    std::memcpy(h, kHeader, LUAC_HEADERSIZE);
}

Proto* luaU_undump(lua_State* L, ZIO* Z, Mbuffer* buff, const char* name)
{
    LoadState S;
    if (*name == '@' || *name == '=') S.name = name + 1;
    else if (*name == LUA_SIGNATURE[0]) S.name = "binary string";
    else S.name = name;
    S.L = L;
    S.Z = Z;
    S.b = buff;
    S.depth = 0;
    char h[LUAC_HEADERSIZE];
    char s[LUAC_HEADERSIZE];
    luaU_header(h);
    LoadBlock(&S, s, LUAC_HEADERSIZE);
    if (std::memcmp(h, s, LUAC_HEADERSIZE) != 0) Error(&S, "bad header");
    return LoadFunction(&S, luaS_newliteral(L, "=?"));
}
