// The object map under a concurrent reader: one thread moves objects between buckets through
// CMap::Move while another enumerates an area, as a renderer's thread walks the map while the
// logic thread moves objects. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "VYK/Map/mapArea.h"
#include "VYK/World/mapMap.h"
#include "World/geObjectTestSupport.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

class CountVisitor final : public VYK::IMapEnum {
public:
    int Visit(GameObject*) override {
        ++seen;
        return 1;
    }
    uint32_t GetAllOfMask() override { return 1; }
    uint32_t GetAnyOfMask() override { return 0xFFFFFFFFu; }
    int seen = 0;
};

class MapThreads : public ::testing::Test {
protected:
    MapThreads() : m_pools(64, 16) {
        m_realm.map = &map;
        VYK::SetObjectRealm(&m_realm);
        VYK::SetObjectClock(&m_clock);
        map.Init(Point{3200, 3200, NoZ}, 4);  // buckets of 1600 units
        ObjectTest::MakeClass("MapThreadThing").enumflags = 1u;
    }
    ~MapThreads() override {
        map.Init(Point{0, 0, NoZ}, 0);  // destroys the objects while the pools exist
        VYK::SetObjectRealm(nullptr);
        VYK::SetObjectClock(nullptr);
    }

    ObjectTest::TestPools m_pools;
    ObjectTest::FakeRealm m_realm;
    ObjectTest::FakeClock m_clock;
    VYK::CMap map;
};

TEST_F(MapThreads, AnAreaEnumeratedWhileObjectsChangeBucketsSeesEachObjectOnce) {
    // Objects jump between x = 400 and x = 2800: between the two bucket columns, both inside the
    // area, which covers the second column only partly (so the walk reads the objects' positions).
    constexpr int kObjects = 48;
    std::vector<GameObject*> objects;
    for (int i = 0; i < kObjects; ++i) {
        GameObject* o = VYK::CreateGameObject(QAR::StrID("MapThreadThing"), Point{400, 100 + i * 60, NoZ});
        ASSERT_NE(o, nullptr);
        objects.push_back(o);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0}, wrong{0};
    std::thread reader([&] {
        ready.fetch_add(1);
        int64_t walks = 0;
        while (!stop.load(std::memory_order_acquire) || walks < 200) {
            CountVisitor visitor;
            VYK::CMapAreaBox area(Point{0, 0, NoZ}, Point{3000, 3200, NoZ});
            map.Enum(&area, &visitor);
            if (visitor.seen != kObjects) wrong.fetch_add(1);
            ++walks;
        }
    });
    while (ready.load() < 1) std::this_thread::yield();
    for (int round = 0; round < 400; ++round)
        for (GameObject* o : objects) {
            const Point to{o->m_ptPos.x == 400 ? 2800 : 400, o->m_ptPos.y, NoZ};
            // The map's own part of the move takes the map lock itself; the object's position is
            // written under it the way a position change does.
            map.Move(o, to);
            VYK::MapLockScope lock;
            o->m_ptPos = to;
        }
    stop.store(true, std::memory_order_release);
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
