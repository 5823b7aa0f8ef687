// Entities: GetState in both modes for an own and a twice-inherited index against indexing the
// state array; FindAnimMoment over 12 moments against a plain scan; GetSpot and GetSpotRange, own
// and inherited, against reading the spot array; the class snapshot's IsKindOf against the live
// tables (20 ancestors); loading a persist file of 2000 entities built in code.
#include <benchmark/benchmark.h>

#include <memory>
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
    // The tables are reset before the family is added, and again in the destructor, so the
    // benchmark's entities are not left registered for the next one.
    Chain() {
        EntityTest::ResetEntityTables();
        const EntityTest::Family f = EntityTest::AddFamily();
        auto grand = EntityTest::MakeHeir("grandheir", f.heir);
        // Taken before the move: afterwards the unique_ptr no longer holds the entity, and this
        // raw pointer is the only handle the benchmarks have.
        entity = grand.get();
        VYK::AddEntity(std::move(grand));
    }
    ~Chain() { EntityTest::ResetEntityTables(); }
    // Not owned. From here slots[0].entity leads to the heir, and the same step from the heir
    // leads to base.
    const Entity* entity;
};

void BM_GetStateOwn(benchmark::State& state) {
    Chain chain;
    // The argument picks the mode. State 2 is the grand heir's own, so no inheritance link has to
    // be followed.
    const bool geometry = state.range(0) != 0;
    for (auto _ : state) benchmark::DoNotOptimize(chain.entity->GetState(geometry, 2));
}
BENCHMARK(BM_GetStateOwn)->Arg(0)->Arg(1);

// Differs from BM_GetStateOwn only in the index: state 0 is found in base, so the gap between the
// two timings is the price of two links.
void BM_GetStateTwiceInherited(benchmark::State& state) {
    Chain chain;
    const bool geometry = state.range(0) != 0;
    for (auto _ : state) benchmark::DoNotOptimize(chain.entity->GetState(geometry, 0));
}
BENCHMARK(BM_GetStateTwiceInherited)->Arg(0)->Arg(1);

void BM_IndexStateArray(benchmark::State& state) {
    Chain chain;
    int32_t index = 0;
    // Makes the compiler treat the index as unknown; with a plain constant 0 the address could be
    // worked out ahead of the loop.
    benchmark::DoNotOptimize(index);
    // Only the element's address is computed, the state itself is not read.
    for (auto _ : state) benchmark::DoNotOptimize(&chain.entity->states[size_t(index)]);
}
BENCHMARK(BM_IndexStateArray);

// Twelve moments every 80 in a looping state of 1000.
struct Moments {
    // The chain member is already built when this body runs, so the slots can be followed down to
    // base.
    Moments() {
        auto list = std::make_unique<Entity::MomentList>();
        // Times run 40, 120, 200 up to 920. Entries 0, 3, 6 and 9 are "Hit", the other eight
        // "Step". The list is built in ascending time, which BM_ScanMomentArray needs.
        for (int i = 0; i < 12; ++i) list->push_back({QAR::StrID(i % 3 ? "Step" : "Hit"), 40 + 80 * i, QAR::StrID()});
        // The moments go to state 0 of base, not of the grand heir, so a search started at the
        // grand heir has to reach them through inheritance.
        chain.entity->slots[0].entity->slots[0].entity->states[0].moments.Replace(std::move(list));
    }
    Chain chain;
};

// Args: reverse, skip, phase.
void BM_FindAnimMoment(benchmark::State& state) {
    // From phase 500 the next moment forward is 520. Phase 990 lies behind the last moment, 920,
    // so in a loop of 1000 the next one is 40 of the following round, 50 later.
    Moments m;
    const bool reverse = state.range(0) != 0;
    const int32_t skip = int32_t(state.range(1)), phase = int32_t(state.range(2));
    int32_t index = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(m.chain.entity->FindAnimMoment(0, phase, reverse, skip, QAR::StrID(), index));
}
BENCHMARK(BM_FindAnimMoment)->Args({0, 0, 500})->Args({1, 0, 500})->Args({0, 3, 500})->Args({0, 0, 990});

// The same answer as forward search without skip, by a plain scan of the array.
void BM_ScanMomentArray(benchmark::State& state) {
    Moments m;
    // The reference is fetched once before the loop, so walking the slots is not part of the
    // reference time.
    const Entity::MomentList& list = m.chain.entity->slots[0].entity->slots[0].entity->states[0].moments.Get();
    const int32_t phase = 500;
    for (auto _ : state) {
        // Stays -1 if no moment lies at or after the phase. Here six entries, 40 to 440, are
        // passed over and the seventh, 520, gives 20.
        int32_t best = -1;
        for (const Entity::Moment& moment : list)
            if (moment.time >= phase) {
                // The first hit is the nearest one only because the times ascend; an unsorted list
                // would need the whole scan.
                best = moment.time - phase;
                break;
            }
        benchmark::DoNotOptimize(best);
    }
}
BENCHMARK(BM_ScanMomentArray);

// Args: 0 own spot, 1 spot of inherit slot 1.
void BM_GetSpot(benchmark::State& state) {
    Chain chain;
    const Entity* base = chain.entity->slots[0].entity->slots[0].entity;
    const Entity* owner = state.range(0) ? chain.entity->slots[0].entity : base;
    // An index below the stride means an own spot. Adding one stride to 2 asks the heir for spot 2
    // of its inherit slot 1, while base is asked for plain 2.
    const int32_t index = state.range(0) ? VYK::kInheritSpotStride + 2 : 2;
    for (auto _ : state) benchmark::DoNotOptimize(owner->GetSpot(index));
}
BENCHMARK(BM_GetSpot)->Arg(0)->Arg(1);

void BM_GetSpotRange(benchmark::State& state) {
    Chain chain;
    const Entity* heir = chain.entity->slots[0].entity;
    const Entity* owner = state.range(0) ? heir : heir->slots[0].entity;
    const int32_t hit = VYK::kSpotTypeIdBase + 1;
    for (auto _ : state) {
        // Cleared in each round, so a result of the round before can't pass for a new one.
        int32_t first = 0, end = 0;
        owner->GetSpotRange(0, hit, first, end);
        // The sum makes both outputs count as used with a single call.
        benchmark::DoNotOptimize(first + end);
    }
}
BENCHMARK(BM_GetSpotRange)->Arg(0)->Arg(1);

void BM_ReadSpotArray(benchmark::State& state) {
    Chain chain;
    const Entity* base = chain.entity->slots[0].entity->slots[0].entity;
    int32_t index = 2;
    benchmark::DoNotOptimize(index);
    for (auto _ : state) benchmark::DoNotOptimize(&base->spots[size_t(index)]);
}
BENCHMARK(BM_ReadSpotArray);

// A class with 20 ancestors.
struct ClassTree {
    ClassTree() {
        L = VYK::InitLuaState();
        // Each class copies the ancestors of the class before it and adds that class's name. C1
        // has none, C2 has C1, and C21 ends with C1 to C20. ClassDescendants returns a set of all
        // the class names in g_Classes.
        std::string code = "g_Classes = {} local prev = {} ";
        code += "for i = 1, 21 do local a = {} for k in pairs(prev) do a[k] = true end "
                "if i > 1 then a['C' .. (i - 1)] = true end "
                "g_Classes['C' .. i] = { __parents = { 'C' .. (i - 1) }, __ancestors = a } prev = a end "
                "function ClassDescendants() local o = {} for n in pairs(g_Classes) do o[n] = true end return o end";
        // L is tested first, so a null state is reported without being handed to RunLuaCode.
        if (!L || !VYK::RunLuaCode(code.c_str(), L)) BenchSetup::Require(QAR::Err::InvalidFormat, "class tree");
        // Must follow the script: the snapshot is made from the class tables as they stand at this
        // call.
        snapshot = VYK::CreateStaticClassManager();
    }
    ~ClassTree() {
        // Torn down in reverse order of creation, the snapshot before the script state.
        delete snapshot;
        VYK::DoneLuaState();
    }
    lua_State* L;
    VYK::CLuaStaticClassManager* snapshot;
};

void BM_IsKindOfSnapshot(benchmark::State& state) {
    ClassTree tree;
    // Both names are built outside the loop, so only the lookup is timed. C1 is the ancestor
    // farthest from C21.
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
    // Adds 1996 entities to those the family has already registered.
    for (int i = 0; i < 2000 - 4; ++i) {
        // Odd numbers become bases and even ones heirs of the family's base, so about half of the
        // loaded entities carry an inheritance link.
        auto e = (i % 2) ? EntityTest::MakeBase() : EntityTest::MakeHeir("x", f.base);
        // MakeHeir is given the same name "x" each time; the number makes the names distinct
        // before the entity is added.
        e->name = QAR::StrID(std::string_view("bench" + std::to_string(i)));
        VYK::AddEntity(std::move(e));
    }
    QAR::RCPtr<QAR::IBlock> block = QAR::CreateMemBlock(1 << 20);
    QAR::RCPtr<QAR::IPersistStream> writer = QAR::CreatePersistStream(1, block);
    BenchSetup::Require(VYK::PersistAllEntities(writer.Get()), "write 2000 entities");
    // The writer is let go before the block's data and size are read, so nothing it might write on
    // release can be missed.
    writer.Reset();
    const std::string bytes(static_cast<const char*>(block->GetData()), block->GetSize());
    for (auto _ : state) {
        BenchSetup::Require(VYK::LoadEntityPersistFile(bytes.data(), uint32_t(bytes.size())), "load");
        // The loaded entities are destroyed with the timer stopped: the next load must not meet
        // them, and their destruction is not part of the result.
        state.PauseTiming();
        VYK::DestroyAllEntities();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    EntityTest::ResetEntityTables();
}
BENCHMARK(BM_Load2000Entities)->Unit(benchmark::kMillisecond);

}  // namespace
