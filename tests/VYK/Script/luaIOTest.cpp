// The host io library: open modes, the read formats and line rules, writing, seeking, the current
// files, folder listings and file metadata, all through a native root file system.
#include <gmock/gmock.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "QAR/fsFileSystem.h"
#include "QAR/locTranslate.h"
#include "VYK/Script/luaIO.h"
#include "luaHostLibTestSupport.h"

using ScriptTest::HostLibState;
using ScriptTest::Texts;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

using IoLib = HostLibState;

// The flags of several letters are joined: "rw" is 0x31 | 0x0E = 0x3F, and "r+w" is 0x03 | 0x0E =
// 0x0F. The letters b and t change no flag, though t matters later when lines are read. A mode
// without r, w or a gives 0.
TEST(IoOpenMode, ModesMapToOpenFlags) {
    const struct {
        const char* mode;
        uint32_t flags;
    } cases[] = {
        {"r", 0x31}, {"rb", 0x31}, {"rt", 0x31}, {"r+", 0x03}, {"w", 0x0E}, {"wb", 0x0E}, {"w+", 0x0F},
        {"a", 0x07}, {"a+", 0x07}, {"rw", 0x3F}, {"r+w", 0x0F}, {"", 0x00}, {"x", 0x00},
    };
    for (const auto& c : cases) EXPECT_EQ(VYK::ParseOpenMode(c.mode), c.flags) << '"' << c.mode << '"';
}

TEST_F(IoLib, OpenMissingFailsAndWriteCreates) {
    const Texts missing = Results("return io.open('missing.txt')");
    // The size is asserted first, as the next lines index into the results and a raised error
    // would give a single text.
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_EQ(missing[0], "nil");
    EXPECT_EQ(missing[1], QAR::Err::FileNotFound);

    // Write takes numbers beside strings and answers true, not the file handle, so calls cannot be
    // chained on its result.
    EXPECT_THAT(Results("local f = io.open('new.txt', 'w') return f:write(1, 'x', 2), f:close()"),
                ElementsAre("true", "true"));
    EXPECT_EQ(dir.Read("new.txt"), "1x2");
    // A value that is neither a string nor a number cannot be written.
    EXPECT_THAT(Results("local f = io.open('new.txt', 'w') return f:write({})")[0], HasSubstr("string expected, got table"));
}

TEST_F(IoLib, LineEndsWithAndWithoutTextMode) {
    // Without text mode only the LF is cut off, so "a\r\nb" gives "a\r"; a lone CR ends a line
    // when no LF is there. An LF at the very end does not start another line, so "a\n\nb\n" gives
    // three lines and then nil. The length 14 keeps the zero byte, where a plain literal would
    // end.
    const struct {
        std::string content;
        const char* mode;
        Texts lines;
    } cases[] = {
        {"a\r\nb", "r", {"a\r", "b", "nil"}},
        {"a\r\nb", "rt", {"a", "b", "nil"}},
        {"a\rb", "r", {"a", "b", "nil"}},
        {"a\n\nb\n", "r", {"a", "", "b", "nil"}},
        // In text mode a CR LF anywhere in the chunk wins over an earlier lone LF.
        {"a\nb\r\nc", "rt", {"a\nb", "c", "nil"}},
        // Without text mode an LF anywhere wins over an earlier lone CR.
        {"a\rb\nc", "r", {"a\rb", "c", "nil"}},
        {std::string("zero\0byte\nnext", 14), "r", {std::string("zero\0byte", 9), "next", "nil"}},
        {std::string(40000, 'x') + "\nend", "r", {std::string(40000, 'x'), "end", "nil"}},
        {"", "r", {"nil"}},
    };
    for (const auto& c : cases) {
        dir.Write("lines.txt", c.content);
        std::string code = "local f = io.open('lines.txt', '" + std::string(c.mode) + "') return ";
        // Asks for as many lines as are expected, the first without a format, which shows that a
        // line is the default.
        for (size_t i = 0; i < c.lines.size(); ++i) code += i ? ", f:read('*l')" : "f:read()";
        EXPECT_EQ(Results(code), c.lines) << c.mode << " on " << c.content.substr(0, 20);
    }
}

TEST_F(IoLib, LinesIteratorsCloseOnlyWhatTheyOpened) {
    // "one" and its LF take four bytes, so a seek to 4 lands on "two" in the check of the method
    // form below.
    dir.Write("l.txt", "one\ntwo\nthree");
    EXPECT_THAT(Results("local t = {} for l in io.lines('l.txt') do t[#t + 1] = l end return table.concat(t, ',')"),
                ElementsAre("one,two,three"));
    // The method form leaves the file open; the plain form runs over the current input.
    EXPECT_THAT(Results("local f = io.open('l.txt') local n = 0 for l in f:lines() do n = n + 1 end "
                        "return n, io.type(f), f:seek('set', 4), f:read()"),
                ElementsAre("3", "file", "4", "two"));
    // Without a name the iterator goes over the current input, which it did not open, so the file
    // is still open at the end.
    EXPECT_THAT(Results("io.input('l.txt') local n = 0 for l in io.lines() do n = n + 1 end return n, io.type(io.input())"),
                ElementsAre("3", "file"));
    // The iterator looks at the file when it is called, so closing the file between making and
    // using it raises an error.
    EXPECT_THAT(Results("local f = io.open('l.txt') local it = f:lines() f:close() return it()")[0],
                HasSubstr("file is already closed"));
    // A missing file raises an error at the caller's line here, unlike io.open, which returns nil
    // and a message.
    EXPECT_EQ(Results("return io.lines('nope.txt')")[0], std::string("error: test:1: bad argument #1 to 'lines' (") +
                                                             QAR::Err::FileNotFound + ")");
}

TEST_F(IoLib, ReadNumbersAdvancePastWhatTheyTook) {
    // A number may follow white space and a sign, and the position stops right behind its last
    // digit, so "12,34" leaves the comma for the next read. Values too large for 32 bits go to the
    // nearest limit, with all their digits taken. A failed read puts the position back: after 1 +
    // 2 + 3 = 6 the rest is " x 4", its space included.
    const struct {
        const char* content;
        const char* code;
        Texts expected;
    } cases[] = {
        {"12,34", "return f:read('*n'), f:read(1), f:read('*n')", {"12", ",", "34"}},
        {" -7", "return f:read('*n'), f:read('*a')", {"-7", ""}},
        {"\t+5x", "return f:read('*n'), f:read('*a')", {"5", "x"}},
        {"abc", "return f:read('*n'), f:read('*a')", {"nil", "abc"}},
        {"-", "return f:read('*n')", {"nil"}},
        {"99999999999", "return f:read('*n'), f:read('*a')", {"2147483647", ""}},
        {"-99999999999", "return f:read('*n')", {"-2147483648"}},
        {"", "return f:read('*n')", {"nil"}},
        // A read loop over numbers ends at the first thing that is not one.
        {"1 2\n3 x 4", "local s = 0 while true do local n = f:read('*n') if not n then break end s = s + n end "
                       "return s, f:read('*a')",
         {"6", " x 4"}},
        // Formats after a failed one are not read.
        {"7", "return f:read('*n', '*n', '*l')", {"7", "nil"}},
    };
    for (const auto& c : cases) {
        dir.Write("n.txt", c.content);
        EXPECT_EQ(Results(std::string("local f = io.open('n.txt') ") + c.code), c.expected) << c.content;
    }
}

TEST_F(IoLib, ReadAtAndBeforeTheEnd) {
    dir.Write("e.txt", "ab");
    // A read of 0 bytes asks whether anything is left: an empty string before the end, nil at it.
    // Asking for five of two bytes gives the two. At the end '*a' still succeeds with an empty
    // string, where '*l' gives nil.
    EXPECT_THAT(Results("local f = io.open('e.txt') return f:read(0), f:read(5), f:read(0), f:read('*a'), f:read('*l')"),
                ElementsAre("", "ab", "nil", "", "nil"));
    EXPECT_THAT(Results("local f = io.open('e.txt') f:read(2) return f:read('*a'), f:read('*a'), f:read('*l')"),
                ElementsAre("", "", "nil"));
    // The zero-byte reads do not move the position: after "a" there is still "b", and after "b"
    // the last one meets the end and gives nil.
    EXPECT_THAT(Results("local f = io.open('e.txt') return f:read(1, 0, 1, 0)"), ElementsAre("a", "", "b", "nil"));
    // A position past the end reads nothing.
    EXPECT_THAT(Results("local f = io.open('e.txt') f:seek('set', 10) return f:read(1)"), ElementsAre("nil"));
}

TEST_F(IoLib, AppendThenSeekThenReadAll) {
    dir.Write("a.txt", "abc");
    // The write lands behind "abc" without a seek, and the seek back to 0 makes the whole text
    // readable through the same handle.
    EXPECT_THAT(Results("local f = io.open('a.txt', 'a+') f:write('def') return f:seek('set', 0), f:read('*a'), f:close()"),
                ElementsAre("0", "abcdef", "true"));
    // A seek without arguments moves nothing and tells the position. It is 6, the length of
    // "abcdef", so an appending handle stands at the end from the start.
    EXPECT_THAT(Results("local f = io.open('a.txt', 'a') return f:seek(), f:write('!'), f:close()"), ElementsAre("6", "true", "true"));
    EXPECT_EQ(dir.Read("a.txt"), "abcdef!");
    // Plain "a" reads too: what was appended is read back after a seek to the start.
    EXPECT_THAT(Results("local f = io.open('a.txt', 'a') f:write('?') return f:seek('set', 0), f:read('*a'), f:close()"),
                ElementsAre("0", "abcdef!?", "true"));
}

// A handle opened only for writing cannot read: every read format reports the failure rather than
// an empty string or the end of the file.
TEST_F(IoLib, ReadOnAWriteOnlyHandleReportsItsError) {
    for (const char* format : {"'*a'", "'*l'", "3"}) {
        // The file holds data and the position is at its start, so an empty answer could not be
        // excused by the end of the file. Both results are stored before the close, which
        // therefore cannot change them.
        const Texts r = Results(std::string("local f = io.open('w.txt', 'w') f:write('abc') f:seek('set', 0) "
                                            "local value, message = f:read(") +
                                format + ") f:close() return value, message");
        ASSERT_EQ(r.size(), 2u) << format << " " << r[0];
        EXPECT_EQ(r[0], "nil") << format;
        // Only the presence of a message is checked, as its wording is not fixed here.
        EXPECT_FALSE(r[1].empty()) << format;
    }
}

TEST_F(IoLib, SeekAndWritePastTheEnd) {
    dir.Write("s.txt", "hello");
    // In "hello", two before the end is position 3, and reading "lo" moves to 5. One back is 4,
    // reading "o" moves to 5 again, and the plain seek confirms it.
    EXPECT_THAT(Results("local f = io.open('s.txt', 'r+') return f:seek('end', -2), f:read(), f:seek('cur', -1), "
                        "f:read(1), f:seek(), f:close()"),
                ElementsAre("3", "lo", "4", "o", "5", "true"));
    // Writing beyond the end grows the file; the gap reads as zero bytes.
    EXPECT_THAT(Results("local f = io.open('gap.txt', 'w') f:seek('set', 3) return f:write('x')"), ElementsAre("true"));
    // The length 4 is needed to compare the three zero bytes, since the literal alone would count
    // as an empty string.
    EXPECT_EQ(dir.Read("gap.txt"), std::string("\0\0\0x", 4));
    // An unknown origin is a mistake in the script and raises an error; it is not returned as nil
    // and a message.
    EXPECT_THAT(Results("local f = io.open('s.txt') return f:seek('middle')")[0], HasSubstr("invalid option 'middle'"));
}

TEST_F(IoLib, BadFormatsAndClosedFiles) {
    dir.Write("f.txt", "x");
    // A format without the star and an unknown letter after the star are told apart by their
    // messages. The last three cases do not use f, which is opened for them all the same.
    const struct {
        const char* code;
        const char* error;
    } cases[] = {
        {"return f:read('l')", "invalid option"},
        {"return f:read('*z')", "invalid format"},
        {"return f:read('*w')", "obsolete option `*w' to `read'"},
        {"return f:read({})", "string expected, got table"},
        {"f:close() return f:read()", "attempt to use a closed file"},
        {"f:close() return f:seek()", "attempt to use a closed file"},
        {"return io.close(5)", "bad file"},
        {"return io.popen('ls')", "`popen' not supported"},
        {"return io.tmpfile()", "`tmpfile' not supported"},
    };
    for (const auto& c : cases) {
        const Texts r = Results(std::string("local f = io.open('f.txt') ") + c.code);
        // A raised error comes back as one text, so a size of 1 also shows that the call did not
        // return nil and a message.
        ASSERT_EQ(r.size(), 1u) << c.code;
        EXPECT_THAT(r[0], HasSubstr(c.error)) << c.code;
    }
    // The text of an open handle is taken before the close and cut to six characters, because what
    // follows the bracket differs from run to run.
    EXPECT_THAT(Results("local f = io.open('f.txt') local open = tostring(f) f:close() "
                        "return io.type(f), tostring(f), io.type(5), open:sub(1, 6)"),
                ElementsAre("closed file", "file (closed file)", "nil", "file ("));
}

TEST_F(IoLib, CurrentInputAndOutput) {
    // These checks share one script state and depend on their order: no current file is set yet,
    // so reading and writing through io fail until io.output and io.input have been called.
    EXPECT_THAT(Results("return io.write('x')")[0], HasSubstr("bad argument #1 to 'write' (bad file)"));
    EXPECT_THAT(Results("return io.read()")[0], HasSubstr("bad file"));
    EXPECT_THAT(Results("return io.output(), io.input()"), ElementsAre("nil", "nil"));
    // A close without an argument closes the current output, which puts the text on disk for the
    // next check.
    EXPECT_THAT(Results("io.output('out.txt') return io.write('a', 1), io.flush(), io.close()"),
                ElementsAre("true", "true", "true"));
    EXPECT_EQ(dir.Read("out.txt"), "a1");
    // The closed handle stays the current output, so the message is about a closed file and no
    // longer about a bad one.
    EXPECT_THAT(Results("return io.write('b')")[0], HasSubstr("attempt to use a closed file"));
    EXPECT_THAT(Results("io.input('out.txt') return io.read('*a'), io.type(io.input())"), ElementsAre("a1", "file"));
    // Unlike io.open, setting the input by name raises an error on a missing file, and the message
    // carries the name.
    EXPECT_THAT(Results("return io.input('absent.txt')")[0],
                HasSubstr(std::string("bad argument #1 to 'input' (absent.txt: ") + QAR::Err::FileNotFound + ")"));
    // A handle becomes the current file as it is.
    EXPECT_THAT(Results("local f = io.open('out.txt') return io.input(f) == f, io.read(1)"), ElementsAre("true", "a"));
}

TEST_F(IoLib, ExistsAndCreatePath) {
    dir.Write("here.txt", "");
    // An empty file exists, and the empty path is answered with false instead of an error.
    EXPECT_THAT(Results("return io.exists('here.txt'), io.exists('gone.txt'), io.exists('')"),
                ElementsAre("true", "false", "false"));
    // Neither folder is there before, so the call has to make the outer one as well.
    EXPECT_THAT(Results("return io.createpath('made/deeper')"), ElementsAre("true"));
    EXPECT_TRUE(dir.Exists("made/deeper"));
}

TEST_F(IoLib, ListingModes) {
    dir.Write("d/a.lua", "");
    dir.Write("d/b.txt", "");
    // This folder's name matches "*.lua", which separates the modes: 'folders' and 'flat' list it,
    // while the default lists files alone and shows only what lies inside it.
    dir.Write("d/x.lua/inner.txt", "");
    dir.Write("d/sub/c.lua", "");
    // The order of a listing is not something to rely on, so the paths are sorted before the
    // comparison.
    auto sorted = [&](const std::string& code) {
        Texts paths = Results("local t = " + code + " return unpack(t)");
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    EXPECT_THAT(sorted("io.listfiles('d', '*.lua', 'folders')"), ElementsAre("d/x.lua"));
    // The whole tree: its matching files only, also where a folder's name matches.
    EXPECT_THAT(sorted("io.listfiles('d/', '*.lua')"), ElementsAre("d/a.lua", "d/sub/c.lua"));
    // The flat mode stays in the folder itself, so d/sub/c.lua is missing, and it lists matching
    // files and folders together.
    EXPECT_THAT(sorted("io.listfiles('d', '*.lua', 'flat')"), ElementsAre("d/a.lua", "d/x.lua"));
    EXPECT_THAT(sorted("io.listfiles('d')"), ElementsAre("d/a.lua", "d/b.txt", "d/sub/c.lua", "d/x.lua/inner.txt"));
    // The pattern matches just the folder d/sub, and the default mode leaves folders out, so the
    // list is an empty table and not nil.
    EXPECT_THAT(sorted("io.listfiles('d', 'sub')"), ElementsAre());
    // A folder that is missing gives nil and a second value, which a script can tell from an empty
    // listing.
    const Texts missing = Results("return io.listfiles('none', '*', 'flat')");
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_EQ(missing[0], "nil");

    // Bad calls are reported on the console and give no results.
    ClearLines();
    EXPECT_THAT(Results("return select('#', io.listfiles(1))"), ElementsAre("0"));
    EXPECT_THAT(Results("return select('#', io.listfiles())"), ElementsAre("0"));
    EXPECT_THAT(Lines(), Contains(HasSubstr("arg 1 - 'string' expected, got 'number'.")));
    // The message names the full count of 3, although the calls above with one and two arguments
    // are accepted.
    EXPECT_THAT(Lines(), Contains(HasSubstr("Invalid number of arguments - 3 expected, got 0")));
}

TEST_F(IoLib, MetadataPathAndDates) {
    dir.Write("m.txt", "data");
    // 2009-06-01 13:05:59.123 on the local clock.
    std::tm when{};
    // tm_year counts from 1900 and tm_mon from 0, so 109 and 5 stand for June 2009.
    when.tm_year = 109;
    when.tm_mon = 5;
    when.tm_mday = 1;
    when.tm_hour = 13;
    when.tm_min = 5;
    when.tm_sec = 59;
    // -1 lets mktime work out whether summer time applies, so the local hour stays 13 in any time
    // zone.
    when.tm_isdst = -1;
    // The pair holds the access time and the modification time; 123000000 nanoseconds are the 123
    // milliseconds expected below.
    const timespec times[2] = {{std::mktime(&when), 123000000}, {std::mktime(&when), 123000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "m.txt").c_str(), times, 0), 0);

    // The milliseconds are filled up to four digits, so 123 reads as 0123.
    EXPECT_THAT(Results("return io.getmetadata('m.txt', 'modification_time')"), ElementsAre("2009-06-01-13-05-59-0123"));
    // The test cannot set a creation time, so just the shape of the text is checked. Passing false
    // gives the same plain form as leaving the argument out.
    EXPECT_THAT(Results("return io.getmetadata('m.txt', 'creation_time', false)")[0],
                ::testing::MatchesRegex("[0-9]{4}(-[0-9]{2}){5}-[0-9]{4}"));
    EXPECT_THAT(Results("return io.getmetadata('m.txt', 'os_path')"), ElementsAre(dir / "m.txt"));

    // Describes the same moment by hand, with day of week 1 for that Monday, so that the expected
    // text comes from the formatter itself and does not depend on the language settings.
    QAR::DateTime dt;
    dt.year = 2009, dt.month = 6, dt.dayOfWeek = 1, dt.day = 1, dt.hour = 13, dt.minute = 5, dt.second = 59;
    dt.milliseconds = 123;
    // A third argument of true asks for the formatted date in place of the plain digits.
    EXPECT_THAT(Results("return io.getmetadata('m.txt', 'modification_time', true)"),
                ElementsAre(QAR::FormatDateTime(dt)));

    const Texts missing = Results("return io.getmetadata('gone.txt', 'modification_time')");
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_EQ(missing[0], "nil");
    // An unknown key is answered with nil and a message and leaves the script running.
    EXPECT_THAT(Results("return io.getmetadata('m.txt', 'colour')"), ElementsAre("nil", "unknown metadata key 'colour'"));
    ClearLines();
    // A wrong argument type is handled differently from an unknown key: no results at all, and the
    // report goes to the console.
    EXPECT_THAT(Results("return select('#', io.getmetadata('m.txt', 'os_path', 1))"), ElementsAre("0"));
    EXPECT_THAT(Lines(), Contains(HasSubstr("arg 3 - 'boolean' expected, got 'number'.")));
}

}  // namespace
