// Argument parsers and result helpers of the script bindings.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ScriptTestState.h"
#include "VYK/Script/luaParams.h"

using namespace VYK;

namespace {

// Game objects and entities are opaque to the parsers: stand-ins at distinct addresses do.
int g_objectStorage[4];
// The index given to FakeEntity must be 0 or 1, and the one given to FakeObject 0 to 3, or the
// address falls outside its array.
int g_entityStorage[2];
GameObject* FakeObject(int i) { return reinterpret_cast<GameObject*>(&g_objectStorage[i]); }
const Entity* FakeEntity(int i) { return reinterpret_cast<const Entity*>(&g_entityStorage[i]); }

// Answers for one name and one object only, so a test picks success or failure by its argument:
// "Tree" gives entity 0, FakeObject(1) gives entity 1, and anything else gives null.
class FakeLookup : public IScriptObjectLookup {
public:
    const Entity* FindEntity(QAR::StrID name) override { return name == QAR::StrID("Tree") ? FakeEntity(0) : nullptr; }
    const Entity* GetObjectEntity(GameObject* object) override {
        return object == FakeObject(1) ? FakeEntity(1) : nullptr;
    }
    // Leaves one new table on the stack, in the same form PushObject builds: lua_setfield pops the
    // pointer, so -2 is the table while the pointer is still on top.
    void PushObjectTable(lua_State* L, GameObject* object) override {
        lua_newtable(L);
        lua_pushlightuserdata(L, object);
        lua_setfield(L, -2, "__cobject");
    }
    // Every object counts as live, so no test here reaches the handling of a dead one.
    bool IsLiveObject(lua_State*, int, VYK::GameObject*) override { return true; }
};

// GoogleTest builds a new fixture for each test, so every test has its own Lua state, and globals
// it redefines, such as objlist:new, do not reach the next one.
class LuaParamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterPointType(state);
        RegisterBoxType(state);
        // The lookup set here is a member of the fixture, so the earlier one is kept and put back
        // in TearDown; otherwise a pointer to a destroyed object would stay installed.
        previous = SetScriptObjectLookup(&lookup);
        // The script function set of points comes with its own module; the tests need only this.
        lua_register(state, "point", [](lua_State* L) {
            // The count decides whether z was given, because lua_tonumber on a missing argument
            // yields 0, which is a valid height. So point(4, 5) gets NoZ and point(3, 4, 5) gets
            // 5.
            return PushPointCoords(L, lua_tonumber(L, 1), lua_tonumber(L, 2),
                                   lua_gettop(L) >= 3 ? lua_tonumber(L, 3) : QAR::NoZ);
        });
        // Script helpers that build arguments: object tables and object lists.
        ASSERT_EQ(state.Run("function obj(p) return { __cobject = p } end "
                            "objlist = { userdatatype__ = 'objlist' } objlist.__index = objlist "
                            "function objlist:new() return setmetatable({}, self) end"),
                  "");
        lua_settop(state, 0);
    }
    void TearDown() override { SetScriptObjectLookup(previous); }

    // Replaces the stack with the results of the code (the arguments of the next parse).
    void Args(const std::string& code) {
        // The results must start at index 1, since the parsers number arguments from the bottom of
        // the stack and compare their count with the number of types.
        lua_settop(state, 0);
        // A failed ASSERT leaves only this helper; the calling test goes on with whatever is on
        // the stack.
        ASSERT_EQ(state.Run("return " + code), "") << code;
    }
    // Adds to the stack without clearing it, unlike Args, so callers reset the top themselves
    // before the first argument.
    void PushObject(int i) {
        lua_newtable(state);
        lua_pushlightuserdata(state, FakeObject(i));
        lua_setfield(state, -2, "__cobject");
    }
    void PushPointValue(int32_t x, int32_t y, int32_t z) { PushPointCoords(state, x, y, z); }

    ScriptTest::State state;
    FakeLookup lookup;
    IScriptObjectLookup* previous = nullptr;
};

TEST_F(LuaParamsTest, MessagesNameTheCountOrTheArgument) {
    int32_t a = 0, b = 0;
    const char* text = nullptr;
    bool flag = false;
    QAR::Point* p = nullptr;

    Args("1");
    // The extra parentheses keep the macro from splitting its argument at the comma between the
    // template types.
    EXPECT_STREQ((LuaParams<int, int>::Parse(state, a, b).message), "Invalid number of arguments - 2 expected, got 1");
    // A single int argument takes no numeric strings: '2' is refused here, while the number lists
    // and maps below convert it.
    Args("1, '2'");
    EXPECT_STREQ((LuaParams<int, int>::Parse(state, a, b).message), "\narg 2 - 'number' expected, got 'string'.");
    Args("1, 2");
    ParseResult ok = LuaParams<int, int>::Parse(state, a, b);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ok.state, state.L());
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);

    // The reverse holds too: a number is not taken as a string, although Lua itself would convert
    // it.
    Args("5, true");
    EXPECT_STREQ((LuaParams<const char*, bool>::Parse(state, text, flag).message),
                 "\narg 1 - 'string' expected, got 'number'.");
    Args("'s', 1");
    EXPECT_STREQ((LuaParams<const char*, bool>::Parse(state, text, flag).message),
                 "\narg 2 - 'boolean' expected, got 'number'.");
    Args("{}, 1");
    EXPECT_STREQ((LuaParams<QAR::Point, int>::Parse(state, p, a).message), "\narg 1 - 'point' expected, got 'table'.");

    QAR::Box* box = nullptr;
    Args("'x', point(1, 2)");
    // The message names the Lua type of the value, so a point passed as a box is reported only as
    // 'userdata'.
    EXPECT_STREQ((LuaParams<const char*, QAR::Box>::Parse(state, text, box).message),
                 "\narg 2 - 'box' expected, got 'userdata'.");
    QAR::StrID id;
    Args("nil");
    EXPECT_STREQ(LuaParams<QAR::StrID>::Parse(state, id).message, "\narg 1 - 'string (strid)' expected, got 'nil'.");
    Args("'abc'");
    EXPECT_TRUE(LuaParams<QAR::StrID>::Parse(state, id));
    EXPECT_EQ(id, QAR::StrID("abc"));

    // A converter run past the top names the value "no value".
    lua_settop(state, 0);
    EXPECT_STREQ(CheckArgNumber(state, 3, a), "\narg 3 - 'number' expected, got 'no value'.");
    // A failed number check writes 0: a still held 1 from the parses above.
    EXPECT_EQ(a, 0);
}

TEST_F(LuaParamsTest, PointsAreReadInPlaceOrCopied) {
    QAR::Point* p = nullptr;
    int32_t n = 0;
    lua_settop(state, 0);
    PushPointValue(1, 2, 3);
    lua_pushinteger(state, 9);
    ASSERT_TRUE((LuaParams<QAR::Point, int>::Parse(state, p, n)));
    // The parser hands out the address of the userdata block itself, so the pointer is good only
    // while Lua keeps that value alive. PointCopy below fills a point owned by the caller instead.
    EXPECT_EQ(p, lua_touserdata(state, 1));
    EXPECT_EQ(*p, (QAR::Point{1, 2, 3}));

    QAR::Point copy;
    int32_t a = 0, b = 0;
    const char* text = nullptr;
    Args("point(4, 5), 1, 2, 'roads'");
    ASSERT_TRUE((LuaParams<PointCopy, int, int, const char*>::Parse(state, copy, a, b, text)));
    EXPECT_EQ(copy, (QAR::Point{4, 5, QAR::NoZ}));
    EXPECT_STREQ(text, "roads");
}

TEST_F(LuaParamsTest, GameObjectsAndObjectLists) {
    // Starts as non-null, so the check for null below proves that the parser wrote it.
    GameObject* object = FakeObject(3);
    bool flag = true;
    lua_settop(state, 0);
    // The boolean false stands for "no object" and parses to null, whereas nil in the same place
    // is an error.
    lua_pushboolean(state, 0);
    lua_pushboolean(state, 1);
    ASSERT_TRUE((LuaParams<Object, bool>::Parse(state, object, flag)));
    EXPECT_EQ(object, nullptr);

    lua_settop(state, 0);
    lua_pushnil(state);
    lua_pushboolean(state, 1);
    EXPECT_STREQ((LuaParams<Object, bool>::Parse(state, object, flag).message),
                 "\narg 1 - 'luaGameObject' expected, got 'nil'.");

    lua_settop(state, 0);
    PushObject(2);
    lua_pushboolean(state, 1);
    ASSERT_TRUE((LuaParams<Object, bool>::Parse(state, object, flag)));
    EXPECT_EQ(object, FakeObject(2));

    std::vector<GameObject*> list;
    lua_settop(state, 0);
    ASSERT_EQ(state.Run("return objlist:new()"), "");
    PushObject(0);
    lua_rawseti(state, 1, 1);
    lua_newtable(state);  // no __cobject: skipped
    lua_rawseti(state, 1, 2);
    lua_pushinteger(state, 5);  // not a table: skipped
    lua_rawseti(state, 1, 3);
    PushObject(1);
    lua_rawseti(state, 1, 4);
    ASSERT_TRUE(LuaParams<ObjList>::Parse(state, list));
    // Skipped entries leave no gaps: the objects at table indices 1 and 4 become elements 0 and 1.
    EXPECT_EQ(list, (std::vector<GameObject*>{FakeObject(0), FakeObject(1)}));

    // A list with no usable entry still parses, and the two objects left from the previous parse
    // are cleared.
    Args("(function() local l = objlist:new() l[1] = {} l[2] = {} return l end)()");
    ASSERT_TRUE(LuaParams<ObjList>::Parse(state, list));
    EXPECT_TRUE(list.empty());

    // A plain table is refused outright, not read as a list whose entries are skipped; only tables
    // made by objlist:new pass here.
    Args("{ obj }");
    EXPECT_STREQ(LuaParams<ObjList>::Parse(state, list).message, "\narg 1 - 'objlist' expected, got 'table'.");
}

TEST_F(LuaParamsTest, PointListsAndNumberVectors) {
    std::vector<QAR::Point> points{{9, 9, 9}};
    Args("{}");
    ASSERT_TRUE(LuaParams<PointList>::Parse(state, points));
    EXPECT_TRUE(points.empty());
    // An empty table is a valid empty list, but one that has entries and not a single point is an
    // error. With at least one point, as in the next case, other entries are skipped.
    Args("{ 1, 2 }");
    EXPECT_STREQ(LuaParams<PointList>::Parse(state, points).message,
                 "\narg 1 - 'vector<QAR::Point>' expected, got 'table'.");
    Args("{ point(1, 2), 7, point(3, 4, 5) }");
    ASSERT_TRUE(LuaParams<PointList>::Parse(state, points));
    EXPECT_EQ(points, (std::vector<QAR::Point>{{1, 2, QAR::NoZ}, {3, 4, 5}}));

    std::vector<int32_t> numbers;
    Args("{ 1, '2', '0x10', 'x', true }");
    ASSERT_TRUE(LuaParams<NumberList>::Parse(state, numbers));
    // Unlike point lists, number lists keep a place for each entry: 'x' and true become 0, so five
    // entries give five numbers.
    EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2, 16, 0, 0}));
    Args("'1, 2'");
    EXPECT_STREQ(CheckArgNumberVector(state, 1, numbers), "\narg 1 - 'vector<number>' expected, got 'string'.");
}

TEST_F(LuaParamsTest, PointArraysUseTheTableElementForm) {
    QAR::Point spline[5];
    QAR::Point* p = nullptr;
    // Four points for an array of five: reading element 5 gives nil, which the message reports.
    Args("{ point(1, 1), point(2, 2), point(3, 3), point(4, 4) }, point(0, 0)");
    EXPECT_STREQ((LuaParams<PointArray<5>, QAR::Point>::Parse(state, spline, p).message),
                 "/narg 1, table element 5 - expected 'point', got 'nil'.");
    // The element form ends with the array: the next message is in the normal form again.
    int32_t a = 0, b = 0;
    Args("1, nil");
    EXPECT_STREQ((LuaParams<int, int>::Parse(state, a, b).message), "\narg 2 - 'number' expected, got 'nil'.");

    // Points past the size of the array are ignored: the sixth is dropped and spline[4] holds the
    // fifth.
    Args("{ point(1, 1), point(2, 2), point(3, 3), point(4, 4), point(5, 5), point(6, 6) }, point(0, 0)");
    ASSERT_TRUE((LuaParams<PointArray<5>, QAR::Point>::Parse(state, spline, p)));
    EXPECT_EQ(spline[4], (QAR::Point{5, 5, QAR::NoZ}));
    Args("5, point(0, 0)");
    EXPECT_STREQ((LuaParams<PointArray<5>, QAR::Point>::Parse(state, spline, p).message),
                 "\narg 1 - 'table' expected, got 'number'.");
    // An argument that is not a table resets the array too: this element held {1, 1, NoZ} after
    // the previous parse.
    EXPECT_EQ(spline[0], (QAR::Point{0, 0, 0}));
}

TEST_F(LuaParamsTest, EntitiesByNameOrObject) {
    const Entity* entity = nullptr;
    int32_t n = 0;
    Args("'Tree', 1");
    ASSERT_TRUE((LuaParams<EntityArg, int>::Parse(state, entity, n)));
    EXPECT_EQ(entity, FakeEntity(0));
    Args("'Bush', 1");
    EXPECT_STREQ((LuaParams<EntityArg, int>::Parse(state, entity, n).message), "\narg 1 - no such entity \"Bush\"");
    // A failed lookup overwrites the result with null, so the entity found for 'Tree' does not
    // linger.
    EXPECT_EQ(entity, nullptr);

    lua_settop(state, 0);
    PushObject(1);
    lua_pushinteger(state, 1);
    ASSERT_TRUE((LuaParams<EntityArg, int>::Parse(state, entity, n)));
    EXPECT_EQ(entity, FakeEntity(1));
    lua_settop(state, 0);
    // Object 2 is well formed but FakeLookup has no entity for it, which gives a message of its
    // own, apart from the wrong type below.
    PushObject(2);
    lua_pushinteger(state, 1);
    EXPECT_STREQ((LuaParams<EntityArg, int>::Parse(state, entity, n).message),
                 "\narg 1 - the object given has no entity.");
    // An entity argument does not take false as "none", as an Object argument does.
    Args("false, 1");
    EXPECT_STREQ((LuaParams<EntityArg, int>::Parse(state, entity, n).message),
                 "\narg 1 - 'string or object' expected, got 'boolean'.");
}

TEST_F(LuaParamsTest, MapsOfNumbers) {
    std::map<std::string, int32_t> names;
    Args("{ a = 1, b = '0x10', [3] = 4 }");
    ASSERT_EQ(ReadStringIntMap(state, names), nullptr);
    // Number keys become their text, so [3] is stored under "3", and numeric strings are converted
    // as values: '0x10' gives 16.
    EXPECT_EQ(names, (std::map<std::string, int32_t>{{"a", 1}, {"b", 16}, {"3", 4}}));
    Args("{ a = {} }");
    EXPECT_STREQ(ReadStringIntMap(state, names), "\narg 1 - 'map<string, int>' expected, got 'table'.");

    std::map<int32_t, int32_t> numbers;
    Args("1, { [2] = 3, ['4'] = '5' }");
    ASSERT_EQ(ReadIntIntMap(state, 2, numbers), nullptr);
    EXPECT_EQ(numbers, (std::map<int32_t, int32_t>{{2, 3}, {4, 5}}));
    Args("1, { x = 3 }");
    EXPECT_STREQ(ReadIntIntMap(state, 2, numbers), "\narg 2 - 'map<int, int>' expected, got 'table'.");
    // The failed read left only the two arguments on the stack, with no key or value remaining
    // from the table walk.
    EXPECT_EQ(lua_gettop(state), 2);
}

TEST_F(LuaParamsTest, ResultHelpers) {
    lua_settop(state, 0);
    // The return value is the number of values pushed, so a binding can return the call directly.
    EXPECT_EQ(PushBoxCoords(state, 1, 2, 3, 4, 5, 6), 1);
    const QAR::Box* box = ToBox(state, 1);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->max, (QAR::Point{4, 5, 6}));

    PushStringVector(state, {"a", nullptr, "c"});
    lua_rawgeti(state, -1, 2);
    // A null string leaves nil at its index and the later ones keep their places: "c" is still at
    // 3.
    EXPECT_TRUE(lua_isnil(state, -1));
    lua_rawgeti(state, -2, 3);
    EXPECT_STREQ(lua_tostring(state, -1), "c");

    lua_settop(state, 0);
    CreateObjList(state, {FakeObject(0), nullptr, FakeObject(2)});
    ASSERT_EQ(lua_gettop(state), 2);  // the class table below the list
    lua_getfield(state, 2, "userdatatype__");
    EXPECT_STREQ(lua_tostring(state, -1), "objlist");
    lua_pop(state, 1);
    // Null objects are left out instead of leaving a hole, so three inputs give a length of 2.
    EXPECT_EQ(lua_objlen(state, 2), 2u);
    std::vector<GameObject*> back;
    // Pops the list into slot 1, over the class table, so that it can be read back as argument 1.
    lua_replace(state, 1);
    ASSERT_EQ(CheckArgObjList(state, 1, back), nullptr);
    EXPECT_EQ(back, (std::vector<GameObject*>{FakeObject(0), FakeObject(2)}));

    // A failing objlist:new gives nil, never the class table.
    lua_settop(state, 0);
    ASSERT_EQ(state.Run("function objlist:new() error('broken') end"), "");
    CreateObjList(state, {FakeObject(0)});
    // The stack has the same shape as after a success, so callers find their result on top either
    // way.
    ASSERT_EQ(lua_gettop(state), 2);
    EXPECT_TRUE(lua_isnil(state, 2));

    lua_settop(state, 0);
    SetLuaConst(state, "Answer", 42);
    // Adding a constant keeps those already in the const table: InvalidZ is still there next to
    // Answer.
    ASSERT_EQ(state.Run("return const.Answer, const.InvalidZ"), "");
    EXPECT_EQ(lua_tonumber(state, 1), 42);
    EXPECT_EQ(lua_tonumber(state, 2), QAR::NoZ);
}

}  // namespace
