// Script points on the real script machine: time, allocator calls, script heap bytes and mallocs
// per operation for p + q, p:Dist(q), p:Len(), point(x, y), p:InBox(b) and MulDivRound(p, 3, 7).
// References: an empty C function of the same arity, the bare loop, and p + q on table points
// with a script __add.
#include "ScriptBench.h"
#include "VYK/ScriptAPI/luaBoxFunctions.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"

namespace {

int Empty(lua_State*) { return 0; }

lua_State* PointState() {
    lua_State* L = ScriptBench::NewCountedState();
    VYK::RegisterPointFunctions(L);
    VYK::RegisterBoxFunctions(L);
    lua_register(L, "Empty", Empty);
    ScriptBench::Require(
        L, luaL_dostring(L, "p, q, b = point(100, 200, 300), point(40, 50, 60), box(0, 0, 0, 1000, 1000, 1000) "
                            "TablePoint = {} TablePoint.__add = function(a, c) "
                            "return setmetatable({x = a.x + c.x, y = a.y + c.y, z = a.z + c.z}, TablePoint) end "
                            "tp = setmetatable({x = 100, y = 200, z = 300}, TablePoint) "
                            "tq = setmetatable({x = 40, y = 50, z = 60}, TablePoint)"));
    lua_settop(L, 0);
    return L;
}

void Measure(benchmark::State& state, const char* operation) {
    lua_State* L = PointState();
    ScriptBench::Measure(state, L, operation);
    lua_close(L);
}

void BM_Add(benchmark::State& state) { Measure(state, "p + q"); }
void BM_Dist(benchmark::State& state) { Measure(state, "p:Dist(q)"); }
void BM_Len(benchmark::State& state) { Measure(state, "p:Len()"); }
void BM_NewPoint(benchmark::State& state) { Measure(state, "point(i, i)"); }
void BM_InBox(benchmark::State& state) { Measure(state, "p:InBox(b)"); }
void BM_MulDivRound(benchmark::State& state) { Measure(state, "MulDivRound(p, 3, 7)"); }
// References: the call alone, the loop alone, and the same sum on table points.
void BM_EmptyC1(benchmark::State& state) { Measure(state, "Empty(p)"); }
void BM_EmptyC2(benchmark::State& state) { Measure(state, "Empty(p, q)"); }
void BM_EmptyC3(benchmark::State& state) { Measure(state, "Empty(p, 3, 7)"); }
void BM_EmptyLoop(benchmark::State& state) { Measure(state, "i"); }
void BM_TableAdd(benchmark::State& state) { Measure(state, "tp + tq"); }

BENCHMARK(BM_Add);
BENCHMARK(BM_Dist);
BENCHMARK(BM_Len);
BENCHMARK(BM_NewPoint);
BENCHMARK(BM_InBox);
BENCHMARK(BM_MulDivRound);
BENCHMARK(BM_EmptyC1);
BENCHMARK(BM_EmptyC2);
BENCHMARK(BM_EmptyC3);
BENCHMARK(BM_EmptyLoop);
BENCHMARK(BM_TableAdd);

}  // namespace
