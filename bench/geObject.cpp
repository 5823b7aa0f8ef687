// Game objects: bursts of 100k creations and destructions (no script tables, deletion through the
// map's queue), and the fade-distance update over 200k objects against a plain loop of the same
// formula over an array.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "BenchWorld.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geStaticClassData.h"

namespace {

using VYK::GameObject;

// The least map: every registered object in one list, deletion at the next collection.
class ListMap final : public VYK::IMap {
public:
    QAR::ErrorCat Persist(QAR::IPersistStream*) override { return nullptr; }
    uint32_t GetClassID() override { return 0; }
    void Init(const QAR::Point&, int32_t) override {}
    void GetSize(QAR::Point& out) override { out = {100000, 100000, QAR::NoZ}; }
    void Enum(VYK::IMapArea*, VYK::IMapEnum*) override {}
    void EnumLine(const QAR::Point&, const QAR::Point&, int32_t, VYK::IMapEnum*) override {}
    void EnumCircle(const QAR::Point&, int32_t, VYK::IMapEnum*) override {}
    void EnumBox(const QAR::Box&, VYK::IMapEnum*) override {}
    void EnumAll(VYK::IMapEnum*) override {}
    void EnumInvalid(VYK::IMapEnum*) override {}
    void EnumOutsideBox(const QAR::Box&, VYK::IMapEnum*) override {}
    void EnumOutside(VYK::IMapEnum*) override {}
    // Area and filters are ignored: the caller gets the whole list.
    void Collect(VYK::IMapArea*, VYK::GameObjectList& out, uint32_t, uint32_t) override { Append(out); }
    void CollectLine(const QAR::Point&, const QAR::Point&, int32_t, VYK::GameObjectList&, uint32_t, uint32_t) override {}
    void CollectCircle(const QAR::Point&, int32_t, VYK::GameObjectList&, uint32_t, uint32_t) override {}
    void CollectBox(const QAR::Box&, VYK::GameObjectList&, uint32_t, uint32_t) override {}
    void CollectAll(VYK::GameObjectList& out, uint32_t, uint32_t) override { Append(out); }
    void CollectInvalid(VYK::GameObjectList&, uint32_t, uint32_t) override {}
    void CollectOutside(VYK::GameObjectList&, uint32_t, uint32_t) override {}
    void Move(GameObject* object, const QAR::Point&) override {
        // An object still at kInvalidPos is being placed for the first time and is listed. Later
        // moves add nothing, so it is listed once. This needs the caller to update m_ptPos after
        // Move, not before.
        if (object->m_ptPos == VYK::kInvalidPos) placed.push_back(object);
    }
    // Does not take the object out of placed, so whoever deletes listed objects has to clear that
    // list.
    void Detach(GameObject*) override {}
    void Forget(GameObject*) override {}
    void OnEnumFlagsAdded(GameObject*, uint32_t) override {}
    void OnEnumFlagsRemoved(GameObject*, uint32_t) override {}
    void QueueDelete(GameObject* object) override { pending.push_back(object); }
    void CollectGarbage() override {
        // Deleting an object must not queue another one here, because growing pending would
        // invalidate the running loop.
        for (GameObject* object : pending) delete object;
        pending.clear();
    }
    bool TakeMinimapDirtyBox(QAR::Box&) override { return false; }
    void AddMinimapDirty(const QAR::Point&) override {}
    bool TakeBillboardDirtyBox(QAR::Box&) override { return false; }
    void AddBillboardDirty(const QAR::Point&) override {}

    // Adds behind whatever out already holds.
    void Append(VYK::GameObjectList& out) { out.insert(out.end(), placed.begin(), placed.end()); }
    // Raw pointers in order of first placement; CollectGarbage leaves them untouched.
    std::vector<GameObject*> placed;
    std::vector<GameObject*> pending;
};

// Pools, the realm over the list map and a plain class for the length of one benchmark.
class World {
public:
    // The first pool number has to cover all objects alive at once, which is why each benchmark
    // passes its own count.
    explicit World(uint32_t count) : m_pools(count, 16) {
        realm.map = &map;
        realm.terrain = [](const QAR::Point&) { return 0; };
        VYK::SetObjectRealm(&realm);
        VYK::StaticClassData& data = BenchWorld::MakeClass("Tree");
        // BM_PlainFadeLoop repeats these three numbers as constants. They have to change together,
        // or the two loops no longer compute the same thing.
        data.fade_distance_min = 300;
        data.fade_distance_max = 500;
        data.fade_distance_range = 100;
    }
    ~World() {
        map.CollectGarbage();
        for (GameObject* object : map.placed)
            if (!(object->GetFlags() & VYK::gofDestroyed)) delete object;
        // The realm and the class data go last, after the objects that were created with them.
        VYK::SetObjectRealm(nullptr);
        VYK::DestroyStaticClassData();
    }
    ListMap map;

private:
    BenchWorld::TestPools m_pools;
    BenchWorld::FakeRealm realm;
};

void BM_CreateDestroyBurst(benchmark::State& state) {
    constexpr int kCount = 100000;
    World world(kCount);
    // Allocated once and overwritten in each round, so its allocation is not timed.
    std::vector<GameObject*> objects(kCount);
    const QAR::StrID tree("Tree");
    for (auto _ : state) {
        // Lays the objects out in rows of 1000, 10 apart. Object 12345 lands at x 3450, y 120.
        for (int i = 0; i < kCount; ++i) objects[size_t(i)] = VYK::CreateGameObject(tree, {i % 1000 * 10, i / 1000 * 10, QAR::NoZ});
        for (GameObject* object : objects) VYK::DestroyGameObject(object, false);
        // Emptied before the collection, so no pointer to a deleted object stays in the list. The
        // vector keeps its capacity, so later rounds don't grow it again.
        world.map.placed.clear();
        world.map.CollectGarbage();
    }
    // One item is a creation together with its destruction.
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_CreateDestroyBurst)->Unit(benchmark::kMillisecond);

constexpr int kFadeCount = 200000;

void BM_UpdateDistanceModifiers(benchmark::State& state) {
    World world(kFadeCount);
    const QAR::StrID tree("Tree");
    // Created once, outside the timing; the rounds update the same 200 rows of 1000 objects again
    // and again.
    for (int i = 0; i < kFadeCount; ++i) VYK::CreateGameObject(tree, {i % 1000 * 10, i / 1000 * 10, QAR::NoZ});
    for (auto _ : state) VYK::UpdateAllDistanceModifiers();
    state.SetItemsProcessed(state.iterations() * kFadeCount);
}
BENCHMARK(BM_UpdateDistanceModifiers)->Unit(benchmark::kMillisecond);

// The same formula over a plain array: hash, mid, scaled near and far, clamp and pack.
struct PlainObject {
    // In percent: together with a modifier of 100 it gives 10000, which the division in the loop
    // cancels.
    uint16_t scale = 100;
    uint16_t range = 0;
    uint32_t flags = 1;
};

void BM_PlainFadeLoop(benchmark::State& state) {
    std::vector<PlainObject> objects(kFadeCount);
    for (auto _ : state) {
        // Read once per pass and not per object, yet inside the timed loop.
        const float modifier = VYK::Vars::zq_DistanceModifier.Get();
        const int32_t radius = VYK::Vars::const_FadeCullRadius.Get();
        for (PlainObject& object : objects) {
            const int32_t nearDist = 300, farDist = 500, range = 100;
            // The address, cut to 32 bits, is scrambled so that neighbours in the array get
            // different fade distances.
            const uint32_t hash = (uint32_t(reinterpret_cast<uintptr_t>(&object)) * 0x5B76FC6Au) >> 8;
            // Gives a middle between 300 and 499.
            const int32_t mid = nearDist + int32_t(hash % uint32_t(farDist - nearDist));
            // Widened to 64 bits before it is multiplied by a distance. With scale and modifier at
            // 100 and a middle of 400, lo becomes 350 and hi 450.
            const int64_t m = int64_t(float(object.scale) * modifier);
            int32_t lo = int32_t(m * (mid - range / 2) / 10000);
            // Ten bits is all that hi gets in the packed value: 1023 shifted by 6, plus 63, is
            // 65535, the most 16 bits hold.
            int32_t hi = std::min<int32_t>(int32_t(m * (mid + range / 2) / 10000), 1023);
            // Keeps hi - lo within six bits. For 350 and 450 lo is raised to 387, the difference
            // becomes 63 and the packed value 450 * 64 + 63 = 28863.
            lo = std::clamp(lo, hi - 63, hi);
            // Only bit 2 changes, set when the far distance lies beyond the cull radius and
            // cleared otherwise.
            object.flags = hi > radius ? object.flags | 2 : object.flags & ~2u;
            object.range = uint16_t((hi << 6) | (hi - lo));
        }
        // Marks the array as used, so the writes can't be dropped as dead.
        benchmark::DoNotOptimize(objects.data());
    }
    state.SetItemsProcessed(state.iterations() * kFadeCount);
}
BENCHMARK(BM_PlainFadeLoop)->Unit(benchmark::kMillisecond);

}  // namespace
