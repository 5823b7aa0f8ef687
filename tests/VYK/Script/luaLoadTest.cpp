// Host script loading, the require searcher, utf8, table.foreachv, printerror and assert.
#include "ScriptSessionSupport.h"

#include "QAR/crCrash.h"
#include "QAR/fsCompressed.h"
#include "QAR/fsNative.h"
#include "QAR/fsPack.h"
#include "QAR/fsPool.h"
#include "QAR/memBlock.h"
#include "VYK/Script/luaLoad.h"
#include "support/TempDir.h"

using ScriptTest::HostState;
using TextList = std::vector<std::string>;

namespace {

// lua_dump hands over the chunk in pieces, so each call appends to the string behind ud. The
// explicit size keeps zero bytes, which binary chunks contain, and returning 0 tells lua_dump to
// go on; any other value would end the dump early.
int Writer(lua_State*, const void* p, size_t size, void* ud) {
    static_cast<std::string*>(ud)->append(static_cast<const char*>(p), size);
    return 0;
}

// The precompiled form of a snippet.
std::string Precompile(lua_State* L, const char* code) {
    std::string bytes;
    // The leading '=' makes Lua use the rest of the chunk name as it stands, without a [string
    // "..."] wrapper.
    EXPECT_EQ(luaL_loadbuffer(L, code, strlen(code), "=precompiled"), 0);
    // lua_dump works on the function at the top of the stack and leaves it there, hence the pop
    // that follows.
    lua_dump(L, Writer, &bytes);
    lua_pop(L, 1);
    return bytes;
}

// The dialog provider in the assert test is a lambda without captures, so it reports its calls and
// the last text through these two globals.
int g_assertDialogs = 0;
std::string g_assertText;

}  // namespace

TEST_F(HostState, LoadfileSkipsTheByteOrderMarkAndNamesTheChunkLowerCase) {
    root.fs->files["data/bom.lua"] = "\xEF\xBB\xBFreturn 5";
    root.fs->files["data/err.lua"] = "\xEF\xBB\xBF\nerror('here')";
    EXPECT_EQ(VYK::LuaEvalInt(0, "return loadfile('Data/BOM.lua')()"), 5);
    Run("local ok, e = pcall(dofile, 'DATA/Err.lua') Message = e");
    EXPECT_EQ(Eval("return Message"), "data/err.lua:2: here");
    // A file of nothing but the mark is an empty chunk.
    root.fs->files["data/mark.lua"] = "\xEF\xBB\xBF";
    EXPECT_EQ(Eval("return type(loadfile('data/mark.lua'))"), "function");
}

TEST_F(HostState, LoadfileFailuresAndArgumentErrors) {
    // tostring(f) puts the nil result and the message into one string, so a single comparison
    // covers both.
    Run("local f, e = loadfile('Data/Missing.lua') Missing = tostring(f) .. '|' .. e");
    EXPECT_EQ(Eval("return Missing"), "nil|cannot read data/missing.lua: File Not Found");
    root.fs->files["data/syntax.lua"] = "x = = 1";
    Run("local f, e = loadfile('data/syntax.lua') Syntax = e");
    // rfind with position 0 can match only at the start, so this is a prefix test. The wording of
    // the syntax error after the position is left open.
    EXPECT_EQ(Eval("return Syntax").rfind("data/syntax.lua:1:", 0), 0u);
    // dofile raises the same text that loadfile returns as its second result, with no script
    // position added in front.
    Run("local ok, e = pcall(dofile, 'Data/Missing.lua') Raised = e");
    EXPECT_EQ(Eval("return Raised"), "cannot read data/missing.lua: File Not Found");

    // Wrong calls are reported, not raised, and give no results.
    ClearLines();
    // select('#', ...) counts results, which tells "no results" (0) from a single nil (1).
    Run("Count = select('#', loadfile('a', 'b')) Count2 = select('#', dofile(5))");
    EXPECT_EQ(VYK::LuaEvalInt(-1, "return Count"), 0);
    EXPECT_EQ(VYK::LuaEvalInt(-1, "return Count2"), 0);
    const TextList lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("Invalid number of arguments - 1 expected, got 2"), std::string::npos) << lines[0];
    bool typed = false;
    // The type error belongs to the second call and its index among the lines is not fixed, so all
    // of them are searched. The "\n" in the pattern means the text sits inside a multi-line entry,
    // not at its start.
    for (const std::string& line : lines) typed |= line.find("\narg 1 - 'string' expected, got 'number'.") != std::string::npos;
    EXPECT_TRUE(typed);
}

TEST_F(HostState, DofileReturnsEveryResultAndPcDofileIsTheSame) {
    root.fs->files["data/three.lua"] = "return 1, 2, 3";
    EXPECT_EQ(VYK::LuaEvalInt(0, "return select('#', dofile('data/three.lua'))"), 3);
    EXPECT_EQ(VYK::LuaEvalInt(0, "return select('#', pc_dofile('data/three.lua'))"), 3);
    // Lua compares functions by identity, so this proves that both names hold one function, not
    // two that behave alike.
    EXPECT_EQ(Eval("return tostring(dofile == pc_dofile)"), "true");
}

TEST_F(HostState, ModuleSearcherListsEveryMissAndLoadsWhatItFinds) {
    // The searcher is entry 2 of package.loaders with the package table as its environment.
    Run("package.path = 'Data/?.lua;;Other/?.lua' Miss = package.loaders[2]('a.b')");
    EXPECT_EQ(Eval("return Miss"), "\n\tno file 'Data/a/b.lua'\n\tno file 'Other/a/b.lua'");

    // (the memory file system is case-sensitive, the engine's are not)
    root.fs->files["other/a/b.lua"] = "return 'module b'";
    Run("package.path = 'data/?.lua;other/?.lua'");
    // The searcher returns the loaded chunk without running it, and the trailing () runs it.
    // 'data/a/b.lua' does not exist, so the hit comes from the second template.
    Run("Found = package.loaders[2]('a.b')()");
    EXPECT_EQ(Eval("return Found"), "module b");
    // The same through require.
    Run("package.path = 'data/?.lua;other/?.lua' Required = require('a.b')");
    EXPECT_EQ(Eval("return Required"), "module b");

    root.fs->files["data/bad.lua"] = "x = = 1";
    // A file that is found but does not compile raises an error. It is not treated as a miss, so
    // the search does not go on to 'other/bad.lua'.
    Run("local ok, e = pcall(package.loaders[2], 'bad') Bad = e");
    EXPECT_EQ(Eval("return Bad").rfind("error loading module 'bad' from file 'data/bad.lua':\n\tdata/bad.lua:1:", 0), 0u)
        << Eval("return Bad");

    // Lua would convert the number 5 to a string on request, so this checks that the searcher
    // tests the type itself. The path stays a number until it is set again below.
    Run("package.path = 5 local ok, e = pcall(package.loaders[2], 'x') NotString = e");
    EXPECT_EQ(Eval("return NotString"), "'package.path' must be a string");

    // It takes the module name alone: another count is reported and gives nothing, while require
    // (which passes the name alone) still finds the module.
    Run("package.path = 'data/?.lua;other/?.lua'");
    for (const char* call : {"package.loaders[2]('a.b', 'extra')", "package.loaders[2]()"}) {
        ClearLines();
        Run((std::string("Count = select('#', ") + call + ")").c_str());
        EXPECT_EQ(VYK::LuaEvalInt(-1, "return Count"), 0) << call;
        const TextList lines = Lines();
        ASSERT_FALSE(lines.empty()) << call;
        EXPECT_NE(lines[0].find("Invalid number of arguments - 1 expected, got "), std::string::npos) << lines[0];
    }
    // The earlier require cached its result in package.loaded. Without clearing that entry,
    // require would return the cached value and never reach the searcher.
    Run("package.loaded['a.b'] = nil Again = require('a.b')");
    EXPECT_EQ(Eval("return Again"), "module b");
}

// The loader reads a script whole, so a declared size is checked before anything is read: a pack
// whose compressed scripts claim almost 4 GiB, or just over the bound, over pages never written
// (zeros by the format) has them refused; a small script of the same pack loads.
TEST_F(HostState, ScriptFilesAboveTheSizeBoundAreRefused) {
    QAR::RCPtr<QAR::CMemBlock> container = QAR::CreateMemBlock(0x10000);
    QAR::RCPtr<QAR::IPool> pool;
    ASSERT_EQ(QAR::CreateBlockPool(pool, container.Get()), nullptr);
    QAR::RCPtr<QAR::IFileSystem> pack;
    ASSERT_EQ(QAR::CreatePackFS(pack, pool.Get()), nullptr);
    ASSERT_EQ(pack->CreateDirectory("data"), nullptr);
    // 0xF0000000 is 3.75 GiB, the second size is one byte over the limit, and 9 is the exact
    // length of "return 13", so the last file is complete.
    const std::pair<const char*, uint32_t> files[] = {
        {"data/huge.lua", 0xF0000000u}, {"data/bound.lua", VYK::kMaxScriptFileSize + 1}, {"data/fine.lua", 9}};
    for (const auto& [path, size] : files) {
        QAR::RCPtr<QAR::IBlock> stored, coded;
        ASSERT_EQ(pack->Open(stored, path, QAR::OpenRead | QAR::OpenNewFile), nullptr);
        ASSERT_EQ(QAR::CreateZlibBlock(coded, stored.Get()), nullptr);
        // Declaring the size first and then writing only 9 bytes leaves the rest of the two large
        // files as pages that were never written.
        ASSERT_EQ(coded->SetSize(size), nullptr);
        ASSERT_EQ(coded->Write(0, "return 13", 9), nullptr);
        ASSERT_EQ(coded->Flush(), nullptr);
    }
    // The whole pack must stay below 1 MiB although its files claim gigabytes. This confirms that
    // the declared sizes cost no storage.
    ASSERT_LT(container->GetSize(), 1u << 20);
    QAR::RCPtr<QAR::IBlockDecompressFS> decoding;
    ASSERT_EQ(QAR::CreateBlockDecompressFS(decoding, pack), nullptr);
    // The decoders are registered before the file system becomes the root, so the scripts below
    // are opened through them.
    QAR::RegisterStandardDecoders(decoding.Get());
    QAR::SetRootFS(decoding);
    Run("local f, e = loadfile('data/huge.lua') Huge = e f, e = loadfile('data/bound.lua') Bound = e");
    EXPECT_EQ(Eval("return Huge"), "cannot read data/huge.lua: script file larger than 64 MiB");
    EXPECT_EQ(Eval("return Bound"), "cannot read data/bound.lua: script file larger than 64 MiB");
    EXPECT_EQ(VYK::LuaEvalInt(0, "return dofile('data/fine.lua')"), 13);
}

TEST_F(HostState, PrecompiledChunksLoadFromPacksOnly) {
    // The chunk is compiled in the same state that later loads it, so its binary header matches.
    const std::string chunk = Precompile(L, "return 11");
    // The memory file system stands for a pack: its files have no path on disk.
    root.fs->files["data/packed.lua"] = chunk;
    EXPECT_EQ(VYK::LuaEvalInt(0, "return dofile('data/packed.lua')"), 11);

    // A folder on disk is refused, by the loaders and by RunLuaFile.
    TestSupport::TempDir dir;
    dir.Write("data/disk.lua", chunk);
    dir.Write("data/text.lua", "return 12");
    QAR::RCPtr<QAR::IFileSystem> native;
    ASSERT_EQ(QAR::CreateNativeFS(native, dir.Path().c_str()), nullptr);
    // From here on names resolve in the temporary folder and no longer in the memory file system.
    // The text script is run first to show that the folder itself works and that only the
    // precompiled form is refused.
    QAR::SetRootFS(native);
    EXPECT_EQ(VYK::LuaEvalInt(0, "return dofile('data/text.lua')"), 12);
    Run("local f, e = loadfile('data/disk.lua') Refused = e");
    EXPECT_EQ(Eval("return Refused"), "cannot read data/disk.lua: precompiled chunks load only from packs");
    // RunLuaFile must leave the Lua stack as it found it even when it refuses a file, so the
    // height is compared before and after.
    const int top = lua_gettop(L);
    EXPECT_FALSE(VYK::RunLuaFile("data/disk.lua", true));
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(Lines().back(), "data/disk.lua: precompiled chunks load only from packs");
}

TEST_F(HostState, Utf8CountsCharactersAndStaysInsideTheText) {
    // The word has five characters in six bytes: C3 AF is one character, U+00EF, which is 239 in
    // decimal.
    Run("W = 'na\xC3\xAFve'");
    struct Case {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"return tostring(utf8.len(W))", "5"},
        {"return utf8.sub(W, 3, 3)", "\xC3\xAF"},
        {"return utf8.sub(W, -2)", "ve"},
        {"return utf8.sub(W, 2)", "a\xC3\xAFve"},
        {"return utf8.sub(W, 0, 100)", "na\xC3\xAFve"},
        {"return utf8.sub(W, -100, 2)", "na"},
        {"return utf8.sub(W, 4, 3)", ""},
        {"return utf8.sub(W, 6)", ""},
        {"return tostring(utf8.byte(W, 2))", "239"},
        {"return tostring(utf8.byte(W, 0))", "110"},
        {"return tostring(utf8.byte(W, 5))", "0"},
        {"return tostring(utf8.byte(W, -1))", "0"},
        {"return tostring(utf8.byte('\xE2\x82\xAC', 0))", "8364"},
        {"return tostring(utf8.len(''))", "0"},
    };
    // utf8.sub counts from 1 and utf8.byte from 0, so the same character is sub(W, 3, 3) and
    // byte(W, 2). Ranges are clamped to the text, as with (0, 100) and (-100, 2), and a byte index
    // outside it gives 0. E2 82 AC decodes to 2 * 4096 + 2 * 64 + 44 = 8364.
    for (const Case& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;

    ClearLines();
    // After a reported argument error each gives the one number 0.
    Run("local function Each(...) return select('#', ...) .. ':' .. tostring((...)) end "
        "R = Each(utf8.len(W, 1)) .. ' ' .. Each(utf8.sub(W)) .. ' ' .. Each(utf8.byte(W, 'x'))");
    // Each part reads count:first value, so "1:0" means exactly one result, the number 0, even for
    // utf8.sub, which otherwise returns text.
    EXPECT_EQ(Eval("return R"), "1:0 1:0 1:0");
    const TextList lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("Invalid number of arguments - 1 expected, got 2"), std::string::npos);
}

TEST_F(HostState, ForeachvStopsAtTheFirstResult) {
    // The callback gets the value alone, without its index. Its first call returns nothing and the
    // loop goes on; the second returns 20, which ends the loop and becomes the result, so the
    // third element is never visited and Calls stays at 2.
    Run("Calls = 0 Found = table.foreachv({10, 20, 30}, function(v) Calls = Calls + 1 if v == 20 then return v end end)");
    EXPECT_EQ(VYK::LuaEvalInt(0, "return Found"), 20);
    EXPECT_EQ(VYK::LuaEvalInt(0, "return Calls"), 2);
    EXPECT_EQ(VYK::LuaEvalInt(0, "return select('#', table.foreachv({1, 2}, function() end))"), 0);
    // Called through pcall, the function has no name that Lua can find, hence the '?' in the
    // message.
    Run("local ok, e = pcall(table.foreachv, {}, 5) Err = e");
    EXPECT_EQ(Eval("return Err"), "bad argument #2 to '?' (function expected, got number)");
}

TEST_F(HostState, PrinterrorReportsWithItsDefaults) {
    ClearLines();
    Run("printerror()");
    TextList lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[string \"printerror()\"](1): -- no error message given --");

    ClearLines();
    root.fs->files["data/p.lua"] = "function Outer()\n  Inner()\nend\nfunction Inner()\n  printerror(42, '2')\nend\n";
    Run("dofile('data/p.lua') Outer()");
    lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "data/p.lua(2): function 'Inner' - 42");
}

TEST_F(HostState, AssertDumpsTheStackAndOffersItsDialog) {
    g_assertDialogs = 0;
    // The file name and text are copied into a std::string, so the later comparison does not
    // depend on the pointers staying valid after the call.
    VYK::SetLuaAssertDialogProvider([](const char* file, int line, const char* text) {
        ++g_assertDialogs;
        g_assertText = std::string(file) + "(" + std::to_string(line) + "): " + text;
        return false;
    });
    // On success this assert returns nothing, whereas the standard Lua function returns all its
    // arguments.
    EXPECT_EQ(VYK::LuaEvalInt(-1, "return select('#', assert(true, 'x'))"), 0);

    root.fs->files["data/a.lua"] = "function Check()\n  assert(false, 'broken')\nend\n";
    Run("dofile('data/a.lua')");
    ClearLines();
    Run("Check()");
    const TextList expected = {
        "Assert failed",
        "broken",
        "......... Dumping stack .........",
        "data/a.lua(2)   <--- Assertion failed here",
        "[string \"Check()\"](1)",
        "........ End of stack dump .......",
    };
    // The whole list is compared, so an extra line fails the test too. The stack runs from the
    // innermost call outwards: the assert inside Check, then the chunk that called Check.
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(g_assertDialogs, 0);

    VYK::SetLuaDeveloperMode(true);
    // The dialog text comes from this global script function, called with the file and line of the
    // failed assert. Its result follows the "data/a.lua(2): " that the provider adds.
    Run("function getline(file, line) return file .. ' line ' .. line end");
    Run("Check()");
    EXPECT_EQ(g_assertDialogs, 1);
    EXPECT_EQ(g_assertText, "data/a.lua(2): data/a.lua line 2");

    // While another dialog shows, the arguments come back and no dialog opens.
    VYK::SetLuaDialogActive(true);
    EXPECT_EQ(VYK::LuaEvalInt(-1, "return select('#', assert(false, 'm'))"), 2);
    VYK::SetLuaDialogActive(false);
    EXPECT_EQ(g_assertDialogs, 1);

    // An argument error leaves assert working.
    Run("pcall(assert)");
    Run("pcall(assert, false, {})");
    ClearLines();
    Run("assert(nil)");
    EXPECT_EQ(Lines().front(), "Assert failed");
    // The lambda would otherwise stay installed after this test, so another provider is put in its
    // place.
    VYK::SetLuaAssertDialogProvider(QAR::LuaAssertDialog);
}
