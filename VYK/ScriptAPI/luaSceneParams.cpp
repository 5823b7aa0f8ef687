// The scripts' scene-parameter functions.
#include "VYK/ScriptAPI/luaSceneParams.h"

#include <map>
#include <mutex>
#include <string>

#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaParams.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geSession.h"
#include "ZQ/Scene/zqSceneParams.h"

namespace VYK {

const char* const kReverbKeys[15] = {"DryLevel",         "Room",        "RoomHF",      "RoomRolloffFactor",
                                     "DecayTime",        "DecayHFRatio", "ReflectionsLevel", "ReflectionsDelay",
                                     "ReverbLevel",      "ReverbDelay", "Diffusion",   "Density",
                                     "HFReference",      "RoomLF",      "LFReference"};
static_assert(ZQ::SceneParams::kReverbCount == 15);

namespace {

// The current realm's scene parameters and the game time now; null without a realm.
ZQ::SceneParams* RealmSceneParams(int32_t& now) {
    GameSession* session = GetGameSession();
    Realm* realm = session ? session->GetRealm() : nullptr;
    QAR::IPersistent* params = realm ? realm->GetSceneParams() : nullptr;
    now = session ? session->Time().gameTime.load(std::memory_order_relaxed) : 0;
    return params && params->GetClassID() == ZQ::SceneParams::kClassID ? static_cast<ZQ::SceneParams*>(params)
                                                                      : nullptr;
}

// SetReverbParameters(values, duration): a duration that is missing or no number is 0, a first
// argument that is no table of text keys to numbers is empty; neither is reported. Keys of another
// letter case or name are ignored.
int SetReverbParametersBinding(lua_State* L) {
    int32_t duration = 0;
    (void)CheckArgNumber(L, 2, duration);  // not a number: 0, as the function defines it
    lua_settop(L, 1);
    std::map<std::string, int32_t> values;
    if (ReadStringIntMap(L, values)) values.clear();  // not such a table: nothing to set
    int32_t now = 0;
    ZQ::SceneParams* params = RealmSceneParams(now);
    if (!params) return 0;
    std::lock_guard<std::recursive_mutex> hold(params->Lock());
    for (int32_t i = 0; i < ZQ::SceneParams::kReverbCount; ++i)
        if (const auto it = values.find(kReverbKeys[i]); it != values.end()) params->reverb[i].Set(now, it->second, duration);
    return 0;
}

int GetReverbParametersBinding(lua_State* L) {
    int32_t now = 0;
    ZQ::SceneParams* params = RealmSceneParams(now);
    if (!params) return 0;
    std::lock_guard<std::recursive_mutex> hold(params->Lock());
    lua_newtable(L);
    for (int32_t i = 0; i < ZQ::SceneParams::kReverbCount; ++i) {
        lua_pushinteger(L, QAR::RemapClamped(params->reverb[i], now));
        lua_setfield(L, -2, kReverbKeys[i]);
    }
    return 1;
}

}  // namespace

void RegisterSceneParamFunctions(lua_State* L) {
    lua_register(L, "SetReverbParameters", SetReverbParametersBinding);
    lua_register(L, "GetReverbParameters", GetReverbParametersBinding);
}

}  // namespace VYK
