// Objects placed by prefabs and cliffs: real game objects on a real object map.
#include <gtest/gtest.h>

#include "GridTestSupport.h"
#include "Nav/NavWorld.h"
#include "QAR/crRandom.h"
#include "VYK/World/geSession.h"
#include "VYK/Map/prefabOps.h"
#include "VYK/ScriptAPI/prefabLib.h"
#include "VYK/Map/trModel.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

// Registered as B(x1, y1, x2, y2). The four arguments are read by absolute stack index, so the box
// pushed on top does not shift them. Both corners carry NoZ instead of a height, and an argument
// that is no integer raises a Lua error through luaL_checkinteger.
int MakeBox(lua_State* L) {
    *VYK::PushBox(L) = QAR::Box{{int32_t(luaL_checkinteger(L, 1)), int32_t(luaL_checkinteger(L, 2)), NoZ},
                                {int32_t(luaL_checkinteger(L, 3)), int32_t(luaL_checkinteger(L, 4)), NoZ}};
    return 1;
}

// The prefab library over a 3200-unit terrain, with objects made in a real map through the
// game objects' realm view, which counts the refresh holds.
class PrefabObjects : public GridTest::GridLibTest {
protected:
    // The base class comes first because L is used right after it. An ASSERT that fails here ends
    // SetUp at once, so the later steps would not run.
    void SetUp() override {
        GridLibTest::SetUp();
        VYK::RegisterPrefabLibrary(L);
        lua_register(L, "B", MakeBox);
        // 17 samples a side span 16 cells of 200 units, which gives the 3200 units that the object
        // map below is sized to.
        ASSERT_TRUE(terrain.Allocate(17, 17));
        const VYK::GridTerrainSource source{&terrain, nullptr};
        VYK::SetGridTerrainOverride(&source);
        realm.map = &map;
        map.Init(Point{3200, 3200, NoZ}, 4);
        VYK::SetObjectRealm(&realm);
        VYK::SetObjectClock(&clock);
        // The class has to exist before a script names it: an entry with an unknown class name
        // places nothing.
        ObjectTest::MakeClass("Rock").enumflags = 1u;
        // Level 3 everywhere (script 3072): every placement scores 100.
        Run("lv = grid(16) for y = 0, 15 do for x = 0, 15 do lv:set(x, y, 3072) end end");
    }
    // The map is emptied while realm, clock and class data are still in place, and the base class
    // goes last, the reverse of SetUp.
    void TearDown() override {
        map.Init(Point{0, 0, NoZ}, 0);
        VYK::SetObjectRealm(nullptr);
        VYK::SetObjectClock(nullptr);
        VYK::DestroyStaticClassData();
        VYK::DestroyRandomGenerator();
        GridLibTest::TearDown();
    }
    // Sorted by x so that tests can index the result without relying on the map's order. Objects
    // with equal x come in no fixed order, so tests that look at single objects need distinct x
    // values.
    std::vector<GameObject*> Placed() {
        VYK::GameObjectList out;
        map.CollectAll(out, 0, 0xFFFFFFFFu);
        std::sort(out.begin(), out.end(), [](GameObject* a, GameObject* b) { return a->m_ptPos.x < b->m_ptPos.x; });
        return out;
    }

    // Declared first and therefore destroyed last: the pools outlive the realm, the clock and the
    // map.
    ObjectTest::TestPools pools{256, 64};
    ObjectTest::FakeRealm realm;
    ObjectTest::FakeClock clock;
    VYK::CMap map;
    VYK::TerrainModel terrain;
};

// The box is compared with the entry's own coordinates, before turning and moving. The third entry
// goes from (300, 200) over (-200, 300) to (800, 1300) once the target (1000, 1000) is added.
TEST_F(PrefabObjects, EntriesInTheBoxAreTurnedMovedAndPlacedUnderOneHold) {
    EXPECT_EQ(One("PrefabApply({"
                  "{P(100, 100), P(0, 0, 4096), 0, 100, 'Rock'},"
                  "{P(5000, 100), P(0, 0, 4096), 0, 100, 'Rock'},"  // outside the box
                  "{P(300, 200), P(0, 0, 4096), 45, 150, 'Rock'}"
                  "}, B(0, 0, 1000, 1000), P(1000, 1000), 90, lv, 3072) return 'ok'"),
              "ok");
    // Sorting by x reverses the list order here: index 0 is the third entry at x 800, index 1 the
    // first entry at x 900.
    const std::vector<GameObject*> placed = Placed();
    ASSERT_EQ(placed.size(), 2u);
    // (300, 200) turned a quarter is (-200, 300); (100, 100) is (-100, 100).
    EXPECT_EQ(placed[0]->m_ptPos.x, 800);
    EXPECT_EQ(placed[0]->m_ptPos.y, 1300);
    EXPECT_EQ(placed[0]->m_scale, 150);
    // The entry's own 45 degrees plus the 90 of the call; the other object has 0 + 90.
    EXPECT_EQ(placed[0]->GetAngleDeg(), 135);
    EXPECT_EQ(placed[1]->m_ptPos.x, 900);
    EXPECT_EQ(placed[1]->m_ptPos.y, 1100);
    EXPECT_EQ(placed[1]->GetAngleDeg(), 90);
    for (GameObject* o : placed) EXPECT_TRUE(o->GetFlags() & VYK::gofPermanent);
    EXPECT_FALSE(realm.suspended) << "the hold is released";
    EXPECT_EQ(realm.unsuspendedRefreshes, 0) << "every placement refreshed under the hold";
}

// The entry under test stands between two good ones, so the count tells what happened: 1 means the
// list stopped there and kept what was already placed, 2 means only that entry was skipped.
TEST_F(PrefabObjects, AWrongEntryEndsTheListAndReleasesTheHold) {
    const std::pair<const char*, size_t> cases[] = {
        {"{P(100, 100), nil, 0, 100, 'Rock'}", 1u},
        {"{P(100, 100), P(0, 0, 4096), 0, 100, 5}", 1u},
        {"{P(100, 100), P(0, 0, 4096), 'x', 100, 'Rock'}", 1u},
        {"{5}", 1u},
        {"'entry'", 1u},
        {"{P(100, 100), P(0, 0, 4096), 0, 100, 'NoSuchClass'}", 2u},  // placed nothing, goes on
    };
    for (const auto& [entry, count] : cases) {
        // Initialising to size zero and back empties the map, so the count below belongs to this
        // case alone.
        map.Init(Point{0, 0, NoZ}, 0);
        map.Init(Point{3200, 3200, NoZ}, 4);
        EXPECT_EQ(One(std::string("PrefabApply({{P(50, 50), P(0, 0, 4096), 0, 100, 'Rock'}, ") + entry +
                      ", {P(150, 50), P(0, 0, 4096), 0, 100, 'Rock'}}, B(0, 0, 1000, 1000), P(0, 0), 0, lv, 3072) "
                      "return 'ok'"),
                  "ok");
        EXPECT_EQ(Placed().size(), count) << entry;
        EXPECT_FALSE(realm.suspended) << entry;
    }
    map.Init(Point{0, 0, NoZ}, 0);
    map.Init(Point{3200, 3200, NoZ}, 4);
    // A list that is no table and a box that is a point both let the script run on to its return,
    // and neither places anything.
    EXPECT_EQ(One("PrefabApply('list', B(0, 0, 1000, 1000), P(0, 0), 0, lv, 3072) return 'ok'"), "ok");
    EXPECT_EQ(One("PrefabApply({{P(50, 50), P(0, 0, 4096), 0, 100, 'Rock'}}, P(0, 0), P(0, 0), 0, lv, 3072) return 'ok'"),
              "ok");
    EXPECT_TRUE(Placed().empty()) << "a point is no box";
}

// The 64 entries lie at i * 400 + 10, thus in even cells such as 410 / 200 = 2. At a score of 50
// about 32 of them are expected, and the bounds 10 and 54 lie more than five standard deviations
// from that.
TEST_F(PrefabObjects, ScoresBelowAHundredPlaceByChance) {
    // Level 3 only on even cells: their partners miss it, so every even cell scores 50.
    Run("half = grid(16) for y = 0, 15, 2 do for x = 0, 15, 2 do half:set(x, y, 3072) end end "
        "list = {} for i = 0, 7 do for j = 0, 7 do list[#list + 1] = {P(i * 400 + 10, j * 400 + 10), P(0, 0, 4096), 0, "
        "100, 'Rock'} end end");
    // The fixed seed makes the draw repeatable; TearDown destroys the generator again.
    VYK::CreateProcessRandomGenerator(7);
    EXPECT_EQ(One("PrefabApply(list, B(0, 0, 3200, 3200), P(0, 0), 0, half, 3072) return 'ok'"), "ok");
    const size_t placed = Placed().size();
    EXPECT_GT(placed, 10u);
    EXPECT_LT(placed, 54u);
    // Odd cells score 0 and never place.
    map.Init(Point{0, 0, NoZ}, 0);
    map.Init(Point{3200, 3200, NoZ}, 4);
    // i * 400 + 210 falls in cell 2i + 1, and y 210 in row 1, so both cell coordinates are odd.
    Run("odd = {} for i = 0, 7 do odd[#odd + 1] = {P(i * 400 + 210, 210), P(0, 0, 4096), 0, 100, 'Rock'} end");
    EXPECT_EQ(One("PrefabApply(odd, B(0, 0, 3200, 3200), P(0, 0), 0, half, 3072) return 'ok'"), "ok");
    EXPECT_TRUE(Placed().empty());
}

// Columns 0 to 5 hold 1 and columns 6 to 11 hold 2, which puts the edge at x = 6 * 200 = 1200.
// Marked cells must lie on the side of the ones, in column 4 or 5.
TEST_F(PrefabObjects, CliffsStandAlongThePlateauEdge) {
    for (const char* name : {"Cliffs_01", "Cliffs_02", "Cliffs_03", "Cliffs_04", "Cliffs_05"})
        ObjectTest::MakeClass(name).enumflags = 1u;
    std::unique_ptr<VYK::FloatGrid> plateau(VYK::FloatGrid::New(12)), angles(VYK::FloatGrid::New(12)),
        out(VYK::FloatGrid::New(12));
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 12; ++x) plateau->At(x, y) = x < 6 ? 1.0f : 2.0f;
    QAR::RandomGenMercenneTwister random;
    VYK::PlaceCliffs(*plateau, *angles, *out, &terrain, random);
    size_t marked = 0;
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 12; ++x) {
            // A nonzero value in the output grid marks a cell that received a cliff.
            if (out->At(x, y) == 0) continue;
            ++marked;
            EXPECT_EQ(plateau->At(x, y), 1.0f) << x << ", " << y << ": a cliff's cell is plateau";
            EXPECT_GE(x, 4) << "next to the edge";
        }
    const std::vector<GameObject*> placed = Placed();
    EXPECT_GE(marked, 1u);
    EXPECT_GE(placed.size(), marked) << "one cell may close several segments";
    for (GameObject* o : placed) {
        // rfind with position 0 can match only at the start, so this is a prefix test that accepts
        // whichever of the five classes was drawn.
        EXPECT_EQ(std::string(o->GetClassName().c_str()).rfind("Cliffs_0", 0), 0u);
        // From the left side of column 4, at 800, up to the edge itself at 1200.
        EXPECT_GE(o->m_ptPos.x, 4 * 200);
        EXPECT_LE(o->m_ptPos.x, 6 * 200);
        EXPECT_EQ(o->m_ptPos.z, 0) << "on the flat terrain";
    }
}

}  // namespace
