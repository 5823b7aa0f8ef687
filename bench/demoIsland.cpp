// The demo island with 1000 workers walking on the 513 x 513 map, played by the game itself: the
// executable runs a copy of the built demo (DemoWorkers = 1000, DemoBenchmark on) with per-user
// folders of its own. Figures: the logic passes of the first 200 passes (mean, 99th percentile,
// maximum, as the demo's script measures them) and the share of their time spent in path requests;
// the save at pass 100 and the load at pass 200 (the engine's own timers in the log) and the
// savegame's size. The reference is the pass without its path requests: the ratio of a mean pass
// to a mean pass less its path requests says what the pathfinder costs a pass.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "Platform/Sys/sysProcess.h"
#include "Platform/Sys/sysSpawn.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWorkers = 1000;

fs::path BuildFolder() { return fs::path(Sys::ExecutablePath()).parent_path().parent_path(); }

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first match's numbered groups as numbers; false when the text has no match.
bool Scan(const std::string& text, const char* pattern, std::initializer_list<double*> out) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return false;
    size_t group = 1;
    for (double* value : out) *value = std::stod(m[group++]);
    return true;
}

void BM_DemoIsland(benchmark::State& state) {
    const fs::path exe = BuildFolder() / "bin/solvara3";
    if (!fs::exists(exe) || !fs::exists(BuildFolder() / "demo/Version.txt")) {
        state.SkipWithError("solvara3 or the demo content is not built");
        return;
    }
    const fs::path root = fs::path(Sys::TempFolder()) / ("bench_demoIsland." + std::to_string(getpid()));
    const fs::path game = root / "game";
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
        fs::create_directories(root / name);
        setenv(name, (root / name).c_str(), 1);
    }
    fs::permissions(root / "XDG_RUNTIME_DIR", fs::perms::owner_all, fs::perm_options::replace);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    fs::copy(BuildFolder() / "demo", game, fs::copy_options::recursive);
    std::ofstream(game / "config.lua", std::ios::app) << "\nDemoWorkers = " << kWorkers << "\nDemoBenchmark = true\n";
    const fs::path here = fs::current_path();

    double mean = 0, p99 = 0, max = 0, pathShare = 0, saveMs = 0, loadMs = 0, workers = 0, passes = 0;
    for (auto _ : state) {
        fs::remove_all(root / "XDG_DATA_HOME");
        fs::current_path(game);
        Sys::ShellResult run;
        const int started = Sys::RunProgram({exe.string()}, run);
        fs::current_path(here);
        if (started != 0 || run.exitCode != 0) {
            state.SkipWithError(("the demo did not finish: " + run.out.substr(run.out.size() > 400 ? run.out.size() - 400 : 0)).c_str());
            break;
        }
        if (!Scan(run.out,
                  "demo: benchmark ([0-9]+) workers, ([0-9]+) passes: mean ([0-9]+) us, p99 ([0-9]+) us, max ([0-9]+) "
                  "us, path requests ([0-9]+) per mille",
                  {&workers, &passes, &mean, &p99, &max, &pathShare})) {
            state.SkipWithError("no benchmark line in the demo's output");
            break;
        }
        std::string log;
        for (const auto& entry : fs::directory_iterator(root / "XDG_DATA_HOME/Solvara3 Demo/logs")) log += ReadAll(entry.path());
        (void)Scan(log, "SaveGame: ([0-9.]+) ms", {&saveMs});
        (void)Scan(log, "LoadGame: ([0-9.]+) ms", {&loadMs});
    }
    const fs::path save = root / "XDG_DATA_HOME/Solvara3 Demo/write/save0000.sav";
    state.counters["workers"] = workers;
    state.counters["passes"] = passes;
    state.counters["pass_mean_us"] = mean;
    state.counters["pass_p99_us"] = p99;
    state.counters["pass_max_us"] = max;
    state.counters["path_share_permille"] = pathShare;
    state.counters["ratio_to_pass_without_paths"] = pathShare < 1000 ? 1000.0 / (1000.0 - pathShare) : 0;
    state.counters["save_ms"] = saveMs;
    state.counters["load_ms"] = loadMs;
    state.counters["savegame_bytes"] = fs::exists(save) ? double(fs::file_size(save)) : 0;
    fs::remove_all(root);
}
BENCHMARK(BM_DemoIsland)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
