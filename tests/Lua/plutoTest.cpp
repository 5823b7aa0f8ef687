// Script persistence: the exact streams of small graphs, round trips of shared structure,
// closures, userdata and suspended coroutines, permanents in both directions, and damaged
// streams, which must fail with an error and leave the state usable.
#include "LuaTestSupport.h"

#include "Platform/Sys/sysThread.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lgc.h"
#include "VYK/External/Lua/lopcodes.h"
#include "VYK/External/Lua/lstate.h"
#include "VYK/External/Lua/lualib.h"
#include "VYK/External/Lua/pluto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

int OpenLibraries(lua_State* L)
{
    luaopen_base(L);
    luaopen_pluto(L);
    // The engine keeps one preallocated reference table in the registry for every run.
    lua_createtable(L, 0, 0x3ff);
    lua_setfield(L, LUA_REGISTRYINDEX, PLUTO_REFTBL);
    return 0;
}

// Little-endian stream pieces.
struct Stream {
    std::string bytes;
    Stream& Int(int32_t v)
    {
        for (int i = 0; i < 4; i++) bytes += char(uint32_t(v) >> (8 * i) & 0xFF);
        return *this;
    }
    Stream& Ints(std::initializer_list<int32_t> vs)
    {
        for (int32_t v : vs) Int(v);
        return *this;
    }
    Stream& Byte(int v)
    {
        bytes += char(v);
        return *this;
    }
    Stream& Str(const std::string& s)
    {
        Int(int32_t(s.size()));
        bytes += s;
        return *this;
    }
    Stream& Nil() { return Ints({0, 0}); }
    // A prototype whose code is one RETURN, as object `number`.
    Stream& ReturnProto(int32_t number, int nups = 0)
    {
        Ints({1, number, 9, 0, 0, 1, int32_t(CreateABC(OpCode::RETURN, 0, 1, 0))});
        return Byte(nups).Byte(0).Byte(0).Byte(2);
    }
    // A closure over a new RETURN prototype, without upvalues or debug information.
    Stream& ReturnClosure(int32_t number, int32_t protoNumber)
    {
        Ints({1, number, 6});
        Byte(0);
        ReturnProto(protoNumber);
        Nil();        // environment: the globals
        Str("");      // source
        Ints({0, 0, 0});  // line information, upvalue names, local variables
        return *this;
    }
};

class Pluto : public ::testing::Test {
protected:
    void SetUp() override
    {
        L = LuaTest::NewState();
        ASSERT_NE(L, nullptr);
        ASSERT_EQ(lua_cpcall(L, OpenLibraries, nullptr), 0);
    }
    void TearDown() override { lua_close(L); }

    // Runs a chunk with the arguments already on the stack; "" on success (results dropped),
    // else the error message.
    std::string Run(const std::string& code, int nargs = 0)
    {
        int base = lua_gettop(L) - nargs;
        int status = luaL_loadbuffer(L, code.data(), code.size(), "=test");
        if (status == 0) {
            lua_insert(L, base + 1);
            status = lua_pcall(L, nargs, 0, 0);
        }
        std::string out;
        if (status != 0) {
            const char* msg = lua_tostring(L, -1);
            out = msg ? msg : "(no message)";
        }
        lua_settop(L, base);
        return out;
    }

    // The stream of the value the chunk returns, written with the permanents it returns second.
    std::string PersistOf(const std::string& code)
    {
        int top = lua_gettop(L);
        EXPECT_EQ(luaL_loadbuffer(L, code.data(), code.size(), "=persist"), 0);
        EXPECT_EQ(lua_pcall(L, 0, 2, 0), 0) << lua_tostring(L, -1);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            lua_newtable(L);
        }
        lua_insert(L, -2);  // permanents, root
        lua_getglobal(L, "pluto");
        lua_getfield(L, -1, "persist");
        lua_remove(L, -2);
        lua_insert(L, -3);
        EXPECT_EQ(lua_pcall(L, 2, 1, 0), 0) << lua_tostring(L, -1);
        size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        std::string out(s ? s : "", len);
        lua_settop(L, top);
        return out;
    }

    // pluto.unpersist(permanents, bytes) under protection; "" or the error message. The root
    // is left in the global `loaded` on success.
    std::string Unpersist(const std::string& bytes, const std::string& permanents = "return {}")
    {
        int top = lua_gettop(L);
        lua_getglobal(L, "pluto");
        lua_getfield(L, -1, "unpersist");
        lua_remove(L, -2);
        EXPECT_EQ(luaL_loadbuffer(L, permanents.data(), permanents.size(), "=perms"), 0);
        EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0);
        lua_pushlstring(L, bytes.data(), bytes.size());
        std::string out;
        if (lua_pcall(L, 2, 1, 0) != 0) {
            const char* msg = lua_tostring(L, -1);
            out = msg ? msg : "(no message)";
        } else {
            lua_setglobal(L, "loaded");
        }
        lua_settop(L, top);
        return out;
    }

    // After any run: the collector runs, the reference table is empty, scripts still work.
    void ExpectStateUsable()
    {
        EXPECT_NE(G(L)->GCthreshold, MAX_LUMEM) << "collector left stopped";
        lua_getfield(L, LUA_REGISTRYINDEX, PLUTO_REFTBL);
        lua_pushnil(L);
        EXPECT_EQ(lua_next(L, -2), 0) << "reference table not emptied";
        lua_settop(L, 0);
        EXPECT_EQ(Run("local t = {} for i = 1, 100 do t[i] = {i} end collectgarbage() assert(#t == 100)"), "");
    }

    lua_State* L = nullptr;
};

TEST_F(Pluto, SmallGraphsHaveTheExactStreamsOfTheFormat)
{
    struct Case {
        const char* code;
        std::string stream;
    };
    const Case cases[] = {
        {"return nil", Stream().Nil().bytes},
        {"return {5}", Stream().Ints({1, 0, 5, 0, 0, 0, 1, 1, 3, 1, 1, 2, 3, 5, 0, 0}).bytes},
        {"return 'ab'", Stream().Ints({1, 0, 4, 2}).bytes + "ab"},
        {"return true", Stream().Ints({1, 0, 1, 1}).bytes},
        // The same string under two keys is written once, then referred to.
        {"return {x = 'same', y = 'same'}", ""},
    };
    for (const Case& c : cases) {
        std::string got = PersistOf(c.code);
        if (!c.stream.empty()) {
            EXPECT_EQ(got, c.stream) << c.code;
        }
        EXPECT_EQ(Unpersist(got), "") << c.code;
    }
    std::string twice = PersistOf(cases[4].code);
    // Object 1 is the first key, object 2 its value "same", object 3 the second key.
    std::string once = Stream().Ints({1, 2, 4}).Str("same").bytes;
    size_t at = twice.find(once);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(twice.find(Stream().Str("same").bytes, at + once.size()), std::string::npos);
    EXPECT_NE(twice.find(Stream().Ints({0, 2, 0, 0}).bytes), std::string::npos);
    EXPECT_EQ(Run("assert(loaded.x == 'same' and loaded.y == 'same')"), "");
}

TEST_F(Pluto, ShapesComeBackEqualWithSharingKept)
{
    EXPECT_EQ(Run(R"(
        local shared = {name = 'shared'}
        local root = {a = shared, b = shared, list = {1, 2, 3, n = -7}, flag = false,
                      [shared] = 'by table key', nested = {{{'deep'}}}}
        root.cycle = root.list
        root.list.back = root
        setmetatable(root.list, {__index = function() return 'meta' end})
        local r = pluto.unpersist({}, pluto.persist({}, root))
        assert(r ~= root and r.a == r.b and r.a ~= shared and r.a.name == 'shared')
        assert(r.list[1] == 1 and r.list[3] == 3 and r.list.n == -7 and r.flag == false)
        assert(r.cycle == r.list and r.list.missing == 'meta')
        assert(r[r.a] == 'by table key' and r.nested[1][1][1] == 'deep')
        -- The root itself is numbered 0 and never referred to: a reference back to it is a
        -- second copy, whose fields are the objects already read.
        assert(r.list.back ~= r and r.list.back.a == r.a and r.list.back.list == r.list)
    )"), "");
}

// Two runs of one game save the same bytes wherever the allocator put the objects: tables,
// functions, userdata and threads hash by address, so the tables keyed by them (and the string
// keys that collided with them or came in their order) lie in another order in each heap.
TEST_F(Pluto, TheStreamDoesNotDependOnWhereObjectsLie)
{
    const std::string script = R"(
        local objs, byObj, mixed, names, funcs = {}, {}, {}, {}, {}
        for i = 1, 40 do objs[i] = {id = i} end
        for i = 1, 40 do byObj[objs[i]] = i * 3 mixed[objs[i]] = 'o' .. i mixed['k' .. i] = i end
        for k, v in pairs(byObj) do names['n' .. k.id] = v end
        for i = 1, 12 do funcs[function() return i end] = i end
        local u = newproxy(true) getmetatable(u).__persist = true
        local others = {[u] = 'proxy', [coroutine.create(function() end)] = 'thread', [true] = 1,
                        [-3] = 'below', [0] = 'zero', 'one', 'two', [100] = 'far'}
        order = ''
        for k in pairs(byObj) do order = order .. k.id .. ',' end
        return {byObj = byObj, mixed = mixed, names = names, funcs = funcs, others = others}
    )";
    std::string first;
    std::string firstOrder;
    bool orderDiffered = false;
    for (size_t spacer : {0, 24, 40, 72, 136, 1000}) {
        lua_State* S = LuaTest::NewState();
        ASSERT_NE(S, nullptr);
        ASSERT_EQ(lua_cpcall(S, OpenLibraries, nullptr), 0);
        // Moves every later object by the spacer's size: the blocks of the pool by a userdata of
        // that size, and the small objects, which lie side by side in pages of their size, by as
        // many tables of every size as the spacer has words.
        if (spacer != 0) {
            (void)lua_newuserdata(S, spacer);  // kept by the registry; only its size matters
            lua_setfield(S, LUA_REGISTRYINDEX, "spacer");
            lua_newtable(S);
            for (size_t i = 0; i < spacer / 8; i++) {
                lua_createtable(S, int(i % 4), int(i % 3));
                lua_rawseti(S, -2, int(i) + 1);
            }
            lua_setfield(S, LUA_REGISTRYINDEX, "spacers");
        }
        std::swap(L, S);
        const std::string bytes = PersistOf(script);
        lua_getglobal(L, "order");
        const std::string order = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
        EXPECT_EQ(Unpersist(bytes), "");
        EXPECT_EQ(Run("assert(loaded.names.n7 == 21 and loaded.mixed.k40 == 40 and loaded.others[-3] == 'below')\n"
                      "assert(loaded.others[2] == 'two' and loaded.others[true] == 1)\n"
                      "local n = 0 for k, v in pairs(loaded.byObj) do assert(v == k.id * 3) n = n + 1 end\n"
                      "assert(n == 40)"),
                  "");
        std::swap(L, S);
        lua_close(S);
        if (first.empty()) {
            first = bytes;
            firstOrder = order;
        } else {
            EXPECT_EQ(bytes, first) << "spacer " << spacer;
            orderDiffered = orderDiffered || order != firstOrder;
        }
    }
    // The heaps did differ: the scripts saw the keys in other orders.
    EXPECT_TRUE(orderDiffered);
}

TEST_F(Pluto, ASelfReferringRootComesBackAsTwoTables)
{
    // Documented behaviour of the format: a root met again inside its own graph is written as a
    // new object, so the root's field holds a second table whose field refers to itself. Callers
    // that need identity wrap their root in a table (the engine always does).
    EXPECT_EQ(Run(R"(
        local t = {} t.self = t
        local r = pluto.unpersist({}, pluto.persist({}, t))
        assert(r.self ~= r)
        assert(r.self.self == r.self)
        local w = pluto.unpersist({}, pluto.persist({}, {t}))
        assert(w[1].self == w[1])
    )"), "");
}

TEST_F(Pluto, ClosuresKeepTheirSharedUpvaluesAndEnvironments)
{
    EXPECT_EQ(Run(R"(
        local function counter()
            local n = 0
            return function() n = n + 1 return n end, function() return n end
        end
        local inc, get = counter()
        inc() inc()
        local env = {tag = 'custom'}
        local withEnv = setfenv(function() return tag end, env)
        local function fib(k) if k < 2 then return k end return fib(k - 1) + fib(k - 2) end
        local r = pluto.unpersist({}, pluto.persist({}, {inc = inc, get = get, env = withEnv, fib = fib}))
        assert(r.get() == 2)
        assert(r.inc() == 3 and r.get() == 3)  -- one cell behind both closures
        assert(get() == 2)                     -- the original is another cell
        assert(r.env() == 'custom' and getfenv(r.env) ~= env)
        assert(r.fib(10) == 55)
        assert(getfenv(r.fib) == getfenv(1))   -- written as nil, read as the reader's globals
    )"), "");
}

TEST_F(Pluto, APrototypeReachedOnlyAsNestedHasNoDebugInformation)
{
    ASSERT_EQ(Run("function outer() return function(a, b) local c return a end end"), "");
    std::string s = PersistOf("return outer");
    ASSERT_EQ(Unpersist(s), "");
    lua_getglobal(L, "loaded");
    const Proto* outer = clvalue(L->top - 1)->l.p;
    EXPECT_STREQ(getstr(outer->source), "=test");
    EXPECT_EQ(outer->sizelineinfo, outer->sizecode);
    ASSERT_EQ(outer->sizep, 1);
    const Proto* inner = outer->p[0];
    EXPECT_STREQ(getstr(inner->source), "");
    EXPECT_EQ(inner->sizelineinfo, 0);
    EXPECT_EQ(inner->sizelocvars, 0);
    EXPECT_EQ(inner->linedefined, 0);
    lua_settop(L, 0);
    EXPECT_EQ(Run("assert(loaded()(7) == 7)"), "");
}

TEST_F(Pluto, UserdataAndTablesFollowTheirPersistHooks)
{
    struct Case {
        const char* code;
        const char* error;  // nullptr: the round trip succeeds and the check holds
    };
    const Case cases[] = {
        {"local u = newproxy(true) getmetatable(u).__persist = true getmetatable(u).kind = 'k'\n"
         "local r = pluto.unpersist({}, pluto.persist({}, {u, u}))\n"
         "assert(type(r[1]) == 'userdata' and r[1] == r[2] and getmetatable(r[1]).kind == 'k')",
         nullptr},
        {"local u = newproxy(true)\n"
         "getmetatable(u).__persist = function(obj) return function() return 'rebuilt' end end\n"
         "assert(pluto.unpersist({}, pluto.persist({}, {u}))[1] == 'rebuilt')",
         nullptr},
        {"local t = setmetatable({}, {__persist = function(obj) local n = 42\n"
         "  return function() return {answer = n} end end})\n"
         "assert(pluto.unpersist({}, pluto.persist({}, {t}))[1].answer == 42)",
         nullptr},
        {"local t = setmetatable({v = 1}, {mark = 'm'})\n"
         "local r = pluto.unpersist({}, pluto.persist({}, {t}))[1]\n"
         "assert(r.v == 1 and getmetatable(r).mark == 'm')",
         nullptr},
        {"pluto.persist({}, {newproxy()})", "Type not literally persistable by default"},
        {"pluto.persist({}, {setmetatable({}, {__persist = false})})", "Metatable forbade persistence"},
        {"pluto.persist({}, {setmetatable({}, {__persist = 1})})", "__persist not nil, boolean, or function"},
        {"pluto.persist({}, {setmetatable({}, {__persist = function() return 1 end})})",
         "__persist function did not return a function"},
        {"pluto.persist({}, {print})", "Attempt to persist a C function"},
        {"pluto.persist({}, {setmetatable({}, {__persist = function() error('hook says no') end})})", "hook says no"},
    };
    for (const Case& c : cases) {
        std::string got = Run(c.code);
        if (c.error == nullptr) {
            EXPECT_EQ(got, "") << c.code;
        } else {
            EXPECT_NE(got.find(c.error), std::string::npos) << c.code << " -> " << got;
        }
    }
    ExpectStateUsable();
}

TEST_F(Pluto, PermanentsReplaceValuesInBothDirections)
{
    EXPECT_EQ(Run(R"(
        local s = pluto.persist({[print] = 'print', [tostring] = 'ts'}, {p = print, list = {print, tostring}})
        local r = pluto.unpersist({print = 'P', ts = tostring}, s)
        assert(r.p == 'P' and r.list[1] == 'P' and r.list[2] == tostring)
        -- Lookups honour metamethods, as the engine's permanents tables rely on.
        local wp = setmetatable({}, {__index = function(t, k) if k == print then return 7 end end})
        local rp = setmetatable({}, {__index = function(t, k) if k == 7 then return print end end})
        assert(pluto.unpersist(rp, pluto.persist(wp, {print})).x == nil)
        assert(pluto.unpersist(rp, pluto.persist(wp, {print}))[1] == print)
        -- An absent key reads as nil.
        assert(pluto.unpersist({}, pluto.persist(wp, {print}))[1] == nil)
    )"), "");
}

TEST_F(Pluto, LightUserdataTravelsOnlyThroughPermanents)
{
    static int object;
    lua_pushlightuserdata(L, &object);
    EXPECT_NE(Run("pluto.persist({}, {...})", 1).find("Attempt to persist a light userdata"), std::string::npos);
    lua_pushlightuserdata(L, &object);
    EXPECT_EQ(Run("local p = ... local s = pluto.persist({[p] = 12}, {p, p})\n"
                  "local r = pluto.unpersist({[12] = p}, s) assert(r[1] == p and r[2] == p)", 1), "");
    // A light userdata in a stream is never turned back into an address.
    EXPECT_NE(Unpersist(Stream().Ints({1, 0, 2, 0x1234}).bytes).find("light userdata"), std::string::npos);
    ExpectStateUsable();
}

// A coroutine suspended two calls deep, with a closure over a local of a suspended frame.
const char* const kCoroutineScript = R"(
    local Y = coroutine.yield
    local function inner(a) local b = a * 2 local r = Y(b) return b + r end
    local function outer(x)
        local count = x
        local bump = function() count = count + 1 return count end
        local y = inner(x + 1)
        local z = Y(bump)
        return count + y + z
    end
    co = coroutine.create(outer)
    local ok, v = coroutine.resume(co, 3)
    assert(ok and v == 8)
    wperms = {[Y] = 'yield'}
    rperms = {yield = Y}
)";

TEST_F(Pluto, ASuspendedCoroutineResumesAfterLoadingWithTheSameResults)
{
    ASSERT_EQ(Run(kCoroutineScript), "");
    EXPECT_NE(Run("pluto.persist({}, co)").find("Attempt to persist a C function"), std::string::npos);
    EXPECT_EQ(Run(R"(
        local copy = pluto.unpersist(rperms, pluto.persist(wperms, co))
        assert(coroutine.status(copy) == 'suspended')
        local ok, bump = coroutine.resume(copy, 5)      -- inner returns 13, outer yields bump
        assert(ok and type(bump) == 'function', bump)
        -- Written while bump's cell is still open in the suspended frame: after loading, the
        -- closure and the frame still share that slot.
        local again = pluto.unpersist(rperms, pluto.persist(wperms, {co = copy, bump = bump}))
        assert(again.bump() == 4 and again.bump() == 5)
        local ok2, res = coroutine.resume(again.co, 100)
        assert(ok2 and res == 5 + 13 + 100, res)
        assert(coroutine.status(again.co) == 'dead')
        -- The original goes the same way.
        local _, b = coroutine.resume(co, 5)
        b() b()
        local _, orig = coroutine.resume(co, 100)
        assert(orig == res)
    )"), "");
    EXPECT_NE(Run("local c = coroutine.create(function() pluto.persist({}, {coroutine.running()}) end)\n"
                  "local ok, e = coroutine.resume(c) assert(not ok) error(e)")
                  .find("Can't persist currently running thread"),
              std::string::npos);
    ExpectStateUsable();
}

TEST_F(Pluto, FreshAndFinishedCoroutinesRoundTrip)
{
    EXPECT_EQ(Run(R"(
        local fresh = coroutine.create(function(a, b) return a + b end)
        local done = coroutine.create(function() return 1 end)
        coroutine.resume(done)
        local r = pluto.unpersist({}, pluto.persist({}, {fresh, done}))
        assert(coroutine.status(r[1]) == 'suspended' and coroutine.status(r[2]) == 'dead')
        local ok, v = coroutine.resume(r[1], 2, 3)
        assert(ok and v == 5)
    )"), "");
}

TEST_F(Pluto, GetparamsListsLocalsAndTheParameterCount)
{
    EXPECT_EQ(Run(R"(
        local names, n = pluto.getparams(function(a, b) local c = a + b return c end)
        assert(n == 2 and #names == 3 and names[1] == 'a' and names[2] == 'b' and names[3] == 'c')
        assert(select('#', pluto.getparams(print)) == 0)
        assert(select('#', pluto.getparams({})) == 0)
        assert(select('#', pluto.getparams(coroutine.create(function() end))) == 0)
        assert(select('#', pluto.getparams()) == 0)
    )"), "");
}

TEST_F(Pluto, LibraryArgumentsAreChecked)
{
    EXPECT_NE(Run("pluto.persist(1, {})").find("bad argument #1 to 'persist' (table expected, got number)"),
              std::string::npos);
    EXPECT_NE(Run("pluto.unpersist({}, {})").find("bad argument #2 to 'unpersist' (string expected, got table)"),
              std::string::npos);
    EXPECT_NE(Run("pluto.unpersist(nil, '')").find("bad argument #1 to 'unpersist' (table expected, got nil)"),
              std::string::npos);
    EXPECT_EQ(Run("assert(pluto.persist({}) == pluto.persist({}, nil, 5))"), "");
    EXPECT_EQ(Run("assert(#pluto.persist({}) == 8 and pluto.unpersist({}, pluto.persist({})) == nil)"), "");
    lua_getfield(L, LUA_REGISTRYINDEX, "__lua_persist_buffer");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
}

TEST_F(Pluto, EveryTruncationOfAStreamFailsAndLeavesTheStateUsable)
{
    ASSERT_EQ(Run(kCoroutineScript), "");
    std::string full = PersistOf(R"(
        local u = newproxy(true) getmetatable(u).__persist = true
        local t = setmetatable({}, {__persist = function() return function() return 'r' end end})
        return {co, u, t, 'text', {1, 2, {x = true}}, function(a) return a end}, wperms)");
    ASSERT_GT(full.size(), 200u);
    ASSERT_EQ(Unpersist(full, "return rperms"), "");
    for (size_t cut = 0; cut < full.size(); cut++) {
        std::string error = Unpersist(full.substr(0, cut), "return rperms");
        ASSERT_NE(error, "") << "a stream cut at " << cut << " loaded";
    }
    ExpectStateUsable();
}

TEST_F(Pluto, DamagedStreamsFailWithAnError)
{
    const std::string code = Stream().Ints({1, 0, 9, 0, 0, 1, int32_t(CreateABC(OpCode::MOVE, 0, 0, 0))}).bytes;
    struct Case {
        const char* what;
        std::string stream;
        const char* error;
    };
    Stream proto1 = Stream().ReturnProto(2);  // a prototype as object 2
    const Case cases[] = {
        {"unknown kind", Stream().Ints({1, 0, 77}).bytes, "unknown kind"},
        {"negative string length", Stream().Ints({1, 0, 4, -1}).bytes, "bad string length"},
        {"string longer than the data", Stream().Ints({1, 0, 4, 0x7FFFFFFF}).bytes + "ab", "unexpected end"},
        {"userdata longer than the data", Stream().Ints({1, 0, 7, 0, 0x7FFFFFF0}).bytes, "unexpected end"},
        {"number used twice", Stream().Ints({1, 0, 5, 0, 0, 0, 1, 1, 3, 1, 1, 1, 3, 2, 0, 0}).bytes, "used twice"},
        {"prototype as a value",
         Stream().Ints({1, 0, 5, 0, 0, 0, 1, 1, 3, 1}).bytes + proto1.bytes + Stream().Nil().bytes,
         "internal object"},
        {"constant count beyond the limit", Stream().Ints({1, 0, 6}).Byte(0).Ints({1, 1, 9, 0x7FFFFFFF}).bytes,
         "bad constant count"},
        {"constant count beyond the data", Stream().Ints({1, 0, 6}).Byte(0).Ints({1, 1, 9, 1000}).bytes,
         "unexpected end"},
        {"code size beyond the data", Stream().Ints({1, 0, 6}).Byte(0).Ints({1, 1, 9, 0, 0, 0x10000000}).bytes,
         "unexpected end"},
        {"table as a constant",
         Stream().Ints({1, 0, 6}).Byte(0).Ints({1, 1, 9, 1, 1, 2, 5, 0, 0, 0, 0, 0}).bytes, "bad constant"},
        {"code that fails the check", Stream().Ints({1, 0, 6}).Byte(0).bytes + code + std::string("\0\0\0\2", 4), "bad code"},
        {"upvalue count not the prototype's", Stream().Ints({1, 0, 6}).Byte(1).ReturnProto(1, 0).bytes,
         "upvalue count"},
        {"number where an upvalue belongs",
         Stream().Ints({1, 0, 6}).Byte(1).ReturnProto(1, 1).Ints({1, 2, 3, 5}).bytes, "expected an upvalue"},
        {"line information not one per instruction",
         Stream().Ints({1, 0, 6}).Byte(0).ReturnProto(1).Nil().Str("").Ints({3}).bytes, "bad line information"},
        {"nesting without end",
         [] {
             Stream s;
             for (int i = 0; i < 6000; i++) s.Ints({1, i + 1, 5, 0, 0, 0});
             return s.bytes;
         }(),
         "nested too deeply"},
    };
    for (const Case& c : cases) {
        std::string error = Unpersist(c.stream);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << " -> " << error;
    }
    ExpectStateUsable();
}

// A thread of two stack values: the bottom frame's nil and a function of one RETURN.
Stream ThreadStream(std::initializer_list<int32_t> frame1, int status, int32_t base = 1, int32_t top = 2,
                    int32_t openSlot = -1)
{
    Stream s;
    s.Ints({1, 0, 8, 2}).Nil().ReturnClosure(1, 2);
    s.Int(frame1.size() == 0 ? 1 : 2);
    s.Ints({1, 0, 21, 0, 0});
    if (frame1.size() > 0) s.Ints(frame1);
    s.Byte(status).Ints({base, top, 0});
    if (openSlot >= 0) s.Ints({1, 3, 10}).Nil().Int(openSlot);
    return s.Nil();
}

TEST_F(Pluto, ThreadsAreRebuiltOnlyWhenTheirFramesLieInsideWhatWasRead)
{
    // Sound: a fresh thread, and one suspended inside its function (as a hook would leave it).
    EXPECT_EQ(Unpersist(ThreadStream({}, 0).bytes), "");
    EXPECT_EQ(Run("assert(coroutine.resume(loaded))"), "");
    EXPECT_EQ(Unpersist(ThreadStream({2, 1, 4, -1, 0}, LUA_YIELD, 2).bytes), "");
    EXPECT_EQ(Run("assert(coroutine.status(loaded) == 'suspended') assert(coroutine.resume(loaded))"
                  " assert(coroutine.status(loaded) == 'dead')"), "");
    struct Case {
        const char* what;
        Stream stream;
    };
    const Case cases[] = {
        {"instruction position outside the code", ThreadStream({2, 1, 4, -1, 1}, LUA_YIELD, 2)},
        {"negative instruction position", ThreadStream({2, 1, 4, -1, -1}, LUA_YIELD, 2)},
        {"frame above its stack", ThreadStream({2, 1, 9000000, -1, 0}, LUA_YIELD, 2)},
        {"frame top not the function's", ThreadStream({2, 1, 40, -1, 0}, LUA_YIELD, 2)},
        {"function slot above the top", ThreadStream({3, 2, 5, -1, 0}, LUA_YIELD, 2)},
        {"function slot holding nil", ThreadStream({1, 0, 3, -1, 0}, LUA_YIELD, 2)},
        {"results beyond the caller", ThreadStream({2, 1, 4, 5000, 0}, LUA_YIELD, 2)},
        {"top not the stack size", ThreadStream({}, 0, 1, 7)},
        {"unknown status", ThreadStream({}, 9)},
        {"suspended without a frame", ThreadStream({}, LUA_YIELD)},
        {"open upvalue above the top", ThreadStream({}, 0, 1, 2, 2)},
    };
    for (const Case& c : cases) {
        std::string error = Unpersist(c.stream.bytes);
        EXPECT_NE(error.find("inconsistent thread"), std::string::npos) << c.what << " -> " << error;
    }
    // The same cell opened in two slots.
    Stream twice;
    twice.Ints({1, 0, 8, 3}).Nil().ReturnClosure(1, 2).Nil().Int(1).Ints({1, 0, 21, 0, 0});
    twice.Byte(0).Ints({1, 3, 0}).Ints({1, 3, 10}).Nil().Int(2).Ints({0, 3}).Int(1).Nil();
    EXPECT_NE(Unpersist(twice.bytes).find("inconsistent thread"), std::string::npos);
    ExpectStateUsable();
}

TEST_F(Pluto, DeepGraphsAreBoundedInBothDirections)
{
    EXPECT_EQ(Run("local t = {} for i = 1, 3000 do t = {t} end\n"
                  "local r = pluto.unpersist({}, pluto.persist({}, t))\n"
                  "for i = 1, 3000 do r = r[1] end assert(next(r) == nil)"), "");
    EXPECT_NE(Run("local t = {} for i = 1, 10000 do t = {t} end pluto.persist({}, t)")
                  .find("Object graph nested too deeply to persist"),
              std::string::npos);
    ExpectStateUsable();
}

// A stream of tables nested to the reader's limit, read on threads with the engine's stacks: the
// reader threads take it back whole; a thread with the least stack refuses it with an error
// instead of running off its stack.
TEST_F(Pluto, DeepStreamsFitTheStackOfTheThreadThatReadsThem)
{
    ASSERT_EQ(Run("local t = {} for i = 1, 3990 do t = {t} end deep = pluto.persist({}, t)"), "");
    lua_getglobal(L, "deep");
    size_t size = 0;
    const char* bytes = lua_tolstring(L, -1, &size);
    const std::string deep(bytes, size);
    lua_settop(L, 0);
    const struct {
        size_t stack;
        bool whole;
    } cases[] = {{Sys::Thread::kReaderStack, true}, {Sys::Thread::kMinStack, false}};
    for (const auto& c : cases) {
        std::string error;
        Sys::Thread reader;
        ASSERT_TRUE(reader.Start("reader", c.stack, [&] { error = Unpersist(deep); }));
        ASSERT_TRUE(reader.Join());
        if (c.whole) {
            EXPECT_EQ(error, "") << c.stack;
            EXPECT_EQ(Run("local r = loaded for i = 1, 3990 do r = r[1] end assert(next(r) == nil)"), "");
        } else if (!error.empty()) {
            EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
        }
        ExpectStateUsable();
    }
}

// The host entry points with a reader that hands out one byte at a time, as a savegame's
// stream may, and a reference table made fresh when the registry holds none.
struct ByteReader {
    const std::string* data;
    size_t at;
};

const char* OneByte(lua_State*, void* ud, size_t* size)
{
    ByteReader* r = static_cast<ByteReader*>(ud);
    if (r->at >= r->data->size()) return nullptr;
    *size = 1;
    return r->data->data() + r->at++;
}

int Append(lua_State*, const void* p, size_t n, void* ud)
{
    static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
    return 0;
}

// The stream of the global `root` that the script makes, written through the host entry without
// the reference table; the permanents table stays alone on the stack.
std::string PersistRootThroughTheHost(lua_State* L, const char* script)
{
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, PLUTO_REFTBL);
    EXPECT_EQ(luaL_dostring(L, script), 0) << lua_tostring(L, -1);
    lua_newtable(L);
    lua_getglobal(L, "root");
    std::string stream;
    pluto_persist(L, Append, &stream);
    EXPECT_EQ(lua_gettop(L), 2);
    lua_settop(L, 1);
    return stream;
}

TEST_F(Pluto, HostEntriesWorkPieceByPiece)
{
    const std::string stream =
        PersistRootThroughTheHost(L, "root = {list = {1, 2, 3}, f = function(x) return x * 2 end, s = 'text'}");
    ByteReader reader{&stream, 0};
    pluto_unpersist(L, OneByte, &reader);
    ASSERT_EQ(lua_gettop(L), 2);
    EXPECT_EQ(reader.at, stream.size());
    lua_setglobal(L, "loaded");
    lua_settop(L, 0);
    EXPECT_EQ(Run("assert(loaded.list[3] == 3 and loaded.f(21) == 42 and loaded.s == 'text')"), "");
}

// Pieces of a fixed length from bytes in memory, whatever the reader is asked for.
struct FixedPieces {
    const std::string* data;
    size_t at;
    size_t piece;
};

const char* NextPiece(lua_State*, void* ud, size_t* size)
{
    FixedPieces* r = static_cast<FixedPieces*>(ud);
    if (r->at >= r->data->size()) return nullptr;
    *size = std::min(r->piece, r->data->size() - r->at);
    r->at += *size;
    return r->data->data() + r->at - *size;
}

// A reader may hand out more than a field needs; the bytes it handed out beyond the stream's end
// are counted back to the caller, for pieces that end before, at and after it.
TEST_F(Pluto, BytesHandedOutPastTheStreamAreCountedBack)
{
    const std::string stream = PersistRootThroughTheHost(
        L, "local s = 'x' for i = 1, 8 do s = s .. s end root = {list = {1, 2, 3}, s = s .. 'y'}");
    lua_settop(L, 0);
    for (size_t trailing : {size_t(0), size_t(1), size_t(5), size_t(1000)}) {
        for (size_t piece : {size_t(1), size_t(7), size_t(64), size_t(1) << 20}) {
            SCOPED_TRACE(std::to_string(trailing) + " bytes after the stream, pieces of " + std::to_string(piece));
            const std::string input = stream + std::string(trailing, 'T');
            FixedPieces reader{&input, 0, piece};
            lua_newtable(L);
            const size_t unread = pluto_unpersist(L, NextPiece, &reader);
            EXPECT_EQ(reader.at - unread, stream.size());
            if (piece == 1) {
                EXPECT_EQ(unread, 0u);
            }
            if (piece == (size_t(1) << 20)) {
                EXPECT_EQ(unread, trailing);
            }
            lua_setglobal(L, "loaded");
            lua_settop(L, 0);
            EXPECT_EQ(Run("assert(loaded.list[3] == 3 and #loaded.s == 257)"), "");
        }
    }
}

}  // namespace
