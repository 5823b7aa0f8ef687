// Parser: statements, scopes, assignments, precedence, error messages and the limits.
#include "execHarness.h"

#include "VYK/External/Lua/lobject.h"
#include "VYK/External/Lua/lopcodes.h"
#include "VYK/External/Lua/lstate.h"

#include <gtest/gtest.h>

using namespace ExecTest;

namespace {

using Values = std::vector<std::string>;

// Joins prefix1 to prefixN with sep between them: Names("a", 3) gives "a1, a2, a3". An empty
// prefix yields plain number literals, so Names("", 3, ",") gives "1,2,3", and n = 0 gives an
// empty string.
std::string Names(const char* prefix, int n, const char* sep = ", ")
{
    std::string s;
    for (int i = 1; i <= n; i++) s += (i > 1 ? sep : "") + std::string(prefix) + std::to_string(i);
    return s;
}

// Instructions of the main function of source.
std::vector<Instruction> Code(lua_State* L, const std::string& source)
{
    // The streamed CompileError is evaluated only when the check fails, so source is compiled a
    // second time just to show its message.
    EXPECT_EQ(Load(L, source, "=test"), 0) << CompileError(L, source);
    const Proto* p = TopProto(L);
    // The instructions are copied while the function is still on the stack. Once it is popped
    // nothing here anchors it, and a collection could free the Proto and its code array.
    std::vector<Instruction> code(p->code, p->code + p->sizecode);
    L->top--;
    return code;
}

// Decodes each word as an instruction, including a raw data word that follows a SETLIST with C =
// 0. Use it on code without such words, as the short constructors below are, or the count may be
// off.
int Count(const std::vector<Instruction>& code, OpCode op)
{
    int n = 0;
    for (Instruction i : code) n += GetOpCode(i) == op;
    return n;
}

}  // namespace

// The scripts run in one shared state, so globals such as f outlive their case. The case that
// reads a after its block ends expects nil, which holds only while no script assigns a global a.
TEST(Parse, StatementsAndScopes)
{
    ScriptState L;
    const struct {
        const char* source;
        Values values;
    } cases[] = {
        {"local x = 1; local x = x + 1; return x", {"2"}},
        {"local function f() return f end return f() == f", {"true"}},
        {"function f(...) return arg end return f(1, 2)", {"nil"}},
        {"local a, b = 1, 2 a, b = b, a return a, b", {"2", "1"}},
        {"local t = {} local i = 1 t[i], i = 20, i + 1 return t[1], t[2], i", {"20", "nil", "2"}},
        {"local a, b, c = (function() return 1, 2, 3 end)() return a, b, c", {"1", "2", "3"}},
        {"local a, b, c = ((function() return 1, 2, 3 end)()) return a, b, c", {"1", "nil", "nil"}},
        {"local a, b = 1 return a, b", {"1", "nil"}},
        {"return -2^2, 2^3^2, 1 .. 2 .. 3, 2 * 3 + 4, 2 + 3 * 4, not nil == true", {"-4", "512", "123", "10", "14", "true"}},
        {"return 1 < 2 and 'y' or 'n', nil and 1, false or nil, 1 and 2 or 3", {"y", "nil", "nil", "2"}},
        {"function f(x) x = nil; return x end return f(5)", {"nil"}},
        {"local t = {n = 0} function t.add(k) t.n = t.n + k return t end function t:m(k) return self.n * k end "
         "t.add(5) return t:m(3), t.n",
         {"15", "5"}},
        {"local s = 0 for i = 1, 3 do s = s + i end for i = 3, 1, -1 do s = s * 10 + i end return s", {"6321"}},
        {"local s = 0 local i = 0 while true do i = i + 1 if i > 5 then break end s = s + i end return s", {"15"}},
        {"local i = 0 repeat local j = i i = i + 1 until j >= 3 return i", {"4"}},
        {"local x = 0 if x == 1 then x = 10 elseif x == 0 then x = 20 else x = 30 end return x", {"20"}},
        {"if nil then return 1 else return 2 end", {"2"}},
        {"do local a = 5 end return a", {"nil"}},
        {"local t = {1, 2, 3; x = 1, ['y'] = 2, [3 + 1] = 4} return #t, t.x, t.y, t[4]", {"4", "1", "2", "4"}},
        {"local function f() return 1, 2 end local t = {f(), f()} return #t", {"3"}},
        {"local function f() return 1, 2 end local t = {f(), (f())} return #t", {"2"}},
        {"local a = {} a.b = {} a.b.c = function(self, x) return x end return a.b:c(7), a.b.c(nil, 8)", {"7", "8"}},
    };
    // Values are compared as text, and their number must match too. In the two-loop case s reaches
    // 6 counting up, then 63, 632 and 6321 counting down. In the repeat case the condition sees
    // the body's local j: the loop ends with j = 3, after i has become 4.
    for (const auto& c : cases) EXPECT_EQ(RunScript(L, c.source), c.values) << c.source;
}

TEST(Parse, ErrorMessages)
{
    ScriptState L;
    const struct {
        const char* source;
        const char* message;
    } cases[] = {
        {"return 1; x = 2", "test:1: '<eof>' expected near 'x'"},
        {"break", "test:1: no loop to break near '<eof>'"},
        {"do break end x = 1", "test:1: no loop to break near 'end'"},
        {"f\n(g)", "test:2: ambiguous syntax (function call x new statement) near '('"},
        {"for i do end", "test:1: '=' or 'in' expected near 'do'"},
        {"function f() return ... end", "test:1: cannot use '...' outside a vararg function near '...'"},
        {"function f(a,) end", "test:1: <name> or '...' expected near ')'"},
        {"x = 1 +", "test:1: unexpected symbol near '<eof>'"},
        {"function f()\n\nx = 1", "test:3: 'end' expected (to close 'function' at line 1) near '<eof>'"},
        {"if x then", "test:1: 'end' expected near '<eof>'"},
        {"while x do\nend end", "test:2: '<eof>' expected near 'end'"},
        {"x = (1", "test:1: ')' expected near '<eof>'"},
        {"x = {1,\n2", "test:2: '}' expected (to close '{' at line 1) near '<eof>'"},
        {"repeat x = 1", "test:1: 'until' expected near '<eof>'"},
        {"if x 1 end", "test:1: 'then' expected near '1'"},
        {"x.y:z = 1", "test:1: function arguments expected near '='"},
        {"1 = 2", "test:1: unexpected symbol near '1'"},
        {"x, f() = 1, 2", "test:1: syntax error near '='"},
        {"x", "test:1: '=' expected near '<eof>'"},
        {"(x)", "test:1: syntax error near '<eof>'"},
        {"local 1 = 2", "test:1: '<name>' expected near '1'"},
        {"x = t[1", "test:1: ']' expected near '<eof>'"},
    };
    for (const auto& c : cases) EXPECT_EQ(CompileError(L, c.source), c.message) << c.source;
}

TEST(Parse, Limits)
{
    ScriptState L;
    // 200 locals compile, 201 do not.
    EXPECT_EQ(CompileError(L, "local " + Names("a", 200)), "");
    EXPECT_EQ(CompileError(L, "local " + Names("a", 201)), "test:1: main function has more than 200 local variables");
    // 60 upvalues compile, 61 do not; the message names the function's line.
    std::string decl = "local " + Names("a", 61) + "\n";
    EXPECT_EQ(CompileError(L, decl + "local function g() return " + Names("a", 60) + " end"), "");
    EXPECT_EQ(CompileError(L, decl + "local function g() return " + Names("a", 61) + " end"),
              "test:2: function at line 2 has more than 60 upvalues");
    // Expressions nested too deeply.
    EXPECT_EQ(CompileError(L, "x = " + std::string(100, '(') + "1" + std::string(100, ')')), "");
    EXPECT_EQ(CompileError(L, "x = " + std::string(200, '(') + "1" + std::string(200, ')')),
              "test:1: chunk has too many syntax levels");
    // Temporaries: the frame may not reach 250 registers.
    std::string many = "f(" + Names("", 247, ",") + ")";
    // The called function takes one register and each argument another: 247 arguments need 248
    // registers and fit, while the 249 below need 250 and are refused.
    EXPECT_EQ(CompileError(L, many), "");
    std::string msg = CompileError(L, "f(" + Names("", 249, ",") + ")");
    EXPECT_NE(msg.find("function or expression too complex near"), std::string::npos) << msg;
    // A long assignment list ends with a syntax error, not a native stack overflow.
    msg = CompileError(L, Names("x", 5000) + " = 1");
    // Only part of the message is matched, so the test does not fix the number of targets allowed.
    EXPECT_NE(msg.find("variables in assignment"), std::string::npos) << msg;
}

// List items are stored in groups of 50, so 50 items need one SETLIST and 51 need two. NEWTABLE's
// B holds the list size as a small float, rounded up: below 16 simple sizes like 7 stand for
// themselves, while 50 is halved twice, rounding up, to 13, giving (3 << 3) | (13 - 8) = 29, which
// reads back as 13 * 4 = 52. 100 is halved three times to 13, giving 37, or 104.
TEST(Parse, ConstructorFlushesAndSizeHints)
{
    ScriptState L;
    auto items = [](int n) { return "local t = {" + Names("", n, ",") + "}"; };
    const struct {
        int items;
        int setlists;
        int sizeB;
    } cases[] = {{7, 1, 7}, {50, 1, 29}, {51, 2, 29}, {100, 2, 37}};
    for (const auto& c : cases) {
        std::vector<Instruction> code = Code(L, items(c.items));
        EXPECT_EQ(Count(code, OpCode::SETLIST), c.setlists) << c.items;
        // The constructor is the first thing in the source, so its NEWTABLE must be instruction 0,
        // and B can be read from there.
        EXPECT_EQ(GetOpCode(code[0]), OpCode::NEWTABLE);
        EXPECT_EQ(GetArgB(code[0]), c.sizeB) << c.items;
    }
    // More than 511 flushes: the block number goes into an extra word after SETLIST with C = 0.
    const int n = 512 * 50 + 1;
    std::string source = items(n) + " return #t, t[1], t[" + std::to_string(n) + "]";
    std::vector<Instruction> code = Code(L, source);
    std::vector<Instruction> blocks;
    // Stopping one word early keeps code[pc + 1] in range.
    for (size_t pc = 0; pc + 1 < code.size(); pc++) {
        if (GetOpCode(code[pc]) == OpCode::SETLIST && GetArgC(code[pc]) == 0) blocks.push_back(code[pc + 1]);
    }
    // 25601 items make 513 groups. Groups up to 511 fit in C, so just the last two need the extra
    // word, and group 513 holds the single item at index 512 * 50 + 1.
    EXPECT_EQ(blocks, (std::vector<Instruction>{512, 513}));
    // Each item equals its own index, so a group stored at the wrong offset would show in the last
    // value or the length.
    EXPECT_EQ(RunScript(L, source), (Values{std::to_string(n), "1", std::to_string(n)}));
}
