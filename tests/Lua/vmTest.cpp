// Interpreter: arithmetic and coercion, loops (including the ends of the integer range),
// closures and upvalues, tail calls, varargs, metamethods, comparison and concatenation.
#include "execHarness.h"

#include "VYK/External/Lua/lgc.h"
#include "VYK/External/Lua/lobject.h"
#include "VYK/External/Lua/lstate.h"

#include <gtest/gtest.h>

using namespace ExecTest;

namespace {

using Values = std::vector<std::string>;

// The source runs as one chunk, and its results are compared as text with the values, in number as
// well as content. A run that fails counts as one value starting with "error: ", so failures can
// be listed in the same tables as results.
struct Case {
    const char* source;
    Values values;
};

// setmetatable(t, mt) for the tests (the base library comes later).
int SetMetatable(lua_State* L)
{
    StkId t = L->base;
    StkId mt = L->base + 1;
    // A second argument that is not a table, nil for instance, becomes a null pointer and so
    // clears the metatable.
    Table* m = ttistable(mt) ? hvalue(mt) : nullptr;
    hvalue(t)->metatable = m;
    // The collector works in steps and may already have finished with the table; without the
    // barrier it could miss a metatable that has just been attached and free it while in use.
    if (m) luaC_objbarriert(L, hvalue(t), m);
    // Handing the table back as the single result lets scripts write "local t = setmetatable({},
    // mt)".
    setobj(L, L->top, t);
    L->top++;
    return 1;
}

// Number of activation records in use.
int Depth(lua_State* L)
{
    // The number is an offset from the first record, so only differences between two readings
    // taken the same way mean anything; the tail call test compares them like that.
    setnvalue(L->top, static_cast<lua_Number>(L->ci - L->base_ci));
    L->top++;
    return 1;
}

// Slots of the value stack.
int StackSize(lua_State* L)
{
    // This is the allocated size, not the part in use, so it shows whether a run made the stack
    // grow.
    setnvalue(L->top, static_cast<lua_Number>(L->stacksize));
    L->top++;
    return 1;
}

// Googletest builds a new fixture for each test, so tests never share a Lua state. The cases
// inside one test do share it: a global set by one script would be visible to the next, which is
// why the scripts keep to locals.
class Vm : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetGlobal(L, "setmetatable", SetMetatable);
        SetGlobal(L, "depth", Depth);
        SetGlobal(L, "stacksize", StackSize);
    }
    void Check(const Case* begin, const Case* end)
    {
        // EXPECT_EQ does not stop at a mismatch, so the remaining cases still run, and the printed
        // source tells which one failed.
        for (const Case* c = begin; c != end; c++) EXPECT_EQ(RunScript(L, c->source), c->values) << c->source;
    }
    // The message of a run that must fail, for substring checks.
    std::string Error(const char* source)
    {
        Values r = RunScript(L, source);
        // rfind with position 0 matches only at the start, and 7 is the length of "error: ". Thus
        // "error: test:1: table index is nil" becomes "test:1: table index is nil", while a run
        // that succeeds gives "(no error)" and fails the caller's check.
        return r.size() == 1 && r[0].rfind("error: ", 0) == 0 ? r[0].substr(7) : "(no error)";
    }
    ScriptState L;
};

}  // namespace

TEST_F(Vm, IntegerArithmeticAndCoercion)
{
    // Numbers are 32-bit integers here, unlike in stock Lua. Division cuts toward zero and the
    // remainder takes the sign of the dividend: -7 / 2 is -3, -7 % 2 is -1 and 7 % -2 is 1. A
    // power below one is cut as well, so 2 ^ -1 is 0. Overflow wraps: 2147483647 + 1 gives
    // -2147483648, whose negation is itself.
    const Case cases[] = {
        {"local a, b = 7, 2 return a / b, -a / b, -a % b, a % -b, a ^ b, b ^ -1, (-8) ^ b", {"3", "-3", "-1", "1", "49", "0", "64"}},
        {"local a = 2147483647 return a + 1, -(-a - 1), a * 2", {"-2147483648", "-2147483648", "-2"}},
        {"return '0x10' + 0, '10' + 1, ' 5 ' + 0, '-0x10' * 1, 10 .. ''", {"16", "11", "5", "-16", "10"}},
        {"local a, b = '1', '0' return a / b", {"error: test:1: Division by zero"}},
        {"local a, b = 1, 0 return a % b", {"error: test:1: Division by zero"}},
        {"local a = '7' return -a, #a", {"-7", "1"}},
    };
    Check(std::begin(cases), std::end(cases));
    // A string with a fraction does not convert to an integer, so it is refused as an operand
    // rather than truncated.
    EXPECT_NE(Error("local s = '1.5' return s + 1").find("attempt to perform arithmetic on"), std::string::npos);
    EXPECT_NE(Error("local t = {} return 1 + t").find("table value"), std::string::npos);
}

TEST_F(Vm, NumericForLoops)
{
    // A step of zero is tested like a downward one, so the loop runs while the index is at or
    // above the limit: from 1 to 1 it repeats until the break at 5, from 1 to 2 it never starts.
    // The lowest integer is written as -2147483647 - 1 because 2147483648, read before its minus
    // sign, is out of range.
    const Case cases[] = {
        {"local s = '' for i = 1, 3 do s = s .. i end return s", {"123"}},
        {"local s = '' for i = 3, 1, -1 do s = s .. i end return s", {"321"}},
        {"local n = 0 for i = 1, 0 do n = n + 1 end return n", {"0"}},
        {"local n = 0 for i = 1, 1, 0 do n = n + 1 if n == 5 then break end end return n", {"5"}},
        {"local n = 0 for i = 1, 2, 0 do n = n + 1 end return n", {"0"}},
        {"local s = '' for i = '1', '3' do s = s .. i end return s", {"123"}},
        {"local s = 0 for i = 1, 10, 4 do s = s + i end return s", {"15"}},
        // The index stops at the ends of the 32-bit range instead of wrapping around.
        {"local n, last = 0 for i = 2147483640, 2147483647 do n = n + 1 last = i end return n, last", {"8", "2147483647"}},
        {"local n = 0 for i = 2147483647, 2147483647 do n = n + 1 end return n", {"1"}},
        {"local n = 0 for i = 0, 2147483647, 2147483647 do n = n + 1 end return n", {"2"}},
        {"local n, first = 0 for i = -2147483647 - 1, -2147483640 do n = n + 1 first = first or i end return n, first",
         {"9", "-2147483648"}},
        {"local n = 0 for i = -2147483640, -2147483647 - 1, -1 do n = n + 1 end return n", {"9"}},
        {"local n, first = 0 for i = 2147483647, 2147483640, -1 do n = n + 1 first = first or i end return n, first",
         {"8", "2147483647"}},
        {"local n = 0 for i = -2147483647 - 1, 0, -1 do n = n + 1 end return n", {"0"}},
    };
    Check(std::begin(cases), std::end(cases));
    // Numeric strings such as '1' and '3' pass as loop bounds above; a table, a non-numeric string
    // and nil do not, and the message names the operand at fault.
    EXPECT_EQ(Error("for i = 1, 2, {} do end"), "test:1: 'for' step must be a number");
    EXPECT_EQ(Error("for i = 1, 'x' do end"), "test:1: 'for' limit must be a number");
    EXPECT_EQ(Error("for i = nil, 2 do end"), "test:1: 'for' initial value must be a number");
}

TEST_F(Vm, ClosuresShareAndCloseUpvalues)
{
    // Every round of a loop has its own local, so its upvalue must be closed when the block ends,
    // also when a break leaves it. In the last case round 1 keeps a = 2, which two calls raise to
    // 3 and 4, and round 2 keeps a = 4 past the break, which one call raises to 5.
    const Case cases[] = {
        {"local function counter() local n = 0 return function() n = n + 1 return n end end "
         "local c1, c2 = counter(), counter() c1() c1() return c1(), c2()",
         {"3", "1"}},
        {"local function pair() local v = 0 return function() return v end, function(x) v = x end end "
         "local get, set = pair() set(42) return get()",
         {"42"}},
        {"local fs = {} for i = 1, 3 do fs[i] = function() return i end end return fs[1](), fs[2](), fs[3]()",
         {"1", "2", "3"}},
        {"local fs, i = {}, 1 while i <= 3 do local j = i fs[i] = function() return j end i = i + 1 end "
         "return fs[1](), fs[3]()",
         {"1", "3"}},
        {"local fs, i = {}, 0 repeat i = i + 1 local j = i * 10 fs[i] = function() return j end until j >= 30 "
         "return fs[1](), fs[2](), fs[3]()",
         {"10", "20", "30"}},
        {"local x = 1 local function outer() return function() x = x + 1 return x end end "
         "local inc = outer() inc() return inc(), x",
         {"3", "3"}},
        {"local fs = {} for i = 1, 3 do local a = i * 2 fs[i] = function() a = a + 1 return a end if i == 2 then break end end "
         "return fs[1](), fs[1](), fs[2]()",
         {"3", "4", "5"}},
    };
    Check(std::begin(cases), std::end(cases));
}

TEST_F(Vm, TailCallsDoNotGrowTheStack)
{
    // A tail call reuses the caller's record, so 100000 levels must report the same depth and
    // stack size as none. The f(0) reading comes first, so growth caused by the deep run would
    // show as a difference.
    EXPECT_EQ(RunScript(L, "local function f(n) if n == 0 then return depth(), stacksize() end return f(n - 1) end "
                     "local d0, s0 = f(0) local d1, s1 = f(100000) return d0 == d1, s0 == s1"),
              (Values{"true", "true"}));
    // The parentheses cut the call to one value, which makes it an ordinary call: each level keeps
    // its record and 100 levels add exactly 100.
    EXPECT_EQ(RunScript(L, "local function g(n) if n == 0 then return depth() end return (g(n - 1)) end return g(100) - g(0)"),
              Values{"100"});
}

TEST_F(Vm, VarargsAndMultipleResults)
{
    // A call in the middle of a list gives one value and only the last one expands, so g(f(), f())
    // receives 1, 1, 2. The name "arg" is nil because vararg functions get no implicit table of
    // that name.
    const Case cases[] = {
        {"local function f(...) local a, b = ... return b, a end return f(1, 2, 3)", {"2", "1"}},
        {"local function f(...) return ... end return f(1, nil, 3)", {"1", "nil", "3"}},
        {"local function f(a, ...) local t = {...} return a, #t end return f(1, 2, 3)", {"1", "2"}},
        {"local function f(...) return arg end return f(1)", {"nil"}},
        {"local function f() return 1, 2 end local function g(...) return ... end return g(f(), f())", {"1", "1", "2"}},
        {"local function f(a, b, c) return c, b, a end return f(1)", {"nil", "nil", "1"}},
        {"return ...", {}},
    };
    Check(std::begin(cases), std::end(cases));
}

TEST_F(Vm, Metamethods)
{
    // Both tables share one metatable, so comparing them finds the same __eq and __lt on either
    // side.
    const char* setup =
        "local mt = {} local a = setmetatable({}, mt) local b = setmetatable({}, mt) "
        "mt.__add = function(x, y) return 'add' end mt.__unm = function(x) return 'unm' end "
        "mt.__concat = function(x, y) return 'cat' end mt.__eq = function(x, y) return true end "
        "mt.__lt = function(x, y) return true end mt.__index = function(t, k) return k .. '!' end "
        "mt.__call = function(self, v) return self == a, v end mt.__len = function() return 99 end ";
    // There is no __le in the setup, so a <= b is worked out as not (b < a); __lt answers true to
    // everything, which makes it false. a > b is b < a and gives true.
    const Case cases[] = {
        {"return a + 1, 1 + a, -a, a .. 'x', 'x' .. a", {"add", "add", "unm", "cat", "cat"}},
        {"return a == b, a ~= b, a == a, a < b, a <= b, a > b", {"true", "false", "true", "true", "false", "true"}},
        {"return a.key, a(5)", {"key!", "true", "5"}},
        {"return #a", {"0"}},  // a table's length is its border, no metamethod
    };
    for (const Case& c : cases) EXPECT_EQ(RunScript(L, std::string(setup) + c.source), c.values) << c.source;
    // Lookups stop after 100 values. With 99 wrappers around the first empty table the chain has
    // exactly 100 tables and ends in nil; one more wrapper raises the loop error. Where __le
    // exists it is called even for a table compared with itself.
    const Case more[] = {
        {"local log = {} local t = setmetatable({}, {__newindex = function(t, k, v) log[#log + 1] = k end}) "
         "t.x = 1 t.y = 2 return #log, log[2], rawx",
         {"2", "y", "nil"}},
        {"local store = {} local t = setmetatable({}, {__newindex = store, __index = store}) t.x = 5 return t.x, store.x",
         {"5", "5"}},
        {"local t = {} for i = 1, 99 do t = setmetatable({}, {__index = t}) end return t.x", {"nil"}},
        {"local t = {} for i = 1, 100 do t = setmetatable({}, {__index = t}) end return t.x", {"error: test:1: loop in gettable"}},
        {"local t = setmetatable({}, {__le = function() return false end}) return t <= t", {"false"}},
        // Numbers beside a metamethod operand reach it as numbers; a run of them joined first
        // reaches it as a string.
        {"local t t = setmetatable({}, {__concat = function(x, y) local o = x == t and y or x "
         "return o == 1 and 'one' or o == 2 and 'two' or o == '12' and 'twelve' or 'other' end}) "
         "return 1 .. t, t .. 2, 'a' .. 1 .. t, t .. 1 .. 2",
         {"one", "two", "aone", "twelve"}},
    };
    Check(std::begin(more), std::end(more));
}

TEST_F(Vm, ComparisonAndConcatenation)
{
    // The doubled backslash leaves \0 for the Lua lexer, since a real zero byte would end the C
    // string; the comparison must go on past that zero. Testing n == 7 after the concatenation
    // checks that turning n into text left the local itself a number.
    const Case cases[] = {
        {"return 'a\\0b' < 'a\\0c', 'a' < 'a\\0', 'b' > 'abc', '' < 'a', 'a' <= 'a'", {"true", "true", "true", "true", "true"}},
        {"return 1 < 2, -1 < -2, 2 <= 2, 3 >= 4, 1 == 1, 'x' == 'x', {} == {}", {"true", "false", "true", "false", "true", "true", "false"}},
        {"local s = 'a' .. 'b' return 1 == '1', nil == false, s == 'ab', s ~= 'ab', true == true, type == type, {} ~= nil",
         {"false", "false", "true", "false", "true", "true", "true"}},
        {"return 'a' .. 1 .. 2, 1 .. 2, 'x' .. '' .. 'y', -5 .. '', (-2147483647 - 1) .. ''", {"a12", "12", "xy", "-5", "-2147483648"}},
        {"local n = 7 local s = n .. '' .. n .. 8 return s, n == 7, 5 .. '' == '5', #(1 .. 22 .. 333), -3 .. -4",
         {"778", "true", "true", "6", "-3-4"}},
        {"local t = {} t[1] = 'x' t['1'] = 'y' return t[1], t['1']", {"x", "y"}},
    };
    Check(std::begin(cases), std::end(cases));
    // Operands of different types and two of the same type without a metamethod have separate
    // messages, so each wording is checked.
    EXPECT_NE(Error("return {} < 1").find("attempt to compare table with number"), std::string::npos);
    EXPECT_NE(Error("return {} < {}").find("attempt to compare two table values"), std::string::npos);
    EXPECT_NE(Error("return 'a' < 1").find("attempt to compare string with number"), std::string::npos);
    // The message is checked in two pieces, leaving the words between them open.
    std::string msg = Error("return 'a' .. true");
    EXPECT_NE(msg.find("attempt to concatenate"), std::string::npos) << msg;
    EXPECT_NE(msg.find("boolean value"), std::string::npos) << msg;
    EXPECT_EQ(Error("local t = {} t[nil] = 1"), "test:1: table index is nil");
    EXPECT_NE(Error("undefinedfunction()").find("attempt to call"), std::string::npos);
    EXPECT_NE(Error("local x = nil return x.y").find("attempt to index"), std::string::npos);
    EXPECT_NE(Error("return #nil").find("attempt to get length of"), std::string::npos);
}
