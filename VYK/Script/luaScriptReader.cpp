// The renderer's script reader over the main script state.
#include "VYK/Script/luaScriptReader.h"

#include "QAR/crHooks.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaState.h"
#include "VYK/Script/luaTables.h"
#include "VYK/Script/luaVars.h"

namespace VYK {

namespace {

// Runs read on the value at the path, under the game lock, with the stack put back afterwards;
// false without a state or when the walk failed.
template <class Read>
bool WithPathValue(const ZQ::ScriptPath& path, Read read) {
    QAR::GameLockScope lock;
    lua_State* L = GetMainLuaState();
    if (!L) return false;
    const int top = lua_gettop(L);
    const bool ok = PushPathValue(L, path) && read(L);
    lua_settop(L, top);
    return ok;
}

}  // namespace

bool LuaScriptReader::RunFile(const char* path) {
    QAR::GameLockScope lock;
    lua_State* L = GetMainLuaState();
    if (!L || !path) return false;
    const int top = lua_gettop(L);
    const bool ran = RunLuaFile(path, true);
    lua_settop(L, top);  // the file's results are of no use here
    return ran;
}

bool LuaScriptReader::RunCode(const char* code) {
    QAR::GameLockScope lock;
    lua_State* L = GetMainLuaState();
    return L && code && RunLuaCode(code, L);
}

bool LuaScriptReader::IsTable(const ZQ::ScriptPath& path) {
    return WithPathValue(path, [](lua_State* L) { return lua_istable(L, -1); });
}

float LuaScriptReader::ReadFloat(const ZQ::ScriptPath& path, float def) {
    float value = def;
    if (!WithPathValue(path, [&](lua_State* L) { return LuaToFloat(L, -1, value); })) value = def;
    return value;
}

int32_t LuaScriptReader::ReadInt(const ZQ::ScriptPath& path, int32_t def) {
    int32_t value = def;
    if (!WithPathValue(path, [&](lua_State* L) { return LuaToInt(L, -1, value); })) value = def;
    return value;
}

std::string LuaScriptReader::ReadString(const ZQ::ScriptPath& path, const char* def) {
    std::string value;
    if (!WithPathValue(path, [&](lua_State* L) { return LuaTopToString(L, value); })) value = def ? def : "";
    return value;
}

bool LuaScriptReader::ReadBool(const ZQ::ScriptPath& path, bool def) {
    bool value = def;
    (void)WithPathValue(path, [&](lua_State* L) {  // a missing value keeps the default
        if (lua_isnil(L, -1)) return false;
        return LuaToBool(L, -1, value);
    });
    return value;
}

bool LuaScriptReader::ListTableKeys(const ZQ::ScriptPath& path, std::vector<std::string>& out) {
    out.clear();
    return WithPathValue(path, [&](lua_State* L) {
        if (!lua_istable(L, -1)) return false;
        QAR::RCPtr<CTableEnum> tables(new CTableEnum(L));
        if (tables->Open(nullptr)) return false;
        for (bool entry = tables->IsValid(); entry; entry = tables->Next())
            if (const char* key = TableEnumGetKey(*tables)) out.emplace_back(key);
        return true;
    });
}

}  // namespace VYK
