// What the terrain's ambient-occlusion tool reads of the object map through the renderer's source:
// the objects whose class darkens the ground, with their spheres and heights.
#include <gtest/gtest.h>

#include "VYK/World/trRenderSource.h"
#include "World/geObjectTestSupport.h"

namespace {

using namespace ObjectTest;

class ObjectTerrainAOTest : public WorldFixture {};

TEST_F(ObjectTerrainAOTest, OnlyClassesWithAModifierAreListedAndEveryObjectCounted) {
    VYK::StaticClassData& tree = MakeClass("Tree");
    tree.radius = 40;
    tree.terrain_ao_modifier = 60;
    tree.enumflags = 1 | 8 | 0x100;
    VYK::StaticClassData& stone = MakeClass("Stone");
    stone.radius = 30;
    stone.enumflags = 1 | 8 | 0x100;
    VYK::GameObject* object = Make("Tree", {1000, 2000, 300});
    Make("Stone", {3000, 2000, 0});
    VYK::TerrainModel model;
    ASSERT_TRUE(model.Allocate(33, 33));
    VYK::TerrainRenderSource source(model, &map);
    QAR::Box box;
    box.max = QAR::Point{6400, 6400, QAR::NoZ};
    std::vector<ZQ::TerrainAOObject> out;
    EXPECT_EQ(source.CollectAOObjects(box, out), 2);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].modifier, 60);
    QAR::Point centre;
    int32_t radius = -1;
    object->GetBSphere(centre, radius);
    EXPECT_EQ(out[0].radius, radius);
    EXPECT_EQ(out[0].centre, centre);
    EXPECT_EQ(out[0].z, 300);
    // Without an object map nothing is listed.
    VYK::TerrainRenderSource alone(model, nullptr);
    out.clear();
    EXPECT_EQ(alone.CollectAOObjects(box, out), 0);
    EXPECT_TRUE(out.empty());
}

}  // namespace
