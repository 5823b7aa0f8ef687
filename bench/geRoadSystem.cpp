// The road system's rebuild of a whole network after every road was marked changed (as after a
// savegame load): 50 crossroads on a 10 x 5 grid 3000 apart, each link between them made of two
// pieces, and a spur out of every border crossroad, 200 pieces in all; shapes are read from the
// script members "RoadSpline". Then the road surfaces of one piece and of one crossroad.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchWorld.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/Script/luaState.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geRoadSystem.h"
#include "VYK/World/geStaticClassData.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

constexpr int kColumns = 10, kRows = 5, kSpacing = 3000;
// Must cover the 50 crossroads and 200 pieces, 250 objects, in both pools.
constexpr uint32_t kPoolSize = 320;

class Network {
public:
    Network() : m_pools(kPoolSize, kPoolSize) {
        m_L = VYK::InitLuaState();
        if (!m_L) {
            std::fprintf(stderr, "benchmark set-up failed: no script state\n");
            std::exit(1);
        }
        VYK::RegisterPointType(m_L);
        // Piece stores the shapes in this global table, so it has to exist before the first road
        // is made.
        lua_newtable(m_L);
        lua_setglobal(m_L, "__cobjectToCObject");
        // Every class descends from "RoadBase".
        VYK::SetStaticClassManager(new BenchWorld::ClassTree{{"Road", {"RoadBase"}}, {"Crossroad", {"RoadBase"}}});
        m_roads = VYK::CreateRoadSystem();
        m_realm.roadSystem = m_roads;
        m_realm.terrain = [](const Point& p) { return 100 + (p.x >> 6) + (p.y >> 7); };
        // Set once terrain and road system are filled in, and before the first object is created.
        VYK::SetObjectRealm(&m_realm);
        Class("Road", 0);
        Class("Crossroad", VYK::cfCrossroad);
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < kColumns; ++x) {
                const Point c = At(x, y);
                crossroads.push_back(VYK::CreateGameObject(QAR::StrID("Crossroad"), c));
                // Links go only to the right and down, so each pair of neighbours is joined once:
                // 45 links across and 40 down, 170 pieces.
                if (x + 1 < kColumns) Link(c, At(x + 1, y));
                if (y + 1 < kRows) Link(c, At(x, y + 1));
                // Spurs are 1500 long. A corner passes this test and the next one and gets two,
                // which makes 30 in all.
                if (y == 0 || y == kRows - 1) Piece(c, c + Point{0, y == 0 ? -kSpacing / 2 : kSpacing / 2, NoZ});
                if (x == 0 || x == kColumns - 1) Piece(c, c + Point{x == 0 ? -kSpacing / 2 : kSpacing / 2, 0, NoZ});
            }
        // The first build belongs to the set-up, so the timed rounds rebuild a network that is
        // already known.
        m_roads->Update();
    }
    ~Network() {
        // Roads are deleted while road system, realm and script state still exist; those follow in
        // that order.
        for (GameObject* o : pieces) delete o;
        for (GameObject* o : crossroads) delete o;
        delete m_roads;
        VYK::SetObjectRealm(nullptr);
        VYK::DoneLuaState();
        VYK::DestroyStaticClassData();
    }
    void MarkAllChanged() {
        for (GameObject* o : pieces) m_roads->MarkChanged(o);
        for (GameObject* o : crossroads) m_roads->MarkChanged(o);
    }
    VYK::IRoadSystem& Roads() { return *m_roads; }

    std::vector<GameObject*> pieces;
    std::vector<GameObject*> crossroads;

private:
    // Runs from (5000, 5000) to (32000, 17000) for the last crossroad.
    static Point At(int x, int y) { return Point{5000 + x * kSpacing, 5000 + y * kSpacing, NoZ}; }
    static void Class(const char* name, uint32_t classFlags) {
        VYK::StaticClassData& data = BenchWorld::MakeClass(name);
        data.enumflags = 1 | VYK::efRoad;
        data.classflags = classFlags;
    }
    // Two pieces from a to b, meeting half way with a bend.
    void Link(const Point& a, const Point& b) {
        // Between (5000, 5000) and (8000, 5000) the bend lies at (6650, 5150). Both pieces use
        // this same point, so their ends meet exactly.
        const Point mid = Point::Lerp(a, b, 1, 2) + Point{150, 150, NoZ};
        Piece(a, mid);
        Piece(mid, b);
    }
    void Piece(const Point& a, const Point& b) {
        GameObject* road = VYK::CreateGameObject(QAR::StrID("Road"), a);
        // The ends lie exactly on a and b, the inner points at one and two thirds. Moving the
        // first of them by 100 in y makes the piece a curve.
        const Point spline[4] = {a, Point::Lerp(a, b, 1, 3) + Point{0, 100, NoZ}, Point::Lerp(a, b, 2, 3), b};
        lua_getglobal(m_L, "__cobjectToCObject");
        // The object's address is the key. Above it come the object's own table and then the list
        // of points.
        lua_pushlightuserdata(m_L, road);
        lua_newtable(m_L);
        lua_newtable(m_L);
        for (int i = 0; i < 4; ++i) {
            *VYK::PushPoint(m_L) = spline[i];
            // Lua lists count from 1. The call also pops the point, so the list is on top again
            // for the next one.
            lua_rawseti(m_L, -2, i + 1);
        }
        lua_setfield(m_L, -2, "RoadSpline");
        // Pops key and value, storing the table with "RoadSpline" under the road's address. The
        // pop after it removes the global table, so the stack ends at the height it had before the
        // call.
        lua_rawset(m_L, -3);
        lua_pop(m_L, 1);
        pieces.push_back(road);
    }

    BenchWorld::TestPools m_pools;
    lua_State* m_L = nullptr;
    BenchWorld::FakeRealm m_realm;
    VYK::IRoadSystem* m_roads = nullptr;
};

void BM_UpdateAllChanged(benchmark::State& state) {
    Network network;
    for (auto _ : state) {
        // Marking is timed along with the update; without it the update would find nothing marked.
        network.MarkAllChanged();
        network.Roads().Update();
    }
    // Taken from the real counts, so the label shows if the network's make-up changes.
    state.SetLabel(std::to_string(network.pieces.size()) + " pieces, " + std::to_string(network.crossroads.size()) +
                   " crossroads");
}
BENCHMARK(BM_UpdateAllChanged)->Unit(benchmark::kMicrosecond);

void BM_GetSurfaces(benchmark::State& state) {
    Network network;
    // Crossroads are stored row by row, so index 11 is column 1 of row 1, an inner one with a
    // neighbour on each side. Piece 0 is the first half of the link from crossroad 0 to its right
    // neighbour.
    const bool crossroad = state.range(0) != 0;
    // A piece between two crossroads, or a crossroad with four arms.
    GameObject* road = crossroad ? network.crossroads[size_t(kColumns + 1)] : network.pieces[0];
    // Declared outside the loop, so its storage can be used again from call to call.
    std::vector<VYK::Entity::Surface> out;
    for (auto _ : state) {
        network.Roads().GetSurfaces(road, 16, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(crossroad ? "crossroad" : "piece");
}
BENCHMARK(BM_GetSurfaces)->Arg(0)->Arg(1);

}  // namespace
