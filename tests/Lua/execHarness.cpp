/*
 * Compiles, runs and lists scripts for the tests by working directly on the interpreter's
 * internals. Load leaves a compiled function on top of the stack; PCall runs it, while TopProto
 * and Dump read it there without popping. The listing functions turn a prototype into plain text
 * whose layout follows luac's, so it can be compared with a converted luac listing. RunScript
 * joins loading, calling and printing, and reports a failure as a single "error: " entry.
 */
#include "execHarness.h"

#include "LuaTestSupport.h"

#include "VYK/External/Lua/ldo.h"
#include "VYK/External/Lua/llex.h"
#include "VYK/External/Lua/lparser.h"
#include "VYK/External/Lua/lfunc.h"
#include "VYK/External/Lua/lgc.h"
#include "VYK/External/Lua/lmem.h"
#include "VYK/External/Lua/lobject.h"
#include "VYK/External/Lua/lopcodes.h"
#include "VYK/External/Lua/lstate.h"
#include "VYK/External/Lua/lstring.h"
#include "VYK/External/Lua/ltable.h"
#include "VYK/External/Lua/ltm.h"
#include "VYK/External/Lua/lundump.h"
#include "VYK/External/Lua/lzio.h"
#include "support/ScriptSetup.h"

#include <cstdio>
#include <stdexcept>

namespace ExecTest {

namespace {

// The function is held as a byte offset from the stack's base, not as a pointer, because growing
// the stack moves it to a new block.
struct CallArgs {
    ptrdiff_t func;
    int nresults;
};

void DoCall(lua_State* L, void* ud)
{
    CallArgs* a = static_cast<CallArgs*>(ud);
    luaD_call(L, restorestack(L, a->func), a->nresults);
}

int CollectWriter(lua_State*, const void* p, size_t size, void* ud)
{
    static_cast<std::string*>(ud)->append(static_cast<const char*>(p), size);
    return 0;
}

std::string Operands(const Proto* f, Instruction i)
{
    OpCode o = GetOpCode(i);
    int a = GetArgA(i);
    int b = GetArgB(i);
    int c = GetArgC(i);
    // Constants print as negative numbers and registers as they are: constant 0 becomes -1 and
    // constant 4 becomes -5, so the two can't be confused.
    auto rk = [](int x) { return IsConstantRK(x) ? -1 - ConstantIndexRK(x) : x; };
    char buf[64];
    switch (GetOpFormat(o)) {
    case iABC: {
        std::string s = std::to_string(a);
        // Operands the opcode doesn't use are left out, which is why RETURN shows two numbers and
        // not three.
        if (GetBMode(o) != OpArgN) s += " " + std::to_string(rk(b));
        if (GetCMode(o) != OpArgN) s += " " + std::to_string(rk(c));
        return s;
    }
    case iABx:
        // Bx is negated only where it names a constant, as in LOADK; elsewhere it is a plain
        // index, such as CLOSURE's nested function.
        std::snprintf(buf, sizeof buf, "%d %d", a, GetBMode(o) == OpArgK ? -1 - GetArgBx(i) : GetArgBx(i));
        return buf;
    case iAsBx:
        if (o == OpCode::JMP) return std::to_string(GetArgSBx(i));
        std::snprintf(buf, sizeof buf, "%d %d", a, GetArgSBx(i));
        return buf;
    }
    (void)f;
    return "";
}

std::string QuoteString(const TString* ts)
{
    std::string out = "\"";
    const char* s = getstr(ts);
    for (size_t i = 0; i < ts->len; i++) {
        // Unsigned, so that bytes from 128 up give 128 to 255 in the escape below and not a
        // negative number.
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
            if (c >= 32 && c < 127) {
                out += static_cast<char>(c);
            } else {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\%03d", c);
                out += buf;
            }
        }
    }
    return out + "\"";
}

void ListFunction(const Proto* f, std::string& out)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "F <%d,%d> %d%s %d %d %d %d %d\n", f->linedefined, f->lastlinedefined,
                  f->numparams, f->is_vararg ? "+" : "", f->maxstacksize, f->nups, f->sizelocvars, f->sizek,
                  f->sizep);
    out += buf;
    for (int pc = 0; pc < f->sizecode; pc++) {
        Instruction i = f->code[pc];
        int line = f->sizelineinfo ? f->lineinfo[pc] : 0;
        out += "[" + std::to_string(line) + "] " + OpName(GetOpCode(i)) + " " + Operands(f, i) + "\n";
    }
    for (int k = 0; k < f->sizek; k++) {
        const TValue* o = &f->k[k];
        out += "K " + (ttisstring(o) ? QuoteString(rawtsvalue(o)) : Show(o)) + "\n";
    }
    for (int l = 0; l < f->sizelocvars; l++) {
        // Positions count from 0 in the prototype and from 1 in the listing, so a startpc of 0
        // prints as 1.
        out += "L " + std::string(getstr(f->locvars[l].varname)) + " " + std::to_string(f->locvars[l].startpc + 1) +
               " " + std::to_string(f->locvars[l].endpc + 1) + "\n";
    }
    for (int u = 0; u < f->sizeupvalues; u++) out += "U " + std::string(getstr(f->upvalues[u])) + "\n";
    // Nested functions follow the complete listing of their parent, in preorder.
    for (int n = 0; n < f->sizep; n++) ListFunction(f->p[n], out);
}

}  // namespace

ScriptState::ScriptState() : m_L(LuaTest::NewState())
{
    if (!m_L) throw std::runtime_error("no script state");
}

ScriptState::~ScriptState() { lua_close(m_L); }

// Returns 0 with the new closure on top of the stack, or an error status with the message there.
// The reader state can live in locals because parsing ends before this returns.
int Load(lua_State* L, const std::string& bytes, const std::string& chunkname)
{
    TestSupport::ChunkInput in{bytes.data(), bytes.size()};
    ZIO z;
    luaZ_init(L, &z, TestSupport::ReadChunkInput, &in);
    return luaD_protectedparser(L, &z, chunkname.c_str());
}

// Expects the function below its arguments: with two arguments and top at slot 8, the function is
// at slot 5. That offset also tells luaD_pcall where to cut the stack back on an error, so the
// message replaces the function. The final 0 means no error handler.
int PCall(lua_State* L, int nargs, int nresults)
{
    CallArgs a{savestack(L, L->top - (nargs + 1)), nresults};
    return luaD_pcall(L, DoCall, &a, a.func, 0);
}

// Types without a simple value give only their type name, which keeps addresses out of the
// expected results.
std::string Show(const TValue* o)
{
    switch (ttype(o)) {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return bvalue(o) ? "true" : "false";
    case LUA_TNUMBER: return std::to_string(nvalue(o));
    case LUA_TSTRING: return std::string(svalue(o), tsvalue(o)->len);
    default: return luaT_typenames[ttype(o)];
    }
}

std::vector<std::string> RunScript(lua_State* L, const std::string& source, const std::string& chunkname)
{
    StkId base = L->top;
    ptrdiff_t saved = savestack(L, base);
    std::vector<std::string> out;
    int status = Load(L, source, chunkname);
    if (status == 0) status = PCall(L, 0, LUA_MULTRET);
    // The script may have made the stack grow, so the old base pointer is computed again from its
    // offset.
    base = restorestack(L, saved);
    if (status != 0) {
        out.push_back("error: " + Show(L->top - 1));
    } else {
        for (StkId o = base; o < L->top; o++) out.push_back(Show(o));
    }
    L->top = base;
    return out;
}

std::string CompileError(lua_State* L, const std::string& source, const std::string& chunkname)
{
    StkId top = L->top;
    int status = Load(L, source, chunkname);
    std::string msg = status == 0 ? "" : Show(L->top - 1);
    L->top = top;
    return msg;
}

// The top value must be a Lua closure, which isn't checked. The closure keeps the prototype alive,
// so finish using the pointer before popping it.
const Proto* TopProto(lua_State* L) { return clvalue(L->top - 1)->l.p; }

std::string ListProto(const Proto* p)
{
    std::string out;
    ListFunction(p, out);
    return out;
}

std::string ListCode(const Proto* f)
{
    std::string out;
    for (int pc = 0; pc < f->sizecode; pc++) {
        Instruction i = f->code[pc];
        out += std::string(OpName(GetOpCode(i))) + " " + Operands(f, i) + "\n";
    }
    return out;
}

std::string Dump(lua_State* L, int strip)
{
    std::string out;
    luaU_dump(L, TopProto(L), CollectWriter, &out, strip);
    return out;
}

// Writes straight into the globals table, without metamethods, replacing an existing entry of that
// name.
void SetGlobal(lua_State* L, const char* name, lua_CFunction f)
{
    Closure* cl = luaF_newCclosure(L, 0, hvalue(gt(L)));
    cl->c.f = f;
    TValue v;
    setclvalue(L, &v, cl);
    setobj(L, luaH_setstr(L, hvalue(gt(L)), luaS_new(L, name)), &v);
}

}  // namespace ExecTest
