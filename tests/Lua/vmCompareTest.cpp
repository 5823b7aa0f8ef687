// Comparisons and arithmetic of the interpreter: two numbers are decided inside the loop (a
// register against a constant, a constant against a register, either sense of the jump), every
// other pair goes to the general comparison (strings, metamethods, errors). Both ways must agree
// at the edges of the 32-bit range, where a compare of the wrong signedness or of the whole
// word instead of the number shows.
#include <gtest/gtest.h>

#include "LuaTestSupport.h"

namespace {

using LuaTest::ExpectRuns;
using LuaTest::LibState;
using LuaTest::RunCase;

TEST(VmCompare, NumbersAgainstConstantsAtTheEdges)
{
    LibState st;
    const RunCase cases[] = {
        // Register against constant and constant against register, as values and as jumps.
        {"local a, b = 2147483647, -2147483647 - 1 "
         "return a < 2147483647, a <= 2147483647, a > -2147483647 - 1, b < 0, b <= -2147483647 - 1, 0 < b, -1 < a",
         "false,true,true,true,true,false,true"},
        {"local a, b = 2147483647, -2147483647 - 1 local r = {} "
         "if a < 0 then r[#r + 1] = 'a<0' end if b < 0 then r[#r + 1] = 'b<0' end "
         "if not (a <= -1) then r[#r + 1] = 'a>-1' end if -1 >= b then r[#r + 1] = 'b<=-1' end "
         "if 2147483647 <= a then r[#r + 1] = 'max' end if b >= -2147483647 then r[#r + 1] = 'min?' end "
         "return table.concat(r, ' ')",
         "b<0 a>-1 b<=-1 max"},
        // Signed order where the unsigned words would order the other way round.
        {"local m, p = -1, 1 return m < p, p < m, m <= 0, 0 <= m, m > -2147483647 - 1", "true,false,true,false,true"},
        // Equality with constants: the same word, a number against a string, against nil.
        {"local a = -2147483647 - 1 return a == -2147483647 - 1, a ~= 2147483647, a == '-2147483648', a == nil",
         "true,true,false,false"},
        // A loop bound by a constant comparison, counted to the edge.
        {"local n, i = 0, 2147483640 while i < 2147483647 do i = i + 1 n = n + 1 end return n, i", "7,2147483647"},
    };
    ExpectRuns(st, cases);
}

TEST(VmCompare, OtherOperandsTakeTheGeneralPath)
{
    LibState st;
    const RunCase cases[] = {
        {"local s = 'b' return s < 'c', 'a' < s, s <= 'b', s > 'ba', '10' < '9'", "true,true,true,false,true"},
        {"local ok, msg = pcall(function() local x = 1 return x < '2' end) return ok, msg",
         "false,t:1: attempt to compare number with string"},
        {"local ok, msg = pcall(function() local x = 'a' return x <= 1 end) return ok, msg",
         "false,t:1: attempt to compare string with number"},
        {"local ok, msg = pcall(function() local x = nil return 0 < x end) return ok, msg",
         "false,t:1: attempt to compare number with nil"},
        // Tables compare through their shared metamethods; "__le" falls back to "__lt".
        {"local m = {__lt = function(x, y) return x.v < y.v end} "
         "local p, q = setmetatable({v = -2147483647 - 1}, m), setmetatable({v = 2147483647}, m) "
         "return p < q, q < p, p <= q, q <= p",
         "true,false,true,false"},
        {"local m = {__lt = function() return true end} local p = setmetatable({}, m) "
         "local ok, msg = pcall(function() return p < 1 end) return ok, msg",
         "false,t:1: attempt to compare table with number"},
        // Arithmetic with one operand that is not a number: coercion and "__add".
        {"local s = '41' local t = setmetatable({}, {__add = function(a, b) return 'add' end}) "
         "return s + 1, 1 + s, t + 1, 2147483647 + 1",
         "42,42,add,-2147483648"},
        {"local ok, msg = pcall(function() local x = {} return x - 1 end) return ok, msg",
         "false,t:1: attempt to perform arithmetic on local 'x' (a table value)"},
    };
    ExpectRuns(st, cases);
}

}  // namespace
