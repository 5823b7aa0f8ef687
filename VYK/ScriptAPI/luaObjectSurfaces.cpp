// Surfaces, line of sight and passability of objects.
#include "VYK/ScriptAPI/luaObjectSurfaces.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "QAR/crGeometry.h"
#include "QAR/crPoint.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/pfConfig.h"
#include "VYK/Map/pfPathfinder.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaObject.h"
#include "VYK/ScriptAPI/luaPathfinding.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"

namespace VYK {

namespace {

using QAR::Point;

constexpr uint32_t kAllKinds = 0xFFFFFFFFu;
constexpr int32_t kNoPassageScore = 10000000;

int32_t Saturate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A cell of the pass grids as a point (no height), for the line walk.
Point CellOf(const Point& p) { return Point{p.x / kPassCellSize, p.y / kPassCellSize, 0}; }
Point CellCentre(const Point& cell) {
    return Point{cell.x * kPassCellSize + kPassCellSize / 2, cell.y * kPassCellSize + kPassCellSize / 2, QAR::NoZ};
}

// Which cells a walk may cross. Cells off the grids are blocked and never read.
struct CellTest {
    const TerrainModel& terrain;
    uint8_t mode = 0;
    bool onWater = false;  // water or forced passable instead of the mode's grids

    bool Inside(const Point& c) const {
        return c.x >= 0 && c.y >= 0 && c.x < terrain.GetPassCellsX() && c.y < terrain.GetPassCellsY();
    }
    bool Passes(const Point& c) const {
        if (!Inside(c)) return false;
        if (!onWater) return terrain.IsPassableCell(mode, c.x, c.y);
        return GridSet(tgWaterPass, c) || GridSet(tgForcedPassable, c);
    }
    bool GridSet(TerrainGrid g, const Point& c) const {
        const QAR::HierarchicalBitGrid64* grid = terrain.GetGrid(g);
        return grid && grid->Get(uint32_t(c.y), uint32_t(c.x));
    }
};

// CellTest for the cells of one walk, with the grids looked up once. When both end cells lie on
// the grids every cell between does (a walk stays in the box of its ends), so no cell is checked
// against the bounds, and a tile is looked up once as the walk enters it: a cell of a uniform tile
// costs nothing more, one of a mixed tile a bit read per grid. Other walks ask the CellTest per
// cell.
class WalkCells {
public:
    using Grid = QAR::HierarchicalBitGrid64;

    WalkCells(const CellTest& test, const Point& from, const Point& to) : m_test(test) {
        if (!test.Inside(from) || !test.Inside(to)) return;
        const TerrainModel& terrain = test.terrain;
        const Grid* land = terrain.GetGrid(tgLandPass);
        if (test.onWater) {
            // Either grid passes a cell; a missing one passes none.
            m_all = false;
            for (TerrainGrid g : {tgWaterPass, tgForcedPassable})
                if (const Grid* grid = terrain.GetGrid(g)) m_grids[m_count++] = grid;
        } else {
            // Every grid of the mode must pass; without the land grid no mode reads another.
            if ((test.mode & 3) && !land) return;
            if (test.mode & 1) m_grids[m_count++] = land;
            if (test.mode & 2) {
                if (!terrain.GetGrid(tgWaterPass)) return;
                m_grids[m_count++] = terrain.GetGrid(tgWaterPass);
            }
        }
        m_direct = true;
    }

    // Runs the stepper's walk with visit(x, y, passes) on each cell until visit returns false
    // (then false) or the end (true). Read directly, a tile's blocks are found once as the walk
    // enters it and a cell costs a bit read at most; over one grid, that is the walk of every
    // land-only pass mode and most water walks, the block stays in the loop's own variables.
    template <class Visit>
    bool Walk(QAR::LineStepper stepper, Visit&& visit) {
        constexpr int32_t kSide = int32_t(Grid::kTileSide);
        if (!m_direct)
            return stepper.Walk([&](int32_t x, int32_t y) { return visit(x, y, m_test.Passes(Point{x, y, 0})); });
        if (m_count != 1) {
            return stepper.WalkTiles<kSide>([&](int32_t x, int32_t y) { Enter(uint32_t(y), uint32_t(x)); },
                                            [&](int32_t x, int32_t y) { return visit(x, y, Passes(x, y)); });
        }
        const Grid& grid = *m_grids[0];
        const uint32_t* block = nullptr;
        // A uniform tile of one grid passes when it is set, whether every grid or any must pass.
        bool tilePasses = false;
        return stepper.WalkTiles<kSide>(
            [&](int32_t x, int32_t y) { block = grid.GetTileBlock(uint32_t(y), uint32_t(x), tilePasses); },
            [&](int32_t x, int32_t y) { return visit(x, y, block ? CellBit(block, x, y) : tilePasses); });
    }

private:
    // The cell's bit in the block of its tile: a tile row is two words, read as one.
    static_assert(Grid::kWordsPerRow == 2, "a tile row of 64 cells");
    [[gnu::always_inline]] static bool CellBit(const uint32_t* block, int32_t x, int32_t y) {
        const uint32_t* row = block + (uint32_t(y) % Grid::kTileSide) * Grid::kWordsPerRow;
        const uint64_t bits = uint64_t(row[0]) | (uint64_t(row[1]) << 32);
        return ((bits >> (uint32_t(x) % Grid::kTileSide)) & 1) != 0;
    }

    // A cell of the tile entered last, over every grid.
    [[gnu::always_inline]] bool Passes(int32_t x, int32_t y) const {
        if (m_uniformTile) return m_tilePasses;
        for (int i = 0; i < m_count; ++i) {
            const bool set = m_blocks[i] ? CellBit(m_blocks[i], x, y) : m_uniform[i];
            if (set != m_all) return set;
        }
        return m_all;
    }

    // The blocks of the cell's tile in every grid, and the answer for all its cells when each is
    // uniform.
    void Enter(uint32_t row, uint32_t column) {
        m_uniformTile = true;
        m_tilePasses = m_all;
        for (int i = 0; i < m_count; ++i) {
            m_blocks[i] = m_grids[i]->GetTileBlock(row, column, m_uniform[i]);
            if (m_blocks[i]) m_uniformTile = false;
            else if (m_uniform[i] != m_all) m_tilePasses = m_uniform[i];
        }
    }

    const CellTest& m_test;
    bool m_direct = false;
    bool m_all = true;  // every grid must pass, else any one
    int m_count = 0;
    const Grid* m_grids[2] = {};
    const uint32_t* m_blocks[2] = {};
    bool m_uniform[2] = {};
    bool m_uniformTile = false;
    bool m_tilePasses = false;
};

// Walks the cells after a's up to and including b's: true when every one passes, else false with
// the first blocked cell.
bool WalkClear(const CellTest& test, const Point& a, const Point& b, Point& blocked) {
    const Point from = CellOf(a), to = CellOf(b);
    // Cells compare in all three coordinates where both ends have a height.
    const bool sameZ = !a.HasZ() || !b.HasZ() || a.z / kPassCellSize == b.z / kPassCellSize;
    if (from.Equal2D(to) && sameZ) return true;
    WalkCells cells(test, from, to);
    return cells.Walk(QAR::LineStepper(from, to), [&](int32_t x, int32_t y, bool passes) {
        if (passes) return true;
        blocked = Point{x, y, from.z};
        return false;
    });
}

int PushWalk(lua_State* L, const CellTest& test, const Point& a, const Point& b) {
    Point blocked;
    if (WalkClear(test, a, b, blocked)) return PushBoolean(L, true);
    lua_pushboolean(L, false);
    PushPointResult(L, CellCentre(blocked));
    return 2;
}

// The point toward b where a walk from a for the mode leaves the passable cells; b when it never
// does. Interpolation in 64 bits: far ends overflow 32-bit products.
Point PassablePointToward(const CellTest& test, const Point& a, const Point& b) {
    const Point from = CellOf(a), to = CellOf(b);
    if (from.Equal2D(to)) return b;
    Point last = from;
    WalkCells cells(test, from, to);
    const bool stopped = !cells.Walk(QAR::LineStepper(from, to), [&](int32_t x, int32_t y, bool passes) {
        if (!passes) return false;
        last = Point{x, y, from.z};
        return true;
    });
    if (!stopped) return b;
    const int64_t dx = int64_t(to.x) - from.x, dy = int64_t(to.y) - from.y;
    Point p{0, 0, QAR::NoZ};
    if (std::abs(dy) < std::abs(dx)) {
        const int64_t x = int64_t(last.x) * kPassCellSize + kPassCellSize / 2;
        p.x = Saturate(x);
        p.y = Saturate(a.y + (x - a.x) * (int64_t(b.y) - a.y) / (int64_t(b.x) - a.x));
    } else {
        const int64_t y = int64_t(last.y) * kPassCellSize + kPassCellSize / 2;
        p.y = Saturate(y);
        p.x = Saturate(a.x + (y - a.y) * (int64_t(b.x) - a.x) / (int64_t(b.y) - a.y));
    }
    return p;
}

// The current realm's terrain and the mode of a pass class; false after reporting.
bool PassMode(lua_State* L, int32_t passClass, const char* function, ScriptPathfindRealm& world, uint8_t& mode) {
    if (!GetScriptPathfindRealm(L, world)) return false;
    const PassClass* cls = CheckPassClass(L, *world.config, passClass, function);
    mode = cls ? cls->mode : 0;
    return cls != nullptr;
}

// The kind index of a mask with exactly one bit; -1 for none or several.
int SingleKind(int32_t mask) {
    const uint32_t bits = uint32_t(mask);
    return std::has_single_bit(bits) ? std::countr_zero(bits) : -1;
}

// The realm's terrain for the object functions that change it; null after reporting.
TerrainModel* CurrentTerrain(lua_State* L) {
    ScriptPathfindRealm world;
    return GetScriptPathfindRealm(L, world) ? world.terrain : nullptr;
}

// Paints the kind's collected triangles: with their own type bytes, or all with one type.
void PaintKind(TerrainModel& terrain, const SurfaceCollection& c, int kind, bool restore, const uint8_t* oneType) {
    const int32_t count = c.counts[kind];
    if (count <= 0) return;
    std::vector<uint8_t> types;
    if (oneType) types.assign(size_t(count), *oneType);
    terrain.SetTypeUnderTriangles(c.points[kind].data(), count, oneType ? types.data() : c.attributes[kind].data(),
                                  restore);
}

// The ray record of the most-open-direction search.
struct Ray {
    Point mid;
    int64_t length = 0;
    bool counts = false;
};

// Sum of len over the m rays after (direction +1) or before (-1) ray i, wrapping round the circle.
int64_t NeighbourSum(const std::vector<Ray>& rays, int64_t total, size_t i, int64_t m, int direction) {
    if (m <= 0) return 0;
    const int64_t n = int64_t(rays.size());
    int64_t sum = (m / n) * total;
    for (int64_t k = 1; k <= m % n; ++k) sum += rays[size_t(((int64_t(i) + direction * k) % n + n) % n)].length;
    return sum;
}

Ray CastRay(const CellTest& test, const Point& s, const Point& end) {
    const int32_t cols = test.terrain.GetPassCellsX(), rows = test.terrain.GetPassCellsY();
    Ray ray;
    bool started = test.Passes(s);
    Point first = s, last = s;
    QAR::LineStepper walk(s, end);
    for (Point c; walk.Next(c);) {
        if (c.x < 1 || c.y < 1 || c.x >= cols - 2 || c.y >= rows - 2) break;
        const bool passes = test.Passes(c);
        if (!started) {
            if (!passes) continue;
            started = true;
            first = c;
        }
        last = c;
        if (!passes) break;
    }
    if (!started) return ray;
    ray.counts = true;
    ray.mid = Point{(first.x + last.x) / 2, (first.y + last.y) / 2, 0};
    ray.length = Point{first.x, first.y, QAR::NoZ}.Dist2D(Point{last.x, last.y, QAR::NoZ});
    return ray;
}

}  // namespace

// ---- Entity surfaces -----------------------------------------------------------------------------

int ObjHasSurfaces(lua_State* L) {
    const Entity* entity = nullptr;
    int32_t mask = 0;
    if (ParseResult parse = LuaParams<EntityArg, int>::Parse(L, entity, mask); !parse) {
        ReportArgs(parse);
        return PushBoolean(L, false);
    }
    return PushBoolean(L, entity->HasSurfaceKinds(uint32_t(mask)));
}

int ObjGetSurfacesRadius(lua_State* L) {
    const Entity* entity = nullptr;
    int32_t state = 0;
    if (ParseResult parse = LuaParams<EntityArg, int>::Parse(L, entity, state); !parse) {
        ReportArgs(parse);
        return PushInteger(L, 100);
    }
    const Entity::State* s = entity->GetState(true, state);
    return PushInteger(L, s ? s->surfacesRadius : 0);
}

int ObjGetSurfacesAsBoxes(lua_State* L) {
    const Entity* entity = nullptr;
    int32_t state = 0, kind = 0;
    std::vector<Point> points;
    if (ParseResult parse = LuaParams<EntityArg, int, int>::Parse(L, entity, state, kind); !parse) {
        ReportArgs(parse);
        return PushPointVector(L, points);
    }
    // Several kinds name no list of boxes; no kind is the empty list.
    if (kind != 0 && SingleKind(kind) < 0) return 0;
    if (kind != 0) entity->GetSurfacesAsBoxes(state, SingleKind(kind), points);
    return PushPointVector(L, points);
}

int ObjGetSurfacesConvexBounds(lua_State* L) {
    const Entity* entity = nullptr;
    int32_t state = 0, kind = 0, margin = 0;
    std::vector<Point> points;
    if (ParseResult parse = LuaParams<EntityArg, int, int, int>::Parse(L, entity, state, kind, margin); !parse) {
        ReportArgs(parse);
        return PushPointVector(L, points);
    }
    if (SingleKind(kind) >= 0) entity->GetSurfacesConvexBounds(state, SingleKind(kind), std::max(margin, 0), points);
    return PushPointVector(L, points);
}

// ---- Surfaces in the realm -----------------------------------------------------------------------

int ObjApplySurfaces(lua_State* L) {
    GameObject* object = ParseLiveObject(L);
    TerrainModel* terrain = object ? CurrentTerrain(L) : nullptr;
    if (!terrain) return PushBoolean(L, false);
    ApplyObjectSurfaces(*object, kAllKinds, *terrain);
    return 0;
}

int ObjRestoreTerrainTexture(lua_State* L) {
    GameObject* object = ParseLiveObject(L);
    TerrainModel* terrain = object ? CurrentTerrain(L) : nullptr;
    if (!terrain) return 0;
    SurfaceCollection collected;
    CollectObjectSurfaces(*object, *terrain, collected, kAllKinds, 0, true);
    PaintKind(*terrain, collected, kSurfaceKindTerrain, true, nullptr);
    return 0;
}

int ObjSetSurfacesTerrainType(lua_State* L) {
    GameObject* object = nullptr;
    int32_t mask = 0, type = 0;
    if (ParseResult parse = LuaParams<LiveObject, int, int>::Parse(L, object, mask, type); !parse)
        return ReportArgs(parse);
    if (mask == 0) return 0;
    TerrainModel* terrain = CurrentTerrain(L);
    if (!terrain) return 0;
    SurfaceCollection collected;
    CollectObjectSurfaces(*object, *terrain, collected, uint32_t(mask), 0, true);
    const uint8_t oneType = uint8_t(type);
    for (int kind = 0; kind < kSurfaceKindCount; ++kind) PaintKind(*terrain, collected, kind, false, &oneType);
    return 0;
}

// ---- Cell walks ----------------------------------------------------------------------------------

int ObjHasLOS(lua_State* L) {
    GameObject* object = nullptr;
    GameObject* other = nullptr;
    Point from, to;
    int32_t passClass = 0;
    // The forms in order; the last one's message is the one reported. The object forms take two
    // arguments, an object first: other calls go to the last form at once, without formatting
    // messages nobody reads.
    enum { kObjects, kObjectAndPoint, kPoints } form = kPoints;
    ParseResult parse{"", L};
    if (lua_gettop(L) == 2 && lua_type(L, 1) == LUA_TTABLE) {
        form = kObjects;
        parse = LuaParams<LiveObject, LiveObject>::Parse(L, object, other);
        if (!parse) {
            form = kObjectAndPoint;
            parse = LuaParams<LiveObject, PointCopy>::Parse(L, object, from);
        }
    }
    if (!parse) {
        form = kPoints;
        parse = LuaParams<PointCopy, PointCopy, int>::Parse(L, from, to, passClass);
    }
    if (!parse) {
        ReportArgs(parse);
        return PushBoolean(L, false);
    }
    if (form != kPoints) {
        // From the other end to the object, for the object's class.
        if (form == kObjects) from = other->m_ptPos;
        to = object->m_ptPos;
        passClass = ObjectPassClass(*object);
        if (to == kInvalidPos || (form == kObjects && from == kInvalidPos)) return PushBoolean(L, false);
    }
    ScriptPathfindRealm world;
    uint8_t mode = 0;
    if (!PassMode(L, passClass, "HasLOS", world, mode)) return PushBoolean(L, false);
    return PushWalk(L, CellTest{*world.terrain, mode, false}, from, to);
}

int ObjLinePassableOnWater(lua_State* L) {
    Point a, b;
    if (ParseResult parse = LuaParams<PointCopy, PointCopy>::Parse(L, a, b); !parse) {
        ReportArgs(parse);
        return PushBoolean(L, false);
    }
    ScriptPathfindRealm world;
    if (!GetScriptPathfindRealm(L, world)) return PushBoolean(L, false);
    return PushWalk(L, CellTest{*world.terrain, 0, true}, a, b);
}

int ObjIsPassableOnWater(lua_State* L) {
    Point p;
    if (ParseResult parse = LuaParams<PointCopy>::Parse(L, p); !parse) {
        ReportArgs(parse);
        return PushBoolean(L, false);
    }
    ScriptPathfindRealm world;
    if (!GetScriptPathfindRealm(L, world)) return PushBoolean(L, false);
    // Truncating division puts points just left of or above the map into cell 0; they lie off it.
    const bool onMap = p.x >= 0 && p.y >= 0;
    return PushBoolean(L, onMap && CellTest{*world.terrain, 0, true}.Passes(CellOf(p)));
}

int ObjCalculateLOS(lua_State* L) {
    GameObject* object = nullptr;
    Point target;
    int32_t distance = 0;
    if (ParseResult parse = LuaParams<LiveObject, PointCopy, int>::Parse(L, object, target, distance); !parse) {
        ReportArgs(parse);
        return PushBoolean(L, false);
    }
    const Point pos = object->m_ptPos;
    if (pos == kInvalidPos) return PushBoolean(L, false);
    ScriptPathfindRealm world;
    uint8_t mode = 0;
    if (!PassMode(L, ObjectPassClass(*object), "CalculateLOS", world, mode)) return PushBoolean(L, false);
    const CellTest test{*world.terrain, mode, false};
    // The difference is kept within 2^30 per axis so that its length fits the 32-bit scaling.
    auto limit = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, -(1 << 30), 1 << 30)); };
    Point v{limit(int64_t(pos.x) - target.x), limit(int64_t(pos.y) - target.y), QAR::NoZ};
    if (pos.HasZ() && target.HasZ()) v.z = limit(int64_t(pos.z) - target.z);
    v.SetLen(distance);

    int32_t best = kNoPassageScore;
    Point kept;
    for (int32_t angle = -70; angle <= 70; angle += 7) {
        const Point turned = Point::Rotate(v, angle);
        const Point end{Saturate(int64_t(target.x) + turned.x), Saturate(int64_t(target.y) + turned.y), QAR::NoZ};
        const Point p = PassablePointToward(test, target, end);
        // Standing next to the target is the last resort.
        const int64_t score = int64_t(pos.Dist2D(p)) + (target.Dist2D(p) < 300 ? 10000 : 0);
        if (score < best) {
            best = int32_t(score);
            kept = p;
        }
    }
    if (best == kNoPassageScore) return PushBoolean(L, false);
    return PushPointResult(L, kept);
}

int ObjFindPassableSpace(lua_State* L) {
    GameObject* object = nullptr;
    int32_t radius = 0, step = 0, window = 0, passClass = 0;
    if (ParseResult parse =
            LuaParams<LiveObject, int, int, int, int>::Parse(L, object, radius, step, window, passClass);
        !parse) {
        ReportArgs(parse);
        return PushBoolean(L, false);
    }
    if (step < 1) {
        ReportLuaError(L, "FindPassableSpace: the step must be at least 1 degree", 1);
        return PushBoolean(L, false);
    }
    ScriptPathfindRealm world;
    uint8_t mode = 0;
    if (!PassMode(L, passClass, "FindPassableSpace", world, mode)) return PushBoolean(L, false);
    const CellTest test{*world.terrain, mode, false};
    const Point s = CellOf(object->m_ptPos);
    const int32_t cells = radius / kPassCellSize;
    std::vector<Ray> rays(size_t((360 + step - 1) / step));
    int64_t total = 0;
    for (size_t k = 0; k < rays.size(); ++k) {
        const Point arm = Point::Rotate(Point{cells, 0, 0}, int32_t(k) * step);
        rays[k] = CastRay(test, s, Point{Saturate(int64_t(s.x) + arm.x), Saturate(int64_t(s.y) + arm.y), 0});
        total += rays[k].length;
    }
    const int64_t h = window / step;
    int64_t bestScore = 0;
    const Ray* best = nullptr;
    for (size_t i = 0; i < rays.size(); ++i) {
        if (!rays[i].counts) continue;
        const int64_t score =
            h * rays[i].length + NeighbourSum(rays, total, i, h - 1, 1) + NeighbourSum(rays, total, i, h - 1, -1);
        if (score > bestScore) {
            bestScore = score;
            best = &rays[i];
        }
    }
    return PushPointResult(L, best ? CellCentre(best->mid) : Point{-25, -25, QAR::NoZ});
}

// ---- Jumps along a path --------------------------------------------------------------------------

int ObjGotoFastForward(lua_State* L) {
    GameObject* object = nullptr;
    Point target;
    int32_t maxTime = 0;
    if (ParseResult parse = LuaParams<LiveObject, PointCopy, int>::Parse(L, object, target, maxTime); !parse) {
        ReportArgs(parse);
        return PushInteger(L, pfFailed);
    }
    // The movement state is kept in the high half of the user data.
    const int32_t state = int32_t(object->m_UserData >> 16);
    const Entity* entity = object->GetEntity();
    const Entity::State* record = entity ? entity->GetState(false, state) : nullptr;
    const int32_t stepLength = record ? record->stepLength : -1;
    const int32_t duration = entity ? entity->GetStateAnimDuration(state) : 0;

    ScriptPathfindRealm world;
    IPathfinder* astar = GetScriptPathfindRealm(L, world) ? world.realm->GetAStarPF() : nullptr;
    std::unique_ptr<IPath> path =
        astar ? astar->FindPathTo(object->m_ptPos, target, stepLength, duration, object->GetRadius(),
                                  ObjectPassClass(*object), 0, 0)
              : nullptr;
    if (!path) {
        ReportLuaError(L, "pPath != 0", 1);
        return PushInteger(L, pfFailed);
    }
    Point point{0, 0, QAR::NoZ};
    int32_t status = pfInProgress;
    bool moved = false;
    for (int64_t remaining = maxTime; remaining > 0 && status == pfInProgress;) {
        const Point before = point;
        int32_t time = 0;
        status = path->GetNextPoint(point, time);
        if (status != pfInProgress) break;
        // A step that neither moves nor takes time would repeat for ever.
        if (moved && point == before && time <= 0) break;
        moved = true;
        remaining -= time;
    }
    // Only a point the path gave is a place to stand: a walk that never stepped leaves the object.
    if (moved) object->SetPosNow(point);
    return PushInteger(L, status);
}

}  // namespace VYK
