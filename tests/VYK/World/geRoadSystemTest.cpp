// The realm's road system: each road object takes a record, its index kept in the road's user word
// 0; a released record is the next one taken, the last released first; other objects are ignored.
#include "VYK/World/geRoadSystem.h"

#include <gtest/gtest.h>

#include <memory>

#include "World/geObjectTestSupport.h"

namespace {

using VYK::GameObject;

class RoadSystemTest : public ObjectTest::WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        ObjectTest::MakeClass("Road").enumflags = 1 | VYK::efRoad;
        ObjectTest::MakeClass("Tree");
        VYK::SetPublishedRoadSystem(roads.get());  // as while a realm is read
    }
    void TearDown() override {
        WorldFixture::TearDown();  // the roads go first, giving their records back
        roads.reset();
    }
    // The road's record index.
    static int32_t Index(GameObject* road) { return road->Ex()->m_UserDataEx[0]; }
    void Release(GameObject* road) {
        VYK::DestroyGameObject(road, true);
        map.CollectGarbage();
    }

    std::unique_ptr<VYK::IRoadSystem> roads{VYK::CreateRoadSystem()};
};

TEST_F(RoadSystemTest, RecordsAreTakenInOrderAndReusedLastReleasedFirst) {
    GameObject* road[4] = {};
    for (int i = 0; i < 4; ++i) {
        road[i] = Make("Road", {100 * i, 100, QAR::NoZ});
        EXPECT_EQ(Index(road[i]), i);
        EXPECT_FALSE(road[i]->SharesDefaultEx());
    }
    Release(road[1]);
    Release(road[3]);
    EXPECT_EQ(Index(Make("Road", {10, 10, QAR::NoZ})), 3);
    EXPECT_EQ(Index(Make("Road", {20, 10, QAR::NoZ})), 1);
    EXPECT_EQ(Index(Make("Road", {30, 10, QAR::NoZ})), 4);
}

TEST_F(RoadSystemTest, ObjectsThatAreNoRoadsAreIgnored) {
    GameObject* tree = Make("Tree", {10, 10, QAR::NoZ});
    roads->AddRoad(tree);
    EXPECT_TRUE(tree->SharesDefaultEx());
    roads->AddRoad(nullptr);
    roads->ReleaseRoad(tree);
    EXPECT_EQ(Index(Make("Road", {10, 10, QAR::NoZ})), 0);
    // A road another system numbered gives back nothing here.
    std::unique_ptr<VYK::IRoadSystem> other(VYK::CreateRoadSystem());
    GameObject* foreign = Make("Road", {20, 10, QAR::NoZ});
    other->ReleaseRoad(foreign);
    EXPECT_EQ(Index(Make("Road", {30, 10, QAR::NoZ})), 2);
}

}  // namespace
