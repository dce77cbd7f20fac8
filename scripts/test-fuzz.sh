#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz and runs each for a fixed
# number of runs over its shipped seed corpus. Skipped when clang is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not installed, skipped"
  exit 0
fi
if ! grep -q 'fuzz' tests/CMakeLists.txt; then
  echo "fuzz: tests/CMakeLists.txt does not add tests/fuzz, skipped"
  exit 0
fi

RUNS="${KORVEL_FUZZ_RUNS:-20000}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVEL_FUZZ=ON -DKORVEL_SANITIZE=ON -DKORVEL_GUI=OFF -DKORVEL_TESTS=ON >/dev/null
cmake --build build-fuzz --target fuzz_uTQXml -j "$(nproc)"

FUZZER=$(find build-fuzz -type f -name fuzz_uTQXml -perm -u+x | head -n 1)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# New inputs go to the scratch folder; the shipped corpus is only read.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$FUZZER" -runs="$RUNS" -seed=1 -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
    -artifact_prefix=build-fuzz/ -print_final_stats=1 "$WORK" tests/fuzz/corpus
echo "fuzz: fuzz_uTQXml finished $RUNS runs"
