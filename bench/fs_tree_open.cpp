// Opening and reading 1000 small files through dispatch -> union of 10 native folders, asked with
// other letter case than on disk, with and without the remembered folder listings; and with the exact
// names as the reference.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QAR/crString.h"
#include "QAR/fsNative.h"
#include "QAR/fsUnion.h"
#include "bench/BenchSetup.h"

using namespace QAR;
using BenchSetup::Require;

namespace {

// Ten native folders are joined into a union that a dispatch file system mounts under "game", so
// the paths in both lists start with that prefix and pass through all three layers. Entry i of
// exact and of folded names the same file, once as written to disk and once in lower case. The
// benchmarks share one tree, and with it the state of the listing cache, so each sets the cache
// before it calls OpenAll.
struct Tree {
    std::string root;
    std::vector<RCPtr<IFileSystem>> members;
    RCPtr<IDispatchFS> top;
    std::vector<std::string> exact, folded;

    Tree() {
        char pattern[] = "/tmp/bench-fs-XXXXXX";
        root = mkdtemp(pattern);
        RCPtr<IMultiFS> u = CreateMultiFS();
        for (int m = 0; m < 10; ++m) {
            const std::string folder = root + "/member" + std::to_string(m);
            std::filesystem::create_directories(folder + "/Data/Scripts");
            RCPtr<IFileSystem> fs;
            Require(CreateNativeFS(fs, folder.c_str()), "member");
            // Kept here as well as in the union, because Cache switches the listings on each
            // native file system itself.
            members.push_back(fs);
            Require(u->Add(fs.Get()), "union");
        }
        // Spread over the members, so a lookup asks several of them.
        for (int i = 0; i < 1000; ++i) {
            // File 37 lands in member7 as Data/Scripts/Script37.LUA with 200 + 37 = 237 bytes; its
            // exact path is game/Data/Scripts/Script37.LUA.
            const std::string name = "Data/Scripts/Script" + std::to_string(i) + ".LUA";
            std::ofstream(root + "/member" + std::to_string(i % 10) + "/" + name) << std::string(200 + i % 300, 'x');
            exact.push_back("game/" + name);
            folded.push_back(ToLowerCase(exact.back()));
        }
        top = CreateDispatchFS();
        Require(top->Mount(u.Get(), "game"), "mount");
    }
    ~Tree() { std::filesystem::remove_all(root); }
    void Cache(bool on) {
        for (auto& m : members) SetNativeCaseCache(m.Get(), on);
    }
};

Tree& Files() {
    static Tree tree;
    return tree;
}

void OpenAll(benchmark::State& state, const std::vector<std::string>& paths) {
    char buf[512];
    for (auto _ : state) {
        for (const std::string& p : paths) {
            RCPtr<IBlock> b;
            // The read is capped at the buffer's 512 bytes; the files made above hold 200 to 499,
            // so each fits whole.
            if (Files().top->Open(b, p.c_str(), OpenSharedRead) ||
                b->Read(0, buf, b->GetSize() < sizeof buf ? b->GetSize() : sizeof buf)) {
                state.SkipWithError("open or read failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * paths.size());
}

void BM_OpenExactNames(benchmark::State& state) {
    Files().Cache(true);
    OpenAll(state, Files().exact);
}
void BM_OpenOtherCaseCached(benchmark::State& state) {
    Files().Cache(true);
    OpenAll(state, Files().folded);
}
void BM_OpenOtherCaseUncached(benchmark::State& state) {
    Files().Cache(false);
    OpenAll(state, Files().folded);
    // Leaves the shared tree in the state the other two benchmarks use.
    Files().Cache(true);
}

BENCHMARK(BM_OpenExactNames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenOtherCaseCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenOtherCaseUncached)->Unit(benchmark::kMillisecond);

}  // namespace
