// Compile speed of the script compiler: lines per second on a generated 10,000-line script, and
// the same script through the reference compiler (luac5.1 -p, when installed) for the ratio.
#include "tests/support/ScriptSetup.h"
#include "VYK/External/Lua/lparser.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

constexpr int kLines = 10000;

// A script of kLines lines in blocks of ten: functions, locals, loops, tables, calls, strings.
std::string MakeScript()
{
    std::string s;
    for (int i = 0; i < kLines / 10; i++) {
        std::string n = std::to_string(i);
        s += "function f" + n + "(a, b, c)\n";
        s += "  local t = {a, b, c, name = 'entity" + n + "', [a] = b * 2 + c}\n";
        s += "  for i = 1, #t do t[i] = t[i] + i * " + n + " end\n";
        s += "  if a < b and not c then return t.name .. ':' .. a elseif a == b then return nil end\n";
        s += "  local s = 0\n";
        s += "  while s < 100 do s = s + (a or 1) % 7 - (b and b / 2 or 0) end\n";
        s += "  for k, v in pairs(t) do print(k, v, select('#', k, v)) end\n";
        s += "  return g" + n + "(t, s, function(x) return x * a end)\n";
        s += "end\n";
        s += "objects[" + n + "] = { id = " + n + ", pos = {x = " + n + ", y = -" + n + "}, f = f" + n + " }\n";
    }
    return s;
}

const std::string& Script()
{
    static const std::string script = MakeScript();
    return script;
}

void Compile(lua_State* L, ZIO* z, Mbuffer* buff, void*) { luaY_parser(L, z, buff, "=bench"); }

void BM_CompileScript(benchmark::State& state)
{
    TestSupport::EnsureScriptPool();
    lua_State* L = lua_newstate();
    const std::string& script = Script();
    for (auto _ : state) {
        int status = TestSupport::ProtectedChunkRun(L, script.data(), script.size(), Compile, nullptr);
        if (status != 0) {
            const TValue* msg = L->top - 1;
            state.SkipWithError(ttisstring(msg) ? svalue(msg) : "the generated script does not compile");
            break;
        }
        L->top = L->base;
    }
    state.counters["lines/s"] = benchmark::Counter(double(kLines) * double(state.iterations()), benchmark::Counter::kIsRate);
    lua_close(L);
}
BENCHMARK(BM_CompileScript)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference compiler on the same script, process start included (a few hundred
// microseconds of the total).
void BM_ReferenceLuac(benchmark::State& state)
{
    if (access("/usr/bin/luac5.1", X_OK) != 0) {
        state.SkipWithError("luac5.1 is not installed");
        return;
    }
    char path[] = "/tmp/bench-luac-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    const std::string& script = Script();
    if (write(fd, script.data(), script.size()) != static_cast<ssize_t>(script.size())) state.SkipWithError("write failed");
    close(fd);
    std::string cmd = std::string("/usr/bin/luac5.1 -p ") + path;
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("luac5.1 failed");
            break;
        }
    }
    state.counters["lines/s"] = benchmark::Counter(double(kLines) * double(state.iterations()), benchmark::Counter::kIsRate);
    unlink(path);
}
BENCHMARK(BM_ReferenceLuac)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
