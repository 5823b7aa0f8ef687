// Script profiler: the profiler table (start, stop), the debug hook that charges time to
// function records, the coroutine functions that follow threads, and the HTML report.
#include "lprofiler.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Sys/sysProcess.h"
#include "Platform/Sys/sysThread.h"
#include "QAR/fsBlockStream.h"
#include "QAR/fsFileSystem.h"
#include "lauxlib.h"
#include "ldblapi.h"
#include "lstate.h"

namespace {

// One function as the profiler knows it. Times are in counter ticks.
struct FunctionRecord {
    std::string source;  // as the debug interface reports it ("=[C]" for host functions)
    std::string name;    // the name the function was first seen under
    int32_t line = 0;    // first line of the definition, -1 for host functions
    int64_t totalTime = 0;  // outermost activations only, so recursion is not counted twice
    int64_t localTime = 0;
    int64_t maxLocal = 0;
    int64_t maxTotal = 0;
    int32_t calls = 0;
};

struct Frame {
    FunctionRecord* record;
    int64_t totalTime;
    int64_t localTime;
};

// The profiler's view of one script thread: its active functions, outermost first, and how many
// frames of each record the stack holds.
struct ThreadRecord {
    std::vector<Frame> stack;
    std::unordered_map<FunctionRecord*, int32_t> recursion;
};

int64_t MonotonicClock() { return int64_t(Sys::MonotonicNs()); }

// All profiler state is process-wide: scripts run on one operating-system thread at a time.
struct Profiler {
    bool running = false;
    int64_t lastStamp = 0;
    // Outer key: source, plus the name for main chunks and host functions; inner key: first line.
    // Records are reached by pointer from frames: map nodes never move.
    std::map<std::string, std::map<int32_t, FunctionRecord>> functions;
    std::map<lua_State*, ThreadRecord> threads;
    // The script state a run belongs to; threads of other states are not followed.
    global_State* owner = nullptr;
    // Counts runs, so the close guard of a finished run cannot end a later one.
    uint32_t runId = 0;
    lprof_Clock clock = MonotonicClock;
    int64_t frequency = int64_t(Sys::kCounterFrequency);
    // The processors the profiled thread had before start pinned it to one, given back at stop.
    Sys::ThreadProcessors processors;
};

Profiler g_profiler;

constexpr int kHookMask = LUA_MASKCALL | LUA_MASKRET;

// Registry key of the anchor table: every thread with a record sits in it until stop, so no
// record ever names a collected thread (whose address a new thread could take).
char g_anchorKey;

// Calibration chunk run at start; its text is also its chunk name.
const char kCalibrationChunk[] =
    "function lprofT_mesure_function() local f = function() end for i = 1, 100000 do f() end end "
    "lprofT_mesure_function() lprofT_mesure_function = nil";

int64_t Now() { return g_profiler.clock(); }

// Every accounting event charges the time since the previous one and restamps afterwards, so the
// profiler's own work is charged to nobody.
int64_t Elapsed() { return Now() - g_profiler.lastStamp; }
void Restamp() { g_profiler.lastStamp = Now(); }

bool Follows(lua_State* L) { return g_profiler.running && G(L) == g_profiler.owner; }

FunctionRecord* FindFunction(const char* source, const char* name, int32_t line)
{
    std::string key = source ? source : "";
    if (line <= 0) key += name ? name : "?";
    std::map<int32_t, FunctionRecord>& byLine = g_profiler.functions[key];
    auto it = byLine.find(line);
    if (it == byLine.end()) {
        FunctionRecord record;
        record.source = source ? source : "";
        record.name = name ? name : "unknown name";
        record.line = line;
        it = byLine.emplace(line, std::move(record)).first;
    }
    return &it->second;
}

// Puts thread T in the anchor table. T is L itself (threadIndex 0) or the value at threadIndex
// on L's stack.
void Anchor(lua_State* L, int threadIndex)
{
    lua_pushlightuserdata(L, &g_anchorKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) {
        if (threadIndex == 0) lua_pushthread(L);
        else lua_pushvalue(L, threadIndex);
        lua_pushboolean(L, 1);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
}

// The record of thread T (see Anchor for L and threadIndex). A thread seen for the first time gets
// one frame per function active on it, outermost first, without adding calls; a lookup for a call
// event starts at level 1, because the called function gets its own frame afterwards.
ThreadRecord& FindThread(lua_State* L, lua_State* T, int threadIndex, bool fromCall)
{
    auto it = g_profiler.threads.find(T);
    if (it != g_profiler.threads.end()) return it->second;
    Anchor(L, threadIndex);
    ThreadRecord& thread = g_profiler.threads[T];
    lua_Debug ar;
    int level = fromCall ? 1 : 0;
    while (lua_getstack(T, level, &ar)) level++;
    while (--level >= (fromCall ? 1 : 0)) {
        lua_getstack(T, level, &ar);
        lua_getinfo(T, "nS", &ar);
        FunctionRecord* record = FindFunction(ar.source, ar.name, ar.linedefined);
        thread.stack.push_back(Frame{record, 0, 0});
        thread.recursion[record]++;
    }
    return thread;
}

void ReturnTop(ThreadRecord& thread, int64_t elapsed);

// Call levels of a thread as lua_getstack counts them: one per activation and one per activation
// that a tail call replaced (each of those still ends with a tail-return event).
int CallLevels(lua_State* T)
{
    int levels = 0;
    for (CallInfo* ci = T->ci; ci > T->base_ci; ci--) {
        levels++;
        if (f_isLua(ci)) levels += ci->tailcalls;
    }
    return levels;
}

// An error caught by a protected call unwinds activations without return events. Their frames are
// closed here, before the next event of the thread is accounted, so that later time goes to the
// functions that really run and the unwound ones keep what they had.
ThreadRecord& Unwind(ThreadRecord& thread, int levels)
{
    while (int(thread.stack.size()) > levels) ReturnTop(thread, 0);
    return thread;
}

void AccountCall(lua_State* L, const char* source, const char* name, int32_t line)
{
    const int64_t elapsed = Elapsed();
    // The called function already has its activation; its frame is pushed below.
    ThreadRecord& thread = Unwind(FindThread(L, L, 0, true), CallLevels(L) - 1);
    FunctionRecord* record = FindFunction(source, name, line);
    thread.stack.push_back(Frame{record, 0, 0});
    thread.recursion[record]++;
    if (thread.stack.size() >= 2) {
        Frame& caller = thread.stack[thread.stack.size() - 2];
        caller.localTime += elapsed;
        caller.totalTime += elapsed;
    }
    record->calls++;
    Restamp();
}

void ReturnTop(ThreadRecord& thread, int64_t elapsed)
{
    if (thread.stack.empty()) return;
    Frame top = thread.stack.back();
    top.localTime += elapsed;
    top.totalTime += elapsed;
    FunctionRecord* record = top.record;
    record->maxLocal = std::max(record->maxLocal, top.localTime);
    record->localTime += top.localTime;
    int32_t& depth = thread.recursion[record];
    if (depth <= 1) {  // the outermost activation on this thread
        record->maxTotal = std::max(record->maxTotal, top.totalTime);
        record->totalTime += top.totalTime;
    }
    depth--;
    thread.stack.pop_back();
    if (!thread.stack.empty()) thread.stack.back().totalTime += top.totalTime;
}

// Charges the elapsed time to the top frame of a thread (a yield, or the resuming side of a resume).
void ChargeTop(ThreadRecord& thread, int64_t elapsed)
{
    if (thread.stack.empty()) return;
    thread.stack.back().localTime += elapsed;
    thread.stack.back().totalTime += elapsed;
}

void Hook(lua_State* L, lua_Debug* ar)
{
    if (!Follows(L)) {
        lua_sethook(L, nullptr, 0, 0);
        return;
    }
    if (ar->event == LUA_HOOKCALL) {
        lua_getinfo(L, "nS", ar);
        AccountCall(L, ar->source, ar->name, ar->linedefined);
    } else if (ar->event == LUA_HOOKRET || ar->event == LUA_HOOKTAILRET) {
        const int64_t elapsed = Elapsed();
        ReturnTop(Unwind(FindThread(L, L, 0, false), CallLevels(L)), elapsed);
        Restamp();
    }
}

// Resume observer: the arguments sit on the coroutine (index 1 of L), which is about to run.
void AccountResume(lua_State* L, lua_State* co)
{
    if (!Follows(L)) return;
    const int64_t elapsed = Elapsed();
    ChargeTop(Unwind(FindThread(L, L, 0, false), CallLevels(L)), elapsed);
    Unwind(FindThread(L, co, 1, false), CallLevels(co));
    Restamp();
}

// Accounts returns until every thread's stack is empty, unhooks the threads and forgets them.
void CloseThreads()
{
    for (auto& [thread, record] : g_profiler.threads) {
        while (!record.stack.empty()) {
            const int64_t elapsed = Elapsed();
            ReturnTop(record, elapsed);
            Restamp();
        }
        lua_sethook(thread, nullptr, 0, 0);
    }
    g_profiler.threads.clear();
}

// ---- the coroutine functions of a profiled run ----

int ProfCreate(lua_State* L)
{
    lua_State* NL = lua_newthread(L);
    luaL_argcheck(L, lua_isfunction(L, 1) && !lua_iscfunction(L, 1), 1, "Lua function expected");
    lua_pushvalue(L, 1);
    lua_xmove(L, NL, 1);
    lua_sethook(NL, Hook, kHookMask, 0);
    return 1;
}

int ProfResume(lua_State* L)
{
    lua_State* co = lua_tothread(L, 1);
    luaL_argcheck(L, co, 1, "coroutine expected");
    lua_sethook(co, Hook, kHookMask, 0);
    return luaB_coresume_observed(L, AccountResume);
}

int ProfYield(lua_State* L)
{
    if (Follows(L)) {
        const int64_t elapsed = Elapsed();
        ChargeTop(Unwind(FindThread(L, L, 0, false), CallLevels(L)), elapsed);
        Restamp();
    }
    return lua_yield(L, lua_gettop(L));
}

void ReplaceCoroutineFunctions(lua_State* L)
{
    lua_getglobal(L, LUA_COLIBNAME);
    if (lua_istable(L, -1)) {
        const luaL_Reg replacements[] = {{"create", ProfCreate}, {"resume", ProfResume}, {"yield", ProfYield}};
        for (const luaL_Reg& r : replacements) {
            lua_pushcfunction(L, r.func);
            lua_setfield(L, -2, r.name);
        }
    }
    lua_pop(L, 1);
}

// ---- the processor of a run ----

// Every counter reading of a run comes from one processor: the thread that starts the run is bound
// to its first processor until the run ends.
void PinToOneProcessor() { g_profiler.processors = Sys::PinThreadToFirstProcessor(); }

void ReleaseProcessor()
{
    Sys::RestoreThreadProcessors(g_profiler.processors);
    g_profiler.processors = {};
}

// ---- the run's anchor table and close guard ----

// Finaliser of the close guard. The guard lives in the anchor table, so it is collected only when
// stop has dropped the table or when its script state closes: in the second case the run ends here,
// without a report, and its records let go of the threads that are being freed.
int CloseGuard(lua_State* L)
{
    const uint32_t* runId = static_cast<const uint32_t*>(lua_touserdata(L, 1));
    if (runId && g_profiler.running && *runId == g_profiler.runId) {
        g_profiler.running = false;
        g_profiler.threads.clear();
        g_profiler.owner = nullptr;
        ReleaseProcessor();
    }
    return 0;
}

void CreateAnchors(lua_State* L)
{
    lua_pushlightuserdata(L, &g_anchorKey);
    lua_createtable(L, 0, 4);
    uint32_t* runId = static_cast<uint32_t*>(lua_newuserdata(L, sizeof(uint32_t)));
    *runId = g_profiler.runId;
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, CloseGuard);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_rawseti(L, -2, 1);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

void ReleaseAnchors(lua_State* L)
{
    lua_pushlightuserdata(L, &g_anchorKey);
    lua_pushnil(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// ---- the report ----

struct ReportRow {
    std::string name;
    int64_t maxLocal;
    int64_t maxTotal;
    int64_t localTime;
    int64_t totalTime;
    int32_t calls;
};

const char kHtmlHead[] =
    "\t<head>\n\t\t<style type=\"text/css\">\n\t\t\tbody { font-family: Tahoma; font-size: 9pt; "
    "background-color: white; } table { font-family: Tahoma; font-size: 9pt; text-align=\"center\"; "
    "border: 1px solid; border-collapse: collapse; border-color: #333; } td { border: 1px solid;  "
    "border-color: #333;} th{ font-size: 11 pt; background-color: #EEEEEE; border-color: #333; "
    "}th.alleft { text-align=\"left\"; }</style>\n\t</head>\n";

const char kNavigation[] =
    "<a href = \"#C\" >C functions  </a> <br/> <a href = \"#lua_local\" >lua script:local time  </a> "
    "<br/> <a href = \"#lua_total\" >lua script:total time</a><br/>";

const char kRule[] = "<br/><hr/><br/>\n";

// A counter difference as seconds, milli-, micro- or nanoseconds with three decimals: the largest
// unit in which it is at least 1. Scaling before dividing keeps whole units whole (1 ms of a
// millisecond counter reads 1.000ms, not 1000.000us).
void AppendTime(std::string& out, int64_t ticks)
{
    static const struct {
        long double scale;
        const char* unit;
    } kUnits[] = {{1.0L, "s"}, {1e3L, "ms"}, {1e6L, "us"}, {1e9L, "ns"}};
    const long double frequency = static_cast<long double>(g_profiler.frequency);
    long double value = 0;
    const char* unit = "";
    for (const auto& u : kUnits) {
        value = static_cast<long double>(ticks) * u.scale / frequency;
        unit = u.unit;
        if (value >= 1) break;
    }
    char text[128];
    const auto result = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, 3);
    out.append(text, result.ptr);
    out += unit;
}

void AppendTimeCell(std::string& out, int64_t ticks)
{
    out += "\t\t\t<td align = \"right\">\n\t\t\t";
    AppendTime(out, ticks);
    out += "\n\t\t\t</td>\n";
}

void AppendTableHead(std::string& out, const char* title)
{
    out += "\t<table width=\"100%\" border=\"1\" cellpadding=\"2\">\n";
    out += "\t\t<tr>\n";
    out += "\t\t\t<th style=\"width:35%\" class=\"alleft\" rowspan=\"2\">Script Function Name\n\t\t\t</th>\n";
    out += "<th style=\"width:10%\" rowspan=\"2\">Percent\n\t\t\t</th>\n";
    out += "<th style=\"width:10%\" rowspan=\"2\">Function calls\n\t\t\t</th>\n";
    out += "<th colspan=\"4\">";
    out += title;
    out += "\n\t\t\t</th>\n";
    out += "\t\t<tr>\n";
    out += "\t\t\t<th style=\"width:15%\">Max\n\t\t\t</th>\n";
    out += "\t\t\t<th style=\"width:15%\">Avg\n\t\t\t</th>\n";
    out += "\t\t\t<th style=\"width:15%\">Total\n\t\t\t</th>\n";
    out += "\t\t</tr>\n";
}

void AppendRow(std::string& out, const ReportRow& row, bool totalMode, int64_t grandTotal)
{
    const int64_t time = totalMode ? row.totalTime : row.localTime;
    out += "\t\t<tr>\n";
    out += "\t\t\t<td align = \"left\">\n";
    std::string name = row.name;
    const size_t host = name.find("=[C]");
    if (host != std::string::npos) name.replace(host, 4, "C/C++ export");
    out += name;
    out += "\n\t\t\t</td>\n";
    out += "\t\t\t<td align =\"right\">\n";
    // Nothing profiled yet: every share is 0, not a division by zero.
    const long long percent = grandTotal != 0 ? static_cast<long long>(time * 100 / grandTotal) : 0;
    char text[64];
    snprintf(text, sizeof(text), "\t\t\t%2lld%%\n", percent);
    out += text;
    out += "\t\t\t</td>\n";
    out += "\t\t\t<td align = \"right\">\n";
    snprintf(text, sizeof(text), "%d", int(row.calls));
    out += text;
    out += "\t\t\t</td>\n";
    AppendTimeCell(out, totalMode ? row.maxTotal : row.maxLocal);
    if (row.calls == 0) out += "\t\t\t<td align = \"right\">\n\t\t\tNA\n\t\t\t</td>\n";
    else AppendTimeCell(out, time / row.calls);
    AppendTimeCell(out, time);
    out += "\t\t</tr>\n";
}

void AppendTable(std::string& out, const std::vector<ReportRow>& rows, const char* title, bool totalMode,
                 int64_t grandTotal)
{
    AppendTableHead(out, title);
    for (const ReportRow& row : rows) AppendRow(out, row, totalMode, grandTotal);
    out += "\t\t<pr/>\n";
    out += "\t</table>\n";
}

// Every function record as a report row; the grand total is the sum of local times.
std::vector<ReportRow> CollectRows(int64_t& grandTotal)
{
    std::vector<ReportRow> rows;
    grandTotal = 0;
    for (const auto& [key, byLine] : g_profiler.functions) {
        for (const auto& [line, record] : byLine) {
            // Names of any length are kept whole.
            std::string name = record.name + " - " + record.source;
            if (record.line != -1) name += "(" + std::to_string(record.line) + ")";
            rows.push_back(ReportRow{std::move(name), record.maxLocal, record.maxTotal, record.localTime,
                                     record.totalTime, record.calls});
            grandTotal += record.localTime;
        }
    }
    return rows;
}

bool ByLocalTime(const ReportRow& a, const ReportRow& b) { return a.localTime > b.localTime; }
bool ByTotalTime(const ReportRow& a, const ReportRow& b) { return a.totalTime > b.totalTime; }

std::string BuildReport()
{
    int64_t grandTotal = 0;
    std::vector<ReportRow> rows = CollectRows(grandTotal);
    std::string out = kHtmlHead;
    std::stable_sort(rows.begin(), rows.end(), ByLocalTime);
    out += kNavigation;
    out += "<a name = \"lua_local\"></a><br/>";
    out += "Total profiled time :";
    AppendTimeCell(out, grandTotal);
    out += "<br/>";
    AppendTable(out, rows, "Local time", false, grandTotal);
    out += kRule;
    std::stable_sort(rows.begin(), rows.end(), ByTotalTime);
    out += kNavigation;
    out += "<a name = \"lua_total\"></a><br/>";
    AppendTable(out, rows, "Total time", true, grandTotal);
    out += kRule;
    return out;
}

// A CSV field: quoted when it holds a separator, a quote or a line break, quotes doubled.
void AppendCsvField(std::string& out, const std::string& field)
{
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// The rows of one HTML table as CSV lines with its columns.
void AppendCsvTable(std::string& out, const std::vector<ReportRow>& rows, const char* title, bool totalMode,
                    int64_t grandTotal)
{
    out += title;
    out += "\nScript Function Name,Percent,Function calls,Max,Avg,Total\n";
    for (const ReportRow& row : rows) {
        const int64_t time = totalMode ? row.totalTime : row.localTime;
        AppendCsvField(out, row.name);
        out += ',' + std::to_string(grandTotal != 0 ? time * 100 / grandTotal : 0) + "%,";
        out += std::to_string(row.calls) + ',';
        AppendTime(out, totalMode ? row.maxTotal : row.maxLocal);
        out += ',';
        if (row.calls == 0) out += "NA";
        else AppendTime(out, time / row.calls);
        out += ',';
        AppendTime(out, time);
        out += '\n';
    }
}

std::string BuildCsvReport()
{
    int64_t grandTotal = 0;
    std::vector<ReportRow> rows = CollectRows(grandTotal);
    std::string out;
    std::stable_sort(rows.begin(), rows.end(), ByLocalTime);
    AppendCsvTable(out, rows, "Local time", false, grandTotal);
    out += '\n';
    std::stable_sort(rows.begin(), rows.end(), ByTotalTime);
    AppendCsvTable(out, rows, "Total time", true, grandTotal);
    return out;
}

// Replaces the file with the report through the root file system; returns the first failure.
QAR::ErrorCat WriteReportFile(const char* path, const std::string& report)
{
    if (report.size() > UINT32_MAX) return QAR::RaiseError(QAR::Err::BlockError, "profile report too large");
    QAR::FSLockScope lock;
    QAR::RCPtr<QAR::IBlock> block;
    QAR_CHECK(QAR::FSOpen(block, path, QAR::OpenNewFile | QAR::OpenShareWrite));
    QAR::RCPtr<QAR::CWriteBlockStream> stream = QAR::CreateAppendBlockStream(block.Get());
    return stream->Write(report.data(), uint32_t(report.size()));
}

bool EndsWithNoCase(const std::string& text, const char* suffix)
{
    const size_t n = strlen(suffix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower(static_cast<unsigned char>(text[text.size() - n + i])) != suffix[i]) return false;
    return true;
}

// Replaces "Write/profile.html" with the report; a failure ends the report silently.
void WriteReport()
{
    QAR_REPORT(WriteReportFile("Write/profile.html", BuildReport()));
}

// ---- the profiler table ----

int ProfStart(lua_State* L)
{
    if (g_profiler.running) {
        // A second start would delete records that frames of the running threads still name.
        lua_pushnil(L);
        lua_pushliteral(L, "the profiler is running already");
        return 2;
    }
    PinToOneProcessor();
    ReplaceCoroutineFunctions(L);
    if (luaL_loadbuffer(L, kCalibrationChunk, sizeof(kCalibrationChunk) - 1, kCalibrationChunk) == 0)
        lua_pcall(L, 0, 0, 0);
    else
        lua_pop(L, 1);
    g_profiler.functions.clear();
    g_profiler.threads.clear();
    g_profiler.runId++;
    CreateAnchors(L);
    // The flag goes up only now, so that the calibration above is charged to nobody.
    g_profiler.running = true;
    g_profiler.owner = G(L);
    Restamp();
    lua_sethook(L, Hook, kHookMask, 0);
    AccountCall(L, "=[C]", "start", -1);
    lua_pushboolean(L, 1);
    return 1;
}

int ProfStop(lua_State* L)
{
    if (!g_profiler.running) {
        lua_pushnil(L);
        lua_pushliteral(L, "the profiler is stopped already");
        return 2;
    }
    if (G(L) != g_profiler.owner) {
        lua_pushnil(L);
        lua_pushliteral(L, "the profiler runs in another script state");
        return 2;
    }
    g_profiler.running = false;
    CloseThreads();
    ReleaseAnchors(L);
    g_profiler.owner = nullptr;
    ReleaseProcessor();
    WriteReport();
    return 0;
}

const luaL_Reg kProfilerFunctions[] = {
    {"start", ProfStart},
    {"stop", ProfStop},
    {nullptr, nullptr},
};

}  // namespace

bool lprof_isrunning() { return g_profiler.running; }

QAR::ErrorCat lprof_writereport(const char* path)
{
    const std::string name = path ? path : "";
    const bool html = EndsWithNoCase(name, ".html") || EndsWithNoCase(name, ".htm");
    return WriteReportFile(name.c_str(), html ? BuildReport() : BuildCsvReport());
}

void lprof_resettimers()
{
    for (auto& [key, byLine] : g_profiler.functions) {
        for (auto& [line, record] : byLine) {
            record.totalTime = record.localTime = record.maxLocal = record.maxTotal = 0;
            record.calls = 0;
        }
    }
    // Time already charged to the running activations goes too: the new period starts now.
    for (auto& [thread, record] : g_profiler.threads)
        for (Frame& frame : record.stack) frame.totalTime = frame.localTime = 0;
    Restamp();
}

void lprof_setclock(lprof_Clock clock, int64_t ticksPerSecond)
{
    if (clock == nullptr || ticksPerSecond <= 0) {
        g_profiler.clock = MonotonicClock;
        g_profiler.frequency = int64_t(Sys::kCounterFrequency);
        return;
    }
    g_profiler.clock = clock;
    g_profiler.frequency = ticksPerSecond;
}

int luaopen_profiler(lua_State* L)
{
    luaL_register(L, LUA_PROFLIBNAME, kProfilerFunctions);
    lua_pushliteral(L, "Copyright (C) the engine's developers");
    lua_setfield(L, -2, "_COPYRIGHT");
    lua_pushliteral(L, "LuaProfiler is a time profiler designed to help finding bottlenecks on your Lua program.");
    lua_setfield(L, -2, "_DESCRIPTION");
    lua_pushliteral(L, "LuaProfiler");
    lua_setfield(L, -2, "_NAME");
    lua_pushliteral(L, "2.0");
    lua_setfield(L, -2, "_VERSION");
    return 1;
}
