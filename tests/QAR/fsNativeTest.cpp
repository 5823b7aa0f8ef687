/*
 * Runs the native file system against real temporary folders and compares each result with the
 * expected error category, where null means success. The path tests call MakeOSPath and
 * ToEnginePath directly. The others mount a folder, work through IFileSystem and often look at the
 * disk through TempDir or stat, so a wrong answer from the file system cannot confirm itself.
 * Names are deliberately asked for in other letter cases than the stored ones, because lookups
 * must ignore case while the disk keeps the spelling.
 */
#include "QAR/fsNative.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "QAR/crStrID.h"
#include "QAR/crString.h"
#include "support/TempDir.h"

using namespace QAR;

namespace {

// Uses EXPECT because gtest's ASSERT macros need a function returning void; a failed mount is
// recorded, but the calling test carries on.
RCPtr<IFileSystem> MountNative(const std::string& folder) {
    RCPtr<IFileSystem> fs;
    EXPECT_EQ(CreateNativeFS(fs, folder.c_str()), nullptr);
    return fs;
}

TEST(MakeOSPath, AcceptsPortableNames) {
    // Near misses of the refusal rules: com0, lpt and CON1 are no device names, a.con has the word
    // only as its extension, and a dot may end a folder name (name./y) though not the last name.
    const char* accepted[] = {"a/b.txt", "/x", "./x", "../x", "x/com0", "x/a.con", "x/name./y", "x//y",
                              "x/lpt", "data/", "a\\b", "", "x/../y", "x/CON1"};
    for (const char* path : accepted) {
        // Starts as an error so that the null check proves MakeOSPath clears it on success.
        ErrorCat err = Err::FileSystem;
        const std::string os = MakeOSPath(path, err);
        EXPECT_EQ(err, nullptr) << path;
        std::string expected(path);
        // Backslashes are the only thing converted: doubled slashes, dots and letter case must
        // come back as given.
        for (char& c : expected)
            if (c == '\\') c = '/';
        EXPECT_EQ(os, expected);
    }
}

TEST(MakeOSPath, RefusesNamesThatAreNotPortable) {
    struct Case {
        const char* path;
        ErrorCat err;
    };
    // Device names are refused in any letter case, in folder position too (Com3/y), and whatever
    // follows the first dot (LPT9.a.b). A final ".." counts as ending with a dot, although ../x
    // and x/../y are accepted above. A space ending a folder name (x/a /b) shares the category of
    // a leading one.
    const Case cases[] = {
        {"x/con.txt", Err::ReservedWinName}, {"x/Nul", Err::ReservedWinName},    {"x/clock$", Err::ReservedWinName},
        {"Com3/y", Err::ReservedWinName},    {"x/LPT9.a.b", Err::ReservedWinName}, {"x/name.", Err::EndsWithDot},
        {"x/..", Err::EndsWithDot},          {"x/ a", Err::BeginsWithSpace},     {"x/a /b", Err::BeginsWithSpace},
        {"x/a:b", Err::InvalidChar},         {"D:/x", Err::InvalidChar},         {"x/a\tb", Err::InvalidChar},
        {"a*", Err::InvalidChar},            {"a?", Err::InvalidChar},           {"a\"b", Err::InvalidChar},
        {"a<b", Err::InvalidChar},           {"a>b", Err::InvalidChar},          {"a|b", Err::InvalidChar},
    };
    for (const Case& c : cases) {
        ErrorCat err = nullptr;
        EXPECT_EQ(MakeOSPath(c.path, err), "") << c.path;
        EXPECT_EQ(err, c.err) << c.path;
    }
    ErrorCat err = nullptr;
    // Repeated because the loop's last refusal was for a different path, and the message quotes
    // the path and the offending character.
    MakeOSPath("x/a:b", err);
    EXPECT_STREQ(FindThreadErrorSlot(), "Invalid Char -> file x/a:b, char :");
    // The two leading backslashes of a network path survive; the later ones become slashes.
    EXPECT_EQ(ToEnginePath("\\\\srv\\a\\b"), "\\\\srv/a/b");
}

TEST(NativeFS, InvalidNamesFailEveryOperation) {
    TestSupport::TempDir dir;
    RCPtr<IFileSystem> fs = MountNative(dir.Path());
    RCPtr<IBlock> b;
    // The name must be refused before anything is created, which the check on the disk below
    // confirms.
    EXPECT_EQ(fs->Open(b, "con.txt", OpenNewFile), Err::ReservedWinName);
    EXPECT_FALSE(fs->Exists("a:b"));
    EXPECT_EQ(fs->CreateDirectory("dir."), Err::EndsWithDot);
    EXPECT_FALSE(dir.Exists("con.txt"));
}

// Sharing modes: whether a second open is allowed while a first one is held.
TEST(NativeFS, SharingModesOfOpenFiles) {
    TestSupport::TempDir dir;
    dir.Write("f", "data");
    RCPtr<IFileSystem> fs = MountNative(dir.Path());
    struct Case {
        uint32_t first, second;
        bool allowed;
    };
    const uint32_t R = OpenRead, W = OpenWrite, SR = OpenShareRead, SW = OpenShareWrite;
    // Each side's access must be covered by the other side's sharing. With R | SR held, a plain R
    // fails because it does not share the reading already under way; with R | W | SR | SW held, R
    // | SR fails because it does not share writing. A first open with no access bits blocks
    // nothing, even though it shares nothing.
    const Case cases[] = {
        {R | SR, R | SR, true},           {R, R | SR, false},          {R | SR, R, false},
        {R | SR, W, false},               {R | SR | SW, R | W | SR | SW, true}, {R | W | SR | SW, R | SR, false},
        {R | W | SR | SW, R | SR | SW, true}, {W | SR, R | SR | SW, true}, {0, R, true},
        {R | SR, R | SR | OpenTruncate | W, false},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that both blocks are released before the next case opens the
        // same file.
        RCPtr<IBlock> a, b;
        ASSERT_EQ(fs->Open(a, "f", c.first), nullptr);
        // The other spelling must reach the same sharing state, which belongs to the file and not
        // to the name used.
        ErrorCat err = fs->Open(b, "F", c.second);
        EXPECT_EQ(err, c.allowed ? nullptr : Err::SharingViolation) << c.first << " then " << c.second;
    }
    EXPECT_EQ(dir.Read("f"), "data");  // the refused truncating open truncated nothing
    RCPtr<IBlock> held;
    // Even a block that shares reading keeps the file from being deleted or renamed until it is
    // released.
    ASSERT_EQ(fs->Open(held, "f", OpenSharedRead), nullptr);
    EXPECT_EQ(fs->Delete("f"), Err::SharingViolation);
    EXPECT_EQ(fs->Rename("f", "g"), Err::SharingViolation);
    held.Reset();
    EXPECT_EQ(fs->Rename("f", "g"), nullptr);
}

TEST(NativeFS, ErrorCategoriesOfTheSystem) {
    TestSupport::TempDir dir;
    dir.Write("a/file", "x");
    dir.Write("b", "y");
    RCPtr<IFileSystem> fs = MountNative(dir.Path());
    RCPtr<IBlock> b;
    EXPECT_EQ(fs->Open(b, "a/missing", OpenSharedRead), Err::FileNotFound);
    EXPECT_EQ(fs->Open(b, "nofolder/missing", OpenSharedRead), Err::PathNotFound);
    EXPECT_EQ(fs->Open(b, "a/file/below", OpenSharedRead), Err::PathNotFound);
    EXPECT_STREQ(FindThreadErrorSlot(), "Path Not Found -> CreateFile failed with file a/file/below");
    EXPECT_EQ(fs->Open(b, "a", OpenSharedRead), Err::AccessDenied);  // a folder is not a file
    EXPECT_EQ(fs->Rename("a/file", "b"), Err::FileSystem);             // never replaces
    EXPECT_EQ(dir.Read("b"), "y");
    EXPECT_EQ(fs->Delete("a"), Err::FileSystem);  // not empty
    RCPtr<FS::IEnum> e;
    // A failed Enum still hands out an enumerator, one that is not valid and whose Next fails. An
    // empty folder gives an invalid enumerator as well, so only the returned error tells the two
    // apart.
    EXPECT_EQ(fs->Enum(e, "missing"), Err::FileNotFound);
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->IsValid());
    EXPECT_EQ(e->Next(), Err::FileSystem);
    ASSERT_EQ(fs->CreateDirectory("empty"), nullptr);
    ASSERT_EQ(fs->Enum(e, "empty"), nullptr);
    EXPECT_FALSE(e->IsValid());
    // Root passes over permission bits, so the refusal can be expected only for other users.
    if (geteuid() != 0) {
        chmod((dir / "a").c_str(), 0);
        EXPECT_EQ(fs->Open(b, "a/file", OpenSharedRead), Err::AccessDenied);
        // Restored so that the folder's contents can be reached again, for instance to remove
        // them.
        chmod((dir / "a").c_str(), 0755);
    }
}

// A FIFO in place of a file (a settings file, say) fails at once instead of waiting for a
// writer or reader; so does a device.
TEST(NativeFS, NonRegularFilesAreRefusedAtOnce) {
    TestSupport::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "config.ini").c_str(), 0644), 0);
    RCPtr<IFileSystem> fs = MountNative(dir.Path());
    RCPtr<IBlock> b;
    EXPECT_EQ(fs->Open(b, "config.ini", OpenSharedRead), Err::AccessDenied);
    EXPECT_EQ(fs->Open(b, "config.ini", OpenRead | OpenWrite), Err::AccessDenied);
    // On POSIX a non-blocking open for writing alone fails by itself when a FIFO has no reader, so
    // this case can take another route to the same category.
    EXPECT_EQ(fs->Open(b, "config.ini", OpenWrite), Err::AccessDenied);  // no reader: refused too
    EXPECT_FALSE(b);
    RCPtr<IFileSystem> dev = MountNative("/dev");
    EXPECT_EQ(dev->Open(b, "null", OpenSharedRead), Err::AccessDenied);
}

TEST(NativeFS, OpenDispositions) {
    TestSupport::TempDir dir;
    dir.Write("f", "abc");
    RCPtr<IFileSystem> fs = MountNative(dir.Path());
    RCPtr<IBlock> b;
    ASSERT_EQ(fs->Open(b, "F", OpenWrite | OpenCreate), nullptr);  // opens the existing file
    EXPECT_EQ(b->GetSize(), 3u);
    // The block was opened without sharing bits, so it has to go before f is opened again.
    b.Reset();
    ASSERT_EQ(fs->Open(b, "f", OpenWrite | OpenTruncate), nullptr);
    EXPECT_EQ(b->GetSize(), 0u);
    b.Reset();
    // Truncating alone never creates; that takes OpenCreate, as in the next open.
    EXPECT_EQ(fs->Open(b, "g", OpenWrite | OpenTruncate), Err::FileNotFound);
    ASSERT_EQ(fs->Open(b, "g", OpenWrite | OpenCreate), nullptr);
    EXPECT_TRUE(dir.Exists("g"));
    // A block opened only for writing cannot be read.
    ASSERT_EQ(b->SetSize(2), nullptr);
    // The file now holds the two bytes asked for, so the missing read access is the only ground
    // for failure.
    char c[2];
    EXPECT_EQ(b->Read(0, c, 2), Err::AccessDenied);
}

TEST(NativeFS, LetterCaseCacheFollowsChanges) {
    // The cache may change only the speed, so every expectation holds with it on and off.
    for (bool cache : {true, false}) {
        TestSupport::TempDir dir;
        dir.Write("Data/Maps/One.map", "1");
        RCPtr<IFileSystem> fs = MountNative(dir.Path());
        SetNativeCaseCache(fs.Get(), cache);
        EXPECT_TRUE(fs->Exists("data/maps/one.MAP"));
        RCPtr<IBlock> b;
        ASSERT_EQ(fs->Open(b, "DATA/MAPS/Two.map", OpenNewFile), nullptr);
        b.Reset();
        // Existing folders keep their stored spelling, while the new file takes the one given.
        EXPECT_TRUE(dir.Exists("Data/Maps/Two.map"));
        EXPECT_TRUE(fs->Exists("data/maps/TWO.map"));
        ASSERT_EQ(fs->Rename("data/maps/two.map", "data/maps/Three.map"), nullptr);
        EXPECT_FALSE(fs->Exists("data/maps/two.map"));
        EXPECT_TRUE(fs->Exists("data/maps/three.map"));
        // Renaming a folder must also carry along what is remembered below it: the old path stops
        // matching and the new one finds the same file.
        ASSERT_EQ(fs->Rename("data/MAPS", "data/Levels"), nullptr);
        EXPECT_FALSE(fs->Exists("data/maps/one.map"));
        EXPECT_TRUE(fs->Exists("DATA/LEVELS/ONE.MAP"));
        ASSERT_EQ(fs->Delete("data/levels/one.map"), nullptr);
        EXPECT_FALSE(fs->Exists("data/levels/one.map"));
        // A change of letter case only is a rename of the same entry.
        ASSERT_EQ(fs->Rename("data/levels/three.map", "data/levels/THREE.map"), nullptr);
        // Ignoring case, the target name is the source itself, so it must not count as an occupied
        // name, which Rename refuses.
        EXPECT_TRUE(dir.Exists("Data/Levels/THREE.map"));
        // A change made behind the file system's back is seen too.
        dir.Write("Data/Levels/Outside.txt", "o");
        EXPECT_TRUE(fs->Exists("data/levels/outside.TXT"));
    }
}

// Files and folders made through the file system join the remembered listing of their folder
// (which is not listed again after each), and are found in any letter case at once, as are names
// made behind its back afterwards.
TEST(NativeFS, CreationsKeepTheFolderListingCurrent) {
    TestSupport::TempDir dir;
    dir.Write("Out/First.txt", "1");
    RCPtr<IFileSystem> fs = MountNative(dir.Path());
    EXPECT_TRUE(fs->Exists("out/FIRST.txt"));  // the folder's listing is remembered from here on
    for (int i = 0; i < 20; ++i) {
        const std::string name = "Out/File" + std::to_string(i) + ".Txt";
        RCPtr<IBlock> b;
        ASSERT_EQ(fs->Open(b, name.c_str(), OpenRead | OpenNewFile), nullptr) << name;
        // The lower-case spelling is not on the disk, so finding it takes the case-insensitive
        // lookup.
        EXPECT_TRUE(fs->Exists(QAR::ToLowerCase(name).c_str())) << name;
    }
    ASSERT_EQ(fs->CreateDirectory("Out/Sub"), nullptr);
    EXPECT_TRUE(fs->Exists("out/sub/"));
    RCPtr<IBlock> b;
    ASSERT_EQ(fs->Open(b, "out/file7.TXT", OpenRead | OpenWrite), nullptr);  // no second file made
    b.Reset();
    EXPECT_FALSE(dir.Exists("Out/file7.TXT"));
    // A name made behind its back is seen once the folder's time has moved on (here it is moved
    // explicitly: changes within one tick of the file-system clock share a time).
    dir.Write("Out/Later.txt", "l");
    struct stat st;
    ASSERT_EQ(stat((dir / "Out").c_str(), &st), 0);
    // Keeps the access time and moves the modification time on by one second; without this the
    // folder could look unchanged and its old listing would still count as current.
    const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "Out").c_str(), times, 0), 0);
    EXPECT_TRUE(fs->Exists("out/LATER.TXT"));
}

TEST(NativeFS, AttributesAndMetadata) {
    TestSupport::TempDir dir;
    dir.Write("f.txt", "abc");
    dir.Write(".hidden", "");
    RCPtr<IFileSystem> fs = MountNative(dir.Path());
    // A value no call should return, so the zero below must have been written.
    uint32_t bits = 99;
    ASSERT_EQ(fs->GetAttributes(bits, "F.TXT"), nullptr);
    EXPECT_EQ(bits, 0u);
    ASSERT_EQ(fs->GetAttributes(bits, ".hidden"), nullptr);
    EXPECT_EQ(bits, uint32_t(FS::faHidden));
    ASSERT_EQ(fs->SetAttributes("f.txt", FS::faReadOnly, 0), nullptr);
    ASSERT_EQ(fs->GetAttributes(bits, "f.txt"), nullptr);
    EXPECT_EQ(bits, uint32_t(FS::faReadOnly));
    struct stat st;
    ASSERT_EQ(stat((dir / "f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    // The second argument sets bits and the third clears them; here the same bit is in both.
    ASSERT_EQ(fs->SetAttributes("f.txt", FS::faReadOnly, FS::faReadOnly), nullptr);  // clear wins
    ASSERT_EQ(fs->GetAttributes(bits, "f.txt"), nullptr);
    EXPECT_EQ(bits, 0u);
    EXPECT_EQ(fs->SetAttributes("f.txt", FS::faDirectory, 0), Err::FileSystem);

    RCPtr<IBlock> value;
    ASSERT_EQ(fs->GetMetadata("F.txt", MetaKeyOSPath(), value), nullptr);
    ASSERT_TRUE(value);
    // The value holds the path without a terminating zero, as its whole size must equal the text.
    // The path carries the stored spelling f.txt, not the F.txt asked for.
    std::string text(value->GetSize(), '\0');
    ASSERT_EQ(value->Read(0, text.data(), uint32_t(text.size())), nullptr);
    EXPECT_EQ(text, dir / "f.txt");
    for (const StrID* key : {&MetaKeyCreationTime(), &MetaKeyModificationTime()}) {
        ASSERT_EQ(fs->GetMetadata("f.txt", *key, value), nullptr);
        ASSERT_TRUE(value);
        ASSERT_EQ(value->GetSize(), 16u);
        // Eight 16-bit fields in the order of the Windows SYSTEMTIME: year, month, day of the week
        // from 0, day of the month, then the time of day.
        uint16_t f[8];
        ASSERT_EQ(value->Read(0, f, 16), nullptr);
        EXPECT_GE(f[0], 2020);
        EXPECT_TRUE(f[1] >= 1 && f[1] <= 12);
        EXPECT_LE(f[2], 6);
        EXPECT_TRUE(f[3] >= 1 && f[3] <= 31);
    }
    // An unknown key is no error but must empty the pointer, which still holds the last time value
    // here.
    ASSERT_EQ(fs->GetMetadata("f.txt", StrID("Unknown"), value), nullptr);
    EXPECT_FALSE(value);
    EXPECT_EQ(fs->GetMetadata("none", MetaKeyCreationTime(), value), Err::FileNotFound);
}

TEST(NativeFS, AbsolutePathsIgnoreTheFolder) {
    TestSupport::TempDir dir, other;
    other.Write("Sub/x.txt", "x");
    RCPtr<IFileSystem> fs = MountNative(dir.Path());
    // An absolute path bypasses the mounted folder, yet its names are still matched in any letter
    // case.
    EXPECT_TRUE(fs->Exists((other.Path() + "/sub/X.TXT").c_str()));
    EXPECT_EQ(fs->GetSize((other.Path() + "/Sub/x.txt").c_str()), 1u);
}

}  // namespace
