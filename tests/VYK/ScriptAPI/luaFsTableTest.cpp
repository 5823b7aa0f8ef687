// The script table fs: packs mounted and unmounted by scripts, and wrong argument lists.
#include "appTestSupport.h"

#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lua.h"

namespace {

using AppTest::BootFixture;
using AppTest::PackBytes;
using AppTest::ReadRoot;

using Boot = BootFixture;

TEST_F(Boot, ScriptsMountAndUnmountPacks) {
    game.Write("extra.zpk", PackBytes({{"m.txt", "mounted"}}));
    game.Write("Sub/Other.ZPK", PackBytes({{"o.txt", "other"}}));
    game.Write("broken.zpk", "not a pack");
    BootInit();
    lua_State* L = VYK::GetMainLuaState();
    ASSERT_NE(L, nullptr);
    auto eval = [](const char* expression) {
        std::string out;
        return VYK::LuaEvalString(out, "<failed>", "return %s", expression);
    };

    EXPECT_EQ(eval("select(2, fs.Mount('extra.zpk', 'disk'))"), "Unknown mode");
    EXPECT_EQ(eval("tostring(fs.Mount('extra.zpk', 'disk'))"), "false");
    EXPECT_EQ(eval("select(2, fs.Mount('missing.zpk', 'mem'))"), "Path Not Found");
    EXPECT_EQ(eval("select(2, fs.Mount('broken.zpk', 'mem'))"), "Block Error");
    EXPECT_EQ(ReadRoot("m.txt"), "<missing>");

    EXPECT_EQ(eval("tostring(fs.Mount('extra.zpk', 'mem'))"), "true");
    EXPECT_EQ(eval("tostring(fs.Mount('Sub/Other.ZPK', 'dtm-mem'))"), "true");
    EXPECT_EQ(ReadRoot("m.txt"), "mounted");
    EXPECT_EQ(ReadRoot("o.txt"), "other");

    // A name never mounted changes nothing; names compare in lower case.
    ASSERT_TRUE(VYK::RunLuaCode("fs.Unmount('nothing.zpk')", L));
    EXPECT_EQ(ReadRoot("m.txt"), "mounted");
    ASSERT_TRUE(VYK::RunLuaCode("fs.Unmount('sub/other.zpk')", L));
    EXPECT_EQ(ReadRoot("o.txt"), "<missing>");

    // Two records of one name: each call removes one.
    EXPECT_EQ(eval("tostring(fs.Mount('extra.zpk', 'mem'))"), "true");
    ASSERT_TRUE(VYK::RunLuaCode("fs.Unmount('EXTRA.zpk')", L));
    EXPECT_EQ(ReadRoot("m.txt"), "mounted");
    ASSERT_TRUE(VYK::RunLuaCode("fs.Unmount('extra.zpk')", L));
    EXPECT_EQ(ReadRoot("m.txt"), "<missing>");

    // Three packs of one name, mounted in turn from a file that changes between them: the newest
    // serves, and each unmount removes the earliest still mounted, so the newest serves to the end.
    for (const char* text : {"first", "second", "third"}) {
        game.Write("extra.zpk", PackBytes({{"m.txt", text}}));
        EXPECT_EQ(eval("tostring(fs.Mount('extra.zpk', 'mem'))"), "true");
    }
    EXPECT_EQ(ReadRoot("m.txt"), "third");
    ASSERT_TRUE(VYK::RunLuaCode("fs.Unmount('extra.zpk')", L));
    ASSERT_TRUE(VYK::RunLuaCode("fs.Unmount('extra.zpk')", L));
    EXPECT_EQ(ReadRoot("m.txt"), "third");
    ASSERT_TRUE(VYK::RunLuaCode("fs.Unmount('extra.zpk')", L));
    EXPECT_EQ(ReadRoot("m.txt"), "<missing>");
    game.Write("extra.zpk", PackBytes({{"m.txt", "mounted"}}));

    // A wrong argument list is reported and gives no result.
    EXPECT_EQ(eval("tostring(select('#', fs.Mount('extra.zpk')))"), "0");
    EXPECT_EQ(eval("tostring(select('#', fs.Mount('extra.zpk', 2)))"), "0");
    EXPECT_EQ(eval("tostring(select('#', fs.Unmount()))"), "0");
    EXPECT_EQ(ReadRoot("m.txt"), "<missing>");
}

TEST_F(Boot, WrongArgumentListsAreReportedWithTheParserMessages) {
    struct Case {
        const char* call;
        const char* message;
    };
    const Case cases[] = {
        {"fs.Mount('extra.zpk')", "Invalid number of arguments - 2 expected, got 1"},
        {"fs.Mount('extra.zpk', 'mem', 1)", "Invalid number of arguments - 2 expected, got 3"},
        {"fs.Mount(7, 'mem')", "\narg 1 - 'string' expected, got 'number'."},
        {"fs.Mount('extra.zpk', nil)", "\narg 2 - 'string' expected, got 'nil'."},
        {"fs.Unmount()", "Invalid number of arguments - 1 expected, got 0"},
        {"fs.Unmount({})", "\narg 1 - 'string' expected, got 'table'."},
    };
    game.Write("extra.zpk", PackBytes({{"m.txt", "mounted"}}));
    BootInit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        std::string count;
        const std::string expression = std::string("tostring(select('#', ") + c.call + "))";
        EXPECT_EQ(VYK::LuaEvalString(count, "<failed>", "return %s", expression.c_str()), "0");
    }
    // Nothing was mounted by the refused calls.
    EXPECT_EQ(ReadRoot("m.txt"), "<missing>");
    const std::string log = Log();
    for (const Case& c : cases) EXPECT_NE(log.find(c.message), std::string::npos) << c.call << "\n" << log;
}

}  // namespace
