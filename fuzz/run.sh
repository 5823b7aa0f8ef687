#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and gives each a short run on a fresh corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-3}
if ! ls fuzz/*.cpp >/dev/null 2>&1; then echo "fuzz: no targets"; exit 0; fi
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "fuzz: clang's fuzzer runtime is not installed; skipped"; exit 0
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
failed=0
for target in build/fuzz/bin/fuzz_*; do
  corpus=$(mktemp -d)
  seeds="fuzz/corpus/$(basename "$target" | sed 's/^fuzz_//')"
  [[ -d "$seeds" ]] && cp -r "$seeds"/. "$corpus"/
  if "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" >"$corpus.log" 2>&1; then
    echo "fuzz: $(basename "$target") ok"
  else
    echo "fuzz: $(basename "$target") FAILED"; tail -40 "$corpus.log"; failed=1
  fi
  rm -rf "$corpus" "$corpus.log"
done
exit $failed
