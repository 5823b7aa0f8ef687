// Particle effects and diplomacy for scripts.
#include "VYK/ScriptAPI/luaParticles.h"

#include <string>

#include "QAR/crPoint.h"
#include "QAR/crString.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/World/geDiplomacy.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"
#include "ZQ/Particles/parParticles.h"
#include "ZQ/Particles/parSystem.h"

namespace VYK {

namespace {

// Binds particle effects and player relations to Lua globals. Each binding that takes arguments
// reads them through LuaParams, acts on the engine and returns its number of results; none keeps
// state of its own. The particle half either creates a game object that plays a system or places a
// bare system instance in the world. The diplomacy half looks up the current realm's diplomacy on
// each call, so a relation belongs to whichever realm is current at that moment.
constexpr char kParFileEnding[] = ".par.xml";
// sizeof also counts the terminating zero, hence the minus 1: 8 characters.
constexpr size_t kParFileEndingLength = sizeof(kParFileEnding) - 1;

// The name without a ".par.xml" ending written in any case.
std::string ParticleSystemName(const char* name) {
    std::string result = name;
    // The lower-case copy serves only the comparison, so the result keeps its case: "Fire.PAR.XML"
    // gives "Fire".
    const std::string lower = QAR::ToLowerCase(result);
    // The length test must come first, since for a shorter name the unsigned subtraction below
    // would wrap to a huge position.
    if (lower.size() >= kParFileEndingLength &&
        lower.compare(lower.size() - kParFileEndingLength, kParFileEndingLength, kParFileEnding) == 0)
        result.resize(result.size() - kParFileEndingLength);
    return result;
}

// PlaceParticles(name [, class]): a game object playing the particle system, or nil.
int PlaceParticles(lua_State* L) {
    const char* name = nullptr;
    const char* className = nullptr;
    // Exactly one argument selects the short form and leaves className null; any other count, 0
    // included, is judged by the two-argument parser.
    if (lua_gettop(L) == 1) {
        if (!Parsed(LuaParams<const char*>::Parse(L, name))) return 0;
    } else if (!Parsed(LuaParams<const char*, const char*>::Parse(L, name, className))) {
        return 0;
    }
    if (!*name) {
        ReportLuaError(L, "strlen(pchName) > 0", 1);
        return 0;
    }
    if (className && !*className) {
        ReportLuaError(L, "strlen(pchClass) > 0", 1);
        return 0;
    }
    const std::string system = ParticleSystemName(name);
    GameObject* object =
        CreateParSystemObject(className ? QAR::StrID(className) : QAR::StrID(), QAR::StrID(system.c_str()));
    // The class's constructor runs script code that may already have destroyed the object.
    if (object && !IsLiveGameObject(object)) object = nullptr;
    return PushGameObjectResult(object, L);
}

// ParticlePlace(name, point): a free instance of the loaded particle system at the point; the
// point passed stays the call's one result.
int ParticlePlace(lua_State* L) {
    const char* name = nullptr;
    QAR::Point* point = nullptr;
    if (!Parsed(LuaParams<const char*, QAR::Point>::Parse(L, name, point))) return 0;
    // The name is passed on as given; the file ending is stripped only for PlaceParticles.
    ZQ::Particles::ISystem* system = ZQ::GetParticleSystem().CreateSystem(name);
    if (!system) {
        ReportLuaError(L, "pObj", 1);
        return 0;
    }
    // Script coordinates are scaled by a hundredth for the particle system: x = 250 becomes 2.5.
    system->SetPosition(float(point->x) * 0.01f, float(point->y) * 0.01f, float(point->z) * 0.01f);
    return 1;
}

int GetParticleDetail(lua_State* L) { return PushInteger(L, ZQ::GetParticleSystem().GetDetail()); }

// Arguments that fail to parse leave the current level unchanged.
int SetParticleDetail(lua_State* L) {
    int32_t level = 0;
    if (Parsed(LuaParams<int>::Parse(L, level))) ZQ::GetParticleSystem().SetDetail(level);
    return 0;
}

// The current realm's diplomacy; none without a realm, and then getters give 0 and setters do
// nothing.
IDiplomacy* CurrentDiplomacy() {
    IObjectRealm* realm = GetObjectRealm();
    return realm ? realm->GetDiplomacy() : nullptr;
}

// The relation is a template parameter so that each instance is a plain lua_State function that
// lua_register can take.
template <int32_t R>
int MakeRelationBothWays(lua_State* L) {
    int32_t a = 0, b = 0;
    if (!Parsed(LuaParams<int, int>::Parse(L, a, b))) return 0;
    if (IDiplomacy* diplomacy = CurrentDiplomacy()) {
        // A relation is stored per direction, so both orders of the pair have to be written.
        diplomacy->SetRelation(a, b, R);
        diplomacy->SetRelation(b, a, R);
    }
    return 0;
}

// Sets one direction only: b's relation to a stays as it was.
int SetRelation(lua_State* L) {
    int32_t a = 0, b = 0, relation = 0;
    if (!Parsed(LuaParams<int, int, int>::Parse(L, a, b, relation))) return 0;
    if (IDiplomacy* diplomacy = CurrentDiplomacy()) diplomacy->SetRelation(a, b, relation);
    return 0;
}

int GetRelation(lua_State* L) {
    int32_t a = 0, b = 0;
    // A failed parse still pushes 0, so the script gets a number in every case.
    if (!Parsed(LuaParams<int, int>::Parse(L, a, b))) return PushInteger(L, 0);
    IDiplomacy* diplomacy = CurrentDiplomacy();
    return PushInteger(L, diplomacy ? diplomacy->GetRelation(a, b) : 0);
}

// Taking the member function as a template argument lets one body serve every query that maps a
// player to a number.
template <int32_t (IDiplomacy::*Query)(int32_t)>
int PlayerQuery(lua_State* L) {
    int32_t player = 0;
    if (!Parsed(LuaParams<int>::Parse(L, player))) return PushInteger(L, 0);
    IDiplomacy* diplomacy = CurrentDiplomacy();
    return PushInteger(L, diplomacy ? (diplomacy->*Query)(player) : 0);
}

}  // namespace

void RegisterParticleFunctions(lua_State* L) {
    lua_register(L, "PlaceParticles", PlaceParticles);
    lua_register(L, "ParticlePlace", ParticlePlace);
    lua_register(L, "GetParticleDetail", GetParticleDetail);
    lua_register(L, "SetParticleDetail", SetParticleDetail);
    lua_register(L, "MakeNeutrals", MakeRelationBothWays<Relation::Neutral>);
    lua_register(L, "MakeEnemies", MakeRelationBothWays<Relation::Enemy>);
    lua_register(L, "GetRelation", GetRelation);
    lua_register(L, "SetRelation", SetRelation);
    lua_register(L, "PlayerMask", PlayerQuery<&IDiplomacy::PlayerMask>);
    lua_register(L, "GetEnemies", PlayerQuery<&IDiplomacy::GetEnemyMask>);
}

}  // namespace VYK
