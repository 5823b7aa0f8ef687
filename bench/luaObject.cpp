// Game objects for scripts on the real script machine with the world's object lookup: time,
// allocator calls, script heap bytes and mallocs per obj:GetPos(), obj:SetPos(pt) within one map
// bucket, obj:GetFlags() and IsValid(obj). References: an empty method reached through the same
// __index, and GameObject::SetPos called from C++.
#include <memory>
#include <new>

#include "QAR/memFixedAlloc.h"
#include "ScriptBench.h"
#include "VYK/Map/mapMap.h"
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

class BenchRealm final : public VYK::IObjectRealm {
public:
    VYK::IMap* GetMap() override { return &map; }
    VYK::IRoadSystem* GetRoadSystem() override { return nullptr; }
    bool IsShuttingDown() override { return false; }
    bool SuspendPassEdits() override { return false; }
    void ResumePassEdits(bool) override {}
    void RefreshObjectArea(GameObject*, int32_t) override {}
    int32_t SampleTerrainHeight(const Point&) override { return 0; }
    QAR::Box GetTerrainBox() override { return QAR::Box{{0, 0, NoZ}, {102400, 102400, NoZ}}; }
    VYK::CMap map;
};

class Clock final : public VYK::IObjectClock {
public:
    int32_t GetGameTime() override { return 500; }
    int32_t GetAnimTime() override { return 500; }
};

int Empty(lua_State*) { return 0; }

// Pools, a realm with a real map, the world's lookup and one object under the global obj, made by
// a class whose instances reach g_CObjectFuncs.
class World {
public:
    World() {
        const uint32_t stride = QAR::FixedSizeAllocator::ElementStride(VYK::GameObjectRecordSize());
        const uint32_t exStride = QAR::FixedSizeAllocator::ElementStride(VYK::GameObjectExRecordSize());
        m_objects.reset(new (std::align_val_t(QAR::FixedSizeAllocator::kAlignment)) char[16 * stride]);
        m_ex.reset(new (std::align_val_t(QAR::FixedSizeAllocator::kAlignment)) char[16 * exStride]);
        VYK::CreateGameObjectAllocators(16, 16, m_objects.get(), m_ex.get());
        realm.map.Init(Point{102400, 102400, NoZ}, 12);
        VYK::SetObjectRealm(&realm);
        VYK::SetObjectClock(&m_clock);
        VYK::InstallScriptObjectLookup();
        VYK::StaticClassData* data = VYK::GetOrCreateStaticClassData(QAR::StrID("BenchUnit"));
        data->fade_distance_min = data->fade_distance_max = -1;
        object = VYK::CreateGameObject(data->classId, Point{1000, 1000, 0});
    }
    struct AlignedDelete {
        void operator()(char* p) const { ::operator delete[](p, std::align_val_t(QAR::FixedSizeAllocator::kAlignment)); }
    };
    std::unique_ptr<char[], AlignedDelete> m_objects, m_ex;
    BenchRealm realm;
    Clock m_clock;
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
    ScriptBench::Require(L, luaL_dostring(L, "__cobjectToCObject = {} "
                                             "Unit = setmetatable({ Empty = EmptyMethod }, { __index = g_CObjectFuncs }) "
                                             "Unit.__index = Unit "
                                             "p1, p2 = point(1000, 1000, 0), point(1100, 1000, 0)"));
    lua_newtable(L);
    lua_pushlightuserdata(L, world.object);
    lua_setfield(L, -2, "__cobject");
    lua_getglobal(L, "Unit");
    lua_setmetatable(L, -2);
    lua_getglobal(L, "__cobjectToCObject");
    lua_pushlightuserdata(L, world.object);
    lua_pushvalue(L, -3);
    lua_rawset(L, -3);
    lua_pop(L, 1);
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

BENCHMARK(BM_GetPos);
BENCHMARK(BM_SetPos);
BENCHMARK(BM_GetFlags);
BENCHMARK(BM_IsValid);
BENCHMARK(BM_EmptyMethod);
BENCHMARK(BM_SetPosSelect);
BENCHMARK(BM_SetPosFromCpp);

}  // namespace
