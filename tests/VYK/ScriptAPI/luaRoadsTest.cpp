// The road script functions over hand-built road graphs: routes through the graph, the roads near
// a point over a real object map, the road methods, and a realm without a road system.
#include "VYK/ScriptAPI/luaRoads.h"

#include <gtest/gtest.h>

#include <string>

#include "RoadGraphSupport.h"
#include "ScriptAPI/ObjectScriptSupport.h"
#include "VYK/World/mapMap.h"
#include "VYK/World/geObjectWorld.h"

namespace VYK {
namespace {

using QAR::NoZ;
using QAR::Point;

// Pieces R1..R4 and crossroads X1, X2: R1 - X1 - R2 - X2 - R3, and R4 off X1; far away the
// crossroad C with the piece P going east from it and the piece Q going north.
class RoadFunctions : public ObjectScriptTest::ObjectScript {
protected:
    void SetUp() override {
        ObjectScript::SetUp();
        objects.Init(Point{20000, 20000, NoZ}, 4);
        realm.map = &objects;
        realm.roadSystem = &graph;
        ObjectTest::MakeClass("Road").enumflags = efRoad | efVisible | 1u;
        ObjectTest::MakeClass("Crossroad").enumflags = efRoad | efVisible | 1u;
        ObjectTest::MakeClass("RoadDecal").enumflags = efRoad | efVisible | 1u;
        Run("DefineClass('Road') DefineClass('Crossroad') DefineClass('RoadDecal') "
            "objlist = {} function objlist:new() return { userdatatype__ = 'objlist' } end "
            "function List(...) return { userdatatype__ = 'objlist', ... } end "
            "function Names(list) if type(list) ~= 'table' then return tostring(list) end "
            "  local t = {} for i = 1, #list do t[i] = list[i].name or '?' end return table.concat(t, ' ') end "
            "function Entries(list) local t = {} for i, e in ipairs(list) do "
            "  t[i] = e.obj.name .. ':' .. e.dist .. ':' .. tostring(e.closest_pt) end return table.concat(t, ' ') end");
        RegisterRoadFunctions(L);
        Piece("R1", {0, 0, NoZ}, {1000, 0, NoZ});
        Crossroad("X1", {1000, 0, NoZ});
        Piece("R2", {1000, 0, NoZ}, {2000, 0, NoZ});
        Crossroad("X2", {2000, 0, NoZ});
        Piece("R3", {2000, 0, NoZ}, {3000, 0, NoZ});
        Piece("R4", {1000, 0, NoZ}, {1000, 1000, NoZ});
        for (auto [a, b] : {std::pair{"R1", "X1"}, {"X1", "R2"}, {"X1", "R4"}, {"R2", "X2"}, {"X2", "R3"}}) Link(a, b);
    }
    void TearDown() override {
        objects.Init(Point{0, 0, NoZ}, 0);
        realm.map = &map;
        realm.roadSystem = nullptr;
        ObjectScript::TearDown();
    }
    GameObject* Place(const char* name, const char* className, const Point& at) {
        GameObject* object = Named(name, className, at);
        road[name] = object;
        Run(std::string(name) + ".name = '" + name + "'");
        return object;
    }
    // A piece stands in the map at its middle.
    void Piece(const char* name, const Point& a, const Point& b, const char* className = "Road") {
        graph.AddPiece(Place(name, className, Point::Lerp(a, b, 1, 2)), a, b);
    }
    void Crossroad(const char* name, const Point& at) { graph.AddCrossroad(Place(name, "Crossroad", at), at); }
    void Link(const char* a, const char* b) { graph.Link(road.at(a), road.at(b)); }
    // The crossroad C<tag> at (5000, y), the piece P<tag> of the length going east from it and the
    // piece Q<tag> going north.
    void CrossroadWithPiece(const std::string& tag, int32_t y, int32_t length) {
        const std::string c = "C" + tag, p = "P" + tag, q = "Q" + tag;
        Crossroad(c.c_str(), {5000, y, NoZ});
        Piece(p.c_str(), {5000, y, NoZ}, {5000 + length, y, NoZ});
        Piece(q.c_str(), {5000, y, NoZ}, {5000, y + 2000, NoZ});
        Link(c.c_str(), p.c_str());
        Link(c.c_str(), q.c_str());
    }

    CMap objects;
    RoadGraph::GraphRoads graph;
    std::map<std::string, GameObject*> road;
};

TEST_F(RoadFunctions, FindPathThroughTheGraph) {
    const struct {
        const char* call;
        const char* result;
    } cases[] = {
        {"Road_FindPath(1, R1, R3, false, List(), true)", "R1 X1 R2 X2 R3"},
        {"Road_FindPath(2, R1, R3, false, List(), false)", "true"},
        {"Road_FindPath(3, R3, R4, false, List(), true)", "R3 X2 R2 X1 R4"},
        {"Road_FindPath(4, R1, R1, false, List(), true)", "R1"},
        {"Road_FindPath(5, R1, R1, false, List(), false)", "true"},
        {"Road_FindPath(6, R1, R3, R2, List(), true)", "false"},       // the blocked road cuts it
        {"Road_FindPath(7, R1, R3, false, List(R3), false)", "false"},  // the goal is blocked
        {"Road_FindPath(8, R1, R4, false, List(R2, R3), true)", "R1 X1 R4"},
        {"Road_FindPath(8, R1, R4, false, List(), true)", "false"},  // an old mark: all seen already
    };
    for (const auto& c : cases) EXPECT_EQ(Eval("return Names(" + std::string(c.call) + ")"), c.result) << c.call;
    EXPECT_EQ(Reported(), "");
    // Marks live in the roads' own extensions; a road no search reached keeps the shared one.
    EXPECT_EQ(road["R4"]->Ex()->m_roadMark, 8);
    EXPECT_EQ(Call("Road_FindPath(9, R1)"), "false");
    EXPECT_NE(Reported().find("6 expected, got 2"), std::string::npos);
}

// The 500 units in from the crossroad's end: a road of exactly 500 adds only the crossroad, one of
// 501 the crossroad and its own point there.
TEST_F(RoadFunctions, RoadsNearACrossroad) {
    CrossroadWithPiece("500", 5000, 500);
    CrossroadWithPiece("501", 12000, 501);
    ExpectResults({
        {"Entries(Road_GetRoads(point(5010, 5020), 300, 1000, ''))", "C500:20:(5010, 5000)"},
        {"Entries(Road_GetRoads(point(5010, 12020), 300, 1000, ''))", "C501:20:(5010, 12000) P501:489:(5499, 12000)"},
        {"select(2, Road_GetRoads(point(5010, 12020), 300, 1000, 'closest sort')).name", "C501"},
        {"(Road_GetRoads(point(5010, 12020), 300, 1000, 'closest sort'))", "20"},
        {"tostring(select(3, Road_GetRoads(point(5010, 12020), 300, 1000, 'closest')))", "(5010, 12000)"},
    });
}

TEST_F(RoadFunctions, OptionsOrderAndFilters) {
    Piece("A", {8000, 8000, NoZ}, {8000, 9000, NoZ});  // 300 from the centre
    Piece("B", {8500, 8000, NoZ}, {8500, 9000, NoZ});  // 200
    Piece("D", {8400, 8000, NoZ}, {8400, 9000, NoZ}, "RoadDecal");
    Piece("E", {9000, 8000, NoZ}, {9000, 9000, NoZ});  // 700: beyond max_dist
    road["B"]->SetFlags(4);                            // permanent
    const struct {
        const char* options;
        const char* result;
    } cases[] = {
        {"'objlist'", "B A"},
        {"'permanents only objlist'", "B"},
        {"'closest'", "B"},
    };
    for (const auto& c : cases) {
        const std::string call = std::string("Road_GetRoads(point(8300, 8500), 1000, 500, ") + c.options + ")";
        const std::string picked = std::string(c.options).find("closest") != std::string::npos
                                       ? "return (select(2, " + call + ")).name"
                                       : "return Names(" + call + ")";
        EXPECT_EQ(Eval(picked), c.result) << c.options;
    }
    EXPECT_EQ(Eval("return Entries(Road_GetRoads(point(8300, 8500), 1000, 500, ''))"),
              "B:200:(8500, 8500) A:300:(8000, 8500)");
    EXPECT_EQ(Call("Road_GetRoads(point(8300, 8500), 1000, 100, 'closest')"), "");
    EXPECT_EQ(Reported(), "");
    EXPECT_EQ(Call("Road_GetRoads(point(8300, 8500), 1000, 500)"), "false");
    EXPECT_NE(Reported().find("4 expected, got 3"), std::string::npos);
}

TEST_F(RoadFunctions, RoadMethods) {
    road["R2"]->EnsureEx()->m_UserDataEx[0] = 7;
    ExpectResults({
        {"R2:Road_GetLength()", "1000"},
        {"R2:Road_GetClosestPoint(point(1250, 300))", "(1250, 0) 1024"},
        {"R2:Road_GetSegIndex()", "7"},
        {"Names({X1:Road_GetNeighbours()})", "R1 R2 R4"},
        {"Names({R2:Road_GetNeighbours()})", "X1 X2"},
        {"Names({R2:Road_GetRoadNeighbours()})", "X1 X2"},
        {"select('#', X1:Road_GetRoadNeighbours())", "2"},
        {"#R2:Road_GetPoints() .. ' ' .. tostring(R2:Road_GetPoints()[2])", "4 (1333, 0)"},
    });
    graph.calls.clear();  // the roads' own additions
    Run("R2:Road_MarkForUpdate() R2:Road_UpdateShape() UpdateRoadSystem() LockRoadSystem(true) LockRoadSystem(false)");
    EXPECT_EQ(graph.calls, (std::vector<std::string>{"mark", "shape", "update", "lock", "unlock"}));
}

TEST_F(RoadFunctions, WithoutARoadSystem) {
    SetObjectRealm(nullptr);
    ExpectResults({
        {"R2:Road_GetLength()", "0"},
        {"R2:Road_GetClosestPoint(point(1, 1))", ""},
        {"R2:Road_GetNeighbours()", ""},
        {"R2:Road_GetPoints()", ""},
        {"UpdateRoadSystem()", ""},
        {"#Road_GetRoads(point(1000, 0), 1000, 1000, '')", "0"},
        {"Road_GetRoads(point(1000, 0), 1000, 1000, 'closest')", ""},
        {"Road_FindPath(1, R1, R3, false, List(), true)", "false"},
    });
    SetObjectRealm(&realm);
}

// A grid whose breadth-first front holds far more than 256 roads at once: every road stays queued
// until its turn, so the route to the far corner is a shortest one.
TEST(RoadPathSearch, WideNetworksKeepEveryQueuedRoad) {
    ObjectTest::TestPools pools(150 * 150, 150 * 150);
    RoadGraph::GraphRoads graph;
    RoadGraph::PlainObjects objects;
    constexpr int n = 150;
    const std::vector<GameObject*> grid = RoadGraph::BuildGrid(graph, objects, n);
    std::vector<GameObject*> path;
    GameObject* centre = grid[size_t(n / 2) * n + n / 2];
    ASSERT_TRUE(FindRoadPath(graph, 1, centre, grid.back(), {}, &path));
    ASSERT_EQ(path.size(), size_t(2 * (n - 1 - n / 2) + 1));
    for (size_t i = 1; i < path.size(); ++i) {
        const Point a = graph.roads.at(path[i - 1]).a, b = graph.roads.at(path[i]).a;
        EXPECT_EQ(std::abs(a.x - b.x) + std::abs(a.y - b.y), 1000) << i;
    }
    ASSERT_TRUE(FindRoadPath(graph, 2, grid.front(), grid.back(), {}, &path));
    EXPECT_EQ(path.size(), size_t(2 * n - 1));
}

}  // namespace
}  // namespace VYK
