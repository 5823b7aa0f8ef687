// Table reads and writes of the interpreter: array slots and string fields go through the
// loop's own lookups, everything else (new keys, metamethods, other key types, non-tables)
// through the general paths. Both must give the same answers.
#include <gtest/gtest.h>

#include <string>

#include "LuaTestSupport.h"

namespace {

using LuaTest::ExpectRuns;
using LuaTest::LibState;
using LuaTest::RunCase;

TEST(VmTableAccess, Reads)
{
    const RunCase cases[] = {
        {"local t = {10, 20, 30} return t[1], t[3], t[4], t[0], t[-1]", "10,30,nil,nil,nil"},
        {"local t = setmetatable({1, 2}, {__index = function(_, k) return 'i' .. k end}) "
         "return t[2], t[3], t[0], t[-1]",
         "2,i3,i0,i-1"},
        // A nil slot inside the array part asks the metamethod; without one it is nil.
        {"local t = setmetatable({1, nil, 3}, {__index = function(_, k) return 'x' .. k end}) return t[2], t[3]",
         "x2,3"},
        {"local t = setmetatable({1, nil, 3}, {}) return t[2], t.y", "nil,nil"},
        {"local t = {a = 1, b = 'two'} return t.a, t.b, t.c", "1,two,nil"},
        {"local A = {f = 'A'} A.__index = A local B = setmetatable({g = 'B'}, A) B.__index = B "
         "local o = setmetatable({}, B) return o.f, o.g, o.h",
         "A,B,nil"},
        // A lookup remembers that a metatable has no "__index"; setting one later, as a new key or
        // over a cleared one, is seen by the next lookup at either level of a chain.
        {"local mt = {} local o = setmetatable({}, mt) local a = o.x mt.__index = {x = 1} "
         "local b = o.x mt.__index = nil local c = o.x mt.__index = {x = 3} return a, b, c, o.x",
         "nil,1,nil,3"},
        {"local B = setmetatable({}, {}) local o = setmetatable({}, {__index = B}) local a = o.y "
         "getmetatable(B).__index = {y = 'late'} return a, o.y",
         "nil,late"},
        // Table "__index" chains are followed inside the loop until a function takes over.
        {"local A = setmetatable({}, {__index = function(_, k) return 'f' .. k end}) "
         "local B = setmetatable({b = 2}, {__index = A}) local o = setmetatable({}, {__index = B}) "
         "return o.b, o.z, o[1]",
         "2,fz,f1"},
        {"local t = setmetatable({}, {}) getmetatable(t).__index = t return t.x", "ERR:t:1: loop in gettable"},
        // A chain is followed through 100 values (the table and its "__index" values) whatever
        // their kind; a function met on the way gets the table whose metamethod it is.
        {"local function chain(n, last) local T = {} for i = 1, n do T[i] = {} end "
         "for i = 1, n - 1 do setmetatable(T[i], {__index = T[i + 1]}) end setmetatable(T[n], {__index = last}) return T[1] end "
         "local f = function(t, k) return k end "
         "return chain(99, {x = 'v'}).x, chain(100, f).y, select(2, pcall(function() return chain(100, {x = 'v'}).x end)), "
         "select(2, pcall(function() return chain(101, f).y end))",
         "v,y,t:1: loop in gettable,t:1: loop in gettable"},
        {"local B = {} local o = setmetatable({}, {__index = setmetatable(B, {__index = function(t, k) return t == B end})}) "
         "return o.z",
         "true"},
        {"return setmetatable({}, {__index = 'abc'}).len == string.len", "true"},
        {"return setmetatable({}, {__index = 5}).x", "ERR:t:1: attempt to index a number value"},
        {"local k, f = {}, function() end local t = {[k] = 5, [true] = 6, [f] = 7} return t[k], t[true], t[f], t[false]",
         "5,6,7,nil"},
        {"local t = {} t[1000000] = 'far' return t[1000000], t[999999]", "far,nil"},
        {"return ('abc'):upper(), ('x').nope", "ABC,nil"},
        {"local n = 1 return n.x", "ERR:t:1: attempt to index local 'n' (a number value)"},
        {"local t = {} return t.a.b", "ERR:t:1: attempt to index field 'a' (a nil value)"},
        // Globals: the environment's own fields, then its metatable.
        {"g1 = 'v' return g1, g2", "v,nil"},
        {"setmetatable(_G, {__index = function(_, k) return k .. '!' end}) local r = undefinedname "
         "setmetatable(_G, nil) return r, undefinedname",
         "undefinedname!,nil"},
        // Method calls: the receiver is passed along on both paths.
        {"local o = {v = 7, get = function(s) return s.v end} return o:get()", "7"},
        {"local C = {} C.__index = C function C.get(s) return s.v * 2 end "
         "local o = setmetatable({v = 4}, C) return o:get()",
         "8"},
        {"local o = {} return o:missing()", "ERR:t:1: attempt to call method 'missing' (a nil value)"},
    };
    LibState st;
    ExpectRuns(st, cases);
}

TEST(VmTableAccess, Writes)
{
    const RunCase cases[] = {
        {"local t = {1, 2, 3} t[2] = 'b' t[4] = 'd' return t[1], t[2], t[4], #t", "1,b,d,4"},
        // The metamethod sees stores into absent keys only, array slots included.
        {"local log = {} local t = setmetatable({1, nil, 3}, {__newindex = function(_, k, v) log[#log + 1] = k .. '=' .. v end}) "
         "t[2] = 'x' t[1] = 'y' t[5] = 'z' return rawget(t, 2), t[1], table.concat(log, ' ')",
         "nil,y,2=x 5=z"},
        {"local n = 0 local t = setmetatable({a = 1}, {__newindex = function() n = n + 1 end}) "
         "t.a = 2 t.b = 3 return t.a, rawget(t, 'b'), n",
         "2,nil,1"},
        // A field set to nil is absent again: the next store asks the metamethod.
        {"local n = 0 local t = setmetatable({a = 1}, {__newindex = function(t, k, v) n = n + 1 rawset(t, k, v) end}) "
         "t.a = nil t.a = 5 t.a = 6 return t.a, n",
         "6,1"},
        {"local t = {} t[nil] = 1", "ERR:t:1: table index is nil"},
        {"local s = 'x' s.y = 1", "ERR:t:1: attempt to index local 's' (a string value)"},
        {"local k = {} local t = {} t[k] = 1 t[true] = 2 t[k] = 3 return t[k], t[true]", "3,2"},
        {"g3 = 1 g3 = g3 + 1 return g3", "2"},
        {"setmetatable(_G, {__newindex = function(t, k, v) rawset(t, k, v .. '!') end}) newglobal = 'v' "
         "newglobal = 'w' setmetatable(_G, nil) return newglobal",
         "w"},
        // A metamethod added after the table answered "absent" is seen: field stores into a
        // metatable refresh what it remembers.
        {"local mt = {} local t = setmetatable({}, mt) local a = t.x mt.__index = function() return 'late' end return a, t.x",
         "nil,late"},
        {"local mt = {__index = function() return 1 end} local t = setmetatable({}, mt) local a = t.x "
         "mt.__index = function() return 2 end return a, t.x",
         "1,2"},
        {"local mt = {__newindex = false} local t = setmetatable({}, mt) mt.__newindex = nil t.q = 1 "
         "mt.__newindex = function() error('seen') end t.q = 2 return t.q, pcall(function() t.r = 1 end)",
         "2,false,t:1: seen"},
    };
    LibState st;
    ExpectRuns(st, cases);
}

// The length of a table whose array part is dense comes from the border the stores keep; every
// kind of store must keep it or forget it, so that #t is the border the search finds (the
// results are lua5.1's). Checked builds also compare each answer with the search.
TEST(VmTableAccess, LengthAfterEveryKindOfStore)
{
    const RunCase cases[] = {
        // Appends and removals at the end move the border; a hole below it makes it unknown.
        {"local t = {} for i = 1, 10 do t[#t + 1] = i end local a = #t t[10] = nil local b = #t "
         "t[9] = nil t[8] = nil return a, b, #t",
         "10,9,7"},
        {"local t = {} for i = 1, 16 do t[#t + 1] = i end t[5] = nil return #t", "16"},
        {"local t = {} for i = 1, 10 do t[#t + 1] = i end t[3] = nil t[10] = nil return #t", "9"},
        {"local t = {1, 2, 3, 4, 5, 6, 7, 8} t[4] = nil t[8] = nil return #t", "3"},
        {"local t = {} for i = 1, 8 do t[i] = i end t[8] = nil t[8] = 8 t[9] = 9 return #t", "9"},
        {"local t = {} for i = 1, 100 do t[i] = i end for i = 1, 100 do t[i] = nil end return #t", "0"},
        // Keys past the border, in the array part and in the hash part.
        {"local t = {} for i = 1, 12 do t[i] = i end t[14] = 1 return #t", "14"},
        {"local t = {} for i = 1, 12 do t[i] = i end t[16] = 1 t[13] = 1 return #t", "16"},
        {"local t = {} t[1] = 1 t[2] = 2 t[4] = 4 return #t", "4"},
        // Constructors and varargs with nils.
        {"local t = {1, 2, nil, 4} return #t", "4"},
        {"local t = {nil, nil, 3} return #t", "3"},
        {"local t = {1, nil} return #t", "1"},
        {"local t = {n = 1, 1, 2, 3, nil, 5, nil} return #t", "3"},
        {"local function f(...) return {...} end local t = f(1, nil, 3, nil) return #t", "1"},
        // The library and the raw stores.
        {"local t = {} for i = 1, 8 do table.insert(t, i) end table.insert(t, 1, 0) local a = #t "
         "table.remove(t) table.remove(t, 1) return a, #t, t[1]",
         "9,7,1"},
        {"local t = {} for i = 1, 8 do rawset(t, i, i) end rawset(t, 8, nil) local a = #t rawset(t, 3, nil) "
         "return a, #t",
         "7,7"},
        {"local t = {5, 3, 1, 4, 2} table.sort(t) local a = #t t[5] = nil table.sort(t) return a, #t, t[1], t[4]",
         "5,4,1,4"},
        {"local t = setmetatable({}, {__newindex = function(t, k, v) rawset(t, k, v) end}) "
         "for i = 1, 9 do t[#t + 1] = i end t[9] = nil return #t",
         "8"},
        // Rehashes that move keys between the parts, and values a collection takes away.
        {"local t = {} for i = 1, 20 do t[i] = i end for i = 20, 11, -1 do t[i] = nil end "
         "t.x = 1 t.y = 2 t.z = 3 return #t",
         "10"},
        {"local t = {} for i = 1, 64 do t[i] = i end for i = 1, 60 do t[i] = nil end "
         "for k = 1, 40 do t['k' .. k] = k end return #t, t[64]",
         "0,64"},
        {"local w = setmetatable({}, {__mode = 'v'}) local keep = {} for i = 1, 8 do w[i] = {} "
         "if i ~= 8 and i ~= 3 then keep[i] = w[i] end end collectgarbage() return #w",
         "7"},
    };
    LibState st;
    ExpectRuns(st, cases);
}

// Fresh objects stored into old tables while the collector runs in small steps: the stores must
// keep them alive (the table is marked again) on the array and the field paths alike.
TEST(VmTableAccess, StoresKeepNewObjectsAlive)
{
    LibState st;
    EXPECT_EQ("195050,2000,ok",
              st.Run("local t = {} for i = 1, 100 do t[i] = false end t.f = false "
                     "for r = 1, 2000 do t[r % 100 + 1] = {r} t.f = {r} g = {r} "
                     "  if r % 7 == 0 then collectgarbage('step') end end "
                     "collectgarbage() collectgarbage() "
                     "local s = 0 for i = 1, 100 do s = s + t[i][1] end "
                     "return s, t.f[1], g[1] == 2000 and 'ok'"));
}

}  // namespace
