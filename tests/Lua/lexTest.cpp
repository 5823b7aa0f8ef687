// Lexer: numerals, strings, long brackets, comments, line counting and the error messages with
// the chunk id and the token shown after "near".
#include "execHarness.h"

#include <gtest/gtest.h>

using namespace ExecTest;

namespace {

// The values are compared as the text Show gives, so numbers and booleans are written as strings.
struct ValueCase {
    const char* source;
    std::vector<std::string> values;
};

struct ErrorCase {
    const char* source;
    const char* message;
};

}  // namespace

TEST(Lex, NumeralsAreIntegers)
{
    ScriptState L;
    // Decimal numerals stop at 2147483647. Hexadecimal ones stop at 0xFFFFFFFF and are then read
    // as signed, so 0x100000000 gives -1 like 0xFFFFFFFF. Negating -2147483648 wraps back to
    // itself, as the last value of the fourth case shows. In 0x1E+5 the E is a digit and not an
    // exponent, so the sum is 30 + 5 = 35.
    const ValueCase cases[] = {
        {"return 0x10, 0X1f, 0xFFFFFFFF, 0x80000000, 0x100000000", {"16", "31", "-1", "-2147483648", "-1"}},
        {"return 2147483648, 99999999999, 2147483647, 0", {"2147483647", "2147483647", "2147483647", "0"}},
        // A minus straight before a numeral past the largest integer gives the smallest one, as
        // tonumber("-2147483648") does; a power binds first, and a binary minus or parentheses
        // keep the saturated numeral.
        {"return -2147483648, -2147483647 - 1, - 2147483648, -99999999999, -02147483648",
         {"-2147483648", "-2147483648", "-2147483648", "-2147483648", "-2147483648"}},
        {"return -2147483647, -2147483648 ^ 1, -(2147483648), 1 -2147483648, -0x80000000, - -2147483648",
         {"-2147483647", "-2147483647", "-2147483647", "-2147483646", "-2147483648", "-2147483648"}},
        {"local t = {-2147483648} return t[1], -2147483648 == -2147483647 - 1", {"-2147483648", "true"}},
        {"return 1 .. 2, 0x1E+5", {"12", "35"}},
    };
    for (const ValueCase& c : cases) EXPECT_EQ(RunScript(L, c.source), c.values) << c.source;
}

TEST(Lex, StringsLongBracketsAndComments)
{
    ScriptState L;
    // A line break straight after the opening bracket is dropped, and \r\n or \n\r counts as one
    // break and is stored as \n. A decimal escape takes at most three digits: \0677 is C followed
    // by 7, and \1234 is character 123, a brace, followed by 4. An unknown escape such as \z gives
    // the letter itself. Without a second bracket, --[=x is a comment to the end of its line.
    const ValueCase cases[] = {
        {"return [[a]], [[\nb]], [==[a]]b]==], [=[a[=[b]=]", {"a", "b", "a]]b", "a[=[b"}},
        {"return [[\r\nx\r\ny\n\rz\n\nw]]", {"x\ny\nz\n\nw"}},
        {"return '\\65\\066\\0677', '\\z', '\\1234', 'a\\\nb', \"\\'\\\"\\\\\"", {"ABC7", "z", "{4", "a\nb", "'\"\\"}},
        {"return '\\a\\b\\f\\n\\r\\t\\v', '\\0'", {"\a\b\f\n\r\t\v", std::string(1, '\0')}},
        {"--[[ comment ]] return 1", {"1"}},
        {"--[=x\nreturn 2", {"2"}},
        {"--[==[ long\n]] still ]==] return 3 -- to the end", {"3"}},
        {"return #'a\\0b', #[[]]", {"3", "0"}},
    };
    for (const ValueCase& c : cases) EXPECT_EQ(RunScript(L, c.source), c.values) << c.source;
}

TEST(Lex, ErrorsShowTheTokenWhereTheyHappened)
{
    ScriptState L;
    const ErrorCase cases[] = {
        {"return 1.5", "test:1: malformed number near '1.5'"},
        {"return .5", "test:1: malformed number near '.5'"},
        {"return 1e3", "test:1: malformed number near '1e3'"},
        {"return 5x", "test:1: malformed number near '5x'"},
        {"return 0x", "test:1: malformed number near '0x'"},
        {"return 0xg", "test:1: malformed number near '0xg'"},
        {"return 1..2", "test:1: malformed number near '1..2'"},
        {"return 3e+5", "test:1: malformed number near '3e+5'"},
        {"x = [=x", "test:1: invalid long string delimiter near '[='"},
        {"x = [[a[[b]]", "test:1: nesting of [[...]] is deprecated near '['"},
        {"x = [[abc", "test:1: unfinished long string near '<eof>'"},
        {"--[[abc", "test:1: unfinished long comment near '<eof>'"},
        {"x = 'abc\ndef'", "test:1: unfinished string near ''abc'"},
        {"x = 'abc", "test:1: unfinished string near '<eof>'"},
        {"x = 'abc\\", "test:1: unfinished string near '<eof>'"},
        {"x = 'ab\\256'", "test:1: escape sequence too large near ''ab'"},
        {"x = @", "test:1: unexpected symbol near '@'"},
        {"x = $", "test:1: unexpected symbol near '$'"},
        {"x = \x01", "test:1: unexpected symbol near 'char(1)'"},
        {"x = ~ 1", "test:1: unexpected symbol near '~'"},
        {"[x", "test:1: unexpected symbol near '['"},
        {"\r\n\r\nx = 1.5", "test:3: malformed number near '1.5'"},
        {"\n\r\n\rx = 1.5", "test:3: malformed number near '1.5'"},
        {"\n\nx = 1.5", "test:3: malformed number near '1.5'"},
        {"x = [[\n\r\n]] y = 1.5", "test:3: malformed number near '1.5'"},
    };
    for (const ErrorCase& c : cases) EXPECT_EQ(CompileError(L, c.source), c.message) << c.source;
}

TEST(Lex, ChunkIdsInMessages)
{
    ScriptState L;
    // A name starting with "=" is shown as it stands without that sign, and "@" marks a file path.
    EXPECT_EQ(CompileError(L, "\n\nx = 1.5", "=stdin"), "stdin:3: malformed number near '1.5'");
    EXPECT_EQ(CompileError(L, "x = 1.5", "@scripts/a.lua"), "scripts/a.lua:1: malformed number near '1.5'");
    // The path has 74 characters without the "@". Only its last 72 are kept, 68 letters and
    // ".lua", because the end of a path says more than its beginning.
    std::string longPath = "@" + std::string(70, 'p') + ".lua";
    EXPECT_EQ(CompileError(L, "x = 1.5", longPath),
              "..." + std::string(68, 'p') + ".lua:1: malformed number near '1.5'");
    // A chunk named by its own text shows that text, cut at a line break or after 63 characters.
    std::string source = "x = 1.5";
    EXPECT_EQ(CompileError(L, source, source), "[string \"x = 1.5\"]:1: malformed number near '1.5'");
    source = "x = 1\ny = 1.5";
    EXPECT_EQ(CompileError(L, source, source), "[string \"x = 1...\"]:2: malformed number near '1.5'");
    // The source is 10 + 70 = 80 characters on one line, so the cut after 63 applies.
    source = "x = 1.5 --" + std::string(70, 'c');
    EXPECT_EQ(CompileError(L, source, source), "[string \"" + source.substr(0, 63) + "...\"]:1: malformed number near '1.5'");
}

TEST(Lex, ReservedWordsAreCaseSensitive)
{
    ScriptState L;
    // Were these read as keywords, the declaration would not compile; as names they add up to 1 +
    // 2 + 3 = 6.
    EXPECT_EQ(RunScript(L, "local And, NIL, End = 1, 2, 3 return And + NIL + End"), std::vector<std::string>{"6"});
    EXPECT_EQ(CompileError(L, "x = and"), "test:1: unexpected symbol near 'and'");
    // The parser has accepted the keyword function after local and needs a name next, so the end
    // of input is what it complains about.
    EXPECT_EQ(CompileError(L, "local function"), "test:1: '<name>' expected near '<eof>'");
    EXPECT_EQ(CompileError(L, "x = 1 y = = 2"), "test:1: unexpected symbol near '='");
}
