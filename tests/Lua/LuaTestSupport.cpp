// Test helpers for the script machine.
#include "LuaTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/ldo.h"
#include "VYK/External/Lua/lfunc.h"
#include "VYK/External/Lua/lgc.h"
#include "VYK/External/Lua/lstring.h"
#include "VYK/External/Lua/lualib.h"
#include "support/ScriptSetup.h"

namespace LuaTest {

// Gives tests script states and direct ways to fill their stacks. The script pool and the
// collector stress default are set before a state is created, and LibState then opens the
// libraries on it. LibState::Run turns a chunk's outcome into text, which ExpectRuns compares,
// while the Push helpers write values through the machine's internals and Protected catches errors
// from code that does the same.
lua_State* NewState() {
    TestSupport::EnsureScriptPool();
    const char* stress = getenv("VYK_LUA_GCSTRESS");
    luaE_setgcstressdefault(stress && stress[0] == '1');
    return lua_newstate();
}

namespace {

int OpenLibs(lua_State* L) {
    luaL_openlibs(L);
    return 0;
}

}  // namespace

// Opening the libraries under lua_cpcall turns an error there into a failed expectation.
LibState::LibState() : m_L(NewState()) { EXPECT_EQ(0, lua_cpcall(m_L, OpenLibs, nullptr)); }

LibState::~LibState() { lua_close(m_L); }

void LibState::SetString(const char* name, const std::string& value) {
    lua_pushlstring(m_L, value.data(), value.size());
    lua_setglobal(m_L, name);
}

std::string LibState::Run(const std::string& code) {
    int base = lua_gettop(m_L);
    int status = luaL_loadbuffer(m_L, code.data(), code.size(), "=t");
    // LUA_MULTRET keeps every result, so the count is the top minus base: "return 1, nil" leaves
    // two and gives "1,nil".
    if (status == 0) status = lua_pcall(m_L, 0, LUA_MULTRET, 0);
    std::string out;
    if (status != 0) {
        size_t len = 0;
        const char* s = lua_tolstring(m_L, -1, &len);
        out = "ERR:" + (s ? std::string(s, len) : std::string("(not a string)"));
    } else {
        int top = lua_gettop(m_L);
        for (int i = base + 1; i <= top; i++) {
            lua_getglobal(m_L, "tostring");
            lua_pushvalue(m_L, i);
            lua_call(m_L, 1, 1);
            size_t len = 0;
            const char* s = lua_tolstring(m_L, -1, &len);
            if (i > base + 1) out += ",";
            // Copy before the pop: the text belongs to the string on the stack, which the
            // collector may free afterwards.
            out.append(s, len);
            lua_pop(m_L, 1);
        }
    }
    lua_settop(m_L, base);
    return out;
}

void ExpectRuns(LibState& st, std::span<const RunCase> cases) {
    for (const RunCase& c : cases) EXPECT_EQ(c.want, st.Run(c.code)) << c.code;
}

void PushNil(lua_State* L) {
    // The value goes into the slot at the top first; incr_top then makes it part of the stack.
    setnilvalue(L->top);
    incr_top(L);
}

void PushNumber(lua_State* L, lua_Number n) {
    setnvalue(L->top, n);
    incr_top(L);
}

void PushString(lua_State* L, const std::string& s) {
    setsvalue2s(L, L->top, luaS_newlstr(L, s.data(), s.size()));
    incr_top(L);
}

void PushTable(lua_State* L, Table* t) {
    sethvalue(L, L->top, t);
    incr_top(L);
}

void PushCFunction(lua_State* L, lua_CFunction f) {
    // No upvalues, and the globals table as environment.
    Closure* cl = luaF_newCclosure(L, 0, hvalue(gt(L)));
    cl->c.f = f;
    setclvalue(L, L->top, cl);
    incr_top(L);
}

std::string StringOf(const TValue* o) {
    if (!ttisstring(o)) return "";
    return std::string(svalue(o), tsvalue(o)->len);
}

int Protected(lua_State* L, void (*f)(lua_State*, void*), void* ud) {
    // The top is passed as an offset, since the stack may move while f runs; the 0 means no error
    // handler.
    return luaD_pcall(L, f, ud, savestack(L, L->top), 0);
}

}  // namespace LuaTest
