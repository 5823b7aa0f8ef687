// Table library: concat, insert, remove, sort with its order errors, and the compatibility
// functions foreach, foreachi, getn, maxn and setn.
#include <gtest/gtest.h>

#include <string>

#include "LuaTestSupport.h"

namespace {

using LuaTest::ExpectRuns;
using LuaTest::LibState;
using LuaTest::RunCase;

// A list shown as "{a,b,c}" over 1..n, so that holes show as nil.
const char kShow[] =
    "local function show(t, n) local r = {} for i = 1, n or #t do r[i] = tostring(t[i]) end "
    "return '{' .. table.concat(r, ',') .. '}' end ";

std::string WithShow(const char* code) { return std::string(kShow) + code; }

// Covers the default separator and range, an empty range, and elements that are neither string nor
// number. The `__index` case expects an error because elements are read raw: a metamethod that
// would supply 'm' must not be consulted.
TEST(TablibTest, Concat)
{
    LibState st;
    // The long cases check exact lengths. 50000 pieces of 2 characters with 49999 commas give
    // 149999. 40000 + 1 + 2 + 1 + 30000 gives 70004, and characters 39999 to 40004 span the seam
    // around the number 12, hence "xx-12-".
    const RunCase cases[] = {
        {"return table.concat({1, 2, 'x'}, ', ')", "1, 2, x"},
        {"return table.concat({}, ', ')", ""},
        {"return table.concat({'a', 'b', 'c'})", "abc"},
        {"return table.concat({'a', 'b', 'c', 'd'}, '-', 2, 3)", "b-c"},
        {"return table.concat({'a', 'b'}, '-', 3)", ""},
        {"return table.concat({[5] = 'x'}, '-', 5, 5)", "x"},
        {"return table.concat({1, {}}, ', ')", "ERR:t:1: bad argument #1 to 'concat' (table contains non-strings)"},
        {"return table.concat({'a'}, '-', 1, 2)", "ERR:t:1: bad argument #1 to 'concat' (table contains non-strings)"},
        {"return table.concat('x')", "ERR:t:1: bad argument #1 to 'concat' (table expected, got string)"},
        {"return table.concat({}, {})", "ERR:t:1: bad argument #2 to 'concat' (string expected, got table)"},
        {"local t = {} for i = 1, 50000 do t[i] = 'ab' end return #table.concat(t, ',')", "149999"},
        // Numbers are written as text without becoming strings; pieces larger than the buffer.
        {"return table.concat({-2147483647 - 1, 0, -7, 2147483647}, ' ')", "-2147483648 0 -7 2147483647"},
        {"local t = {string.rep('x', 40000), 12, string.rep('y', 30000)} local s = table.concat(t, '-') "
         "return #s, s:sub(39999, 40004), s:sub(-2)",
         "70004,xx-12-,yy"},
        {"return table.concat(setmetatable({}, {__index = function() return 'm' end}), ',', 1, 1)",
         "ERR:t:1: bad argument #1 to 'concat' (table contains non-strings)"},
    };
    ExpectRuns(st, cases);
}

// Positions outside the list are accepted, not rejected, and these cases pin what happens then.
// Both functions still check that the position is a number, `remove` even when the table is empty.
TEST(TablibTest, InsertAndRemove)
{
    LibState st;
    // Inserting at 5 into two elements moves nothing and leaves holes at 3 and 4. Inserting at 0
    // shifts from the top down as far as t[1] = t[0], so slot 1 becomes nil before 'z' lands in
    // t[0]. Removing at 7 from three elements clears only t[7], while removing at 0 shifts
    // everything down one place and leaves t[3] nil.
    const RunCase cases[] = {
        {"local t = {1, 2} table.insert(t, 3) return show(t)", "{1,2,3}"},
        {"local t = {1, 2} table.insert(t, 1, 0) return show(t)", "{0,1,2}"},
        {"local t = {1, 2} table.insert(t, 2, 'x') return show(t)", "{1,x,2}"},
        {"local t = {1, 2} table.insert(t, 5, 'v') return show(t, 5)", "{1,2,nil,nil,v}"},
        {"local t = {} table.insert(t, 'a') table.insert(t, 'b') return show(t)", "{a,b}"},
        {"local t = {1, 2} table.insert(t, 0, 'z') return t[0], show(t, 3)", "z,{nil,1,2}"},
        {"table.insert({})", "ERR:t:1: wrong number of arguments to 'insert'"},
        {"table.insert({}, 1, 2, 3)", "ERR:t:1: wrong number of arguments to 'insert'"},
        {"table.insert({}, 'x', 2)", "ERR:t:1: bad argument #2 to 'insert' (number expected, got string)"},
        {"return select('#', table.insert({}, 1))", "0"},
        {"return select('#', table.remove({}))", "0"},
        {"local t = {1, 2, 3} return table.remove(t), show(t, 3)", "3,{1,2,nil}"},
        {"local t = {1, 2, 3} return table.remove(t, 1), show(t, 3)", "1,{2,3,nil}"},
        {"local t = {1, 2, 3} return table.remove(t, 7), show(t, 3)", "nil,{1,2,3}"},
        {"local t = {1, 2, 3, [7] = 'x'} return table.remove(t, 7), t[7], show(t, 3)", "x,nil,{1,2,3}"},
        {"local t = {1, 2, 3} t[0] = 0 return table.remove(t, 0), show(t, 3)", "0,{2,3,nil}"},
        {"local t = {'a', 'b', 'c'} table.remove(t, 2) return show(t, 3)", "{a,c,nil}"},
        {"return table.remove({}, 'x')", "ERR:t:1: bad argument #2 to 'remove' (number expected, got string)"},
        {"return table.remove(nil)", "ERR:t:1: bad argument #1 to 'remove' (table expected, got nil)"},
    };
    // The failure text prints c.code without the prelude, so it shows just the case that failed.
    // EXPECT_EQ lets the remaining cases run after a mismatch.
    for (const RunCase& c : cases) EXPECT_EQ(c.want, st.Run(WithShow(c.code))) << c.code;
}

TEST(TablibTest, SortOrders)
{
    LibState st;
    // In the 1000-element case 1009 is prime and does not divide 7919, so all the values are
    // distinct and well scattered. The 500-element case starts in descending order from 499 to 0,
    // so after sorting t[i] is i - 1. The mixed list also fixes operand order: 'x' must be the
    // left operand of the comparison that fails, or the message would read "number with string".
    const RunCase cases[] = {
        {"local t = {3, 1, 2} table.sort(t) return show(t)", "{1,2,3}"},
        {"local t = {3, 1, 2} table.sort(t, function(a, b) return a > b end) return show(t)", "{3,2,1}"},
        {"local t = {'pear', 'apple', 'fig'} table.sort(t) return show(t)", "{apple,fig,pear}"},
        {"local t = {} table.sort(t) return show(t)", "{}"},
        {"local t = {1} table.sort(t) return show(t)", "{1}"},
        {"local t = {2, 1} table.sort(t) return show(t)", "{1,2}"},
        {"local t = {5, 5, 5, 1, 5} table.sort(t) return show(t)", "{1,5,5,5,5}"},
        {"local t = {3, 1, 2} table.sort(t, nil) return show(t)", "{1,2,3}"},
        // Metamethods take part in comparisons without an order function.
        {"local mt = {__lt = function(a, b) return a.v < b.v end} "
         "local t = {} for i, v in ipairs({4, 2, 9, 1}) do t[i] = setmetatable({v = v}, mt) end "
         "table.sort(t) local r = {} for i = 1, 4 do r[i] = t[i].v end return show(r)",
         "{1,2,4,9}"},
        {"local t = {}; for i = 1, 1000 do t[i] = (i * 7919) % 1009 end table.sort(t) "
         "for i = 2, 1000 do if t[i - 1] > t[i] then return 'unsorted at ' .. i end end return 'ok'",
         "ok"},
        {"local t = {}; for i = 1, 500 do t[i] = 500 - i end table.sort(t, function(a, b) return a < b end) "
         "return t[1], t[250], t[500]",
         "0,249,499"},
        {"table.sort({1, 'x', 2})", "ERR:attempt to compare string with number"},  // raised inside sort: no position
        {"table.sort({3, 2, 1}, 5)", "ERR:t:1: bad argument #2 to 'sort' (function expected, got number)"},
        {"table.sort('x')", "ERR:t:1: bad argument #1 to 'sort' (table expected, got string)"},
    };
    for (const RunCase& c : cases) EXPECT_EQ(c.want, st.Run(WithShow(c.code))) << c.code;
}

// An order function that is not a strict order may run the partition off the list's end: the
// sort raises its own error instead of reading on.
TEST(TablibTest, SortRejectsInconsistentOrder)
{
    LibState st;
    // The comparator claims that every element precedes every other, so nothing stops a scan
    // looking for an element not less than the pivot. In the standard Lua 5.1 sort, three elements
    // are settled while choosing the pivot, which makes 4 the smallest list to reach that scan.
    for (int n : {4, 5, 10, 100}) {
        std::string code = "local t = {} for i = 1, " + std::to_string(n) +
                           " do t[i] = i end table.sort(t, function() return true end)";
        // The position is that of the script calling sort, unlike the failed built-in comparison
        // in SortOrders, which carries none. All sizes share one state, so it must stay usable
        // after each error.
        EXPECT_EQ("ERR:t:1: invalid order function for sorting", st.Run(code)) << n;
    }
    // A comparator that errors passes its error through.
    EXPECT_EQ("ERR:t:1: boom", st.Run("table.sort({1, 2, 3}, function() error('boom') end)"));
}

// An order function may grow the table, grow the stack or drop the only other references to
// the values being compared; the sort keeps working on what it holds.
TEST(TablibTest, SortSurvivesOrderFunctionsThatChangeThings)
{
    LibState st;
    // In the first case the zeros are appended past index 6 and stay out of the result, because
    // the sort keeps the length it started with. In the last case the first comparison holds the
    // old t[8] (v = 40 % 8 = 0) and t[1] (v = 5). Since 0 < 5 they are swapped back into slots 1
    // and 8, overwriting the new -1 and -8, which leaves -7 to -2 with 0 and 5.
    const RunCase cases[] = {
        {"local t = {5, 3, 8, 1, 9, 2} table.sort(t, function(a, b) t[#t + 1] = 0 return a < b end) "
         "return show(t, 6), #t > 6",
         "{1,2,3,5,8,9},true"},
        {"local function deep(k) if k == 0 then return 0 end return 1 + deep(k - 1) end "
         "local t = {5, 3, 8, 1, 9, 2, 7} table.sort(t, function(a, b) return deep(300) > 0 and a > b end) "
         "return show(t, 7)",
         "{9,8,7,5,3,2,1}"},
        // The first comparison replaces every element and collects: the values in flight
        // survive and are written back among the new ones.
        {"local t = {} for i = 1, 8 do t[i] = {v = (i * 5) % 8} end local first = true "
         "table.sort(t, function(a, b) if first then first = false for i = 1, 8 do t[i] = {v = -i} end "
         "collectgarbage() end return a.v < b.v end) "
         "local r = {} for i = 1, 8 do r[i] = t[i].v end return show(r, 8)",
         "{-7,-6,-5,-4,-3,-2,0,5}"},
    };
    for (const RunCase& c : cases) EXPECT_EQ(c.want, st.Run(WithShow(c.code))) << c.code;
}

TEST(TablibTest, CompatibilityFunctions)
{
    LibState st;
    // `maxn` ignores negative and string keys and gives 0 when no positive number is a key. A list
    // with a hole has more than one valid length, so `getn` may answer 4 or 2. `foreachi` adds 1*5
    // + 2*6 + 3*7 = 38, and a non-nil result from the callback ends the walk and is returned. The
    // `foreach` sum does not depend on traversal order. Argument types are checked first: `setn`
    // on a number reports the bad argument rather than being obsolete, and an empty table does not
    // excuse a missing callback.
    const RunCase cases[] = {
        {"return table.maxn({[10] = 1, [-5] = 2, x = 3})", "10"},
        {"return table.maxn({})", "0"},
        {"return table.maxn({1, 2, 3, [100] = 1})", "100"},
        {"return table.getn({1, 2, 3})", "3"},
        {"local n = table.getn({1, 2, nil, 4}) return n == 4 or n == 2", "true"},
        {"return table.getn('x')", "ERR:t:1: bad argument #1 to 'getn' (table expected, got string)"},
        {"table.setn({}, 1)", "ERR:t:1: 'setn' is obsolete"},
        {"table.setn(1, 1)", "ERR:t:1: bad argument #1 to 'setn' (table expected, got number)"},
        {"local s = 0 table.foreachi({5, 6, 7}, function(i, v) s = s + i * v end) return s", "38"},
        {"return table.foreachi({5, 6, 7}, function(i, v) if v == 6 then return 'at' .. i end end)", "at2"},
        {"local s = 0 table.foreach({a = 1, b = 2, 3}, function(k, v) s = s + v end) return s", "6"},
        {"return table.foreach({x = 1}, function(k, v) return k .. v end)", "x1"},
        {"return select('#', table.foreach({}, print))", "0"},
        {"table.foreach({}, 1)", "ERR:t:1: bad argument #2 to 'foreach' (function expected, got number)"},
        {"table.foreachi({})", "ERR:t:1: bad argument #2 to 'foreachi' (function expected, got no value)"},
    };
    ExpectRuns(st, cases);
}

}  // namespace
