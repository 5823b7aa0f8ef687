// A script reader over a script state of its own, for renderer tests whose fixtures are scripts:
// files are texts the test names, and values are read by walking tables with keys passed as
// values, as the game's reader does (fractions as texts). Installed for its lifetime.
#pragma once

#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "ZQ/Device/reScriptReader.h"
#include "support/ScriptSetup.h"

namespace ZQTest {

class LuaTestReader final : public ZQ::IScriptReader {
public:
    LuaTestReader() {
        TestSupport::EnsureScriptPool();
        L = lua_newstate();
        m_previous = ZQ::SetScriptReader(this);
    }
    ~LuaTestReader() override {
        ZQ::SetScriptReader(m_previous);
        lua_close(L);
    }
    LuaTestReader(const LuaTestReader&) = delete;
    LuaTestReader& operator=(const LuaTestReader&) = delete;

    // The texts RunFile finds by name.
    std::map<std::string, std::string> files;
    std::vector<std::string> runs;  // every file and chunk run, in order

    bool RunFile(const char* path) override {
        runs.emplace_back(path);
        auto found = files.find(path);
        return found != files.end() && Run(found->second);
    }
    bool RunCode(const char* code) override {
        runs.emplace_back(code);
        return Run(code);
    }
    bool IsTable(const ZQ::ScriptPath& path) override {
        const bool table = Push(path) == LUA_TTABLE;
        lua_pop(L, 1);
        return table;
    }
    // The machine's numbers are integers: fractions are written as texts, as the game's do.
    float ReadFloat(const ZQ::ScriptPath& path, float def) override {
        float value = def;
        const int type = Push(path);
        if (type == LUA_TNUMBER) {
            value = float(lua_tonumber(L, -1));
        } else if (type == LUA_TSTRING) {
            const char* text = lua_tostring(L, -1);
            const char* end = text + lua_strlen(L, -1);
            if (std::from_chars(text, end, value).ptr != end) value = def;
        }
        lua_pop(L, 1);
        return value;
    }
    int32_t ReadInt(const ZQ::ScriptPath& path, int32_t def) override {
        const int32_t value = Push(path) == LUA_TNUMBER ? int32_t(lua_tointeger(L, -1)) : def;
        lua_pop(L, 1);
        return value;
    }
    std::string ReadString(const ZQ::ScriptPath& path, const char* def) override {
        std::string value = def ? def : "";
        if (Push(path) == LUA_TSTRING) value.assign(lua_tostring(L, -1), lua_strlen(L, -1));
        lua_pop(L, 1);
        return value;
    }
    bool ReadBool(const ZQ::ScriptPath& path, bool def) override {
        const int type = Push(path);
        const bool value = type == LUA_TNIL ? def : lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        return value;
    }
    bool ListTableKeys(const ZQ::ScriptPath& path, std::vector<std::string>& out) override {
        out.clear();
        if (Push(path) != LUA_TTABLE) {
            lua_pop(L, 1);
            return false;
        }
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            if (lua_type(L, -1) == LUA_TTABLE && lua_type(L, -2) == LUA_TSTRING)
                out.emplace_back(lua_tostring(L, -2), lua_strlen(L, -2));
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return true;
    }

    lua_State* L = nullptr;

private:
    bool Run(const std::string& code) {
        const bool ok = luaL_loadbuffer(L, code.data(), code.size(), "fixture") == 0 && lua_pcall(L, 0, 0, 0) == 0;
        if (!ok) lua_pop(L, 1);
        return ok;
    }
    // The value at the path on the stack (nil where a step is no table); its type.
    int Push(const ZQ::ScriptPath& path) {
        lua_pushvalue(L, LUA_GLOBALSINDEX);
        for (const ZQ::ScriptKey& key : path) {
            if (lua_type(L, -1) != LUA_TTABLE) {
                lua_pop(L, 1);
                lua_pushnil(L);
                break;
            }
            if (key.isIndex)
                lua_pushinteger(L, key.index);
            else
                lua_pushlstring(L, key.text.data(), key.text.size());
            lua_rawget(L, -2);
            lua_remove(L, -2);
        }
        return lua_type(L, -1);
    }

    ZQ::IScriptReader* m_previous = nullptr;
};

}  // namespace ZQTest
