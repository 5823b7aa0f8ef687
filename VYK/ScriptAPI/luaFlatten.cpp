// Terrain shaping functions for scripts.
#include "VYK/ScriptAPI/luaFlatten.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "VYK/External/Lua/lapi.h"
#include "VYK/Map/bldFlatten.h"
#include "VYK/Map/bldSurfaces.h"
#include "VYK/Map/collSurfaces.h"
#include "VYK/Map/mapWalkableSurfaces.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trSample.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geStaticClassData.h"

namespace VYK {

using QAR::Box;
using QAR::NoZ;
using QAR::Point;

IFlattenRealm* ShapingRealm(lua_State* L) {
    IFlattenRealm* realm = GetFlattenRealm();
    if (!realm) {
        ReportLuaError(L, "pRealm", 1);
        return nullptr;
    }
    if (!realm->GetTerrainModel() || !realm->GetTerrainModel()->HasLayers()) {
        ReportLuaError(L, "pTerrain", 1);
        return nullptr;
    }
    return realm;
}

int32_t ShapingWaterLevel(const TerrainModel& terrain) {
    const int32_t level = LuaEvalInt(INT32_MIN, "return mapdata.water_level");
    return level != INT32_MIN ? level : SampleWaterHeight(terrain, 0, 0);
}

namespace {

// Reports a failed parse; true when the arguments were read.
bool Parsed(const ParseResult& parse) {
    if (parse) return true;
    ReportLuaError(parse.state, parse.message, 1);
    return false;
}

// const.<table>[class] when it is a number, else the default. Looked up as table fields rather
// than through evaluated text, so a class name is only ever a key.
int32_t PerClassValue(const char* table, QAR::StrID classId, int32_t fallback) {
    lua_State* L = GetMainLuaState();
    if (!L || !classId.c_str()) return fallback;
    const int top = lua_gettop(L);
    int32_t value = fallback;
    lua_getglobal(L, "const");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, table);
        if (lua_istable(L, -1)) {
            lua_getfield(L, -1, classId.c_str());
            if (lua_isnumber(L, -1)) value = int32_t(lua_tointeger(L, -1));
        }
    }
    lua_settop(L, top);
    return value;
}

// Spots of the named types, by their type ids.
struct SpotTypes {
    int32_t underwater, abovewater, aboveground;
    int32_t doors[7];
};
const SpotTypes& ZoneSpotTypes() {
    // Looked up per call: the spot type table is filled when the entities load.
    static SpotTypes types;
    types.underwater = GetSpotTypeId(QAR::StrID("Underwater"));
    types.abovewater = GetSpotTypeId(QAR::StrID("Abovewater"));
    types.aboveground = GetSpotTypeId(QAR::StrID("Aboveground"));
    const char* const doors[] = {"Door", "Workdoor", "Cardoor", "Cardoorenter", "Cardoorexit", "Visitdoor",
                                 "Generaldoor"};
    for (size_t i = 0; i < 7; ++i) types.doors[i] = GetSpotTypeId(QAR::StrID(doors[i]));
    return types;
}

// The class entity's default-state spots of a type, placed like the object's footprint at its x
// and y with z 0.
void ZoneSpots(const Entity& entity, const BuildObjectInfo& info, int32_t type, PointVec& out) {
    out.clear();
    if (type < 0) return;
    int32_t first = -1, end = -1;
    entity.GetSpotRange(GetDefaultStateIndex(), type, first, end);
    for (int32_t i = std::max(first, 0); i < end; ++i) out.push_back(entity.GetSpotPos(i));
    if (out.empty()) return;
    ScalePoints(out, info.scale);
    if (info.mirrored) MirrorPoints(out);
    RotatePoints(out, info.angle, info.axis);
    TranslatePoints(out, Point{info.pos.x, info.pos.y, 0});
}

// The height range an object may take, and the hint returned when it can take none.
struct ZoneLimits {
    int32_t zmin = INT32_MIN;
    int32_t zmax = INT32_MAX;
    int32_t hint = NoZ;
    bool ok = true;
};

int32_t SpotZ(const Point& p) { return p.HasZ() ? p.z : 0; }

// Water mode: every spot must stand over ocean water. On success the water heights less the spot
// heights give the limit (upper from the smallest, lower from the largest); otherwise the first
// offending spot gives the hint, and the placement stays possible elsewhere only when that spot is
// on dry ground or over the ocean.
void SampleWaterZone(const TerrainModel& terrain, const PointVec& spots, bool upper, ZoneLimits& z) {
    if (spots.empty()) return;
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (const Point& s : spots) {
        if (!terrain.IsOceanWater(s)) {
            if (upper)
                z.zmax = INT32_MIN;
            else
                z.zmin = INT32_MAX;
            z.hint = SampleSurfaceHeight(terrain, s);
            z.ok = z.ok && (!terrain.IsUnderWater(s) || terrain.IsOceanCell(s.x, s.y));
            return;
        }
        const int64_t d = int64_t(SampleWaterHeight(terrain, s)) - SpotZ(s);
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    if (upper) {
        z.zmax = int32_t(std::min<int64_t>(z.zmax, lo));
        if (z.hint == NoZ) z.hint = int32_t(hi);
    } else {
        z.zmin = int32_t(std::max<int64_t>(z.zmin, hi));
    }
}

// The walkable height at a point: the walkable surfaces when they serve a realm, else the terrain.
int32_t WalkableHeightAt(const TerrainModel& terrain, const Point& p) {
    return WalkableSurfaces::IsBound() ? WalkableSurfaces::GetHeight(p.x, p.y, false)
                                       : int32_t(SampleTerrainHeight(terrain, p));
}

// Ground mode: how many points stand lower than the water there; the first of them and every later
// one whose water lies below the limit so far raise the lower limit above its water. Returns the
// number of points under water.
size_t SampleGroundZone(const TerrainModel& terrain, const PointVec& points, int64_t& limit) {
    size_t wet = 0;
    limit = INT64_MIN;
    for (const Point& p : points) {
        const int32_t water = SampleWaterHeight(terrain, p);
        if (WalkableHeightAt(terrain, p) >= water) continue;
        ++wet;
        if (wet == 1 || water < limit) limit = std::max<int64_t>(limit, int64_t(SpotZ(p)) + water + 1);
    }
    return wet;
}

int PushResults(lua_State* L, bool ok, int32_t value) {
    lua_pushboolean(L, ok);
    lua_pushinteger(L, value);
    return 2;
}

}  // namespace

// ---- TerrainFlatten ----

int TerrainFlatten(lua_State* L) {
    GameObject* object = nullptr;
    const char* mode = nullptr;
    if (!Parsed(LuaParams<Object, const char*>::Parse(L, object, mode)) || !object) return PushBoolean(L, false);
    IFlattenRealm* realm = ShapingRealm(L);
    if (!realm) return PushBoolean(L, false);
    TerrainModel& terrain = *realm->GetTerrainModel();
    PrepareFlattening(*realm);

    SurfaceCollection surfaces;
    CollectObjectSurfaces(*object, terrain, surfaces,
                          (1u << kSurfaceKindMinHeight) | (1u << kSurfaceKindMaxHeight) | (1u << kSurfaceKindBuild), 0,
                          true);
    const int primaryKind = surfaces.counts[kSurfaceKindMinHeight] > 0 ? kSurfaceKindMinHeight : kSurfaceKindBuild;
    const std::vector<Point>& primary = surfaces.points[primaryKind];
    const std::vector<Point>& secondary = surfaces.points[kSurfaceKindMaxHeight];
    const int32_t primaryCount = int32_t(primary.size() / 3), secondaryCount = int32_t(secondary.size() / 3);
    if (primaryCount == 0) return PushBoolean(L, false);

    if (std::strcmp(mode, "clearblocked") == 0 || std::strcmp(mode, "setblocked") == 0) {
        SetBlockedCells(primary.data(), primaryCount, mode[0] == 's');
        return PushBoolean(L, true);
    }
    const int32_t blur =
        PerClassValue("PlaceBlurRadiusPer", GetBuildObjectInfo(*object).classId, Vars::const_PlaceBlurRadius.Get());
    const Point* second = secondaryCount > 0 ? secondary.data() : nullptr;
    FlattenArea().Reset();
    if (std::strcmp(mode, "restore") == 0) {
        RasterTrianglesToArea(FlattenArea(), primary.data(), primaryCount);
        AddTrianglesToArea(FlattenArea(), second, secondaryCount);
        RestoreVisibleHeights(blur);
    } else if (std::strcmp(mode, "visible") == 0) {
        FlattenTerrainOperation<0> op(primary.data(), primaryCount, second, secondaryCount, blur, realm);
        op.Apply(terrain);
    } else {
        FlattenTerrainOperation<1> op(primary.data(), primaryCount, second, secondaryCount, blur, realm);
        Box box;
        object->GetBoundingBox(box);
        const int32_t grow = blur * kFlattenCell + kFlattenCell;
        box.min = Point{box.min.x - grow, box.min.y - grow, box.min.HasZ() ? box.min.z - grow : NoZ};
        box.max = Point{box.max.x + grow, box.max.y + grow, box.max.HasZ() ? box.max.z + grow : NoZ};
        terrain.ApplyWithWater(box, op);
    }
    return PushBoolean(L, true);
}

// ---- TerrainFlattenPolygon ----

int TerrainFlattenPolygon(lua_State* L) {
    std::vector<Point> points;
    if (!Parsed(LuaParams<PointList>::Parse(L, points))) return 0;
    IFlattenRealm* realm = ShapingRealm(L);
    if (!realm) return PushBoolean(L, false);
    TerrainModel& terrain = *realm->GetTerrainModel();
    PrepareFlattening(*realm);
    if (points.size() < 3) return 0;
    // The fan (p0, p(i - 1), p(i)).
    std::vector<Point> fan;
    fan.reserve((points.size() - 2) * 3);
    for (size_t i = 2; i < points.size(); ++i) fan.insert(fan.end(), {points[0], points[i - 1], points[i]});
    Box box{points[0], points[0]};
    for (const Point& p : points) {
        box.min.x = std::min(box.min.x, p.x);
        box.min.y = std::min(box.min.y, p.y);
        box.max.x = std::max(box.max.x, p.x);
        box.max.y = std::max(box.max.y, p.y);
        if (p.HasZ()) {
            box.min.z = box.min.HasZ() ? std::min(box.min.z, p.z) : p.z;
            box.max.z = box.max.HasZ() ? std::max(box.max.z, p.z) : p.z;
        }
    }
    constexpr int32_t kGrow = 2200;
    box.min = Point{box.min.x - kGrow, box.min.y - kGrow, box.min.HasZ() ? box.min.z - kGrow : NoZ};
    box.max = Point{box.max.x + kGrow, box.max.y + kGrow, box.max.HasZ() ? box.max.z + kGrow : NoZ};
    FlattenArea().Reset();
    FlattenTerrainOperation<1> op(fan.data(), int32_t(fan.size() / 3), nullptr, 0, 10, realm);
    terrain.ApplyWithWater(box, op);
    return 0;
}

// ---- GetPlaceZFlattening ----

int GetPlaceZFlattening(lua_State* L) {
    const int given = lua_gettop(L);
    if (given != 1) {
        char message[96];
        std::snprintf(message, sizeof message, "Invalid number of arguments - %d expected, got %d", 1, given);
        ReportLuaError(L, message, 1);
        return PushBoolean(L, false);
    }
    GameObject* object = nullptr;
    if (!Parsed(LuaParams<Object>::Parse(L, object)) || !object) return PushBoolean(L, false);
    IFlattenRealm* realm = GetFlattenRealm();
    TerrainModel* model = realm ? realm->GetTerrainModel() : nullptr;
    if (!model || !model->HasLayers()) return PushBoolean(L, false);
    TerrainModel& terrain = *model;

    const BuildObjectInfo info = GetBuildObjectInfo(*object);
    const int32_t D = PerClassValue("PlaceMaxHeightDiversionPer", info.classId,
                                    Vars::const_PlaceMaxHeightDiversion.Get());
    Point render;
    object->GetVisualPos(render, object->GetAnimTime(), false);
    const int32_t ground = SampleTerrainHeight(terrain, render);

    // 1. The zone spots' limits.
    ZoneLimits z;
    bool hasZoneSpots = false;
    const SpotTypes& types = ZoneSpotTypes();
    const StaticClassData* data = FindStaticClassData(info.classId);
    if (data && data->entity) {
        PointVec spots;
        ZoneSpots(*data->entity, info, types.underwater, spots);
        hasZoneSpots |= !spots.empty();
        SampleWaterZone(terrain, spots, true, z);
        ZoneSpots(*data->entity, info, types.abovewater, spots);
        hasZoneSpots |= !spots.empty();
        SampleWaterZone(terrain, spots, false, z);
        ZoneSpots(*data->entity, info, types.aboveground, spots);
        hasZoneSpots |= !spots.empty();
        int64_t limit = 0;
        const size_t wet = SampleGroundZone(terrain, spots, limit);
        if (wet * 2 > spots.size())
            z.zmin = INT32_MAX;
        else if (wet > 0)
            z.zmin = int32_t(std::clamp<int64_t>(std::max<int64_t>(z.zmin, limit), INT32_MIN, INT32_MAX));
    }
    const bool zminIsHeight = z.zmin != INT32_MIN && z.zmin != INT32_MAX;
    if (hasZoneSpots && !(z.ok && zminIsHeight && int64_t(z.zmin) - 2 * int64_t(D) <= z.zmax)) {
        lua_pushboolean(L, false);
        lua_pushinteger(L, z.hint != NoZ ? z.hint : ground);
        if (z.ok) return 2;
        lua_pushboolean(L, true);
        return 3;
    }

    // 2. The surfaces to flatten.
    PrepareFlattening(*realm);
    SurfaceCollection surfaces;
    CollectObjectSurfaces(*object, terrain, surfaces,
                          (1u << kSurfaceKindMinHeight) | (1u << kSurfaceKindMaxHeight) | (1u << kSurfaceKindBuild) |
                              (1u << kSurfaceKindBlockPass),
                          0, true);
    int primaryKind = kSurfaceKindMinHeight;
    if (surfaces.counts[primaryKind] == 0) primaryKind = kSurfaceKindBuild;
    if (surfaces.counts[primaryKind] == 0) primaryKind = kSurfaceKindBlockPass;
    const std::vector<Point>& primary = surfaces.points[primaryKind];
    const std::vector<Point>& secondary = surfaces.points[kSurfaceKindMaxHeight];
    const int32_t primaryCount = int32_t(primary.size() / 3), secondaryCount = int32_t(secondary.size() / 3);
    if (primaryCount == 0) {
        if (terrain.IsWaterInRange(render, object->GetRadius())) return PushResults(L, false, ground);
        lua_pushinteger(L, ground);
        lua_pushinteger(L, 0);
        return 2;
    }

    // 3. Rasterised with their plane heights where the deviation needs them.
    const bool withSecond = secondaryCount > 0;
    SecondFlattenArea().Reset();
    if (withSecond) RasterTrianglesWithHeights(true, secondary.data(), secondaryCount);
    if (withSecond || !hasZoneSpots)
        RasterTrianglesWithHeights(false, primary.data(), primaryCount);
    else
        RasterTrianglesWithoutHeights(primary.data(), primaryCount);

    // 4. Forced impassable ground.
    if (IsAreaForcedImpassable()) return PushResults(L, false, ground);

    // 5. Water and blocked samples.
    const int32_t F = render.HasZ() ? render.z : ground;
    if (!hasZoneSpots) {
        PointVec ends;
        SpanRows& rows = FlattenArea();
        const std::vector<RowEndHeights>& heights = FlattenAreaHeights();
        int32_t begin = 0, end = 0;
        rows.RowRange(begin, end);
        for (int32_t r = begin; r < end; ++r) {
            const RowSpan& span = rows.Row(r);
            if (span.IsEmpty()) continue;
            ends.push_back(Point{span.first * kFlattenCell, r * kFlattenCell, F - heights[size_t(r)].first});
            ends.push_back(Point{span.last * kFlattenCell, r * kFlattenCell, F - heights[size_t(r)].last});
        }
        int64_t limit = 0;
        if (SampleGroundZone(terrain, ends, limit) * 2 > ends.size())
            return PushResults(L, false, z.hint != NoZ ? z.hint : ground);
        z.zmin = std::max(z.zmin, ShapingWaterLevel(terrain) + 50);
    }
    PointVec entrances;
    for (const int32_t type : types.doors) {
        if (type < 0) continue;
        int32_t first = -1, end = -1;
        object->GetSpotRange(type, first, object->m_state, end);
        for (int32_t i = std::max(first, 0); i < end; ++i) {
            Point at;
            object->GetSpotPos(i, at);
            const int32_t x = at.x / kFlattenCell, y = at.y / kFlattenCell;
            entrances.insert(entrances.end(), {Point{x, y, NoZ}, Point{x, y + 1, NoZ}, Point{x + 1, y + 1, NoZ},
                                               Point{x + 1, y, NoZ}});
        }
    }
    CheckBlockedSamples(entrances, z.zmin, z.zmax);
    if (z.zmax < z.zmin) return PushResults(L, false, ground);

    // 6. The level of the flattened ground next to it.
    int32_t G = 0;
    bool hasG = GetNeighbourAverageHeight(Vars::const_PlaceNeightboursTiles.Get(), G);
    if (hasG) G = std::clamp(G, z.zmin, z.zmax);

    // 7. The height that keeps the ground's moves smallest.
    int64_t up = 0, down = 0, height = 0;
    if (withSecond) {
        int64_t o = 0;
        if (F < z.zmin) o = int64_t(z.zmin) - F;
        else if (F > z.zmax) o = int64_t(z.zmax) - F;
        for (int i = 0; i < 5; ++i) {
            int32_t u = 0, d = 0;
            GetSpanDeviation(int32_t(o), true, u, d);
            up = u;
            down = d;
            if (std::abs(up - down) < 5) break;
            const int64_t previous = o;
            o += (up - down) / 2;
            o = std::clamp<int64_t>(F + o, z.zmin, z.zmax) - F;
            if (o == previous) break;
        }
        height = F + o;
    } else {
        int32_t u = 0, d = 0;
        GetSpanDeviation(0, false, u, d);
        up = u;
        down = d;
        int64_t g = G;
        if (!hasG)
            g = (2 * int64_t(F) + up - down) / 2;
        else if (D < up + F - g)
            g = up + F - D;
        else if (D < down + g - F)
            g = F + D - down;
        height = std::clamp<int64_t>(g, z.zmin, z.zmax);
        up += F - height;
        down += height - F;
    }

    // 8. Within the range, and the ground moved no further than allowed.
    if (height < z.zmin || height > z.zmax || uint16_t(std::abs(up)) > D || uint16_t(std::abs(down)) > D)
        return PushResults(L, false, z.zmax);
    lua_pushinteger(L, int32_t(height));
    lua_pushinteger(L, int32_t(std::max(std::abs(up), std::abs(down))));
    return 2;
}

// ---- IsTerrainTypeUnder ----

int IsTerrainTypeUnder(lua_State* L) {
    GameObject* object = nullptr;
    std::vector<int32_t> types;
    if (!Parsed(LuaParams<Object, NumberList>::Parse(L, object, types)) || !object) return PushBoolean(L, false);
    IFlattenRealm* realm = GetFlattenRealm();
    if (!realm || !realm->GetTerrainModel()) return PushBoolean(L, false);
    WorldSurfaces triangles;
    CollisionSurfaceCache::Get().GetSurfaces(triangles, kSurfaceKindBuild, object);
    if (triangles.empty()) return PushBoolean(L, false);
    return PushBoolean(L, CheckTerrainTypesUnder(*realm, triangles, types));
}

}  // namespace VYK
