// The renderer's script reader over the main state: paths of keys passed as values, conversions
// with defaults, keys of table entries, and running files and chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ScriptSessionSupport.h"
#include "VYK/Script/luaScriptReader.h"

using ZQ::ScriptPath;

namespace {

// Reads script globals through a reader that is never handed a state: it works on the main one,
// which the base SetUp creates. The fixture's script plants the globals, the tests read them by
// paths of keys with a fallback value, and several tests end by requiring an empty Lua stack,
// since a read must remove whatever it pushed. The last test has no fixture and shows what the
// reader answers when there is no main state.
class ScriptReaderTest : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        // The odd key would set Pwned if it were ever pasted into script text, sssb is a string so
        // that a float read has to convert it, and Trap raises an error for any key it lacks.
        Run("Pwned = false "
            "ShadowBias = { default = { sssb = '0.25', faces = 'Front', count = 7, on = true },"
            "               [\"x') Pwned = true ('\"] = { sssb = 3 }, [5] = { five = 'v' }, plain = 1 } "
            "Trap = setmetatable({}, { __index = function() error('no such key') end })");
    }
    VYK::LuaScriptReader reader;
};

TEST_F(ScriptReaderTest, ValuesAreReadAlongPathsOfKeys) {
    EXPECT_FLOAT_EQ(reader.ReadFloat({"ShadowBias", "default", "sssb"}, 9), 0.25f);
    EXPECT_EQ(reader.ReadInt({"ShadowBias", "default", "count"}, 9), 7);
    EXPECT_EQ(reader.ReadString({"ShadowBias", "default", "faces"}, "none"), "Front");
    EXPECT_TRUE(reader.ReadBool({"ShadowBias", "default", "on"}, false));
    // The 5 is passed as a number because Lua keeps t[5] and t['5'] apart.
    EXPECT_EQ(reader.ReadString({"ShadowBias", 5, "five"}, ""), "v");
    EXPECT_TRUE(reader.IsTable({"ShadowBias", "default"}));
    EXPECT_FALSE(reader.IsTable({"ShadowBias", "plain"}));
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(ScriptReaderTest, MissingOrUnfitValuesGiveTheDefault) {
    struct Case {
        ScriptPath path;
    };
    // In order: a nil first step, a nil in the middle, indexing a number, a path ending at a
    // table, an error raised by __index, and an empty path.
    const Case cases[] = {{{"Nowhere", "a", "b"}},        {{"ShadowBias", "missing", "sssb"}},
                          {{"ShadowBias", "plain", "x"}}, {{"ShadowBias", "default"}},
                          {{"Trap", "x"}},                {{}}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(reader.ReadFloat(c.path, 1.5f), 1.5f);
        EXPECT_EQ(reader.ReadInt(c.path, -4), -4);
        EXPECT_EQ(reader.ReadString(c.path, "dflt"), "dflt");
        EXPECT_TRUE(reader.ReadBool(c.path, true));
    }
    EXPECT_EQ(lua_gettop(L), 0);
}

// A key is never code: quotes and statements in it are looked up as they are.
TEST_F(ScriptReaderTest, AKeyWithQuotesIsReadLiterally) {
    EXPECT_FLOAT_EQ(reader.ReadFloat({"ShadowBias", "x') Pwned = true ('", "sssb"}, 0), 3.0f);
    // Dots do not split a key here: "default.sssb" is looked up as one name, is not found, and the
    // fallback 2 comes back.
    EXPECT_FLOAT_EQ(reader.ReadFloat({"ShadowBias", "default.sssb", "x"}, 2), 2.0f);
    EXPECT_EQ(Eval("return tostring(Pwned)"), "false");
}

TEST_F(ScriptReaderTest, TableKeysAreListedForTableValuesOnly) {
    std::vector<std::string> keys;
    ASSERT_TRUE(reader.ListTableKeys({"ShadowBias"}, keys));
    // Lua gives no fixed order for table keys, so they are sorted before comparing. The numeric
    // key 5 arrives as text, and plain is left out because its value is a number.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"5", "default", "x') Pwned = true ('"}));
    // The leftover entry proves that a failed listing empties the vector.
    keys.assign(1, "stale");
    EXPECT_FALSE(reader.ListTableKeys({"ShadowBias", "plain"}, keys));
    EXPECT_TRUE(keys.empty());
    EXPECT_FALSE(reader.ListTableKeys({"Missing"}, keys));
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(ScriptReaderTest, FilesAndChunksRunOnTheMainState) {
    // The chunk returns two values on purpose; the stack check at the end fails if RunFile leaves
    // them there.
    root.fs->files["data/set.lua"] = "FromFile = 4 return 1, 2";
    EXPECT_TRUE(reader.RunFile("data/set.lua"));
    EXPECT_EQ(reader.ReadInt({"FromFile"}, 0), 4);
    EXPECT_FALSE(reader.RunFile("data/none.lua"));
    EXPECT_TRUE(reader.RunCode("FromCode = 'yes'"));
    EXPECT_EQ(reader.ReadString({"FromCode"}, ""), "yes");
    EXPECT_FALSE(reader.RunCode("this is not code"));
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST(ScriptReaderWithoutState, EverythingGivesTheDefault) {
    VYK::LuaScriptReader reader;
    std::vector<std::string> keys;
    EXPECT_FALSE(reader.RunCode("x = 1"));
    EXPECT_FALSE(reader.RunFile("a.lua"));
    EXPECT_EQ(reader.ReadInt({"x"}, 3), 3);
    EXPECT_FALSE(reader.ListTableKeys({"x"}, keys));
}

}  // namespace
