#!/bin/sh
# The release demo's start-up: the time from the process's start to its first presented frame, as
# the renderer logs it ("first frame after N ms", the kernel's start of the process to the present
# on the boot clock). Each run is a fresh copy of the demo with per-user folders of its own, headless
# on the recording device or surfaceless through OpenGL (Mesa's EGL without a window), stopped with
# SIGTERM once the line is in its log. Prints each run's figure, then the least, the median and the
# most, with the load average before and after.
#   bench/demo_startup.sh [RUNS] [MODE] [CPU]
# RUNS 10 by default; MODE "recording" (default) or "surfaceless"; CPU a processor to pin the demo
# to (taskset), none by default. DEMO_BIN names another build's solvara3 (before and after a
# change) to measure on the release demo content.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
runs=${1:-10}
mode=${2:-recording}
cpu=${3:-}
case "$mode" in
recording) option='DemoWindowed = false' ;;
surfaceless) option='DemoSurfaceless = true' ;;
*) echo "MODE is recording or surfaceless, not $mode" >&2; exit 2 ;;
esac
bin=${DEMO_BIN:-"$root/build/release/bin/solvara3"}
if [ ! -x "$bin" ] || [ ! -f "$root/build/release/demo/Version.txt" ]; then
    echo "building the demo with the release preset..." >&2
    (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release >/dev/null)
fi
pin=
if [ -n "$cpu" ]; then pin="taskset -c $cpu"; fi
work=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $mode, ${cpu:+pinned to processor $cpu, }$runs runs"

i=0
: >"$work/figures"
while [ "$i" -lt "$runs" ]; do
    dir="$work/run$i"
    mkdir -p "$dir/data" "$dir/config" "$dir/run" "$dir/cache"
    chmod 700 "$dir/run"
    cp -r "$root/build/release/demo" "$dir/game"
    printf '\n%s\n' "$option" >>"$dir/game/config.lua"
    (cd "$dir/game" && XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/run" \
        XDG_CACHE_HOME="$dir/cache" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy exec $pin "$bin" >"$dir/out.txt" 2>&1) &
    pid=$!
    # The line is looked for every 20 ms for at most 60 s; the run is stopped as soon as it is there.
    ms=
    tries=0
    while [ -z "$ms" ] && [ "$tries" -lt 3000 ] && kill -0 "$pid" 2>/dev/null; do
        ms=$(cat "$dir"/data/*/logs/* 2>/dev/null | sed -n 's/.*first frame after \([0-9]*\) ms.*/\1/p' | head -1)
        [ -n "$ms" ] || sleep 0.02
        tries=$((tries + 1))
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
    if [ -z "$ms" ]; then
        ms=$(cat "$dir"/data/*/logs/* 2>/dev/null | sed -n 's/.*first frame after \([0-9]*\) ms.*/\1/p' | head -1)
    fi
    if [ -z "$ms" ]; then
        echo "run $i: no first frame logged" >&2
        tail -5 "$dir/out.txt" >&2
        exit 1
    fi
    echo "run $i: first frame after $ms ms"
    echo "$ms" >>"$work/figures"
    rm -rf "$dir"
    i=$((i + 1))
done
sort -n "$work/figures" | awk '{ v[NR] = $1 } END { printf "first frame: least %d ms, median %d ms, most %d ms over %d runs\n", v[1], v[int((NR + 1) / 2)], v[NR], NR }'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
