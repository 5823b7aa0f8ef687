// Entity, state name and terrain texture functions for scripts.
#include "VYK/ScriptAPI/luaEntities.h"

#include <string>
#include <vector>

#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Map/trTypes.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geStaticClassData.h"

namespace VYK {

namespace {

using QAR::Point;
using QAR::StrID;

// The state name of a global index; the empty text outside the table.
const char* StateNameOrEmpty(int32_t state) {
    const std::vector<StrID>& names = StateNames();
    if (state < 0 || size_t(state) >= names.size()) return "";
    return names[size_t(state)].c_str();
}

int GetAllEntities(lua_State* L) {
    const int32_t count = GetEntityNameCount();
    lua_createtable(L, 0, count);
    for (int32_t i = 0; i < count; ++i) {
        lua_pushboolean(L, 1);
        lua_setfield(L, -2, GetEntityNameAt(i).c_str());
    }
    return 1;
}

int IsValidEntity(lua_State* L) {
    StrID name;
    if (ParseResult parse = LuaParams<StrID>::Parse(L, name); !parse) return ReportArgs(parse);
    return PushBoolean(L, FindEntity(name) != nullptr);
}

// (name, state) with two arguments, (name) with any other count: the default state then.
ParseResult ParseEntityAndState(lua_State* L, StrID& name, int32_t& state) {
    state = GetDefaultStateIndex();
    if (lua_gettop(L) == 2) return LuaParams<StrID, int>::Parse(L, name, state);
    return LuaParams<StrID>::Parse(L, name);
}

int GetEntityBoundingBox(lua_State* L) {
    const QAR::Box zero{{0, 0, 0}, {0, 0, 0}};
    StrID name;
    int32_t state = 0;
    if (ParseResult parse = ParseEntityAndState(L, name, state); !parse) {
        ReportArgs(parse);
        return PushBoxResult(L, zero);
    }
    const Entity* entity = FindEntity(name);
    if (!entity) return PushBoxResult(L, zero);
    QAR::Box box{{0, 0, QAR::NoZ}, {0, 0, QAR::NoZ}};
    entity->GetStateBBox(state, box.min, box.max);
    return PushBoxResult(L, box);
}

int GetEntitySize(lua_State* L) {
    StrID name;
    int32_t state = 0;
    if (ParseResult parse = ParseEntityAndState(L, name, state); !parse) {
        ReportArgs(parse);
        return PushBoolean(L, false);
    }
    const Entity* entity = FindEntity(name);
    const Entity::State* record = entity ? entity->GetState(false, state) : nullptr;
    lua_pushinteger(L, record ? record->sizeWidth : 0);
    lua_pushinteger(L, record ? record->sizeHeight : 0);
    return 2;
}

int GetEntityMaxSurfacesBox(lua_State* L) { return PushBoxResult(L, GetEntityExtents().maxSurfacesBox); }

int GetEntityMaxSurfacesRadius(lua_State* L) { return PushInteger(L, GetEntityExtents().maxSurfacesRadius); }

// The functions of one number argument that answer a text.
template <std::string (*Text)(int32_t)>
int NumberToText(lua_State* L) {
    int32_t n = 0;
    if (ParseResult parse = LuaParams<int>::Parse(L, n); !parse) return ReportArgs(parse);
    const std::string text = Text(n);
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

std::string StateNameText(int32_t state) { return StateNameOrEmpty(state); }

// "es" and the state's name with its first letter in upper case (ASCII a-z only).
std::string StateNameFormat(int32_t state) {
    std::string name = StateNameOrEmpty(state);
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = char(name[0] - 'a' + 'A');
    return "es" + name;
}

// "sp" and the spot type's name; an id outside the spot-type table names nothing.
std::string SpotNameByType(int32_t type) {
    const std::vector<StrID>& names = SpotTypeNames();
    const int64_t index = int64_t(type) - kSpotTypeIdBase;
    if (index < 0 || uint64_t(index) >= names.size()) return "sp";
    return std::string("sp") + names[size_t(index)].c_str();
}

int GetStateIdx(lua_State* L) {
    StrID name;
    if (ParseResult parse = LuaParams<StrID>::Parse(L, name); !parse) {
        ReportArgs(parse);
        return PushInteger(L, -1);
    }
    return PushInteger(L, GetStateIndex(name));
}

// The state record of a class's entity that carries the animation speed modifier, or null. The
// modifier is the one member of a loaded entity scripts tune, and entities are held const
// everywhere else: the record itself lives in the entity tables' own (non-const) storage.
Entity::State* ClassStateRecord(StrID className, int32_t state) {
    const StaticClassData* data = FindStaticClassData(className);
    const Entity* entity = data ? data->entity : nullptr;
    return entity ? const_cast<Entity::State*>(entity->GetState(false, state)) : nullptr;
}

int GetEntityAnimSpeedModifier(lua_State* L) {
    StrID className;
    int32_t state = 0;
    if (ParseResult parse = LuaParams<StrID, int>::Parse(L, className, state); !parse) return ReportArgs(parse);
    const Entity::State* record = ClassStateRecord(className, state);
    return record ? PushInteger(L, record->animSpeed) : 0;
}

int SetEntityAnimSpeedModifier(lua_State* L) {
    StrID className;
    int32_t state = 0, value = 0;
    if (ParseResult parse = LuaParams<StrID, int, int>::Parse(L, className, state, value); !parse)
        return ReportArgs(parse);
    if (Entity::State* record = ClassStateRecord(className, state)) record->animSpeed = value;
    return 0;
}

// The non-empty diffuse, normal and specular file names of a terrain type; nothing for a type
// outside the table, a negative one included.
int GetTerrainTextureFiles(lua_State* L) {
    int32_t type = 0;
    if (ParseResult parse = LuaParams<int>::Parse(L, type); !parse) return ReportArgs(parse);
    if (type < 0 || type >= GetTerrainTypeCount()) return 0;
    const TerrainType& entry = TerrainTypeRemap::Get(type);
    std::vector<const char*> files;
    for (const std::string* file : {&entry.diffuse, &entry.normal, &entry.specular})
        if (!file->empty()) files.push_back(file->c_str());
    PushStringVector(L, files);
    return 1;
}

const luaL_Reg kEntityFunctions[] = {
    {"GetAllEntities", GetAllEntities},
    {"IsValidEntity", IsValidEntity},
    {"GetEntityBoundingBox", GetEntityBoundingBox},
    {"GetEntitySize", GetEntitySize},
    {"GetEntityMaxSurfacesBox", GetEntityMaxSurfacesBox},
    {"GetEntityMaxSurfacesRadius", GetEntityMaxSurfacesRadius},
    {"GetStateName", NumberToText<StateNameText>},
    {"GetStateIdx", GetStateIdx},
    {"GetStateNameFormat", NumberToText<StateNameFormat>},
    {"GetSpotNameByType", NumberToText<SpotNameByType>},
    {"GetEntityAnimSpeedModifier", GetEntityAnimSpeedModifier},
    {"SetEntityAnimSpeedModifier", SetEntityAnimSpeedModifier},
    {"GetTerrainTextureFiles", GetTerrainTextureFiles},
    {nullptr, nullptr},
};

}  // namespace

void RegisterEntityFunctions(lua_State* L) {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    luaL_register(L, nullptr, kEntityFunctions);
    lua_pop(L, 1);
}

}  // namespace VYK
