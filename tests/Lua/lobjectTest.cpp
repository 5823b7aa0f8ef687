// The integer number model: numerals, number text, arithmetic, size codes, chunk names, the
// message formatter, and the one-word values with their tags and payloads.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "LuaTestSupport.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/ldo.h"
#include "VYK/External/Lua/lgc.h"
#include "VYK/External/Lua/lobject.h"
#include "VYK/External/Lua/lstate.h"
#include "VYK/External/Lua/ltable.h"

namespace {

// Checks 32-bit integer Lua numbers and the values that carry them by calling the interpreter's
// internal functions and macros directly. The number tests walk tables of inputs and expected
// results, with the limits of the range among them. The object tests build values by hand and read
// back their type and payload. Tests that need strings or tables create a state first, and the
// last one goes through the public stack API instead.
TEST(LuaNumber, TextToNumber) {
    // Decimal text beyond the range stops at the nearest limit, so 2147483648 reads as INT_MAX.
    // Hexadecimal fills the 32 bits instead, so 0xFFFFFFFF is -1, and longer hexadecimal also
    // gives -1 rather than its low bits, which for 0x100000000 would be 0.
    struct Case { const char* text; int ok; lua_Number value; } cases[] = {
        {"10", 1, 10}, {"+7", 1, 7}, {"-12", 1, -12}, {"  -12", 1, -12}, {"12  ", 1, 12},
        {" \t5\n ", 1, 5}, {"0", 1, 0}, {"007", 1, 7},
        {"0x1F", 1, 31}, {"0X1f", 1, 31}, {"-0x10", 1, -16}, {"  0x10  ", 1, 16},
        {"0xFFFFFFFF", 1, -1}, {"0x80000000", 1, INT_MIN}, {"0x7FFFFFFF", 1, INT_MAX},
        {"0x100000000", 1, -1}, {"0x123456789ABCDEF", 1, -1},
        {"2147483647", 1, INT_MAX}, {"2147483648", 1, INT_MAX}, {"99999999999999999999", 1, INT_MAX},
        {"-2147483648", 1, INT_MIN}, {"-2147483649", 1, INT_MIN}, {"-99999999999999999999", 1, INT_MIN},
        {"1.5", 0, 0}, {"1e3", 0, 0}, {".5", 0, 0}, {"5.", 0, 0}, {"", 0, 0}, {"   ", 0, 0},
        {"abc", 0, 0}, {"12abc", 0, 0}, {"0x", 0, 0}, {"0xg", 0, 0}, {"1 2", 0, 0}, {"+", 0, 0},
        {"- 1", 0, 0}, {"0x1p4", 0, 0}};
    for (const Case& c : cases) {
        // No case expects 12345, so a conversion that reports success without storing a number is
        // caught.
        lua_Number n = 12345;
        EXPECT_EQ(luaO_str2d(c.text, &n), c.ok) << "'" << c.text << "'";
        if (c.ok) { EXPECT_EQ(n, c.value) << c.text; }
    }
}

TEST(LuaNumber, NumberToText) {
    // INT_MIN is the delicate case: its magnitude, 2147483648, has no positive int.
    struct Case { lua_Number n; const char* text; } cases[] = {
        {0, "0"}, {-5, "-5"}, {42, "42"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
    for (const Case& c : cases) {
        char buf[LUAI_MAXNUMBER2STR];
        int len = luaO_num2str(buf, c.n);  // the text is not terminated: its length says where it ends
        EXPECT_EQ(std::string(buf, size_t(len)), c.text);
    }
}

TEST(LuaNumber, Arithmetic) {
    // Sums and products wrap. Division truncates toward zero and the remainder takes the sign of
    // the dividend: -7 / 2 is -3, which leaves -7 + 6 = -1, where flooring would give 1. INT_MIN
    // by -1 overflows in plain C, so its quotient and remainder are pinned here. Powers are
    // truncated as well: 2 ^ -1 is 0.5 and becomes 0.
    struct Case { char op; lua_Number a, b, r; } cases[] = {
        {'+', 2147483647, 1, INT_MIN}, {'+', -7, 3, -4}, {'-', INT_MIN, 1, INT_MAX},
        {'*', 65536, 65536, 0}, {'*', -3, 7, -21}, {'*', INT_MIN, -1, INT_MIN},
        {'/', 7, 2, 3}, {'/', -7, 2, -3}, {'/', 7, -2, -3}, {'/', INT_MIN, -1, INT_MIN}, {'/', INT_MIN, 1, INT_MIN},
        {'%', -7, 2, -1}, {'%', 7, -2, 1}, {'%', 7, 2, 1}, {'%', INT_MIN, -1, 0}, {'%', INT_MIN, 3, -2},
        {'^', 2, 10, 1024}, {'^', 2, -1, 0}, {'^', -8, 2, 64}, {'^', -2, 3, -8}, {'^', 0, 0, 1},
        {'^', 2, 30, 1 << 30}, {'^', -2, 31, INT_MIN},
        // Outside the 32-bit range (and infinity): the invalid-conversion pattern, as folded.
        {'^', 2, 31, INT_MIN}, {'^', 2, 40, INT_MIN}, {'^', -2, 33, INT_MIN}, {'^', 0, -1, INT_MIN}};
    for (const Case& c : cases) {
        lua_Number r = 0;
        switch (c.op) {
            case '+': r = luai_numadd(c.a, c.b); break;
            case '-': r = luai_numsub(c.a, c.b); break;
            case '*': r = luai_nummul(c.a, c.b); break;
            case '/': r = luai_numdiv(c.a, c.b); break;
            case '%': r = luai_nummod(c.a, c.b); break;
            case '^': r = luai_numpow(c.a, c.b); break;
        }
        EXPECT_EQ(r, c.r) << c.a << " " << c.op << " " << c.b;
    }
    // Negation wraps too, since 2147483648 does not fit.
    EXPECT_EQ(luai_numunm(INT_MIN), INT_MIN);
    EXPECT_EQ(luai_numunm(5), -5);
}

TEST(LuaNumber, SizeCodesAndLog2) {
    EXPECT_EQ(luaO_log2(0), -1);
    EXPECT_EQ(luaO_log2(1), 0);
    EXPECT_EQ(luaO_log2(255), 7);
    EXPECT_EQ(luaO_log2(256), 8);
    EXPECT_EQ(luaO_log2(0xFFFFFFFFu), 31);
    EXPECT_EQ(ceillog2(1u), 0);
    // Rounds up to the next power of two: 3 needs 4, which is 2 to the 2.
    EXPECT_EQ(ceillog2(3u), 2);
    EXPECT_EQ(ceillog2(4u), 2);
    EXPECT_EQ(ceillog2(5u), 3);
    for (unsigned x : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 100u, 1000u, 65536u}) {
        int code = luaO_int2fb(x);
        EXPECT_LT(code, 256);
        int back = luaO_fb2int(code);
        EXPECT_GE(unsigned(back), x);  // rounds up
        // A size that has been rounded once must keep its code, or sizes would grow with every
        // round trip.
        EXPECT_EQ(luaO_int2fb(unsigned(back)), code);
    }
    // The code keeps four significant bits, and 17 needs five, so it is rounded up to 9 * 2 = 18.
    EXPECT_EQ(luaO_fb2int(luaO_int2fb(17)), 18);
}

TEST(LuaObject, ChunkNames) {
    char out[LUA_IDSIZE];
    luaO_chunkid(out, "=stdin", LUA_IDSIZE);
    EXPECT_STREQ(out, "stdin");
    std::string longname = "=" + std::string(70, 'n');
    luaO_chunkid(out, longname.c_str(), LUA_IDSIZE);
    // Of the 70 characters 59 are kept, which leaves room for the terminator.
    EXPECT_EQ(std::string(out), std::string(59, 'n'));
    std::string path = "@" + std::string(60, 'a') + "0123456789";
    luaO_chunkid(out, path.c_str(), LUA_IDSIZE);
    // A long file name loses its front, not its end: the last 52 characters are 42 of the letters
    // and all ten digits.
    EXPECT_EQ(std::string(out), "..." + path.substr(path.size() - 52));
    luaO_chunkid(out, "@short.lua", LUA_IDSIZE);
    EXPECT_STREQ(out, "short.lua");
    luaO_chunkid(out, "x = 1\ny = 2", LUA_IDSIZE);
    // Only the first line of source text is shown, and the dots tell that more followed.
    EXPECT_STREQ(out, "[string \"x = 1...\"]");
    luaO_chunkid(out, "return 1", LUA_IDSIZE);
    EXPECT_STREQ(out, "[string \"return 1\"]");
    std::string text(50, 't');
    luaO_chunkid(out, text.c_str(), LUA_IDSIZE);
    EXPECT_EQ(std::string(out), "[string \"" + std::string(43, 't') + "...\"]");
}

TEST(LuaObject, Formatter) {
    lua_State* L = LuaTest::NewState();
    EXPECT_STREQ(luaO_pushfstring(L, "%d%%", 42), "42%");
    // An unknown conversion is copied through with its percent sign.
    EXPECT_STREQ(luaO_pushfstring(L, "a %q b"), "a %q b");
    // The cast passes the null as the pointer type that %s reads from the variadic arguments.
    EXPECT_STREQ(luaO_pushfstring(L, "%s|%s", "x", (const char*)nullptr), "x|(null)");
    EXPECT_STREQ(luaO_pushfstring(L, "%c%c", 'o', 'k'), "ok");
    // %f takes a double but prints a Lua number, so the fraction is dropped toward zero; 1e12
    // below is out of range and prints as INT_MIN.
    EXPECT_STREQ(luaO_pushfstring(L, "%f", 2.9), "2");
    EXPECT_STREQ(luaO_pushfstring(L, "%f", -2.9), "-2");
    EXPECT_STREQ(luaO_pushfstring(L, "%d", -5), "-5");
    EXPECT_STREQ(luaO_pushfstring(L, "%f", 1e12), "-2147483648");
    EXPECT_STREQ(luaO_pushfstring(L, "end%"), "end%");
    std::string p = luaO_pushfstring(L, "%p", (void*)0x1234);
    // Only the digits are looked for, because prefix and padding of a printed pointer differ
    // between platforms.
    EXPECT_NE(p.find("1234"), std::string::npos);
    EXPECT_TRUE(ttisstring(L->top - 1));
    lua_close(L);
}

TEST(LuaObject, RawEquality) {
    TValue a, b;
    setnvalue(&a, 3);
    setnvalue(&b, 3);
    EXPECT_TRUE(luaO_rawequalObj(&a, &b));
    setbvalue(&b, 1);
    EXPECT_FALSE(luaO_rawequalObj(&a, &b));
    setnilvalue(&a);
    setnilvalue(&b);
    EXPECT_TRUE(luaO_rawequalObj(&a, &b));
    // Equality goes by type and payload, so a local nil equals the shared nil object at another
    // address.
    EXPECT_TRUE(luaO_rawequalObj(&a, luaO_nilobject));
}

// Every kind of value keeps its type and payload in its word, whatever the payload's bits: the
// number extremes, both booleans, light userdata from the heap, the stack, null and the all-ones
// pointer (kept by sign extension), and collectable objects. Only nil and false are false, and
// two values are raw-equal exactly when type and payload are.
TEST(LuaObject, ValuesKeepTypeAndPayload) {
    lua_State* L = LuaTest::NewState();
    int onStack = 0;
    static char inData;
    // The last entry is the highest 8-byte-aligned address below 2 to the 47, so all the bits of a
    // lower-half pointer are exercised.
    void* pointers[] = {nullptr, &onStack, &inData, L, reinterpret_cast<void*>(~uintptr_t(0)),
                        reinterpret_cast<void*>(uintptr_t(0x00007FFFFFFFFFF8))};
    for (void* p : pointers) {
        TValue v;
        setpvalue(&v, p);
        EXPECT_EQ(ttype(&v), LUA_TLIGHTUSERDATA);
        EXPECT_EQ(pvalue(&v), p);
        // Null is included: a light userdata holding it is still a true value.
        EXPECT_FALSE(l_isfalse(&v));
        EXPECT_FALSE(iscollectable(&v));
    }
    for (lua_Number n : {0, 1, -1, INT_MAX, INT_MIN}) {
        TValue v, w;
        setnvalue(&v, n);
        setnvalue(&w, n);
        EXPECT_EQ(ttype(&v), LUA_TNUMBER);
        EXPECT_EQ(nvalue(&v), n);
        EXPECT_FALSE(l_isfalse(&v)) << n;
        EXPECT_TRUE(luaO_rawequalObj(&v, &w));
        // Going through uint32_t keeps the upper half zero; converting -1 directly would
        // sign-extend it, and the payload would no longer be just the number's 32 bits.
        setpvalue(&w, reinterpret_cast<void*>(uintptr_t(uint32_t(n))));  // same payload, other type
        EXPECT_FALSE(luaO_rawequalObj(&v, &w)) << n;
    }
    TValue f, t, nil;
    setbvalue(&f, 0);
    setbvalue(&t, 1);
    setnilvalue(&nil);
    EXPECT_TRUE(l_isfalse(&f));
    EXPECT_FALSE(l_isfalse(&t));
    EXPECT_TRUE(l_isfalse(&nil));
    EXPECT_EQ(bvalue(&t), 1);
    EXPECT_FALSE(luaO_rawequalObj(&f, &nil));

    // Only local values refer to this table and the collector does not see them, so nothing that
    // may start a collection can be added before lua_close.
    Table* h = luaH_new(L, 0, 0);
    TValue tv;
    sethvalue(L, &tv, h);
    EXPECT_EQ(ttype(&tv), LUA_TTABLE);
    EXPECT_EQ(hvalue(&tv), h);
    EXPECT_TRUE(iscollectable(&tv));
    EXPECT_FALSE(l_isfalse(&tv));
    setttype(&tv, LUA_TDEADKEY);  // a collected key keeps its object for traversal
    EXPECT_EQ(ttype(&tv), LUA_TDEADKEY);
    // Read with gcvalue, since hvalue is meant for values whose type is still table.
    EXPECT_EQ(gcvalue(&tv), obj2gco(h));
    lua_close(L);
}

// Light userdata and booleans as table keys: each distinct pointer is its own key, found again
// through the hash part, and false is a key of its own beside nil's absence.
TEST(LuaObject, LightUserdataAndBooleanKeys) {
    LuaTest::LibState st;
    lua_State* L = st.L();
    static char cells[4];
    void* keys[] = {&cells[0], &cells[1], &cells[3], reinterpret_cast<void*>(~uintptr_t(0))};
    lua_newtable(L);
    for (int i = 0; i < 4; i++) {
        lua_pushlightuserdata(L, keys[i]);
        // The values start at 10 because lua_tointeger gives 0 for nil, so a key that is not found
        // cannot pass for a stored one.
        lua_pushinteger(L, i + 10);
        // The table lies below key and value, hence -3; the call pops both and leaves the table on
        // top for the next round.
        lua_rawset(L, -3);
    }
    lua_pushboolean(L, 0);
    lua_pushinteger(L, 99);
    lua_rawset(L, -3);
    for (int i = 0; i < 4; i++) {
        lua_pushlightuserdata(L, keys[i]);
        // The result replaces the key, so one pop is enough to uncover the table again.
        lua_rawget(L, -2);
        EXPECT_EQ(lua_tointeger(L, -1), i + 10) << i;
        lua_pop(L, 1);
    }
    lua_pushboolean(L, 0);
    lua_rawget(L, -2);
    EXPECT_EQ(lua_tointeger(L, -1), 99);
    lua_pushboolean(L, 1);
    // The result for false is still on the stack, which puts the table at -3 rather than -2. True
    // was not stored, so finding anything here would mean that the two booleans share a key.
    lua_rawget(L, -3);
    EXPECT_TRUE(lua_isnil(L, -1));
    // Removes both results and the table.
    lua_pop(L, 3);
}

}  // namespace
