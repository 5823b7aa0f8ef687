// The script file-system library on a temporary tree: attributes, folder listing, folder creation
// and removal, file times, the working folder and the clamping of values beyond 32 bits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <string>

#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/LuaFS/lfs.h"
#include "LuaTestSupport.h"
#include "support/TempDir.h"

namespace {

using LuaTest::ExpectRuns;
using LuaTest::LibState;
using LuaTest::RunCase;

// The state is declared after the folder and so is destroyed first, which closes directory objects
// still open before the tree is removed.
class LfsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Opening the library in a protected call turns an error into a status, and the assertion
        // then keeps the test body from running without the library.
        ASSERT_EQ(0, lua_cpcall(m_lib.L(), luaopen_lfs, nullptr));
        m_lib.SetString("root", m_dir.Path());
    }
    // Gives the returned values as text joined by commas, or the message after "ERR:" when the
    // script fails.
    std::string Run(const std::string& code) { return m_lib.Run(code); }

    TestSupport::TempDir m_dir;
    LibState m_lib;
};

TEST_F(LfsTest, AttributesOfFilesAndFolders) {
    m_dir.Write("a.txt", "hello world");
    // A null time argument sets both times to the present.
    ASSERT_EQ(0, utime((m_dir / "a.txt").c_str(), nullptr));
    // With an attribute name the call returns that one value, without it a table of 13 fields. An
    // unknown name raises an error, while a missing file gives nil and a message.
    const RunCase cases[] = {
        {"return lfs.attributes(root .. '/a.txt').mode", "file"},
        {"return lfs.attributes(root .. '/a.txt').size", "11"},
        {"return lfs.attributes(root .. '/a.txt', 'size')", "11"},
        {"return lfs.attributes(root, 'mode')", "directory"},
        {"return lfs.attributes(root .. '/a.txt', 'nlink')", "1"},
        {"local a = lfs.attributes(root .. '/a.txt') return a.modification == lfs.attributes(root .. '/a.txt', "
         "'modification'), a.access > 0, a.change > 0, a.ino > 0, a.blksize > 0",
         "true,true,true,true,true"},
        {"local n = 0 for k in pairs(lfs.attributes(root)) do n = n + 1 end return n", "13"},
        {"return lfs.attributes(root .. '/a.txt', 'colour')", "ERR:t:1: invalid attribute name"},
        {"return lfs._VERSION", "LuaFileSystem 1.2"},
    };
    ExpectRuns(m_lib, cases);
    EXPECT_EQ("nil,cannot obtain information from file `" + (m_dir / "missing") + "'",
              Run("return lfs.attributes(root .. '/missing')"));
}

TEST_F(LfsTest, DirListsEveryEntryAndCloses) {
    m_dir.Write("one", "1");
    m_dir.Write("two", "22");
    m_dir.Write("sub/three", "333");
    // The system returns entries in no fixed order, so the names are sorted before the comparison.
    // The listing includes "." and "..", which is also why three calls of next are enough to read
    // the sub folder with its single file.
    EXPECT_EQ(".,..,one,sub,two", Run(R"(
        local names = {}
        for name in lfs.dir(root) do names[#names + 1] = name end
        table.sort(names)
        return table.concat(names, ","))"));
    // The object's own methods; after close the iterator refuses to go on.
    EXPECT_EQ("true,true", Run(R"(
        local iter, d = lfs.dir(root .. "/sub")
        local seen = {}
        for i = 1, 3 do local n = d:next(); if n then seen[n] = true end end
        return seen.three, seen["."])"));
    // The same refusal is worded by how the iterator was called: as a method it blames self, and
    // in a for loop it blames argument 1 of the generator.
    EXPECT_EQ("ERR:t:1: calling 'next' on bad self (closed directory)",
              Run("local iter, d = lfs.dir(root) d:close() return d:next()"));
    EXPECT_EQ("ERR:t:1: bad argument #1 to '(for generator)' (closed directory)",
              Run("local iter, d = lfs.dir(root) d:close() for n in iter, d do end"));
    // The end of the listing closes the folder.
    EXPECT_EQ("ERR:t:1: calling 'next' on bad self (closed directory)",
              Run("local iter, d = lfs.dir(root .. '/sub') while d:next() do end return d:next()"));
    // Unlike attributes, dir raises an error for a missing folder, since a for loop could do
    // nothing with a nil iterator.
    const std::string missing = Run("return lfs.dir(root .. '/nope')");
    EXPECT_EQ("ERR:t:1: cannot open " + (m_dir / "nope") + ": No such file or directory", missing);
    // Objects left open are closed by the collector.
    EXPECT_EQ("", Run("for i = 1, 50 do lfs.dir(root) end collectgarbage()"));
}

TEST_F(LfsTest, MakeAndRemoveFolders) {
    // The cases build on each other and must stay in this order: the folder is made, made again,
    // filled, refused for removal while it has content, then emptied and removed.
    const RunCase cases[] = {
        {"return lfs.mkdir(root .. '/new')", "true"},
        {"return lfs.attributes(root .. '/new', 'mode')", "directory"},
        {"return lfs.mkdir(root .. '/new')", "nil,File exists"},
        {"return lfs.mkdir(root .. '/no/such/parent')", "nil,No such file or directory"},
        {"return lfs.mkdir(root .. '/new/inner')", "true"},
        {"return lfs.rmdir(root .. '/new')", "nil,Directory not empty"},
        {"return lfs.rmdir(root .. '/new/inner')", "true"},
        {"return lfs.rmdir(root .. '/new')", "true"},
        {"return lfs.rmdir(root .. '/new')", "nil,No such file or directory"},
        {"return lfs.attributes(root .. '/new')", "nil,cannot obtain information from file `"},
    };
    // Only the beginning is compared, because the last message goes on with the path of the
    // temporary folder.
    for (const RunCase& c : cases) EXPECT_EQ(0u, Run(c.code).rfind(c.want, 0)) << c.code << " -> " << Run(c.code);
}

TEST_F(LfsTest, TouchSetsTimes) {
    m_dir.Write("t", "x");
    // The arguments are the access time and then the modification time. A single time is used for
    // both, and none means now, which the test tells from the earlier 5000 by asking for more than
    // 1000000000.
    const RunCase cases[] = {
        {"return lfs.touch(root .. '/t', 1000, 2000)", "true"},
        {"local a = lfs.attributes(root .. '/t') return a.access, a.modification", "1000,2000"},
        {"return lfs.touch(root .. '/t', 5000)", "true"},
        {"local a = lfs.attributes(root .. '/t') return a.access, a.modification", "5000,5000"},
        {"return lfs.touch(root .. '/t')", "true"},
        {"local a = lfs.attributes(root .. '/t') return a.access == a.modification, a.modification > 1000000000",
         "true,true"},
        {"return lfs.touch(root .. '/absent', 1, 1)", "nil,No such file or directory"},
    };
    ExpectRuns(m_lib, cases);
    EXPECT_FALSE(m_dir.Exists("absent"));  // touch never creates
}

TEST_F(LfsTest, WorkingFolder) {
    // The working folder belongs to the whole process, so it is kept here and set back below;
    // otherwise later tests would start in a folder that has been removed.
    const std::string before = Run("return lfs.currentdir()");
    ASSERT_EQ(0u, before.find('/'));
    char real[4096];
    // currentdir reports the path with symbolic links resolved, and the temporary folder may be
    // reached through one, so the expected path is resolved too.
    ASSERT_NE(nullptr, realpath(m_dir.Path().c_str(), real));
    EXPECT_EQ(std::string("true,") + real, Run("local ok = lfs.chdir(root) return ok, lfs.currentdir()"));
    EXPECT_EQ("true", Run("return lfs.chdir('" + before + "')"));
    EXPECT_EQ("nil,Unable to change working directory to '" + (m_dir / "gone") + "'\nNo such file or directory\n",
              Run("return lfs.chdir(root .. '/gone')"));
    // A failed chdir must leave the working folder as it was.
    EXPECT_EQ(before, Run("return lfs.currentdir()"));
}

TEST_F(LfsTest, LocksAreRefusedClearly) {
    // A plain table is enough as the argument, since the refusal comes before the handle is looked
    // at.
    EXPECT_EQ("nil,lock: file locking is not supported on the engine's file handles", Run("return lfs.lock({}, 'w')"));
    EXPECT_EQ("nil,unlock: file locking is not supported on the engine's file handles", Run("return lfs.unlock({})"));
}

TEST_F(LfsTest, ValuesBeyond32BitsAreClamped) {
    // A sparse file of 5 GiB and a modification time after 2038 and one before 1902.
    const std::string big = m_dir / "big";
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // The value is widened before the shift: 5 * 2^30 is 5368709120, more than 32 bits hold.
    // Extending the file this way writes no data.
    ASSERT_EQ(0, ftruncate(fd, off_t(5) << 30));
    close(fd);
    // The first field is the access time and the second the modification time, here -2^33 and 2^33
    // seconds.
    utimbuf times{time_t(-(int64_t(1) << 33)), time_t(int64_t(1) << 33)};
    // The times are set after the file is resized, as resizing would renew the modification time.
    ASSERT_EQ(0, utime(big.c_str(), &times));
    // Keeping just the low 32 bits would give 1073741824, 0 and 0, so these results tell clamping
    // from cutting off.
    EXPECT_EQ("2147483647,-2147483648,2147483647",
              Run("local a = lfs.attributes(root .. '/big') return a.size, a.access, a.modification"));
}

}  // namespace
