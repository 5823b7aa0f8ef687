// The billboard cells over a fake world and terrain: the quad of one object byte by byte, the
// objects that take no quad, cells emptied and drawn once, the pool's growth, the buffers on the
// recording device, the pass choice and the distance modifier.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "tests/ZQ/Device/DeviceFixture.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Mesh/reGenerateBillboards.h"
#include "ZQ/Mesh/reMeshSystem.h"
#include "ZQ/Mesh/reRenderBillboardObjects.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Shader/reShaderCache.h"
#include "support/NativeRoot.h"

namespace {

using namespace ZQ;

// Only the address matters in the fakes: it is half of the key into the world's box map and is not
// dereferenced there. FakeEntity(1) is address 64, so it differs from null.
const VYK::Entity* FakeEntity(uintptr_t n) { return reinterpret_cast<const VYK::Entity*>(n * 64); }

// Tests write its fields directly between calls, so an object added or removed shows up at the
// next rebuild of the cell it lies in, not before.
class FakeBillboardWorld final : public IBillboardWorld {
public:
    // Hands the changed box out once: taking it clears the flag, so a second call returns false
    // and leaves out as it was until a test sets dirty again.
    bool TakeBillboardDirtyBox(QAR::Box& out) override {
        if (!dirty) return false;
        out = dirtyBox;
        dirty = false;
        return true;
    }
    // Appends the objects whose visual position lies in the box, height ignored. Nothing but the
    // position is filtered, so objects without a slot, fade or state box still reach the renderer.
    void CollectBillboardObjects(const QAR::Box& box, std::vector<BillboardObjectFacts>& out) override {
        // Counted before any object is tested, so rebuilding an empty cell counts too, and tests
        // can read this as the number of cells rebuilt.
        ++collects;
        for (const BillboardObjectFacts& o : objects)
            if (box.Contains2D(o.visualPos)) out.push_back(o);
    }
    // A pair of entity and state without an entry returns false and leaves min and max untouched;
    // this is how a test gives an object a state without a box.
    bool GetBillboardStateBox(const VYK::Entity* entity, int32_t state, QAR::Point& min, QAR::Point& max) override {
        const auto it = boxes.find({entity, state});
        if (it == boxes.end()) return false;
        min = it->second.first;
        max = it->second.second;
        return true;
    }

    std::vector<BillboardObjectFacts> objects;
    // Keyed by entity and state, the state being the upper 16 bits of an object's billboardValue:
    // 2 * 65536 + 5 looks up state 2. The value holds the box's min and max corners.
    std::map<std::pair<const VYK::Entity*, int32_t>, std::pair<QAR::Point, QAR::Point>> boxes;
    bool dirty = false;
    QAR::Box dirtyBox;
    int32_t collects = 0;
};

// Measured in patches, not units or cells. Size is the patches along one side, so {0, 0, 8} spans
// patches 0 to 7 both ways, which is cells 0 and 1 at four patches a cell.
struct FakePatch {
    int32_t column, row, size;
};

// 16 x 16 patches of 256 units: with four patches a side, 4 x 4 cells of 1024 units.
class FakeBillboardTerrain final : public IBillboardTerrain {
public:
    // The sizes are filled in even when present is false, so only the return value tells the
    // renderer that there is no terrain.
    bool GetPatchGrid(int32_t& widthUnits, int32_t& perRow, int32_t& perColumn) override {
        widthUnits = 4096;
        perRow = perColumn = 16;
        return present;
    }
    // The record is the plain pointer a test put in its visible list, cast back unchecked. Such
    // lists must therefore hold FakePatch pointers that stay alive through the call.
    bool DescribeVisiblePatch(const void* record, int32_t& column, int32_t& row, int32_t& size) override {
        const auto* p = static_cast<const FakePatch*>(record);
        column = p->column;
        row = p->row;
        size = p->size;
        return true;
    }
    bool present = true;
};

// Builds an object that gets a quad with the default value and the box of state 2 that the
// fixtures enter. Tests spoil one field at a time to see which one costs the quad.
BillboardObjectFacts Tree(int32_t x, int32_t y, int32_t value = 2 * 65536 + 5) {
    BillboardObjectFacts o;
    o.entity = FakeEntity(1);
    // State in the upper 16 bits, atlas slot in the lower: the default is state 2, slot 5.
    o.billboardValue = value;
    // The part above the low six bits less the low six bits: 50 - 3 gives a fade of 47.
    o.fadePacked = 50 * 64 + 3;
    o.visualPos = QAR::Point{x, y, 300};
    // The low three bytes 0x50, 0x3C, 0x28 end up in the vertex colour; the top byte 0x64 does
    // not, since the fourth colour byte carries the heading.
    o.colorModifier = 0x64503C28;
    return o;
}

// Runs the cell logic on the CPU copy without setting up the recording device. Tests rebuild a
// cell, call BuildBuffers to put the change into effect, and then read the cell and its vertices.
class BillboardCells : public testing::Test {
protected:
    void SetUp() override {
        // This box has its centre at (0, 0, 200) and half extents 100, 50 and 200, the numbers
        // behind the expected quads.
        world.boxes[{FakeEntity(1), 2}] = {QAR::Point{-100, -50, 0}, QAR::Point{100, 50, 400}};
        ASSERT_TRUE(renderer.Init());
    }
    // Cells are stored row by row: column 1, row 2 of a grid four wide is index 2 * 4 + 1 = 9.
    const BillboardObjectRenderer::Cell& CellAt(int32_t column, int32_t row) {
        return renderer.GetCell(row * renderer.GetGridWidth() + column);
    }

    ZQTest::IntVarScope perCell{Vars::zq_TerrainPatchesPerBbPatch, 4};
    ZQTest::IntVarScope enabled{Vars::zq_ObjectBillboards, 1};
    FakeBillboardWorld world;
    FakeBillboardTerrain terrain;
    // Must stay declared after world and terrain, as it is built from them and goes on reading
    // them; members are constructed in declaration order and destroyed in reverse.
    BillboardObjectRenderer renderer{world, terrain};
};

// A full turn is 256 steps starting from 144, so 90 degrees adds 64 and gives 208. 180 degrees
// gives 272, which wraps to 16, and -45 takes off 32 and gives 112.
TEST(BillboardHeading, HeadingByteTurnsOnceAroundTheAtlasViews) {
    const std::pair<int32_t, int32_t> cases[] = {{0, 144}, {90, 208}, {180, 16}, {-45, 112}, {360, 144}, {45, 176}};
    for (const auto& [heading, byte] : cases) EXPECT_EQ(Billboards::HeadingByte(heading), byte) << heading;
}

TEST(BillboardHeading, FadeAndCellWidthRules) {
    EXPECT_EQ(Billboards::UnpackFade(0), -1);
    EXPECT_EQ(Billboards::UnpackFade(50 * 64 + 3), 47);
    // No upper part and 1 in the low bits gives 0 - 1 = -1, the same result as the packed 0 that
    // means no fade.
    EXPECT_EQ(Billboards::UnpackFade(1), -1);
    // The setting is held to 1 through 10: zero and negative values become 1, so the division of
    // patches into cells has a usable divisor, and 50 becomes 10.
    const std::pair<int32_t, int32_t> widths[] = {{0, 1}, {-3, 1}, {1, 1}, {4, 4}, {10, 10}, {50, 10}};
    for (const auto& [set, used] : widths) {
        ZQTest::IntVarScope scope(Vars::zq_TerrainPatchesPerBbPatch, set);
        EXPECT_EQ(Billboards::PatchesPerCell(), used) << set;
    }
}

TEST_F(BillboardCells, GridFollowsThePatches) {
    EXPECT_EQ(renderer.GetGridWidth(), 4);
    EXPECT_EQ(renderer.GetGridHeight(), 4);
    EXPECT_EQ(renderer.GetCellSize(), 1024);
    // The new width takes effect only at the next Init. Three patches of 256 units make the 768
    // below, and the sixth column is left with a single patch.
    ZQTest::IntVarScope three(Vars::zq_TerrainPatchesPerBbPatch, 3);
    ASSERT_TRUE(renderer.Init());
    EXPECT_EQ(renderer.GetGridWidth(), 6);  // ceil(16 / 3)
    EXPECT_EQ(renderer.GetCellSize(), 768);
    // An Init that fails also drops the grid built before it, so callers cannot go on with stale
    // cells.
    terrain.present = false;
    EXPECT_FALSE(renderer.Init());
    EXPECT_FALSE(renderer.HasGrid());
}

TEST_F(BillboardCells, OneObjectsQuadByteByByte) {
    world.objects = {Tree(1500, 2600)};
    renderer.RebuildCell(1024, 1, 2);
    // The rebuild alone leaves the change pending; the cell's start and quad count are read only
    // after this call.
    renderer.BuildBuffers();
    const BillboardObjectRenderer::Cell& cell = CellAt(1, 2);
    ASSERT_EQ(cell.quads, 1u);
    // The start counts vertices, not quads or bytes, and each quad takes four vertices in a row.
    const BillboardVertex* v = &renderer.GetCpuCopy()[cell.start];
    // Relative to the cell origin (1024, 2048), the box centre's height 200 added; fade 47 -> 22.
    const int16_t pos[4] = {476, 552, 500, 22};
    // The last number is the larger horizontal half extent, 100 rather than 50. The third is the
    // half height: -200 at the bottom, and 200 * 31 / 32 = 193.75 cut to 193 at the top.
    const int16_t corners[4][4] = {{0, 0, -200, 100}, {0, 0, -200, -100}, {0, 0, 193, -100}, {0, 0, 193, 100}};
    // Slot 5: the second class of the second row; the top edge one pixel below the cell's top.
    const int16_t uv[4][2] = {{2048, 512}, {2304, 512}, {2048, 260}, {2304, 260}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(0, std::memcmp(v[i].pos, pos, sizeof(pos))) << i;
        EXPECT_EQ(0, std::memcmp(v[i].corner, corners[i], sizeof(corners[i]))) << i;
        EXPECT_EQ(v[i].uv[0], uv[i][0]) << i;
        EXPECT_EQ(v[i].uv[1], uv[i][1]) << i;
        // The colour modifier's low three bytes, then the heading byte, which is 144 for a heading
        // of 0.
        const uint8_t colour[4] = {0x50, 0x3C, 0x28, 144};
        EXPECT_EQ(0, std::memcmp(v[i].color, colour, 4)) << i;
    }
}

TEST_F(BillboardCells, HeadingScaleAndOffCentreBoxTurnTheCorners) {
    // An entry for state 0, with the box off centre in x. The half extents are 20, 50 and 320, so
    // here the width comes from y.
    world.boxes[{FakeEntity(1), 0}] = {QAR::Point{0, -50, 0}, QAR::Point{40, 50, 640}};
    // The value 3 is state 0, slot 3, hence the u of 3 * 2048 below.
    BillboardObjectFacts o = Tree(100, 100, 3);
    // Angles are in sixtieths of a degree, so this is a quarter turn, heading byte 208.
    o.visualAngle = 90 * 60;
    o.worldScale = 50;
    world.objects = {o};
    renderer.RebuildCell(1024, 0, 0);
    renderer.BuildBuffers();
    ASSERT_EQ(CellAt(0, 0).quads, 1u);
    const BillboardVertex* v = &renderer.GetCpuCopy()[CellAt(0, 0).start];
    // Centre (20, 0, 320) at half scale (10, 0, 160), turned a quarter: (0, 10).
    EXPECT_EQ(v[0].pos[0], 100);
    EXPECT_EQ(v[0].pos[1], 110);
    // The object's height 300 plus the scaled centre height 160.
    EXPECT_EQ(v[0].pos[2], 460);
    EXPECT_EQ(v[0].corner[3], 25);    // W0 50 at half scale
    EXPECT_EQ(v[0].corner[2], -160);  // H0 320 at half scale
    EXPECT_EQ(v[3].corner[2], 155);   // 160 x 31 / 32
    EXPECT_EQ(v[0].uv[0], 3 * 2048);
    EXPECT_EQ(v[0].color[3], 208);
}

TEST_F(BillboardCells, ObjectsWithoutASlotFadeOrBoxTakeNoQuad) {
    BillboardObjectFacts noFade = Tree(110, 100);
    noFade.fadePacked = 0;
    BillboardObjectFacts unknownState = Tree(120, 100, 7 * 65536 + 1);
    // In order: a negative value, no fade, slot 128 just past the last, state 7 without a box, and
    // slot 127, the last that counts. Each x differs, so the position written tells which object
    // it was.
    world.objects = {Tree(100, 100, -1), noFade, Tree(130, 100, 128), unknownState, Tree(140, 100, 65536 * 2 + 127)};
    renderer.RebuildCell(1024, 0, 0);
    renderer.BuildBuffers();
    // The range is taken for all five; only the last is written, at the range's start.
    EXPECT_EQ(CellAt(0, 0).quads, 1u);
    const BillboardVertex& v = renderer.GetCpuCopy()[CellAt(0, 0).start];
    EXPECT_EQ(v.pos[0], 140);
    EXPECT_EQ(v.uv[0], 3 * 2048);
    // The atlas has four slots a row: 127 is column 3, row 31. Vertex 0 lies on the bottom edge,
    // hence the extra 256.
    EXPECT_EQ(v.uv[1], 31 * 256 + 256);
    // The largest cell is measured by the objects collected, not by the quads written.
    EXPECT_EQ(renderer.GetLargestCell(), 5u);
}

TEST_F(BillboardCells, FarPositionsSaturate) {
    BillboardObjectFacts high = Tree(500, 500);
    // With the box centre the height is 100200, beyond 16 bits. Cut off instead of clamped it
    // would wrap to -30872 and put the quad far below the ground.
    high.visualPos.z = 100000;
    world.objects = {high};
    renderer.RebuildCell(1024, 0, 0);
    renderer.BuildBuffers();
    EXPECT_EQ(renderer.GetCpuCopy()[CellAt(0, 0).start].pos[2], 32767);
}

TEST_F(BillboardCells, AnEmptiedCellIsNotDrawnAndGivesItsRangeBack) {
    world.objects = {Tree(1500, 2600), Tree(1600, 2600)};
    renderer.RebuildCell(1024, 1, 2);
    renderer.BuildBuffers();
    // Patch column 4 and row 8 divided by four patches a cell is cell (1, 2), index 9.
    const FakePatch patch{4, 8, 1};
    std::vector<int32_t> cells;
    renderer.CollectDrawCells({&patch}, cells);
    EXPECT_EQ(cells, (std::vector<int32_t>{2 * 4 + 1}));
    world.objects.clear();
    renderer.RebuildCell(1024, 1, 2);
    // Drawn as it was until the device applies the change.
    renderer.CollectDrawCells({&patch}, cells);
    EXPECT_EQ(cells.size(), 1u);
    // Only now does the empty content replace the old one, so the cell drops out of the next draw
    // list.
    renderer.BuildBuffers();
    EXPECT_EQ(CellAt(1, 2).quads, 0u);
    renderer.CollectDrawCells({&patch}, cells);
    EXPECT_TRUE(cells.empty());
    // The range went back: the next cell takes the same start.
    world.objects = {Tree(100, 100)};
    renderer.RebuildCell(1024, 0, 0);
    renderer.BuildBuffers();
    // The two trees held eight vertices from the start of the pool; a start of 0 is possible only
    // because that range was freed.
    EXPECT_EQ(CellAt(0, 0).start, 0u);
}

TEST_F(BillboardCells, ACellUnderSeveralPatchesIsDrawnOnce) {
    // One tree each in cells 0, 1, 4, 5 and 10. Cells without quads are left out of the draw list,
    // so every cell expected below needs one.
    world.objects = {Tree(100, 100), Tree(1100, 100), Tree(100, 1100), Tree(1100, 1100), Tree(3000, 3000)};
    world.dirty = true;
    world.dirtyBox = QAR::Box{QAR::Point{0, 0, QAR::NoZ}, QAR::Point{4096, 4096, QAR::NoZ}};
    renderer.UpdateVisibleCells();
    renderer.BuildBuffers();
    // The second patch spans patches 1 and 2, still inside cell 0. The third spans cells 0, 1, 4
    // and 5, so cell 0 is met again and must not be listed twice.
    const FakePatch patches[] = {{0, 0, 1}, {1, 1, 2}, {0, 0, 8}, {8, 8, 1}};
    std::vector<int32_t> cells;
    renderer.CollectDrawCells({&patches[0], &patches[1]}, cells);
    EXPECT_EQ(cells, (std::vector<int32_t>{0}));
    renderer.CollectDrawCells({&patches[0], &patches[2], &patches[3]}, cells);
    EXPECT_EQ(cells, (std::vector<int32_t>{0, 1, 4, 5, 10}));
}

TEST_F(BillboardCells, DirtyBoxRebuildsOnlyItsCellsWhileSwitchedOn) {
    world.dirty = true;
    world.dirtyBox = QAR::Box{QAR::Point{1000, 1024, QAR::NoZ}, QAR::Point{2048, 2049, QAR::NoZ}};
    {
        // While the switch is off the update must leave the box with the world. If it took the
        // box, the change would be lost and the cells would stay stale after switching on.
        ZQTest::IntVarScope off(Vars::zq_ObjectBillboards, 0);
        renderer.UpdateVisibleCells();
        EXPECT_EQ(world.collects, 0);
        EXPECT_TRUE(world.dirty);
    }
    // The fixture's grid replaced no other, so no full build is due and the box alone decides. The
    // upper bound is exclusive: y up to 2049 still touches row 2, which begins at 2048.
    renderer.UpdateVisibleCells();
    // Columns 0..1 (max - 1 = 2047), rows 1..2.
    EXPECT_EQ(world.collects, 4);
    EXPECT_FALSE(world.dirty);
}

// A savegame load changes the world: the map takes the loaded objects and grows its changed box,
// the old grid's update takes that box, and then the new terrain replaces the grid. The new grid's
// first update builds every cell though the box is gone; later updates follow the box again.
TEST_F(BillboardCells, AGridThatReplacesAnotherBuildsEveryCellOnce) {
    world.objects = {Tree(100, 100), Tree(3000, 3000)};
    world.dirty = true;
    world.dirtyBox = QAR::Box{QAR::Point{0, 0, QAR::NoZ}, QAR::Point{4096, 4096, QAR::NoZ}};
    renderer.UpdateVisibleCells();  // the old grid, about to go
    ASSERT_FALSE(world.dirty);
    ASSERT_TRUE(renderer.Init());   // the load's world change
    // Cleared so that the count below belongs to the new grid alone.
    world.collects = 0;
    renderer.UpdateVisibleCells();
    EXPECT_EQ(world.collects, 16);  // every cell of 4 x 4
    world.collects = 0;
    renderer.UpdateVisibleCells();
    EXPECT_EQ(world.collects, 0) << "once only";
    // The two trees lie in cells (0, 0) and (2, 2), one object each.
    EXPECT_EQ(renderer.GetLargestCell(), 1u);
}

TEST_F(BillboardCells, PoolGrowsByTheLargerCountAndKeepsTheCopy) {
    world.objects = {Tree(100, 100)};
    renderer.RebuildCell(1024, 0, 0);
    EXPECT_EQ(renderer.GetPoolCapacity(), 10240u);
    EXPECT_EQ(renderer.GetCpuCopy().size(), 10240u);
    // A copy by value, because the pool's growth may move the vertices and leave a reference
    // dangling.
    const BillboardVertex first = renderer.GetCpuCopy()[0];
    world.objects.clear();
    // x runs from 1024 to 2023 and y from 1024 to 1323, so all 3000 fall in cell (1, 1).
    for (int32_t i = 0; i < 3000; ++i) world.objects.push_back(Tree(1024 + i % 1000, 1024 + i / 10));
    renderer.RebuildCell(1024, 1, 1);
    // 3000 quads need 12000 vertices, more than the first 10240, so the pool grows by 12000. A
    // smaller need would not show which of the two counts is taken.
    EXPECT_EQ(renderer.GetPoolCapacity(), 10240u + 12000u);
    EXPECT_EQ(renderer.GetCpuCopy().size(), 22240u);
    EXPECT_EQ(0, std::memcmp(&renderer.GetCpuCopy()[0], &first, sizeof(first)));
    EXPECT_EQ(renderer.GetLargestCell(), 3000u);
}

// The same fakes with a device behind the buffers. The billboard switch is not set here, as these
// tests call RebuildCell directly instead of going through the update that obeys it.
class BillboardBuffers : public ZQTest::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        world.boxes[{FakeEntity(1), 2}] = {QAR::Point{-100, -50, 0}, QAR::Point{100, 50, 400}};
        ASSERT_TRUE(renderer.Init());
    }
    void TearDown() override {
        // The renderer is a member and outlives this function, so its buffers must be released by
        // hand while the device still exists.
        renderer.Release();
        DeviceTest::TearDown();
    }
    ZQTest::IntVarScope perCell{Vars::zq_TerrainPatchesPerBbPatch, 4};
    FakeBillboardWorld world;
    FakeBillboardTerrain terrain;
    BillboardObjectRenderer renderer{world, terrain};
};

TEST_F(BillboardBuffers, IndexBufferRegrowsToTheLargestCellAndVerticesFollowThePool) {
    world.objects = {Tree(100, 100), Tree(200, 100), Tree(300, 100)};
    renderer.RebuildCell(1024, 0, 0);
    renderer.BuildBuffers();
    // Six indices a quad, enough for the three quads of the largest cell; the index buffer does
    // not grow with the pool as the vertex buffer does.
    EXPECT_EQ(renderer.GetIndexBuffer().GetCount(), 18u);
    EXPECT_EQ(renderer.GetVertexBuffer().GetCount(), renderer.GetPoolCapacity());
    for (int32_t i = 0; i < 2; ++i) world.objects.push_back(Tree(400 + i, 100));
    renderer.RebuildCell(1024, 0, 0);
    renderer.BuildBuffers();
    ASSERT_EQ(renderer.GetIndexBuffer().GetCount(), 30u);
    const auto* indices = static_cast<const uint16_t*>(renderer.GetIndexBuffer().Lock(0, 30, LockMode::NoOverwrite));
    ASSERT_NE(indices, nullptr);
    // Quad n starts at vertex 4n, so quad 4 starts at 16. Its two triangles share the edge between
    // the second and third vertex.
    const uint16_t quad4[6] = {16, 17, 18, 17, 19, 18};
    EXPECT_EQ(0, std::memcmp(indices + 24, quad4, sizeof(quad4)));
    renderer.GetIndexBuffer().Unlock();
    // A smaller cell keeps the larger buffer; the vertices of the change reach the device.
    world.objects = {Tree(600, 600)};
    renderer.RebuildCell(1024, 0, 0);
    renderer.BuildBuffers();
    EXPECT_EQ(renderer.GetIndexBuffer().GetCount(), 30u);
    // Read after the rebuild, since a cell may take a different range each time its content
    // changes.
    const uint32_t start = renderer.GetCell(0).start;
    const auto* vertices = static_cast<const BillboardVertex*>(renderer.GetVertexBuffer().Lock(start, 4, LockMode::NoOverwrite));
    ASSERT_NE(vertices, nullptr);
    EXPECT_EQ(0, std::memcmp(vertices, &renderer.GetCpuCopy()[start], 4 * sizeof(BillboardVertex)));
    renderer.GetVertexBuffer().Unlock();
}

TEST_F(BillboardBuffers, WithoutAGridThePendingChangesGo) {
    world.objects = {Tree(100, 100)};
    renderer.RebuildCell(1024, 0, 0);
    // The rebuild above is still pending when the grid goes. Its cell no longer exists, so
    // BuildBuffers must drop the change and create no buffers for it.
    renderer.Release();
    renderer.BuildBuffers();
    EXPECT_EQ(renderer.GetVertexBuffer().GetDeviceBuffer(), nullptr);
    EXPECT_EQ(renderer.GetIndexBuffer().GetDeviceBuffer(), nullptr);
}

// A shadow view takes pass 3 even with two passes switched on. Two-pass mode draws 2 and then 1,
// but only 1 when the effect has just two passes and index 2 does not exist. Otherwise quality 0
// takes pass 4 and the higher ones pass 0.
TEST(BillboardPasses, PassesPerModeAndShadowView) {
    struct Case {
        bool shadow, twoPass;
        int32_t passCount, quality;
        std::vector<int32_t> passes;
    };
    const Case cases[] = {
        {true, true, 5, 0, {3}},  {false, true, 5, 1, {2, 1}}, {false, true, 2, 1, {1}},
        {false, false, 5, 0, {4}}, {false, false, 5, 1, {0}},  {false, false, 5, 2, {0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Billboards::ChoosePasses(c.shadow, c.twoPass, c.passCount, c.quality), c.passes)
            << c.shadow << c.twoPass << c.passCount << c.quality;
}

TEST(BillboardPasses, DistanceModifierFollowsThePitch) {
    // None of these is of unit length. Straight down is the edge case, as its horizontal length is
    // zero and cannot be divided by.
    const float level[3] = {3, 4, 0}, diagonal[3] = {1, 0, -1}, down[3] = {0, 0, -2};
    EXPECT_NEAR(Billboards::DistanceModifier(level), 100.0f, 1e-3f);
    EXPECT_NEAR(Billboards::DistanceModifier(diagonal), 185.75f, 0.05f);
    EXPECT_NEAR(Billboards::DistanceModifier(down), 12100.0f, 0.5f);
}

}  // namespace

namespace {

// Draws on the recording device with a small effect of five passes.
class BillboardDraws : public ZQTest::DeviceTest {
protected:
    // The order matters: the effect files must exist before anything is loaded from them, the
    // cache is installed before drawing, and the cells are built before the scene begins. The draw
    // log is cleared last, so tests count only their own draws.
    void SetUp() override {
        DeviceTest::SetUp();
        ZQ::InitShaderGlobals(device);
        root.dir.Write("shaders/ZQ/ErrorShader.fx", "technique E { pass P { } }\n");
        root.dir.Write("shaders/ZQ/bbobject.fx",
                       "texture DiffuseMap; texture NormalMap; float DistanceModifier; float4 PatchOffset;\n"
                       "float4 EyePosWorld; float4 SunColor;\n"
                       "technique T { pass P0 { } pass P1 { } pass P2 { } pass P3 { } pass P4 { } }\n");
        cache = std::make_unique<ZQ::ShaderCache>();
        cache->UpdateHardwareFlags();
        ZQ::SetEngineShaderCache(cache.get());
        world.boxes[{FakeEntity(1), 2}] = {QAR::Point{-100, -50, 0}, QAR::Point{100, 50, 400}};
        ASSERT_TRUE(renderer.Init());
        world.objects = {Tree(100, 100), Tree(200, 100), Tree(1500, 2600)};
        world.dirty = true;
        world.dirtyBox = QAR::Box{QAR::Point{0, 0, QAR::NoZ}, QAR::Point{4096, 4096, QAR::NoZ}};
        renderer.UpdateVisibleCells();
        renderer.BuildBuffers();
        rd->SelectRenderTarget(rd->GetMainRenderTarget(), true);
        rd->BeginScene();
        control->SetLogging(true);
        control->ClearDraws();
    }
    // Undoes the setup while the device lives. The installed cache pointer is cleared before the
    // cache is destroyed, so nothing can reach it afterwards.
    void TearDown() override {
        rd->EndScene();
        renderer.Release();
        ZQ::SetEngineShaderCache(nullptr);
        cache.reset();
        ZQ::InitShaderGlobals(nullptr);
        DeviceTest::TearDown();
    }
    ZQTest::IntVarScope perCell{Vars::zq_TerrainPatchesPerBbPatch, 4};
    // Both the update in SetUp and the rendering obey this switch; without it there would be no
    // cells and no draws.
    ZQTest::IntVarScope enabled{Vars::zq_ObjectBillboards, 1};
    TestSupport::ScopedNativeRoot root;
    std::unique_ptr<ZQ::ShaderCache> cache;
    FakeBillboardWorld world;
    FakeBillboardTerrain terrain;
    BillboardObjectRenderer renderer{world, terrain};
};

TEST_F(BillboardDraws, EachVisibleCellOncePerPass) {
    SceneView view;
    // The first two patches both lie in cell (0, 0), the third in (1, 2). The last lies in (3, 0),
    // which has no trees, so four patches make two draws.
    const FakePatch patches[] = {{0, 0, 2}, {1, 1, 1}, {4, 8, 1}, {12, 0, 1}};
    for (const FakePatch& p : patches) view.visiblePatches.push_back(&p);
    // The counts run on across renders, so the test compares differences rather than totals.
    const BillboardDrawCounts before = GetBillboardDrawCounts();
    renderer.Render(view, nullptr, nullptr);
    const std::vector<D3D9::DrawRecord>& draws = control->Draws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].primitiveCount, 4u);  // cell (0, 0): two quads
    EXPECT_EQ(draws[1].primitiveCount, 2u);  // cell (1, 2)
    const BillboardDrawCounts after = GetBillboardDrawCounts();
    EXPECT_EQ(after.cells - before.cells, 2u);
    EXPECT_EQ(after.quads - before.quads, 3u);
    control->ClearDraws();
    {
        ZQTest::IntVarScope twoPass(Vars::zq_Enable2PassBillboards, 1);
        renderer.Render(view, nullptr, nullptr);
        // Two cells, each drawn in passes 2 and 1.
        EXPECT_EQ(control->Draws().size(), 4u);
    }
    control->ClearDraws();
    // The buffers are still filled from the setup, so the empty draw list comes from the switch
    // alone.
    ZQTest::IntVarScope off(Vars::zq_ObjectBillboards, 0);
    renderer.Render(view, nullptr, nullptr);
    EXPECT_TRUE(control->Draws().empty());
}

// The effect places each quad with the camera of the current parameter block: the draws see its
// eye and its colours, not whatever the effect held before.
TEST_F(BillboardDraws, TheSceneParametersReachTheEffect) {
    ShaderParams block;
    block.SetVector(ShaderVector::EyePosWorld, D3D9::Vec4{12.0f, -34.0f, 56.0f, 1.0f});
    block.SetVector(ShaderVector::SunColor, D3D9::Vec4{0.25f, 0.5f, 0.75f, 1.0f});
    SetCurrentShaderParams(&block);
    SceneView view;
    const FakePatch patch{0, 0, 1};
    view.visiblePatches.push_back(&patch);
    renderer.Render(view, nullptr, nullptr);
    // The block is a local of this test, so it must not stay installed after the test ends.
    SetCurrentShaderParams(nullptr);
    ASSERT_EQ(control->Draws().size(), 1u);
    // Fetched through the cache the renderer draws with, so the values read back are those its
    // draw left in the effect.
    QAR::RCPtr<Shader> shader;
    ASSERT_TRUE(cache->GetShaderDefault(shader, QAR::StrID(kBillboardObjectShader)) && shader && shader->GetEffect());
    D3D9::IEffect* effect = shader->GetEffect();
    D3D9::Vec4 eye{}, sun{};
    ASSERT_EQ(effect->GetValue(effect->GetParameterByName(D3D9::EffectHandle{}, "EyePosWorld"), &eye, sizeof(eye)), D3D9::Result::Ok);
    ASSERT_EQ(effect->GetValue(effect->GetParameterByName(D3D9::EffectHandle{}, "SunColor"), &sun, sizeof(sun)), D3D9::Result::Ok);
    EXPECT_FLOAT_EQ(eye.x, 12.0f);
    EXPECT_FLOAT_EQ(eye.y, -34.0f);
    EXPECT_FLOAT_EQ(eye.z, 56.0f);
    EXPECT_FLOAT_EQ(sun.z, 0.75f);
}

}  // namespace

namespace {

// The mesh service's billboard steps: a grid only with the index, a world and a terrain; the
// installed world and terrain are the ones read; everything goes at the release.
TEST(BillboardService, GridOnlyWithIndexWorldAndTerrain) {
    TestSupport::ScopedNativeRoot root;
    ZQTest::IntVarScope perCell{Vars::zq_TerrainPatchesPerBbPatch, 4};
    FakeBillboardWorld world;
    FakeBillboardTerrain terrain;
    MeshSystem service;
    // The world and terrain are installed before InitBillboards, which reads them to build the
    // grid. Both are locals, so the test uninstalls them before it ends.
    SetBillboardWorld(&world);
    SetBillboardTerrain(&terrain);
    root.dir.Write(kBillboardIndexFile, "[BillboardMap]\nTree = 5\n");
    service.InitBillboards();
    ASSERT_NE(service.GetBillboardRenderer(), nullptr);
    EXPECT_TRUE(service.GetBillboardRenderer()->HasGrid());
    EXPECT_EQ(service.GetBillboardRenderer()->GetGridWidth(), 4);
    service.ReleaseBillboards();
    EXPECT_EQ(service.GetBillboardRenderer(), nullptr);
    // The index file and the world are still in place, so the missing terrain alone keeps the
    // renderer from being created.
    SetBillboardTerrain(nullptr);
    service.InitBillboards();
    EXPECT_EQ(service.GetBillboardRenderer(), nullptr) << "no terrain, no cells";
    SetBillboardWorld(nullptr);
}

}  // namespace
