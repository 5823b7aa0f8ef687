// The host os library: the clock, dates and times as 32-bit numbers, files through the root file
// system, the locale guard, and programs run through the shell with os.execute and os.exec.
#include <gmock/gmock.h>
#include <sys/wait.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "QAR/crDebug.h"
#include "VYK/Script/luaOS.h"
#include "luaHostLibTestSupport.h"

using ScriptTest::HostLibState;
using ScriptTest::Texts;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

using OsLib = HostLibState;

// Sets an environment variable for one scope (TZ is applied at once).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        // m_had tells a variable that was unset from one that was set to an empty string, so the
        // destructor can restore either.
        if (const char* old = std::getenv(name)) m_old = old, m_had = true;
        setenv(name, value.c_str(), 1);
        tzset();
    }
    ~ScopedEnv() {
        if (m_had) setenv(m_name, m_old.c_str(), 1);
        else unsetenv(m_name);
        // The C library keeps its own copy of the time zone settings, so they must be read again
        // after TZ is restored.
        tzset();
    }

private:
    // Only the pointer is kept and the destructor uses it again, so the name must outlive the
    // object. String literals do.
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

// The clock lambda captures nothing and reads the elapsed time from here, which lets each case set
// it.
int64_t g_fakeElapsedMs = 0;

TEST_F(OsLib, ClockCountsWholeSecondsSinceStart) {
    VYK::SetProcessClock([] { return g_fakeElapsedMs; });
    const struct {
        int64_t elapsed;
        const char* expected;
    } cases[] = {{0, "0"}, {250, "0"}, {999, "0"}, {1000, "1000"}, {2700, "2000"}, {61999, "61000"}};
    // The result is in milliseconds but cut down to a full second: 2700 gives 2000 and 999 gives
    // 0.
    for (const auto& c : cases) {
        g_fakeElapsedMs = c.elapsed;
        EXPECT_THAT(Results("return os.clock()"), ElementsAre(c.expected)) << c.elapsed;
    }
    VYK::SetProcessClock(nullptr);
    // Without the fake clock the value cannot be predicted, so only its being a multiple of 1000
    // is checked.
    EXPECT_EQ(std::atoi(Results("return os.clock()")[0].c_str()) % 1000, 0);
}

TEST_F(OsLib, TimeFromDateTables) {
    // os.time reads the table as local time, so the zone is fixed to make the expected numbers
    // hold on any machine.
    ScopedEnv tz("TZ", "UTC");
    const struct {
        const char* table;
        std::string expected;
    } cases[] = {
        // Day, month and year alone give noon.
        {"{day = 1, month = 6, year = 2009}", "1243857600"},
        {"{day = '1', month = '6', year = '2009', hour = '0'}", "1243814400"},
        {"{day = 1, month = 1, year = 1970, hour = 0, min = 1, sec = 5}", "65"},
        // Beyond 2038 scripts get the low 32 bits.
        {"{day = 1, month = 1, year = 2040, hour = 0}", std::to_string(int32_t(uint32_t(2208988800u)))},
    };
    // The first two values differ by 43200 seconds, the 12 hours between the default noon and the
    // explicit hour 0; the second also shows that numeric strings are accepted. For 2040 the sum
    // 2208988800 wraps to 2208988800 - 4294967296 = -2085978496.
    for (const auto& c : cases)
        EXPECT_THAT(Results(std::string("return os.time(") + c.table + ")"), ElementsAre(c.expected)) << c.table;

    const struct {
        const char* call;
        const char* error;
    } errors[] = {
        {"os.time({month = 6, year = 2009})", "field `day' missing in date table"},
        {"os.time({day = 1, year = 2009})", "field `month' missing in date table"},
        {"os.time({day = 1, month = 6, year = 'soon'})", "field `year' missing in date table"},
        {"os.time(5)", "table expected, got number"},
    };
    // A call that raises comes back from Results as a single text holding the message. A year that
    // is not a number, such as 'soon', is reported as missing.
    for (const auto& e : errors) {
        const Texts r = Results(std::string("return ") + e.call);
        ASSERT_EQ(r.size(), 1u) << e.call;
        EXPECT_THAT(r[0], HasSubstr(e.error)) << e.call;
    }
    const int64_t before = int64_t(std::time(nullptr));
    const int64_t now = std::atoll(Results("return os.time()")[0].c_str());
    // The clock is read before the script runs, so the script's time cannot be smaller. The
    // earlier value is cut to 32 bits in the same way as the one scripts get.
    EXPECT_GE(now, int64_t(int32_t(uint32_t(before))));
}

TEST_F(OsLib, DatesAndTheirFormats) {
    ScopedEnv tz("TZ", "UTC");
    // 86400 is one day and 3661 is 1 h 1 min 1 s, hence 01:01:01 on the second of January. The
    // leading '!' asks for UTC.
    EXPECT_THAT(Results("return os.date('!%Y-%m-%d %H:%M:%S', 86400 + 3661)"), ElementsAre("1970-01-02 01:01:01"));
    EXPECT_THAT(Results("return os.date('%Y', 0), os.date('', 0), os.date('!', 0)"), ElementsAre("1970", "", ""));
    // The time is noon on Monday, 1 June 2009. wday counts from Sunday = 1, so Monday is 2, and
    // yday is 31 + 28 + 31 + 30 + 31 + 1 = 152.
    EXPECT_THAT(Results("local t = os.date('!*t', 1243857600) "
                        "return t.year, t.month, t.day, t.hour, t.min, t.sec, t.wday, t.yday, t.isdst"),
                ElementsAre("2009", "6", "1", "12", "0", "0", "2", "152", "false"));
    // -1 and no time both mean now.
    EXPECT_THAT(Results("return os.date('!%Y', -1) == os.date('!%Y')"), ElementsAre("true"));
    // This format has only 200 characters, fewer than the 255 accepted below, but expands to 100 *
    // 4 = 400. The limit therefore applies to the finished text.
    EXPECT_THAT(Results("return os.date(string.rep('%Y', 100), 0)")[0], HasSubstr("`date' format too long"));
    EXPECT_THAT(Results("return #os.date(string.rep('x', 255), 0)"), ElementsAre("255"));
    EXPECT_THAT(Results("return os.difftime(10, 3), os.difftime(5)"), ElementsAre("7", "5"));
}

TEST_F(OsLib, RemoveAndRenameThroughTheFileSystem) {
    dir.Write("old.txt", "x");
    // Lua evaluates the list from left to right, so both io.exists calls see the state after the
    // rename.
    EXPECT_THAT(Results("return os.rename('old.txt', 'new.txt'), io.exists('old.txt'), io.exists('new.txt')"),
                ElementsAre("true", "false", "true"));
    EXPECT_THAT(Results("return os.remove('new.txt'), io.exists('new.txt')"), ElementsAre("true", "false"));
    // 'new.txt' was removed just above and 'absent.txt' never existed. Both failures return nil
    // and a message instead of raising, and the message only has to be non-empty.
    for (const char* call : {"os.remove('new.txt')", "os.rename('absent.txt', 'b.txt')"}) {
        const Texts r = Results(std::string("return ") + call);
        ASSERT_EQ(r.size(), 2u) << call;
        EXPECT_EQ(r[0], "nil") << call;
        EXPECT_FALSE(r[1].empty()) << call;
    }
}

TEST_F(OsLib, ScriptsCannotChangeHowNumbersArePrinted) {
    // The name is copied because later setlocale calls may overwrite the string behind the
    // returned pointer. The locale belongs to the whole process, so it is put back at the end.
    const std::string original = std::setlocale(LC_ALL, nullptr);
    EXPECT_THAT(Results("return os.setlocale()"), ElementsAre(std::setlocale(LC_ALL, nullptr)));
    // For the numeric category any change away from "C" is refused with nil, while asking for "C"
    // itself succeeds.
    EXPECT_THAT(Results("return os.setlocale('C.UTF-8', 'numeric'), os.setlocale('C', 'numeric')"),
                ElementsAre("nil", "C"));
    // Setting all categories at once succeeds, yet LC_NUMERIC must still be "C" afterwards.
    // Otherwise the decimal separator could change when numbers are printed or parsed.
    EXPECT_NE(Results("return os.setlocale('C.UTF-8')")[0], "nil");
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_THAT(Results("return os.setlocale('C.UTF-8', 'ctype')"), ElementsAre("C.UTF-8"));
    EXPECT_THAT(Results("return os.setlocale('no-such-locale')"), ElementsAre("nil"));
    EXPECT_THAT(Results("return os.setlocale('C', 'everything')")[0], HasSubstr("invalid option 'everything'"));
    EXPECT_THAT(Results("return os.setlocale(5)")[0], HasSubstr("bad argument #1 to 'setlocale' (string expected)"));
    std::setlocale(LC_ALL, original.c_str());
}

TEST_F(OsLib, SmallFunctions) {
    ScopedEnv var("HOSTIO_TEST_VALUE", "forty-two");
    EXPECT_THAT(Results("return os.getenv('HOSTIO_TEST_VALUE'), os.getenv('HOSTIO_TEST_UNSET_VALUE')"),
                ElementsAre("forty-two", "nil"));
    EXPECT_THAT(Results("return select('#', os.sleep(0))"), ElementsAre("0"));
    EXPECT_THAT(Results("return os.tmpname()")[0], HasSubstr("`tmpname' not supported"));
    // The script gets the exit code itself, 3, and not the raw wait status, which would be 3 * 256
    // = 768.
    EXPECT_THAT(Results("return os.execute('exit 3'), os.execute('true')"), ElementsAre("3", "0"));
    EXPECT_THAT(Results("return os.execute()")[0], HasSubstr("string expected"));
}

TEST_F(OsLib, ExecCollectsLargeOutputWholeWithInputFed) {
    std::string input;
    // More than 100 KiB is beyond the usual 64 KiB pipe buffer, so feeding the input and
    // collecting the output cannot succeed by filling one buffer. The numbered lines make lost or
    // reordered parts show up.
    for (int i = 0; input.size() < 100 * 1024; ++i) input += "line " + std::to_string(i) + "\n";
    SetGlobal("Input", input);
    const std::string tmp = dir / "tmp";
    std::filesystem::create_directory(tmp);
    // TMPDIR points to a new, empty folder, so any temporary file left behind can be found at the
    // end.
    ScopedEnv tmpdir("TMPDIR", tmp);

    const Texts r = Results("return os.exec({command = 'cat', stdin = Input, wait = true})");
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0], "0");
    // EXPECT_TRUE is used instead of EXPECT_EQ so that a failure prints the size and not the whole
    // text.
    EXPECT_TRUE(r[1] == input) << "output of " << r[1].size() << " bytes";
    EXPECT_EQ(r[2], "");
    EXPECT_GT(std::atoi(r[3].c_str()), 0);
    // The input file had no name left once the child got it.
    EXPECT_TRUE(std::filesystem::is_empty(tmp));

    // Both streams at once, each far beyond a pipe's buffer, and the exit code.
    const Texts both = Results(
        "local code, out, err = os.exec({command = \"head -c 300000 /dev/zero | tr '\\\\0' o; "
        "head -c 200000 /dev/zero | tr '\\\\0' e >&2; exit 4\", wait = true}) "
        "return code, #out, #err, out:match('^o*$') ~= nil, err:match('^e*$') ~= nil");
    // The zero bytes are turned into 'o' on one stream and 'e' on the other. The two patterns then
    // prove that neither stream contains anything from the other, and the lengths that nothing was
    // lost.
    EXPECT_THAT(both, ElementsAre("4", "300000", "200000", "true", "true"));
    EXPECT_THAT(Results("local c, o, e = os.exec({command = 'printf out; printf err >&2', wait = true}) return c, o, e"),
                ElementsAre("0", "out", "err"));
}

// A program that cannot be started is a failed start whether or not the call waits: nothing runs,
// so nothing of the shell's reaches our standard error either.
TEST_F(OsLib, ExecReportsAMissingProgramAsAFailedStart) {
    const std::string script = dir / "script.sh";
    dir.Write("script.sh", "echo never");  // not executable
    const struct {
        std::string command;
        int error;
    } cases[] = {
        {"hostio-no-such-program --flag", ENOENT},
        {"  hostio-no-such-program", ENOENT},
        {script, EACCES},
        {dir / "missing/tool", ENOENT},
    };
    // The cases cover a name not on the search path, the same with leading blanks, a file without
    // execute permission (EACCES, not ENOENT) and a path in a folder that does not exist.
    for (const auto& c : cases) {
        for (const char* wait : {"true", "false"}) {
            testing::internal::CaptureStderr();
            const Texts r = Results("return os.exec({command = '" + c.command + "', wait = " + wait + "})");
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.command;
            // A failed start gives three results, 1, an empty text and the system's error message,
            // where a started program gives four, the last being its process id.
            EXPECT_THAT(r, ElementsAre("1", "", std::strerror(c.error))) << c.command << " wait " << wait;
        }
    }
    // Words the shell runs itself are never looked up as programs.
    EXPECT_EQ(Results("return os.exec({command = 'exit 4', wait = true})")[0], "4");
}

// os.exit ends the process with the code given, and the log it leaves is complete: the buffered
// line and the closing block.
TEST_F(OsLib, ExitClosesTheLogAndKeepsTheCode) {
    const std::string folder = dir / "exitlogs";
    // The statement runs in a child process, so os.exit does not end the test program. Codes 90
    // and 91 tell a log that could not be opened and an os.exit that returned from the expected 3.
    // _Exit runs no exit handlers.
    EXPECT_EXIT(
        {
            QAR::Debug::SetPeriodicWriteOut(false);  // only the exit may write the line out
            if (!QAR::InitDebug(folder.c_str(), "", "")) std::_Exit(90);
            QAR::LogWrite("last words before os.exit\n", false);
            (void)Results("os.exit(3)");
            std::_Exit(91);
        },
        testing::ExitedWithCode(3), "");
    std::string log;
    // The names of the log files are not assumed; the contents of everything in the folder are
    // joined and searched.
    for (const auto& e : std::filesystem::directory_iterator(folder)) log += dir.Read("exitlogs/" + e.path().filename().string());
    EXPECT_NE(log.find("last words before os.exit\n"), std::string::npos) << log;
    EXPECT_NE(log.find("*** Debug::Done()"), std::string::npos) << log;
}

TEST_F(OsLib, ExecWithoutWaitReturnsAtOnce) {
    const Texts r = Results("return os.exec({command = 'exit 0', wait = false})");
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0], "0");
    EXPECT_EQ(r[1], "");
    EXPECT_EQ(r[2], "");
    const pid_t pid = pid_t(std::atoi(r[3].c_str()));
    // waitpid gives 0 and negative ids a different meaning, a group of children or any child, so
    // the check must come before the call.
    ASSERT_GT(pid, 0);
    int status = 0;
    // The library may already have collected it; either way it ends.
    if (waitpid(pid, &status, 0) == pid) {
        EXPECT_TRUE(WIFEXITED(status));
    }
    // A plain string is accepted in place of a table and is taken as the command.
    EXPECT_EQ(Results("return os.exec('exit 0')")[0], "0");
}

TEST_F(OsLib, ExecArgumentErrors) {
    const struct {
        const char* args;
        const char* error;
    } cases[] = {
        {"{command = 'true', wait = 1}", "'wait' should be a boolean"},
        {"{command = {}}", "'command' string expected"},
        {"{}", "'command' string expected"},
        {"{command = 'true', stdin = {}}", "'stdin' should be a string"},
        {"{command = 'true', title = true}", "'title' should be a string"},
        {"{command = 'true', hidden = 1}", "'hidden' should be a boolean"},
        {"{command = 'true', minimized = 'yes'}", "'minimized' should be a boolean"},
        {"true", "table or string expected."},
        {"", "table or string expected."},
        {"''", "no command to execute."},
        {"{command = ''}", "no command to execute."},
    };
    // Types are checked strictly: 1 counts as true in Lua but is refused for 'wait' and 'hidden'.
    // An absent command gives the same error as one of the wrong type, while an empty command has
    // its own.
    for (const auto& c : cases) {
        const Texts r = Results(std::string("return os.exec(") + c.args + ")");
        ASSERT_EQ(r.size(), 1u) << c.args;
        EXPECT_THAT(r[0], HasSubstr(c.error)) << c.args;
        // The message carries the position of the calling script line, so a script author can find
        // the faulty call.
        EXPECT_THAT(r[0], HasSubstr("test:1:")) << c.args;
    }
    // Title and show state are accepted and have no effect here.
    EXPECT_THAT(Results("local c, o = os.exec({command = 'echo hi', title = 'T', hidden = true, minimized = false, "
                        "wait = true}) return c, o"),
                ElementsAre("0", "hi\n"));
}

}  // namespace
