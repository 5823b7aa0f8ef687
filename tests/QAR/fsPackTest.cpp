/*
 * Exercises a file system stored inside a block pool, which in turn lives in a memory container.
 * Each test builds a fixture holding these three layers, drives paths through the file system and
 * compares error categories, contents and listings; a null ErrorCat means success. Tests of
 * persistence flush, drop the file system and the pool, and open both again from the same
 * container. Lookups ignore case, while listings give names as they were stored. Several results
 * depend on a block or a listing still being held, so the scopes of the reference-counted pointers
 * are part of what is tested.
 */
#include "QAR/fsPack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QAR/fsUnion.h"
#include "QAR/memBlock.h"

using namespace QAR;

namespace {

// Members are destroyed in reverse order, so the file system is released before its pool, and the
// pool before the container that holds its bytes.
struct Pack {
    RCPtr<CMemBlock> container = CreateMemBlock(4096);
    RCPtr<IPool> pool;
    RCPtr<IFileSystem> fs;

    Pack() {
        EXPECT_EQ(CreateBlockPool(pool, container.Get()), nullptr);
        EXPECT_EQ(CreatePackFS(fs, pool.Get()), nullptr);
    }
    // Drops the pack and opens it again from the container.
    void Reopen() {
        // The file system holds the pool, so it is released first; only the container's bytes
        // carry over to the reopened pack.
        fs.Reset();
        pool.Reset();
        EXPECT_EQ(OpenBlockPool(pool, container.Get()), nullptr);
        EXPECT_EQ(CreatePackFS(fs, pool.Get()), nullptr);
    }
    // Makes the file's folders first: opening never makes them.
    ErrorCat Write(const char* path, const std::string& bytes) {
        // Takes the part before the last slash: "x/y/z/f.txt" gives "x/y/z", while "ab" has no
        // slash and gives an empty folder, which skips the creation below.
        const std::string folder(path, std::string(path).find_last_of('/') == std::string::npos
                                           ? 0
                                           : std::string(path).find_last_of('/'));
        if (!folder.empty()) QAR_CHECK(fs->CreateDirectory(folder.c_str()));
        RCPtr<IBlock> b;
        QAR_CHECK(fs->Open(b, path, OpenNewFile));
        // The size is set before the bytes are written because a pool block refuses writes beyond
        // its end. The block is released on return, so the file is closed again for the caller.
        QAR_CHECK(b->SetSize(uint32_t(bytes.size())));
        return b->Write(0, bytes.data(), uint32_t(bytes.size()));
    }
    std::string Read(const char* path) {
        RCPtr<IBlock> b;
        // Any failure of the open gives this text, not just an absent file, so tests that care
        // about the cause call Open themselves.
        if (fs->Open(b, path, OpenSharedRead)) return "<missing>";
        std::string s(b->GetSize(), '\0');
        EXPECT_EQ(b->Read(0, s.data(), uint32_t(s.size())), nullptr);
        return s;
    }
    std::vector<std::string> List(const char* folder) {
        std::vector<std::string> out;
        RCPtr<FS::IEnum> e;
        EXPECT_EQ(fs->Enum(e, folder), nullptr) << folder;
        // Both a null enumerator and one that starts out invalid end the loop at once, so an empty
        // folder gives an empty list.
        for (; e && e->IsValid();) {
            out.push_back(e->GetFullPath());
            EXPECT_EQ(e->Next(), nullptr);
        }
        return out;
    }
};

TEST(PackFS, FoldersAndFilesSurviveAReopen) {
    Pack p;
    EXPECT_FALSE(p.fs->Exists("a"));  // makes the root directory
    EXPECT_NE(p.pool->GetRoot(), 0u);
    ASSERT_EQ(p.fs->CreateDirectory("x/y/z"), nullptr);
    ASSERT_EQ(p.Write("x/y/z/f.txt", "hello"), nullptr);
    ASSERT_EQ(p.Write("Data/VYK/autorun.lua", "print(1)"), nullptr);
    RCPtr<IBlock> b;
    // Folder x exists but x/q does not, so even an open that may create a file fails on the path.
    EXPECT_EQ(p.fs->Open(b, "x/q/f", OpenNewFile), Err::PathNotFound);
    ASSERT_EQ(p.fs->Flush(), nullptr);
    p.Reopen();
    EXPECT_EQ(p.Read("data/vyk/AUTORUN.LUA"), "print(1)");
    EXPECT_EQ(p.Read("X/Y/Z/F.txt"), "hello");
    EXPECT_TRUE(p.fs->Exists("x/Y"));
    EXPECT_TRUE(p.fs->Exists("x/Y/"));
    EXPECT_TRUE(p.fs->Exists(""));  // the union lists a member only when its folder exists
    EXPECT_EQ(p.fs->GetSize("x/y/z/f.txt"), 5u);
    // Root entries come back in the order they were created, not sorted: x was made before Data.
    EXPECT_EQ(p.List(""), (std::vector<std::string>{"x", "Data"}));
    EXPECT_EQ(p.List("data/vyk/"), (std::vector<std::string>{"Data/VYK/autorun.lua"}));
    uint32_t bits = 0;
    ASSERT_EQ(p.fs->GetAttributes(bits, "x/y"), nullptr);
    EXPECT_EQ(bits, uint32_t(FS::faDirectory));
    // The error tells which part is absent: a missing last name under an existing folder is a
    // missing file, a missing parent is a missing path.
    EXPECT_EQ(p.fs->GetAttributes(bits, "x/none"), Err::FileNotFound);
    EXPECT_EQ(p.fs->GetAttributes(bits, "none/none"), Err::PathNotFound);
    EXPECT_EQ(CheckBlockPool(p.pool.Get()), nullptr);
}

TEST(PackFS, NamesFileAndFolderCannotShare) {
    Pack p;
    ASSERT_EQ(p.Write("ab", "1"), nullptr);
    // Files and folders share one set of names without regard to case, so the file "ab" blocks a
    // folder "AB".
    EXPECT_EQ(p.fs->CreateDirectory("AB"), Err::AccessDenied);
    RCPtr<IBlock> b;
    EXPECT_EQ(p.fs->Open(b, "ab/c", OpenNewFile), Err::AccessDenied);  // a file is no folder
    ASSERT_EQ(p.fs->CreateDirectory("dir"), nullptr);
    EXPECT_EQ(p.fs->Open(b, "DIR", OpenSharedRead), Err::AccessDenied);
    // There is no file x here, yet the truncate flag by itself gives an access error rather than a
    // missing file.
    EXPECT_EQ(p.fs->Open(b, "x", OpenTruncate), Err::AccessDenied);
}

TEST(PackFS, NameLengthLimit) {
    Pack p;
    // A stored entry keeps its name length in two bytes, so 65535 is the largest that fits; 65536
    // would wrap to 0, which is the length of an empty name.
    const std::string longest(65535, 'n');
    ASSERT_EQ(p.Write(longest.c_str(), "ok"), nullptr);
    const std::string tooLong(65536, 'n');
    RCPtr<IBlock> b;
    EXPECT_EQ(p.fs->Open(b, tooLong.c_str(), OpenNewFile), Err::FileSystem);
    ASSERT_EQ(p.fs->Flush(), nullptr);
    p.Reopen();
    EXPECT_EQ(p.Read(longest.c_str()), "ok");
}

// Whether a second open of one file is allowed while a first is held.
TEST(PackFS, SharingRules) {
    struct Case {
        uint32_t first, second;
        ErrorCat result;
        bool same;  // the second open returns the first object
    };
    // The outcome depends on both requests. 0x11 after 0x11 yields the object already open,
    // whereas 0x31 after 0x11 is allowed but yields a different object.
    const Case cases[] = {
        {0x11, 0x11, nullptr, true},
        {OpenRead, OpenRead, Err::SharingViolation, false},
        {0x11, OpenWrite, Err::SharingViolation, false},
        {0x31, OpenRead | OpenWrite | OpenShareRead | OpenShareWrite, nullptr, false},
        {OpenRead | OpenWrite | OpenShareRead | OpenShareWrite, 0x11, Err::SharingViolation, false},
        {0x11, 0x31, nullptr, false},
    };
    for (const Case& c : cases) {
        // A fresh pack for each row keeps opens of one case from influencing the next.
        Pack p;
        ASSERT_EQ(p.Write("f", "data"), nullptr);
        RCPtr<IBlock> a, b;
        ASSERT_EQ(p.fs->Open(a, "f", c.first), nullptr);
        // The second open uses the other case of the name, so sharing has to be tracked by file
        // and not by spelling.
        EXPECT_EQ(p.fs->Open(b, "F", c.second), c.result) << c.first << " then " << c.second;
        if (!c.result) {
            EXPECT_EQ(a.Get() == b.Get(), c.same);
        }
    }
}

TEST(PackFS, WritesNeedWriteAccessAndTruncateEmpties) {
    Pack p;
    ASSERT_EQ(p.Write("f", "data"), nullptr);
    RCPtr<IBlock> b;
    ASSERT_EQ(p.fs->Open(b, "f", OpenSharedRead), nullptr);
    EXPECT_EQ(b->Write(0, "xx", 2), Err::WriteProtect);
    EXPECT_EQ(b->SetSize(1), Err::WriteProtect);
    // Releases the read-only open before the file is opened for writing, as a file still held is
    // subject to the sharing rules.
    b.Reset();
    EXPECT_EQ(p.Read("f"), "data");
    // The file already exists with four bytes; opening it this way empties it instead of failing.
    ASSERT_EQ(p.fs->Open(b, "f", OpenNewFile), nullptr);
    EXPECT_EQ(b->GetSize(), 0u);
}

TEST(PackFS, DeleteIsRefusedForOpenFilesFullFoldersAndListedFolders) {
    Pack p;
    ASSERT_EQ(p.fs->CreateDirectory("d/e"), nullptr);
    ASSERT_EQ(p.Write("d/f", "1"), nullptr);
    {
        RCPtr<IBlock> b;
        ASSERT_EQ(p.fs->Open(b, "d/f", OpenSharedRead), nullptr);
        EXPECT_EQ(p.fs->Delete("d/f"), Err::AccessDenied);
        // The text is checked right after the failing call, because a later failure replaces it,
        // as the next check shows.
        EXPECT_STREQ(FindThreadErrorSlot(), "Access Denied -> the file is opened d/f");
    }
    EXPECT_EQ(p.fs->Delete("d"), Err::AccessDenied);
    EXPECT_STREQ(FindThreadErrorSlot(), "Access Denied -> directory is not empty d");
    {
        RCPtr<FS::IEnum> e;
        ASSERT_EQ(p.fs->Enum(e, "d/e"), nullptr);
        // Folder d/e is empty, so the refusal can only come from the enumerator that still holds
        // it; the deletion succeeds once the scope has ended.
        EXPECT_EQ(p.fs->Delete("D/E"), Err::AccessDenied);
    }
    EXPECT_EQ(p.fs->Delete("d/e"), nullptr);
    EXPECT_EQ(p.fs->Delete("d/f"), nullptr);
    // Folder d still exists at this point, so the second deletion reports a missing file and not a
    // missing path.
    EXPECT_EQ(p.fs->Delete("d/f"), Err::FileNotFound);
    EXPECT_EQ(p.fs->Delete("d"), nullptr);
    EXPECT_EQ(p.List(""), std::vector<std::string>{});
    ASSERT_EQ(p.fs->Flush(), nullptr);
    EXPECT_EQ(CheckBlockPool(p.pool.Get()), nullptr);
}

TEST(PackFS, RenameMovesFoldersWithTheirCachedChildren) {
    Pack p;
    ASSERT_EQ(p.Write("a/b/c/f.txt", "deep"), nullptr);
    EXPECT_EQ(p.Read("a/b/c/f.txt"), "deep");  // a/b and a/b/c are cached now
    RCPtr<FS::IEnum> listing;
    ASSERT_EQ(p.fs->Enum(listing, "a/b/c"), nullptr);
    ASSERT_EQ(p.fs->Rename("a/b", "a/moved"), nullptr);
    EXPECT_EQ(p.Read("a/b/c/f.txt"), "<missing>");
    EXPECT_EQ(p.Read("A/MOVED/c/f.txt"), "deep");
    // The listing was opened before the rename and still stands on f.txt, so its path must be
    // built from the folder's present name rather than from a saved string.
    EXPECT_STREQ(listing->GetFullPath(), "a/moved/c/f.txt");
    EXPECT_EQ(p.fs->Delete("a/moved/c"), Err::AccessDenied);  // still listed
    listing.Reset();
    ASSERT_EQ(p.Write("top.txt", "t"), nullptr);
    ASSERT_EQ(p.fs->Rename("top.txt", "a/moved/c/top.txt"), nullptr);
    // The target differs from the existing f.txt only in case, and a rename does not replace an
    // existing file.
    EXPECT_EQ(p.fs->Rename("a/moved/c/top.txt", "a/moved/c/F.TXT"), Err::AccessDenied);
    EXPECT_EQ(p.fs->Rename("a", "a/moved/x"), Err::AccessDenied);  // into its own subtree
    EXPECT_EQ(p.fs->Rename("none", "x"), Err::FileNotFound);
    ASSERT_EQ(p.fs->Flush(), nullptr);
    p.Reopen();
    // The moved file was added to this folder later, so it follows f.txt.
    EXPECT_EQ(p.List("a/moved/c"), (std::vector<std::string>{"a/moved/c/f.txt", "a/moved/c/top.txt"}));
}

TEST(PackFS, AttributeChangesMoveTheEntryToTheEnd) {
    Pack p;
    ASSERT_EQ(p.Write("one", "1"), nullptr);
    ASSERT_EQ(p.Write("two", "2"), nullptr);
    ASSERT_EQ(p.fs->SetAttributes("one", FS::faHidden, 0), nullptr);
    EXPECT_EQ(p.List(""), (std::vector<std::string>{"two", "one"}));
    // The folder bit cannot be given to a file through an attribute change.
    EXPECT_EQ(p.fs->SetAttributes("two", FS::faDirectory, 0), Err::AccessDenied);
}

TEST(PackFS, MemoryAddressOfAFileInAMemoryPack) {
    Pack p;
    ASSERT_EQ(p.Write("f", "abc"), nullptr);
    ASSERT_EQ(p.fs->Flush(), nullptr);
    RCPtr<IBlock> value;
    ASSERT_EQ(p.fs->GetMetadata("f", MetaKeyMemoryAddress(), value), nullptr);
    ASSERT_EQ(value->GetSize(), kMemoryAddressValueSize);
    uint8_t raw[12];
    ASSERT_EQ(value->Read(0, raw, 12), nullptr);
    uint64_t address = 0;
    // The address is stored low byte first, so the loop starts at the highest byte: bytes 34 12
    // followed by zeros give 0x1234.
    for (int i = 7; i >= 0; --i) address = address << 8 | raw[i];
    ASSERT_NE(address, 0u);
    EXPECT_EQ(memcmp(reinterpret_cast<const void*>(uintptr_t(address)), "abc", 3), 0);
    EXPECT_EQ(raw[8], 3);
    // The pointer still holds the address value when it is passed in, so finding it null shows
    // that the call clears it while reporting success.
    ASSERT_EQ(p.fs->GetMetadata("f", MetaKeyOSPath(), value), nullptr);
    EXPECT_FALSE(value);
}

TEST(PackFS, DamagedDirectoriesAreRefused) {
    Pack p;
    ASSERT_EQ(p.Write("dir/file", "x"), nullptr);
    ASSERT_EQ(p.fs->Flush(), nullptr);
    const uint32_t root = p.pool->GetRoot();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // An entry is a four-byte block handle, four bytes of attributes, a two-byte name length and
    // the name. The first row ends after 6 of the 10 fixed bytes, the second announces 50 name
    // bytes but has one, and the third has length 0.
    const Case cases[] = {
        {"short entry", {1, 0, 0, 0, 1, 0}},
        {"name beyond the block", {1, 0, 0, 0, 1, 0, 0, 0, 50, 0, 'a'}},
        {"empty name", {1, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        {
            RCPtr<IBlock> b;
            // The file system is dropped before its root block is overwritten, so that the one
            // created below reads the damaged bytes and not a directory it had cached.
            p.fs.Reset();
            ASSERT_EQ(p.pool->OpenBlock(b, root), nullptr);
            ASSERT_EQ(b->SetSize(uint32_t(c.bytes.size())), nullptr);
            ASSERT_EQ(b->Write(0, c.bytes.data(), uint32_t(c.bytes.size())), nullptr);
        }
        ASSERT_EQ(CreatePackFS(p.fs, p.pool.Get()), nullptr);
        RCPtr<IBlock> f;
        EXPECT_EQ(p.fs->Open(f, "dir/file", OpenSharedRead), Err::InvalidFormat) << c.name;
        // Exists has no way to report an error, so a damaged directory counts as an absent path.
        EXPECT_FALSE(p.fs->Exists("dir")) << c.name;
    }
    // A folder that contains itself.
    {
        RCPtr<IBlock> b;
        p.fs.Reset();
        ASSERT_EQ(p.pool->OpenBlock(b, root), nullptr);
        // One folder entry named "l" whose handle is the root itself. Only the low byte of the
        // root handle is stored, which is enough for the small handle of this new pool.
        const uint8_t loop[] = {uint8_t(root), 0, 0, 0, 1, 0, 0, 0, 1, 0, 'l'};
        ASSERT_EQ(b->SetSize(sizeof loop), nullptr);
        ASSERT_EQ(b->Write(0, loop, sizeof loop), nullptr);
    }
    ASSERT_EQ(CreatePackFS(p.fs, p.pool.Get()), nullptr);
    RCPtr<FS::IEnum> e;
    EXPECT_EQ(p.fs->Enum(e, "l/l/l"), Err::InvalidFormat);
}

TEST(PackFS, ServesAUnionMember) {
    Pack older, newer;
    ASSERT_EQ(older.Write("f.txt", "old"), nullptr);
    ASSERT_EQ(older.Write("only-old.txt", "o"), nullptr);
    ASSERT_EQ(newer.Write("F.TXT", "new"), nullptr);
    RCPtr<IMultiFS> u = CreateMultiFS();
    EXPECT_EQ(u->Add(older.fs.Get()), nullptr);
    // The member added last takes precedence, so the newer pack has to come second.
    EXPECT_EQ(u->Add(newer.fs.Get()), nullptr);
    RCPtr<IBlock> b;
    ASSERT_EQ(u->Open(b, "f.txt", OpenSharedRead), nullptr);
    char text[3];
    ASSERT_EQ(b->Read(0, text, 3), nullptr);
    EXPECT_EQ(std::string(text, 3), "new");
    EXPECT_EQ(u->GetSize("only-old.txt"), 1u);
    std::vector<std::string> names;
    RCPtr<FS::IEnum> e;
    ASSERT_EQ(u->Enum(e, ""), nullptr);
    for (; e->IsValid();) {
        names.push_back(e->GetName());
        EXPECT_EQ(e->Next(), nullptr);
    }
    // The two spellings of f.txt merge into one entry, shown as the newer pack stores it, and the
    // newer pack's names come first.
    EXPECT_EQ(names, (std::vector<std::string>{"F.TXT", "only-old.txt"}));
}

}  // namespace
