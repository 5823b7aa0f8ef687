// Tests of the script profiler: call counts and times charged over an injected clock, recursion,
// tail calls and coroutines, the refusals of start and stop, the report's layout, and threads
// collected or states closed while a run is going on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Sys/sysProcess.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lprofiler.h"
#include "LuaTestSupport.h"
#include "support/MemoryFileSystem.h"

namespace {

// The fake counter runs at 1000 ticks per second, so one tick reads "1.000ms" in the report.
// work(n) moves it on by n inside the host function work; step moves it on at every reading.
int64_t g_now = 0;
int64_t g_step = 0;

int64_t FakeClock()
{
    const int64_t t = g_now;
    g_now += g_step;
    return t;
}

int Work(lua_State* L)
{
    g_now += luaL_checkinteger(L, 1);
    return 0;
}

const char kReportPath[] = "Write/profile.html";

// One row of a report table, as written.
struct Row {
    std::string name, percent, calls, max, avg, total;
};

struct Tables {
    std::vector<Row> local, total;
};

// Reads rows of the exact layout the report writes; parsing stops at the first mismatch.
class RowReader {
public:
    explicit RowReader(const std::string& text) : m_text(text) {}

    std::vector<Row> Rows()
    {
        std::vector<Row> rows;
        static const char kRowStart[] = "\t\t<tr>\n\t\t\t<td align = \"left\">\n";
        static const char kCell[] = "\t\t\t<td align = \"right\">\n\t\t\t";
        static const char kCellEnd[] = "\n\t\t\t</td>\n";
        while ((m_pos = m_text.find(kRowStart, m_pos)) != std::string::npos) {
            m_pos += sizeof(kRowStart) - 1;
            Row row;
            bool ok = Until(kCellEnd, row.name) && Take("\t\t\t<td align =\"right\">\n\t\t\t") &&
                      Until("%\n\t\t\t</td>\n", row.percent) && Take("\t\t\t<td align = \"right\">\n") &&
                      Until("\t\t\t</td>\n", row.calls) && Take(kCell) && Until(kCellEnd, row.max) && Take(kCell) &&
                      Until(kCellEnd, row.avg) && Take(kCell) && Until(kCellEnd, row.total) && Take("\t\t</tr>\n");
            if (!ok) break;
            rows.push_back(row);
        }
        return rows;
    }

private:
    bool Take(const char* literal)
    {
        if (m_text.compare(m_pos, strlen(literal), literal) != 0) return false;
        m_pos += strlen(literal);
        return true;
    }
    bool Until(const char* end, std::string& out)
    {
        const size_t stop = m_text.find(end, m_pos);
        if (stop == std::string::npos || m_text.find('\n', m_pos) < stop) return false;
        out = m_text.substr(m_pos, stop - m_pos);
        m_pos = stop + strlen(end);
        return true;
    }

    const std::string& m_text;
    size_t m_pos = 0;
};

std::vector<Row> ParseTable(const std::string& table) { return RowReader(table).Rows(); }

Tables ParseReport(const std::string& report)
{
    const size_t split = report.find("<a name = \"lua_total\">");
    Tables tables;
    tables.local = ParseTable(report.substr(0, split));
    if (split != std::string::npos) tables.total = ParseTable(report.substr(split));
    return tables;
}

const Row* FindRow(const std::vector<Row>& rows, const std::string& name)
{
    for (const Row& row : rows)
        if (row.name == name) return &row;
    return nullptr;
}

// processors() answers how many processors the calling thread may run on.
int Processors(lua_State* L)
{
    lua_pushinteger(L, Sys::AllowedProcessorCount());
    return 1;
}

int OpenProfiler(lua_State* L)
{
    lua_pushcfunction(L, luaopen_profiler);
    lua_call(L, 0, 0);
    lua_register(L, "work", Work);
    lua_register(L, "processors", Processors);
    return 0;
}

class Profiler : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_now = 1000000;
        g_step = 0;
        lprof_setclock(FakeClock, 1000);
        ASSERT_EQ(0, lua_cpcall(lua.L(), OpenProfiler, nullptr));
    }
    void TearDown() override { lprof_setclock(nullptr, 0); }

    std::string Report() { return root.fs->files[kReportPath]; }

    TestSupport::ScopedMemoryRoot root;
    LuaTest::LibState lua;
};

TEST_F(Profiler, OpensItsTable)
{
    EXPECT_EQ(lua.Run("return type(profiler.start), type(profiler.stop), profiler._NAME, profiler._VERSION, "
                      "profiler._DESCRIPTION, type(profiler._COPYRIGHT)"),
              "function,function,LuaProfiler,2.0,LuaProfiler is a time profiler designed to help finding "
              "bottlenecks on your Lua program.,string");
}

TEST_F(Profiler, StartAndStopAnswerForTheirState)
{
    const LuaTest::RunCase cases[] = {
        {"return profiler.stop()", "nil,the profiler is stopped already"},
        {"local a = profiler.start() local b = {profiler.stop()} return a, #b", "true,0"},
        {"profiler.start() profiler.stop() return profiler.stop()", "nil,the profiler is stopped already"},
        // A second start would drop records that the running frames still point at.
        {"profiler.start() local a, b = profiler.start() profiler.stop() return a, b",
         "nil,the profiler is running already"},
        {"profiler.start() profiler.stop() return profiler.start(), profiler.stop()", "true"},
        {"profiler.start() profiler.stop() return lprofT_mesure_function", "nil"},
    };
    LuaTest::ExpectRuns(lua, cases);
}

// Every field of the report for a run with no time in it: the head, the navigation, the zero grand
// total (shares of 0, not a division by zero), host functions as "C/C++ export", "NA" averages.
TEST_F(Profiler, ReportOfAnEmptyRunIsExact)
{
    ASSERT_EQ(lua.Run("profiler.start() profiler.stop()"), "");
    const std::string head =
        "\t<head>\n\t\t<style type=\"text/css\">\n\t\t\tbody { font-family: Tahoma; font-size: 9pt; "
        "background-color: white; } table { font-family: Tahoma; font-size: 9pt; text-align=\"center\"; "
        "border: 1px solid; border-collapse: collapse; border-color: #333; } td { border: 1px solid;  "
        "border-color: #333;} th{ font-size: 11 pt; background-color: #EEEEEE; border-color: #333; "
        "}th.alleft { text-align=\"left\"; }</style>\n\t</head>\n";
    ASSERT_EQ(head.size(), 408u);
    const std::string nav =
        "<a href = \"#C\" >C functions  </a> <br/> <a href = \"#lua_local\" >lua script:local time  </a> "
        "<br/> <a href = \"#lua_total\" >lua script:total time</a><br/>";
    auto tableHead = [](const std::string& title) {
        return "\t<table width=\"100%\" border=\"1\" cellpadding=\"2\">\n\t\t<tr>\n"
               "\t\t\t<th style=\"width:35%\" class=\"alleft\" rowspan=\"2\">Script Function Name\n\t\t\t</th>\n"
               "<th style=\"width:10%\" rowspan=\"2\">Percent\n\t\t\t</th>\n"
               "<th style=\"width:10%\" rowspan=\"2\">Function calls\n\t\t\t</th>\n"
               "<th colspan=\"4\">" +
               title +
               "\n\t\t\t</th>\n\t\t<tr>\n"
               "\t\t\t<th style=\"width:15%\">Max\n\t\t\t</th>\n"
               "\t\t\t<th style=\"width:15%\">Avg\n\t\t\t</th>\n"
               "\t\t\t<th style=\"width:15%\">Total\n\t\t\t</th>\n\t\t</tr>\n";
    };
    const std::string zero = "\t\t\t<td align = \"right\">\n\t\t\t0.000ns\n\t\t\t</td>\n";
    auto row = [&](const std::string& name, int calls) {
        return "\t\t<tr>\n\t\t\t<td align = \"left\">\n" + name +
               "\n\t\t\t</td>\n\t\t\t<td align =\"right\">\n\t\t\t 0%\n\t\t\t</td>\n"
               "\t\t\t<td align = \"right\">\n" +
               std::to_string(calls) + "\t\t\t</td>\n" + zero +
               (calls == 0 ? "\t\t\t<td align = \"right\">\n\t\t\tNA\n\t\t\t</td>\n" : zero) + zero + "\t\t</tr>\n";
    };
    // Map order: the host functions' keys, then the main chunk's (its source followed by "?").
    const std::string rows = row("start - C/C++ export", 1) + row("stop - C/C++ export", 1) +
                             row("unknown name - =t(0)", 0);
    const std::string tableEnd = "\t\t<pr/>\n\t</table>\n";
    const std::string expected = head + nav + "<a name = \"lua_local\"></a><br/>" + "Total profiled time :" + zero +
                                 "<br/>" + tableHead("Local time") + rows + tableEnd + "<br/><hr/><br/>\n" + nav +
                                 "<a name = \"lua_total\"></a><br/>" + tableHead("Total time") + rows + tableEnd +
                                 "<br/><hr/><br/>\n";
    EXPECT_EQ(Report(), expected);
}

// Local and total times over the fake clock. work(n) spends n ticks in itself; with a step of 1
// every accounting event charges one tick.
TEST_F(Profiler, CountsCallsAndChargesRecursionOnce)
{
    struct Expect {
        const char* name;
        const char* calls;
        const char* localMax;
        const char* localAvg;
        const char* local;
        const char* totalMax;
        const char* total;
    };
    const struct {
        const char* label;
        int64_t step;
        const char* script;
        std::vector<Expect> rows;
    } cases[] = {
        {"recursion, time in a host function", 0,
         "local function rec(n) work(1) if n > 1 then rec(n - 1) end end\n"
         "profiler.start() rec(10) profiler.stop()",
         {{"rec - =t(1)", "10", "0.000ns", "0.000ns", "0.000ns", "10.000ms", "10.000ms"},
          {"work - C/C++ export", "10", "1.000ms", "1.000ms", "10.000ms", "1.000ms", "10.000ms"}}},
        // Each level gets the call event of its callee and its own return: 2 ticks, 1 for the
        // innermost; the total of the outermost activation holds all 19, counted once.
        {"recursion, one tick per event", 1,
         "local function rec(n) if n > 1 then rec(n - 1) end end\n"
         "profiler.start() rec(10) profiler.stop()",
         {{"rec - =t(1)", "10", "2.000ms", "1.000ms", "19.000ms", "19.000ms", "19.000ms"}}},
        // Tail calls: the frames a tail call replaced return through tail-return events.
        {"tail calls, one tick per event", 1,
         "local function tr(n) if n > 1 then return tr(n - 1) end return 0 end\n"
         "profiler.start() tr(10) profiler.stop()",
         {{"tr - =t(1)", "10", "2.000ms", "1.000ms", "19.000ms", "19.000ms", "19.000ms"}}},
        {"separate calls", 0,
         "local function f(n) work(n) end\n"
         "profiler.start() f(3) f(5) profiler.stop()",
         {{"f - =t(1)", "2", "0.000ns", "0.000ns", "0.000ns", "5.000ms", "8.000ms"},
          {"work - C/C++ export", "2", "5.000ms", "4.000ms", "8.000ms", "5.000ms", "8.000ms"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        g_step = c.step;
        ASSERT_EQ(lua.Run(c.script), "");
        const Tables tables = ParseReport(Report());
        for (const Expect& e : c.rows) {
            SCOPED_TRACE(e.name);
            const Row* local = FindRow(tables.local, e.name);
            const Row* total = FindRow(tables.total, e.name);
            ASSERT_TRUE(local && total);
            EXPECT_EQ(local->calls, e.calls);
            EXPECT_EQ(local->max, e.localMax);
            EXPECT_EQ(local->avg, e.localAvg);
            EXPECT_EQ(local->total, e.local);
            EXPECT_EQ(total->max, e.totalMax);
            EXPECT_EQ(total->total, e.total);
        }
        g_step = 0;
    }
}

// Activations that an error unwound get no return events; the time after the protected call still
// goes to the caller, and the failed function keeps only what it spent.
TEST_F(Profiler, ChargesTimeAfterACaughtErrorToTheRightFunctions)
{
    ASSERT_EQ(lua.Run("local function fails() work(2) error('x') end\n"
                      "local function caller() pcall(fails) work(3) end\n"
                      "local function deep(n) if n > 0 then deep(n - 1) else error('y') end end\n"
                      "local function again() pcall(deep, 5) work(4) end\n"
                      "profiler.start() caller() again() profiler.stop()"),
              "");
    const Tables tables = ParseReport(Report());
    const struct {
        const char* name;
        const char* calls;
        const char* total;
    } rows[] = {
        {"unknown name - =t(1)", "1", "2.000ms"},  // fails, called by pcall
        {"caller - =t(2)", "1", "5.000ms"},
        {"pcall - C/C++ export", "2", "2.000ms"},
        {"unknown name - =t(3)", "6", "0.000ns"},  // deep, first called by pcall
        {"again - =t(4)", "1", "4.000ms"},
        {"work - C/C++ export", "3", "9.000ms"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const Row* total = FindRow(tables.total, r.name);
        ASSERT_NE(total, nullptr);
        EXPECT_EQ(total->calls, r.calls);
        EXPECT_EQ(total->total, r.total);
    }
}

TEST_F(Profiler, OrdersRowsAndComputesShares)
{
    ASSERT_EQ(lua.Run("local function a() work(1) end\nlocal function b() work(3) a() end\n"
                      "profiler.start() b() a() profiler.stop()"),
              "");
    const std::string report = Report();
    EXPECT_NE(report.find("Total profiled time :\t\t\t<td align = \"right\">\n\t\t\t5.000ms\n\t\t\t</td>\n<br/>"),
              std::string::npos);
    const Tables tables = ParseReport(report);
    ASSERT_GE(tables.local.size(), 3u);
    // All time is local to work; by total time the caller b leads the table after the main chunk.
    EXPECT_EQ(tables.local[0].name, "work - C/C++ export");
    EXPECT_EQ(tables.local[0].percent, "100");
    EXPECT_EQ(tables.local[1].percent, " 0");
    const Row* b = FindRow(tables.total, "b - =t(2)");
    const Row* a = FindRow(tables.total, "a - =t(1)");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->percent, "80");  // 4 of 5 ticks
    EXPECT_EQ(a->percent, "40");  // 1 + 1 of 5
    EXPECT_EQ(a->calls, "2");
    EXPECT_LT(b, a);
}

// Time spent inside a coroutine is charged to the coroutine's functions, not to resume or to the
// functions of the resuming thread; values still pass through resume and yield.
TEST_F(Profiler, FollowsCoroutines)
{
    EXPECT_EQ(lua.Run("local function inner(x) work(5) local y = coroutine.yield(x + 1) work(7) return y * 2 end\n"
                      "local function body(x) return (inner(x)) end\n"
                      "local function run()\n"
                      "  local co = coroutine.create(body)\n"
                      "  local ok1, v1 = coroutine.resume(co, 10)\n"
                      "  work(1)\n"
                      "  local ok2, v2 = coroutine.resume(co, 4)\n"
                      "  return ok1, v1, ok2, v2, coroutine.status(co)\n"
                      "end\n"
                      "profiler.start() local r = {run()} profiler.stop() return unpack(r)"),
              "true,11,true,8,dead");
    const Tables tables = ParseReport(Report());
    const struct {
        const char* name;
        const char* calls;
        const char* local;
        const char* total;
    } rows[] = {
        {"inner - =t(1)", "1", "0.000ns", "12.000ms"},
        // Called by resume, a host function: the debug interface has no name for it.
        {"unknown name - =t(2)", "1", "0.000ns", "12.000ms"},
        {"resume - C/C++ export", "2", "0.000ns", "0.000ns"},
        {"yield - C/C++ export", "1", "0.000ns", "0.000ns"},
        {"run - =t(3)", "1", "0.000ns", "1.000ms"},
        {"work - C/C++ export", "3", "13.000ms", "13.000ms"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const Row* local = FindRow(tables.local, r.name);
        const Row* total = FindRow(tables.total, r.name);
        ASSERT_TRUE(local && total);
        EXPECT_EQ(local->calls, r.calls);
        EXPECT_EQ(local->total, r.local);
        EXPECT_EQ(total->total, r.total);
    }
}

TEST_F(Profiler, CoroutineFunctionsKeepTheirErrors)
{
    ASSERT_EQ(lua.Run("profiler.start() profiler.stop()"), "");
    const LuaTest::RunCase cases[] = {
        {"return pcall(coroutine.create, print)",
         "false,bad argument #1 to '?' (Lua function expected)"},
        {"return pcall(coroutine.resume, 42)", "false,bad argument #1 to '?' (coroutine expected)"},
        {"local co = coroutine.create(function() end) coroutine.resume(co) return coroutine.resume(co)",
         "false,cannot resume dead coroutine"},
        {"return coroutine.resume(coroutine.create(function() error('boom', 0) end))", "false,boom"},
        {"return pcall(coroutine.yield, 1)", "false,attempt to yield across metamethod/C-call boundary"},
    };
    LuaTest::ExpectRuns(lua, cases);
}

// Threads with records stay alive until stop, so a collected coroutine's address cannot come back
// as another thread that would inherit its frames; stop lets them go.
TEST_F(Profiler, KeepsProfiledCoroutinesAliveUntilStop)
{
    EXPECT_EQ(lua.Run("local weak = setmetatable({}, {__mode = 'k'})\n"
                      "local function body() work(1) coroutine.yield() end\n"
                      "local function spawn()\n"
                      "  for i = 1, 50 do\n"
                      "    local co = coroutine.create(body) weak[co] = true coroutine.resume(co)\n"
                      "    collectgarbage('collect')\n"
                      "  end\n"
                      "end\n"
                      "profiler.start() spawn()\n"
                      "local during = 0 for _ in pairs(weak) do during = during + 1 end\n"
                      "profiler.stop()\n"
                      "collectgarbage('collect')\n"
                      "local after = 0 for _ in pairs(weak) do after = after + 1 end\n"
                      "return during, after"),
              "50,0");
    const Tables tables = ParseReport(Report());
    const Row* body = FindRow(tables.local, "unknown name - =t(2)");
    const Row* work = FindRow(tables.local, "work - C/C++ export");
    ASSERT_TRUE(body && work);
    EXPECT_EQ(body->calls, "50");
    EXPECT_EQ(work->calls, "50");
    EXPECT_EQ(work->total, "50.000ms");
}

TEST_F(Profiler, KeepsLongNamesWhole)
{
    const std::string name(700, 'n');
    ASSERT_EQ(lua.Run("function " + name + "() work(2) end\nprofiler.start() " + name + "() profiler.stop()"), "");
    const Tables tables = ParseReport(Report());
    const Row* row = FindRow(tables.local, name + " - =t(1)");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->total, "0.000ns");
    EXPECT_EQ(row->calls, "1");
}

TEST_F(Profiler, TimeCellsUseTheLargestWholeUnit)
{
    lprof_setclock(FakeClock, 1000000000);
    const struct {
        int ticks;
        const char* text;
    } cases[] = {
        {999, "999.000ns"}, {1500, "1.500us"}, {2500000, "2.500ms"}, {1000000000, "1.000s"}, {2000000000, "2.000s"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(lua.Run("profiler.start() work(" + std::to_string(c.ticks) + ") profiler.stop()"), "");
        const Tables tables = ParseReport(Report());
        const Row* work = FindRow(tables.local, "work - C/C++ export");
        ASSERT_NE(work, nullptr);
        EXPECT_EQ(work->total, c.text) << c.ticks;
    }
}

TEST_F(Profiler, EachReportReplacesTheLastAndFailuresAreQuiet)
{
    ASSERT_EQ(lua.Run("profiler.start() work(9) profiler.stop()"), "");
    EXPECT_NE(Report().find("9.000ms"), std::string::npos);
    ASSERT_EQ(lua.Run("profiler.start() work(4) profiler.stop()"), "");
    EXPECT_EQ(Report().find("9.000ms"), std::string::npos);
    EXPECT_NE(Report().find("4.000ms"), std::string::npos);

    root.fs->unreadable[kReportPath] = true;
    EXPECT_EQ(lua.Run("profiler.start() work(6) return select('#', profiler.stop())"), "0");
    EXPECT_EQ(Report().find("6.000ms"), std::string::npos);
}

// A state closed in the middle of a run ends the run: its threads are freed with it, and the next
// state may start the profiler again.
TEST_F(Profiler, ClosingTheStateEndsTheRun)
{
    {
        LuaTest::LibState other;
        ASSERT_EQ(0, lua_cpcall(other.L(), OpenProfiler, nullptr));
        EXPECT_EQ(other.Run("profiler.start() local co = coroutine.create(function() coroutine.yield() end) "
                            "coroutine.resume(co)"),
                  "");
        // The run belongs to the other state: this one is told so.
        EXPECT_EQ(lua.Run("return profiler.stop()"), "nil,the profiler runs in another script state");
    }
    EXPECT_EQ(lua.Run("return profiler.start(), profiler.stop()"), "true");
    EXPECT_NE(Report().find("start - C/C++ export"), std::string::npos);
}

// A run keeps the thread that started it on one processor, so all its clock readings come from the
// same one, and gives the thread its processors back when it ends: at stop, or when its state
// closes. On a thread of its own, so a failure leaves the test program's threads as they were.
TEST_F(Profiler, ARunHoldsItsThreadOnOneProcessor)
{
    std::thread([this] {
        const std::string allowed = std::to_string(Sys::AllowedProcessorCount());
        EXPECT_EQ(lua.Run("profiler.start() local during = processors() profiler.stop() "
                          "return during, processors()"),
                  "1," + allowed);
        {
            LuaTest::LibState other;
            ASSERT_EQ(0, lua_cpcall(other.L(), OpenProfiler, nullptr));
            EXPECT_EQ(other.Run("profiler.start() return processors()"), "1");
        }
        EXPECT_EQ(std::to_string(Sys::AllowedProcessorCount()), allowed);
    }).join();
}

}  // namespace
