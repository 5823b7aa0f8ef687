// Package library: require with preloaded, missing, looping and failing modules, the searchers,
// search paths with ';;' and '!', module with package.seeall, and native modules through dlopen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "LuaTestSupport.h"
#include "Platform/Sys/sysProcess.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lualib.h"
#include "support/TempDir.h"

namespace {

using LuaTest::LibState;

// Sets an environment variable for the life of the object.
struct ScopedEnv {
    // Only the pointer is kept, so the string must outlive the object; the callers pass literals.
    const char* name;
    ScopedEnv(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
    ~ScopedEnv() { unsetenv(name); }
};

// Returns the text before the last '/', without a trailing slash, so callers add their own:
// "/opt/t/run" gives "/opt/t".
std::string ExecutableFolder()
{
    std::string exe = Sys::ExecutablePath();
    return exe.substr(0, exe.rfind('/'));
}

// Each '!' stands for the executable's folder and is filled in by ReplaceAll before the
// comparison; "./?.lua" has none and stays relative to the working folder.
const char kDefaultPathTemplate[] = "./?.lua;!/lua/?.lua;!/lua/?/init.lua;!/?.lua;!/?/init.lua";

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text, so a replacement that itself contains the
    // pattern is not matched again. The pattern must not be empty, because an empty one matches at
    // every position.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(PackageTest, RequirePreloadedModuleRunsItsLoaderOnce)
{
    LibState s;
    // The four parts are the name in the returned table, the name the loader was given, the number
    // of loader calls, and whether both requires and package.loaded share one table. The count
    // stays 1 because the second require is answered from package.loaded.
    EXPECT_EQ("m|m|1|true",
              s.Run("local calls, got = 0, nil "
                    "package.preload.m = function(name) calls = calls + 1 got = name return {name = name} end "
                    "local a = require('m') local b = require('m') "
                    "return a.name .. '|' .. got .. '|' .. calls .. '|' .. tostring(a == b and package.loaded.m == a)"));
    // A loader that returns nothing leaves true in the loaded table.
    EXPECT_EQ("true true", s.Run("package.preload.quiet = function() end "
                                 "return tostring(require('quiet')) .. ' ' .. tostring(package.loaded.quiet)"));
    // A loader that stores its own value in package.loaded keeps it.
    EXPECT_EQ("self", s.Run("package.preload.own = function(n) package.loaded[n] = 'self' end return require('own')"));
}

TEST(PackageTest, RequireLoopsAndFailedLoadersReportTheLoopError)
{
    LibState s;
    // require marks the module in package.loaded before it calls the loader, so the nested require
    // meets that mark instead of recursing.
    EXPECT_EQ("ERR:t:1: loop or previous error loading module 'm'",
              s.Run("package.preload.m = function() return require('m') end return require('m')"));
    // Level 0 makes error add no position, so the message arrives bare.
    EXPECT_EQ("ERR:boom", s.Run("package.preload.bad = function() error('boom', 0) end return require('bad')"));
    // Needs the failed require above in the same state: the mark it left in package.loaded
    // produces this message, and the loader does not run again.
    EXPECT_EQ("ERR:t:1: loop or previous error loading module 'bad'", s.Run("return require('bad')"));
}

TEST(PackageTest, MissingModuleListsEveryPlaceTried)
{
    TestSupport::TempDir dir;
    LibState s;
    const std::string d = dir.Path();
    // The ';;' is assigned from a script, not read from the environment, so it is not expanded to
    // the default path; the empty template between the separators adds no line to the message.
    std::string code = "package.path = '" + d + "/?.lua;;" + d + "/?/init.lua' package.cpath = '" + d +
                       "/?.so' return require('x.y')";
    // The lines follow the order of the searchers. The dot in the name becomes a '/', and the last
    // line comes from the all-in-one search, which looks for the root name 'x' alone.
    EXPECT_EQ("ERR:t:1: module 'x.y' not found:"
              "\n\tno field package.preload['x.y']"
              "\n\tno file '" + d + "/x/y.lua'"
              "\n\tno file '" + d + "/x/y/init.lua'"
              "\n\tno file '" + d + "/x/y.so'"
              "\n\tno file '" + d + "/x.so'",
              s.Run(code));
}

TEST(PackageTest, ScriptModulesLoadFromThePath)
{
    TestSupport::TempDir dir;
    dir.Write("a/b.lua", "local name = ... return {name = name, answer = 42}");
    dir.Write("pkg/init.lua", "module(..., package.seeall) value = 7");
    dir.Write("broken.lua", "return return");
    LibState s;
    // The path stays set in this state for all the requires below. No pkg.lua is written, so 'pkg'
    // is found only through the second template.
    s.Run("package.path = '" + dir.Path() + "/?.lua;" + dir.Path() + "/?/init.lua'");
    EXPECT_EQ("a.b 42", s.Run("local m = require('a.b') return m.name .. ' ' .. m.answer"));
    EXPECT_EQ("7 pkg", s.Run("require('pkg') return pkg.value .. ' ' .. pkg._NAME"));
    std::string err = s.Run("return require('broken')");
    // Position 0 means the message starts with this text; the parser's own wording after the line
    // number is left open.
    EXPECT_EQ(0u, err.find("ERR:error loading module 'broken' from file '" + dir.Path() +
                           "/broken.lua':\n\t" + dir.Path() + "/broken.lua:1:"))
        << err;
}

TEST(PackageTest, SearchersAndTheirPreconditions)
{
    LibState s;
    const struct {
        const char* code;
        const char* want;
    } cases[] = {
        // A searcher of our own: strings collect into the message, a function ends the search.
        {"package.loaders = {function(n) return '\\n\\tnot here' end, function(n) return 5 end} "
         "return require('z')",
         "ERR:t:1: module 'z' not found:\n\tnot here"},
        {"package.loaders = {function(n) return function(m) return 'made ' .. m end end} return require('z')",
         "made z"},
        {"package.loaders = nil return require('w')", "ERR:t:1: 'package.loaders' must be a table"},
    };
    for (const auto& c : cases) {
        // Each row replaces package.loaders, so each needs a state of its own.
        LibState fresh;
        EXPECT_EQ(c.want, fresh.Run(c.code)) << c.code;
    }
    // No "t:1:" here: a searcher raises this error, and its caller is require, a C function
    // without a line. The 'package.loaders' error above comes from require itself, called by the
    // chunk.
    EXPECT_EQ("ERR:'package.preload' must be a table", s.Run("package.preload = 1 return require('v')"));
    // Without a table here again, the next require would stop at the preload searcher and not
    // reach the path check.
    s.Run("package.preload = {}");
    EXPECT_EQ("ERR:'package.path' must be a string", s.Run("package.path = nil return require('v')"));
    // The searchers see the package table as it is now, through their environment.
    EXPECT_EQ("4 function", s.Run("return #package.loaders .. ' ' .. type(package.loaders[4])"));
    EXPECT_EQ("\n\tno field package.preload['q']", s.Run("return package.loaders[1]('q')"));
    // A name without a dot has no root library to try, so the fourth searcher returns no values at
    // all.
    EXPECT_EQ("0", s.Run("return select('#', package.loaders[4]('plain'))"));
}

TEST(PackageTest, PathsComeFromTheEnvironmentWithDefaultsAndTheExecutableFolder)
{
    const std::string exeDir = ExecutableFolder();
    const std::string defaultPath = ReplaceAll(kDefaultPathTemplate, "!", exeDir);
    {
        LibState s;
        EXPECT_EQ(defaultPath, s.Run("return package.path"));
        // Native modules are searched only beside the executable, never in the working folder.
        EXPECT_EQ(exeDir + "/?.so;" + exeDir + "/loadall.so", s.Run("return package.cpath"));
        // One mark per line: directory separator, template separator, name mark, executable folder
        // mark, and the mark that cuts off a prefix of the module name.
        EXPECT_EQ("/\n;\n?\n!\n-", s.Run("return package.config"));
        EXPECT_EQ("true", s.Run("return tostring(package.loaded == debug.getregistry()._LOADED)"));
    }
    {
        // Both variables must be set before the state is made, because the paths are read when the
        // package library opens.
        ScopedEnv path("LUA_PATH", "a/?.lua;;");
        ScopedEnv cpath("LUA_CPATH", "!/x/?.so;;b/?.so");
        LibState s;
        // The ';;' becomes ';', the default path and ';', so a separator remains at the end.
        EXPECT_EQ("a/?.lua;" + defaultPath + ";", s.Run("return package.path"));
        EXPECT_EQ(exeDir + "/x/?.so;" + exeDir + "/?.so;" + exeDir + "/loadall.so;b/?.so",
                  s.Run("return package.cpath"));
    }
}

TEST(PackageTest, ModuleBuildsDottedTablesAndSeesGlobalsOnRequest)
{
    LibState s;
    // module changes the environment of the function that calls it, so the call sits inside def
    // and the chunk keeps its globals. That is why x = 1 lands in a.b.x, while _PACKAGE is the
    // name up to its last dot.
    EXPECT_EQ("a.b a. true true 1",
              s.Run("local function def() module('a.b', package.seeall) x = 1 return _NAME, _PACKAGE, _M end "
                    "local name, pkg, m = def() "
                    "return name .. ' ' .. pkg .. ' ' .. tostring(m == a.b) .. ' ' .. "
                    "tostring(package.loaded['a.b'] == a.b) .. ' ' .. a.b.x"));
    // Without package.seeall the global tostring is not visible inside def after the call, while
    // the outer tostring still is.
    EXPECT_EQ("nil", s.Run("local function def() module('plain') return tostring end return tostring(def())"));
    EXPECT_EQ("", s.Run("return plain._PACKAGE"));
    // A second module call on the same name keeps the fields it has.
    EXPECT_EQ("a.b", s.Run("a.b._NAME = 'a.b' local function def() module('a.b') return _NAME end return def()"));
    // The global n is a number, so it cannot hold the field m.
    EXPECT_EQ("ERR:t:1: name conflict for module 'n.m'", s.Run("n = 5 module('n.m')"));
    EXPECT_EQ("ERR:t:1: bad argument #1 to 'seeall' (table expected, got number)", s.Run("package.seeall(1)"));
}

#ifdef LUA_TEST_MODULE

// The test module built beside this suite, copied under the names a test needs.
void CopyModule(const TestSupport::TempDir& dir, const std::string& name)
{
    // Both streams close on return, so the copy is complete before a test loads it.
    std::ifstream in(LUA_TEST_MODULE, std::ios::binary);
    std::ofstream out(dir / name, std::ios::binary);
    out << in.rdbuf();
}

TEST(PackageTest, NativeModulesLoadThroughTheDynamicLoader)
{
    TestSupport::TempDir dir;
    CopyModule(dir, "testmod.so");
    CopyModule(dir, "v2-testmod.so");
    dir.Write("junk.so", "not a library");
    LibState s;
    const std::string d = dir.Path();
    // The empty package.path keeps script files out of the messages below, which then list only
    // the native places tried.
    s.Run("package.path = '' package.cpath = '" + d + "/?.so'");
    const struct {
        std::string code;
        std::string want;
    } cases[] = {
        {"return tostring(require('testmod'))", "true"},
        // The part up to the '-' is not part of the entry function's name.
        {"return tostring(require('v2-testmod'))", "true"},
        // All-in-one: the root's library holds luaopen_testmod_sub.
        {"return tostring(require('testmod.sub'))", "true"},
        {"local ok, m = pcall(require, 'testmod.none') return m",
         "module 'testmod.none' not found:\n\tno field package.preload['testmod.none']\n\tno file '" + d +
             "/testmod/none.so'\n\tno module 'testmod.none' in file '" + d + "/testmod.so'"},
        {"local f = package.loadlib('" + d + "/testmod.so', 'luaopen_testmod') return type(f) .. select('#', f())",
         "function0"},
        {"local f, m, where = package.loadlib('" + d + "/testmod.so', 'nothing') return tostring(f) .. ' ' .. where",
         "nil init"},
        {"local f, m, where = package.loadlib('" + d + "/missing.so', 'f') return tostring(f) .. ' ' .. where",
         "nil open"},
    };
    // The rows share one state, so the libraries opened by earlier rows stay loaded for the later
    // ones.
    for (const auto& c : cases) EXPECT_EQ(c.want, s.Run(c.code)) << c.code;
    std::string err = s.Run("return require('junk')");
    // The file exists, so the search ends with a load error instead of "not found". Only the start
    // is compared, since the rest is the dynamic loader's own text.
    EXPECT_EQ(0u, err.find("ERR:error loading module 'junk' from file '" + d + "/junk.so':\n\t")) << err;
    // The handle is kept once per state under the library's path.
    EXPECT_EQ("userdata", s.Run("return type(debug.getregistry()['LOADLIB: " + d + "/testmod.so'])"));
}

#endif

}  // namespace
