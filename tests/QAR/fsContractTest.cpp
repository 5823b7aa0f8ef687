// One contract for every file system and every block: the same behaviour through native folders,
// unions, mount points, translation and packs, and through memory, file and pack blocks. Where a
// file system differs by design, its fixture declares the difference and the contract checks the
// declared behaviour instead.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QAR/fsFileSystem.h"
#include "QAR/fsNative.h"
#include "QAR/fsPack.h"
#include "QAR/fsPool.h"
#include "QAR/fsTrans.h"
#include "QAR/fsUnion.h"
#include "QAR/fsUtil.h"
#include "QAR/memBlock.h"
#include "support/TempDir.h"

using namespace QAR;

namespace {

// A file system under test. Paths of the contract are given relative to its content; `prefix`
// leads there in the file system under test. The content lies in a native folder, or, for a pack,
// in the pack itself (`store`), and the fixture writes and checks it there directly.
struct Subject {
    Subject() = default;
    Subject(RCPtr<IFileSystem> fs, std::string prefix, bool canCreate = true)
        : fs(std::move(fs)), prefix(std::move(prefix)), canCreate(canCreate) {}

    RCPtr<IFileSystem> fs;
    std::string prefix;
    RCPtr<IFileSystem> store;  // null: the content is the native folder
    bool canCreate = true;     // a union creates nothing
    // Native listings leave out names beginning with '.' (hidden on Linux) and are sorted by folded
    // name; a pack lists every stored name in the order the names were added.
    bool hidesDotNames = true;
    bool sortedListings = true;
    // A full path repeats the folder as given to Enum; a pack names its folders as stored.
    bool fullPathsAsGiven = true;
    // A file of a pack in memory lies whole in memory (GetData); files on disk do not.
    bool inMemory = false;
    // The category of a transfer outside a block: the pool's own for pack files.
    ErrorCat outOfRange = Err::FileSystem;
    std::string P(const std::string& p) const { return prefix + p; }
};

struct Kind {
    const char* name;
    std::function<Subject(const std::string& folder, const std::string& spare)> make;
};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

RCPtr<IFileSystem> Native(const std::string& folder) {
    RCPtr<IFileSystem> fs;
    EXPECT_EQ(CreateNativeFS(fs, folder.c_str()), nullptr);
    return fs;
}

// A new pack in a memory block; the pack holds its pool, the pool its container.
RCPtr<IFileSystem> MemoryPack() {
    RCPtr<CMemBlock> container = CreateMemBlock(4096);
    RCPtr<IPool> pool;
    EXPECT_EQ(CreateBlockPool(pool, container.Get()), nullptr);
    RCPtr<IFileSystem> fs;
    EXPECT_EQ(CreatePackFS(fs, pool.Get()), nullptr);
    return fs;
}

// Writes a whole file into a pack, making its folders first (opening never makes them).
void PackWrite(IFileSystem* pack, const std::string& path, const std::string& bytes) {
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) {
        ASSERT_EQ(pack->CreateDirectory(path.substr(0, slash).c_str()), nullptr);
    }
    RCPtr<IBlock> b;
    ASSERT_EQ(pack->Open(b, path.c_str(), OpenNewFile), nullptr) << path;
    ASSERT_EQ(b->SetSize(uint32_t(bytes.size())), nullptr);
    ASSERT_EQ(b->Write(0, bytes.data(), uint32_t(bytes.size())), nullptr);
}

// A whole file of a pack; empty when missing, as TempDir::Read.
std::string PackRead(IFileSystem* pack, const std::string& path) {
    RCPtr<IBlock> b;
    if (pack->Open(b, path.c_str(), OpenSharedRead)) return std::string();
    std::string bytes(b->GetSize(), '\0');
    EXPECT_EQ(b->Read(0, bytes.data(), uint32_t(bytes.size())), nullptr);
    return bytes;
}

const Kind kKinds[] = {
    {"Native", [](const std::string& f, const std::string&) { return Subject(Native(f), ""); }},
    {"Union",
     [](const std::string& f, const std::string& spare) {
         RCPtr<IMultiFS> u = CreateMultiFS();
         EXPECT_EQ(u->Add(Native(spare).Get()), nullptr);  // an older, empty member
         EXPECT_EQ(u->Add(Native(f).Get()), nullptr);
         return Subject(u, "", false);
     }},
    {"Dispatch",
     [](const std::string& f, const std::string& spare) {
         RCPtr<IDispatchFS> d = CreateDispatchFS();
         EXPECT_EQ(d->Mount(Native(spare).Get(), ""), nullptr);
         EXPECT_EQ(d->Mount(Native(f).Get(), "Game/Data"), nullptr);
         return Subject(d, "game/data/");
     }},
    {"Trans",
     [](const std::string& f, const std::string&) {
         RCPtr<IDispatchFS> d = CreateDispatchFS();
         EXPECT_EQ(d->Mount(Native("/").Get(), "write"), nullptr);
         RCPtr<IFileSystem> t;
         EXPECT_EQ(CreateTransFS(t, ("write/" + f + "/").c_str(), d.Get()), nullptr);
         return Subject(t, "");
     }},
    {"Pack",
     [](const std::string&, const std::string&) {
         Subject s(MemoryPack(), "");
         s.store = s.fs;
         s.hidesDotNames = false;
         s.sortedListings = false;
         s.fullPathsAsGiven = false;
         s.inMemory = true;
         s.outOfRange = Err::PoolError;
         return s;
     }},
};

class FileSystemContract : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        s = GetParam().make(dir.Path(), spare.Path());
        Put("Data/VYK/autorun.lua", "print(1)");
        Put("Data/VYK/Sub/deep.txt", "deep");
        Put("Data/.hidden", "h");
        Put("twelve.bin", "0123456789AB");
    }
    // The content, written and read beside the file system under test.
    void Put(const std::string& path, const std::string& bytes) {
        if (s.store) return PackWrite(s.store.Get(), path, bytes);
        dir.Write(path, bytes);
    }
    std::string Stored(const std::string& path) {
        return s.store ? PackRead(s.store.Get(), path) : dir.Read(path);
    }
    bool StoredExists(const std::string& path) { return s.store ? s.store->Exists(path.c_str()) : dir.Exists(path); }

    TestSupport::TempDir dir, spare;
    Subject s;
};

std::vector<std::string> Names(IFileSystem* fs, const std::string& folder) {
    std::vector<std::string> out;
    RCPtr<FS::IEnum> e;
    EXPECT_EQ(fs->Enum(e, folder.c_str()), nullptr) << folder;
    while (e && e->IsValid()) {
        out.push_back(e->GetFullPath());
        EXPECT_EQ(e->Next(), nullptr);
    }
    return out;
}

TEST_P(FileSystemContract, ReadEndsExactlyAtTheSize) {
    RCPtr<IBlock> b;
    ASSERT_EQ(s.fs->Open(b, s.P("twelve.bin").c_str(), OpenSharedRead), nullptr);
    ASSERT_EQ(b->GetSize(), 12u);
    if (s.inMemory) {
        ASSERT_NE(b->GetData(), nullptr);
        EXPECT_EQ(std::string(static_cast<const char*>(b->GetData()), 12), "0123456789AB");
    } else {
        EXPECT_EQ(b->GetData(), nullptr);
    }
    char buf[16] = {};
    EXPECT_EQ(b->Read(5, buf, 7), nullptr);
    EXPECT_EQ(std::string(buf, 7), "56789AB");
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(b->Read(5, buf, 8), s.outOfRange);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(b->Read(13, buf, 0), s.outOfRange);
    EXPECT_EQ(b->Read(12, buf, 0), nullptr);
}

TEST_P(FileSystemContract, FindsNamesWithoutRegardToCase) {
    RCPtr<IBlock> b;
    ASSERT_EQ(s.fs->Open(b, s.P("data/vyk/autorun.lua").c_str(), OpenSharedRead), nullptr);
    char buf[8];
    ASSERT_EQ(b->Read(0, buf, 8), nullptr);
    EXPECT_EQ(std::string(buf, 8), "print(1)");
    EXPECT_TRUE(s.fs->Exists(s.P("DATA/vyk/SUB/Deep.TXT").c_str()));
    EXPECT_EQ(s.fs->GetSize(s.P("data/VYK/sub/deep.txt").c_str()), 4u);
    EXPECT_FALSE(s.fs->Exists(s.P("data/vyk/missing.lua").c_str()));
    EXPECT_EQ(s.fs->GetSize(s.P("data/vyk/missing.lua").c_str()), 0u);
}

TEST_P(FileSystemContract, ReadOnlyBlockRefusesWrites) {
    RCPtr<IBlock> b;
    ASSERT_EQ(s.fs->Open(b, s.P("twelve.bin").c_str(), OpenSharedRead), nullptr);
    EXPECT_EQ(b->Write(0, "xx", 2), Err::WriteProtect);
    EXPECT_STREQ(FindThreadErrorSlot(), "Write Protect -> no other information available");
    EXPECT_EQ(b->SetSize(2), Err::WriteProtect);
    EXPECT_EQ(b->Flush(), nullptr);
    b.Reset();
    EXPECT_EQ(Stored("twelve.bin"), "0123456789AB");
}

TEST_P(FileSystemContract, ExistingFileIsWrittenInPlace) {
    RCPtr<IBlock> b;
    ASSERT_EQ(s.fs->Open(b, s.P("TWELVE.bin").c_str(), OpenRead | OpenWrite), nullptr);
    EXPECT_EQ(b->Write(10, "xy", 2), nullptr);
    EXPECT_EQ(b->Write(11, "xy", 2), s.outOfRange);  // writes never grow a block
    ASSERT_EQ(b->SetSize(14), nullptr);
    EXPECT_EQ(b->Write(12, "zz", 2), nullptr);
    EXPECT_EQ(b->Flush(), nullptr);
    b.Reset();
    EXPECT_EQ(Stored("twelve.bin"), "0123456789xyzz");
}

TEST_P(FileSystemContract, MissingFilesFailWithTheirCategory) {
    // A union that finds no member for a path answers "Path Not Found" for it.
    ErrorCat missing = s.canCreate ? Err::FileNotFound : Err::PathNotFound;
    RCPtr<IBlock> b;
    EXPECT_EQ(s.fs->Open(b, s.P("Data/none.txt").c_str(), OpenSharedRead), missing);
    EXPECT_EQ(s.fs->Open(b, s.P("nofolder/none.txt").c_str(), OpenSharedRead), Err::PathNotFound);
    uint32_t bits = 0;
    EXPECT_EQ(s.fs->GetAttributes(bits, s.P("Data/none.txt").c_str()), missing);
}

TEST_P(FileSystemContract, ListsAFolderWithoutHiddenNames) {
    // Listed as "data", stored as "Data".
    const std::string data = s.fullPathsAsGiven ? "data" : "Data";
    std::vector<std::string> top{s.P(data + "/VYK")};
    if (!s.hidesDotNames) top.push_back(s.P(data + "/.hidden"));
    EXPECT_EQ(Names(s.fs.Get(), s.P("data")), top);
    const std::string vyk = s.fullPathsAsGiven ? "data/vyk" : "Data/VYK";
    EXPECT_EQ(Names(s.fs.Get(), s.P("data/vyk/")),
              (std::vector<std::string>{s.P(vyk + "/autorun.lua"), s.P(vyk + "/Sub")}));
    RCPtr<FS::IEnum> e;
    ASSERT_EQ(s.fs->Enum(e, s.P("Data/VYK").c_str()), nullptr);
    ASSERT_TRUE(e->IsValid());
    EXPECT_STREQ(e->GetName(), "autorun.lua");
    EXPECT_EQ(e->GetAttributes() & FS::faDirectory, 0u);
    ASSERT_EQ(e->Next(), nullptr);
    EXPECT_STREQ(e->GetName(), "Sub");
    EXPECT_EQ(e->GetAttributes() & FS::faDirectory, uint32_t(FS::faDirectory));
    ASSERT_EQ(e->Next(), nullptr);
    EXPECT_FALSE(e->IsValid());
    EXPECT_EQ(e->GetAttributes(), 0u);
}

TEST_P(FileSystemContract, NewFileStartsEmptyAndGrowsBySetSize) {
    RCPtr<IBlock> b;
    if (!s.canCreate) {
        EXPECT_EQ(s.fs->Open(b, s.P("new.txt").c_str(), OpenNewFile), Err::AccessDenied);
        EXPECT_EQ(s.fs->Delete(s.P("twelve.bin").c_str()), Err::AccessDenied);
        EXPECT_EQ(s.fs->CreateDirectory(s.P("x").c_str()), Err::AccessDenied);
        return;
    }
    ASSERT_EQ(s.fs->Open(b, s.P("data/vyk/New.txt").c_str(), OpenNewFile), nullptr);
    EXPECT_EQ(b->GetSize(), 0u);
    EXPECT_NE(b->Write(0, "abcd", 4), nullptr);
    ASSERT_EQ(b->SetSize(4), nullptr);
    ASSERT_EQ(b->Write(0, "abcd", 4), nullptr);
    b.Reset();
    EXPECT_EQ(Stored("Data/VYK/New.txt"), "abcd");  // created inside the folder as it exists
    EXPECT_TRUE(s.fs->Exists(s.P("DATA/VYK/NEW.TXT").c_str()));

    ASSERT_EQ(s.fs->Rename(s.P("data/vyk/new.txt").c_str(), s.P("data/Renamed.txt").c_str()), nullptr);
    EXPECT_FALSE(s.fs->Exists(s.P("data/vyk/new.txt").c_str()));
    EXPECT_TRUE(s.fs->Exists(s.P("data/renamed.TXT").c_str()));
    ASSERT_EQ(s.fs->Delete(s.P("DATA/RENAMED.TXT").c_str()), nullptr);
    EXPECT_FALSE(StoredExists("Data/Renamed.txt"));

    ASSERT_EQ(s.fs->CreateDirectory(s.P("data/a/b/c").c_str()), nullptr);
    ASSERT_EQ(s.fs->CreateDirectory(s.P("data/a/b/c").c_str()), nullptr);
    uint32_t bits = 0;
    ASSERT_EQ(s.fs->GetAttributes(bits, s.P("Data/A/B/C").c_str()), nullptr);
    EXPECT_EQ(bits, uint32_t(FS::faDirectory));
}

TEST_P(FileSystemContract, FolderEnumerationIsPostOrder) {
    Put("r/f1", "1");
    Put("r/d/g", "2");
    Put("r/f2", "3");
    Put("r/e/.keep", "");  // an empty folder as far as a listing without hidden names goes
    SetRootFS(s.fs);
    std::vector<std::string> all;
    EXPECT_EQ(FSListFilesRecursive(s.P("r/").c_str(), all, "*"), nullptr);
    const std::string keep = s.hidesDotNames ? "" : "r/e/.keep";
    std::vector<std::string> expected;
    if (s.sortedListings)
        expected = {"r/d/g", "r/d", keep, "r/e", "r/f1", "r/f2"};
    else
        expected = {"r/f1", "r/d/g", "r/d", "r/f2", keep, "r/e"};
    std::erase(expected, std::string());
    for (std::string& path : expected) path = s.P(path);
    EXPECT_EQ(all, expected);
    std::vector<std::string> some;
    EXPECT_EQ(FSListFiles(s.P("Data/VYK/").c_str(), some, "*.LUA"), nullptr);
    EXPECT_EQ(some, (std::vector<std::string>{s.P("Data/VYK/autorun.lua")}));
    ReleaseRootFS();
}

INSTANTIATE_TEST_SUITE_P(All, FileSystemContract, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// ---- blocks

struct BlockKind {
    const char* name;
    // A writable block of the given size holding 0, 1, 2, ...
    std::function<RCPtr<IBlock>(TestSupport::TempDir&, uint32_t)> make;
};

const BlockKind kBlockKinds[] = {
    {"Memory",
     [](TestSupport::TempDir&, uint32_t n) {
         RCPtr<CMemBlock> b = CreateMemBlock(256);
         EXPECT_EQ(b->SetSize(n), nullptr);
         for (uint32_t i = 0; i < n; ++i) static_cast<uint8_t*>(b->GetData())[i] = uint8_t(i);
         return RCPtr<IBlock>(b);
     }},
    {"Native",
     [](TestSupport::TempDir& dir, uint32_t n) {
         std::string bytes(n, '\0');
         for (uint32_t i = 0; i < n; ++i) bytes[i] = char(i);
         dir.Write("block.bin", bytes);
         RCPtr<IBlock> b;
         EXPECT_EQ(Native(dir.Path())->Open(b, "block.bin", OpenRead | OpenWrite), nullptr);
         return b;
     }},
    {"Pack",
     [](TestSupport::TempDir&, uint32_t n) {
         std::string bytes(n, '\0');
         for (uint32_t i = 0; i < n; ++i) bytes[i] = char(i);
         RCPtr<IFileSystem> pack = MemoryPack();
         PackWrite(pack.Get(), "block.bin", bytes);
         RCPtr<IBlock> b;
         EXPECT_EQ(pack->Open(b, "block.bin", OpenRead | OpenWrite), nullptr);
         return b;
     }},
};

void PrintTo(const BlockKind& k, std::ostream* os) { *os << k.name; }

class BlockContract : public ::testing::TestWithParam<BlockKind> {
protected:
    TestSupport::TempDir dir;
};

TEST_P(BlockContract, TransfersStayInsideTheSize) {
    RCPtr<IBlock> b = GetParam().make(dir, 100);
    uint8_t buf[101] = {};
    EXPECT_EQ(b->Read(90, buf, 10), nullptr);
    EXPECT_EQ(buf[9], 99);
    EXPECT_NE(b->Read(90, buf, 11), nullptr);
    EXPECT_NE(b->Read(0xFFFFFFF0u, buf, 0x20), nullptr);
    EXPECT_NE(b->Write(95, buf, 6), nullptr);
    EXPECT_EQ(b->Write(100, buf, 0), nullptr);
}

TEST_P(BlockContract, GrowthKeepsDataAndCutsBack) {
    RCPtr<IBlock> b = GetParam().make(dir, 300);
    ASSERT_EQ(b->SetSize(70000), nullptr);
    EXPECT_EQ(b->GetSize(), 70000u);
    uint8_t buf[300];
    ASSERT_EQ(b->Read(0, buf, 300), nullptr);
    for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(buf[i], uint8_t(i));
    ASSERT_EQ(b->Write(69998, "zz", 2), nullptr);
    ASSERT_EQ(b->SetSize(10), nullptr);
    EXPECT_EQ(b->GetSize(), 10u);
    EXPECT_NE(b->Read(0, buf, 11), nullptr);
}

TEST_P(BlockContract, MoveCopiesOverlappingRanges) {
    RCPtr<IBlock> b = GetParam().make(dir, 200);
    ASSERT_EQ(b->Move(10, 0, 100), nullptr);
    uint8_t buf[200];
    ASSERT_EQ(b->Read(0, buf, 200), nullptr);
    for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(buf[10 + i], uint8_t(i));
    ASSERT_EQ(b->Move(0, 50, 150), nullptr);
    ASSERT_EQ(b->Read(0, buf, 10), nullptr);
    EXPECT_EQ(buf[0], 40);  // what stood at 50 after the first move
    EXPECT_EQ(b->Move(0, 150, 51), Err::BlockError);
}

INSTANTIATE_TEST_SUITE_P(All, BlockContract, ::testing::ValuesIn(kBlockKinds),
                         [](const ::testing::TestParamInfo<BlockKind>& info) { return std::string(info.param.name); });

}  // namespace
