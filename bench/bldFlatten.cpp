// Terrain shaping under buildings on a 513 x 513-sample terrain: TerrainFlatten of a building of
// 20 x 20 samples (8 build triangles) beside a plain loop that writes each sample's plane height
// after point-in-triangle tests, the blend around that building at radius 4 and 6, its placement
// height, and binding the work area over a map of 2000 standing buildings.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "BenchWorld.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/World/bldFlatten.h"
#include "VYK/World/mapMap.h"
#include "VYK/Map/trModel.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaFlatten.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geStaticClassData.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

// Times the terrain shaping calls on one shared world, built at the first TheWorld call and kept
// for all the benchmarks. The world ties pools, Lua state, map and height maps together, covers
// part of the map with small houses and sets one hall, the probe, apart from them. The benchmarks
// of the VYK calls run PrepareFlattening on the world's realm first, and those of script functions
// hand over the probe on the Lua stack. Heights and blocked cells are shared too, so what one
// benchmark leaves there is what the next one finds.
constexpr int32_t kSide = 513;
// 513 samples have 512 gaps of 200 units, 102400 units a side, so a sample's index times 200 is
// its world coordinate.
constexpr int32_t kMapSize = (kSide - 1) * 200;
constexpr int kBuildings = 2000;

VYK::Entity::Surface Triangle(Point a, Point b, Point c) {
    VYK::Entity::Surface s;
    s.corners[0] = a;
    s.corners[1] = b;
    s.corners[2] = c;
    return s;
}

// Gives the flattening code a map and a terrain but no road system. Ground invalidation and region
// refresh do nothing here, so the timings hold no cost for them.
class FlattenRealm final : public VYK::IFlattenRealm {
public:
    VYK::IMap* GetMap() override { return map; }
    VYK::IRoadSystem* GetRoadSystem() override { return nullptr; }
    VYK::TerrainModel* GetTerrainModel() override { return terrain; }
    void InvalidateGroundHeights(const QAR::Box&) override {}
    void RefreshTerrainRegion(const QAR::Box&, uint32_t) override {}
    VYK::IMap* map = nullptr;
    VYK::TerrainModel* terrain = nullptr;
};

class World {
public:
    World() : m_pools(kPool, kPool) {
        VYK::SetGlobalStateCount(1);
        VYK::SetDefaultStateIndex(0);
        L = VYK::InitLuaState();
        lua_newtable(L);
        // Has to exist before the houses are made: the loop below fetches this table for each
        // house and stores an entry under the object's address.
        lua_setglobal(L, "__cobjectToCObject");
        if (!terrain.Allocate(kSide, kSide)) std::abort();
        // Both height maps start level at 1000, the z at which the houses and the hall are placed.
        std::fill_n(terrain.GetHeightMap(), kSide * kSide, uint16_t(1000));
        std::fill_n(terrain.GetVisibleHeightMap(), kSide * kSide, uint16_t(1000));
        m_objectRealm.map = &map;
        m_objectRealm.terrain = [](const Point&) { return 0; };
        m_realm.map = &map;
        m_realm.terrain = &terrain;
        VYK::SetObjectRealm(&m_objectRealm);
        VYK::SetFlattenRealmOverride(&m_realm);
        map.Init(Point{kMapSize, kMapSize, NoZ}, 12);

        // The big building: a 2 x 2 grid of squares of 2000 units, each split into two triangles,
        // the floor 300 above its position.
        std::vector<VYK::Entity::Surface> big;
        for (int32_t j = 0; j < 2; ++j)
            for (int32_t i = 0; i < 2; ++i) {
                // For i = 1, j = 0 the square runs from x 0 to 2000 and y -2000 to 0. Its two
                // triangles share the diagonal from (x0, y0) to (x1, y1), so together they cover
                // it without a gap.
                const int32_t x0 = -2000 + i * 2000, y0 = -2000 + j * 2000, x1 = x0 + 2000, y1 = y0 + 2000;
                big.push_back(Triangle(Point{x0, y0, 300}, Point{x1, y0, 300}, Point{x1, y1, 300}));
                big.push_back(Triangle(Point{x0, y0, 300}, Point{x1, y1, 300}, Point{x0, y1, 300}));
            }
        MakeClass("BenchHall", hall, big);
        MakeClass("BenchHouse", house,
                  {Triangle(Point{-600, -600, 0}, Point{600, -600, 0}, Point{600, 600, 0}),
                   Triangle(Point{-600, -600, 0}, Point{600, 600, 0}, Point{-600, 600, 0})});
        // 2000 houses 2000 apart, each asking for its ground to be kept.
        for (int i = 0; i < kBuildings; ++i) {
            // Rows of 50: the last house, i = 1999, stands at x = 1500 + 49 * 2000 = 99500 and y =
            // 1500 + 39 * 2000 = 79500, well short of the hall at y = 90000.
            GameObject* o = Make("BenchHouse", Point{1500 + (i % 50) * 2000, 1500 + (i / 50) * 2000, 1000});
            lua_getglobal(L, "__cobjectToCObject");
            lua_pushlightuserdata(L, o);
            lua_newtable(L);
            lua_pushboolean(L, 1);
            lua_setfield(L, -2, "change_terrain_height");
            // Takes the key and the new table off the stack; the pop after it removes the global
            // table, so a round leaves the stack as it found it.
            lua_rawset(L, -3);
            lua_pop(L, 1);
        }
        // The hall on open ground beyond the houses.
        probe = Make("BenchHall", Point{60000, 90000, 1000});
        lua_settop(L, 0);
    }
    GameObject* Make(const char* cls, const Point& at) {
        GameObject* o = VYK::CreateGameObject(QAR::StrID(cls), at);
        o->m_state = 0;
        return o;
    }
    // Gives the entity a single state with build surfaces only and sets that kind's bit in the
    // masks of both state and entity. The class data keeps the entity's address, so the entity
    // must outlive the class's objects; hall and house do, as members of the World.
    void MakeClass(const char* name, VYK::Entity& entity, std::vector<VYK::Entity::Surface> build) {
        entity.name = QAR::StrID(name);
        entity.states.resize(1);
        entity.states[0].surfaces[VYK::kSurfaceKindBuild] = std::move(build);
        entity.states[0].surfaceKindMask = 1u << VYK::kSurfaceKindBuild;
        // One box serves both classes: in x and y it fits the hall exactly, while the house's
        // corners reach only 600 from its centre.
        entity.states[0].surfacesBox = QAR::Box{Point{-2000, -2000, 0}, Point{2000, 2000, 300}};
        entity.surfaceKindMask = 1u << VYK::kSurfaceKindBuild;
        entity.ownStateCount = entity.validStateCount = 1;
        VYK::StaticClassData& data = BenchWorld::MakeClass(name);
        data.entity = &entity;
        data.enumflags = 1u | VYK::efBuilding;
    }
    // The probe's table on the stack, as scripts pass it.
    void PushProbe() {
        lua_newtable(L);
        lua_pushlightuserdata(L, probe);
        lua_setfield(L, -2, "__cobject");
    }

    // 2000 houses and the hall take 2001 places, which leaves 63 spare.
    static constexpr int kPool = kBuildings + 64;
    BenchWorld::TestPools m_pools;
    BenchWorld::FakeRealm m_objectRealm;
    FlattenRealm m_realm;
    VYK::CMap map;
    VYK::TerrainModel terrain;
    VYK::Entity hall, house;
    GameObject* probe = nullptr;
    lua_State* L = nullptr;
};

World& TheWorld() {
    static World* world = new World();  // lives to the end of the program with its pools
    return *world;
}

// The hall's world triangles, three points each.
std::vector<Point> HallTriangles(World& world) {
    std::vector<Point> out;
    Point at;
    world.probe->GetVisualPos(at, 0, false);
    // Corner order is kept, so triangle n starts at point 3n and the 8 triangles give 24 points.
    // Corners are shifted but not turned.
    for (const VYK::Entity::Surface& s : world.hall.states[0].surfaces[VYK::kSurfaceKindBuild])
        for (const Point& c : s.corners) out.push_back(Point{at.x + c.x, at.y + c.y, at.z + c.z});
    return out;
}

void BM_TerrainFlatten20x20(benchmark::State& state) {
    World& world = TheWorld();
    const std::vector<Point> triangles = HallTriangles(world);
    VYK::PrepareFlattening(world.m_realm);
    for (auto _ : state) {
        state.PauseTiming();
        VYK::SetBlockedCells(triangles.data(), 8, false);  // else the next pass keeps every sample
        // Clears what the last call left, so the probe's table is argument 1 and the mode string
        // argument 2 in every pass.
        lua_settop(world.L, 0);
        world.PushProbe();
        lua_pushstring(world.L, "set");
        state.ResumeTiming();
        VYK::TerrainFlatten(world.L);
    }
    lua_settop(world.L, 0);
}
BENCHMARK(BM_TerrainFlatten20x20);

// The reference: every sample of the building's box tested against each triangle, the plane's
// height written where one holds it.
void BM_PlainTriangleLoop20x20(benchmark::State& state) {
    World& world = TheWorld();
    const std::vector<Point> t = HallTriangles(world);
    uint16_t* real = world.terrain.GetHeightMap();
    uint16_t* visible = world.terrain.GetVisibleHeightMap();
    std::vector<D3D9::Plane> planes;
    // One plane for three points: planes[i / 3] belongs to the triangle that starts at t[i].
    for (size_t i = 0; i < t.size(); i += 3) planes.push_back(VYK::TrianglePlane(t[i], t[i + 1], t[i + 2]));
    // Cross product that tells on which side of the edge a to b a point lies, zero on the edge
    // itself. For corners (0, 0), (2000, 0), (2000, 2000) and the point (1000, 0) the three edges
    // give 0, 2000000 and 2000000, so the point counts as inside.
    const auto side = [](const Point& a, const Point& b, int64_t x, int64_t y) {
        return (int64_t(b.x) - a.x) * (y - a.y) - (int64_t(b.y) - a.y) * (x - a.x);
    };
    for (auto _ : state) {
        // The hall's centre (60000, 90000) is sample (300, 450), and its half side of 2000 units
        // is 10 samples. With both borders that makes 21 x 21 samples.
        for (int32_t sy = 450 - 10; sy <= 450 + 10; ++sy)
            for (int32_t sx = 300 - 10; sx <= 300 + 10; ++sx) {
                const int64_t x = sx * 200, y = sy * 200;
                for (size_t i = 0; i < t.size(); i += 3) {
                    const int64_t d0 = side(t[i], t[i + 1], x, y), d1 = side(t[i + 1], t[i + 2], x, y),
                                  d2 = side(t[i + 2], t[i], x, y);
                    // Only mixed signs rule a triangle out, so either winding works and samples on
                    // an edge belong to it.
                    if ((d0 < 0 || d1 < 0 || d2 < 0) && (d0 > 0 || d1 > 0 || d2 > 0)) continue;
                    const int32_t h = std::clamp(VYK::PlaneHeightAt(planes[i / 3], int32_t(x), int32_t(y)), 0, 65535);
                    real[size_t(sy) * kSide + size_t(sx)] = visible[size_t(sy) * kSide + size_t(sx)] = uint16_t(h);
                    // The first triangle that holds the sample settles it, so samples on a shared
                    // edge are written once.
                    break;
                }
            }
        // Makes the compiler treat the stored heights as read, so the writes of a pass cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainTriangleLoop20x20);

void BM_BlendAroundSpans(benchmark::State& state) {
    World& world = TheWorld();
    const std::vector<Point> triangles = HallTriangles(world);
    VYK::PrepareFlattening(world.m_realm);
    // Done once ahead of the loop, so only the blend is timed.
    VYK::RasterTrianglesToArea(VYK::FlattenArea(), triangles.data(), 8);
    for (auto _ : state) benchmark::DoNotOptimize(VYK::BlendAroundSpans(int32_t(state.range(0)), true));
}
BENCHMARK(BM_BlendAroundSpans)->Arg(4)->Arg(6);

void BM_GetPlaceZFlattening20x20(benchmark::State& state) {
    World& world = TheWorld();
    VYK::PrepareFlattening(world.m_realm);
    int results = 0;
    for (auto _ : state) {
        // Unlike in BM_TerrainFlatten20x20, resetting the stack and building the probe's table are
        // part of the measured time.
        lua_settop(world.L, 0);
        world.PushProbe();
        results = VYK::GetPlaceZFlattening(world.L);
    }
    state.counters["results"] = results;
    lua_settop(world.L, 0);
}
BENCHMARK(BM_GetPlaceZFlattening20x20);

void BM_PrepareFlatteningWith2000Buildings(benchmark::State& state) {
    World& world = TheWorld();
    for (auto _ : state) {
        // Drops the binding of the pass before, so that each pass measures a full preparation.
        VYK::ResetFlattening();
        VYK::PrepareFlattening(world.m_realm);
    }
    int32_t blocked = 0;
    // Counted after the timed loop, from the state the last pass left.
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) blocked += VYK::IsSampleBlocked(x, y);
    state.counters["blocked"] = blocked;
}
BENCHMARK(BM_PrepareFlatteningWith2000Buildings);

}  // namespace
