// Terrain shaping functions for scripts.
#include "VYK/ScriptAPI/luaFlatten.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "VYK/External/Lua/lapi.h"
#include "VYK/World/bldFlatten.h"
#include "VYK/World/bldSurfaces.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/World/mapWalkableSurfaces.h"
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

// Lets scripts reshape the ground under buildings and ask questions about it. The two shaping
// calls parse their arguments, take the realm through ShapingRealm, which reports what is missing,
// and run PrepareFlattening before anything else touches the terrain. They then turn an object's
// surfaces or a polygon into a flat list of triangles, three points each, and hand it to a flatten
// operation. FlattenArea is shared between calls, so it is reset before each use. The two queries
// fetch the realm themselves and answer a plain false when there is no terrain.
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
    // INT32_MIN stands for "no level set", so a map that gives 0 keeps 0 as a real level and is
    // not sent to the sampled fallback.
    const int32_t level = LuaEvalInt(INT32_MIN, "return mapdata.water_level");
    return level != INT32_MIN ? level : SampleWaterHeight(terrain, 0, 0);
}

namespace {

// const.<table>[class] when it is a number, else the default. Looked up as table fields rather
// than through evaluated text, so a class name is only ever a key.
int32_t PerClassValue(const char* table, QAR::StrID classId, int32_t fallback) {
    // The tables are read from the main state, not from the state of the calling script, so the
    // stack that needs restoring is the main one.
    lua_State* L = GetMainLuaState();
    if (!L || !classId.c_str()) return fallback;
    const int top = lua_gettop(L);
    int32_t value = fallback;
    lua_getglobal(L, "const");
    // Each level is tested before it is indexed, because indexing a nil would raise a Lua error. A
    // missing const, a missing table or a missing class entry therefore all end in the fallback.
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, table);
        if (lua_istable(L, -1)) {
            lua_getfield(L, -1, classId.c_str());
            if (lua_isnumber(L, -1)) value = int32_t(lua_tointeger(L, -1));
        }
    }
    // One to three values are on the stack here, depending on how far the lookup got; resetting to
    // the saved top drops them all.
    lua_settop(L, top);
    return value;
}

}  // namespace

// ---- TerrainFlatten ----

int TerrainFlatten(lua_State* L) {
    // Modes: "clearblocked" and "setblocked" only mark cells, "restore" brings visible heights
    // back, "visible" runs the <0> operation, and any other text runs the <1> operation with
    // water. Returns true once a mode has run, false when the arguments, the terrain or the
    // triangles are missing.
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
    // Minimum-height surfaces take precedence; the build surfaces step in only when the object has
    // none. Maximum-height surfaces are a second, optional set and cannot replace the first.
    const int primaryKind = surfaces.counts[kSurfaceKindMinHeight] > 0 ? kSurfaceKindMinHeight : kSurfaceKindBuild;
    const std::vector<Point>& primary = surfaces.points[primaryKind];
    const std::vector<Point>& secondary = surfaces.points[kSurfaceKindMaxHeight];
    const int32_t primaryCount = int32_t(primary.size() / 3), secondaryCount = int32_t(secondary.size() / 3);
    if (primaryCount == 0) return PushBoolean(L, false);

    if (std::strcmp(mode, "clearblocked") == 0 || std::strcmp(mode, "setblocked") == 0) {
        // Only the two blocked modes reach this line, so the first letter is enough to tell set
        // from clear.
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
        // The margin is the blur radius in cells plus one cell more: a blur of 3 grows the box by
        // 4 * kFlattenCell on each side.
        const int32_t grow = blur * kFlattenCell + kFlattenCell;
        // NoZ is a marker, not a height. Arithmetic on it would turn a box without heights into
        // one with a meaningless height, so it is passed through unchanged.
        box.min = Point{box.min.x - grow, box.min.y - grow, box.min.HasZ() ? box.min.z - grow : NoZ};
        box.max = Point{box.max.x + grow, box.max.y + grow, box.max.HasZ() ? box.max.z + grow : NoZ};
        terrain.ApplyWithWater(box, op);
    }
    return PushBoolean(L, true);
}

// ---- TerrainFlattenPolygon ----

int TerrainFlattenPolygon(lua_State* L) {
    // Gives the script no value on success, on refused arguments or for fewer than three points;
    // only a missing realm or terrain returns false.
    std::vector<Point> points;
    if (!Parsed(LuaParams<PointList>::Parse(L, points))) return 0;
    IFlattenRealm* realm = ShapingRealm(L);
    if (!realm) return PushBoolean(L, false);
    TerrainModel& terrain = *realm->GetTerrainModel();
    PrepareFlattening(*realm);
    // Below this line points[0] must exist and size() - 2 must not wrap around, and both rest on
    // this test.
    if (points.size() < 3) return 0;
    // The fan (p0, p(i - 1), p(i)).
    std::vector<Point> fan;
    // n points make n - 2 triangles: five points give (0,1,2), (0,2,3) and (0,3,4), nine entries
    // in all.
    fan.reserve((points.size() - 2) * 3);
    for (size_t i = 2; i < points.size(); ++i) fan.insert(fan.end(), {points[0], points[i - 1], points[i]});
    Box box{points[0], points[0]};
    for (const Point& p : points) {
        box.min.x = std::min(box.min.x, p.x);
        box.min.y = std::min(box.min.y, p.y);
        box.max.x = std::max(box.max.x, p.x);
        box.max.y = std::max(box.max.y, p.y);
        if (p.HasZ()) {
            // The corners start from the first point, which may have no height, so the first
            // height found replaces NoZ instead of being compared with it. Heights NoZ, 500, 300
            // end as 300 to 500.
            box.min.z = box.min.HasZ() ? std::min(box.min.z, p.z) : p.z;
            box.max.z = box.max.HasZ() ? std::max(box.max.z, p.z) : p.z;
        }
    }
    // TerrainFlatten derives its margin from the blur; here both are constants, so a change to the
    // blur of 10 passed below calls for another look at this one.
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
    // Returns height and deviation when the object can be placed; otherwise false and the height,
    // followed by true if the spot itself is unfit. Scripts must test the first value before using
    // it as a height.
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

    const int32_t maxDiversion = PerClassValue("PlaceMaxHeightDiversionPer", GetBuildObjectInfo(*object).classId,
                                               Vars::const_PlaceMaxHeightDiversion.Get());
    // ShapingWaterLevel is passed as a function, not as a level already worked out.
    const PlaceHeight place = FindPlaceHeight(*object, *realm, maxDiversion, ShapingWaterLevel);
    if (place.placed) {
        lua_pushinteger(L, place.height);
        lua_pushinteger(L, place.deviation);
        return 2;
    }
    lua_pushboolean(L, false);
    lua_pushinteger(L, place.height);
    if (!place.unfitSpot) return 2;
    lua_pushboolean(L, true);
    return 3;
}

// ---- IsTerrainTypeUnder ----

int IsTerrainTypeUnder(lua_State* L) {
    GameObject* object = nullptr;
    std::vector<int32_t> types;
    if (!Parsed(LuaParams<Object, NumberList>::Parse(L, object, types)) || !object) return PushBoolean(L, false);
    IFlattenRealm* realm = GetFlattenRealm();
    if (!realm || !realm->GetTerrainModel()) return PushBoolean(L, false);
    WorldSurfaces triangles;
    // Only build surfaces count here, so an object without them gets false whatever terrain it
    // stands on.
    CollisionSurfaceCache::Get().GetSurfaces(triangles, kSurfaceKindBuild, object);
    if (triangles.empty()) return PushBoolean(L, false);
    return PushBoolean(L, CheckTerrainTypesUnder(*realm, triangles, types));
}

}  // namespace VYK
