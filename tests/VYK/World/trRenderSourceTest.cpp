/*
 * Checks a render-side view of a terrain model: sizes, height lookups and object lists are
 * answered from the model, and change boxes are handed out once and then emptied. Each test
 * allocates its own small model and puts a source with a null object map on top. Edits then go in
 * through the model and are read back through the source.
 */
#include "VYK/World/trRenderSource.h"

#include <gtest/gtest.h>

#include "VYK/Map/trSample.h"

namespace {

QAR::Box UnitsBox(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    QAR::Box box;
    box.min = QAR::Point{x0, y0, QAR::NoZ};
    box.max = QAR::Point{x1, y1, QAR::NoZ};
    return box;
}

TEST(TerrainRenderSourceTest, AnswersTheModelsSizesMapsAndHeights) {
    VYK::TerrainModel model;
    ASSERT_TRUE(model.Allocate(33, 17));
    // The map is stored row by row, 33 samples wide, so index 33 + 1 is column 1 of row 1. Samples
    // stand 200 units apart, which puts this one at (200, 200) and makes the model 32 * 200 = 6400
    // by 16 * 200 = 3200 units.
    model.GetVisibleHeightMap()[33 + 1] = 4000;
    model.GetWaterMap()[0] = 700;
    VYK::TerrainRenderSource source(model, nullptr);
    EXPECT_EQ(source.GetWidthSamples(), 33);
    EXPECT_EQ(source.GetHeightSamples(), 17);
    EXPECT_EQ(source.GetWidthUnits(), 6400);
    EXPECT_EQ(source.GetHeightUnits(), 3200);
    EXPECT_EQ(source.GetVisibleHeights(), model.GetVisibleHeightMap());
    EXPECT_EQ(source.SampleVisibleHeight(200, 200), 4000u);
    EXPECT_EQ(source.SampleVisibleHeight(100, 100), VYK::SampleTerrainHeight(model, 100, 100));
    EXPECT_EQ(source.SampleWaterHeight(0, 0), 700u);
    EXPECT_EQ(source.GetTypeCellsX(), 32);
    EXPECT_FALSE(source.IsLeading());
    source.SetRealmFolder("Maps/Isle/");
    EXPECT_EQ(source.GetRealmFolder(), "Maps/Isle/");
    // Without an object map no objects are listed.
    std::vector<VYK::GameObject*> out;
    source.EnumerateObjects(UnitsBox(0, 0, 6400, 3200), 8, ~0u, out);
    source.EnumerateOutsideObjects(8, out);
    EXPECT_TRUE(out.empty());
}

TEST(TerrainRenderSourceTest, ChangeBoxesAreTakenOnceAndUnitedMeanwhile) {
    VYK::TerrainModel model;
    ASSERT_TRUE(model.Allocate(33, 33));
    VYK::TerrainRenderSource source(model, nullptr);
    EXPECT_TRUE(source.TakeDirtyHeights().IsEmpty());
    model.InvalidateHeights(UnitsBox(100, 100, 300, 300));
    // This box does not touch the first, so the result must be their bounding box: the smaller
    // minimum on each axis (100, 50) and the larger maximum (1200, 300).
    model.InvalidateHeights(UnitsBox(1000, 50, 1200, 200));
    model.InvalidateTypes(UnitsBox(0, 0, 10, 10));
    model.InvalidatePassability(UnitsBox(5, 5, 10, 10));
    const QAR::Box heights = source.TakeDirtyHeights();
    EXPECT_EQ(heights.min, (QAR::Point{100, 50, QAR::NoZ}));
    EXPECT_EQ(heights.max, (QAR::Point{1200, 300, QAR::NoZ}));
    EXPECT_TRUE(source.TakeDirtyHeights().IsEmpty());
    EXPECT_FALSE(model.TakeChangedHeights().IsEmpty());  // the walkable surfaces keep their own box
    EXPECT_FALSE(source.TakeDirtyTypes().IsEmpty());
    EXPECT_TRUE(model.GetDirtyTypes().IsEmpty());
    EXPECT_FALSE(source.TakeDirtyPassability().IsEmpty());
    EXPECT_TRUE(source.TakeDirtyPassability().IsEmpty());
}

}  // namespace
