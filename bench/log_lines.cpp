// Log lines per second written from several threads through one category into the 64 KB buffer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "QAR/crDebug.h"

namespace {

QAR::DebugCategory s_benchCat("Bench", 1);
std::string s_folder;

void OpenLog(const benchmark::State& state) {
    if (state.thread_index() != 0) return;
    s_folder = (std::filesystem::temp_directory_path() / "engine-bench-log").string();
    QAR::InitDebug(s_folder.c_str(), "", "");
}

void CloseLog(const benchmark::State& state) {
    if (state.thread_index() != 0) return;
    QAR::Debug::Done();
    std::error_code ec;
    std::filesystem::remove_all(s_folder, ec);
}

void BM_LogLines(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) QAR_LOG(s_benchCat, "object %d moved to (%d, %d, %d) in %s", i++, 1200, -3400, 560, "realm");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLines)->Threads(1)->Threads(4)->Setup(OpenLog)->Teardown(CloseLog)->UseRealTime();

// Reference: the same lines formatted with snprintf and written with fwrite under stdio's own
// lock, without a category or a buffer of our own.
std::FILE* s_file = nullptr;
void OpenPlain(const benchmark::State& state) {
    if (state.thread_index() == 0) s_file = std::fopen("/dev/null", "wb");
}
void ClosePlain(const benchmark::State& state) {
    if (state.thread_index() == 0) std::fclose(s_file);
}
void BM_PlainFwrite(benchmark::State& state) {
    int i = 0;
    char line[256];
    for (auto _ : state) {
        const int n = std::snprintf(line, sizeof line, "object %d moved to (%d, %d, %d) in %s\n", i++, 1200, -3400,
                                    560, "realm");
        std::fwrite(line, 1, static_cast<size_t>(n), s_file);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainFwrite)->Threads(1)->Threads(4)->Setup(OpenPlain)->Teardown(ClosePlain)->UseRealTime();

}  // namespace
