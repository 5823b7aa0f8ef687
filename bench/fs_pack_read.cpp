// Reading every file of a 10,000-file pack, against reading the same files from a native folder
// (the reference). Both report bytes per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QAR/fsNative.h"
#include "QAR/fsPack.h"
#include "QAR/fsPool.h"
#include "bench/BenchSetup.h"

using namespace QAR;
using BenchSetup::Require;

namespace {

// The same 10,000 paths and bytes are written twice, as plain files under a temporary folder and
// into a pack, which sits on a block pool over a single container file in that folder. Files()
// builds this set on its first call, which each benchmark makes before its timed loop, and ReadAll
// then walks the shared path list through whichever file system it is handed.
struct Content {
    std::string root;
    std::vector<std::string> paths;
    uint64_t bytes = 0;
    RCPtr<IFileSystem> native, pack;
    RCPtr<IPool> pool;
    RCPtr<IBlock> container;

    Content() {
        char pattern[] = "/tmp/bench-pack-XXXXXX";
        root = mkdtemp(pattern);
        Require(CreateNativeFS(native, (root + "/tree").c_str()), "folder");
        RCPtr<IFileSystem> machine;
        Require(CreateNativeFS(machine), "machine");
        Require(machine->Open(container, (root + "/all.zpk").c_str(), OpenRead | OpenNewFile), "pack file");
        Require(CreateBlockPool(pool, container.Get()), "pool");
        Require(CreatePackFS(pack, pool.Get()), "pack");
        for (int i = 0; i < 10000; ++i) {
            const std::string folder = "Data/Folder" + std::to_string(i / 500);
            const std::string path = folder + "/File" + std::to_string(i) + ".bin";
            // Sizes stay within 512 to 8703 bytes: file 1 gets 512 + 7919 = 8431, file 2 gets 512
            // + 15838 % 8192 = 8158. ReadAll's 16384-byte buffer relies on this upper bound.
            const std::string bytesOf(512 + (i * 7919) % 8192, char(i));
            std::filesystem::create_directories(root + "/tree/" + folder);
            std::ofstream(root + "/tree/" + path, std::ios::binary) << bytesOf;
            Require(pack->CreateDirectory(folder.c_str()), "pack folder");
            RCPtr<IBlock> b;
            Require(pack->Open(b, path.c_str(), OpenNewFile), "pack file");
            Require(b->SetSize(uint32_t(bytesOf.size())), "pack file size");
            Require(b->Write(0, bytesOf.data(), uint32_t(bytesOf.size())), "pack file content");
            paths.push_back(path);
            bytes += bytesOf.size();
        }
        Require(pack->Flush(), "pack flush");
    }
    ~Content() {
        // Members are destroyed only after this body, so without the resets these references would
        // still be held when the folder is removed. The order goes from the pack down to the block
        // beneath it.
        pack.Reset();
        pool.Reset();
        container.Reset();
        std::filesystem::remove_all(root);
    }
};

Content& Files() {
    static Content content;
    return content;
}

void ReadAll(benchmark::State& state, IFileSystem* fs) {
    std::vector<char> buffer(16384);
    for (auto _ : state) {
        for (const std::string& p : Files().paths) {
            RCPtr<IBlock> b;
            // A non-zero result means failure; the || then keeps Read from using b after a failed
            // Open.
            if (fs->Open(b, p.c_str(), OpenSharedRead) || b->Read(0, buffer.data(), b->GetSize())) {
                state.SkipWithError("open or read failed");
                return;
            }
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * Files().bytes));
    state.SetItemsProcessed(int64_t(state.iterations() * Files().paths.size()));
}

void BM_ReadPack(benchmark::State& state) { ReadAll(state, Files().pack.Get()); }
void BM_ReadNativeFolder(benchmark::State& state) { ReadAll(state, Files().native.Get()); }

BENCHMARK(BM_ReadPack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadNativeFolder)->Unit(benchmark::kMillisecond);

}  // namespace
