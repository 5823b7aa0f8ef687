#!/bin/sh
# The demo's OpenGL frame against a replay of its own GL calls. The release build's demo runs
# surfaceless (DemoSurfaceless, Mesa's EGL without a window) twice, pinned to one processor: once
# as it is, for the engine's figure (the statistics' "Frame steps" lines, one every five seconds:
# the device thread's processor time per frame, its queues and submit steps, averaged past the
# first ten frames; taken between the first line with frames and the last before the savegame's
# load, so that both sides count steady frames of the first run), and once recorded with apitrace. The recording is replayed with eglretrace --benchmark on the same
# processor: the replay of the calls up to a steady frame A and the replay of the calls up to a
# later frame B; their difference in processor time (user + system), over the frames between A and
# B, is what plain GL calls of those frames cost, apitrace's own reading of the recording included.
# Pinned to one processor, llvmpipe rasterises on the calling thread on both sides. A frame ends at
# the one framebuffer blit a surfaceless frame makes; the frames before A are the driver's warm-up,
# and B is the last frame before the first long stretch of calls without a frame (the load of the
# savegame). apitrace is a measuring tool only: without it this prints why and stops.
#   bench/demo_gl_replay.sh [WORKERS] [CPU] [PASSES] [RUNS]
# WORKERS 50 by default, CPU the last processor, PASSES the demo's DemoPasses (6000: enough frames
# past the warm-up), RUNS the replays of each part, the least time of which counts (3). DEMO_BIN
# names another build's solvara3 to measure (before and after a change) on the release demo content.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
workers=${1:-50}
cpu=${2:-$(($(getconf _NPROCESSORS_ONLN) - 1))}
passes=${3:-6000}
runs=${4:-3}
for tool in apitrace eglretrace taskset; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed: nothing measured (apt-get install apitrace)"; exit 0; }
done
bin=${DEMO_BIN:-"$root/build/release/bin/solvara3"}
if [ ! -x "$bin" ] || [ ! -f "$root/build/release/demo/Version.txt" ]; then
    echo "building the demo with the release preset..." >&2
    (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release >/dev/null)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pin="taskset -c $cpu"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), pinned to processor $cpu, $workers workers, $passes passes"

# A fresh copy of the demo with per-user folders of its own under $work/$1; runs it with the
# command prefix in the remaining arguments; prints the frames and the queues and submit
# microseconds per frame of the steady frames before the load (see above), or of the whole run when
# fewer than two lines with frames come before the load.
run_demo() {
    dir="$work/$1"
    shift
    mkdir -p "$dir/data" "$dir/config" "$dir/run" "$dir/cache"
    chmod 700 "$dir/run"
    cp -r "$root/build/release/demo" "$dir/game"
    printf '\nDemoWorkers = %s\nDemoPasses = %s\nDemoSurfaceless = true\nSetVar("zq.MaxTimers", 4)\n' \
        "$workers" "$passes" >>"$dir/game/config.lua"
    if ! (cd "$dir/game" && XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/run" \
        XDG_CACHE_HOME="$dir/cache" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$@" "$bin" >"$dir/out.txt" 2>&1); then
        echo "the demo failed:" >&2
        tail -5 "$dir/out.txt" >&2
        exit 1
    fi
    awk '
    # The frames, queues and submit microseconds summed over the run so far, from one line.
    function read(line, out,    n, i, f) {
        n = split(line, f, /[ ,;]+/)
        for (i = 2; i < n; ++i) {
            if (f[i] == "drawn") out["frames"] = f[i - 1] + 0
            if (f[i] == "queues") out["queues"] = f[i + 1] + 0
            if (f[i] == "submit") out["submit"] = f[i + 1] + 0
        }
        out["queues"] *= out["frames"]
        out["submit"] *= out["frames"]
    }
    /Frame steps:/ {
        read($0, now)
        last["frames"] = now["frames"]; last["queues"] = now["queues"]; last["submit"] = now["submit"]
        if (!loaded && now["frames"] > 0) {
            if (!seen) { first["frames"] = now["frames"]; first["queues"] = now["queues"]; first["submit"] = now["submit"]; seen = 1 }
            else { steady["frames"] = now["frames"]; steady["queues"] = now["queues"]; steady["submit"] = now["submit"] }
        }
    }
    /LoadGame:/ { loaded = 1 }
    END {
        if (steady["frames"] > first["frames"]) {
            n = steady["frames"] - first["frames"]
            printf "%d %.1f %.1f steady\n", n, (steady["queues"] - first["queues"]) / n, (steady["submit"] - first["submit"]) / n
        } else if (last["frames"] > 0) {
            printf "%d %.1f %.1f whole\n", last["frames"], last["queues"] / last["frames"], last["submit"] / last["frames"]
        } else {
            print "0 0 0 none"
        }
    }' "$dir"/data/*/logs/*
}

engine=$(run_demo engine $pin)
set -- $engine
if [ "$1" -eq 0 ]; then
    echo "the demo drew no frames past its warm-up: run more passes"
    exit 1
fi
echo "engine: $1 frames ($4 run)"
run_demo traced $pin apitrace trace --api egl -o "$work/demo.trace" >/dev/null

# The frames' end calls; A and B as described above.
apitrace dump --color=never "$work/demo.trace" 2>/dev/null | sed -n 's/^\([0-9]*\) glBlitFramebuffer(.*/\1/p' >"$work/ends"
set -- $(awk '{ end[NR] = $1 } END {
    if (NR < 6) exit
    for (i = 2; i <= NR; ++i) gap[i - 1] = end[i] - end[i - 1]
    n = NR - 1
    for (i = 1; i <= n; ++i) sorted[i] = gap[i]
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && sorted[j - 1] > sorted[j]; --j) { t = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = t }
    median = sorted[int((n + 1) / 2)]
    a = 3
    b = a
    while (b < NR && gap[b] <= 2 * median) ++b
    print end[a], end[b], b - a
}' "$work/ends")
if [ $# -ne 3 ] || [ "$3" -lt 2 ]; then
    echo "too few steady frames in the recording ($(wc -l <"$work/ends") frame ends): run more passes"
    exit 1
fi
first=$1
last=$2
frames=$3
apitrace trim --calls="0-$first" -o "$work/a.trace" "$work/demo.trace" >/dev/null 2>&1
apitrace trim --calls="0-$last" -o "$work/b.trace" "$work/demo.trace" >/dev/null 2>&1

# The least processor time (ms) of $runs replays of $1.
replay_ms() {
    best=
    i=0
    while [ "$i" -lt "$runs" ]; do
        WAFFLE_PLATFORM=surfaceless_egl /usr/bin/time -f '%U %S' -o "$work/time" $pin eglretrace --headless --benchmark "$1" \
            >"$work/replay.txt" 2>&1 || { echo "the replay failed:" >&2; tail -3 "$work/replay.txt" >&2; exit 1; }
        ms=$(awk '{ printf "%d", ($1 + $2) * 1000 }' "$work/time")
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
        i=$((i + 1))
    done
    echo "$best"
}
a=$(replay_ms "$work/a.trace")
b=$(replay_ms "$work/b.trace")
[ -n "$a" ] && [ -n "$b" ] || exit 1
echo "$engine" | awk -v a="$a" -v b="$b" -v frames="$frames" -v first="$first" -v last="$last" '{
    queues = $2
    submit = $3
    engine = (queues + submit) / 1000
    replay = (b - a) / frames
    ratio = 0
    if (replay > 0) ratio = engine / replay
    printf "replay: %d frames (calls %d to %d, %d GL calls per frame), %.1f ms per frame\n", frames, first, last,
        (last - first) / frames, replay
    printf "engine: %.1f ms per frame (queues %.1f + submit %.1f); engine / replay %.2f\n", engine, queues / 1000, submit / 1000, ratio
}'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
