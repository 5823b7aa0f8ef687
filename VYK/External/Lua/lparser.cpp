// Parser: statements, expressions, scopes and function bodies, compiled in one pass.
#include "lparser.h"

#include "lcode.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lmem.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"

#include <climits>
#include <cstring>

struct BlockCnt {
    BlockCnt* previous;
    int breaklist;         // jumps out of the loop
    lu_byte nactvar;       // active locals when the block opened
    lu_byte upval;         // some local of the block is captured by an inner function
    lu_byte isbreakable;   // the block is a loop
};

namespace {

// Left and right priority of each binary operator, in BinOpr order.
struct Priority {
    lu_byte left;
    lu_byte right;
};
const Priority kPriority[] = {
    {6, 6}, {6, 6}, {7, 7}, {7, 7}, {7, 7},  // + - * / %
    {10, 9},                                 // ^ (right associative)
    {5, 4},                                  // .. (right associative)
    {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3},  // ~= == < <= > >=
    {2, 2}, {1, 1},                          // and or
};
constexpr int kUnaryPriority = 8;

// Targets of a multiple assignment, chained on the native stack from the last to the first.
struct LHS_assign {
    LHS_assign* prev;
    expdesc v;
};

// A table constructor in progress.
struct ConsControl {
    expdesc v;       // last list item read
    expdesc* t;      // the table
    int nh;          // named and bracketed fields
    int na;          // list items
    int tostore;     // list items waiting for a SETLIST
};

void Chunk(LexState* ls);
void Expr(LexState* ls, expdesc* v);

bool HasMultRet(expkind k) { return k == VCALL || k == VVARARG; }

LocVar& GetLocVar(FuncState* fs, int i) { return fs->f->locvars[fs->actvar[i]]; }

void AnchorToken(LexState* ls)
{
    if (ls->t.token == TK_NAME || ls->t.token == TK_STRING) {
        TString* ts = ls->t.seminfo.ts;
        luaX_newstring(ls, getstr(ts), ts->len);
    }
}

[[noreturn]] void ErrorExpected(LexState* ls, int token)
{
    luaX_syntaxerror(ls, luaO_pushfstring(ls->L, "'%s' expected", luaX_token2str(ls, token)));
}

[[noreturn]] void ErrorLimit(FuncState* fs, int limit, const char* what)
{
    const char* msg = (fs->f->linedefined == 0)
                          ? luaO_pushfstring(fs->L, "main function has more than %d %s", limit, what)
                          : luaO_pushfstring(fs->L, "function at line %d has more than %d %s",
                                             fs->f->linedefined, limit, what);
    luaX_lexerror(fs->ls, msg, 0);
}

void CheckLimit(FuncState* fs, int v, int limit, const char* what)
{
    if (v > limit) ErrorLimit(fs, limit, what);
}

bool TestNext(LexState* ls, int c)
{
    if (ls->t.token != c) return false;
    luaX_next(ls);
    return true;
}

void Check(LexState* ls, int c)
{
    if (ls->t.token != c) ErrorExpected(ls, c);
}

void CheckNext(LexState* ls, int c)
{
    Check(ls, c);
    luaX_next(ls);
}

void CheckCondition(LexState* ls, bool c, const char* msg)
{
    if (!c) luaX_syntaxerror(ls, msg);
}

// Requires the token closing a construct opened by `who` on line `where`.
void CheckMatch(LexState* ls, int what, int who, int where)
{
    if (TestNext(ls, what)) return;
    if (where == ls->linenumber) ErrorExpected(ls, what);
    luaX_syntaxerror(ls, luaO_pushfstring(ls->L, "'%s' expected (to close '%s' at line %d)",
                                          luaX_token2str(ls, what), luaX_token2str(ls, who), where));
}

TString* StrCheckName(LexState* ls)
{
    Check(ls, TK_NAME);
    TString* ts = ls->t.seminfo.ts;
    luaX_next(ls);
    return ts;
}

void InitExp(expdesc* e, expkind k, int i)
{
    e->f = e->t = NO_JUMP;
    e->k = k;
    e->u.s.info = i;
}

void CodeString(LexState* ls, expdesc* e, TString* s)
{
    InitExp(e, VK, luaK_stringK(ls->fs, s));
}

void CheckName(LexState* ls, expdesc* e)
{
    CodeString(ls, e, StrCheckName(ls));
}

int RegisterLocalVar(LexState* ls, TString* varname)
{
    FuncState* fs = ls->fs;
    Proto* f = fs->f;
    int oldsize = f->sizelocvars;
    luaM_growvector(ls->L, f->locvars, fs->nlocvars, f->sizelocvars, LocVar, SHRT_MAX, "too many local variables");
    while (oldsize < f->sizelocvars) f->locvars[oldsize++].varname = nullptr;
    f->locvars[fs->nlocvars].varname = varname;
    luaC_objbarrier(ls->L, f, varname);
    return fs->nlocvars++;
}

// Declares local n (counted from the first not yet active) without activating it.
void NewLocalVar(LexState* ls, TString* name, int n)
{
    FuncState* fs = ls->fs;
    CheckLimit(fs, fs->nactvar + n + 1, LUAI_MAXVARS, "local variables");
    fs->actvar[fs->nactvar + n] = static_cast<unsigned short>(RegisterLocalVar(ls, name));
}

void NewLocalVarLiteral(LexState* ls, const char* name, int n)
{
    NewLocalVar(ls, luaX_newstring(ls, name, std::strlen(name)), n);
}

void AdjustLocalVars(LexState* ls, int nvars)
{
    FuncState* fs = ls->fs;
    fs->nactvar = cast_byte(fs->nactvar + nvars);
    for (; nvars; nvars--) GetLocVar(fs, fs->nactvar - nvars).startpc = fs->pc;
}

void RemoveVars(LexState* ls, int tolevel)
{
    FuncState* fs = ls->fs;
    while (fs->nactvar > tolevel) GetLocVar(fs, --fs->nactvar).endpc = fs->pc;
}

int IndexUpvalue(FuncState* fs, TString* name, expdesc* v)
{
    Proto* f = fs->f;
    for (int i = 0; i < f->nups; i++) {
        if (fs->upvalues[i].k == v->k && fs->upvalues[i].info == v->u.s.info) {
            lua_assert(f->upvalues[i] == name);
            return i;
        }
    }
    CheckLimit(fs, f->nups + 1, LUAI_MAXUPVALUES, "upvalues");
    int oldsize = f->sizeupvalues;
    luaM_growvector(fs->L, f->upvalues, f->nups, f->sizeupvalues, TString*, MAX_INT, "");
    while (oldsize < f->sizeupvalues) f->upvalues[oldsize++] = nullptr;
    f->upvalues[f->nups] = name;
    luaC_objbarrier(fs->L, f, name);
    fs->upvalues[f->nups].k = cast_byte(v->k);
    fs->upvalues[f->nups].info = cast_byte(v->u.s.info);
    return f->nups++;
}

int SearchVar(FuncState* fs, TString* n)
{
    for (int i = fs->nactvar - 1; i >= 0; i--) {
        if (n == GetLocVar(fs, i).varname) return i;
    }
    return -1;
}

// Marks the block declaring local `level` as having a captured local.
void MarkUpval(FuncState* fs, int level)
{
    BlockCnt* bl = fs->bl;
    while (bl && bl->nactvar > level) bl = bl->previous;
    if (bl) bl->upval = 1;
}

expkind SingleVarAux(FuncState* fs, TString* n, expdesc* var, bool base)
{
    if (fs == nullptr) {
        InitExp(var, VGLOBAL, kNoReg);
        return VGLOBAL;
    }
    int v = SearchVar(fs, n);
    if (v >= 0) {
        InitExp(var, VLOCAL, v);
        if (!base) MarkUpval(fs, v);  // used by an inner function
        return VLOCAL;
    }
    if (SingleVarAux(fs->prev, n, var, false) == VGLOBAL) return VGLOBAL;
    var->u.s.info = IndexUpvalue(fs, n, var);
    var->k = VUPVAL;
    return VUPVAL;
}

void SingleVar(LexState* ls, expdesc* var)
{
    TString* varname = StrCheckName(ls);
    FuncState* fs = ls->fs;
    if (SingleVarAux(fs, varname, var, true) == VGLOBAL) var->u.s.info = luaK_stringK(fs, varname);
}

// Adjusts nexps values (the last in e) to nvars targets.
void AdjustAssign(LexState* ls, int nvars, int nexps, expdesc* e)
{
    FuncState* fs = ls->fs;
    int extra = nvars - nexps;
    if (HasMultRet(e->k)) {
        extra++;  // the call itself counts
        if (extra < 0) extra = 0;
        luaK_setreturns(fs, e, extra);
        if (extra > 1) luaK_reserveregs(fs, extra - 1);
    } else {
        if (e->k != VVOID) luaK_exp2nextreg(fs, e);
        if (extra > 0) {
            int reg = fs->freereg;
            luaK_reserveregs(fs, extra);
            luaK_nil(fs, reg, extra);
        }
    }
}

// Statement lists and subexpressions share the thread's nesting counter with native calls.
void EnterLevel(LexState* ls)
{
    if (++ls->L->nCcalls > LUAI_MAXSYNTAXLEVELS) luaX_lexerror(ls, "chunk has too many syntax levels", 0);
}

void LeaveLevel(LexState* ls) { ls->L->nCcalls--; }

void EnterBlock(FuncState* fs, BlockCnt* bl, bool isbreakable)
{
    bl->breaklist = NO_JUMP;
    bl->isbreakable = isbreakable;
    bl->nactvar = fs->nactvar;
    bl->upval = 0;
    bl->previous = fs->bl;
    fs->bl = bl;
    lua_assert(fs->freereg == fs->nactvar);
}

void LeaveBlock(FuncState* fs)
{
    BlockCnt* bl = fs->bl;
    fs->bl = bl->previous;
    RemoveVars(fs->ls, bl->nactvar);
    if (bl->upval) luaK_codeABC(fs, OpCode::CLOSE, bl->nactvar, 0, 0);
    lua_assert(bl->nactvar == fs->nactvar);
    fs->freereg = fs->nactvar;
    luaK_patchtohere(fs, bl->breaklist);
}

void PushClosure(LexState* ls, FuncState* func, expdesc* v)
{
    FuncState* fs = ls->fs;
    Proto* f = fs->f;
    int oldsize = f->sizep;
    luaM_growvector(ls->L, f->p, fs->np, f->sizep, Proto*, kMaxArgBx, "constant table overflow");
    while (oldsize < f->sizep) f->p[oldsize++] = nullptr;
    f->p[fs->np++] = func->f;
    luaC_objbarrier(ls->L, f, func->f);
    InitExp(v, VRELOCABLE, luaK_codeABx(fs, OpCode::CLOSURE, 0, fs->np - 1));
    // One pseudo-instruction per upvalue tells the interpreter where to find it.
    for (int i = 0; i < func->f->nups; i++) {
        OpCode o = (func->upvalues[i].k == VLOCAL) ? OpCode::MOVE : OpCode::GETUPVAL;
        luaK_codeABC(fs, o, 0, func->upvalues[i].info, 0);
    }
}

void OpenFunc(LexState* ls, FuncState* fs)
{
    lua_State* L = ls->L;
    Proto* f = luaF_newproto(L);
    fs->f = f;
    fs->prev = ls->fs;
    fs->ls = ls;
    fs->L = L;
    ls->fs = fs;
    fs->pc = 0;
    fs->lasttarget = -1;
    fs->jpc = NO_JUMP;
    fs->freereg = 0;
    fs->nk = 0;
    fs->np = 0;
    fs->nlocvars = 0;
    fs->nactvar = 0;
    fs->bl = nullptr;
    f->source = ls->source;
    f->maxstacksize = 2;  // registers 0 and 1 always exist
    fs->h = luaH_new(L, 0, 0);
    // Anchor the lookup table and the prototype on the stack while the function is open.
    sethvalue2s(L, L->top, fs->h);
    incr_top(L);
    setptvalue2s(L, L->top, f);
    incr_top(L);
}

void CloseFunc(LexState* ls)
{
    lua_State* L = ls->L;
    FuncState* fs = ls->fs;
    Proto* f = fs->f;
    RemoveVars(ls, 0);
    luaK_ret(fs, 0, 0);  // final return
    luaM_reallocvector(L, f->code, f->sizecode, fs->pc, Instruction);
    f->sizecode = fs->pc;
    luaM_reallocvector(L, f->lineinfo, f->sizelineinfo, fs->pc, int);
    f->sizelineinfo = fs->pc;
    luaM_reallocvector(L, f->k, f->sizek, fs->nk, TValue);
    f->sizek = fs->nk;
    luaM_reallocvector(L, f->p, f->sizep, fs->np, Proto*);
    f->sizep = fs->np;
    luaM_reallocvector(L, f->locvars, f->sizelocvars, fs->nlocvars, LocVar);
    f->sizelocvars = fs->nlocvars;
    luaM_reallocvector(L, f->upvalues, f->sizeupvalues, f->nups, TString*);
    f->sizeupvalues = f->nups;
    ls->fs = fs->prev;
    // The current token's string was anchored in the closed function's table only.
    if (ls->fs) AnchorToken(ls);
    L->top -= 2;
}

// ---- Expressions -------------------------------------------------------------------------

void Field(LexState* ls, expdesc* v)
{
    // field -> ['.' | ':'] NAME
    FuncState* fs = ls->fs;
    expdesc key;
    luaK_exp2anyreg(fs, v);
    luaX_next(ls);  // skip the dot or colon
    CheckName(ls, &key);
    luaK_indexed(fs, v, &key);
}

void YIndex(LexState* ls, expdesc* v)
{
    // index -> '[' expr ']'
    luaX_next(ls);
    Expr(ls, v);
    luaK_exp2val(ls->fs, v);
    CheckNext(ls, ']');
}

void RecField(LexState* ls, ConsControl* cc)
{
    // recfield -> (NAME | '[' exp ']') = exp
    FuncState* fs = ls->fs;
    int reg = fs->freereg;
    expdesc key, val;
    if (ls->t.token == TK_NAME) {
        CheckLimit(fs, cc->nh + 1, MAX_INT, "items in a constructor");
        CheckName(ls, &key);
    } else {
        YIndex(ls, &key);
    }
    cc->nh++;
    CheckNext(ls, '=');
    int rkkey = luaK_exp2RK(fs, &key);
    Expr(ls, &val);
    luaK_codeABC(fs, OpCode::SETTABLE, cc->t->u.s.info, rkkey, luaK_exp2RK(fs, &val));
    fs->freereg = reg;  // free the registers of key and value
}

void CloseListField(FuncState* fs, ConsControl* cc)
{
    if (cc->v.k == VVOID) return;  // there is no list item
    luaK_exp2nextreg(fs, &cc->v);
    cc->v.k = VVOID;
    if (cc->tostore == kFieldsPerFlush) {
        luaK_setlist(fs, cc->t->u.s.info, cc->na, cc->tostore);
        cc->tostore = 0;
    }
}

void LastListField(FuncState* fs, ConsControl* cc)
{
    if (cc->tostore == 0) return;
    if (HasMultRet(cc->v.k)) {
        luaK_setmultret(fs, &cc->v);
        luaK_setlist(fs, cc->t->u.s.info, cc->na, LUA_MULTRET);
        cc->na--;  // the open call or vararg is not counted in the size hint
    } else {
        if (cc->v.k != VVOID) luaK_exp2nextreg(fs, &cc->v);
        luaK_setlist(fs, cc->t->u.s.info, cc->na, cc->tostore);
    }
}

void ListField(LexState* ls, ConsControl* cc)
{
    Expr(ls, &cc->v);
    CheckLimit(ls->fs, cc->na + 1, kMaxArgBx, "items in a constructor");
    cc->na++;
    cc->tostore++;
}

void Constructor(LexState* ls, expdesc* t)
{
    // constructor -> '{' [ field { fieldsep field } [ fieldsep ] ] '}'
    FuncState* fs = ls->fs;
    int line = ls->linenumber;
    int pc = luaK_codeABC(fs, OpCode::NEWTABLE, 0, 0, 0);
    ConsControl cc;
    cc.na = cc.nh = cc.tostore = 0;
    cc.t = t;
    InitExp(t, VRELOCABLE, pc);
    InitExp(&cc.v, VVOID, 0);
    luaK_exp2nextreg(fs, t);
    CheckNext(ls, '{');
    do {
        lua_assert(cc.v.k == VVOID || cc.tostore > 0);
        if (ls->t.token == '}') break;
        CloseListField(fs, &cc);
        switch (ls->t.token) {
        case TK_NAME:
            luaX_lookahead(ls);
            if (ls->lookahead.token != '=') ListField(ls, &cc);  // an expression
            else RecField(ls, &cc);
            break;
        case '[':
            RecField(ls, &cc);
            break;
        default:
            ListField(ls, &cc);
            break;
        }
    } while (TestNext(ls, ',') || TestNext(ls, ';'));
    CheckMatch(ls, '}', '{', line);
    LastListField(fs, &cc);
    SetArgB(fs->f->code[pc], luaO_int2fb(static_cast<unsigned>(cc.na)));
    SetArgC(fs->f->code[pc], luaO_int2fb(static_cast<unsigned>(cc.nh)));
}

void ParList(LexState* ls)
{
    // parlist -> [ param { ',' param } ]
    FuncState* fs = ls->fs;
    Proto* f = fs->f;
    int nparams = 0;
    f->is_vararg = 0;
    if (ls->t.token != ')') {
        do {
            switch (ls->t.token) {
            case TK_NAME:
                NewLocalVar(ls, StrCheckName(ls), nparams++);
                break;
            case TK_DOTS:
                // Only "..." reaches the extra arguments: no implicit arg table.
                luaX_next(ls);
                f->is_vararg = VARARG_ISVARARG;
                break;
            default:
                luaX_syntaxerror(ls, "<name> or '...' expected");
            }
        } while (!f->is_vararg && TestNext(ls, ','));
    }
    AdjustLocalVars(ls, nparams);
    f->numparams = fs->nactvar;
    luaK_reserveregs(fs, fs->nactvar);  // registers of the parameters
}

void Body(LexState* ls, expdesc* e, bool needself, int line)
{
    // body -> '(' parlist ')' chunk END
    FuncState newfs;
    OpenFunc(ls, &newfs);
    newfs.f->linedefined = line;
    CheckNext(ls, '(');
    if (needself) {
        NewLocalVarLiteral(ls, "self", 0);
        AdjustLocalVars(ls, 1);
    }
    ParList(ls);
    CheckNext(ls, ')');
    Chunk(ls);
    newfs.f->lastlinedefined = ls->linenumber;
    CheckMatch(ls, TK_END, TK_FUNCTION, line);
    CloseFunc(ls);
    PushClosure(ls, &newfs, e);
}

int ExpList1(LexState* ls, expdesc* v)
{
    // explist1 -> expr { ',' expr }
    int n = 1;
    Expr(ls, v);
    while (TestNext(ls, ',')) {
        luaK_exp2nextreg(ls->fs, v);
        Expr(ls, v);
        n++;
    }
    return n;
}

void FuncArgs(LexState* ls, expdesc* f)
{
    FuncState* fs = ls->fs;
    expdesc args;
    int line = ls->linenumber;
    switch (ls->t.token) {
    case '(':
        if (line != ls->lastline) luaX_syntaxerror(ls, "ambiguous syntax (function call x new statement)");
        luaX_next(ls);
        if (ls->t.token == ')') {
            args.k = VVOID;
        } else {
            ExpList1(ls, &args);
            luaK_setmultret(fs, &args);
        }
        CheckMatch(ls, ')', '(', line);
        break;
    case '{':
        Constructor(ls, &args);
        break;
    case TK_STRING:
        CodeString(ls, &args, ls->t.seminfo.ts);
        luaX_next(ls);  // only after the string is a constant, so it stays anchored
        break;
    default:
        luaX_syntaxerror(ls, "function arguments expected");
    }
    lua_assert(f->k == VNONRELOC);
    int base = f->u.s.info;  // the function's register
    int nparams;
    if (HasMultRet(args.k)) {
        nparams = LUA_MULTRET;  // open call
    } else {
        if (args.k != VVOID) luaK_exp2nextreg(fs, &args);  // close the last argument
        nparams = fs->freereg - (base + 1);
    }
    InitExp(f, VCALL, luaK_codeABC(fs, OpCode::CALL, base, nparams + 1, 2));
    luaK_fixline(fs, line);
    fs->freereg = base + 1;  // the call leaves one result by default
}

void PrefixExp(LexState* ls, expdesc* v)
{
    // prefixexp -> NAME | '(' expr ')'
    switch (ls->t.token) {
    case '(': {
        int line = ls->linenumber;
        luaX_next(ls);
        Expr(ls, v);
        CheckMatch(ls, ')', '(', line);
        luaK_dischargevars(ls->fs, v);  // parentheses cut a call or "..." to one value
        return;
    }
    case TK_NAME:
        SingleVar(ls, v);
        return;
    default:
        luaX_syntaxerror(ls, "unexpected symbol");
    }
}

void PrimaryExp(LexState* ls, expdesc* v)
{
    // primaryexp -> prefixexp { '.' NAME | '[' exp ']' | ':' NAME funcargs | funcargs }
    FuncState* fs = ls->fs;
    PrefixExp(ls, v);
    for (;;) {
        switch (ls->t.token) {
        case '.':
            Field(ls, v);
            break;
        case '[': {
            expdesc key;
            luaK_exp2anyreg(fs, v);
            YIndex(ls, &key);
            luaK_indexed(fs, v, &key);
            break;
        }
        case ':': {
            expdesc key;
            luaX_next(ls);
            CheckName(ls, &key);
            luaK_self(fs, v, &key);
            FuncArgs(ls, v);
            break;
        }
        case '(':
        case TK_STRING:
        case '{':
            luaK_exp2nextreg(fs, v);
            FuncArgs(ls, v);
            break;
        default:
            return;
        }
    }
}

void SimpleExp(LexState* ls, expdesc* v)
{
    // simpleexp -> NUMBER | STRING | NIL | true | false | ... | constructor | FUNCTION body
    //              | primaryexp
    switch (ls->t.token) {
    case TK_NUMBER:
        InitExp(v, VKNUM, 0);
        v->u.nval = ls->t.seminfo.r;
        break;
    case TK_STRING:
        CodeString(ls, v, ls->t.seminfo.ts);
        break;
    case TK_NIL:
        InitExp(v, VNIL, 0);
        break;
    case TK_TRUE:
        InitExp(v, VTRUE, 0);
        break;
    case TK_FALSE:
        InitExp(v, VFALSE, 0);
        break;
    case TK_DOTS: {
        FuncState* fs = ls->fs;
        CheckCondition(ls, fs->f->is_vararg != 0, "cannot use '...' outside a vararg function");
        InitExp(v, VVARARG, luaK_codeABC(fs, OpCode::VARARG, 0, 1, 0));
        break;
    }
    case '{':
        Constructor(ls, v);
        return;
    case TK_FUNCTION: {
        int line = ls->linenumber;
        luaX_next(ls);
        Body(ls, v, false, line);
        return;
    }
    default:
        PrimaryExp(ls, v);
        return;
    }
    luaX_next(ls);
}

UnOpr GetUnOpr(int op)
{
    switch (op) {
    case TK_NOT: return OPR_NOT;
    case '-': return OPR_MINUS;
    case '#': return OPR_LEN;
    default: return OPR_NOUNOPR;
    }
}

BinOpr GetBinOpr(int op)
{
    switch (op) {
    case '+': return OPR_ADD;
    case '-': return OPR_SUB;
    case '*': return OPR_MUL;
    case '/': return OPR_DIV;
    case '%': return OPR_MOD;
    case '^': return OPR_POW;
    case TK_CONCAT: return OPR_CONCAT;
    case TK_NE: return OPR_NE;
    case TK_EQ: return OPR_EQ;
    case '<': return OPR_LT;
    case TK_LE: return OPR_LE;
    case '>': return OPR_GT;
    case TK_GE: return OPR_GE;
    case TK_AND: return OPR_AND;
    case TK_OR: return OPR_OR;
    default: return OPR_NOBINOPR;
    }
}

// subexpr -> (simpleexp | unop subexpr) { binop subexpr }, where binop's left priority is above
// the limit. Returns the first operator not taken.
BinOpr SubExpr(LexState* ls, expdesc* v, int limit)
{
    EnterLevel(ls);
    UnOpr uop = GetUnOpr(ls->t.token);
    if (uop != OPR_NOUNOPR) {
        luaX_next(ls);
        // A minus straight before a saturated numeral (not raised to a power, which binds first)
        // gives the smallest integer: -2147483648 is a number, while 2147483648 is not.
        bool smallest = false;
        if (uop == OPR_MINUS && ls->t.token == TK_NUMBER && ls->t.seminfo.saturated) {
            luaX_lookahead(ls);
            smallest = ls->lookahead.token != '^';
        }
        SubExpr(ls, v, kUnaryPriority);
        luaK_prefix(ls->fs, uop, v);
        if (smallest && v->k == VKNUM) v->u.nval = INT32_MIN;
    } else {
        SimpleExp(ls, v);
    }
    BinOpr op = GetBinOpr(ls->t.token);
    while (op != OPR_NOBINOPR && kPriority[op].left > limit) {
        expdesc v2;
        luaX_next(ls);
        luaK_infix(ls->fs, op, v);
        BinOpr nextop = SubExpr(ls, &v2, kPriority[op].right);
        luaK_posfix(ls->fs, op, v, &v2);
        op = nextop;
    }
    LeaveLevel(ls);
    return op;
}

void Expr(LexState* ls, expdesc* v)
{
    SubExpr(ls, v, 0);
}

// ---- Statements --------------------------------------------------------------------------

bool BlockFollow(int token)
{
    switch (token) {
    case TK_ELSE:
    case TK_ELSEIF:
    case TK_END:
    case TK_UNTIL:
    case TK_EOS:
        return true;
    default:
        return false;
    }
}

void Block(LexState* ls)
{
    FuncState* fs = ls->fs;
    BlockCnt bl;
    EnterBlock(fs, &bl, false);
    Chunk(ls);
    lua_assert(bl.breaklist == NO_JUMP);
    LeaveBlock(fs);
}

// When a local assigned later in a multiple assignment is the table or key of an earlier
// indexed target, the earlier target uses a copy of the local's old value.
void CheckConflict(LexState* ls, LHS_assign* lh, const expdesc* v)
{
    FuncState* fs = ls->fs;
    int extra = fs->freereg;
    bool conflict = false;
    for (; lh; lh = lh->prev) {
        if (lh->v.k == VINDEXED) {
            if (lh->v.u.s.info == v->u.s.info) {
                conflict = true;
                lh->v.u.s.info = extra;
            }
            if (lh->v.u.s.aux == v->u.s.info) {
                conflict = true;
                lh->v.u.s.aux = extra;
            }
        }
    }
    if (conflict) {
        luaK_codeABC(fs, OpCode::MOVE, fs->freereg, v->u.s.info, 0);
        luaK_reserveregs(fs, 1);
    }
}

void Assignment(LexState* ls, LHS_assign* lh, int nvars)
{
    expdesc e;
    CheckCondition(ls, VLOCAL <= lh->v.k && lh->v.k <= VINDEXED, "syntax error");
    if (TestNext(ls, ',')) {
        // Each further target recurses once; the same nesting bound as expressions keeps a
        // huge target list from exhausting the native stack.
        LHS_assign nv;
        nv.prev = lh;
        PrimaryExp(ls, &nv.v);
        if (nv.v.k == VLOCAL) CheckConflict(ls, lh, &nv.v);
        CheckLimit(ls->fs, nvars, LUAI_MAXCCALLS - ls->L->nCcalls, "variables in assignment");
        Assignment(ls, &nv, nvars + 1);
    } else {
        CheckNext(ls, '=');
        int nexps = ExpList1(ls, &e);
        if (nexps != nvars) {
            AdjustAssign(ls, nvars, nexps, &e);
            if (nexps > nvars) ls->fs->freereg -= nexps - nvars;  // drop the extra values
        } else {
            luaK_setoneret(ls->fs, &e);
            luaK_storevar(ls->fs, &lh->v, &e);
            return;  // stored straight into the last target
        }
    }
    InitExp(&e, VNONRELOC, ls->fs->freereg - 1);  // the value for this target
    luaK_storevar(ls->fs, &lh->v, &e);
}

int Cond(LexState* ls)
{
    // cond -> exp; returns its false exits
    expdesc v;
    Expr(ls, &v);
    if (v.k == VNIL) v.k = VFALSE;  // all falses are equal here
    luaK_goiftrue(ls->fs, &v);
    return v.f;
}

void BreakStat(LexState* ls)
{
    FuncState* fs = ls->fs;
    BlockCnt* bl = fs->bl;
    bool upval = false;
    while (bl && !bl->isbreakable) {
        upval |= bl->upval != 0;
        bl = bl->previous;
    }
    if (!bl) luaX_syntaxerror(ls, "no loop to break");
    if (upval) luaK_codeABC(fs, OpCode::CLOSE, bl->nactvar, 0, 0);
    luaK_concat(fs, &bl->breaklist, luaK_jump(fs));
}

void WhileStat(LexState* ls, int line)
{
    // whilestat -> WHILE cond DO block END
    FuncState* fs = ls->fs;
    BlockCnt bl;
    luaX_next(ls);
    int whileinit = luaK_getlabel(fs);
    int condexit = Cond(ls);
    EnterBlock(fs, &bl, true);
    CheckNext(ls, TK_DO);
    Block(ls);
    luaK_patchlist(fs, luaK_jump(fs), whileinit);
    CheckMatch(ls, TK_END, TK_WHILE, line);
    LeaveBlock(fs);
    luaK_patchtohere(fs, condexit);
}

void RepeatStat(LexState* ls, int line)
{
    // repeatstat -> REPEAT block UNTIL cond
    FuncState* fs = ls->fs;
    int repeatinit = luaK_getlabel(fs);
    BlockCnt loop, scope;
    EnterBlock(fs, &loop, true);
    EnterBlock(fs, &scope, false);
    luaX_next(ls);
    Chunk(ls);
    CheckMatch(ls, TK_UNTIL, TK_REPEAT, line);
    int condexit = Cond(ls);  // sees the body's locals
    if (!scope.upval) {
        LeaveBlock(fs);
        luaK_patchlist(fs, condexit, repeatinit);
    } else {
        // Captured locals must be closed on every round: 'if cond then break end', close the
        // scope, jump back.
        BreakStat(ls);
        luaK_patchtohere(fs, condexit);
        LeaveBlock(fs);
        luaK_patchlist(fs, luaK_jump(fs), repeatinit);
    }
    LeaveBlock(fs);
}

void Exp1(LexState* ls)
{
    expdesc e;
    Expr(ls, &e);
    luaK_exp2nextreg(ls->fs, &e);
}

void ForBody(LexState* ls, int base, int line, int nvars, bool isnum)
{
    // forbody -> DO block
    FuncState* fs = ls->fs;
    BlockCnt bl;
    AdjustLocalVars(ls, 3);  // the hidden control variables
    CheckNext(ls, TK_DO);
    int prep = isnum ? luaK_codeAsBx(fs, OpCode::FORPREP, base, NO_JUMP) : luaK_jump(fs);
    EnterBlock(fs, &bl, false);  // scope of the declared variables
    AdjustLocalVars(ls, nvars);
    luaK_reserveregs(fs, nvars);
    Block(ls);
    LeaveBlock(fs);
    luaK_patchtohere(fs, prep);
    int endfor = isnum ? luaK_codeAsBx(fs, OpCode::FORLOOP, base, NO_JUMP)
                       : luaK_codeABC(fs, OpCode::TFORLOOP, base, 0, nvars);
    luaK_fixline(fs, line);
    luaK_patchlist(fs, isnum ? endfor : luaK_jump(fs), prep + 1);
}

void ForNum(LexState* ls, TString* varname, int line)
{
    // fornum -> NAME = exp1, exp1 [, exp1] forbody
    FuncState* fs = ls->fs;
    int base = fs->freereg;
    NewLocalVarLiteral(ls, "(for index)", 0);
    NewLocalVarLiteral(ls, "(for limit)", 1);
    NewLocalVarLiteral(ls, "(for step)", 2);
    NewLocalVar(ls, varname, 3);
    CheckNext(ls, '=');
    Exp1(ls);  // initial value
    CheckNext(ls, ',');
    Exp1(ls);  // limit
    if (TestNext(ls, ',')) {
        Exp1(ls);  // step
    } else {
        luaK_codeABx(fs, OpCode::LOADK, fs->freereg, luaK_numberK(fs, 1));
        luaK_reserveregs(fs, 1);
    }
    ForBody(ls, base, line, 1, true);
}

void ForList(LexState* ls, TString* indexname, int line)
{
    // forlist -> NAME {, NAME} IN explist1 forbody
    FuncState* fs = ls->fs;
    expdesc e;
    int nvars = 0;
    int base = fs->freereg;
    NewLocalVarLiteral(ls, "(for generator)", nvars++);
    NewLocalVarLiteral(ls, "(for state)", nvars++);
    NewLocalVarLiteral(ls, "(for control)", nvars++);
    NewLocalVar(ls, indexname, nvars++);
    while (TestNext(ls, ',')) NewLocalVar(ls, StrCheckName(ls), nvars++);
    CheckNext(ls, TK_IN);
    AdjustAssign(ls, 3, ExpList1(ls, &e), &e);
    luaK_checkstack(fs, 3);  // room for the generator call
    ForBody(ls, base, line, nvars - 3, false);
}

void ForStat(LexState* ls, int line)
{
    // forstat -> FOR (fornum | forlist) END
    FuncState* fs = ls->fs;
    BlockCnt bl;
    EnterBlock(fs, &bl, true);  // scope of the loop and its control variables
    luaX_next(ls);
    TString* varname = StrCheckName(ls);
    switch (ls->t.token) {
    case '=':
        ForNum(ls, varname, line);
        break;
    case ',':
    case TK_IN:
        ForList(ls, varname, line);
        break;
    default:
        luaX_syntaxerror(ls, "'=' or 'in' expected");
    }
    CheckMatch(ls, TK_END, TK_FOR, line);
    LeaveBlock(fs);
}

int TestThenBlock(LexState* ls)
{
    // test_then_block -> [IF | ELSEIF] cond THEN block
    luaX_next(ls);
    int condexit = Cond(ls);
    CheckNext(ls, TK_THEN);
    Block(ls);
    return condexit;
}

void IfStat(LexState* ls, int line)
{
    // ifstat -> IF cond THEN block {ELSEIF cond THEN block} [ELSE block] END
    FuncState* fs = ls->fs;
    int escapelist = NO_JUMP;
    int flist = TestThenBlock(ls);
    while (ls->t.token == TK_ELSEIF) {
        luaK_concat(fs, &escapelist, luaK_jump(fs));
        luaK_patchtohere(fs, flist);
        flist = TestThenBlock(ls);
    }
    if (ls->t.token == TK_ELSE) {
        luaK_concat(fs, &escapelist, luaK_jump(fs));
        luaK_patchtohere(fs, flist);
        luaX_next(ls);
        Block(ls);
    } else {
        luaK_concat(fs, &escapelist, flist);
    }
    luaK_patchtohere(fs, escapelist);
    CheckMatch(ls, TK_END, TK_IF, line);
}

void LocalFunc(LexState* ls, int line)
{
    FuncState* fs = ls->fs;
    expdesc v, b;
    NewLocalVar(ls, StrCheckName(ls), 0);
    InitExp(&v, VLOCAL, fs->freereg);
    luaK_reserveregs(fs, 1);
    AdjustLocalVars(ls, 1);  // active in its own body, so it can call itself
    Body(ls, &b, false, line);
    luaK_storevar(fs, &v, &b);
    // The debug scope starts after the closure is stored.
    GetLocVar(fs, fs->nactvar - 1).startpc = fs->pc;
}

void LocalStat(LexState* ls)
{
    // stat -> LOCAL NAME {',' NAME} ['=' explist1]
    int nvars = 0;
    int nexps;
    expdesc e;
    do {
        NewLocalVar(ls, StrCheckName(ls), nvars++);
    } while (TestNext(ls, ','));
    if (TestNext(ls, '=')) {
        nexps = ExpList1(ls, &e);
    } else {
        e.k = VVOID;
        nexps = 0;
    }
    AdjustAssign(ls, nvars, nexps, &e);
    AdjustLocalVars(ls, nvars);
}

bool FuncName(LexState* ls, expdesc* v)
{
    // funcname -> NAME {field} [':' NAME]
    bool needself = false;
    SingleVar(ls, v);
    while (ls->t.token == '.') Field(ls, v);
    if (ls->t.token == ':') {
        needself = true;
        Field(ls, v);
    }
    return needself;
}

void FuncStat(LexState* ls, int line)
{
    // funcstat -> FUNCTION funcname body
    expdesc v, b;
    luaX_next(ls);
    bool needself = FuncName(ls, &v);
    Body(ls, &b, needself, line);
    luaK_storevar(ls->fs, &v, &b);
    luaK_fixline(ls->fs, line);  // the definition "happens" on the line of "function"
}

void ExprStat(LexState* ls)
{
    // stat -> func | assignment
    FuncState* fs = ls->fs;
    LHS_assign v;
    PrimaryExp(ls, &v.v);
    if (v.v.k == VCALL) {
        SetArgC(getcode(fs, &v.v), 1);  // a call statement uses no results
    } else {
        v.prev = nullptr;
        Assignment(ls, &v, 1);
    }
}

void RetStat(LexState* ls)
{
    // stat -> RETURN explist
    FuncState* fs = ls->fs;
    expdesc e;
    int first, nret;
    luaX_next(ls);
    if (BlockFollow(ls->t.token) || ls->t.token == ';') {
        first = nret = 0;  // return no values
    } else {
        nret = ExpList1(ls, &e);
        if (HasMultRet(e.k)) {
            luaK_setmultret(fs, &e);
            if (e.k == VCALL && nret == 1) {  // a lone call is a tail call
                SetOpCode(getcode(fs, &e), OpCode::TAILCALL);
                lua_assert(GetArgA(getcode(fs, &e)) == fs->nactvar);
            }
            first = fs->nactvar;
            nret = LUA_MULTRET;
        } else if (nret == 1) {
            first = luaK_exp2anyreg(fs, &e);
        } else {
            luaK_exp2nextreg(fs, &e);  // values must go to the stack
            first = fs->nactvar;
            lua_assert(nret == fs->freereg - first);
        }
    }
    luaK_ret(fs, first, nret);
}

// Returns true when the statement must be the last of its block.
bool Statement(LexState* ls)
{
    int line = ls->linenumber;
    switch (ls->t.token) {
    case TK_IF:
        IfStat(ls, line);
        return false;
    case TK_WHILE:
        WhileStat(ls, line);
        return false;
    case TK_DO:
        luaX_next(ls);
        Block(ls);
        CheckMatch(ls, TK_END, TK_DO, line);
        return false;
    case TK_FOR:
        ForStat(ls, line);
        return false;
    case TK_REPEAT:
        RepeatStat(ls, line);
        return false;
    case TK_FUNCTION:
        FuncStat(ls, line);
        return false;
    case TK_LOCAL:
        luaX_next(ls);
        if (ls->t.token == TK_FUNCTION) {
            int fline = ls->linenumber;
            luaX_next(ls);
            LocalFunc(ls, fline);
        } else {
            LocalStat(ls);
        }
        return false;
    case TK_RETURN:
        RetStat(ls);
        return true;
    case TK_BREAK:
        luaX_next(ls);
        BreakStat(ls);
        return true;
    default:
        ExprStat(ls);
        return false;
    }
}

void Chunk(LexState* ls)
{
    // chunk -> { stat [';'] }
    bool islast = false;
    EnterLevel(ls);
    while (!islast && !BlockFollow(ls->t.token)) {
        islast = Statement(ls);
        TestNext(ls, ';');
        lua_assert(ls->fs->f->maxstacksize >= ls->fs->freereg && ls->fs->freereg >= ls->fs->nactvar);
        ls->fs->freereg = ls->fs->nactvar;  // free the temporaries
    }
    LeaveLevel(ls);
}

}  // namespace

Proto* luaY_parser(lua_State* L, ZIO* z, Mbuffer* buff, const char* name)
{
    LexState lexstate;
    FuncState funcstate;
    lexstate.buff = buff;
    luaX_setinput(L, &lexstate, z, luaS_new(L, name));
    OpenFunc(&lexstate, &funcstate);
    funcstate.f->is_vararg = VARARG_ISVARARG;  // the main chunk is always vararg
    luaX_next(&lexstate);
    Chunk(&lexstate);
    Check(&lexstate, TK_EOS);
    CloseFunc(&lexstate);
    lua_assert(funcstate.prev == nullptr && funcstate.f->nups == 0 && lexstate.fs == nullptr);
    return funcstate.f;
}
