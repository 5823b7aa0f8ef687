#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and gives each a short run on a fresh corpus. The preset
# compiles without optimisation: clang instruments the whole engine for the fuzzer and both
# sanitizers in less than half the time, which matters more to a run of seconds than the speed of
# each input (FUZZ_SECONDS gives longer runs).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-2}
if ! ls fuzz/*.cpp >/dev/null 2>&1; then echo "fuzz: no targets"; exit 0; fi
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "fuzz: clang's fuzzer runtime is not installed; skipped"; exit 0
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
# The readers of content files (particle systems, meshes, animations, run-time models) hold what
# one file may cost to limits of their own: an input of theirs that runs longer than a few seconds
# or asks for one allocation past a few hundred megabytes fails the run, where any other target
# may take libFuzzer's defaults.
content_limits() {
  case "$(basename "$1")" in
    fuzz_particle_file|fuzz_static_mesh|fuzz_skin_mesh|fuzz_skin_anim|fuzz_vertex_mesh|fuzz_vertex_anim|\
    fuzz_granny_file|fuzz_granny_pack)
      echo "-timeout=10 -malloc_limit_mb=256" ;;
  esac
}
# One target: a short run on a fresh copy of its seed corpus; prints its verdict (and its log's end
# when it failed) in one piece, so parallel runs do not interleave.
run_one() {
  local target=$1 corpus seeds log
  corpus=$(mktemp -d)
  seeds="fuzz/corpus/$(basename "$target" | sed 's/^fuzz_//')"
  [[ -d "$seeds" ]] && cp -r "$seeds"/. "$corpus"/
  log="$corpus.log"
  # shellcheck disable=SC2046  # the limits are separate words
  if "$target" -max_total_time="$seconds" -rss_limit_mb=2048 $(content_limits "$target") -print_final_stats=0 \
      "$corpus" >"$log" 2>&1; then
    echo "fuzz: $(basename "$target") ok"
  else
    printf 'fuzz: %s FAILED\n%s\n' "$(basename "$target")" "$(tail -40 "$log")"
    rm -rf "$corpus" "$log"
    return 1
  fi
  rm -rf "$corpus" "$log"
}
export -f run_one content_limits
export seconds
# The targets run side by side, one per processor.
printf '%s\n' build/fuzz/bin/fuzz_* | xargs -P "$(nproc)" -I{} bash -c 'run_one "$1"' _ {}
