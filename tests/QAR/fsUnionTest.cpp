// Mount points, unions, translation and the root functions.
#include "QAR/fsUnion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QAR/crStrID.h"
#include "QAR/fsNative.h"
#include "QAR/fsTrans.h"
#include "QAR/fsPack.h"
#include "QAR/memBlock.h"
#include "support/TempDir.h"

using namespace QAR;

namespace {

// A file system that only records which paths reach it.
class CProbeFS : public IFileSystem, public CFSRefCounted {
public:
    // Paths in call order, as the layer under test handed them down, so a stripped or added prefix
    // shows up here.
    std::vector<std::string> seen;
    int flushes = 0;

    ErrorCat Open(RCPtr<IBlock>&, const char* path, uint32_t) override { return Note(path); }
    ErrorCat Enum(RCPtr<FS::IEnum>&, const char* path) override { return Note(path); }
    // Note returns null, which means success, so every path exists for the probe and a false
    // answer must come from the layer above it.
    bool Exists(const char* path) override { return !Note(path); }
    uint64_t GetSize(const char* path) override { return Note(path) ? 0 : 7; }
    ErrorCat Delete(const char* path) override { return Note(path); }
    // Both paths go into one entry, "a>b", so that a rename still counts as one call in seen.
    ErrorCat Rename(const char* a, const char* b) override { return Note((std::string(a) + ">" + b).c_str()); }
    ErrorCat GetAttributes(uint32_t& out, const char* path) override {
        out = 0;
        return Note(path);
    }
    ErrorCat SetAttributes(const char* path, uint32_t, uint32_t) override { return Note(path); }
    ErrorCat CreateDirectory(const char* path) override { return Note(path); }
    ErrorCat Reserved1(const char* path, uint32_t, uint32_t) override { return Note(path); }
    ErrorCat GetMetadata(const char* path, const StrID&, RCPtr<IBlock>&) override { return Note(path); }
    ErrorCat Reserved2(const char* path, uint32_t, uint32_t) override { return Note(path); }
    ErrorCat SetMetadata(const char* path, const StrID&, IBlock*) override { return Note(path); }
    ErrorCat Flush() override {
        ++flushes;
        return nullptr;
    }
    // The probe wraps nothing, so it clears the caller's pointer instead of leaving an old one in
    // it.
    RCPtr<IFileSystem>& GetBaseFS(RCPtr<IFileSystem>& out) override {
        out.Reset();
        return out;
    }

private:
    // The path is copied because the pointer may die with the call: Rename passes the buffer of a
    // temporary string.
    ErrorCat Note(const char* path) {
        seen.emplace_back(path);
        return nullptr;
    }
};

// Routing compares whole path components without regard to case, and the chosen file system sees
// only what follows its mount point.
TEST(DispatchFS, LongestMountPointWins) {
    RCPtr<CProbeFS> top(new CProbeFS), data(new CProbeFS), deeper(new CProbeFS);
    RCPtr<IDispatchFS> d = CreateDispatchFS();
    EXPECT_EQ(d->Mount(top.Get(), ""), nullptr);
    EXPECT_EQ(d->Mount(data.Get(), "Data"), nullptr);
    EXPECT_EQ(d->Mount(deeper.Get(), "Data/Maps"), nullptr);
    struct Case {
        const char* path;
        CProbeFS* fs;
        const char* rest;
    };
    // "Database/x" starts with the letters of "Data" but not with that component, so the "" mount
    // gets the full path. "data/maps/m.map" fits both "Data" and "Data/Maps"; the longer one wins
    // and leaves "m.map". "DATA/Mapsx/y" fails "Data/Maps" at the component's end and falls back
    // to "Data".
    const Case cases[] = {
        {"Data/x", data.Get(), "x"},           {"Database/x", top.Get(), "Database/x"},
        {"x", top.Get(), "x"},                 {"data/maps/m.map", deeper.Get(), "m.map"},
        {"DATA/Mapsx/y", data.Get(), "Mapsx/y"},
    };
    for (const Case& c : cases) {
        // All three probes are cleared, so the count below covers this case alone.
        top->seen.clear();
        data->seen.clear();
        deeper->seen.clear();
        RCPtr<IBlock> b;
        EXPECT_EQ(d->Open(b, c.path, OpenSharedRead), nullptr) << c.path;
        // Has to be an ASSERT: with nothing recorded, seen[0] below would read past the end of an
        // empty vector.
        ASSERT_EQ(c.fs->seen.size(), 1u) << c.path;
        EXPECT_EQ(c.fs->seen[0], c.rest);
    }
    // The mount point itself: a folder that exists, but no file.
    RCPtr<IBlock> b;
    EXPECT_TRUE(d->Exists("data"));
    EXPECT_EQ(d->Open(b, "data", OpenSharedRead), Err::FileNotFound);
    uint32_t bits = 0;
    // The probe would report attributes of 0, so the directory bit shows that the dispatcher
    // answers for the mount point itself.
    EXPECT_EQ(d->GetAttributes(bits, "Data/Maps"), nullptr);
    EXPECT_EQ(bits, uint32_t(FS::faDirectory));
    EXPECT_EQ(d->CreateDirectory("data"), Err::AccessDenied);
    EXPECT_EQ(d->Delete("data"), Err::FileNotFound);
}

// One file system may sit at several mount points, and one mount point may carry several file
// systems, of which the earliest mounted answers.
TEST(DispatchFS, MountOrderUnmountAndRename) {
    RCPtr<CProbeFS> a(new CProbeFS), b(new CProbeFS), other(new CProbeFS);
    RCPtr<IDispatchFS> d = CreateDispatchFS();
    EXPECT_EQ(d->Mount(a.Get(), "Data"), nullptr);
    // Same mount point in other case: accepted, but hidden behind a until that mount is removed.
    EXPECT_EQ(d->Mount(b.Get(), "data"), nullptr);
    EXPECT_EQ(d->Mount(other.Get(), "AppData"), nullptr);
    EXPECT_EQ(d->Mount(a.Get(), "write"), nullptr);
    EXPECT_TRUE(d->Exists("Data/f"));
    EXPECT_EQ(a->seen.back(), "f");
    EXPECT_TRUE(b->seen.empty());
    // Takes away only the first mount at this point, so b moves up and serves "Data/g" next.
    EXPECT_EQ(d->Unmount("DATA"), nullptr);
    EXPECT_TRUE(d->Exists("Data/g"));
    EXPECT_EQ(b->seen.back(), "g");
    EXPECT_EQ(d->Unmount("never"), Err::PathNotFound);
    // The slot holds the category, an arrow and the detail of the latest failure, so it is read
    // right after the failing call.
    EXPECT_STREQ(FindThreadErrorSlot(), "Path Not Found -> can't unregister FS: never");
    EXPECT_FALSE(d->Exists("nothing/here"));  // no "" mount

    // "write" leads to a and "AppData" to other; a rename is not turned into a copy between two
    // file systems.
    EXPECT_EQ(d->Rename("write/a", "AppData/b"), Err::RenameCrossFSs);
    EXPECT_STREQ(FindThreadErrorSlot(), "Rename Cross FSs -> write/a - AppData/b");
    EXPECT_EQ(d->Mount(b.Get(), "write2"), nullptr);
    // After the unmount "data" leads to b, as does "write2". The objects are compared, not the
    // mount points, so b gets both stripped paths in one call.
    EXPECT_EQ(d->Rename("data/x", "write2/y"), nullptr);  // two mounts of one object
    EXPECT_EQ(b->seen.back(), "x>y");
    // Both sides belong to b, but the source is the mount point itself and leaves no path to
    // rename.
    EXPECT_EQ(d->Rename("data", "write2/y"), Err::PathNotFound);
}

// The member added last is asked first, and names that differ only in case count as the same
// entry.
TEST(MultiFS, NewestMemberServesAndListingsMerge) {
    TestSupport::TempDir older, newer;
    older.Write("f.txt", "old");
    older.Write("only-old.txt", "o");
    older.Write("Sub/a", "a");
    newer.Write("F.TXT", "new");
    newer.Write("sub/b", "b");
    RCPtr<IFileSystem> a, b;
    EXPECT_EQ(CreateNativeFS(a, older.Path().c_str()), nullptr);
    EXPECT_EQ(CreateNativeFS(b, newer.Path().c_str()), nullptr);
    RCPtr<IMultiFS> u = CreateMultiFS();
    // The order of the two Add calls decides the result: b is added last and so hides a's files of
    // the same name.
    EXPECT_EQ(u->Add(a.Get()), nullptr);
    EXPECT_EQ(u->Add(b.Get()), nullptr);

    RCPtr<IBlock> block;
    ASSERT_EQ(u->Open(block, "f.txt", OpenSharedRead), nullptr);
    char text[3];
    ASSERT_EQ(block->Read(0, text, 3), nullptr);
    // The three bytes have no terminator, hence the explicit length.
    EXPECT_EQ(std::string(text, 3), "new");
    // The union refuses changes itself, although the native members below could carry them out.
    EXPECT_EQ(u->Open(block, "f.txt", OpenNewFile), Err::AccessDenied);
    EXPECT_EQ(u->Delete("f.txt"), Err::AccessDenied);
    EXPECT_EQ(u->Rename("f.txt", "g.txt"), Err::AccessDenied);

    std::vector<std::string> names;
    RCPtr<FS::IEnum> e;
    ASSERT_EQ(u->Enum(e, ""), nullptr);
    // The enumerator already stands on the first entry when Enum returns, so the entry is read
    // before Next.
    for (; e->IsValid();) {
        names.push_back(e->GetFullPath());
        EXPECT_EQ(e->Next(), nullptr);
    }
    // The newer member's entries come first. Its "F.TXT" and "sub" suppress the older "f.txt" and
    // "Sub", which leaves only "only-old.txt" to add.
    EXPECT_EQ(names, (std::vector<std::string>{"F.TXT", "sub", "only-old.txt"}));
    names.clear();
    ASSERT_EQ(u->Enum(e, "SUB/"), nullptr);
    for (; e->IsValid();) {
        names.push_back(e->GetFullPath());
        EXPECT_EQ(e->Next(), nullptr);
    }
    // Both members' folders are merged though one is "sub" and the other "Sub", and the paths
    // carry the caller's spelling, "SUB".
    EXPECT_EQ(names, (std::vector<std::string>{"SUB/b", "SUB/a"}));
    // A folder that no member has is an empty listing here, not an error.
    ASSERT_EQ(u->Enum(e, "missing"), nullptr);
    EXPECT_FALSE(e->IsValid());

    RCPtr<CProbeFS> stranger(new CProbeFS);
    EXPECT_EQ(u->Remove(stranger.Get()), Err::PathNotFound);
    EXPECT_STREQ(FindThreadErrorSlot(), "Path Not Found -> can't unregister FS");
    // Members are removed by object identity; with b gone the older text shows through again.
    ASSERT_EQ(u->Remove(b.Get()), nullptr);
    ASSERT_EQ(u->Open(block, "f.txt", OpenSharedRead), nullptr);
    ASSERT_EQ(block->Read(0, text, 3), nullptr);
    EXPECT_EQ(std::string(text, 3), "old");
}

TEST(TransFS, PrefixesPathsAndEndsTheFlushCycle) {
    RCPtr<CProbeFS> native(new CProbeFS);
    RCPtr<IDispatchFS> d = CreateDispatchFS();
    EXPECT_EQ(d->Mount(native.Get(), "write"), nullptr);
    RCPtr<IFileSystem> t;
    // The double slash is needed: the dispatcher strips "write/", and the rest,
    // "/home/u/AppData/", keeps its leading slash.
    ASSERT_EQ(CreateTransFS(t, "write//home/u/AppData/", d.Get()), nullptr);
    // From here d holds t and t holds d, so neither would be freed without the Unmount further
    // down.
    EXPECT_EQ(d->Mount(t.Get(), "AppData"), nullptr);
    RCPtr<IBlock> b;
    // "AppData/logs/a.log" loses its mount point, gains the prefix and enters d again as
    // "write//home/u/AppData/logs/a.log", which reaches the probe.
    EXPECT_EQ(d->Open(b, "AppData/logs/a.log", OpenNewFile), nullptr);
    EXPECT_EQ(native->seen.back(), "/home/u/AppData/logs/a.log");
    EXPECT_TRUE(t->Exists(""));
    EXPECT_EQ(native->seen.back(), "/home/u/AppData/");
    RCPtr<IFileSystem> base;
    EXPECT_EQ(t->GetBaseFS(base).Get(), static_cast<IFileSystem*>(d.Get()));

    // dispatch -> translation -> the same dispatch: the cycle ends and each leaf is flushed once.
    EXPECT_EQ(d->Flush(), nullptr);
    EXPECT_EQ(native->flushes, 1);
    EXPECT_EQ(d->Unmount("AppData"), nullptr);  // breaks the reference cycle

    RCPtr<IFileSystem> plain;
    // The prefix is joined as plain text with no separator added, so "abc" and "x" give "abcx"; a
    // folder prefix must bring its own slash.
    ASSERT_EQ(CreateTransFS(plain, "abc", native.Get()), nullptr);
    plain->Exists("x");
    EXPECT_EQ(native->seen.back(), "abcx");
}

TEST(TransFS, ListingsGiveItsOwnPaths) {
    TestSupport::TempDir dir;
    dir.Write("Users/u/logs/a.log", "1");
    RCPtr<IFileSystem> native, t;
    EXPECT_EQ(CreateNativeFS(native, "/"), nullptr);
    RCPtr<IDispatchFS> d = CreateDispatchFS();
    EXPECT_EQ(d->Mount(native.Get(), "write"), nullptr);
    ASSERT_EQ(CreateTransFS(t, ("write/" + dir.Path() + "/Users/u/").c_str(), d.Get()), nullptr);
    RCPtr<FS::IEnum> e;
    ASSERT_EQ(t->Enum(e, "logs"), nullptr);
    ASSERT_TRUE(e->IsValid());
    // The prefix is cut off again, so a listed path can be passed straight back to t.
    EXPECT_STREQ(e->GetFullPath(), "logs/a.log");
}

TEST(RootFS, RootFunctionsResetTheirOutputs) {
    EXPECT_FALSE(FSExists("x"));  // no root yet
    std::string text;
    // Without a root the path itself is returned as the OS path, and the call succeeds.
    EXPECT_EQ(FSGetMetadataString("some/path", MetaKeyOSPath(), text), nullptr);
    EXPECT_EQ(text, "some/path");

    TestSupport::TempDir dir;
    dir.Write("a.txt", "abc");
    RCPtr<IFileSystem> native;
    EXPECT_EQ(CreateNativeFS(native, dir.Path().c_str()), nullptr);
    SetRootFS(native);
    ASSERT_NE(GetFSLock(), nullptr);
    EXPECT_FALSE(FSExists(""));
    EXPECT_FALSE(FSExists(nullptr));
    EXPECT_TRUE(FSExists("A.TXT"));
    EXPECT_EQ(FSGetSize("a.txt"), 3u);
    RCPtr<IBlock> b;
    // b must hold a block first, or the failed open below could not show that it clears its
    // output.
    ASSERT_EQ(FSOpen(b, "a.txt", OpenSharedRead), nullptr);
    EXPECT_EQ(FSOpen(b, "missing.txt", OpenSharedRead), Err::FileNotFound);
    EXPECT_FALSE(b);
    RCPtr<FS::IEnum> e;
    EXPECT_EQ(FSEnum(e, "missing"), Err::FileNotFound);
    EXPECT_FALSE(e);
    ASSERT_EQ(FSGetMetadataString("a.txt", MetaKeyOSPath(), text), nullptr);
    EXPECT_EQ(text, dir / "a.txt");
    text = "stale";
    // An unknown key is no error; it empties the text, so the stale value does not survive.
    ASSERT_EQ(FSGetMetadataString("a.txt", StrID("NoSuchKey"), text), nullptr);
    EXPECT_EQ(text, "");
    ASSERT_EQ(FSGetMetadataString("a.txt", MetaKeyModificationTime(), text), nullptr);
    EXPECT_EQ(text.size(), 16u);
    // A 14-opened new file starts empty: a write needs SetSize first.
    ASSERT_EQ(FSOpen(b, "new.txt", OpenNewFile), nullptr);
    EXPECT_NE(b->Write(0, "abcd", 4), nullptr);
    ASSERT_EQ(b->SetSize(4), nullptr);
    EXPECT_EQ(b->Write(0, "abcd", 4), nullptr);
    b.Reset();
    RCPtr<IFileSystem> root;
    GetRootFS(root);
    EXPECT_EQ(root.Get(), native.Get());
    root.Reset();
    ReleaseRootFS();
    EXPECT_EQ(GetFSLock(), nullptr);
    // native is still alive and the file still on disk, so the false answer comes from the missing
    // root alone.
    EXPECT_FALSE(FSExists("a.txt"));
}

}  // namespace
