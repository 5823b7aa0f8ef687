// string.gsub with a pattern that starts with a required plain byte: the subject is scanned for
// that byte and the bytes before it are copied in one piece. Counts, limits, anchors, optional
// first items and failed attempts at a found byte must give what a match at every position gives.
#include <gtest/gtest.h>

#include "LuaTestSupport.h"

namespace {

using LuaTest::ExpectRuns;
using LuaTest::LibState;
using LuaTest::RunCase;

TEST(StrGsubScan, RequiredFirstByte)
{
    LibState st;
    st.SetString("s", "hello world, foo boo zoo o");
    const RunCase cases[] = {
        {"return s:gsub('o', '<%0>')", "hell<o> w<o>rld, f<o><o> b<o><o> z<o><o> <o>,9"},
        {"return s:gsub('oo', '#')", "hello world, f# b# z# o,3"},
        {"return s:gsub('o+', '#')", "hell# w#rld, f# b# z# #,6"},
        {"return s:gsub('ooo', '#')", "hello world, foo boo zoo o,0"},
        {"return s:gsub('ox', '#')", "hello world, foo boo zoo o,0"},
        {"return s:gsub('o$', '#')", "hello world, foo boo zoo #,1"},
        {"return s:gsub('h', '#')", "#ello world, foo boo zoo o,1"},
        {"return s:gsub('e(l)', '%1%1')", "hlllo world, foo boo zoo o,1"},
        {"return s:gsub('o', '#', 2)", "hell# w#rld, foo boo zoo o,2"},
        {"return s:gsub('o', '#', 0)", "hello world, foo boo zoo o,0"},
        {"return s:gsub('o', function(x) return x:upper() end)", "hellO wOrld, fOO bOO zOO O,9"},
        {"return s:gsub('oo', {oo = '00'})", "hello world, f00 b00 z00 o,3"},
        // Optional first items, anchors and special bytes keep the position-by-position search.
        {"return s:gsub('o?', '.', 4)", ".h.e.l.lo world, foo boo zoo o,4"},
        {"return s:gsub('xo*', '#')", "hello world, foo boo zoo o,0"},
        {"return ('ab'):gsub('a-', '#')", "#a#b#,3"},
        {"return s:gsub('^h', '#')", "#ello world, foo boo zoo o,1"},
        {"return s:gsub('^o', '#')", "hello world, foo boo zoo o,0"},
        {"return ('a.b'):gsub('.', 'x')", "xxx,3"},
        {"return ('$a$'):gsub('%$', 'x')", "xax,2"},
        {"return (''):gsub('o', 'x')", ",0"},
        {"return ('ooo'):gsub('o', 'x')", "xxx,3"},
        {"return ('abc'):gsub('c', 'x')", "abx,1"},
        {"return pcall(string.gsub, 'abc', 'a%', 'x')", "false,malformed pattern (ends with '%')"},
    };
    ExpectRuns(st, cases);
}

}  // namespace
