#!/bin/sh
# Runs each script benchmark under the release build's luarun, under Debian's lua5.1 and, when it
# is installed, under LuaJIT with its machine-code compiler off (`luajit -joff`, the fastest
# interpreter of the same language); checks that all print the same checksum, and prints the best
# of N processor times, the ratios luarun/lua5.1 and luarun/luajit (below 1 means luarun is
# faster) and their geometric means. Run by hand:
#   bench/lua_vs_lua51.sh [RUNS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
runs=${1:-3}
luarun="$root/build/release/bin/luarun"
if [ ! -x "$luarun" ]; then
    echo "building luarun with the release preset..." >&2
    (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target luarun >/dev/null)
fi
command -v lua5.1 >/dev/null || { echo "lua5.1 is not installed" >&2; exit 1; }
if command -v luajit >/dev/null; then jit=yes; else jit=no; echo "luajit is not installed: its column is skipped" >&2; fi

# Best processor time (user + system, milliseconds) of $runs runs of "$1 $script"; processor time
# rather than wall time, so that other work on the machine disturbs the figures less. The
# program's output goes to $2; a failing run prints "failed". Further arguments go before the
# script (the interpreter's options).
best_ms() {
    prog=$1
    out=$2
    shift 2
    best=
    i=0
    while [ $i -lt "$runs" ]; do
        if ! /usr/bin/time -f '%U %S' -o "$out.time" "$prog" "$@" "$script" >"$out" 2>"$out.err"; then echo failed; return; fi
        ms=$(awk '{ printf "%d", ($1 + $2) * 1000 }' "$out.time")
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
        i=$((i + 1))
    done
    echo "$best"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b > 0) printf "%.2f", a / b; else print "-" }'; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
: >"$tmp/ratios"
printf '%-13s %9s %9s %9s %8s %8s  %s\n' benchmark "lua5.1 ms" "luajit ms" "luarun ms" "/lua5.1" "/luajit" checksum
for script in "$here"/lua/*.lua; do
    name=$(basename "$script" .lua)
    ref=$(best_ms lua5.1 "$tmp/ref")
    ours=$(best_ms "$luarun" "$tmp/ours")
    jitms=-
    if [ $jit = yes ]; then jitms=$(best_ms luajit "$tmp/jit" -joff); fi
    if [ "$ref" = failed ] || [ "$ours" = failed ] || [ "$jitms" = failed ]; then
        printf '%-13s %9s %9s %9s %8s %8s  %s\n' "$name" "$ref" "$jitms" "$ours" - - \
            "$(cat "$tmp/ours.err" "$tmp/ref.err" "$tmp/jit.err" 2>/dev/null | head -c 200)"
        status=1
        continue
    fi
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
    echo "$vsref $vsjit" >>"$tmp/ratios"
    printf '%-13s %9s %9s %9s %8s %8s  %s\n' "$name" "$ref" "$jitms" "$ours" "$vsref" "$vsjit" "$check"
done
# Geometric means of the ratios: every script weighs the same, whatever its running time.
awk '
    function gm(sum, n) { return n > 0 ? sprintf("%.2f", exp(sum / n)) : "-" }
    $1 != "-" { s1 += log($1); n1++ }
    $2 != "-" { s2 += log($2); n2++ }
    END { printf "%-13s %9s %9s %9s %8s %8s\n", "geomean", "", "", "", gm(s1, n1), gm(s2, n2) }
' "$tmp/ratios"
exit $status
