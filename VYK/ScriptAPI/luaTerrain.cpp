// The script table "terrain": sizes, point and area queries, height, water and type edits,
// passability and grass.
#include "VYK/ScriptAPI/luaTerrain.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "QAR/crBitGrid.h"
#include "QAR/crSync.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Map/trGrass.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trSample.h"
#include "VYK/Map/trTypes.h"
#include "VYK/Map/pfConfig.h"
#include "VYK/Nav/pfDestlock.h"
#include "VYK/Map/pfPathfinder.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/ScriptAPI/luaTerrainFiles.h"
#include "ZQ/Terrain/trTerrainRenderer.h"

namespace VYK {

using QAR::Box;
using QAR::Point;

namespace {

// Answers and edits the current map's TerrainModel on behalf of scripts. A typical function parses
// its arguments, fetches the model through ScriptTerrain, which reports a missing one, or
// CurrentTerrain, which stays silent, and then pushes a neutral answer or nothing if either step
// fails. Point queries share QueryAt and area queries share AreaQuery, so the checks sit in one
// place. Edits go through the model or write its maps directly, and the edge functions write the
// height maps first and invalidate the whole map once at the end. Grass blocks are read and
// replaced under GrassLock. RegisterTerrainFunctions publishes the functions together with those
// of TerrainFileFunctions.
constexpr int32_t kRoadTileSize = 50;
constexpr int32_t kGameUnitsInMeter = 100;
// The normal answered off the map or after an argument error: straight up at 4096 = 1.0.
constexpr int32_t kUpNormal = 4096;
// The depth RaiseEdges uses when the script passes no first argument.
constexpr int32_t kDefaultEdgeDepth = 10;

// Every height written from script input: clamped to the 16-bit samples, never wrapped.
uint16_t ClampHeight(int64_t v) { return uint16_t(std::clamp<int64_t>(v, 0, 65535)); }

// These three share one signature so that QueryAt can take any of them as its neutral answer; each
// leaves one value on the stack.
int PushZero(lua_State* L) { return PushInteger(L, 0); }
int PushFalse(lua_State* L) { return PushBoolean(L, false); }
int PushUpNormal(lua_State* L) { return PushPointCoords(L, 0, 0, kUpNormal); }

// ---- Sizes and constants ------------------------------------------------------------------------

template <int32_t Value>
int Constant(lua_State* L) {
    // A call with arguments gets no result at all, not a zero.
    if (!NoArguments(L)) return 0;
    return PushInteger(L, Value);
}

// The size getters answer 0 without a terrain, after the report.
template <int32_t TerrainSizes::*Field>
int SizeGetter(lua_State* L) {
    if (!NoArguments(L)) return 0;
    const TerrainModel* t = ScriptTerrain(L);
    return PushInteger(L, t ? t->GetSizes().*Field : 0);
}

int GetMapSize(lua_State* L) {
    if (!NoArguments(L)) return 0;
    // Silent, unlike SizeGetter: without a terrain the script gets no values and no report.
    const TerrainModel* t = CurrentTerrain();
    if (!t) return 0;
    PushInteger(L, t->GetSizeX());
    // PushInteger returns the number of values it pushed, 1, so the sum is the two results.
    return 1 + PushInteger(L, t->GetSizeY());
}

int GetGrassMapSize(lua_State* L) {
    if (!NoArguments(L)) return 0;
    const TerrainModel* t = ScriptTerrain(L);
    // Without a terrain the script still gets two values, both 0, after the report.
    PushInteger(L, t ? t->GetSizes().grassX : 0);
    return 1 + PushInteger(L, t ? t->GetSizes().grassY : 0);
}

// ---- Point queries ------------------------------------------------------------------------------

// Reads the point; after an argument error, without a terrain or off the map the neutral answer,
// else the query's.
template <class Query>
int QueryAt(lua_State* L, int (*neutral)(lua_State*), Query query) {
    Point p;
    // Arguments come first, so a wrong call without a terrain makes one report, not two.
    if (!Parsed(LuaParams<PointCopy>::Parse(L, p))) return neutral(L);
    const TerrainModel* t = ScriptTerrain(L);
    // The queries index the terrain's maps by the point, so they must not run for one off the map.
    if (!t || !t->IsInBounds(p)) return neutral(L);
    return query(*t, p);
}

int GetHeight(lua_State* L) {
    return QueryAt(L, PushZero, [L](const TerrainModel& t, const Point& p) {
        return PushInteger(L, SampleTerrainHeight(t, p));
    });
}

int GetWaterHeight(lua_State* L) {
    return QueryAt(L, PushZero, [L](const TerrainModel& t, const Point& p) {
        return PushInteger(L, SampleWaterHeight(t, p));
    });
}

int GetSurfaceHeight(lua_State* L) {
    return QueryAt(L, PushZero, [L](const TerrainModel& t, const Point& p) {
        return PushInteger(L, SampleSurfaceHeight(t, p));
    });
}

int GetTerrainType(lua_State* L) {
    return QueryAt(L, PushZero, [L](const TerrainModel& t, const Point& p) { return PushInteger(L, t.GetTypeAt(p)); });
}

// A unit normal as scripts see it: each component times 100, plus 0.1, truncated toward zero.
int PushNormal(lua_State* L, const TerrainNormal& n) {
    // The 0.1 makes up for float products that fall just short: 0.29 may scale to 28.99999 and
    // would truncate to 28, but with the addition gives 29. For -1.0 the sum is -99.9, which
    // truncates to -99.
    const auto scaled = [](float v) { return int32_t(v * 100.0f + 0.1f); };
    return PushPointCoords(L, scaled(n.x), scaled(n.y), scaled(n.z));
}

int GetTerrainNormal(lua_State* L) {
    return QueryAt(L, PushUpNormal, [L](const TerrainModel& t, const Point& p) {
        return PushNormal(L, SampleTerrainNormal(t, p));
    });
}

int GetSurfaceNormal(lua_State* L) {
    return QueryAt(L, PushUpNormal, [L](const TerrainModel& t, const Point& p) {
        return PushNormal(L, SampleSurfaceNormal(t, p));
    });
}

int IsVerticalTerrain(lua_State* L) {
    return QueryAt(L, PushFalse, [L](const TerrainModel& t, const Point& p) {
        const float threshold = Vars::const_VerticalTextureZThreshold.Get();
        // The absolute z of the unit normal is small on steep ground and 1 on flat ground. With a
        // threshold of 0.5, a z of 0.4 counts as vertical and 0.6 does not; a z equal to the
        // threshold does.
        return PushBoolean(L, std::fabs(SampleTerrainNormal(t, p).z) <= threshold);
    });
}

int IsOceanWater(lua_State* L) {
    return QueryAt(L, PushFalse, [L](const TerrainModel& t, const Point& p) { return PushBoolean(L, t.IsOceanWater(p)); });
}

int IsPointUnderWater(lua_State* L) {
    return QueryAt(L, PushFalse, [L](const TerrainModel& t, const Point& p) { return PushBoolean(L, t.IsUnderWater(p)); });
}

int IsForcedImpassable(lua_State* L) {
    return QueryAt(L, PushFalse, [L](const TerrainModel& t, const Point& p) {
        // The grid may be missing, which reads as nothing forced. Get takes the row before the
        // column, and the bounds test in QueryAt has run before the casts to unsigned, where a
        // negative cell number would become a huge index.
        const QAR::HierarchicalBitGrid64* grid = t.GetGrid(tgForcedImpassable);
        return PushBoolean(L, grid && grid->Get(uint32_t(p.y / kPassCellSize), uint32_t(p.x / kPassCellSize)));
    });
}

int IsPointInBounds(lua_State* L) {
    Point p;
    if (!Parsed(LuaParams<PointCopy>::Parse(L, p))) return PushFalse(L);
    // Silent, so a script can use this to probe for a terrain: without one the answer is false.
    const TerrainModel* t = CurrentTerrain();
    return PushBoolean(L, t && t->IsInBounds(p));
}

// (pos) or (pos, pass class): two arguments read the class, any other count the point alone.
int IsPassable(lua_State* L) {
    Point p;
    // The class used when the script passes the point alone.
    int32_t passClass = 0;
    const ParseResult parse = lua_gettop(L) == 2 ? LuaParams<PointCopy, int>::Parse(L, p, passClass)
                                                 : LuaParams<PointCopy>::Parse(L, p);
    if (!Parsed(parse)) return PushFalse(L);
    // The realm may be null here. It is first used after the terrain check, and ScriptTerrain
    // returns a model only when there is a realm, so that order must stay.
    IPathfindRealm* realm = GetCurrentPathfindRealm();
    const TerrainModel* t = ScriptTerrain(L);
    if (!t || !t->IsInBounds(p)) return PushFalse(L);
    const PathfindConfig* config = realm->GetPathfindConfig();
    // A missing configuration and an unknown class both leave cls null and the answer false.
    const PassClass* cls = config ? config->FindClass(passClass) : nullptr;
    return PushBoolean(L, cls && t->IsPassable(cls->mode, p));
}

int IsWaterInRange(lua_State* L) {
    Point p;
    int32_t r = 0;
    if (!Parsed(LuaParams<PointCopy, int>::Parse(L, p, r))) return PushFalse(L);
    const TerrainModel* t = ScriptTerrain(L);
    // No bounds test here: a point off the map goes to the model as it is, and the model decides.
    return PushBoolean(L, t && t->IsWaterInRange(p, r));
}

// ---- Area queries over the 100-unit lattice ------------------------------------------------------

struct AreaHeights {
    // The zeros are the answer should the model leave a value unwritten.
    uint16_t min = 0, max = 0, mean = 0;
};

// Shared body of the area getters: fetches minimum, maximum and mean in one call and lets answer
// choose the value to push. There is no bounds test on the centre, so the model receives points
// off the map too.
template <class Answer>
int AreaQuery(lua_State* L, bool withWater, Answer answer) {
    Point p;
    int32_t r = 0;
    if (!Parsed(LuaParams<PointCopy, int>::Parse(L, p, r))) return PushZero(L);
    const TerrainModel* t = ScriptTerrain(L);
    if (!t) return PushZero(L);
    AreaHeights a;
    t->GetAreaHeightRange(r, p, withWater, &a.min, &a.max, &a.mean);
    return PushInteger(L, answer(a));
}

int GetAreaHeight(lua_State* L) {
    return AreaQuery(L, false, [](const AreaHeights& a) { return a.mean; });
}
int GetAreaHeightMin(lua_State* L) {
    return AreaQuery(L, false, [](const AreaHeights& a) { return a.min; });
}
int GetAreaHeightMax(lua_State* L) {
    return AreaQuery(L, false, [](const AreaHeights& a) { return a.max; });
}
int GetAreaSurfaceMax(lua_State* L) {
    // The one getter that asks for water to be counted, so a lake answers with its surface and not
    // its bed.
    return AreaQuery(L, true, [](const AreaHeights& a) { return a.max; });
}
int GetAreaHeightRange(lua_State* L) {
    // The subtraction is done in int and cast back, so the lambda returns the same type as its
    // siblings.
    return AreaQuery(L, false, [](const AreaHeights& a) { return uint16_t(a.max - a.min); });
}

// The first crossing of the segment with the terrain, else the end nearer to it put on the ground.
Point SegmentTerrainIntersection(const TerrainModel& t, const Point& a, const Point& b) {
    // Signed heights of the two ends over the ground, positive above it. 64 bits keep the
    // subtraction from overflowing for extreme z values from scripts.
    const int64_t da = int64_t(a.z) - SampleTerrainHeight(t, a);
    const int64_t db = int64_t(b.z) - SampleTerrainHeight(t, b);
    // Strict on both sides: an end lying exactly on the ground is no crossing, but its distance of
    // 0 makes it the nearer end below.
    const bool crosses = (da > 0 && db < 0) || (da < 0 && db > 0);
    // A vertical segment needs no ray, since its crossing is the ground under its own x and y.
    // With ends at 500 and 100 over ground at 200 the distances are 300 and -100, so the second
    // end is taken and its z becomes 200.
    if (crosses && (a.x != b.x || a.y != b.y)) {
        // The ray runs from the end above the ground to the one below, whichever way round the
        // script gave them.
        const Point& from = da > 0 ? a : b;
        const Point& to = da > 0 ? b : a;
        const RayVec origin{float(from.x), float(from.y), float(from.z)};
        // Subtracted in 64 bits before the conversion, since two far apart coordinates could
        // overflow 32.
        const RayVec vector{float(int64_t(to.x) - from.x), float(int64_t(to.y) - from.y),
                            float(int64_t(to.z) - from.z)};
        RayVec hit;
        // The hit is truncated to whole units. If the ray finds nothing in spite of the change of
        // sign, the nearer end below is the answer.
        if (IntersectRayTerrain(hit, t, origin, vector)) return Point{int32_t(hit.x), int32_t(hit.y), int32_t(hit.z)};
    }
    // At equal distances the second point wins.
    Point nearer = std::llabs(da) < std::llabs(db) ? a : b;
    nearer.z = SampleTerrainHeight(t, nearer);
    return nearer;
}

int GetIntersection(lua_State* L) {
    Point a, b;
    if (!Parsed(LuaParams<PointCopy, PointCopy>::Parse(L, a, b))) return PushZero(L);
    const TerrainModel* t = ScriptTerrain(L);
    if (!t) return PushZero(L);
    return PushPointResult(L, SegmentTerrainIntersection(*t, a, b));
}

int LowestWaterLevel(lua_State* L) {
    if (!NoArguments(L)) return 0;
    const TerrainModel* t = ScriptTerrain(L);
    // -1 stands both for no terrain and for a terrain without ground under water.
    return PushInteger(L, t ? GetLowestWaterLevel(*t) : -1);
}

int HashPassability(lua_State* L) {
    if (!NoArguments(L)) return 0;
    const TerrainModel* t = ScriptTerrain(L);
    // Scripts receive a signed number, so the checksum may come out negative.
    return PushInteger(L, t ? int32_t(t->GetPassabilityChecksum()) : 0);
}

// ---- Height and water edits ---------------------------------------------------------------------

int SetHeightCircle(lua_State* L) {
    Point p;
    int32_t inner = 0, outer = 0, height = 0;
    if (!Parsed(LuaParams<PointCopy, int, int, int>::Parse(L, p, inner, outer, height))) return 0;
    // The model takes the height before the circle, while scripts pass it last.
    if (TerrainModel* t = ScriptTerrain(L)) t->ApplyHeightCircle(ClampHeight(height), p, inner, outer);
    return 0;
}

// The mean ground height of a circle, without water. The minimum and maximum are not wanted, so
// null is passed for them.
uint16_t MeanHeight(const TerrainModel& t, const Point& p, int32_t r) {
    uint16_t mean = 0;
    t.GetAreaHeightRange(r, p, false, nullptr, nullptr, &mean);
    return mean;
}

int ChangeHeightCircle(lua_State* L) {
    Point p;
    int32_t inner = 0, outer = 0, delta = 0;
    if (!Parsed(LuaParams<PointCopy, int, int, int>::Parse(L, p, inner, outer, delta))) return 0;
    TerrainModel* t = ScriptTerrain(L);
    // The circle gets one target height, its inner mean plus delta, not a shift of each sample.
    // The sum is made in 64 bits and then clamped: a mean of 300 with a delta of -500 gives 0, and
    // 65000 with 1000 gives 65535.
    if (t) t->ApplyHeightCircle(ClampHeight(int64_t(MeanHeight(*t, p, inner)) + delta), p, inner, outer);
    return 0;
}

// Pulls the circle toward the mean height of its inner half: flat inside r/2, blending out to r.
int SmoothHeightCircle(lua_State* L) {
    Point p;
    int32_t r = 0;
    if (!Parsed(LuaParams<PointCopy, int>::Parse(L, p, r))) return 0;
    TerrainModel* t = ScriptTerrain(L);
    // Whole division: r = 500 measures and flattens 250, while r = 1 gives an inner radius of 0.
    if (t) t->ApplyHeightCircle(MeanHeight(*t, p, r / 2), p, r / 2, r);
    return 0;
}

int SetWaterCircle(lua_State* L) {
    Point p;
    int32_t inner = 0, outer = 0, level = 0;
    if (!Parsed(LuaParams<PointCopy, int, int, int>::Parse(L, p, inner, outer, level))) return 0;
    if (TerrainModel* t = ScriptTerrain(L)) t->ApplyWaterCircle(ClampHeight(level), p, inner, outer);
    return 0;
}

int SetWaterLevel(lua_State* L) {
    int32_t level = 0;
    if (!Parsed(LuaParams<int>::Parse(L, level))) return PushFalse(L);
    // Without a terrain this returns nothing and reports nothing; an argument error above answers
    // false.
    TerrainModel* t = CurrentTerrain();
    if (!t) return 0;
    const TerrainSizes& s = t->GetSizes();
    // The sizes are widened before the product, and the count must match the water map's own
    // dimensions, not those of the height map.
    std::fill_n(t->GetWaterMap(), size_t(s.waterX) * size_t(s.waterY), ClampHeight(level));
    return 0;
}

int ScaleHeight(lua_State* L) {
    int32_t numerator = 0, denominator = 0;
    if (!Parsed(LuaParams<int, int>::Parse(L, numerator, denominator))) return 0;
    // The model takes the divisor first and refuses one of 0 or below: nothing is scaled then.
    if (TerrainModel* t = CurrentTerrain()) (void)t->ScaleHeight(denominator, numerator);
    return 0;
}

// A plain script number: numeric strings convert, anything else is 0; a missing one the default.
int32_t NumberOr(lua_State* L, int index, int32_t fallback) {
    // An explicit nil counts as passed and reads as 0, so the default applies just to arguments
    // left off the end.
    return index <= lua_gettop(L) ? int32_t(lua_tointeger(L, index)) : fallback;
}

int RaiseEdges(lua_State* L) {
    // A call without arguments raises one row on each side to 10 units below the water.
    const int32_t depth = NumberOr(L, 1, kDefaultEdgeDepth);
    const int32_t rows = NumberOr(L, 2, 1);
    if (TerrainModel* t = ScriptTerrain(L)) RaiseUnderwaterEdges(*t, depth, rows);
    return 0;
}

int ComputeEdges(lua_State* L) {
    int32_t rings = 0, outerDepth = 0, innerDepth = 0;
    if (!Parsed(LuaParams<int, int, int>::Parse(L, rings, outerDepth, innerDepth))) return PushFalse(L);
    TerrainModel* t = ScriptTerrain(L);
    if (!t) return PushFalse(L);
    // Fails for fewer than two rings, before any height is changed. Success returns no value, so
    // scripts can tell the two apart by false against nil.
    if (!ComputeUnderwaterTerrainEdgesHeight(*t, rings, outerDepth, innerDepth)) {
        ReportLuaError(L, "rings >= 2", 1);
        return PushFalse(L);
    }
    return 0;
}

// ---- Types --------------------------------------------------------------------------------------

int SetTerrainType(lua_State* L) {
    Point p;
    int32_t type = 0;
    if (!Parsed(LuaParams<PointCopy, int>::Parse(L, p, type))) return PushZero(L);
    TerrainModel* t = ScriptTerrain(L);
    if (!t || !t->IsInBounds(p)) return 0;
    const TerrainSizes& s = t->GetSizes();
    // Row-major index in height-sized cells, as types share that cell size. The type is cut to its
    // low 8 bits, not clamped as heights are: 256 stores 0 and -1 stores 255.
    t->GetTypeMap()[size_t(p.y / kHeightCellSize) * size_t(s.typeX) + size_t(p.x / kHeightCellSize)] = uint8_t(type);
    return 0;
}

// (pos, r, type) paints the circle; (pos, r, type, steep type) paints by slope.
int SetTypeCircle(lua_State* L) {
    Point p;
    int32_t r = 0, type = 0, steep = 0;
    // Four arguments choose the slope form; any other count goes to the three-argument parse.
    const bool bySlope = lua_gettop(L) == 4;
    const ParseResult parse = bySlope ? LuaParams<PointCopy, int, int, int>::Parse(L, p, r, type, steep)
                                      : LuaParams<PointCopy, int, int>::Parse(L, p, r, type);
    if (!Parsed(parse)) return 0;
    TerrainModel* t = ScriptTerrain(L);
    if (!t) return 0;
    if (bySlope) t->SetTypeCircleBySlope(r, p, uint8_t(type), uint8_t(steep));
    else t->SetTypeCircle(p, r, uint8_t(type));
    return 0;
}

int ClearType(lua_State* L) {
    int32_t type = 0;
    if (!Parsed(LuaParams<int>::Parse(L, type))) return 0;
    TerrainModel* t = ScriptTerrain(L);
    if (!t) return 0;
    const TerrainSizes& s = t->GetSizes();
    // Both maps are filled with this one count, so they must have the same dimensions.
    const size_t cells = size_t(s.typeX) * size_t(s.typeY);
    std::fill_n(t->GetTypeMap(), cells, uint8_t(type));
    std::fill_n(t->GetVisibleTypeMap(), cells, uint8_t(type));
    // Comes after both fills, so whoever refreshes from the maps finds the new type.
    t->InvalidateTypes(t->MapBox());
    return 0;
}

int RemapType(lua_State* L) {
    std::map<int32_t, int32_t> pairs;
    const int count = lua_gettop(L);
    // A null message means that the table was read; otherwise it names the wrong count or the
    // wrong content, and the terrain stays untouched.
    const char* message = count == 1 ? ReadIntIntMap(L, 1, pairs) : FormatCountError(1, count);
    if (message) {
        ReportLuaError(L, message, 1);
        return 0;
    }
    TerrainModel* t = ScriptTerrain(L);
    if (!t) return 0;
    std::array<int16_t, 256> table;
    // -1 marks a type without a pair. It lies outside the 0 to 255 of real types, which is why the
    // table holds 16-bit values.
    table.fill(-1);
    // Keys and values are cut to 8 bits: the pair 3 to 7 sets table[3] = 7, and key 257 lands on
    // 1. The map is walked in ascending key order, so of the keys 1 and 257 the latter wins.
    for (const auto& [from, to] : pairs) table[uint8_t(from)] = int16_t(uint8_t(to));
    t->RemapType(table);
    return 0;
}

int RemapTerrain(lua_State* L) {
    int32_t from = 0, to = 0;
    if (!Parsed(LuaParams<int, int>::Parse(L, from, to))) return 0;
    // Unlike RemapType this changes no cell of the model: the pair goes into a shared remap, and
    // the renderer is told that types changed. No terrain model is needed.
    TerrainTypeRemap::Set(from, to);
    ZQ::GetTerrainRequests().SetTypesChanged();
    return 0;
}

int ResetTerrains(lua_State* L) {
    if (!NoArguments(L)) return 0;
    TerrainTypeRemap::Reset();
    ZQ::GetTerrainRequests().SetTypesChanged();  // nothing without a renderer terrain
    return 0;
}

// ---- Passability --------------------------------------------------------------------------------

int RebuildPassability(lua_State* L) {
    if (!NoArguments(L)) return 0;
    if (TerrainModel* t = ScriptTerrain(L)) t->RebuildPassability(t->MapBox());
    return 0;
}

int CalcWaterPass(lua_State* L) {
    if (!NoArguments(L)) return 0;
    if (TerrainModel* t = ScriptTerrain(L)) t->CalcWaterPass();
    return 0;
}

int CalcDeepWaterPass(lua_State* L) {
    int32_t r = 0;
    if (!Parsed(LuaParams<int>::Parse(L, r))) return PushFalse(L);
    // Scripts give the radius in game units and the model wants passability cells; the division
    // drops the rest, so a radius below one cell becomes 0.
    if (TerrainModel* t = ScriptTerrain(L)) t->CalcDeepWaterPass(r / kPassCellSize);
    return 0;
}

int CreateImpassableGuardingArea(lua_State* L) {
    if (!NoArguments(L)) return 0;
    if (TerrainModel* t = ScriptTerrain(L)) t->CreateImpassableGuardingArea();
    return 0;
}

int UpdateTerrainDebugDraw(lua_State* L) {
    if (!NoArguments(L)) return 0;
    // Marks the passability of the whole map as changed and does nothing else; no passability is
    // computed here.
    if (TerrainModel* t = ScriptTerrain(L)) t->InvalidatePassability(t->MapBox());
    return 0;
}

// ---- Grass --------------------------------------------------------------------------------------

bool IsGrassBlock(const TerrainModel& t, int32_t column, int32_t row) {
    const TerrainSizes& s = t.GetSizes();
    return column >= 0 && row >= 0 && column < s.grassX && row < s.grassY;
}

int GetGrassClassList(lua_State* L) {
    if (!NoArguments(L)) return 0;
    const std::vector<QAR::StrID> classes = GetGrassClasses();
    std::vector<const char*> names;
    names.reserve(classes.size());
    // A class without a name keeps its place as a null entry, so the later names do not move up.
    // The pointers come from classes, which must live until PushStringVector has read them.
    for (const QAR::StrID& name : classes) names.push_back(name.IsEmpty() ? nullptr : name.c_str());
    PushStringVector(L, names);
    return 1;
}

int GetGrassVector(lua_State* L) {
    int32_t column = 0, row = 0;
    if (!Parsed(LuaParams<int, int>::Parse(L, column, row))) return 0;
    TerrainModel* t = ScriptTerrain(L);
    GrassList entries;
    // Without a terrain or off the grid the list stays empty and the script gets an empty table;
    // an argument error returns no value.
    if (t && IsGrassBlock(*t, column, row)) {
        // Held just for the copy. The sort and the Lua calls work on the copy, so a Lua error
        // while the table is built cannot leave the lock taken.
        QAR::ScopedLock lock(GrassLock());
        entries = t->GetGrassBlock(column, row);
    }
    // Makes the result independent of the order in which the block stores its entries.
    std::sort(entries.begin(), entries.end());
    lua_createtable(L, int(entries.size()), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        lua_pushinteger(L, int32_t(entries[i]));  // bit 31 reads as a negative script number
        // Lua arrays start at 1, hence i + 1; lua_rawseti also pops the value.
        lua_rawseti(L, -2, int(i + 1));
    }
    return 1;
}

// The array part of the table at index, each element converted.
template <class T, class Convert>
std::vector<T> ReadArray(lua_State* L, int index, Convert convert) {
    std::vector<T> out;
    const int n = int(lua_objlen(L, index));
    out.reserve(size_t(std::max(n, 0)));
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, index, i);
        // The element is on top of the stack and convert must leave it there, because the pop
        // below removes exactly one value. A hole arrives as nil.
        out.push_back(convert(L));
        lua_pop(L, 1);
    }
    return out;
}

// (column, row, entries, class names); another count, a column or row that is no number or a
// block off the grid does nothing and says nothing.
int PlaceGrass(lua_State* L) {
    if (lua_gettop(L) != 4 || lua_type(L, 1) != LUA_TNUMBER || lua_type(L, 2) != LUA_TNUMBER) return 0;
    const int32_t column = int32_t(lua_tointeger(L, 1)), row = int32_t(lua_tointeger(L, 2));
    // Both tables are checked before either is read, so a wrong second one changes nothing.
    for (int index : {3, 4}) {
        if (lua_type(L, index) == LUA_TTABLE) continue;
        ReportLuaError(L, FormatArgTypeError(L, index, "table"), 1);
        return 0;
    }
    TerrainModel* t = ScriptTerrain(L);
    if (!t || !IsGrassBlock(*t, column, row)) return 0;
    // Takes back the negative numbers GetGrassVector produces for entries with bit 31 set: -1
    // becomes 0xFFFFFFFF again.
    const auto entries = ReadArray<uint32_t>(L, 3, [](lua_State* s) { return uint32_t(lua_tointeger(s, -1)); });
    const auto names = ReadArray<std::string>(L, 4, [](lua_State* s) {
        const char* text = lua_tostring(s, -1);
        // lua_tostring gives null for an element that is neither text nor number, and a
        // std::string must not be built from null. The text is copied because the pop may let Lua
        // free it.
        return std::string(text ? text : "");
    });
    PlaceGrassVector(*t, column, row, entries, names);
    return 0;
}

// () or any count but one: the whole map; (box): that box.
template <void (IPathfindRealm::*Operation)(const Box&)>
int GrassOverBox(lua_State* L) {
    Box area;
    const bool boxGiven = lua_gettop(L) == 1;
    if (boxGiven) {
        Box* box = nullptr;
        if (!Parsed(LuaParams<Box>::Parse(L, box))) return 0;
        // The parser hands out a pointer; the box is copied so that nothing depends on that memory
        // later.
        area = *box;
    }
    // A model from here also proves that the realm exists, which the call through the member
    // pointer relies on.
    TerrainModel* t = ScriptTerrain(L);
    if (!t) return 0;
    (GetCurrentPathfindRealm()->*Operation)(boxGiven ? area : t->MapBox());
    return 0;
}

// ---- Ring walks for the under-water edges ---------------------------------------------------------

// Half the smaller side, rounded up: past it the rings would reach beyond the far edge.
int32_t RingLimit(const TerrainSizes& s) { return (std::min(s.w, s.h) + 1) / 2; }

// The water height above a height sample.
int64_t WaterAtSample(const TerrainModel& t, int32_t x, int32_t y) {
    // Turns sample indices into the game units that the water sampling expects.
    return SampleWaterHeight(t, x * kHeightCellSize, y * kHeightCellSize);
}

// Calls visit(x, y) once for every sample of ring i: rows i and h-1-i from column i to w-1-i,
// then columns i and w-1-i between them.
template <class Visit>
void VisitRing(const TerrainSizes& s, int32_t i, Visit visit) {
    // For 4 by 3 samples, ring 0 covers rows 0 and 2 with four samples each and columns 0 and 3 at
    // y = 1, ten in all; ring 1 is row 1 from x = 1 to 2, the remaining two.
    const int32_t top = i, bottom = s.h - 1 - i, left = i, right = s.w - 1 - i;
    for (int32_t x = left; x <= right; ++x) {
        visit(x, top);
        // In the middle of an odd height both rows are the same one, and the test keeps it from
        // being visited twice.
        if (bottom != top) visit(x, bottom);
    }
    // The rows have covered the corners already, so the columns start one below the top and stop
    // one above the bottom.
    for (int32_t y = top + 1; y < bottom; ++y) {
        visit(left, y);
        if (right != left) visit(right, y);
    }
}

// Writes one sample of the two height maps, which share this index. It invalidates nothing, so a
// caller must finish with InvalidateEdges.
void SetBothHeights(TerrainModel& t, int32_t x, int32_t y, uint16_t v) {
    const size_t k = size_t(y) * size_t(t.GetSizes().w) + size_t(x);
    t.GetHeightMap()[k] = v;
    t.GetVisibleHeightMap()[k] = v;
}

// Called once after a whole batch of height writes; passability is invalidated too, since the
// ground under it has changed.
void InvalidateEdges(TerrainModel& t) {
    t.InvalidateHeights(t.MapBox());
    t.InvalidatePassability(t.MapBox());
}

// The strings are the names scripts call. Four entries use shorter C++ names, as in
// LowestWaterLevel, because the full names belong to the functions on a TerrainModel further down.
// The null row ends the list for luaL_register and must stay last.
const luaL_Reg kTerrainFunctions[] = {
    {"PassTileSize", Constant<kPassCellSize>},
    {"TypeTileSize", Constant<kHeightCellSize>},
    {"WaterTileSize", Constant<kWaterCellSize>},
    {"HeightTileSize", Constant<kHeightCellSize>},
    {"RoadTileSize", Constant<kRoadTileSize>},
    {"GameUnitsInMeter", Constant<kGameUnitsInMeter>},
    {"GetMapWidth", SizeGetter<&TerrainSizes::sizeX>},
    {"GetMapHeight", SizeGetter<&TerrainSizes::sizeY>},
    {"GetMapSize", GetMapSize},
    {"GetGrassMapWidth", SizeGetter<&TerrainSizes::grassX>},
    {"GetGrassMapHeight", SizeGetter<&TerrainSizes::grassY>},
    {"GetGrassMapSize", GetGrassMapSize},
    {"GetHeight", GetHeight},
    {"GetWaterHeight", GetWaterHeight},
    {"GetSurfaceHeight", GetSurfaceHeight},
    {"GetTerrainType", GetTerrainType},
    {"GetTerrainNormal", GetTerrainNormal},
    {"GetSurfaceNormal", GetSurfaceNormal},
    {"IsVerticalTerrain", IsVerticalTerrain},
    {"IsOceanWater", IsOceanWater},
    {"IsPointUnderWater", IsPointUnderWater},
    {"IsForcedImpassable", IsForcedImpassable},
    {"IsPointInBounds", IsPointInBounds},
    {"IsPassable", IsPassable},
    {"IsWaterInRange", IsWaterInRange},
    {"GetAreaHeight", GetAreaHeight},
    {"GetAreaHeightMin", GetAreaHeightMin},
    {"GetAreaHeightMax", GetAreaHeightMax},
    {"GetAreaSurfaceMax", GetAreaSurfaceMax},
    {"GetAreaHeightRange", GetAreaHeightRange},
    {"GetIntersection", GetIntersection},
    {"GetLowestWaterLevel", LowestWaterLevel},
    {"HashPassability", HashPassability},
    {"SetHeightCircle", SetHeightCircle},
    {"ChangeHeightCircle", ChangeHeightCircle},
    {"SmoothHeightCircle", SmoothHeightCircle},
    {"SetWaterCircle", SetWaterCircle},
    {"SetWaterLevel", SetWaterLevel},
    {"ScaleHeight", ScaleHeight},
    {"RaiseUnderwaterEdges", RaiseEdges},
    {"ComputeUnderwaterTerrainEdgesHeight", ComputeEdges},
    {"SetTerrainType", SetTerrainType},
    {"SetTypeCircle", SetTypeCircle},
    {"ClearType", ClearType},
    {"RemapType", RemapType},
    {"RemapTerrain", RemapTerrain},
    {"ResetTerrains", ResetTerrains},
    {"RebuildPassability", RebuildPassability},
    {"CalcWaterPass", CalcWaterPass},
    {"CalcDeepWaterPass", CalcDeepWaterPass},
    {"CreateImpassableGuardingArea", CreateImpassableGuardingArea},
    {"UpdateTerrainDebugDraw", UpdateTerrainDebugDraw},
    {"GetGrassClassList", GetGrassClassList},
    {"GetGrassVector", GetGrassVector},
    {"PlaceGrassVector", PlaceGrass},
    {"UnpackGrass", GrassOverBox<&IPathfindRealm::UnpackMapGrass>},
    {"PackGrass", GrassOverBox<&IPathfindRealm::PackMapGrass>},
    {nullptr, nullptr},
};

}  // namespace

TerrainModel* CurrentTerrain() {
    IPathfindRealm* realm = GetCurrentPathfindRealm();
    TerrainModel* t = realm ? realm->GetTerrainModel() : nullptr;
    // A model without layers has no maps to read and counts as no terrain.
    return t && t->HasLayers() ? t : nullptr;
}

// Makes the same checks as CurrentTerrain but reports which one failed. A caller still has to
// handle null, since the report does not end the function.
TerrainModel* ScriptTerrain(lua_State* L) {
    IPathfindRealm* realm = GetCurrentPathfindRealm();
    if (!realm) {
        ReportLuaError(L, "pRealm != 0", 1);
        return nullptr;
    }
    TerrainModel* t = realm->GetTerrainModel();
    if (!t || !t->HasLayers()) {
        ReportLuaError(L, "pTerrain != 0", 1);
        return nullptr;
    }
    return t;
}

int32_t GetLowestWaterLevel(const TerrainModel& t) {
    const TerrainSizes& s = t.GetSizes();
    const uint16_t* heights = t.GetHeightMap();
    // Means that no submerged sample has been met yet, and is the answer if none turns up.
    int32_t lowest = -1;
    for (int32_t y = 0; y < s.h; ++y)
        for (int32_t x = 0; x < s.w; ++x) {
            const int32_t water = int32_t(WaterAtSample(t, x, y));
            // Dry samples do not count: ground 100 under water 300 and ground 900 with water 200
            // give 300. The test for a negative value lets the first submerged sample in.
            if (heights[size_t(y) * size_t(s.w) + size_t(x)] < water && (lowest < 0 || water < lowest)) lowest = water;
        }
    return lowest;
}

void RaiseUnderwaterEdges(TerrainModel& t, int32_t depth, int32_t rows) {
    const TerrainSizes& s = t.GetSizes();
    rows = std::min(rows, RingLimit(s));
    // Zero or negative rows, or a map without samples, change nothing and invalidate nothing.
    if (rows < 1) return;
    const uint16_t* heights = t.GetHeightMap();
    const auto raise = [&](int32_t x, int32_t y) {
        // The least height allowed here. With water at 1000 and a depth of 10 it is 990: ground at
        // 700 rises to 990, ground at 995 stays, and nothing is ever lowered.
        const int64_t floor = WaterAtSample(t, x, y) - depth;
        if (heights[size_t(y) * size_t(s.w) + size_t(x)] < floor) SetBothHeights(t, x, y, ClampHeight(floor));
    };
    // Whole rows and columns: a sample met twice is raised once, the second visit finds it done.
    for (int32_t i = 0; i < rows; ++i) {
        for (int32_t x = 0; x < s.w; ++x) {
            raise(x, i);
            raise(x, s.h - 1 - i);
        }
        for (int32_t y = 0; y < s.h; ++y) {
            raise(i, y);
            raise(s.w - 1 - i, y);
        }
    }
    InvalidateEdges(t);
}

bool ComputeUnderwaterTerrainEdgesHeight(TerrainModel& t, int32_t rings, int32_t outerDepth, int32_t innerDepth) {
    const TerrainSizes& s = t.GetSizes();
    // Also protects the divisions by rings - 1 below.
    if (rings < 2) return false;
    // Rings past the middle hold no sample: only the walk stops there. The depths and weights
    // still step over all the rings asked for.
    const int32_t walked = std::min(rings, RingLimit(s));
    // The walk reads this map while SetBothHeights writes it. That works because the rings do not
    // overlap and VisitRing meets a sample once, so no changed height is read again.
    const uint16_t* visible = t.GetVisibleHeightMap();
    for (int32_t i = 0; i < walked; ++i) {
        // 64 bits: depths and weights come from scripts.
        const int64_t depth = outerDepth + int64_t(i) * (int64_t(innerDepth) - outerDepth) / (rings - 1);
        // The share of the old height that is kept, in percent. With 11 rings the outer four keep
        // 0, ring 4 keeps 40 and ring 10 keeps 100; with four rings or fewer the weight stays 0.
        const int64_t weight = i <= 3 ? 0 : int64_t(i) * 100 / (rings - 1);
        VisitRing(s, i, [&](int32_t x, int32_t y) {
            const int64_t water = WaterAtSample(t, x, y);
            const int64_t height = visible[size_t(y) * size_t(s.w) + size_t(x)];
            // Ground at or above the water keeps its height.
            if (height >= water) return;
            // Blends the wanted bed with the old height. Water 1000, depth 50, height 600 and
            // weight 40 give 60 * 950 / 100 + 40 * 600 / 100 = 570 + 240 = 810. A depth greater
            // than the water level counts as a bed at 0.
            const int64_t sunk = (100 - weight) * std::max<int64_t>(0, water - depth) / 100 + weight * height / 100;
            SetBothHeights(t, x, y, ClampHeight(sunk));
        });
    }
    InvalidateEdges(t);
    return true;
}

void PlaceGrassVector(TerrainModel& t, int32_t column, int32_t row, const std::vector<uint32_t>& entries,
                      const std::vector<std::string>& names) {
    // Tested here as well as in PlaceGrass, since this function can be called directly.
    if (!IsGrassBlock(t, column, row)) return;
    GrassList list(entries.begin(), entries.end());
    // Done on a private copy before the lock is taken, so other users of the grass wait just for
    // the move below.
    RemapGrassBlock(list, BuildGrassClassRemap(names));
    QAR::ScopedLock lock(GrassLock());
    t.GetGrassBlock(column, row) = std::move(list);
    // Marked while the lock is still held, so nobody holding it sees the new entries in an
    // unmarked block.
    t.MarkGrassBlockDirty(column, row);
}

void RegisterTerrainFunctions(lua_State* L) {
    luaL_register(L, "terrain", kTerrainFunctions);
    // A null name adds to the table that the first call left on top of the stack, so both lists
    // end up in terrain; on a shared name this later one would win.
    luaL_register(L, nullptr, TerrainFileFunctions());
    // Removes that table, leaving the stack as it was found.
    lua_pop(L, 1);
}

}  // namespace VYK
