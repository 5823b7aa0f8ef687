// Game objects for scripts on the real script machine with the world's object lookup: time,
// allocator calls, script heap bytes and mallocs per obj:GetPos(), obj:SetPos(pt) within one map
// bucket, obj:GetFlags() and IsValid(obj). References: an empty method on the object's class, and
// GameObject::SetPos called from C++. BM_MethodRatio runs each call and an empty method side by
// side (loops of 1000 calls): against the class's own empty method (one __index step) and against
// one registered among the object methods (the two steps the engine's methods take); GetPos also
// against an inherited method that only makes a new point (the block and the collector's share).
#include "BenchRatio.h"
#include "BenchWorld.h"
#include "ScriptBench.h"
#include "VYK/World/mapMap.h"
#include "VYK/ScriptAPI/luaObject.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geStaticClassData.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

int Empty(lua_State*) { return 0; }
// A new point without reading the object: the allocation every point result costs.
int NewPoint(lua_State* L) { return VYK::PushPointCoords(L, 0, 0, 0); }

// Pools, a realm with a real map, the world's lookup and one object under the global obj, made by
// a class whose instances reach g_CObjectFuncs.
class World {
public:
    World() : m_pools(16, 16) {
        map.Init(Point{102400, 102400, NoZ}, 12);
        realm.map = &map;
        realm.terrain = [](const Point&) { return 0; };
        realm.terrainBox = QAR::Box{{0, 0, NoZ}, {102400, 102400, NoZ}};
        m_clock.gameTime = m_clock.animTime = 500;
        VYK::SetObjectRealm(&realm);
        VYK::SetObjectClock(&m_clock);
        VYK::InstallScriptObjectLookup();
        object = VYK::CreateGameObject(BenchWorld::MakeClass("BenchUnit").classId, Point{1000, 1000, 0});
    }
    BenchWorld::TestPools m_pools;
    VYK::CMap map;
    BenchWorld::FakeRealm realm;
    BenchWorld::FakeClock m_clock;
    GameObject* object = nullptr;
};

World& TheWorld() {
    static World* world = new World();  // lives to the end of the program with its pools
    return *world;
}

lua_State* ObjectState() {
    World& world = TheWorld();
    lua_State* L = ScriptBench::NewCountedState();
    VYK::RegisterPointFunctions(L);
    VYK::RegisterCObjectFunctions(L);
    lua_register(L, "EmptyMethod", Empty);
    const luaL_Reg inherited[] = {{"EmptyInherited", Empty}, {"NewPointInherited", NewPoint}, {nullptr, nullptr}};
    VYK::RegisterObjectMethods(L, inherited);
    ScriptBench::Require(L, luaL_dostring(L, "__cobjectToCObject = {} "
                                             "Unit = setmetatable({ Empty = EmptyMethod }, { __index = g_CObjectFuncs }) "
                                             "Unit.__index = Unit "
                                             "p1, p2 = point(1000, 1000, 0), point(1100, 1000, 0)"));
    ScriptBench::PushObjectTable(L, world.object, "Unit");
    lua_setglobal(L, "obj");
    return L;
}

void Measure(benchmark::State& state, const char* operation) {
    lua_State* L = ObjectState();
    ScriptBench::Measure(state, L, operation);
    lua_close(L);
}

void BM_GetPos(benchmark::State& state) { Measure(state, "obj:GetPos()"); }
// Two points 100 units apart: the object stays in its bucket.
void BM_SetPos(benchmark::State& state) { Measure(state, "obj:SetPos(i % 2 == 0 and p1 or p2)"); }
void BM_GetFlags(benchmark::State& state) { Measure(state, "obj:GetFlags()"); }
void BM_IsValid(benchmark::State& state) { Measure(state, "IsValid(obj)"); }
// References: an empty method through the same __index, and the move from C++.
void BM_EmptyMethod(benchmark::State& state) { Measure(state, "obj:Empty()"); }
void BM_SetPosSelect(benchmark::State& state) { Measure(state, "i % 2 == 0 and p1 or p2"); }

void BM_SetPosFromCpp(benchmark::State& state) {
    GameObject* object = TheWorld().object;
    const Point targets[2] = {{1000, 1000, 0}, {1100, 1000, 0}};
    const long mallocBefore = MallocCount();
    int i = 0;
    for (auto _ : state) object->SetPos(targets[++i & 1], 500, 0);
    state.counters["mallocs/op"] = double(MallocCount() - mallocBefore) / double(state.iterations());
}

// The calls of BM_MethodRatio; argument 1 picks the reference (0: the class's, 1: inherited).
constexpr const char* kRatioCalls[] = {"obj:GetPos()", "obj:GetFlags()", "IsValid(obj)",
                                       "obj:SetPos(i % 2 == 0 and p1 or p2)"};
constexpr const char* kRatioReferences[] = {"obj:Empty()", "obj:EmptyInherited()", "obj:NewPointInherited()"};

void BM_MethodRatio(benchmark::State& state) {
    lua_State* L = ObjectState();
    ScriptBench::PushLoop(L, kRatioCalls[state.range(0)]);
    const int call = lua_gettop(L);
    ScriptBench::PushLoop(L, kRatioReferences[state.range(1)]);
    const int reference = lua_gettop(L);
    ScriptBench::RunLoop(L, call, ScriptBench::kBatch);  // warm the machine's caches
    ScriptBench::RunLoop(L, reference, ScriptBench::kBatch);
    bench::SideBySide(state, [&] { ScriptBench::RunLoop(L, call, ScriptBench::kBatch); },
                      [&] { ScriptBench::RunLoop(L, reference, ScriptBench::kBatch); });
    state.SetLabel(std::string(kRatioCalls[state.range(0)]) + " / " + kRatioReferences[state.range(1)]);
    lua_close(L);
}

BENCHMARK(BM_GetPos);
BENCHMARK(BM_SetPos);
BENCHMARK(BM_GetFlags);
BENCHMARK(BM_IsValid);
BENCHMARK(BM_EmptyMethod);
BENCHMARK(BM_SetPosSelect);
BENCHMARK(BM_SetPosFromCpp);
BENCHMARK(BM_MethodRatio)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Args({0, 2});

}  // namespace
