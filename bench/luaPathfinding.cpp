// Passability and pathfinding from scripts on a 512 x 512-cell map: HasLOS and CalculateLOS in
// cells walked per second against a plain Bresenham walk over a std::vector<uint8_t>;
// pf.FilterReachable (50 points over 200 x 200 cells) and pf.PlaceSample (20 units) per call; a
// 100-step walk made by pf.FindPath and pf.GetNextPoint from script against FindPathForObject and
// IPath::GetNextPoint in C++. BM_HasLOSRatio runs 100 HasLOS calls from script and 100 plain walks
// of the same line side by side.
#include "BenchRatio.h"
#include "BenchWorld.h"
#include "ScriptBench.h"
#include "VYK/World/mapMap.h"
#include "VYK/Map/trModel.h"
#include "VYK/Nav/pfAStar.h"
#include "VYK/Map/pfConfig.h"
#include "VYK/Nav/pfDestlock.h"
#include "VYK/Nav/pfObjectPath.h"
#include "VYK/ScriptAPI/luaObject.h"
#include "VYK/ScriptAPI/luaPathfinding.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geStaticClassData.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

constexpr int32_t kSide = 512;  // cells of 50 units: 129 x 129 height samples
constexpr int32_t kUnits = 20;

// Every 97th column from the 50th is walled but for rows 0..8 of every 64: floods and paths meet
// walls and gaps.
bool Blocked(int32_t x, int32_t y) { return x % 97 == 50 && y % 64 > 8; }

class BenchRealm final : public VYK::IPathfindRealm {
public:
    BenchRealm() {
        terrain.Allocate(kSide / 4 + 1, kSide / 4 + 1);
        pass.assign(size_t(kSide) * kSide, 1);
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x)
                if (Blocked(x, y)) {
                    terrain.GetLandPassGrid()->Set(uint32_t(y), uint32_t(x), false);
                    pass[size_t(y) * kSide + size_t(x)] = 0;
                }
        terrain.GetLandPassGrid()->CollapseAll();
        config.hor = 10;
        config.pqInitSize = kSide * kSide;
        config.classes[0] = VYK::PassClass{kSide * kSide, 1, 1, 3, false, false, false, 9, 200};
        astar = VYK::AStarPathfinder::New(this);
    }
    VYK::TerrainModel* GetTerrainModel() override { return &terrain; }
    VYK::PathfindConfig* GetPathfindConfig() override { return &config; }
    VYK::IMap* GetMap() override { return map; }
    VYK::IPathfinder* GetAStarPF() override { return astar.get(); }

    VYK::TerrainModel terrain;
    VYK::PathfindConfig config;
    std::vector<uint8_t> pass;
    VYK::IMap* map = nullptr;
    std::unique_ptr<VYK::AStarPathfinder> astar;
};

// The realm, pools, a real object map and kUnits units along a row; the first walks.
class World {
public:
    World() : m_pools(64, 64) {
        map.Init(Point{kSide * 50, kSide * 50, NoZ}, 10);
        realm.map = &map;
        objectRealm.map = &map;
        objectRealm.terrain = [](const Point&) { return 0; };
        objectRealm.terrainBox = QAR::Box{{0, 0, NoZ}, {kSide * 50, kSide * 50, NoZ}};
        VYK::SetObjectRealm(&objectRealm);
        VYK::SetObjectClock(&m_clock);
        VYK::InstallScriptObjectLookup();
        VYK::SetPathfindRealmOverride(&realm);
        BenchWorld::MakeClass("BenchUnit").radius = 40;
        for (int32_t i = 0; i < kUnits; ++i)
            units.push_back(VYK::CreateGameObject(QAR::StrID("BenchUnit"), Point{1025 + 100 * i, 275, NoZ}));
    }
    BenchWorld::TestPools m_pools;
    VYK::CMap map;
    BenchRealm realm;
    BenchWorld::FakeRealm objectRealm;
    BenchWorld::FakeClock m_clock;
    std::vector<GameObject*> units;
};

World& TheWorld() { return BenchWorld::Lasting<World>(); }

// The units as u1 .. u20 and the list units, with the object methods.
lua_State* PathState() {
    World& world = TheWorld();
    lua_State* L = ScriptBench::NewCountedState();
    VYK::RegisterPointFunctions(L);
    VYK::RegisterCObjectFunctions(L);
    VYK::RegisterPathfindingFunctions(L);
    ScriptBench::Require(L, luaL_dostring(L, "__cobjectToCObject = {} units = { userdatatype__ = 'objlist' } "
                                             "Unit = setmetatable({}, { __index = g_CObjectFuncs }) Unit.__index = Unit"));
    for (size_t i = 0; i < world.units.size(); ++i) {
        ScriptBench::PushObjectTable(L, world.units[i], "Unit");
        lua_getglobal(L, "units");
        lua_pushvalue(L, -2);
        lua_rawseti(L, -2, int(i + 1));
        lua_pop(L, 1);
        lua_setglobal(L, ("u" + std::to_string(i + 1)).c_str());
    }
    ScriptBench::Require(L, luaL_dostring(L,
        "a, b = point(25, 9625), point(25575, 10025) "  // 511 x 8 cells, through the gaps
        "far = point(25575, 10025) target = point(12525, 6025) "
        "offsets = {} for i = 1, 20 do offsets[i] = point((i % 5) * 200, (i - i % 5) / 5 * 200) end "
        "points = {} for i = 1, 50 do points[i] = point(1025 + (i * 977) % 9000, 1025 + (i * 631) % 9000) end"));
    return L;
}

// A plain Bresenham walk over bytes: the reference for the grid walks.
int32_t PlainWalk(const std::vector<uint8_t>& pass, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int32_t err = dx + dy, cells = 0;
    while (x0 != x1 || y0 != y1) {
        const int32_t e2 = 2 * err;
        if (e2 >= dy) err += dy, x0 += sx;
        if (e2 <= dx) err += dx, y0 += sy;
        ++cells;
        if (!pass[size_t(y0) * kSide + size_t(x0)]) break;
    }
    return cells;
}

void MeasureCells(benchmark::State& state, const char* operation, double cellsPerCall) {
    lua_State* L = PathState();
    ScriptBench::Measure(state, L, operation);
    const double calls = double(state.iterations()) * ScriptBench::kBatch;
    state.counters["cells/s"] = benchmark::Counter(cellsPerCall * calls, benchmark::Counter::kIsRate);
    lua_close(L);
}

// 511 cells per line.
void BM_HasLOS(benchmark::State& state) { MeasureCells(state, "HasLOS(a, b, 0)", 511); }

void BM_PlainBresenham(benchmark::State& state) {
    const std::vector<uint8_t>& pass = TheWorld().realm.pass;
    for (auto _ : state) benchmark::DoNotOptimize(PlainWalk(pass, 0, 192, 511, 200));
    state.counters["cells/s"] = benchmark::Counter(511.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_HasLOSRatio(benchmark::State& state) {
    lua_State* L = PathState();
    ScriptBench::PushLoop(L, "HasLOS(a, b, 0)");
    const int loop = lua_gettop(L);
    const std::vector<uint8_t>& pass = TheWorld().realm.pass;
    ScriptBench::RunLoop(L, loop, 100);  // warm the machine's caches
    bench::SideBySide(state, [&] { ScriptBench::RunLoop(L, loop, 100); }, [&] {
        for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(PlainWalk(pass, 0, 192, 511, 200));
    });
    lua_close(L);
}

// 21 walks from the target, each of up to 100 cells (a distance of 5000 units).
void BM_CalculateLOS(benchmark::State& state) { MeasureCells(state, "u1:CalculateLOS(target, 5000)", 21 * 100); }

void BM_FilterReachable(benchmark::State& state) {
    lua_State* L = PathState();
    ScriptBench::Measure(state, L, "pf.FilterReachable(u1:GetPos(), points, 0)");
    lua_close(L);
}

void BM_PlaceSample(benchmark::State& state) {
    lua_State* L = PathState();
    ScriptBench::Measure(state, L, "pf.PlaceSample(units, 0, offsets, point(1000, 1000), target, 30)");
    lua_close(L);
}

// Find a path of 100 steps (120 units each) and walk it to the end, from script.
void BM_ScriptWalk(benchmark::State& state) {
    lua_State* L = PathState();
    ScriptBench::Measure(state, L,
                         "(function() u1:SetPos(point(1025, 275)) pf.FindPath(u1, false, point(13025, 275)) "
                         "local s repeat s = pf.GetNextPoint(u1) until s ~= 1 end)()");
    lua_close(L);
}

void BM_CppWalk(benchmark::State& state) {
    World& world = TheWorld();
    GameObject* u = world.units[0];
    const Point goal{13025, 275, NoZ};
    for (auto _ : state) {
        u->SetPos(Point{1025, 275, NoZ}, 0, 0);
        VYK::FindPathForObject(u, world.realm.astar.get(), &goal, &goal + 1, 0, 0);
        auto* path = dynamic_cast<VYK::IPath*>(u->GetPath());
        Point p;
        int32_t t = 0;
        while (path && path->GetNextPoint(p, t) == VYK::pfInProgress) benchmark::DoNotOptimize(p);
    }
}

BENCHMARK(BM_HasLOS);
BENCHMARK(BM_PlainBresenham);
BENCHMARK(BM_HasLOSRatio);
BENCHMARK(BM_CalculateLOS);
BENCHMARK(BM_FilterReachable);
BENCHMARK(BM_PlaceSample);
BENCHMARK(BM_ScriptWalk);
BENCHMARK(BM_CppWalk);

}  // namespace
