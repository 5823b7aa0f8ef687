// One run of the built demo for the benchmarks: a copy of the demo with per-user folders of its own
// under the temporary folder, DemoWorkers set, DemoBenchmark and zq.MaxTimers on, on the recording
// device or through OpenGL on an EGL surfaceless context; the figures the demo prints and logs.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <regex>
#include <sstream>
#include <string>

#include "Platform/D3D9/d3dGLContext.h"
#include "Platform/Sys/sysProcess.h"
#include "Platform/Sys/sysSpawn.h"

namespace bench {

struct DemoFigures {
    // The first run's logic passes as the demo's script measures them, in microseconds, and the
    // share of their time spent in path requests.
    double workers = 0, passes = 0, passMean = 0, passP99 = 0, passMax = 0, pathPerMille = 0;
    // The statistics report's "Frame steps" line, averaged over the run up to its last report (one
    // every five seconds): processor microseconds per frame of each step on its thread, and the
    // draws and triangles per presented frame.
    double built = 0, drawn = 0, collect = 0, cull = 0, queues = 0, submit = 0, draws = 0, triangles = 0;
    // The engine's own timers of the save at pass 100 and the load at pass 200; the savegame's size.
    double saveMs = 0, loadMs = 0, savegameBytes = 0;
};

namespace demorun {

namespace fs = std::filesystem;

inline fs::path BuildFolder() { return fs::path(Sys::ExecutablePath()).parent_path().parent_path(); }

inline std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first (or, with last, the last) match's numbered groups as numbers; false without a match.
inline bool Scan(const std::string& text, const char* pattern, std::initializer_list<double*> out, bool last = false) {
    const std::regex re(pattern);
    std::smatch m, found;
    bool any = false;
    for (auto it = text.cbegin(); std::regex_search(it, text.cend(), m, re); it = m[0].second) {
        found = m;
        any = true;
        if (!last) break;
    }
    if (!any) return false;
    size_t group = 1;
    for (double* value : out) *value = std::stod(found[group++]);
    return true;
}

// Through llvmpipe a frame takes a good part of a second while the logic passes do not wait for
// frames: the run has to last long enough for the frame's figures to count frames past the engine's
// warm-up. 600 passes drew none past it at any worker count on a loaded machine; 6000 do (the same
// run as bench/demo_gl_replay.sh's).
constexpr int64_t kSurfacelessPasses = 6000;

// A fresh copy of the demo and per-user folders under root, the environment pointing there.
inline void PrepareGame(const fs::path& root, int64_t workers, bool surfaceless) {
    fs::remove_all(root);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
        fs::create_directories(root / name);
        setenv(name, (root / name).c_str(), 1);
    }
    fs::permissions(root / "XDG_RUNTIME_DIR", fs::perms::owner_all, fs::perm_options::replace);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    fs::copy(BuildFolder() / "demo", root / "game", fs::copy_options::recursive);
    std::ofstream config(root / "game" / "config.lua", std::ios::app);
    config << "\nDemoWorkers = " << workers << "\nDemoBenchmark = true\nSetVar(\"zq.MaxTimers\", 4)\n";
    if (surfaceless) config << "DemoSurfaceless = true\nDemoPasses = " << kSurfacelessPasses << "\n";
}

}  // namespace demorun

// Runs the demo once; false with the reason when it cannot run or did not finish.
inline bool RunDemo(int64_t workers, bool surfaceless, DemoFigures& f, std::string& error) {
    namespace fs = std::filesystem;
    using namespace demorun;
    const fs::path exe = BuildFolder() / "bin/solvara3";
    if (!fs::exists(exe) || !fs::exists(BuildFolder() / "demo/Version.txt")) {
        error = "solvara3 or the demo content is not built";
        return false;
    }
    if (surfaceless && !D3D9::SurfacelessDisplayOpens(error)) {
        error = "no EGL display: " + error;
        return false;
    }
    const fs::path root = fs::path(Sys::TempFolder()) / ("bench_demo." + std::to_string(getpid()));
    PrepareGame(root, workers, surfaceless);
    const fs::path here = fs::current_path();
    fs::current_path(root / "game");
    Sys::ShellResult run;
    const int started = Sys::RunProgram({exe.string()}, run);
    fs::current_path(here);
    bool ok = started == 0 && run.exitCode == 0;
    if (!ok) error = "the demo did not finish: " + run.out.substr(run.out.size() > 400 ? run.out.size() - 400 : 0);
    if (ok && !Scan(run.out,
                    "demo: benchmark ([0-9]+) workers, ([0-9]+) passes: mean ([0-9]+) us, p99 ([0-9]+) us, max "
                    "([0-9]+) us, path requests ([0-9]+) per mille",
                    {&f.workers, &f.passes, &f.passMean, &f.passP99, &f.passMax, &f.pathPerMille})) {
        error = "no benchmark line in the demo's output";
        ok = false;
    }
    if (ok) {
        std::string log;
        for (const auto& entry : fs::directory_iterator(root / "XDG_DATA_HOME/Solvara3 Demo/logs")) log += ReadAll(entry.path());
        (void)Scan(log, "SaveGame: ([0-9.]+) ms", {&f.saveMs});  // a run without the line reports 0
        (void)Scan(log, "LoadGame: ([0-9.]+) ms", {&f.loadMs});
        (void)Scan(log,
                   "Frame steps: ([0-9]+) built, ([0-9]+) drawn after the first [0-9]+; processor us per frame: collect ([0-9.]+), cull "
                   "([0-9.]+), queues ([0-9.]+), submit ([0-9.]+); ([0-9.]+) draws, ([0-9.]+) triangles",
                   {&f.built, &f.drawn, &f.collect, &f.cull, &f.queues, &f.submit, &f.draws, &f.triangles}, true);
        const fs::path save = root / "XDG_DATA_HOME/Solvara3 Demo/write/save0000.sav";
        f.savegameBytes = fs::exists(save) ? double(fs::file_size(save)) : 0;
    }
    fs::remove_all(root);
    return ok;
}

}  // namespace bench
