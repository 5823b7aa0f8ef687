// Host interface, auxiliary library and base library: precondition reports, messages of
// argument checks, the string builder and the base functions seen from scripts.
#include <gtest/gtest.h>

#include <string>

#include "LuaTestSupport.h"
#include "execHarness.h"
#include "VYK/External/Lua/lauxlib.h"

namespace {

using ExecTest::ScriptState;
using LuaTest::ExpectRuns;
using LuaTest::LibState;
using LuaTest::RunCase;

int StrRep(lua_State* L)
{
    luaL_checkstring(L, 1);
    luaL_checkint(L, 2);
    lua_pushliteral(L, "ok");
    return 1;
}

int SecondIsNumber(lua_State* L)
{
    luaL_checkint(L, 2);
    lua_pushliteral(L, "ok");
    return 1;
}

TEST(ApiTest, PreconditionFailureEndsWithCode3)
{
    EXPECT_EXIT(
        {
            ScriptState g;
            lua_settop(g.L(), 0);
            lua_pushvalue(g.L(), -1);
        },
        ::testing::ExitedWithCode(3), "idx != 0 && -idx <= L->top - L->base");
    EXPECT_EXIT(
        {
            ScriptState g;
            lua_pushnil(g.L());
            lua_rawgeti(g.L(), -1, 1);
        },
        ::testing::ExitedWithCode(3), "\\(\\(\\(o\\)->tt\\) == 5\\)");
    EXPECT_EXIT(
        {
            ScriptState g;
            lua_settable(g.L(), LUA_GLOBALSINDEX);
        },
        ::testing::ExitedWithCode(3), "\\(2\\) <= \\(L->top - L->base\\)");
}

TEST(ApiTest, ConversionsAndStack)
{
    ScriptState g;
    lua_State* L = g.L();
    lua_pushstring(L, "12");
    EXPECT_EQ(12, lua_tonumber(L, -1));
    lua_pushstring(L, "1.5");
    EXPECT_EQ(0, lua_tonumber(L, -1));
    EXPECT_EQ(0, lua_isnumber(L, -1));
    lua_pushnumber(L, -7);
    EXPECT_STREQ("-7", lua_tostring(L, -1));
    EXPECT_EQ(LUA_TSTRING, lua_type(L, -1));
    lua_pushstring(L, nullptr);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_concat(L, 0);
    EXPECT_STREQ("", lua_tostring(L, -1));
    lua_settop(L, 0);
    EXPECT_EQ(0, lua_gettop(L));
    EXPECT_EQ(LUA_TNONE, lua_type(L, 1));
}

int AskTooMuch(lua_State* L)
{
    lua_checkstack(L, 70000);
    return 0;
}

TEST(ApiTest, CheckStackBeyondLimitIsMemoryError)
{
    ScriptState g;
    EXPECT_EQ(LUA_ERRMEM, lua_cpcall(g.L(), AskTooMuch, nullptr));
    EXPECT_STREQ("not enough memory", lua_tostring(g.L(), -1));
}

TEST(ApiTest, ArgumentErrorsNamePlainAndMethodCalls)
{
    LibState g;
    lua_State* L = g.L();
    lua_pushcfunction(L, StrRep);
    lua_setglobal(L, "rep");
    lua_pushcfunction(L, SecondIsNumber);
    lua_setglobal(L, "num2");
    const RunCase cases[] = {
        {"return rep('x', 'y')", "ERR:t:1: bad argument #2 to 'rep' (number expected, got string)"},
        {"return rep('x', '12')", "ok"},
        {"return rep('x', '12x')", "ERR:t:1: bad argument #2 to 'rep' (number expected, got string)"},
        {"local o = {num2 = num2} return o:num2('y')", "ERR:t:1: bad argument #1 to 'num2' (number expected, got string)"},
        {"local o = {rep = rep} return o:rep(1)", "ERR:t:1: calling 'rep' on bad self (string expected, got table)"},
        {"return rep()", "ERR:t:1: bad argument #1 to 'rep' (string expected, got no value)"},
    };
    ExpectRuns(g, cases);
}

int BuildLarge(lua_State* L)
{
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (int i = 0; i < 100000; i++) luaL_addchar(&b, 'a' + i % 26);
    lua_pushstring(L, std::string(40000, '-').c_str());
    luaL_addvalue(&b);
    luaL_addstring(&b, "end");
    luaL_pushresult(&b);
    return 1;
}

TEST(ApiTest, BufferBuildsLongStringsInOrder)
{
    ScriptState g;
    lua_pushcfunction(g.L(), BuildLarge);
    ASSERT_EQ(0, lua_pcall(g.L(), 0, 1, 0));
    size_t len = 0;
    const char* s = lua_tolstring(g.L(), -1, &len);
    ASSERT_EQ(140003u, len);
    for (int i = 0; i < 100000; i++) ASSERT_EQ('a' + i % 26, s[i]) << i;
    EXPECT_EQ(std::string(40000, '-') + "end", std::string(s + 100000, 40003));
}

TEST(ApiTest, GsubFindtableAndModuleConflicts)
{
    LibState g;
    lua_State* L = g.L();
    EXPECT_STREQ("a/b/c", luaL_gsub(L, "a.b.c", ".", "/"));
    EXPECT_STREQ("", luaL_gsub(L, "", ".", "/"));
    EXPECT_EQ("ERR:t:1: bad argument #1 to 'setmetatable' (table expected, got nil)",
              g.Run("return setmetatable(nil, {})"));
    g.Run("a = {b = 'str'} return ''");
    lua_settop(L, 0);
    EXPECT_STREQ("b.c", luaL_findtable(L, LUA_GLOBALSINDEX, "a.b.c", 0));
    EXPECT_EQ(0, lua_gettop(L));
}

TEST(ApiTest, BaseLibraryCases)
{
    LibState g;
    const RunCase cases[] = {
        {"return tostring(tonumber('10', 16))", "16"},
        {"return tostring(tonumber('z', 36))", "35"},
        {"return tostring(tonumber('8', 8))", "nil"},
        {"return tostring(tonumber('ffffffff', 16))", "-1"},
        {"return tostring(tonumber('0x1A'))", "26"},
        {"return tostring(tonumber(' 12 '))", "12"},
        {"return tostring(tonumber('1.5'))", "nil"},
        {"return tonumber('1', 1)", "ERR:t:1: bad argument #2 to 'tonumber' (base out of range)"},
        {"return tonumber({}, 16)", "ERR:t:1: bad argument #1 to 'tonumber' (string expected, got table)"},
        {"return tostring(select('#'))", "0"},
        {"return select(-1, 'a', 'b')", "b"},
        {"return select(0, 'a')", "ERR:t:1: bad argument #1 to 'select' (index out of range)"},
        {"return tostring(select('#', select(5, 'a')))", "0"},
        {"return tostring(select('#', unpack({1, 2, 3}, 1, 0))) .. unpack({1, 2, 3}, 2)", "02"},
        {"return tostring(select('#', coroutine.running()))", "0"},
        {"return type(collectgarbage('count')) .. type(collectgarbage('step'))", "numberboolean"},
        {"return collectgarbage('bogus')", "ERR:t:1: bad argument #1 to 'collectgarbage' (invalid option 'bogus')"},
        {"return coroutine.create(print)", "ERR:t:1: bad argument #1 to 'create' (Lua function expected)"},
        {"local co = coroutine.create(function() end) coroutine.resume(co) "
         "local ok, m = coroutine.resume(co) return tostring(ok) .. m .. coroutine.status(co)",
         "falsecannot resume dead coroutinedead"},
        {"local w = coroutine.wrap(function(a) local b = coroutine.yield(a * 2) return b + 1 end) "
         "return w(4) .. ',' .. w(9)",
         "8,10"},
        {"return setmetatable(setmetatable({}, {__metatable = 1}), {})", "ERR:t:1: cannot change a protected metatable"},
        // A new table and its class, a replaced and a removed metatable, an extra argument.
        {"local mt = {__index = {v = 7}} local t = {} local r = setmetatable(t, mt) "
         "return tostring(r == t and getmetatable(t) == mt and t.v == 7)",
         "true"},
        {"local t = setmetatable({}, {}) local m2 = {} setmetatable(t, m2) local a = getmetatable(t) == m2 "
         "setmetatable(t, nil) return tostring(a and getmetatable(t) == nil)",
         "true"},
        {"local t, mt = {}, {} return tostring(setmetatable(t, mt, 1) == t and getmetatable(t) == mt)", "true"},
        {"return setmetatable({}, 1)", "ERR:t:1: bad argument #2 to 'setmetatable' (nil or table expected)"},
        // The results of a resume in order, after the true that leads them.
        {"local co = coroutine.create(function(a, b) local c, d = coroutine.yield(b, a, 3) return d, c end) "
         "local r1 = {coroutine.resume(co, 1, 2)} local r2 = {coroutine.resume(co, 'x', 'y')} "
         "return table.concat({tostring(r1[1]), r1[2], r1[3], r1[4], tostring(r2[1]), r2[2], r2[3], #r1, #r2}, ',')",
         "true,2,1,3,true,y,x,4,3"},
        {"local ok, m = pcall(error) return tostring(ok) .. tostring(m)", "falsenil"},
        {"return select(2, xpcall(function() error('x') end, function(m) return 'h:' .. m end))", "h:t:1: x"},
    };
    ExpectRuns(g, cases);
}

}  // namespace

// Scripts that once reached the always-on host-interface checks (and so ended the process):
// each must give a script error or its ordinary result, and the state must stay usable.
TEST(ApiTest, ScriptsCannotTripHostChecks)
{
    LibState g;
    const RunCase cases[] = {
        // Each level leaves one more result: the status must still find a slot.
        {"local function f() return pcall(f) end local r = {f()} return tostring(r[#r - 1]) .. ' ' .. r[#r]",
         "false C stack overflow"},
        {"local function f() return xpcall(f, function(m) return m end) end local r = {f()} "
         "return tostring(r[#r - 1]) .. ' ' .. tostring(r[#r])",
         "false C stack overflow"},
        // A full stack of results leaves no room for the status.
        {"local t = {} for i = 1, 7990 do t[i] = i end local r = {pcall(unpack, t)} return #r .. tostring(r[1])",
         "7991true"},
        {"return debug.getinfo(1, '>')", "ERR:t:1: bad argument #2 to 'getinfo' (invalid option)"},
        {"return debug.getinfo(print, '>S')", "ERR:t:1: bad argument #2 to 'getinfo' (invalid option)"},
        {"return debug.getinfo(1, 'l').currentline", "1"},
    };
    ExpectRuns(g, cases);
}

namespace {

const char kFieldKey[] = "__cobject";
const char kTablesKey[] = "__tables";
int g_userdataAnchor = 0;

// The per-call reads of object tables: the field's (light) userdata or null, the stack unchanged,
// relative indices meaning what they meant before the call.
TEST(LuaHostReads, RawFieldUserdata) {
    LibState s;
    lua_State* L = s.L();
    lua_newtable(L);                                   // 1: a light userdata
    lua_pushlightuserdata(L, &g_userdataAnchor);
    lua_setfield(L, 1, kFieldKey);
    lua_newtable(L);                                   // 2: a full userdata
    void* block = lua_newuserdata(L, 8);
    lua_setfield(L, 2, kFieldKey);
    ASSERT_EQ(luaL_dostring(L, "return { __cobject = 5 }, setmetatable({}, { __index = { __cobject = 1 } })"), 0);
    const int top = lua_gettop(L);                     // 3: a number, 4: only through __index
    EXPECT_EQ(lua_rawfielduserdata(L, 1, kFieldKey), &g_userdataAnchor);
    EXPECT_EQ(lua_rawfielduserdata(L, -4, kFieldKey), &g_userdataAnchor);
    EXPECT_EQ(lua_rawfielduserdata(L, 2, kFieldKey), block);
    EXPECT_EQ(lua_rawfielduserdata(L, -3, kFieldKey), block);
    EXPECT_EQ(lua_rawfielduserdata(L, 3, kFieldKey), nullptr);
    EXPECT_EQ(lua_rawfielduserdata(L, 4, kFieldKey), nullptr);
    EXPECT_EQ(lua_gettop(L), top);
}

// 1 or 0 for a plain global table of tables, -1 with the key pushed for anything else.
TEST(LuaHostReads, GlobalEntryIs) {
    LibState s;
    lua_State* L = s.L();
    void* key = &g_userdataAnchor;
    lua_newtable(L);  // 1: the entry
    lua_newtable(L);  // 2: another table
    lua_newtable(L);
    lua_pushlightuserdata(L, key);
    lua_pushvalue(L, 1);
    lua_rawset(L, -3);
    lua_setglobal(L, kTablesKey);
    EXPECT_EQ(lua_globalentryis(L, kTablesKey, key, 1), 1);
    EXPECT_EQ(lua_globalentryis(L, kTablesKey, key, -2), 1);
    EXPECT_EQ(lua_globalentryis(L, kTablesKey, key, 2), 0);
    EXPECT_EQ(lua_globalentryis(L, kTablesKey, &g_userdataAnchor + 1, 1), 0);
    EXPECT_EQ(lua_globalentryis(L, kTablesKey, key, 3), 0);  // no value there
    EXPECT_EQ(lua_gettop(L), 2);
    const char* const others[] = {"__tables = nil", "__tables = 5",
                                  "__tables = setmetatable({}, { __index = function() end })"};
    for (const char* code : others) {
        ASSERT_EQ(luaL_dostring(L, code), 0);
        EXPECT_EQ(lua_globalentryis(L, kTablesKey, key, 1), -1) << code;
        ASSERT_EQ(lua_gettop(L), 3) << code;
        EXPECT_STREQ(lua_tostring(L, 3), kTablesKey);
        lua_pop(L, 1);
    }
}

// Every value's type and contents, LUA_TNONE past the top; strings as they are, zeros included.
TEST(LuaHostReads, ReadValuesInBulk) {
    LibState s;
    lua_State* L = s.L();
    lua_pushinteger(L, -40000);
    lua_pushlstring(L, "a\0b", 3);
    lua_pushboolean(L, 1);
    lua_pushboolean(L, 0);
    lua_pushnil(L);
    lua_newtable(L);
    lua_pushstring(L, "12");
    lua_HostValue v[8];
    lua_readvalues(L, 1, 8, v);
    const int types[] = {LUA_TNUMBER, LUA_TSTRING, LUA_TBOOLEAN, LUA_TBOOLEAN, LUA_TNIL, LUA_TTABLE, LUA_TSTRING, LUA_TNONE};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(v[i].type, types[i]) << i;
    EXPECT_EQ(v[0].number, -40000);
    EXPECT_EQ(std::string(v[1].text, v[1].length), std::string("a\0b", 3));
    EXPECT_EQ(v[2].number, 1);
    EXPECT_EQ(v[3].number, 0);
    EXPECT_EQ(v[6].number, 0);  // a numeric string stays a string
    EXPECT_EQ(lua_type(L, 7), LUA_TSTRING);
    lua_readvalues(L, -2, 2, v);
    EXPECT_EQ(v[0].type, LUA_TTABLE);
    EXPECT_EQ(v[1].length, 2u);
    EXPECT_EQ(lua_gettop(L), 7);
}

}  // namespace

namespace {

const char kObjectField[] = "__cobject";
const char kObjectTablesKey[] = "__tables";
int g_objectAnchors[2] = {};
bool LiveAnchor(const void* p) { return p == &g_objectAnchors[0]; }

// lua_tohostobject answers as the field read, the liveness test and lua_globalentryis one after
// the other, also after the table of tables was replaced or the globals grew (a remembered node
// must never answer for a moved key), and leaves the key pushed exactly when the entry read would.
TEST(LuaHostReads, HostObjectMatchesTheSeparateReads) {
    LibState s;
    lua_State* L = s.L();
    ASSERT_EQ(luaL_dostring(L, "function MakeObjects(anchor, other)\n"
                               "  a = { __cobject = anchor } b = { __cobject = other } c = { __cobject = 5 } d = {}\n"
                               "  __tables = { [anchor] = a, [other] = b }\n"
                               "end"), 0);
    struct Setup {
        const char* code;
        int expected[4];  // a, b, c, d
    };
    // b's object is never live; c has no address, d no field.
    const Setup setups[] = {
        {"", {1, 0, 0, 0}},
        {"__tables = { [LightA()] = b }", {0, 0, 0, 0}},
        {"__tables = {} for i = 1, 3000 do _G['g' .. i] = i end __tables[LightA()] = a", {1, 0, 0, 0}},
        {"for i = 1, 3000 do _G['g' .. i] = nil end collectgarbage() __tables = { [LightA()] = a }", {1, 0, 0, 0}},
        {"__tables = nil", {-1, 0, 0, 0}},
        {"__tables = 5", {-1, 0, 0, 0}},
        {"__tables = setmetatable({ [LightA()] = a }, {})", {-1, 0, 0, 0}},
    };
    lua_pushcfunction(L, [](lua_State* S) {
        lua_pushlightuserdata(S, &g_objectAnchors[0]);
        return 1;
    });
    lua_setglobal(L, "LightA");
    lua_getglobal(L, "MakeObjects");
    lua_pushlightuserdata(L, &g_objectAnchors[0]);
    lua_pushlightuserdata(L, &g_objectAnchors[1]);
    ASSERT_EQ(lua_pcall(L, 2, 0, 0), 0);
    for (const Setup& setup : setups) {
        ASSERT_EQ(luaL_dostring(L, setup.code), 0) << setup.code;
        // Twice: the second read may start from what the first one found.
        for (int round = 0; round < 2; ++round) {
            const char* const names[] = {"a", "b", "c", "d"};
            for (int i = 0; i < 4; ++i) {
                lua_settop(L, 0);
                lua_getglobal(L, names[i]);
                void* address = &address;
                const int got = lua_tohostobject(L, 1, kObjectField, LiveAnchor, kObjectTablesKey, &address);
                EXPECT_EQ(got, setup.expected[i]) << setup.code << " " << names[i];
                void* field = lua_rawfielduserdata(L, 1, kObjectField);
                EXPECT_EQ(address, field) << setup.code << " " << names[i];
                if (got < 0) {
                    ASSERT_EQ(lua_gettop(L), 2);
                    EXPECT_STREQ(lua_tostring(L, 2), kObjectTablesKey);
                    lua_pop(L, 1);
                    EXPECT_EQ(lua_globalentryis(L, kObjectTablesKey, field, 1), -1);
                    lua_pop(L, 1);
                } else {
                    EXPECT_EQ(lua_gettop(L), 1);
                    if (field && LiveAnchor(field)) {
                        EXPECT_EQ(lua_globalentryis(L, kObjectTablesKey, field, 1), got);
                    }
                }
            }
        }
    }
    // A value that is no table names no object: 0 with no address, and the stack as it was.
    lua_settop(L, 0);
    ASSERT_EQ(luaL_dostring(L, "return nil, 5, 'a', LightA()"), 0);
    for (int i = 1; i <= 5; ++i) {  // 5: past the top
        void* address = &address;
        EXPECT_EQ(lua_tohostobject(L, i, kObjectField, nullptr, kObjectTablesKey, &address), 0) << i;
        EXPECT_EQ(address, nullptr) << i;
        EXPECT_EQ(lua_gettop(L), 4) << i;
    }
    // Without a liveness test every address is asked about.
    lua_settop(L, 0);
    ASSERT_EQ(luaL_dostring(L, "MakeObjects(LightA(), LightA())"), 0);
    lua_getglobal(L, "b");
    void* address = nullptr;
    EXPECT_EQ(lua_tohostobject(L, 1, kObjectField, nullptr, kObjectTablesKey, &address), 1);
    EXPECT_EQ(address, &g_objectAnchors[0]);
}

constexpr int kTypeRef = -1207959551;  // a key of the registry's hash part, as the host's type ids

// lua_newtypeduserdata is lua_newuserdata with the registry's metatable (or none while the entry
// is nil); lua_totypeduserdata accepts exactly the blocks of that size with that metatable.
TEST(LuaHostReads, TypedUserdata) {
    LibState s;
    lua_State* L = s.L();
    void* untyped = lua_newtypeduserdata(L, 12, kTypeRef);  // 1: before the type exists
    EXPECT_FALSE(lua_getmetatable(L, 1));
    lua_newtable(L);
    lua_rawseti(L, LUA_REGISTRYINDEX, kTypeRef);
    void* typed = lua_newtypeduserdata(L, 12, kTypeRef);  // 2
    ASSERT_TRUE(lua_getmetatable(L, 2));
    lua_rawgeti(L, LUA_REGISTRYINDEX, kTypeRef);
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_pop(L, 2);
    void* longer = lua_newtypeduserdata(L, 16, kTypeRef);  // 3
    lua_newuserdata(L, 12);                                // 4: another metatable
    lua_newtable(L);
    lua_setmetatable(L, 4);
    lua_pushlightuserdata(L, typed);  // 5
    lua_newtable(L);                  // 6
    EXPECT_EQ(lua_totypeduserdata(L, 1, 12, kTypeRef), nullptr);
    EXPECT_EQ(lua_totypeduserdata(L, 2, 12, kTypeRef), typed);
    EXPECT_EQ(lua_totypeduserdata(L, -5, 12, kTypeRef), typed);
    EXPECT_EQ(lua_totypeduserdata(L, 3, 16, kTypeRef), longer);
    EXPECT_EQ(lua_totypeduserdata(L, 3, 12, kTypeRef), nullptr);
    for (int i = 4; i <= 7; ++i) EXPECT_EQ(lua_totypeduserdata(L, i, 12, kTypeRef), nullptr) << i;
    EXPECT_EQ(lua_totypeduserdata(L, 2, 12, kTypeRef + 1), nullptr);
    // A new registration leaves the older blocks behind.
    lua_newtable(L);
    lua_rawseti(L, LUA_REGISTRYINDEX, kTypeRef);
    EXPECT_EQ(lua_totypeduserdata(L, 2, 12, kTypeRef), nullptr);
    EXPECT_EQ(lua_gettop(L), 6);
    (void)untyped;  // only its missing metatable matters
}

// The combined calls let the collector step exactly where the general host calls do: two states
// doing the same work the two ways keep the same heap figures after every call.
TEST(LuaHostReads, CombinedCallsStepTheCollectorAsTheGeneralCalls) {
    LibState a, b;
    for (lua_State* L : {a.L(), b.L()}) {
        lua_gc(L, LUA_GCSETPAUSE, 100);
        lua_gc(L, LUA_GCSETSTEPMUL, 1000);
        lua_newtable(L);
        lua_rawseti(L, LUA_REGISTRYINDEX, kTypeRef);
        ASSERT_EQ(luaL_dostring(L, "o = {} __tables = {}"), 0);
        lua_getglobal(L, "o");
        lua_getglobal(L, "__tables");
        lua_pushlightuserdata(L, &g_objectAnchors[0]);
        lua_pushvalue(L, 1);
        lua_rawset(L, -3);
        lua_pop(L, 1);
        lua_pushlightuserdata(L, &g_objectAnchors[0]);
        lua_setfield(L, 1, kObjectField);
        lua_pushinteger(L, 7);  // 2: no object table, which the general way never reads
    }
    for (int i = 0; i < 3000; ++i) {
        // The general way (the keys are interned already: they stand in the tables).
        lua_State* L = a.L();
        lua_newuserdata(L, 12);
        lua_rawgeti(L, LUA_REGISTRYINDEX, kTypeRef);
        lua_setmetatable(L, -2);
        lua_pop(L, 1);
        lua_pushstring(L, kObjectField);
        lua_rawget(L, 1);
        void* field = lua_touserdata(L, -1);
        lua_pop(L, 1);
        lua_pushstring(L, kObjectTablesKey);
        lua_rawget(L, LUA_GLOBALSINDEX);
        lua_pushlightuserdata(L, field);
        lua_rawget(L, -2);
        ASSERT_TRUE(lua_rawequal(L, -1, 1));
        lua_pop(L, 2);
        lua_createtable(L, 0, 2);  // garbage between the calls
        lua_pop(L, 1);
        lua_createtable(L, 0, 2);  // on the stack while the combined way reads a number
        lua_pop(L, 1);
        // The combined way.
        L = b.L();
        lua_newtypeduserdata(L, 12, kTypeRef);
        lua_pop(L, 1);
        void* address = nullptr;
        ASSERT_EQ(lua_tohostobject(L, 1, kObjectField, LiveAnchor, kObjectTablesKey, &address), 1);
        lua_createtable(L, 0, 2);
        lua_pop(L, 1);
        // No object table, no step: a step here would see a table the general way's next step
        // no longer sees.
        lua_createtable(L, 0, 2);
        ASSERT_EQ(lua_tohostobject(L, 2, kObjectField, LiveAnchor, kObjectTablesKey, &address), 0);
        lua_pop(L, 1);
        ASSERT_EQ(lua_gc(a.L(), LUA_GCCOUNT, 0), lua_gc(b.L(), LUA_GCCOUNT, 0)) << i;
        ASSERT_EQ(lua_gc(a.L(), LUA_GCCOUNTB, 0), lua_gc(b.L(), LUA_GCCOUNTB, 0)) << i;
    }
}

}  // namespace
