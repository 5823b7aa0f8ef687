// Grass packing and unpacking through real game objects on a real object map.
#include "VYK/World/geGrassObjects.h"

#include <gtest/gtest.h>

#include "Nav/NavWorld.h"
#include "VYK/World/geStaticClassData.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

// One grass block (3200 units) of flat terrain at 0; "Fern" bakes into grass, "Tree" does not.
class GrassObjects : public NavTest::NavWorld {
protected:
    // The class list behind AddGrassClass outlives a test, so it is cleared before Fern goes in
    // and again in the destructor. EXPECT_TRUE stands here because the ASSERT macros return from
    // the function, which a constructor does not allow.
    GrassObjects() {
        EXPECT_TRUE(terrain.Allocate(17, 17));
        VYK::ClearGrassClasses();
        VYK::AddGrassClass("Fern");
        VYK::StaticClassData& fern = ObjectTest::MakeClass("Fern");
        fern.enumflags = VYK::efVisible | 1u;
        fern.classflags = VYK::cfBakeInGrass;
        ObjectTest::MakeClass("Tree").enumflags = VYK::efVisible | 1u;
    }
    ~GrassObjects() override { VYK::ClearGrassClasses(); }

    std::vector<GameObject*> LiveObjects() {
        VYK::GameObjectList out;
        map.CollectAll(out, 0, 0xFFFFFFFFu);
        return out;
    }

    VYK::TerrainModel terrain;
    // Both corners are inclusive, so 3199 is the last unit of the block that starts at 0.
    const QAR::Box block{{0, 0, NoZ}, {3199, 3199, NoZ}};
};

// Three objects each miss one condition for packing: the tree's class is not a grass class, the
// cursor carries gofEditorCursorObj, and the hidden fern has lost efVisible.
TEST_F(GrassObjects, PackableObjectsBecomeEntriesAndComeBackAsPermanentObjects) {
    GameObject* fern = Make("Fern", Point{1000, 2000, 0});
    fern->SetAngleDegrees(90, 0, 0);
    GameObject* tree = Make("Tree", Point{1200, 2000, 0});
    GameObject* cursor = Make("Fern", Point{1400, 2000, 0});
    cursor->SetFlags(VYK::gofEditorCursorObj);
    GameObject* hidden = Make("Fern", Point{1600, 2000, 0});
    hidden->ClearEnumFlags(VYK::efVisible);

    VYK::PackMapGrass(&terrain, &map, block);
    EXPECT_TRUE(fern->GetFlags() & VYK::gofDestroyed);
    for (GameObject* kept : {tree, cursor, hidden}) EXPECT_FALSE(kept->GetFlags() & VYK::gofDestroyed);
    ASSERT_EQ(terrain.GetGrassBlock(0, 0).size(), 1u);
    // The destroyed flag has to be read before this call; the old fern pointer is not used after
    // it.
    map.CollectGarbage();

    VYK::UnpackMapGrass(&terrain, &map, block);
    EXPECT_TRUE(terrain.GetGrassBlock(0, 0).empty());
    // Unpacking makes a new object, so it is found by ruling out the three that were kept.
    GameObject* back = nullptr;
    for (GameObject* o : LiveObjects())
        if (o != tree && o != cursor && o != hidden) back = o;
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->GetClassName().c_str(), "Fern");
    EXPECT_EQ(back->m_ptPos, (Point{1000, 2000, 0}));
    EXPECT_EQ(back->m_scale, 100);
    EXPECT_EQ(back->GetAngleDeg(), 90);
    EXPECT_TRUE(back->GetFlags() & VYK::gofPermanent);
}

TEST_F(GrassObjects, AnObjectOffItsUnpackedHeightOrUnderWaterStaysAnObject) {
    GameObject* high = Make("Fern", Point{1000, 1000, 50});  // 50 above the ground it would return to
    GameObject* wet = Make("Fern", Point{2000, 1000, 0});
    // In integers 2000 / 800 is 2, so the four writes raise columns 2 and 3 of rows 0 and 1 to
    // 500, well above the fern's height of 0.
    terrain.GetWaterMap()[size_t(2000 / 800)] = 500;  // the water sample nearest to it
    terrain.GetWaterMap()[size_t(2000 / 800) + 1] = 500;
    terrain.GetWaterMap()[size_t(terrain.GetSizes().waterX + 2000 / 800)] = 500;
    terrain.GetWaterMap()[size_t(terrain.GetSizes().waterX + 2000 / 800) + 1] = 500;
    VYK::PackMapGrass(&terrain, &map, block);
    EXPECT_FALSE(high->GetFlags() & VYK::gofDestroyed);
    EXPECT_FALSE(wet->GetFlags() & VYK::gofDestroyed);
    EXPECT_TRUE(terrain.GetGrassBlock(0, 0).empty());
}

// Each call lacks one of the two pointers and must return without touching the fern.
TEST_F(GrassObjects, NothingWithoutTerrainOrMap) {
    GameObject* fern = Make("Fern", Point{1000, 2000, 0});
    VYK::PackMapGrass(nullptr, &map, block);
    VYK::PackMapGrass(&terrain, nullptr, block);
    EXPECT_FALSE(fern->GetFlags() & VYK::gofDestroyed);
}

}  // namespace
