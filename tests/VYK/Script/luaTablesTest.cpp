// Script table readers: dotted paths, the two filters, value reading and the stack discipline.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "QAR/crError.h"
#include "ScriptTestState.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaTables.h"

using namespace VYK;

namespace {

// Opens enumerators over script tables by dotted path or from the value on top of the stack, walks
// them and reads their keys and values. One enumerator kind stops only at plain values, the other
// only at sub-tables. An open enumerator works on the caller's Lua stack, so it has to be released
// before the stack height is compared, and nested ones are released innermost first. A marker
// value placed below everything shows whether the stack came back as it was.
class LuaTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(state.Run("Count = 3 "
                            "TerrainTextures = { terrains = { { diffuse = 'sand', size = '0x1F' },"
                            "                                 { diffuse = 'rock', size = 12, extra = {} } },"
                            "                    x2 = { name = 'field' } } "
                            "Shadows = { near = 1, far = 'abc', sub = { a = 1 } } "
                            "Nested = { a = {}, b = {} }"),
                  "");
        // Clearing first puts the marker at index 1, so a later height of 1 means that just the
        // marker is left.
        lua_settop(state, 0);
        lua_pushinteger(state, 99);  // something of the caller's below
    }

    // key=value pairs of a value enumerator, walked to the end.
    std::set<std::string> Walk(CBaseTableEnum& e) {
        // A set, because lua_next visits keys in no promised order.
        std::set<std::string> entries;
        for (; e.IsValid(); e.Next()) entries.insert(std::string(TableEnumGetKey(e)) + "=" + TableEnumGetString(e));
        return entries;
    }

    ScriptTest::State state;
};

TEST_F(LuaTablesTest, DottedPathsIndexFieldsAndArrayElements) {
    {
        // The inner scope destroys the enumerator before the height check that follows it.
        QAR::RCPtr<CValueEnum> e;
        ASSERT_EQ(OpenValueEnum(e, state, "TerrainTextures.terrains.%d", 2), nullptr);
        // The second element also has extra = {}, which the value filter passes over.
        EXPECT_EQ(Walk(*e), (std::set<std::string>{"diffuse=rock", "size=12"}));
        EXPECT_FALSE(e->Next());
    }
    EXPECT_EQ(lua_gettop(state), 1);
    {
        QAR::RCPtr<CValueEnum> e;
        ASSERT_EQ(OpenValueEnum(e, state, "TerrainTextures.x2"), nullptr);
        EXPECT_EQ(Walk(*e), (std::set<std::string>{"name=field"}));
    }
    EXPECT_EQ(lua_gettop(state), 1);
}

TEST_F(LuaTablesTest, FailedOpensLeaveTheStackAndNameTheCategory) {
    // A number, a missing global, an index past the two terrains, a number reached through a
    // table, and an empty path: none ends at a table.
    const char* const paths[] = {"Count", "Missing", "TerrainTextures.terrains.7", "Shadows.near", ""};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        QAR::RCPtr<CTableEnum> e;
        // The path goes in through "%s" because the argument is a format string; a percent sign in
        // a path would otherwise be taken as a conversion.
        EXPECT_EQ(OpenTableEnum(e, state, "%s", path), LuaTableReaderError);
        EXPECT_FALSE(e);
        EXPECT_EQ(lua_gettop(state), 1);
        EXPECT_STREQ(QAR::FindThreadErrorSlot(), "Lua Table Reader Error -> no other information available");
    }
    QAR::RCPtr<CValueEnum> e;
    const std::string longPath(300, 'a');
    EXPECT_EQ(OpenValueEnum(e, state, "%s", longPath.c_str()), LuaTableReaderError);
    EXPECT_EQ(OpenValueEnumOnStack(e, state), LuaTableReaderError);  // a number on top
    EXPECT_EQ(lua_gettop(state), 1);
}

TEST_F(LuaTablesTest, FiltersSkipOtherKindsAndEnumeratorsNest) {
    {
        QAR::RCPtr<CValueEnum> values;
        ASSERT_EQ(OpenValueEnum(values, state, "Nested"), nullptr);
        // Nested holds only sub-tables. The open succeeds and the walk is over at once, which
        // differs from a failed open.
        EXPECT_FALSE(values->IsValid());
    }
    {
        QAR::RCPtr<CTableEnum> terrains;
        ASSERT_EQ(OpenTableEnum(terrains, state, "TerrainTextures.terrains"), nullptr);
        std::set<std::string> seen;
        for (; terrains->IsValid(); terrains->Next()) {
            const int top = lua_gettop(state);
            QAR::RCPtr<CValueEnum> inner;
            // Opens the terrain table that the outer enumerator currently has on top of the stack.
            ASSERT_EQ(OpenValueEnumOnStack(inner, state), nullptr);
            for (; inner->IsValid(); inner->Next())
                if (std::string(TableEnumGetKey(*inner)) == "diffuse")
                    seen.insert(std::string(TableEnumGetKey(*terrains)) + ":" + TableEnumGetString(*inner));
            // Both enumerators share one stack, so the inner one has to go before the outer one
            // moves to its next key.
            inner.Reset();
            EXPECT_EQ(lua_gettop(state), top);
        }
        EXPECT_EQ(seen, (std::set<std::string>{"1:sand", "2:rock"}));
    }
    EXPECT_EQ(lua_gettop(state), 1);
}

TEST_F(LuaTablesTest, ValuesReadAsIntegers) {
    QAR::RCPtr<CValueEnum> e;
    ASSERT_EQ(OpenValueEnum(e, state, "TerrainTextures.terrains.1"), nullptr);
    for (; e->IsValid(); e->Next()) {
        // Starting at -1 shows that a failed read writes 0 instead of leaving the variable alone.
        // For size, '0x1F' gives 1 * 16 + 15 = 31.
        int32_t value = -1;
        if (std::string(TableEnumGetKey(*e)) == "size") {
            EXPECT_EQ(TableEnumGetInt(*e, value), nullptr);
            EXPECT_EQ(value, 31);
        } else {
            EXPECT_EQ(TableEnumGetInt(*e, value), LuaTableReaderError);  // "sand"
            EXPECT_EQ(value, 0);
        }
    }
    ASSERT_EQ(OpenValueEnum(e, state, "Shadows"), nullptr);
    int reads = 0;
    for (; e->IsValid(); e->Next(), ++reads) {
        int32_t value = 0;
        const bool isFar = std::string(TableEnumGetKey(*e)) == "far";
        EXPECT_EQ(TableEnumGetInt(*e, value), isFar ? LuaTableReaderError : nullptr);
        EXPECT_EQ(value, isFar ? 0 : 1);
    }
    EXPECT_EQ(reads, 2);  // the sub-table is skipped and the failed read did not end the walk
}

// The result tells whether more text follows, not whether a segment was found: the last one, "d",
// is delivered together with false. A loop must therefore use the segment before it tests the
// result. Two dots in a row yield an empty segment.
TEST(LuaTablesPath, SegmentsSplitAtDots) {
    char segment[256];
    const char* cursor = "a.bc..d";
    EXPECT_TRUE(NextDottedName(cursor, segment));
    EXPECT_STREQ(segment, "a");
    EXPECT_TRUE(NextDottedName(cursor, segment));
    EXPECT_STREQ(segment, "bc");
    EXPECT_TRUE(NextDottedName(cursor, segment));
    EXPECT_STREQ(segment, "");
    EXPECT_FALSE(NextDottedName(cursor, segment));
    EXPECT_STREQ(segment, "d");
}

}  // namespace
