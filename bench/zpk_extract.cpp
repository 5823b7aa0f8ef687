// zpk extract against zpk create over one folder of N small files (N from 2,000 to 16,000), each run
// as a user runs the tool, as a child process. Both must grow linearly with N: the fitted
// complexity of each is reported, and extract should stay within a small factor of create.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Sys/sysProcess.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string Zpk() { return (fs::path(Sys::ExecutablePath()).parent_path().parent_path() / "bin" / "zpk").string(); }

// Runs zpk with the arguments; false when it could not start or failed.
bool RunZpk(std::vector<std::string> args) {
    args.insert(args.begin(), Zpk());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return started && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder of n files of 16 bytes each, and its pack.
struct Tree {
    std::string root;

    explicit Tree(int64_t n) {
        char pattern[] = "/tmp/bench-zpk-XXXXXX";
        root = mkdtemp(pattern);
        fs::create_directories(root + "/src/Data");
        for (int64_t i = 0; i < n; ++i)
            std::ofstream(root + "/src/Data/File" + std::to_string(i) + ".txt") << "sixteen bytes..\n";
        if (!RunZpk({"create", root + "/all.zpk", root + "/src"})) std::abort();
    }
    ~Tree() { fs::remove_all(root); }
};

void ZpkCreate(benchmark::State& state) {
    const Tree tree(state.range(0));
    for (auto _ : state)
        if (!RunZpk({"create", tree.root + "/again.zpk", tree.root + "/src"})) state.SkipWithError("create failed");
    state.SetComplexityN(state.range(0));
}

void ZpkExtract(benchmark::State& state) {
    const Tree tree(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(tree.root + "/out");
        state.ResumeTiming();
        if (!RunZpk({"extract", tree.root + "/all.zpk", tree.root + "/out"})) state.SkipWithError("extract failed");
    }
    state.SetComplexityN(state.range(0));
}

void FileCounts(benchmark::internal::Benchmark* b) {
    for (int64_t n : {2000, 4000, 8000, 16000}) b->Arg(n);
    // The work is the child's: wall time is what a user waits.
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity(benchmark::oN);
}

BENCHMARK(ZpkCreate)->Apply(FileCounts);
BENCHMARK(ZpkExtract)->Apply(FileCounts);

}  // namespace
