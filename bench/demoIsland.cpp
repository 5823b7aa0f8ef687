// The demo island played by the game itself with 50, 500 and 2000 workers on the 513 x 513 map, on
// the recording device (headless) and through OpenGL on an EGL surfaceless context (Mesa's
// llvmpipe where there is no graphics card), each run a fresh copy of the built demo (DemoRun.h).
// Figures of each run:
// - the logic passes of the first run (mean, 99th percentile, maximum) and the share of their time
//   spent in path requests; the reference is the pass without its path requests: a mean pass over
//   a mean pass less its path requests says what the pathfinder costs a pass;
// - the frame: processor time per frame of each step (collect and cull on the building thread,
//   queues and submit on the device thread), draws and triangles per presented frame. The device
//   thread's time leaves out what llvmpipe's own rasterising threads do;
// - the save at pass 100, the load at pass 200 and the savegame's size.
#include <benchmark/benchmark.h>

#include <string>

#include "DemoRun.h"

namespace {

void BM_DemoIsland(benchmark::State& state) {
    const int64_t workers = state.range(0);
    const bool surfaceless = state.range(1) != 0;
    state.SetLabel(surfaceless ? "OpenGL surfaceless" : "recording device");
    bench::DemoFigures f;
    for (auto _ : state) {
        std::string error;
        if (!bench::RunDemo(workers, surfaceless, f, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    // Zero figures would read as a free frame: a run without a counted frame says so instead.
    if (f.drawn == 0) {
        state.SkipWithError("no frame drawn past the warm-up: the run needs more passes");
        return;
    }
    state.counters["pass_mean_us"] = f.passMean;
    state.counters["pass_p99_us"] = f.passP99;
    state.counters["pass_max_us"] = f.passMax;
    state.counters["path_share_permille"] = f.pathPerMille;
    state.counters["ratio_to_pass_without_paths"] = f.pathPerMille < 1000 ? 1000.0 / (1000.0 - f.pathPerMille) : 0;
    state.counters["frames_drawn"] = f.drawn;
    state.counters["collect_us"] = f.collect;
    state.counters["cull_us"] = f.cull;
    state.counters["queues_us"] = f.queues;
    state.counters["submit_us"] = f.submit;
    state.counters["draws"] = f.draws;
    state.counters["ktriangles"] = f.triangles / 1000.0;
    state.counters["save_ms"] = f.saveMs;
    state.counters["load_ms"] = f.loadMs;
    state.counters["savegame_bytes"] = f.savegameBytes;
}
BENCHMARK(BM_DemoIsland)
    ->ArgsProduct({{50, 500, 2000}, {0, 1}})
    ->ArgNames({"workers", "gl"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
