// String library: slicing and byte values, patterns through find, match, gmatch and gsub,
// format with flags and widths, the string metatable and the library's error messages.
#include <gtest/gtest.h>

#include <string>

#include "LuaTestSupport.h"

namespace {

using LuaTest::ExpectRuns;
using LuaTest::LibState;
using LuaTest::RunCase;

// Checks the Lua string functions by running one-line scripts and comparing the text of their
// results, joined by commas, or "ERR:" with the message, where "t:1:" is the chunk and line. Tests
// build a state of their own and mostly hand a table of script and expected text to ExpectRuns.
// Where quoting or zero bytes would get in the way, the strings go in as the globals s and p
// instead. Backslashes are doubled in the scripts so that Lua, not C++, reads the escapes.
TEST(StrlibTest, SlicesBytesAndCase)
{
    LibState st;
    // Negative positions count from the end and are then clamped: sub(-3) of 'hello' starts at 3,
    // and sub(-100, -4) runs from 1 to 2. byte treats a huge end differently: 2147483647 is an
    // error and is not cut to the length. Its results each need a stack slot, so 70000 bytes fail
    // as well. Argument numbers skip self in a colon call, which is why the same mistake in rep is
    // #2 with a dot and #1 with a colon. Numbers are converted as arguments but have no methods of
    // their own.
    const RunCase cases[] = {
        {"return ('hello'):sub(-3)", "llo"},
        {"return ('hello'):sub(2, 100)", "ello"},
        {"return ('hello'):sub(0)", "hello"},
        {"return ('hello'):sub(4, 2)", ""},
        {"return ('hello'):sub(-100, -4)", "he"},
        {"return ('hello'):sub(2147483647)", ""},
        {"return ('hello'):sub(-2147483648, 2)", "he"},
        {"return ('hello'):byte(-1)", "111"},
        {"return select('#', ('hello'):byte(10))", "0"},
        {"return ('hello'):byte(2, 4)", "101,108,108"},
        {"return ('hello'):byte()", "104"},
        {"return ('\\0\\255'):byte(1, 2)", "0,255"},
        {"return ('hello'):byte(1, 2147483647)", "ERR:t:1: string slice too long"},
        {"return select('#', string.rep('x', 70000):byte(1, -1))",
         "ERR:t:1: stack overflow (string slice too long)"},
        {"return string.char(104, 105) .. string.char()", "hi"},
        {"return #string.char(0, 255)", "2"},
        {"return string.char(256)", "ERR:t:1: bad argument #1 to 'char' (invalid value)"},
        {"return string.char(65, -1)", "ERR:t:1: bad argument #2 to 'char' (invalid value)"},
        {"return string.char('x')", "ERR:t:1: bad argument #1 to 'char' (number expected, got string)"},
        {"return ('MiXeD 12 \\200'):upper() == 'MIXED 12 \\200', ('MiXeD'):lower()", "true,mixed"},
        {"return #'abc', ('abc'):len(), string.len(''), string.len(123)", "3,3,0,3"},
        {"return ('abc'):reverse(), (''):reverse(), ('a\\0b'):reverse() == 'b\\0a'", "cba,,true"},
        {"return ('x'):rep(0), ('ab'):rep(3), ('ab'):rep(-5), #('abc'):rep(20000)", ",ababab,,60000"},
        {"return string.rep('x', 'y')", "ERR:t:1: bad argument #2 to 'rep' (number expected, got string)"},
        {"return ('x'):rep('y')", "ERR:t:1: bad argument #1 to 'rep' (number expected, got string)"},
        {"return string.rep('x', '3')", "xxx"},
        {"return string.len()", "ERR:t:1: bad argument #1 to 'len' (string expected, got no value)"},
        {"return string.sub({}, 1)", "ERR:t:1: bad argument #1 to 'sub' (string expected, got table)"},
        {"return (12345):len()", "ERR:t:1: attempt to index a number value"},
        {"return getmetatable('').__index == string, ('%d'):format(5)", "true,5"},
        {"return string.gfind('a', 'a')", "ERR:t:1: 'string.gfind' was renamed to 'string.gmatch'"},
    };
    ExpectRuns(st, cases);
}

// One row per pattern: the results of find and of match (nil when there is no match; an
// error is shown as "ERR:" and its message).
TEST(StrlibTest, PatternsThroughFindAndMatch)
{
    // find is the start, the end and then the captures; match is the captures, or the whole match
    // when the pattern has none. An empty match ends one before its start, as in "1,0". The
    // frontier '%f[%z]' on "abc" gives "4,3" because the end of the subject counts as a zero byte.
    // '%b()' on "f(a(b)c) d" opens at 2, nests at 4, closes at 6 and reaches balance at 8.
    struct Row {
        const char* subject;
        const char* pattern;
        const char* find;
        const char* match;
    } rows[] = {
        // Plain bytes, classes and sets.
        {"hello world", "o w", "5,7", "o w"},
        {"hello", "xyz", "nil", "nil"},
        {"", "", "1,0", ""},
        {"abc", "", "1,0", ""},
        {"a1 b2", "%a%d", "1,2", "a1"},
        {"  \t x", "%s+", "1,4", "  \t "},
        {"abc123", "%D+", "1,3", "abc"},
        {"x=10", "[%w_]+", "1,1", "x"},
        {"hello", "[^aeiou]+", "1,1", "h"},
        {"2024-12-31", "[0-9]+%-[0-9]+", "1,7", "2024-12"},
        {"a]b", "[]]", "2,2", "]"},
        {"a-b", "[a%-]+", "1,2", "a-"},
        {"aXb", "[%u]", "2,2", "X"},
        {"a.b", "%.", "2,2", "."},
        {"a\0b", "%z", "2,2", "(set below)"},
        {"ab!?", "%p+", "3,4", "!?"},
        {"FACE09g", "%x+", "1,6", "FACE09"},
        {"tab\there", "%c", "4,4", "\t"},
        {"Abc", "%l+", "2,3", "bc"},
        // Repetitions.
        {"aaab", "a*", "1,3", "aaa"},
        {"aaab", "a-b", "1,4", "aaab"},
        {"<a><b>", "<.->", "1,3", "<a>"},
        {"<a><b>", "<.*>", "1,6", "<a><b>"},
        {"bbb", "a+", "nil", "nil"},
        {"color colour", "colou?r", "1,5", "color"},
        {"xyz", "x?y?z?w?", "1,3", "xyz"},
        // Anchors.
        {"hello", "^h", "1,1", "h"},
        {"hello", "^e", "nil", "nil"},
        {"hello", "o$", "5,5", "o"},
        {"hello", "l$", "nil", "nil"},
        {"a$b", "$b", "2,3", "$b"},
        {"aaa", "^a-$", "1,3", "aaa"},
        // Captures, position captures and back-references.
        {"key=val", "(%w+)=(%w+)", "1,7,key,val", "key,val"},
        {"abc", "()b()", "2,2,2,3", "2,3"},
        {"abc", "()", "1,0,1", "1"},
        {"say \"hi\" now", "([\"'])(.-)%1", "5,8,\",hi", "\",hi"},
        {"abab", "(ab)%1", "1,4,ab", "ab"},
        {"x(y)z", "%((%a)%)", "2,4,y", "y"},
        {"((a)(b))", "((%b()))", "1,8,((a)(b)),((a)(b))", "((a)(b)),((a)(b))"},
        // Balance and frontier.
        {"f(a(b)c) d", "%b()", "2,8", "(a(b)c)"},
        {"f(a(b c", "%b()", "nil", "nil"},
        {"THE (quick) fox", "%f[%a]%a+", "1,3", "THE"},
        {"hello world", "%f[%w]%w+$", "7,11", "world"},
        {"abc", "%f[%z]", "4,3", ""},
        // Errors.
        {"a", "(", "ERR:t:1: unfinished capture", "ERR:t:1: unfinished capture"},
        {"a", "a)", "nil", "ERR:t:1: invalid pattern capture"},  // no special byte: find searches plainly
        {"a", "%b(", "ERR:t:1: unbalanced pattern", "ERR:t:1: unbalanced pattern"},
        {"a", "%fa", "ERR:t:1: missing '[' after '%f' in pattern", "ERR:t:1: missing '[' after '%f' in pattern"},
        {"a", "(a)%2", "ERR:t:1: invalid capture index", "ERR:t:1: invalid capture index"},
        {"a", "(a%1)", "ERR:t:1: invalid capture index", "ERR:t:1: invalid capture index"},
        {"a", "%", "ERR:t:1: malformed pattern (ends with '%')", "ERR:t:1: malformed pattern (ends with '%')"},
        {"a", "[a", "ERR:t:1: malformed pattern (missing ']')", "ERR:t:1: malformed pattern (missing ']')"},
        {"a", "[a%", "ERR:t:1: malformed pattern (missing ']')", "ERR:t:1: malformed pattern (missing ']')"},
    };
    LibState st;
    for (const Row& r : rows) {
        // The subject of the zero-byte row holds three bytes.
        std::string subject = r.subject;
        // A C string ends at its first zero byte, so the row's literal arrives as "a". Giving the
        // length brings back all three bytes.
        if (std::string(r.pattern) == "%z") subject = std::string("a\0b", 3);
        // Passing subject and pattern as globals avoids quoting them in Lua source, where quotes,
        // tabs and newlines would need escapes. Each row overwrites the values of the one before.
        st.SetString("s", subject);
        st.SetString("p", r.pattern);
        std::string match = r.match;
        // Replaces the placeholder in the table: the expected match is one zero byte, which a
        // plain C string cannot hold.
        if (std::string(r.pattern) == "%z") match = std::string("\0", 1);
        EXPECT_EQ(r.find, st.Run("return string.find(s, p)")) << r.subject << " / " << r.pattern;
        EXPECT_EQ(match, st.Run("return string.match(s, p)")) << r.subject << " / " << r.pattern;
    }
}

TEST(StrlibTest, FindStartsAndPlainSearch)
{
    LibState st;
    // A negative start counts from the end: -1 on 'abc' begins at 3 and misses 'b', while -2
    // begins at 2 and finds it. A start past the end is moved to length + 1, so the empty pattern
    // from 10 gives "4,3". '^' ties the match to the start position, not to the first byte, so
    // '^l' from 3 matches in 'hello'. The fourth argument turns patterns off for any true value,
    // hence the row with 1. Zero bytes are ordinary data in both subject and pattern.
    const RunCase cases[] = {
        {"return string.find('a.b', '.', 1, true)", "2,2"},
        {"return string.find('a.b', '.')", "1,1"},
        {"return string.find('abc', 'b', -1)", "nil"},
        {"return string.find('....x1', '%a%d')", "5,6"},
        {"return string.find('abc', 'b', -2)", "2,2"},
        {"return string.find('abc', '', 10)", "4,3"},
        {"return string.find('abc', 'a', -100)", "1,1"},
        {"return string.find('a+b', '+', 1, 1)", "2,2"},
        {"return string.find('aXbXc', 'X', 3)", "4,4"},
        {"return string.find('abcabc', 'cab')", "3,5"},
        {"return string.find('ab', 'abc')", "nil"},
        {"return string.find('hello', '^l', 3)", "3,3"},
        {"return string.match('hello', '^l', 4)", "l"},
        {"return string.match('  x', '()x', -1)", "3"},
        {"return string.find('a\\0b\\0c', '\\0c')", "4,5"},
        {"return string.find('a\\0b', '[\\0]')", "2,2"},
    };
    ExpectRuns(st, cases);
}

TEST(StrlibTest, GmatchIterates)
{
    LibState st;
    // In gmatch '^' is a plain byte, so '^a' is found twice in '^a^a'. An empty match must still
    // move the search on by one byte, or the loop would not end: '()' on 'abc' gives 1 to 4, the
    // last one past the end, and 'a*' on 'aaa' gives the whole run and then one empty match. Once
    // the subject is used up the iterator returns nil.
    const RunCase cases[] = {
        {"local r = '' for w in string.gmatch('one two', '%a+') do r = r .. '[' .. w .. ']' end return r",
         "[one][two]"},
        {"local r = '' for w in string.gmatch('aaa', 'a*') do r = r .. '[' .. w .. ']' end return r", "[aaa][]"},
        {"local r = '' for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do r = r .. k .. v end return r",
         "a1b2"},
        {"local r = '' for p in ('abc'):gmatch('()') do r = r .. p end return r", "1234"},
        {"local r = 0 for w in string.gmatch('^a^a', '^a') do r = r + 1 end return r", "2"},
        {"local it = string.gmatch('ab', '.') local a, b, c = it(), it(), it() return a, b, c", "a,b,nil"},
        {"local r = '' for w in ('The Quick brown Fox!'):gmatch('%u%l*') do r = r .. '[' .. w .. ']' end return r",
         "[The][Quick][Fox]"},
        {"local it = ('ab  '):gmatch('%d') return (it())", "nil"},
    };
    ExpectRuns(st, cases);
}

// The second result counts matches, not changes: when a table or function gives nil or false the
// old text stays but the match still counts, as with '$c' in the row that ends in 3.
TEST(StrlibTest, GsubReplacements)
{
    LibState st;
    // Without captures '%1' means the whole match, while '%2' is an error. The type of the
    // replacement is checked when a match is found, so true passes for 'x' in 'abc' and fails for
    // 'b'. Empty matches add one at the end: '' on 'abc' counts 4. For '%a?' on '  ab' the two
    // spaces each get an empty match in front and are copied, a and b are replaced, and the end
    // matches once more, which makes 5.
    const RunCase cases[] = {
        {"return string.gsub('hello world', 'o', '0', 1)", "hell0 world,1"},
        {"return string.gsub('hello world', 'o', '0')", "hell0 w0rld,2"},
        {"return string.gsub('abc', '', '-')", "-a-b-c-,4"},
        {"return string.gsub('abc', '%w', '%1%1')", "aabbcc,3"},
        {"return string.gsub('abc', '%w', '%0.')", "a.b.c.,3"},
        {"return string.gsub('hello world', '(%w+) (%w+)', '%2 %1')", "world hello,1"},
        {"return string.gsub('abc', 'b', '%%')", "a%c,1"},
        {"return string.gsub('abc', 'b', '%x')", "axc,1"},
        {"return string.gsub('abc', 'b', '%') == 'a\\0c'", "true"},
        {"return string.gsub('abc', 'b', '%2')", "ERR:t:1: invalid capture index"},
        {"return string.gsub('abc', '(b)', '%2')", "ERR:t:1: invalid capture index"},
        {"return string.gsub('abc', 'b', 5)", "a5c,1"},
        {"return string.gsub('abc', 'b', {b = false})", "abc,1"},
        {"return string.gsub('$a $b $c', '%$(%w+)', {a = 'x', b = 1})", "x 1 $c,3"},
        {"return string.gsub('abc', '%w', function(c) return c:upper() .. '.' end)", "A.B.C.,3"},
        {"return string.gsub('a b', '(%w)', function() end)", "a b,2"},
        {"return string.gsub('k=v', '(%w)=(%w)', function(k, v) return v .. '=' .. k end)", "v=k,1"},
        {"return string.gsub('abc', '()', function(p) return p end)", "1a2b3c4,4"},
        {"return string.gsub('abc', 'b', function() return {} end)",
         "ERR:t:1: invalid replacement value (a table)"},
        {"return string.gsub('abc', 'x', true)", "abc,0"},
        {"return string.gsub('abc', 'b', true)",
         "ERR:t:1: bad argument #3 to 'gsub' (string/function/table expected)"},
        {"return string.gsub('aaa', '^a', 'b')", "baa,1"},
        {"return string.gsub('aaa', 'a', 'b', 0)", "aaa,0"},
        {"return string.gsub('aaa', 'a', 'b', -1)", "aaa,0"},
        {"return string.gsub('', '', 'x')", "x,1"},
        {"return string.gsub('abc', '.-', '-')", "-a-b-c-,4"},
        {"return string.gsub('hello', 'l+', function(s) return #s end)", "he2o,1"},
        {"return string.gsub(12321, 2, 'x')", "1x3x1,2"},
        {"local s = string.rep('ab', 20000) local r, n = s:gsub('a', 'xy') return #r, n", "60000,20000"},
        // A table replacement is indexed with metamethods; a function sees every capture.
        {"return string.gsub('a-b', '%a', setmetatable({}, {__index = function(_, k) return k .. k end}))",
         "aa-bb,2"},
        {"return string.gsub('k1=v1', '(%w+)=(%w+)', function(...) return select('#', ...) end)", "2,1"},
        // Positions where the first item (a class or set, perhaps after captures) cannot match
        // are passed over; the text between matches is kept as it was.
        {"return string.gsub('ab12cd3', '%d+', '#')", "ab#cd#,2"},
        {"return string.gsub('x(1)y(22)', '(%d)', '<%1>')", "x(<1>)y(<2><2>),3"},
        {"return string.gsub('a,b;;c.', '[,;]', '')", "abc.,3"},
        {"return string.gsub('..a..b', '()%a', '%1')", "..3..6,2"},
        {"return string.gsub('  ab', '%a?', '-')", "- - ---,5"},
    };
    ExpectRuns(st, cases);
}

TEST(StrlibTest, FormatConversions)
{
    LibState st;
    // A short '%s' argument ends at its first zero byte, yet one of 120 bytes is kept whole, zeros
    // included. '%c' with 0 is measured the same way: '%3c' leaves just its two padding spaces.
    // Width and precision take at most two digits, so 99 works and 123 fails, and '%.99f' of 1 is
    // 1 + 1 + 99 = 101 bytes. Five flags pass, six do not. The format string is argument #1, so
    // the first value is #2. Hexadecimal output of -1 is its 32-bit form.
    const RunCase cases[] = {
        {"return string.format('%5.1f|%d|%x|%5s', 3, -2, 255, 'ab')", "  3.0|-2|ff|   ab"},
        // Bare directives are written without the formatter: the same text at the extremes.
        {"return string.format('%d|%d|%i|%d', 0, -7, 2147483647, -2147483647 - 1)", "0|-7|2147483647|-2147483648"},
        {"return string.format('%x|%x|%x|%x', 0, 4095, -1, -2147483647 - 1)", "0|fff|ffffffff|80000000"},
        {"return string.format('<%s>', 'a\\0b'), #string.format('%s', string.rep('a\\0', 60))", "<a>,120"},
        {"return string.format('%s%d%s', '', 5, 'x'), string.format('no directive'), string.format('%d%%', 50)",
         "5x,no directive,50%"},
        {"return string.format('%d', '10')", "10"},
        {"return string.format('%x %X %o %u', -1, 255, 8, -1)", "ffffffff FF 10 4294967295"},
        {"return string.format('%+d % d %05d %-5d|', 7, 7, 7, 7)", "+7  7 00007 7    |"},
        {"return string.format('%i', -2147483647 - 1)", "-2147483648"},
        {"return string.format('%#x %#o', 255, 8)", "0xff 010"},
        {"return string.format('%.2f %g %e', 7, 7, 1000)", "7.00 7 1.000000e+03"},
        {"return string.format('%G %E %10.3f|', 123456789, 5, -3)", "1.23457E+08 5.000000E+00     -3.000|"},
        {"return string.format('%c%c%c', 76, 117, 97)", "Lua"},
        {"return #string.format('%c', 0), #string.format('%3c', 0)", "0,2"},
        {"return string.format('%s|%-4s|%.2s', 'x', 'y', 'abc')", "x|y   |ab"},
        {"return string.format('%s', 12)", "12"},
        {"return string.format('100%% %s', 'sure')", "100% sure"},
        {"return string.format('%5s', string.rep('x', 120)) == string.rep('x', 120)", "true"},
        {"return string.format('%.5s', string.rep('x', 120))", "xxxxx"},
        {"return #string.format('%99d', 1), #string.format('%.99f', 1)", "99,101"},
        {"return string.format('%y', 1)", "ERR:t:1: invalid option '%y' to 'format'"},
        {"return string.format('%', 1)", "ERR:t:1: invalid option '%' to 'format'"},
        {"return string.format('%123d', 1)", "ERR:t:1: invalid format (width or precision too long)"},
        {"return string.format('%.123d', 1)", "ERR:t:1: invalid format (width or precision too long)"},
        {"return string.format('%------d', 1)", "ERR:t:1: invalid format (repeated flags)"},
        {"return string.format('%-----d|', 1)", "1|"},
        {"return string.format('%d')", "ERR:t:1: bad argument #2 to 'format' (no value)"},
        {"return string.format('%d', 'x')", "ERR:t:1: bad argument #2 to 'format' (number expected, got string)"},
        {"return string.format('%s %s', 1)", "ERR:t:1: bad argument #3 to 'format' (no value)"},
        {"return string.format()", "ERR:t:1: bad argument #1 to 'format' (string expected, got no value)"},
        {"return string.format('a\\0b%d', 1) == 'a\\0b1'", "true"},
        {"return string.format('%s', {})", "ERR:t:1: bad argument #2 to 'format' (string expected, got table)"},
        {"return string.format('%s', string.rep('ab', 60)) == string.rep('ab', 60)", "true"},
        {"return string.format('%-8.3s|%8.3s|', 'abcdef', 'abcdef')", "abc     |     abc|"},
    };
    ExpectRuns(st, cases);
}

TEST(StrlibTest, FormatQuoted)
{
    LibState st;
    // The explicit length of 11 carries the string past its zero byte to the final f.
    st.SetString("s", std::string("a\"b\\c\nd\re\0f", 11));
    // Quotes and backslashes gain a backslash, and a newline becomes a backslash followed by a
    // real newline. CR is written as \r and zero as \000, whose three digits keep a digit after it
    // from joining the escape.
    EXPECT_EQ(std::string("\"a\\\"b\\\\c\\\nd\\re\\000f\""), st.Run("return string.format('%q', s)"));
    // The quoted form reads back as the same string.
    EXPECT_EQ("true", st.Run("return loadstring('return ' .. string.format('%q', s))() == s"));
    // A number is converted to text first and then quoted like a string.
    EXPECT_EQ("\"12\"", st.Run("return string.format('%q', 12)"));
}

TEST(StrlibTest, DumpRoundTrip)
{
    LibState st;
    // The dumped function uses no upvalues, so the loaded copy needs nothing else: 6 * 7 + 1 is
    // 43. print is a C function and has no bytecode to dump.
    const RunCase cases[] = {
        {"local f = function(a, b) return a * b + 1 end return loadstring(string.dump(f))(6, 7)", "43"},
        {"return string.dump(print)", "ERR:t:1: unable to dump given function"},
        {"return string.dump('x')", "ERR:t:1: bad argument #1 to 'dump' (function expected, got string)"},
    };
    ExpectRuns(st, cases);
}

// The matcher recurses for captures and repetitions: a pattern that needs too much native
// stack fails with a script error, whatever its subject.
TEST(StrlibTest, DeepPatternsRaiseInsteadOfOverflowing)
{
    LibState st;
    // Each 'a?' takes one byte and goes one level deeper for the rest of the pattern, so depth
    // grows with the number of items until the limit raises the error.
    EXPECT_EQ("ERR:t:1: pattern too complex",
              st.Run("return string.find(string.rep('a', 100000), string.rep('a?', 100000))"));
    // 500 items are already too deep. gmatch and, below, gsub are tried too, since they start the
    // matcher on their own.
    EXPECT_EQ("ERR:t:1: pattern too complex",
              st.Run("for w in string.gmatch(string.rep('a', 500), string.rep('a?', 500)) do end"));
    EXPECT_EQ("ERR:t:1: pattern too complex",
              st.Run("return string.gsub(string.rep('a', 1000), string.rep('a?', 1000), '')"));
    // One more capture than the 32 allowed; the last check of this test shows that 32 still work.
    EXPECT_EQ("ERR:t:1: too many captures", st.Run("return string.find('a', string.rep('()', 33))"));
    // Long subjects with short patterns still work: repetitions loop, they do not recurse.
    EXPECT_EQ("1,200000", st.Run("return string.find(string.rep('ab', 100000), '^[ab]*$')"));
    // '.-' grows by one byte and tries the '$' again. Each try returns before the next, so 200000
    // bytes need no more depth than a few.
    EXPECT_EQ("1,200000", st.Run("return string.find(string.rep('ab', 100000), '^.-$')"));
    // find returns start and end before the 32 position captures, 34 values in all, so 2 are taken
    // off.
    EXPECT_EQ("32", st.Run("return select('#', string.find('a', string.rep('()', 32))) - 2"));
}

}  // namespace
