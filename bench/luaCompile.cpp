// Compile speed of the script compiler: lines per second on a generated 10,000-line script, and
// the same script through the reference compiler (luac5.1 -p, when installed) for the ratio.
#include "QAR/memTLSF.h"
#include "VYK/External/Lua/ldo.h"
#include "VYK/External/Lua/lmem.h"
#include "VYK/External/Lua/lparser.h"
#include "VYK/External/Lua/lstate.h"
#include "VYK/External/Lua/lzio.h"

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

lua_State* NewState()
{
    static void* memory = nullptr;
    if (!QAR::ScriptPool) {
        constexpr size_t kBytes = 0x8000000;
        memory = std::malloc(kBytes);
        QAR::ScriptPool = QAR::tlsf_create(memory, kBytes);
    }
    return lua_newstate();
}

struct Input {
    const char* data;
    size_t size;
};

const char* ReadAll(lua_State*, void* ud, size_t* size)
{
    Input* in = static_cast<Input*>(ud);
    if (in->size == 0) return nullptr;
    *size = in->size;
    in->size = 0;
    return in->data;
}

struct Args {
    ZIO* z;
    Mbuffer* buff;
};

void Compile(lua_State* L, void* ud)
{
    Args* a = static_cast<Args*>(ud);
    luaY_parser(L, a->z, a->buff, "=bench");
}

void BM_CompileScript(benchmark::State& state)
{
    lua_State* L = NewState();
    const std::string& script = Script();
    for (auto _ : state) {
        Input in{script.data(), script.size()};
        ZIO z;
        luaZ_init(L, &z, ReadAll, &in);
        Mbuffer buff;
        luaZ_initbuffer(L, &buff);
        Args args{&z, &buff};
        int status = luaD_pcall(L, Compile, &args, savestack(L, L->top), 0);
        luaZ_freebuffer(L, &buff);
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
