#!/bin/sh
# Runs each script benchmark under the release build's luarun and under Debian's lua5.1,
# checks that both print the same checksum, and prints the best of N processor times and their ratio
# (luarun time / lua5.1 time; below 1 means luarun is faster). Run by hand:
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

# Best processor time (user + system, milliseconds) of $runs runs of "$1 $2"; processor time
# rather than wall time, so that other work on the machine disturbs the figures less. The
# program's output goes to $3; a failing run prints "failed".
best_ms() {
    best=
    i=0
    while [ $i -lt "$runs" ]; do
        if ! /usr/bin/time -f '%U %S' -o "$3.time" "$1" "$2" >"$3" 2>"$3.err"; then echo failed; return; fi
        ms=$(awk '{ printf "%d", ($1 + $2) * 1000 }' "$3.time")
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
        i=$((i + 1))
    done
    echo "$best"
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
printf '%-12s %10s %10s %7s  %s\n' benchmark "lua5.1 ms" "luarun ms" ratio checksum
for script in "$here"/lua/*.lua; do
    name=$(basename "$script" .lua)
    ref=$(best_ms lua5.1 "$script" "$tmp/ref")
    ours=$(best_ms "$luarun" "$script" "$tmp/ours")
    if [ "$ref" = failed ] || [ "$ours" = failed ]; then
        printf '%-12s %10s %10s %7s  %s\n' "$name" "$ref" "$ours" - "$(head -c 200 "$tmp/ours.err" "$tmp/ref.err")"
        status=1
        continue
    fi
    if cmp -s "$tmp/ref" "$tmp/ours"; then check="equal ($(head -c 40 "$tmp/ours"))"; else check="DIFFERENT"; status=1; fi
    ratio=$(awk -v a="$ours" -v b="$ref" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
    printf '%-12s %10s %10s %7s  %s\n' "$name" "$ref" "$ours" "$ratio" "$check"
done
exit $status
