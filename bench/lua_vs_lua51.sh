#!/bin/sh
# Runs each script benchmark under the release build's luarun, under Debian's lua5.1 and, when it
# is installed, under LuaJIT with its machine-code compiler off (`luajit -joff`, the fastest
# interpreter of the same language); checks that all print the same checksum, and prints the best
# of N processor times, the ratios luarun/lua5.1 and luarun/luajit (below 1 means luarun is
# faster) and their geometric means, of the times less each program's start-up (and with it, as
# "geomean raw"). The runs of the three machines alternate (one run of each in
# turn, N rounds), all pinned to one processor with taskset when it is installed (CPU, default the
# last one), so that a change of load on a shared machine falls on all three alike; the load
# average is printed before and after. Run by hand:
#   bench/lua_vs_lua51.sh [RUNS] [CPU]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
runs=${1:-5}
luarun="$root/build/release/bin/luarun"
if [ ! -x "$luarun" ]; then
    echo "building luarun with the release preset..." >&2
    (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target luarun >/dev/null)
fi
command -v lua5.1 >/dev/null || { echo "lua5.1 is not installed" >&2; exit 1; }
if command -v luajit >/dev/null; then jit=yes; else jit=no; echo "luajit is not installed: its column is skipped" >&2; fi
pin=
if command -v taskset >/dev/null; then
    cpu=${2:-$(($(getconf _NPROCESSORS_ONLN) - 1))}
    pin="taskset -c $cpu"
fi
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)${pin:+, pinned to processor $cpu}"

# One run of "$prog [options] $script", its output to $out; appends its processor time (user +
# system, milliseconds) to $out.ms, or "failed". Processor time rather than wall time, so that
# other work on the machine disturbs the figures less.
run_once() {
    prog=$1
    out=$2
    shift 2
    if ! /usr/bin/time -f '%U %S' -o "$out.time" $pin "$prog" "$@" "$script" >"$out" 2>"$out.err"; then
        echo failed >>"$out.ms"
        return
    fi
    awk '{ printf "%d\n", ($1 + $2) * 1000 }' "$out.time" >>"$out.ms"
}

# The least of the times in a file, or "failed" when any run failed.
best_ms() { awk '$1 == "failed" { f = 1 } $1 != "failed" && (b == "" || $1 < b) { b = $1 } END { print f ? "failed" : b }' "$1"; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b > 0) printf "%.2f", a / b; else print "-" }'; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
: >"$tmp/ratios"

# Sets ref, ours and jitms to the least processor times of $runs alternating runs of $script.
measure() {
    rm -f "$tmp/ref.ms" "$tmp/ours.ms" "$tmp/jit.ms"
    i=0
    while [ $i -lt "$runs" ]; do
        run_once lua5.1 "$tmp/ref"
        run_once "$luarun" "$tmp/ours"
        if [ $jit = yes ]; then run_once luajit "$tmp/jit" -joff; fi
        i=$((i + 1))
    done
    ref=$(best_ms "$tmp/ref.ms")
    ours=$(best_ms "$tmp/ours.ms")
    jitms=-
    if [ $jit = yes ]; then jitms=$(best_ms "$tmp/jit.ms"); fi
}

# A script's time less its machine's start-up (the same run of an empty script), at least 1 ms.
net() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || a == "failed") print a; else { d = a - b; print d < 1 ? 1 : d } }'; }

# Each program's start-up: luarun links the engine's libraries, whose loading costs far more than
# the interpreters' own start; the ratios are of the scripts' times less their start-up.
script="$tmp/empty.lua"
echo 'local _ = 0' >"$script"
measure
ref0=$ref ours0=$ours jit0=$jitms
[ "$jit" = yes ] || jit0=0
printf '%-13s %9s %9s %9s   (start-up, subtracted below)\n' "start-up" "$ref0" "$jitms" "$ours0"
printf '%-13s %9s %9s %9s %8s %8s  %s\n' benchmark "lua5.1 ms" "luajit ms" "luarun ms" "/lua5.1" "/luajit" checksum
for script in "$here"/lua/*.lua; do
    name=$(basename "$script" .lua)
    measure
    if [ "$ref" = failed ] || [ "$ours" = failed ] || [ "$jitms" = failed ]; then
        printf '%-13s %9s %9s %9s %8s %8s  %s\n' "$name" "$ref" "$jitms" "$ours" - - \
            "$(cat "$tmp/ours.err" "$tmp/ref.err" "$tmp/jit.err" 2>/dev/null | head -c 200)"
        status=1
        continue
    fi
    rawref=$ref rawours=$ours rawjit=$jitms
    ref=$(net "$ref" "$ref0")
    ours=$(net "$ours" "$ours0")
    jitms=$(net "$jitms" "$jit0")
    if ! cmp -s "$tmp/ref" "$tmp/ours"; then
        check="DIFFERENT"
        status=1
    elif [ $jit = yes ] && ! cmp -s "$tmp/ref" "$tmp/jit"; then
        check="DIFFERENT under luajit"
        status=1
    else
        check="equal ($(head -c 40 "$tmp/ours"))"
    fi
    vsref=$(ratio "$ours" "$ref")
    vsjit=-
    if [ $jit = yes ]; then vsjit=$(ratio "$ours" "$jitms"); fi
    rawjitratio=-
    if [ $jit = yes ]; then rawjitratio=$(ratio "$rawours" "$rawjit"); fi
    echo "$vsref $vsjit $(ratio "$rawours" "$rawref") $rawjitratio" >>"$tmp/ratios"
    printf '%-13s %9s %9s %9s %8s %8s  %s\n' "$name" "$ref" "$jitms" "$ours" "$vsref" "$vsjit" "$check"
done
# Geometric means of the ratios: every script weighs the same, whatever its running time.
awk '
    function gm(sum, n) { return n > 0 ? sprintf("%.2f", exp(sum / n)) : "-" }
    $1 != "-" { s1 += log($1); n1++ }
    $2 != "-" { s2 += log($2); n2++ }
    $3 != "-" { s3 += log($3); n3++ }
    $4 != "-" { s4 += log($4); n4++ }
    END {
        printf "%-13s %9s %9s %9s %8s %8s\n", "geomean", "", "", "", gm(s1, n1), gm(s2, n2)
        printf "%-13s %9s %9s %9s %8s %8s   (start-up included)\n", "geomean raw", "", "", "", gm(s3, n3), gm(s4, n4)
    }
' "$tmp/ratios"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
