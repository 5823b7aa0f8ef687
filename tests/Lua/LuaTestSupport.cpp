// Test helpers for the script machine.
#include "LuaTestSupport.h"

#include <cstdlib>

#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/ldo.h"
#include "VYK/External/Lua/lfunc.h"
#include "VYK/External/Lua/lgc.h"
#include "VYK/External/Lua/lstring.h"
#include "VYK/External/Lua/lualib.h"
#include "support/ScriptSetup.h"

namespace LuaTest {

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

LibState::LibState() : L(NewState()) { lua_cpcall(L, OpenLibs, nullptr); }

LibState::~LibState() { lua_close(L); }

std::string LibState::Run(const std::string& code) {
    int status = luaL_loadbuffer(L, code.data(), code.size(), "=t");
    if (status == 0) status = lua_pcall(L, 0, 1, 0);
    const char* s = lua_tostring(L, -1);
    std::string out = (status == 0 ? "" : "ERR:") + std::string(s ? s : "(nil)");
    lua_settop(L, 0);
    return out;
}

void PushNil(lua_State* L) {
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
    return luaD_pcall(L, f, ud, savestack(L, L->top), 0);
}

}  // namespace LuaTest
