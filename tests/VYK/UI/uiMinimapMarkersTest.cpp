// The minimap's markers of the map's objects: the class's priority, size and colour, and the
// colour modifier of a tinted object.
#include <gtest/gtest.h>

#include <vector>

#include "Nav/NavWorld.h"
#include "VYK/UI/uiMinimapMarkers.h"
#include "VYK/World/geStaticClassData.h"

namespace {

using QAR::NoZ;
using QAR::Point;

class MinimapMarkersTest : public NavTest::NavWorld {
protected:
    MinimapMarkersTest() {
        VYK::StaticClassData& house = ObjectTest::MakeClass("House");
        house.minimap_size = 301;
        house.minimap_color = 0x00A0B0;
        house.minimap_priority = 7;
        ObjectTest::MakeClass("Tree");  // no minimap size: never shown
    }
};

TEST_F(MinimapMarkersTest, ClassValuesAndTheModifierColour) {
    VYK::GameObject* house = Make("House", Point{1000, 1200, 50});
    ASSERT_TRUE(house);
    ZQ::MinimapMarker m = VYK::MinimapMarkerOf(*house);
    EXPECT_EQ(m.priority, 7);
    EXPECT_EQ(m.x, 1000);
    EXPECT_EQ(m.y, 1200);
    EXPECT_EQ(m.halfSize, 150);
    EXPECT_EQ(m.colour, 0x00A0B0u);  // the neutral modifier gives the class's colour
    house->m_ColorModifier = 0x64FF0000u;  // tinted red
    EXPECT_EQ(VYK::MinimapMarkerOf(*house).colour, 0xFF0000u);
    // An object with its own radius shows in its class's colour whatever its tint.
    house->m_UserData = 40;
    house->SetFlags(VYK::gofUserRadius);
    EXPECT_EQ(VYK::MinimapMarkerOf(*house).colour, 0x00A0B0u);
}

TEST_F(MinimapMarkersTest, OnlyObjectsShownOnTheMinimapInTheBox) {
    ASSERT_TRUE(Make("House", Point{500, 500, NoZ}));
    ASSERT_TRUE(Make("House", Point{2500, 2500, NoZ}));
    ASSERT_TRUE(Make("Tree", Point{600, 600, NoZ}));
    std::vector<ZQ::MinimapMarker> out(1);  // what is there stays
    VYK::CollectMinimapMarkers(map, QAR::Box{{0, 0, NoZ}, {1000, 1000, NoZ}}, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].x, 500);
}

}  // namespace
