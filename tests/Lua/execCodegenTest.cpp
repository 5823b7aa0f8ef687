// Code generator: constant folding in 32-bit integers, nil loads, conditions, constants beyond
// the operand range, and the shapes of the emitted code.
#include "execHarness.h"

#include "VYK/External/Lua/lcode.h"
#include "VYK/External/Lua/lobject.h"
#include "VYK/External/Lua/lstate.h"

#include <gtest/gtest.h>

using namespace ExecTest;

namespace {

using Values = std::vector<std::string>;

std::string Code(lua_State* L, const std::string& source)
{
    if (Load(L, source, "=test") != 0) return "error: " + CompileError(L, source);
    std::string code = ListCode(TopProto(L));
    L->top--;
    return code;
}

std::string Constants(lua_State* L, const std::string& source)
{
    if (Load(L, source, "=test") != 0) return "error";
    const Proto* p = TopProto(L);
    std::string out;
    for (int i = 0; i < p->sizek; i++) out += (i ? " " : "") + Show(&p->k[i]);
    L->top--;
    return out;
}

}  // namespace

TEST(ExecCodegen, FoldsIntegerConstants)
{
    ScriptState L;
    const struct {
        const char* source;
        const char* constants;
    } cases[] = {
        {"return 2 + 3 * 4", "14"},
        {"return 7 / 2, -7 / 2, 7 % -3, -7 % 3", "3 -3 1 -1"},
        {"return 2147483647 + 1, -(-2147483647 - 1), 65536 * 65536", "-2147483648 0"},
        {"return 2 ^ 10, 2 ^ 31, 2 ^ -1, 0 ^ -1, (-8) ^ 2, (-2) ^ 31", "1024 -2147483648 0 64"},
        {"return (-2147483647 - 1) / -1, (-2147483647 - 1) % -1", "-2147483648 0"},
        {"return 10 - 4 - 3, 2 ^ 3 ^ 2", "3 512"},
    };
    for (const auto& c : cases) EXPECT_EQ(Constants(L, c.source), c.constants) << c.source;
    EXPECT_EQ(Code(L, "return 2 + 3 * 4"), "LOADK 0 -1\nRETURN 0 2\nRETURN 0 1\n");
    // The folded values are the values the interpreter computes at run time.
    EXPECT_EQ(RunScript(L, "local a, b, c = -2147483647 - 1, -1, 7 return a / b, a % b, c / 2, -c / 2, c % -3, -c % 3"),
              (Values{"-2147483648", "0", "3", "-3", "1", "-1"}));
    EXPECT_EQ(RunScript(L, "return (-2147483647 - 1) / -1, (-2147483647 - 1) % -1"), (Values{"-2147483648", "0"}));
    EXPECT_EQ(RunScript(L, "local a, b, c, z = 2, 31, -1, 0 return a ^ b, a ^ c, z ^ c, 2 ^ 31"),
              (Values{"-2147483648", "0", "-2147483648", "-2147483648"}));
}

TEST(ExecCodegen, DivisionByZeroIsLeftToRunTime)
{
    ScriptState L;
    // The right operand is made an operand first, so the divisor's constant comes first.
    EXPECT_EQ(Code(L, "return 1 / 0"), "DIV 0 -2 -1\nRETURN 0 2\nRETURN 0 1\n");
    EXPECT_EQ(Code(L, "return 1 % 0"), "MOD 0 -2 -1\nRETURN 0 2\nRETURN 0 1\n");
    EXPECT_EQ(RunScript(L, "return 1 / 0"), Values{"error: test:1: Division by zero"});
    EXPECT_EQ(RunScript(L, "return 1 % 0"), Values{"error: test:1: Division by zero"});
}

TEST(ExecCodegen, UnaryMinusOnNonNumeralsRunsUnm)
{
    ScriptState L;
    // At the very start the register is nil already, so no load is needed.
    EXPECT_EQ(Code(L, "return -nil"), "UNM 0 0\nRETURN 0 2\nRETURN 0 1\n");
    EXPECT_EQ(Code(L, "local a = 1 return -nil"), "LOADK 0 -1\nLOADNIL 1 1\nUNM 1 1\nRETURN 1 2\nRETURN 0 1\n");
    EXPECT_EQ(Code(L, "return -true"), "LOADBOOL 0 1 0\nUNM 0 0\nRETURN 0 2\nRETURN 0 1\n");
    EXPECT_EQ(Code(L, "return -'2'"), "LOADK 0 -1\nUNM 0 0\nRETURN 0 2\nRETURN 0 1\n");
    EXPECT_EQ(RunScript(L, "return -'2'"), Values{"-2"});
    std::vector<std::string> r = RunScript(L, "return -nil");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NE(r[0].find("attempt to perform arithmetic on"), std::string::npos) << r[0];
    EXPECT_NE(r[0].find("nil value"), std::string::npos) << r[0];
}

TEST(ExecCodegen, NilLoads)
{
    ScriptState L;
    // At the start of a function registers are nil already.
    EXPECT_EQ(Code(L, "local a; local b"), "RETURN 0 1\n");
    // Consecutive nil loads merge where no jump lands between them.
    EXPECT_EQ(Code(L, "local a, b = 1; local c"), "LOADK 0 -1\nLOADNIL 1 2\nRETURN 0 1\n");
    EXPECT_EQ(RunScript(L, "local function f(x) x = nil; return x end return f(3)"), Values{"nil"});
    // A parameter is not nil at the start: its load is kept.
    EXPECT_EQ(RunScript(L, "local function f(a, b) local c a = nil return a, b, c end return f(1, 2)"),
              (Values{"nil", "2", "nil"}));
}

TEST(ExecCodegen, ConditionsUseTestsOrLoadBoolPairs)
{
    ScriptState L;
    std::string andOr = Code(L, "local x = a and b or c");
    EXPECT_EQ(andOr.find("LOADBOOL"), std::string::npos) << andOr;
    EXPECT_NE(andOr.find("TEST 0 0 0"), std::string::npos) << andOr;
    std::string global = Code(L, "local a, b = f() local c = a and b");
    EXPECT_NE(global.find("TESTSET"), std::string::npos) << global;
    EXPECT_EQ(global.find("LOADBOOL"), std::string::npos) << global;
    // Constant conditions: false and nil jump always, true and constants never test.
    EXPECT_EQ(Code(L, "if false then x() end"), "JMP 2\nGETGLOBAL 0 -1\nCALL 0 1 1\nRETURN 0 1\n");
    EXPECT_EQ(Code(L, "if nil then x() end"), "JMP 2\nGETGLOBAL 0 -1\nCALL 0 1 1\nRETURN 0 1\n");
    EXPECT_EQ(Code(L, "if 1 then x() end"), "GETGLOBAL 0 -1\nCALL 0 1 1\nRETURN 0 1\n");
    std::string compare = Code(L, "local x = a < b");
    EXPECT_NE(compare.find("LOADBOOL 0 0 1\nLOADBOOL 0 1 0"), std::string::npos) << compare;
    EXPECT_EQ(RunScript(L, "local a, b = 1, 2 local x, y = a < b, a > b return x, y, not (a == b), a ~= b"),
              (Values{"true", "false", "true", "true"}));
    EXPECT_EQ(RunScript(L, "local a, b = nil, 5 return a and b or 7, a or b, b and a, not not b"),
              (Values{"7", "5", "nil", "true"}));
}

TEST(ExecCodegen, ConstantsBeyondTheOperandRange)
{
    ScriptState L;
    // 256 distinct constants and more: nil, booleans and numerals then go through registers.
    std::string source = "local t = {";
    for (int i = 0; i < 300; i++) source += "'s" + std::to_string(i) + "', ";
    source += "} local n, f, tr, x = nil, false, true, 1000 return t[300], n == nil, f == false, tr == true, x + 1000, "
              "x * 3";
    EXPECT_EQ(RunScript(L, source), (Values{"s299", "true", "true", "true", "2000", "3000"}));
    // The comparison with nil loads nil into a register (LOADNIL) instead of naming a constant.
    std::string code = Code(L, "local t = {" + std::string(1, ' ') + [] {
        std::string s;
        for (int i = 0; i < 300; i++) s += "'s" + std::to_string(i) + "', ";
        return s;
    }() + "} local n = f() return n == nil");
    EXPECT_NE(code.find("LOADNIL 2 2\nEQ 1 1 2"), std::string::npos) << code.substr(code.size() - 200);
}
