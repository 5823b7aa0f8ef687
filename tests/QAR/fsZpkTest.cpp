// The pack tool end to end: a random tree packed and unpacked comes back byte for byte, and damaged
// packs are refused with an error, never a crash.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>

#include "Platform/Sys/sysProcess.h"
#include "QAR/crBytes.h"
#include "QAR/crString.h"
#include "QAR/fsCompressed.h"
#include "QAR/fsNative.h"
#include "QAR/fsPack.h"
#include "QAR/fsPool.h"
#include "support/TempDir.h"

namespace {

namespace stdfs = std::filesystem;

std::string Zpk() { return (stdfs::path(Sys::ExecutablePath()).parent_path() / "zpk").string(); }

// Runs the tool; what it writes to standard error goes to errorFile, to standard output to outputFile.
int RunZpk(const std::string& args, const std::string& errorFile = "/dev/null",
           const std::string& outputFile = "/dev/null") {
    // A sanitizer report must not pass for the tool's own failure code 1.
    const std::string command = "ASAN_OPTIONS=exitcode=99 UBSAN_OPTIONS=exitcode=99 '" + Zpk() + "' " + args +
                                " >'" + outputFile + "' 2>'" + errorFile + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status;  // a signal is never an answer
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Writes a whole file into a pack.
void WritePackFile(QAR::IFileSystem* pack, const std::string& path, const std::string& bytes) {
    QAR::RCPtr<QAR::IBlock> b;
    ASSERT_EQ(pack->Open(b, path.c_str(), QAR::OpenRead | QAR::OpenNewFile), nullptr);
    ASSERT_EQ(b->SetSize(uint32_t(bytes.size())), nullptr);
    ASSERT_EQ(b->Write(0, bytes.data(), uint32_t(bytes.size())), nullptr);
}

std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(root)) {
        const std::string rel = stdfs::relative(e.path(), root).string();
        if (e.is_directory()) {
            out[rel + "/"] = "";
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return out;
}

TEST(Zpk, RandomTreeComesBackByteIdentical) {
    TestSupport::TempDir dir;
    std::mt19937 rng(7);
    std::set<std::string> folded;  // names are unique without regard to case, as in a pack
    auto name = [&](int len) {
        for (;;) {
            std::string n;
            for (int i = 0; i < len; ++i) n += "abcXYZ019_-"[rng() % 11];
            if (folded.insert(QAR::ToLowerCase(n)).second) return n;
        }
    };
    std::vector<std::string> folders{""};
    for (int i = 0; i < 12; ++i) {
        const std::string f = folders[rng() % folders.size()] + name(4 + rng() % 6) + "/";
        stdfs::create_directories(dir / ("src/" + f));
        folders.push_back(f);
    }
    for (int i = 0; i < 40; ++i) {
        const uint32_t size = (i % 10 == 0) ? 0 : (i % 7 == 0) ? 70000 + rng() % 90000 : rng() % 3000;
        std::string bytes(size, '\0');
        for (char& c : bytes) c = char(rng());
        dir.Write("src/" + folders[rng() % folders.size()] + name(3 + rng() % 8) + ".bin", bytes);
    }
    ASSERT_EQ(RunZpk("create " + Quote(dir / "t.zpk") + " " + Quote(dir / "src")), 0);
    ASSERT_EQ(RunZpk("extract " + Quote(dir / "t.zpk") + " " + Quote(dir / "back")), 0);
    EXPECT_EQ(Tree(dir / "src"), Tree(dir / "back"));
    EXPECT_EQ(RunZpk("list " + Quote(dir / "t.zpk")), 0);

    // Failures: a missing folder, a file that is no pack, a missing path.
    EXPECT_EQ(RunZpk("create " + Quote(dir / "x.zpk") + " " + Quote(dir / "missing")), 1);
    EXPECT_FALSE(dir.Exists("x.zpk"));
    EXPECT_EQ(RunZpk("list " + Quote(dir / "src")), 1);
    dir.Write("plain.txt", "not a pack at all, just text");
    EXPECT_EQ(RunZpk("list " + Quote(dir / "plain.txt")), 1);
    EXPECT_EQ(RunZpk("cat " + Quote(dir / "t.zpk") + " no/such/file"), 1);
    EXPECT_EQ(RunZpk("frobnicate"), 2);
    EXPECT_EQ(RunZpk("list"), 2);

    // Damaged copies: cut short or with bytes changed. Each is listed or refused, never a crash.
    const std::string pack = dir.Read("t.zpk");
    for (int i = 0; i < 12; ++i) {
        std::string bad = pack;
        if (i % 2) {
            bad.resize(rng() % bad.size());
        } else {
            for (int k = 0; k < 8; ++k) bad[rng() % bad.size()] = char(rng());
        }
        dir.Write("bad.zpk", bad);
        const int rc = RunZpk("extract " + Quote(dir / "bad.zpk") + " " + Quote(dir / ("bad" + std::to_string(i))));
        EXPECT_TRUE(rc == 0 || rc == 1) << "case " << i << " rc " << rc;
    }
}

// Every creation that cannot happen is reported on standard error with what failed and where, and
// ends with code 1; nothing half-made is left. A folder below a plain file cannot be made or written
// even by root, so the cases hold whoever runs the tests.
// Links are neither followed out of the tree (nor round in a loop) nor opened, and a FIFO is not
// waited on: each is skipped with one warning line and the rest is packed.
TEST(Zpk, CreateSkipsLinksAndSpecialFiles) {
    TestSupport::TempDir dir;
    dir.Write("src/keep/f.txt", "kept");
    dir.Write("outside.txt", "must not be packed");
    stdfs::create_directory_symlink("/", dir / "src/root");
    stdfs::create_symlink(dir / "outside.txt", dir / "src/keep/outside");
    stdfs::create_directory_symlink(dir / "src", dir / "src/keep/loop");
    ASSERT_EQ(mkfifo((dir / "src/fifo").c_str(), 0644), 0);
    ASSERT_EQ(RunZpk("create " + Quote(dir / "t.zpk") + " " + Quote(dir / "src"), dir / "stderr.txt"), 0);
    const std::string report = dir.Read("stderr.txt");
    for (const char* skipped : {"src/root: a symbolic link", "src/keep/outside: a symbolic link",
                                "src/keep/loop: a symbolic link", "src/fifo: not a regular file or folder"})
        EXPECT_NE(report.find(skipped), std::string::npos) << skipped << "\n" << report;
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 4) << report;
    ASSERT_EQ(RunZpk("extract " + Quote(dir / "t.zpk") + " " + Quote(dir / "back")), 0);
    EXPECT_EQ(Tree(dir / "back"), (std::map<std::string, std::string>{{"keep/", ""}, {"keep/f.txt", "kept"}}));
}

TEST(Zpk, FailedCreationsAreReportedNotCrashed) {
    TestSupport::TempDir dir;
    dir.Write("src/a/f.txt", "some text to pack");
    dir.Write("plain", "a file where a folder would have to be");
    ASSERT_EQ(RunZpk("create " + Quote(dir / "t.zpk") + " " + Quote(dir / "src")), 0);
    dir.Write("taken/a/f.txt/x", "a folder where the pack's file goes");
    const struct Case {
        const char* args;   // "$" stands for the temporary folder
        const char* error;  // the start of the report
        const char* absent; // what must not be left behind, or null
    } cases[] = {
        {"create $/plain/out.zpk $/src", "zpk: cannot write: $/plain/out.zpk: ", "plain/out.zpk"},
        {"create --codec zlib $/plain/out.zpk $/src", "zpk: cannot write: $/plain/out.zpk: ", nullptr},
        {"create $/src $/src", "zpk: cannot write: $/src: ", nullptr},
        {"create $/src/self.zpk $/src", "zpk: cannot pack: $/src: ", "src/self.zpk"},
        {"extract $/t.zpk $/plain/out", "zpk: cannot make folder: $/plain/out: ", nullptr},
        {"extract $/t.zpk $/taken", "zpk: cannot extract: $/t.zpk: ", nullptr},
        {"extract $/plain $/back", "zpk: cannot read pack: $/plain: ", "back"},
    };
    auto expand = [&](std::string text) {
        for (size_t at; (at = text.find('$')) != std::string::npos;) text.replace(at, 1, dir.Path());
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(RunZpk(expand(c.args), dir / "stderr.txt"), 1);
        const std::string report = dir.Read("stderr.txt");
        EXPECT_EQ(report.rfind(expand(c.error), 0), 0u) << report;
        EXPECT_TRUE(!report.empty() && report.back() == '\n') << "one line per report";
        if (c.absent) {
            EXPECT_FALSE(dir.Exists(c.absent));
        }
    }
}

// cat writes what extract writes: the decoded bytes of a compressed member; --raw the stored ones.
TEST(Zpk, CatDecodesCompressedMembers) {
    TestSupport::TempDir dir;
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i % 37) + " of a compressible file\n";
    dir.Write("src/a/big.txt", text);
    ASSERT_EQ(RunZpk("create --codec zlib " + Quote(dir / "z.zpk") + " " + Quote(dir / "src")), 0);
    ASSERT_EQ(RunZpk("cat " + Quote(dir / "z.zpk") + " a/big.txt", "/dev/null", dir / "decoded"), 0);
    EXPECT_EQ(dir.Read("decoded"), text);
    ASSERT_EQ(RunZpk("cat --raw " + Quote(dir / "z.zpk") + " A/BIG.TXT", "/dev/null", dir / "stored"), 0);
    const std::string stored = dir.Read("stored");
    EXPECT_FALSE(stored.empty());
    EXPECT_LT(stored.size(), text.size() / 4);
    EXPECT_EQ(RunZpk("cat --raw " + Quote(dir / "z.zpk") + " a/none.txt"), 1);
    EXPECT_EQ(RunZpk("cat --bogus " + Quote(dir / "z.zpk") + " a/big.txt"), 2);
}

// A pack made through the engine's own code at a path; edit may change its pool and pack.
template <class Edit>
void MakePack(const std::string& path, Edit edit) {
    QAR::RCPtr<QAR::IFileSystem> machine;
    QAR::RCPtr<QAR::IBlock> container;
    ASSERT_EQ(QAR::CreateNativeFS(machine), nullptr);
    ASSERT_EQ(machine->Open(container, path.c_str(), QAR::OpenRead | QAR::OpenNewFile), nullptr);
    QAR::RCPtr<QAR::IPool> pool;
    ASSERT_EQ(QAR::CreateBlockPool(pool, container.Get()), nullptr);
    edit(pool.Get());
    ASSERT_EQ(pool->Flush(), nullptr);
    ASSERT_EQ(container->Flush(), nullptr);
}

// Appends a directory entry {handle, folder attribute, name} to a stored directory block.
void AddFolderEntry(QAR::IPool* pool, uint32_t directory, uint32_t handle, const std::string& name) {
    QAR::RCPtr<QAR::IBlock> block;
    ASSERT_EQ(pool->OpenBlock(block, directory), nullptr);
    std::string entry(10, '\0');
    QAR::StoreLE32(reinterpret_cast<uint8_t*>(entry.data()), handle);
    QAR::StoreLE32(reinterpret_cast<uint8_t*>(entry.data()) + 4, QAR::FS::faDirectory);
    QAR::StoreLE16(reinterpret_cast<uint8_t*>(entry.data()) + 8, uint16_t(name.size()));
    entry += name;
    const uint32_t at = block->GetSize();
    ASSERT_EQ(block->SetSize(at + uint32_t(entry.size())), nullptr);
    ASSERT_EQ(block->Write(at, entry.data(), uint32_t(entry.size())), nullptr);
}

// A pack whose folders each list the next one twice ("n" and "m") holds 2^40 paths in a few
// kilobytes; a folder reached a second time is refused, so list and extract end at once.
TEST(Zpk, AFolderListedUnderTwoParentsIsRefused) {
    TestSupport::TempDir dir;
    constexpr int kLevels = 40;
    MakePack(dir / "shared.zpk", [&](QAR::IPool* pool) {
        std::vector<uint32_t> folders;  // the directory block of each level, the root first
        {
            QAR::RCPtr<QAR::IFileSystem> pack;
            ASSERT_EQ(QAR::CreatePackFS(pack, pool), nullptr);
            std::string path;
            for (int level = 0; level <= kLevels; ++level) {
                if (level) {
                    path += level > 1 ? "/n" : "n";
                    ASSERT_EQ(pack->CreateDirectory(path.c_str()), nullptr);
                }
                uint32_t block = 0;
                ASSERT_EQ(QAR::GetPackFolderBlock(pack.Get(), path.c_str(), block), nullptr);
                folders.push_back(block);
            }
            WritePackFile(pack.Get(), path + "/f.txt", "deepest");
            ASSERT_EQ(pack->Flush(), nullptr);
        }
        for (int level = 0; level < kLevels; ++level) AddFolderEntry(pool, folders[level], folders[level + 1], "m");
    });
    for (const char* command : {"list ", "extract "}) {
        SCOPED_TRACE(command);
        std::string args = command + Quote(dir / "shared.zpk");
        if (std::string(command) == "extract ") args += " " + Quote(dir / "out");
        EXPECT_EQ(RunZpk(args, dir / "stderr.txt"), 1);
        const std::string report = dir.Read("stderr.txt");
        EXPECT_NE(report.find("zpk: "), std::string::npos) << report;
        EXPECT_NE(report.find("is listed under a second parent"), std::string::npos) << report;
    }
}

// A compressed member that declares almost 4 GiB over pages never written (zeros by the format):
// the pack is a few hundred kilobytes, so neither extract nor cat writes the member out.
TEST(Zpk, MembersClaimingMoreThanThePackCanHoldAreRefused) {
    TestSupport::TempDir dir;
    MakePack(dir / "claims.zpk", [&](QAR::IPool* pool) {
        QAR::RCPtr<QAR::IFileSystem> pack;
        ASSERT_EQ(QAR::CreatePackFS(pack, pool), nullptr);
        ASSERT_EQ(pack->CreateDirectory("a"), nullptr);
        WritePackFile(pack.Get(), "a/small.txt", "small");
        QAR::RCPtr<QAR::IBlock> stored, coded;
        ASSERT_EQ(pack->Open(stored, "a/huge.lua", QAR::OpenRead | QAR::OpenNewFile), nullptr);
        ASSERT_EQ(QAR::CreateZlibBlock(coded, stored.Get()), nullptr);
        ASSERT_EQ(coded->SetSize(0xF0000000u), nullptr);
        ASSERT_EQ(coded->Write(0, "return [[", 9), nullptr);
        ASSERT_EQ(coded->Flush(), nullptr);
    });
    ASSERT_LT(stdfs::file_size(dir / "claims.zpk"), 1u << 20);
    EXPECT_EQ(RunZpk("list " + Quote(dir / "claims.zpk")), 0);
    const struct Case {
        std::string args;
        const char* report;
    } cases[] = {
        {"extract " + Quote(dir / "claims.zpk") + " " + Quote(dir / "out"), "zpk: cannot extract: "},
        {"cat " + Quote(dir / "claims.zpk") + " a/huge.lua", "zpk: damaged pack: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(RunZpk(c.args, dir / "stderr.txt", dir / "stdout.txt"), 1);
        const std::string report = dir.Read("stderr.txt");
        EXPECT_EQ(report.rfind(c.report, 0), 0u) << report;
        EXPECT_NE(report.find("a/huge.lua declares 4026531840 bytes"), std::string::npos) << report;
        EXPECT_TRUE(dir.Read("stdout.txt").empty());
    }
    EXPECT_FALSE(dir.Exists("out/a/huge.lua"));
    // The member's stored bytes are what they are: --raw still gives them.
    EXPECT_EQ(RunZpk("cat --raw " + Quote(dir / "claims.zpk") + " a/huge.lua"), 0);
}

}  // namespace
