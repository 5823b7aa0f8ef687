// Point and box script values: layout, recognition by metatable, and registration.
#include <gtest/gtest.h>

#include "ScriptTestState.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaPoint.h"

using namespace VYK;

namespace {

TEST(LuaPoint, ValuesAreRecognisedByTheirRegistryMetatable) {
    ScriptTest::State state;
    RegisterPointType(state);
    RegisterBoxType(state);

    QAR::Point* p = PushPoint(state);
    *p = QAR::Point{1, 2, 3};
    EXPECT_EQ(lua_objlen(state, 1), 12u);
    QAR::Box* b = PushBox(state);
    EXPECT_EQ(lua_objlen(state, 2), 24u);
    EXPECT_EQ(ToPoint(state, 1), p);
    EXPECT_EQ(ToBox(state, 1), nullptr);
    EXPECT_EQ(ToBox(state, -1), b);
    EXPECT_EQ(ToPoint(state, 2), nullptr);
    EXPECT_EQ(lua_gettop(state), 2);

    // The metatable sits in the registry under the number key, and is its own __index.
    lua_rawgeti(state, LUA_REGISTRYINDEX, static_cast<int32_t>(kPointTypeId));
    ASSERT_TRUE(lua_istable(state, -1));
    lua_getfield(state, -1, "__index");
    EXPECT_TRUE(lua_rawequal(state, -1, -2));
    lua_settop(state, 2);

    // Another userdata of the same size, a table, a number and nothing are not points.
    lua_newuserdata(state, 12);
    lua_newtable(state);
    lua_setmetatable(state, -2);
    lua_newtable(state);
    lua_pushinteger(state, 1);
    for (int i = 3; i <= 6; ++i) EXPECT_EQ(ToPoint(state, i), nullptr) << i;
    EXPECT_EQ(lua_gettop(state), 5);

    // A new registration replaces the metatable: older values are no longer recognised.
    RegisterPointType(state);
    EXPECT_EQ(ToPoint(state, 1), nullptr);

    ASSERT_EQ(state.Run("return const.InvalidZ"), "");
    EXPECT_EQ(lua_tonumber(state, -1), QAR::NoZ);
}

TEST(LuaPoint, NamedTypesUseTheirStringKey) {
    ScriptTest::State state;
    lua_newtable(state);
    lua_setfield(state, LUA_REGISTRYINDEX, "VYK.grid");
    void* block = lua_newuserdata(state, 8);
    lua_getfield(state, LUA_REGISTRYINDEX, "VYK.grid");
    lua_setmetatable(state, -2);
    EXPECT_EQ(ToNamedUserdata(state, -1, "VYK.grid"), block);
    EXPECT_EQ(ToNamedUserdata(state, -1, "VYK.other"), nullptr);
    EXPECT_EQ(ToTypedUserdata(state, -1, kPointTypeId, 8), nullptr);
}

}  // namespace
