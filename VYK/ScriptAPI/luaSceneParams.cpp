// The scripts' scene-parameter functions.
#include "VYK/ScriptAPI/luaSceneParams.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <string>

#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geSession.h"
#include "ZQ/Effects/reEnginePostproc.h"
#include "ZQ/Scene/reSceneParams.h"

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

// --- Lighting, fog and post-processing -----------------------------------------------------------
// One binding per kind of parameter; which parameter it serves is its closure's first upvalue.

int32_t SceneUpvalue(lua_State* L) { return int32_t(lua_tointeger(L, lua_upvalueindex(1))); }

// The sun and sun-beam angles are kept in thousandths of a degree so that a slow turn moves in
// fine steps; the product saturates where the script's degrees would overflow the stored value.
constexpr int32_t kSunScale = 1000;
// What the sun getters answer without a realm.
constexpr int32_t kSunDefault = 60;

int32_t ScaleSun(int32_t degrees) {
    const int64_t scaled = int64_t(degrees) * kSunScale;
    return int32_t(std::clamp<int64_t>(scaled, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The diffuse desaturation is kept as four plain values rather than a colour record: the
// renderer scales them as fractions. Scripts still pass and read it as one 0xAARRGGBB number.
constexpr int kDiffuseDesat = 13;
constexpr int kColorDiffuseDesat = -1;  // the colour upvalue naming those four values

QAR::InterpolatedColor DesatColor(const ZQ::SceneParams& p) {
    return {p.values[kDiffuseDesat], p.values[kDiffuseDesat + 1], p.values[kDiffuseDesat + 2],
            p.values[kDiffuseDesat + 3]};
}

// Get<Value>(): the value now, 0 without a realm.
int GetSceneValueBinding(lua_State* L) {
    int32_t now = 0;
    ZQ::SceneParams* params = RealmSceneParams(now);
    if (!params) return PushInteger(L, 0);
    std::lock_guard<std::recursive_mutex> hold(params->Lock());
    return PushInteger(L, QAR::RemapClamped(params->values[SceneUpvalue(L)], now));
}

// GetSunWidth() / GetSunHeight(): whole degrees, truncated towards zero.
int GetSunBinding(lua_State* L) {
    int32_t now = 0;
    ZQ::SceneParams* params = RealmSceneParams(now);
    if (!params) return PushInteger(L, kSunDefault);
    std::lock_guard<std::recursive_mutex> hold(params->Lock());
    return PushInteger(L, QAR::RemapClamped(params->values[SceneUpvalue(L)], now) / kSunScale);
}

// The setters of one value or colour: (value, duration) applied to the parameter the upvalue names.
using ApplyOne = void (*)(ZQ::SceneParams& params, int index, int32_t now, int32_t value, int32_t duration);
int SetSceneOne(lua_State* L, ApplyOne apply) {
    int32_t now = 0;
    ZQ::SceneParams* params = RealmSceneParams(now);
    if (!params) return 0;
    std::lock_guard<std::recursive_mutex> hold(params->Lock());
    int32_t value = 0, duration = 0;
    if (!Parsed(LuaParams<int, int>::Parse(L, value, duration))) return 0;
    apply(*params, SceneUpvalue(L), now, value, duration);
    return 0;
}

void ApplyValue(ZQ::SceneParams& params, int index, int32_t now, int32_t value, int32_t duration) {
    params.values[index].Set(now, value, duration);
}
int SetSceneValueBinding(lua_State* L) { return SetSceneOne(L, ApplyValue); }

// The two-value setters: SetFogRange, SetFogRange2 (as given), SetSunPos, SetSunBeamsPos (scaled).
int SetScenePairBinding(lua_State* L, bool sun) {
    int32_t now = 0;
    ZQ::SceneParams* params = RealmSceneParams(now);
    if (!params) return 0;
    std::lock_guard<std::recursive_mutex> hold(params->Lock());
    int32_t first = 0, second = 0, duration = 0;
    if (!Parsed(LuaParams<int, int, int>::Parse(L, first, second, duration))) return 0;
    const int index = SceneUpvalue(L);
    params->values[index].Set(now, sun ? ScaleSun(first) : first, duration);
    params->values[index + 1].Set(now, sun ? ScaleSun(second) : second, duration);
    return 0;
}
int SetRangeBinding(lua_State* L) { return SetScenePairBinding(L, false); }
int SetSunPairBinding(lua_State* L) { return SetScenePairBinding(L, true); }

// Get<Colour>(): 0xAARRGGBB now, 0 without a realm.
int GetSceneColorBinding(lua_State* L) {
    int32_t now = 0;
    ZQ::SceneParams* params = RealmSceneParams(now);
    if (!params) return PushInteger(L, 0);
    std::lock_guard<std::recursive_mutex> hold(params->Lock());
    const int index = SceneUpvalue(L);
    const QAR::InterpolatedColor color = index == kColorDiffuseDesat ? DesatColor(*params) : params->colors[index];
    return PushInteger(L, int32_t(QAR::PackColorFromCurves(now, color, false)));
}

// Set<Colour>(colour, duration): each channel moves on its own.
void ApplyColor(ZQ::SceneParams& params, int index, int32_t now, int32_t argb, int32_t duration) {
    if (index != kColorDiffuseDesat) {
        params.colors[index].Set(uint32_t(argb), now, duration);
        return;
    }
    QAR::InterpolatedColor color = DesatColor(params);
    color.Set(uint32_t(argb), now, duration);
    QAR::InterpolatedValue* values = params.values + kDiffuseDesat;
    values[0] = color.red;
    values[1] = color.green;
    values[2] = color.blue;
    values[3] = color.alpha;
}
int SetSceneColorBinding(lua_State* L) { return SetSceneOne(L, ApplyColor); }

// The indexed families, one run of values each, with the text reported for an index outside it.
struct SceneParamFamily {
    int first;
    int32_t count;
    const char* message;
};
const SceneParamFamily kSceneFamilies[] = {
    {17, 4, "nParam>=0 && nParam<=3"},                         // post-processing
    {21, 4, "nParam>=0 && nParam<ArrSize(p->m_ppSSAO)"},       // ambient occlusion
    {25, 12, "nParam>=0 && nParam<ArrSize(p->m_ppBloom)"},     // bloom
    {37, 4, "nParam>=0 && nParam<=3"},                         // shader debug constants
};
enum SceneFamilyId : int32_t { kPostFamily, kSSAOFamily, kBloomFamily, kDebugFamily };

// The family's value of the index, or null after reporting an index outside the family.
QAR::InterpolatedValue* SceneFamilyValue(lua_State* L, ZQ::SceneParams& params, const SceneParamFamily& family, int32_t index) {
    if (index < 0 || index >= family.count) {
        ReportLuaError(L, family.message, 1);
        return nullptr;
    }
    return &params.values[family.first + index];
}

// Get<Family>Param(index): the ambient-occlusion and bloom getters answer 0 without a realm
// before they look at the index; the post-processing getter checks its index first.
int GetSceneFamilyBinding(lua_State* L) {
    const int32_t id = SceneUpvalue(L);
    const SceneParamFamily& family = kSceneFamilies[id];
    int32_t now = 0;
    ZQ::SceneParams* params = RealmSceneParams(now);
    if (id == kPostFamily) {
        int32_t index = 0;
        if (!Parsed(LuaParams<int>::Parse(L, index))) return 0;
        if (index < 0 || index >= family.count) {
            ReportLuaError(L, family.message, 1);
            return 0;
        }
        if (!params) return PushInteger(L, 0);
        std::lock_guard<std::recursive_mutex> hold(params->Lock());
        return PushInteger(L, QAR::RemapClamped(params->values[family.first + index], now));
    }
    if (!params) return PushInteger(L, 0);
    std::lock_guard<std::recursive_mutex> hold(params->Lock());
    int32_t index = 0;
    if (!Parsed(LuaParams<int>::Parse(L, index))) return 0;
    const QAR::InterpolatedValue* value = SceneFamilyValue(L, *params, family, index);
    return value ? PushInteger(L, QAR::RemapClamped(*value, now)) : 0;
}

// Set<Family>Param(index, value) at once, or (index, value, duration) with any other count.
int SetSceneFamilyBinding(lua_State* L) {
    int32_t now = 0;
    ZQ::SceneParams* params = RealmSceneParams(now);
    if (!params) return 0;
    std::lock_guard<std::recursive_mutex> hold(params->Lock());
    int32_t index = 0, value = 0, duration = 0;
    if (lua_gettop(L) == 2) {
        if (!Parsed(LuaParams<int, int>::Parse(L, index, value))) return 0;
    } else if (!Parsed(LuaParams<int, int, int>::Parse(L, index, value, duration))) {
        return 0;
    }
    if (QAR::InterpolatedValue* target = SceneFamilyValue(L, *params, kSceneFamilies[SceneUpvalue(L)], index))
        target->Set(now, value, duration);
    return 0;
}

// SetPostProcPredicate(name, number): on when the number is not 0.
int SetPostProcPredicateBinding(lua_State* L) {
    const char* name = nullptr;
    int32_t on = 0;
    if (!Parsed(LuaParams<const char*, int>::Parse(L, name, on))) return 0;
    ZQ::SetPostProcPredicate(name, on != 0);
    return 0;
}

int GetPostProcPredicateBinding(lua_State* L) {
    const char* name = nullptr;
    if (!Parsed(LuaParams<const char*>::Parse(L, name))) return PushBoolean(L, false);
    return PushBoolean(L, ZQ::GetPostProcPredicate(name));
}

void RegisterSceneClosure(lua_State* L, const char* name, lua_CFunction binding, int32_t upvalue) {
    lua_pushinteger(L, upvalue);
    lua_pushcclosure(L, binding, 1);
    lua_setglobal(L, name);
}

}  // namespace

void RegisterSceneParamFunctions(lua_State* L) {
    const struct {
        const char* name;
        lua_CFunction binding;
        int32_t upvalue;
    } bindings[] = {
        {"GetFogStart", GetSceneValueBinding, 0},
        {"GetFogEnd", GetSceneValueBinding, 1},
        {"GetFogStart2", GetSceneValueBinding, 2},
        {"GetFogEnd2", GetSceneValueBinding, 3},
        {"GetFarZ", GetSceneValueBinding, 4},
        {"GetShadowDarkness", GetSceneValueBinding, 5},
        {"GetHeightFogDensity", GetSceneValueBinding, 12},
        {"GetSunWidth", GetSunBinding, 6},
        {"GetSunHeight", GetSunBinding, 7},
        {"SetFarZ", SetSceneValueBinding, 4},
        {"SetShadowDarkness", SetSceneValueBinding, 5},
        {"SetHeightFogDensity", SetSceneValueBinding, 12},
        {"SetFogRange", SetRangeBinding, 0},
        {"SetFogRange2", SetRangeBinding, 2},
        {"SetSunPos", SetSunPairBinding, 6},
        {"SetSunBeamsPos", SetSunPairBinding, 8},
        {"GetDiffuseDesat", GetSceneColorBinding, kColorDiffuseDesat},
        {"SetDiffuseDesat", SetSceneColorBinding, kColorDiffuseDesat},
        {"GetPostProcessingParam", GetSceneFamilyBinding, kPostFamily},
        {"SetPostProcessingParam", SetSceneFamilyBinding, kPostFamily},
        {"GetPostProcSSAOParam", GetSceneFamilyBinding, kSSAOFamily},
        {"SetPostProcSSAOParam", SetSceneFamilyBinding, kSSAOFamily},
        {"GetPostProcBloomParam", GetSceneFamilyBinding, kBloomFamily},
        {"SetPostProcBloomParam", SetSceneFamilyBinding, kBloomFamily},
        {"SetShaderDebugConst", SetSceneFamilyBinding, kDebugFamily},
    };
    for (const auto& b : bindings) RegisterSceneClosure(L, b.name, b.binding, b.upvalue);
    // The colours in the order the scene parameters keep them.
    const char* const colors[ZQ::SceneParams::kColorCount] = {"FogColor", "FogColor2",      "SunColor", "SunBackColor",
                                                             "SkyColor", "HeightFogColor", "Env1Color", "Env2Color"};
    for (int32_t i = 0; i < ZQ::SceneParams::kColorCount; ++i) {
        RegisterSceneClosure(L, (std::string("Get") + colors[i]).c_str(), GetSceneColorBinding, i);
        RegisterSceneClosure(L, (std::string("Set") + colors[i]).c_str(), SetSceneColorBinding, i);
    }
    lua_register(L, "SetPostProcPredicate", SetPostProcPredicateBinding);
    lua_register(L, "GetPostProcPredicate", GetPostProcPredicateBinding);
    lua_register(L, "SetReverbParameters", SetReverbParametersBinding);
    lua_register(L, "GetReverbParameters", GetReverbParametersBinding);
}

}  // namespace VYK
