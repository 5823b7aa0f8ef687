// Road and crossroad shaping for scripts.
#include "VYK/ScriptAPI/luaRoadShape.h"

#include <cstring>

#include "VYK/World/bldFlatten.h"
#include "VYK/World/bldRoadShape.h"
#include "VYK/Map/trModel.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/ScriptAPI/luaFlatten.h"
#include "VYK/World/geRoadSystem.h"

namespace VYK {

namespace {

// Reads the road or crossroad and the mode; a bad call is reported.
bool ParseShapeCall(lua_State* L, GameObject*& object, const char*& mode) {
    const ParseResult parse = LuaParams<Object, const char*>::Parse(L, object, mode);
    if (!parse) ReportLuaError(L, parse.message, 1);
    return parse && object;
}

bool IsBlockedMode(const char* mode, bool& value) {
    value = std::strcmp(mode, "setblocked") == 0;
    return value || std::strcmp(mode, "clearblocked") == 0;
}

}  // namespace

// RoadSmoothTerrain(road, mode): "setblocked" and "clearblocked" mark the band and give true;
// otherwise nothing, or the failure's name ("underWater", "outsideMap", "tooSteep"). "test" only
// checks; "stitch" and "dull" keep the road's ends.
int RoadSmoothTerrain(lua_State* L) {
    GameObject* road = nullptr;
    const char* mode = nullptr;
    if (!ParseShapeCall(L, road, mode)) return 0;
    IFlattenRealm* realm = ShapingRealm(L);
    if (!realm) return PushBoolean(L, false);
    PrepareFlattening(*realm);
    bool value = false;
    if (IsBlockedMode(mode, value)) {
        SetRoadBlocked(road, value);
        return PushBoolean(L, true);
    }
    RoadSmoothMode how = RoadSmoothMode::Smooth;
    if (std::strcmp(mode, "test") == 0)
        how = RoadSmoothMode::Test;
    else if (std::strcmp(mode, "stitch") == 0 || std::strcmp(mode, "dull") == 0)
        how = RoadSmoothMode::KeepEnds;
    const char* failure = RoadCheckText(SmoothRoadTerrain(*realm, road, how));
    return failure ? PushString(L, failure) : 0;
}

// CrossroadSmoothTerrain(crossroad, mode): "setblocked" and "clearblocked" mark the crossroad;
// any other mode lays it on its plane and blends it into the terrain. Nothing is returned.
int CrossroadSmoothTerrain(lua_State* L) {
    GameObject* crossroad = nullptr;
    const char* mode = nullptr;
    if (!ParseShapeCall(L, crossroad, mode)) return 0;
    IFlattenRealm* realm = ShapingRealm(L);
    if (!realm) return PushBoolean(L, false);
    IRoadSystem* roads = realm->GetRoadSystem();
    if (!roads) return 0;
    PrepareFlattening(*realm);
    bool value = false;
    if (IsBlockedMode(mode, value)) {
        MarkCrossroadBlocked(*roads, *crossroad, value);
        return 0;
    }
    const TerrainModel& terrain = *realm->GetTerrainModel();
    if (!SmoothCrossroad(*roads, *crossroad, terrain, ShapingWaterLevel(terrain))) return 0;
    const QAR::Box box = BlendAroundSpans(Vars::const_RoadBlurRadius.Get(), true);
    realm->InvalidateGroundHeights(box);
    return 0;
}

}  // namespace VYK
