/*
 * Checks the path helpers on plain strings and the file helpers that reach their files through the
 * global root file system. The path tests are tables of input and expected result and need no
 * files. The fixture puts a temporary folder behind a dispatcher and sets that as the root, so a
 * test can write through one side and check through the other. The last test sets a pack held in
 * memory as the root instead. Whoever sets the root must release it, since it outlives the test
 * body.
 */
#include "QAR/fsUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QAR/crDebug.h"
#include "QAR/fsNative.h"
#include "QAR/fsPack.h"
#include "QAR/fsUnion.h"
#include "QAR/memBlock.h"
#include "support/TempDir.h"

using namespace QAR;

namespace {

TEST(PathUtil, NormalizePath) {
    // In "x/y/z/../../w" the first ".." removes z and the second y, giving "x/w". In "a/../../b"
    // the second finds nothing left to remove and stays. A leading "./" and a final ".." are kept
    // as they are.
    const char* cases[][2] = {
        {"a//b", "a/b"},       {"a/./b", "a/b"},     {"x/a/../b", "x/b"}, {"a/../b", "b"},
        {"/a/../b", "/b"},     {"a/b/..", "a/b/.."}, {"./a", "./a"},      {"a/../../b", "../b"},
        {"x/y/z/../../w", "x/w"}, {"a///./b", "a/b"}, {"", ""},           {"a/b/", "a/b/"},
    };
    for (auto& c : cases) {
        std::string buf = c[0];
        NormalizePath(buf.data());
        // The buffer is edited in place and the string's own size is not updated, so the
        // comparison stops at the terminator.
        EXPECT_STREQ(buf.c_str(), c[1]) << c[0];
    }
}

TEST(PathUtil, StaysBelowRoot) {
    // The test is on the text alone: any ".." component is refused, even in "a/../b", which would
    // end up inside. "..a" and "b.." are ordinary names, and a backslash separates like a slash.
    const struct {
        const char* path;
        bool below;
    } cases[] = {
        {"a.terrain", true},       {"realm/a.terrain", true}, {"a/./b", true},          {"..a/b..", true},
        {"", false},               {"/abs/a", false},         {"\\abs\\a", false},     {"..", false},
        {"../a", false},           {"a/../b", false},         {"a/..", false},          {"a\\..\\b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(QAR::StaysBelowRoot(c.path), c.below) << c.path;
}

TEST(PathUtil, SplitPathAndParentFolder) {
    // Only the last dot of the last component splits off an extension: "a/b.c.d" gives "b.c" and
    // "d", while the dot in "a.b/c" belongs to the folder.
    const char* cases[][4] = {
        {"a/b.c.d", "a", "b.c", "d"}, {"a.b/c", "a.b", "c", ""}, {"x", "", "x", ""}, {"", "", "", ""},
        {"d/e/.hidden", "d/e", "", "hidden"},
    };
    for (auto& c : cases) {
        // The "?" marks prove that parts which are absent are emptied, not skipped.
        std::string folder = "?", base = "?", ext = "?";
        SplitPathExt(c[0], folder, base, ext);
        EXPECT_EQ(folder, c[1]) << c[0];
        EXPECT_EQ(base, c[2]) << c[0];
        EXPECT_EQ(ext, c[3]) << c[0];
    }
    std::string folder, name;
    SplitPath("a/b/c.txt", folder, name);
    EXPECT_EQ(folder, "a/b");
    EXPECT_EQ(name, "c.txt");

    struct Parent {
        const char* in;
        bool result;
        const char* out;
    };
    // The parent keeps its trailing separator, and one at the end of the input is passed over
    // first: "a/b/" gives "a/". Without a parent the result is false; "a" stays as it was, but "/"
    // becomes empty.
    const Parent parents[] = {{"a/b/", true, "a/"}, {"a/b", true, "a/"}, {"a", false, "a"},
                              {"/", false, ""},     {"a\\b", true, "a\\"}};
    for (const Parent& p : parents) {
        std::string s = p.in;
        EXPECT_EQ(ParentFolder(s), p.result) << p.in;
        EXPECT_EQ(s, p.out) << p.in;
    }
}

class RootedTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CreateNativeFS(native, dir.Path().c_str()), nullptr);
        RCPtr<IDispatchFS> d = CreateDispatchFS();
        ASSERT_EQ(d->Mount(native.Get(), ""), nullptr);
        ASSERT_EQ(d->Mount(native.Get(), "AppData"), nullptr);
        root = d;
        SetRootFS(root);
    }
    // The root is global, so leaving it set would carry this folder over into the next test.
    void TearDown() override { ReleaseRootFS(); }
    TestSupport::TempDir dir;
    RCPtr<IFileSystem> native, root;
};

TEST_F(RootedTest, WholeFiles) {
    // The length is given because the literal holds a zero byte; the text read back ends there,
    // after "ab".
    dir.Write("t.txt", std::string("ab\0cd", 5));
    std::string text = "unchanged";
    ASSERT_EQ(FSReadTextFile("t.txt", text), nullptr);
    EXPECT_EQ(text, "ab");
    text = "unchanged";
    EXPECT_EQ(FSReadTextFile("none.txt", text), Err::FileNotFound);
    // Unlike FSOpen, which clears its block, a failed read leaves the caller's text alone.
    EXPECT_EQ(text, "unchanged");
    ASSERT_EQ(FSWriteFile("written", "w.txt"), nullptr);
    EXPECT_EQ(dir.Read("w.txt"), "written");

    // With no download present the commit must fail before it creates the target.
    EXPECT_EQ(CommitDownload("dest.bin"), Err::FileNotFound);
    EXPECT_FALSE(dir.Exists("dest.bin"));
    dir.Write("download.tmp", "payload");
    ASSERT_EQ(CommitDownload("dest.bin"), nullptr);
    EXPECT_EQ(dir.Read("dest.bin"), "payload");
    EXPECT_TRUE(dir.Exists("download.tmp"));
}

TEST_F(RootedTest, TimesAddressesAndFolderChecks) {
    dir.Write("f.txt", "x");
    uint16_t t[8] = {};
    ASSERT_EQ(FSGetCreationTime("f.txt", t), nullptr);
    EXPECT_GE(t[0], 2020);
    // Both outputs start out non-zero, so the checks show that they are cleared when a file has no
    // address in memory.
    const void* address = &t;
    uint32_t size = 9;
    ASSERT_EQ(FSGetMemoryAddress("f.txt", address, size), nullptr);  // a file on disk
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(ToOSPath("f.txt"), dir / "f.txt");

    EXPECT_TRUE(NativeIsDirectory(dir.Path().c_str()));
    EXPECT_FALSE(NativeIsDirectory((dir / "f.txt").c_str()));
    // The folder does not exist yet; the write below creates it together with its ".svn" folder.
    EXPECT_FALSE(IsVersionedFolder((dir / "sub").c_str()));
    dir.Write("sub/.svn/entries", "");
    EXPECT_TRUE(NativeIsDirectory((dir / "sub").c_str()));
    EXPECT_TRUE(IsVersionedFolder((dir / "sub").c_str()));
}

TEST(PackUtil, PackFilesHaveNoTimesButAnAddress) {
    RCPtr<CMemBlock> container = CreateMemBlock(4096);
    RCPtr<IPool> pool;
    RCPtr<IFileSystem> pack;
    ASSERT_EQ(CreateBlockPool(pool, container.Get()), nullptr);
    ASSERT_EQ(CreatePackFS(pack, pool.Get()), nullptr);
    {
        // The block is released at the end of this scope, before the pack is flushed.
        RCPtr<IBlock> b;
        ASSERT_EQ(pack->Open(b, "f", OpenNewFile), nullptr);
        ASSERT_EQ(b->SetSize(5), nullptr);
        ASSERT_EQ(b->Write(0, "hello", 5), nullptr);
    }
    ASSERT_EQ(pack->Flush(), nullptr);
    SetRootFS(pack);
    // Distinct values show that success without a stored time leaves the array untouched, so a
    // caller must fill it beforehand.
    uint16_t t[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(FSGetCreationTime("f", t), nullptr);
    EXPECT_EQ(t[7], 8);  // unchanged
    const void* address = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(FSGetMemoryAddress("f", address, size), nullptr);
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(memcmp(address, "hello", 5), 0);
    ReleaseRootFS();
}

}  // namespace
