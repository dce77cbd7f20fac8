#!/usr/bin/env bash
# Walk benchmark (not run by CI): a delivery whose index lies in a folder of FILES (default
# 100,000) other small files, which the index's own entry takes in. Imports it into a new site in
# copy and in register mode with the headless import driver, copies the same tree with `cp -r`
# and prints the times, the peak resident memory and the ratios against cp -r (ours / cp; the
# bound is 2). Each is run RUNS times; the best time counts.
#
# Environment: BUILD_DIR (default build-bench), RUNS (default 3), FILES (default 100000),
# KORVEL_BENCH_DIR (scratch folder; default a temporary folder removed at the end), BUILD_DRIVER.
set -euo pipefail
# shellcheck source=lib_bench.sh
. "$(dirname "$0")/lib_bench.sh"

BUILD_DIR="${BUILD_DIR:-build-bench}"
RUNS="${RUNS:-3}"
FILES="${FILES:-100000}"

# BUILD_DRIVER: the import driver of another build (its tests build's korvel-import-driver) instead.
if [ -n "${BUILD_DRIVER:-}" ]; then
  DRIVER="$BUILD_DRIVER"
else
  bench_build_import
fi

bench_scratch
TREE="$SCRATCH/flat-$FILES"

if [ ! -f "$TREE/INDEX_C.XML" ]; then
  echo "bench: generating $FILES files beside the index in $TREE"
  rm -rf "$TREE"
  cp -r "$ROOT/tests/fixtures/deliveries/construction-1medium" "$TREE"
  python3 - "$TREE" "$FILES" <<'PY'
import os, sys
tree, files = sys.argv[1], int(sys.argv[2])
for i in range(files):
    with open(os.path.join(tree, "F%06d.TXT" % i), "wb") as f:
        f.write(b"stray file %d\n" % i)
PY
fi
TOTAL=$(find "$TREE" -type f | wc -l)

best() { sort -n | head -1; }
# "<seconds> <peak KB>" of one run of the command.
measure() {
  local out
  out="$(mktemp)"
  /usr/bin/time -f '%e %M' -o "$out" "$@" >/dev/null 2>&1 || { cat "$out" >&2; rm -f "$out"; echo "bench: $* failed" >&2; exit 1; }
  tail -1 "$out"
  rm -f "$out"
}
import_once() {
  rm -rf "$SCRATCH/data"
  mkdir -p "$SCRATCH/data"
  measure "$DRIVER" --config "$ROOT/CONFIG" --data "$SCRATCH/data" --index "$TREE/INDEX_C.XML" "$@"
  local site listed
  site="$(ls -d "$SCRATCH"/data/0* | head -1)"
  listed=$(grep -o ' type="0"' "$site"/MEDIA*.XML | wc -l)
  [ "$listed" -ge "$FILES" ] || { echo "bench: the media list holds $listed files, expected at least $FILES" >&2; exit 1; }
  rm -rf "$SCRATCH/data"
}

cat $(find "$TREE" -type f | head -1000) >/dev/null
cp_times=(); copy_times=(); copy_mem=(); reg_times=(); reg_mem=()
for run in $(seq 1 "$RUNS"); do
  rm -rf "$SCRATCH/copy"
  read -r t _ < <(measure cp -r "$TREE" "$SCRATCH/copy")
  cp_times+=("$t")
  rm -rf "$SCRATCH/copy"
  read -r t m < <(import_once --copy)
  copy_times+=("$t"); copy_mem+=("$m")
  read -r t m < <(import_once --register)
  reg_times+=("$t"); reg_mem+=("$m")
done
CP=$(printf '%s\n' "${cp_times[@]}" | best)
COPY=$(printf '%s\n' "${copy_times[@]}" | best)
REG=$(printf '%s\n' "${reg_times[@]}" | best)
COPY_MB=$(( $(printf '%s\n' "${copy_mem[@]}" | sort -n | tail -1) / 1024 ))
REG_MB=$(( $(printf '%s\n' "${reg_mem[@]}" | sort -n | tail -1) / 1024 ))
printf 'walk of a folder of %d files (%d in all), copied: korvel %.2f s (peak %d MB), cp -r %.2f s, ratio %.2f\n' \
  "$FILES" "$TOTAL" "$COPY" "$COPY_MB" "$CP" "$(echo "$COPY / $CP" | bc -l)"
printf 'walk of a folder of %d files (%d in all), registered: korvel %.2f s (peak %d MB), cp -r %.2f s, ratio %.2f\n' \
  "$FILES" "$TOTAL" "$REG" "$REG_MB" "$CP" "$(echo "$REG / $CP" | bc -l)"
printf 'load while measuring: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
