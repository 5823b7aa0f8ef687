// Surfaces, line of sight and passability for scripts over the picture realm: entity surface
// queries, terrain types painted under an object's surfaces, the cell walks of HasLOS,
// LinePassableOnWater and CalculateLOS, the most open direction, and jumps along a path.
#include "VYK/ScriptAPI/luaObjectSurfaces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QAR/crGeometry.h"
#include "ScriptAPI/PassScriptSupport.h"
#include "VYK/Map/trModel.h"

namespace {

using PassScriptTest::At;
using PassScriptTest::P;

class SurfacesScript : public PassScriptTest::PassScript {
protected:
    // A picture of 64 x 64 cells, all of one kind.
    static std::vector<std::string> Filled(char c) { return std::vector<std::string>(64, std::string(64, c)); }
};

TEST_F(SurfacesScript, HasLOSWalksTheCellsBetweenTheEnds) {
    std::vector<std::string> picture = Filled('.');
    picture[0][4] = '#';
    picture[10] = std::string(64, '#');
    realm.Draw(picture);
    Unit("a", P(505, 505));
    Unit("b", P(540, 545));
    Unit("c", At(10, 5));
    // Both ends in one cell: true, however impassable that cell is.
    EXPECT_EQ(Call("HasLOS(a, b), HasLOS(a, point(510, 530))"), "true true");
    // The first blocked cell seen from the first end, by its centre.
    EXPECT_EQ(Call("HasLOS(point(25, 25), point(475, 25), 0)"), "false (225, 25)");
    EXPECT_EQ(Call("HasLOS(point(25, 25), point(175, 25), 0)"), "true");
    // From the other end (or the point) to the object.
    EXPECT_EQ(Call("HasLOS(a, c)"), "false (525, 525)");
    EXPECT_EQ(Call("HasLOS(c, a)"), "true");  // the other end's own cell is never tested
    EXPECT_EQ(Call("HasLOS(c, point(525, 25))"), "true");
    // Off the map is blocked and never read.
    EXPECT_EQ(Call("HasLOS(point(25, 25), point(-475, 25), 0)"), "false (-25, 25)");
    EXPECT_EQ(Call("HasLOS(point(25, 75), point(2000000000, 75), 0)"), "false (3225, 75)");
    EXPECT_EQ(Reported(), "");
}

TEST_F(SurfacesScript, HasLOSRefusesUnplacedObjectsBadClassesAndBadCalls) {
    Unit("a", At(5, 5));
    Unit("nowhere", VYK::kInvalidPos);
    EXPECT_EQ(Call("HasLOS(a, nowhere), HasLOS(nowhere, a), HasLOS(nowhere, point(25, 25))"), "false false false");
    EXPECT_EQ(Reported(), "");
    EXPECT_EQ(Call("HasLOS(point(25, 25), point(75, 25), 7)"), "false");
    EXPECT_NE(Reported().find("HasLOS: pass class 7 is not 0..6"), std::string::npos);
    // The last form's message.
    EXPECT_EQ(Call("HasLOS(5, 6)"), "false");
    EXPECT_NE(Reported().find("Invalid number of arguments - 3 expected, got 2"), std::string::npos);
    EXPECT_EQ(Call("HasLOS(point(25, 25), a, 0)"), "false");
    EXPECT_NE(Reported().find("\narg 2 - 'point' expected, got 'table'."), std::string::npos);
    VYK::SetPathfindRealmOverride(nullptr);  // no session: no realm
    EXPECT_EQ(Call("HasLOS(point(25, 25), point(75, 25), 0)"), "false");
    EXPECT_NE(Reported().find("pRealm != 0"), std::string::npos);
}

TEST_F(SurfacesScript, WaterPassabilityTakesWaterOrForcedCells) {
    VYK::TerrainModel& t = realm.terrain;
    t.GetGrid(VYK::tgWaterPass)->Fill(false);
    t.GetGrid(VYK::tgForcedPassable)->Fill(false);
    for (uint32_t x = 0; x < 8; ++x) t.GetGrid(VYK::tgWaterPass)->Set(0, x, true);
    t.GetGrid(VYK::tgForcedPassable)->Set(0, 8, true);  // forced passable, dry
    EXPECT_EQ(Call("IsPassableOnWater(point(425, 25)), IsPassableOnWater(point(425, 75))"), "true false");
    EXPECT_EQ(Call("IsPassableOnWater(point(-10, 25)), IsPassableOnWater(point(1000000000, 25))"), "false false");
    EXPECT_EQ(Call("LinePassableOnWater(point(25, 25), point(425, 25))"), "true");
    EXPECT_EQ(Call("LinePassableOnWater(point(25, 25), point(625, 25))"), "false (475, 25)");
    EXPECT_EQ(Call("LinePassableOnWater(point(25, 25), point(25, 525))"), "false (25, 75)");
    EXPECT_EQ(Call("IsPassableOnWater(5), LinePassableOnWater(point(0, 0))"), "false false");
    EXPECT_EQ(Reported().find("'point' expected") != std::string::npos, true);
}

// Walks over several tiles of the pass grids (uniform set, uniform clear and mixed), for every
// kind of pass mode and on water, with ends on and off the grids: each answer is the one a plain
// cell-by-cell walk with the grids' own bits gives.
TEST_F(SurfacesScript, WalksOverManyTilesMatchAPlainCellWalk) {
    VYK::TerrainModel& t = realm.terrain;
    ASSERT_TRUE(t.Allocate(65, 65));  // 256 x 256 cells: 4 x 4 tiles
    const int32_t side = t.GetPassCellsX();
    ASSERT_EQ(side, 256);
    QAR::HierarchicalBitGrid64* land = t.GetGrid(VYK::tgLandPass);
    QAR::HierarchicalBitGrid64* water = t.GetGrid(VYK::tgWaterPass);
    QAR::HierarchicalBitGrid64* forced = t.GetGrid(VYK::tgForcedPassable);
    land->Fill(true);
    water->Fill(false);
    forced->Fill(false);
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            if (x / 64 == 2 && y / 64 == 1) land->Set(y, x, false);  // one tile all blocked
            if ((x % 64 == 40 && y % 64 > 20 && (x / 64 + y / 64) % 2 == 0) || (x == 130 && y == 200))
                land->Set(y, x, false);  // walls in some tiles
            if (y >= 128 || (x + y) % 7 == 0) water->Set(y, x, true);
            if (x % 53 == 0) forced->Set(y, x, true);
        }
    land->CollapseAll();
    water->CollapseAll();
    forced->CollapseAll();
    realm.config.classes[1].mode = 1;
    realm.config.classes[2].mode = 2;
    realm.config.classes[3].mode = 3;
    realm.config.classes[4].mode = 0;

    auto expected = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1, int mode, bool onWater) {
        auto passes = [&](int32_t x, int32_t y) {
            if (x < 0 || y < 0 || x >= side || y >= side) return false;
            if (onWater) return water->Get(uint32_t(y), uint32_t(x)) || forced->Get(uint32_t(y), uint32_t(x));
            return (!(mode & 1) || land->Get(uint32_t(y), uint32_t(x))) &&
                   (!(mode & 2) || water->Get(uint32_t(y), uint32_t(x)));
        };
        QAR::LineStepper walk(QAR::Point{x0, y0, 0}, QAR::Point{x1, y1, 0});
        for (QAR::Point c; walk.Next(c);)
            if (!passes(c.x, c.y))
                return "false (" + std::to_string(c.x * 50 + 25) + ", " + std::to_string(c.y * 50 + 25) + ")";
        return std::string("true");
    };
    const int32_t ends[][2] = {{0, 0},    {255, 255}, {255, 0},  {3, 250}, {130, 10}, {10, 130},
                               {200, 70}, {70, 200},  {-6, 100}, {128, 300}, {127, 64}, {191, 127}};
    const int modes[] = {1, 2, 3, 0};
    for (const auto& a : ends)
        for (const auto& b : ends) {
            const std::string pa = "point(" + std::to_string(a[0] * 50 + 25) + ", " + std::to_string(a[1] * 50 + 25) + ")";
            const std::string pb = "point(" + std::to_string(b[0] * 50 + 25) + ", " + std::to_string(b[1] * 50 + 25) + ")";
            // The cells of the ends as the engine takes them: truncating division.
            const int32_t x0 = (a[0] * 50 + 25) / 50, y0 = (a[1] * 50 + 25) / 50;
            const int32_t x1 = (b[0] * 50 + 25) / 50, y1 = (b[1] * 50 + 25) / 50;
            const bool same = x0 == x1 && y0 == y1;
            for (int c = 1; c <= 4; ++c)
                EXPECT_EQ(Call("HasLOS(" + pa + ", " + pb + ", " + std::to_string(c) + ")"),
                          same ? "true" : expected(x0, y0, x1, y1, modes[c - 1], false))
                    << pa << " " << pb << " class " << c;
            EXPECT_EQ(Call("LinePassableOnWater(" + pa + ", " + pb + ")"), same ? "true" : expected(x0, y0, x1, y1, 0, true))
                << pa << " " << pb;
        }
}

TEST_F(SurfacesScript, EntitySurfaceQueriesNeedOneKind) {
    EntityTest::AddFamily();
    const struct {
        const char* call;
        const char* result;
    } cases[] = {
        {"HasSurfaces('base', 2), HasSurfaces('base', 1), HasSurfaces('base', 3)", "true false true"},
        {"#GetSurfacesAsBoxes('base', 0, 2)", "3"},
        {"select('#', GetSurfacesAsBoxes('base', 0, 3))", "0"},  // two kinds: nothing
        {"#GetSurfacesAsBoxes('base', 0, 0)", "0"},              // no kind: the empty list
        {"#GetSurfacesConvexBounds('base', 0, 2, 10)", "4"},
        {"#GetSurfacesConvexBounds('base', 0, 3, 10), #GetSurfacesConvexBounds('base', 0, 0, 10)", "0 0"},
        {"GetSurfacesConvexBounds('base', 0, 2, -5)[1] == GetSurfacesConvexBounds('base', 0, 2, 0)[1]", "true"},
        {"GetSurfacesRadius('base', 12345)", "0"},
        {"HasSurfaces('nothing', 2), GetSurfacesRadius(5, 0), #GetSurfacesAsBoxes(5, 0, 2)", "false 100 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Call(c.call), c.result) << c.call;
    EXPECT_NE(Reported().find("no such entity"), std::string::npos);
}

TEST_F(SurfacesScript, TerrainTypesArePaintedUnderTheSurfacesAndRestored) {
    auto entity = EntityTest::MakeSingle("Painter");
    entity->states[0].surfaces[VYK::kSurfaceKindTerrain].push_back(
        EntityTest::Triangle({-300, -300, 0}, {300, -300, 0}, {-300, 300, 0}, 5));
    entity->states[0].surfaceKindMask = 1u << VYK::kSurfaceKindTerrain;
    entity->states[0].surfacesBox = QAR::Box{{-300, -300, 0}, {300, 300, 0}};
    entity->surfaceKindMask = 1u << VYK::kSurfaceKindTerrain;
    VYK::SetGlobalStateCount(1);
    VYK::StaticClassData& painter = ObjectTest::MakeClass("Painter");
    painter.entity = entity.get();
    VYK::AddEntity(std::move(entity));
    VYK::GameObject* p = Unit("p", P(1600, 1600), "Painter");
    p->m_state = 0;
    // The drawn (visible) type of the 200-unit cell (7, 7) under the triangle; the type map under
    // it keeps what the realm was made with, which a restore brings back.
    auto visible = [&] { return realm.terrain.GetVisibleTypeMap()[7 * 16 + 7]; };
    realm.terrain.GetTypeMap()[7 * 16 + 7] = 3;
    Run("p:SetSurfacesTerrainType(0, 9)");
    EXPECT_EQ(visible(), 0);  // no kinds: nothing painted
    Run("p:SetSurfacesTerrainType(1, 9)");
    EXPECT_EQ(visible(), 9);
    Run("p:RestoreTerrainTexture()");
    EXPECT_EQ(visible(), 3);
    EXPECT_EQ(Reported(), "");
}

TEST_F(SurfacesScript, FindPassableSpaceScoresRaysWithTheirNeighbours) {
    std::vector<std::string> picture = Filled('.');
    picture[32][47] = '#';  // 0 degrees: 15 cells
    picture[36][35] = '#';  // 45 degrees: 5 cells
    picture[28][35] = '#';  // 315 degrees: 5 cells
    realm.Draw(picture);
    Unit("u", At(32, 32));
    // Eight rays of 20 cells. Alone, the first longest ray (90 degrees) wins; with a window of 90
    // each ray also counts its neighbours and 135 degrees (19 + 20 + 20) leads.
    EXPECT_EQ(Call("u:FindPassableSpace(1000, 45, 45, 0)"), "(1625, 2125)");
    EXPECT_EQ(Call("u:FindPassableSpace(1000, 45, 90, 0)"), "(1275, 1975)");
    EXPECT_EQ(Call("u:FindPassableSpace(1000, 45, 0, 0)"), "(-25, -25)");
    EXPECT_EQ(Reported(), "");
}

TEST_F(SurfacesScript, FindPassableSpaceCastsOneRayMoreWhenTheStepDoesNotDivideTheCircle) {
    // Only one cell passes, and only the ray at 357 degrees (the 52nd of step 7) crosses it; the
    // unit's own cell does not pass, so the run starts there.
    std::vector<std::string> picture = Filled('#');
    picture[29][45] = '.';
    realm.Draw(picture);
    Unit("u", At(10, 30));
    EXPECT_EQ(Call("u:FindPassableSpace(2000, 7, 7, 0)"), "(2275, 1475)");
    EXPECT_EQ(Call("u:FindPassableSpace(2000, 0, 7, 0)"), "false");
    EXPECT_NE(Reported().find("FindPassableSpace: the step must be at least 1 degree"), std::string::npos);
    EXPECT_EQ(Call("u:FindPassableSpace(2000, 7, 7, -1)"), "false");
    EXPECT_NE(Reported().find("pass class -1 is not 0..6"), std::string::npos);
}

TEST_F(SurfacesScript, CalculateLOSPicksTheLowestScoreAwayFromTheTarget) {
    Unit("u", P(2625, 1625));
    SetPoint("t", P(1025, 1625));
    // Open ground: straight toward the unit, the length asked.
    EXPECT_EQ(Call("u:CalculateLOS(t, 1600)"), "(2625, 1625)");
    // A wall just past the target stops the middle rays within 300 units of it: those points lie
    // nearest the unit but score 10000 more, so a turned ray's end wins.
    realm.Draw([] {
        std::vector<std::string> picture(64, std::string(64, '.'));
        for (int y = 28; y <= 36; ++y) picture[size_t(y)][23] = '#';
        return picture;
    }());
    Run("r = u:CalculateLOS(t, 1600)");
    EXPECT_EQ(Call("r:Dist2D(t) > 300, r:y() < 1625"), "true true");
    Unit("nowhere", VYK::kInvalidPos);
    EXPECT_EQ(Call("nowhere:CalculateLOS(t, 2000), u:CalculateLOS(t)"), "false false");
}

TEST_F(SurfacesScript, GotoFastForwardJumpsAlongThePathForTheTime) {
    VYK::GameObject* still = Unit("still", At(10, 30));
    // Without an entity there is no step length and no path.
    EXPECT_EQ(Call("still:GotoFastForward(point(2525, 1525), 1000)"), "4");
    EXPECT_NE(Reported().find("pPath != 0"), std::string::npos);
    EXPECT_TRUE(still->m_ptPos.Equal2D(At(10, 30)));

    ObjectTest::MakeClass("Walker");
    GiveEntity("Walker", 100, 500);
    VYK::GameObject* w = Unit("w", At(10, 30), "Walker");
    // 100 units per 500 ms: three steps before 1200 ms run out.
    EXPECT_EQ(Call("w:GotoFastForward(point(2525, 1525), 1200)"), "1");
    EXPECT_TRUE(w->m_ptPos.Equal2D(P(825, 1525)));
    EXPECT_EQ(w->GetPath(), nullptr);
    EXPECT_EQ(Call("w:GotoFastForward(point(2525, 1525), 100000)"), "2");
    EXPECT_TRUE(w->m_ptPos.Equal2D(P(2525, 1525)));
    // Already there: the walk ends before its first step and the unit stays, not at (0, 0).
    EXPECT_EQ(Call("w:GotoFastForward(point(2525, 1525), 1000)"), "2");
    EXPECT_TRUE(w->m_ptPos.Equal2D(P(2525, 1525)));
    EXPECT_EQ(Reported(), "");
}

}  // namespace
