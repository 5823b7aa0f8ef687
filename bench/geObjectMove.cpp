// The visual queries the renderer asks of every visible object in every frame: GetVisualPos,
// GetVisualAngle and GetVisualAxis for an object standing still (cached ground), one moving, one
// moving on the ground, a child two levels deep with a warm and a cold orientation cache and a
// bone-attached child. The reference reads m_ptPos directly; for the attached cases the cold cache
// is the reference of the warm one.
#include <benchmark/benchmark.h>

#include <climits>
#include <vector>

#include "BenchWorld.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geStaticClassData.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

enum Case { kStill, kMoving, kMovingOnGround, kChildWarm, kChildCold, kBoneChild };
const char* const kCaseNames[] = {"still", "moving", "moving on ground", "child 2 deep warm", "child 2 deep cold",
                                  "bone child"};

// Pools, a realm with ground, a clock, an entity with a spot and a bone spot, and the objects of
// every case.
class Scene {
public:
    Scene() : m_pools(16, 16) {
        m_realm.terrain = [](const Point& p) { return (p.x >> 4) + (p.y >> 6); };
        m_clock.gameTime = m_clock.animTime = 500;
        VYK::SetObjectRealm(&m_realm);
        VYK::SetObjectClock(&m_clock);
        m_entity.name = QAR::StrID("cart");
        m_entity.states.resize(1);
        VYK::Entity::Attach seat, mast;
        seat.pos = {100, 20, 50};
        mast.bone = QAR::StrID("mast");
        m_entity.spots = {seat, mast};
        BenchWorld::MakeClass("Cart").entity = &m_entity;
        const QAR::StrID cart("Cart");
        objects[kStill] = VYK::CreateGameObject(cart, {1000, 2000, NoZ});
        objects[kMoving] = VYK::CreateGameObject(cart, {0, 0, 0});
        objects[kMoving]->SetPos({100000, 50000, 300}, 0, 1000);
        objects[kMoving]->SetAngle(5400, 0, 1000);
        objects[kMoving]->SetAxis(1000, 0, 4000, 0, 1000);
        objects[kMovingOnGround] = VYK::CreateGameObject(cart, {0, 0, NoZ});
        objects[kMovingOnGround]->SetPos({100000, 50000, NoZ}, 0, 1000);
        GameObject* parent = VYK::CreateGameObject(cart, {0, 0, 0});
        GameObject* middle = VYK::CreateGameObject(cart, {0, 0, 0});
        GameObject* child = VYK::CreateGameObject(cart, {0, 0, 0});
        GameObject::Attach(parent, middle, 0);
        GameObject::Attach(middle, child, 0);
        parent->SetPos({5000, 5000, 0}, 0, 1000);
        parent->SetAngle(3000, 0, 1000);
        objects[kChildWarm] = objects[kChildCold] = child;
        GameObject* bone = VYK::CreateGameObject(cart, {0, 0, 0});
        GameObject::Attach(parent, bone, 1);
        objects[kBoneChild] = bone;
        m_all = {objects[kStill], objects[kMoving], objects[kMovingOnGround], parent, middle, child, bone};
    }
    ~Scene() {
        for (GameObject* o : m_all) o->Ex()->m_attaches.clear();
        for (GameObject* o : m_all) delete o;
        VYK::SetObjectRealm(nullptr);
        VYK::SetObjectClock(nullptr);
        VYK::DestroyStaticClassData();
    }
    GameObject* objects[6] = {};

private:
    BenchWorld::TestPools m_pools;
    BenchWorld::FakeRealm m_realm;
    BenchWorld::FakeClock m_clock;
    VYK::Entity m_entity;
    std::vector<GameObject*> m_all;
};

// A cold cache forces the composition of the orientations at every query.
void Cool(GameObject* object, int64_t c) {
    if (c == kChildCold) object->Ex()->m_cacheOrientationTime = INT_MIN;
}

void BM_ReadPos(benchmark::State& state) {
    Scene scene;
    const GameObject* o = scene.objects[kStill];
    for (auto _ : state) {
        Point p = o->m_ptPos;
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_ReadPos);

void BM_GetVisualPos(benchmark::State& state) {
    Scene scene;
    GameObject* o = scene.objects[state.range(0)];
    state.SetLabel(kCaseNames[state.range(0)]);
    int32_t t = 250;
    for (auto _ : state) {
        Cool(o, state.range(0));
        Point p;
        o->GetVisualPos(p, t, false);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_GetVisualPos)->DenseRange(kStill, kBoneChild);

void BM_GetVisualAngle(benchmark::State& state) {
    Scene scene;
    GameObject* o = scene.objects[state.range(0)];
    state.SetLabel(kCaseNames[state.range(0)]);
    for (auto _ : state) {
        Cool(o, state.range(0));
        benchmark::DoNotOptimize(o->GetVisualAngle(250));
    }
}
BENCHMARK(BM_GetVisualAngle)->DenseRange(kStill, kBoneChild);

void BM_GetVisualAxis(benchmark::State& state) {
    Scene scene;
    GameObject* o = scene.objects[state.range(0)];
    state.SetLabel(kCaseNames[state.range(0)]);
    for (auto _ : state) {
        Cool(o, state.range(0));
        Point axis;
        o->GetVisualAxis(250, axis);
        benchmark::DoNotOptimize(axis);
    }
}
BENCHMARK(BM_GetVisualAxis)->DenseRange(kStill, kBoneChild);

}  // namespace
