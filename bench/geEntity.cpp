// Entities: GetState in both modes for an own and a twice-inherited index against indexing the
// state array; the class snapshot's IsKindOf against the live tables (20 ancestors); loading a
// persist file of 2000 entities built in code.
#include <benchmark/benchmark.h>

#include <string>

#include "QAR/memBlock.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaClasses.h"
#include "VYK/Script/luaState.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geEntityPersist.h"
#include "bench/BenchSetup.h"
#include "tests/VYK/World/geEntityTestSupport.h"

namespace {

using VYK::Entity;

// base <- heir <- grandheir: the grand heir's idle comes from base through two links.
struct Chain {
    Chain() {
        EntityTest::ResetEntityTables();
        const EntityTest::Family f = EntityTest::AddFamily();
        auto grand = EntityTest::MakeHeir("grandheir", f.heir);
        entity = grand.get();
        VYK::AddEntity(std::move(grand));
    }
    ~Chain() { EntityTest::ResetEntityTables(); }
    const Entity* entity;
};

void BM_GetStateOwn(benchmark::State& state) {
    Chain chain;
    const bool geometry = state.range(0) != 0;
    for (auto _ : state) benchmark::DoNotOptimize(chain.entity->GetState(geometry, 2));
}
BENCHMARK(BM_GetStateOwn)->Arg(0)->Arg(1);

void BM_GetStateTwiceInherited(benchmark::State& state) {
    Chain chain;
    const bool geometry = state.range(0) != 0;
    for (auto _ : state) benchmark::DoNotOptimize(chain.entity->GetState(geometry, 0));
}
BENCHMARK(BM_GetStateTwiceInherited)->Arg(0)->Arg(1);

void BM_IndexStateArray(benchmark::State& state) {
    Chain chain;
    int32_t index = 0;
    benchmark::DoNotOptimize(index);
    for (auto _ : state) benchmark::DoNotOptimize(&chain.entity->states[size_t(index)]);
}
BENCHMARK(BM_IndexStateArray);

// A class with 20 ancestors.
struct ClassTree {
    ClassTree() {
        L = VYK::InitLuaState();
        std::string code = "g_Classes = {} local prev = {} ";
        code += "for i = 1, 21 do local a = {} for k in pairs(prev) do a[k] = true end "
                "if i > 1 then a['C' .. (i - 1)] = true end "
                "g_Classes['C' .. i] = { __parents = { 'C' .. (i - 1) }, __ancestors = a } prev = a end "
                "function ClassDescendants() local o = {} for n in pairs(g_Classes) do o[n] = true end return o end";
        if (!L || !VYK::RunLuaCode(code.c_str(), L)) BenchSetup::Require(QAR::Err::InvalidFormat, "class tree");
        snapshot = VYK::CreateStaticClassManager();
    }
    ~ClassTree() {
        delete snapshot;
        VYK::DoneLuaState();
    }
    lua_State* L;
    VYK::CLuaStaticClassManager* snapshot;
};

void BM_IsKindOfSnapshot(benchmark::State& state) {
    ClassTree tree;
    const QAR::StrID leaf("C21"), root("C1");
    for (auto _ : state) benchmark::DoNotOptimize(tree.snapshot->IsKindOf(leaf, root));
}
BENCHMARK(BM_IsKindOfSnapshot);

void BM_IsKindOfLive(benchmark::State& state) {
    ClassTree tree;
    const QAR::StrID leaf("C21"), root("C1");
    for (auto _ : state) benchmark::DoNotOptimize(VYK::GetLuaClassManager().IsKindOf(leaf, root));
}
BENCHMARK(BM_IsKindOfLive);

void BM_Load2000Entities(benchmark::State& state) {
    EntityTest::ResetEntityTables();
    const EntityTest::Family f = EntityTest::AddFamily();
    for (int i = 0; i < 2000 - 4; ++i) {
        auto e = (i % 2) ? EntityTest::MakeBase() : EntityTest::MakeHeir("x", f.base);
        e->name = QAR::StrID(std::string_view("bench" + std::to_string(i)));
        VYK::AddEntity(std::move(e));
    }
    QAR::RCPtr<QAR::IBlock> block = QAR::CreateMemBlock(1 << 20);
    QAR::RCPtr<QAR::IPersistStream> writer = QAR::CreatePersistStream(1, block);
    BenchSetup::Require(VYK::PersistAllEntities(writer.Get()), "write 2000 entities");
    writer.Reset();
    const std::string bytes(static_cast<const char*>(block->GetData()), block->GetSize());
    for (auto _ : state) {
        BenchSetup::Require(VYK::LoadEntityPersistFile(bytes.data(), uint32_t(bytes.size())), "load");
        state.PauseTiming();
        VYK::DestroyAllEntities();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    EntityTest::ResetEntityTables();
}
BENCHMARK(BM_Load2000Entities)->Unit(benchmark::kMillisecond);

}  // namespace
