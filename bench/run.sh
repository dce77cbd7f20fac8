#!/usr/bin/env bash
# Runs the benchmarks against the outside tools that do the same work and prints time and peak
# memory ratios (ours / theirs; below 1 means we are faster or smaller). Not run by CI.
#
# Imaging: TIFF to JPEG and TIFF to PNG of a generated 13000x9000 G4 scan, scaled JPEG (1/2, 1/8)
# of a generated 6000x4000 photo, and TIFF to JPEG of the photo as an LZW RGB TIFF, each against
# vips (libvips-tools) on the same files with the same settings. Then the Google Benchmark timings.
#
# Environment: BUILD_DIR (default build-bench), RUNS (default 5), KORVEL_BENCH_DIR (pictures; default
# a temporary folder removed at the end).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${BUILD_DIR:-build-bench}"
RUNS="${RUNS:-5}"

if ! command -v vips >/dev/null 2>&1; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "bench: installing libvips-tools"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends libvips-tools >/dev/null
fi

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEL_BENCH=ON -DKORVEL_TESTS=OFF -DKORVEL_GUI=OFF >/dev/null
cmake --build "$BUILD_DIR" --target korvel_imgtool korvel_bench_imaging >/dev/null
TOOL="$BUILD_DIR/bench/korvel_imgtool"
BENCH="$BUILD_DIR/bench/korvel_bench_imaging"

if [ -n "${KORVEL_BENCH_DIR:-}" ]; then
  WORK="$KORVEL_BENCH_DIR"
  mkdir -p "$WORK"
else
  WORK="$(mktemp -d /tmp/korvel-bench.XXXXXX)"
  trap 'rm -rf "$WORK"' EXIT
fi
export KORVEL_BENCH_DIR="$WORK"

SCAN="$WORK/scan-13000x9000-g4.tif"
PHOTO="$WORK/photo-6000x4000.jpg"
PHOTO_TIFF="$WORK/photo-6000x4000-lzw.tif"
[ -s "$SCAN" ] || "$TOOL" gen-scan "$SCAN" 13000 9000
[ -s "$PHOTO" ] || "$TOOL" gen-photo-jpeg "$PHOTO" 6000 4000
[ -s "$PHOTO_TIFF" ] || "$TOOL" gen-photo-tiff "$PHOTO_TIFF" 6000 4000
export VIPS_WARNING=0

# measure_best CMD... : runs CMD $RUNS times; prints "best_seconds peak_kib" (fastest run, highest peak).
measure_best() {
  local best="" peak=0 line secs kib rc
  for _ in $(seq "$RUNS"); do
    line=$("$TOOL" measure "$@")
    read -r secs kib rc <<<"$line"
    if [ "$rc" != "0" ]; then echo "bench: failed: $*" >&2; exit 1; fi
    if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN{exit !(a<b)}'; then best=$secs; fi
    if [ "$kib" -gt "$peak" ]; then peak=$kib; fi
  done
  echo "$best $peak"
}

printf '\n== Imaging against vips %s (best of %s runs; peak = max RSS)\n' "$(vips --version | head -1)" "$RUNS"
printf '%-26s %9s %9s %7s %10s %10s %7s\n' "case" "ours s" "vips s" "time" "ours MiB" "vips MiB" "memory"
FAILED=0
compare() {
  local name="$1" ours theirs
  shift
  local split
  for ((split = 1; split <= $#; split++)); do [ "${!split}" = "--" ] && break; done
  local ourcmd=("${@:1:split-1}") vipscmd=("${@:split+1}")
  read -r os ok <<<"$(measure_best "${ourcmd[@]}")"
  read -r vs vk <<<"$(measure_best "${vipscmd[@]}")"
  awk -v n="$name" -v os="$os" -v vs="$vs" -v ok="$ok" -v vk="$vk" \
    'BEGIN{printf "%-26s %9.3f %9.3f %7.2f %10.1f %10.1f %7.2f\n", n, os, vs, os/vs, ok/1024, vk/1024, ok/vk}'
  LAST_OURS_KIB=$ok
  LAST_TIME_RATIO=$(awk -v os="$os" -v vs="$vs" 'BEGIN{printf "%.3f", os/vs}')
}

compare "scan TIFF G4 -> JPEG q100" "$TOOL" tiff2jpeg "$SCAN" "$WORK/o.jpg" 100 -- \
  vips copy "$SCAN[access=sequential]" "$WORK/v.jpg[Q=100]"
SCAN_JPEG_KIB=$LAST_OURS_KIB
SCAN_JPEG_RATIO=$LAST_TIME_RATIO
compare "scan TIFF G4 -> PNG 1-bit" "$TOOL" tiff2png "$SCAN" "$WORK/o.png" -- \
  vips copy "$SCAN[access=sequential]" "$WORK/v.png[bitdepth=1]"
SCAN_PNG_KIB=$LAST_OURS_KIB
compare "photo TIFF LZW -> JPEG q100" "$TOOL" tiff2jpeg "$PHOTO_TIFF" "$WORK/o.jpg" 100 -- \
  vips copy "$PHOTO_TIFF[access=sequential]" "$WORK/v.jpg[Q=100,subsample-mode=on]"
compare "photo JPEG 1/2 -> JPEG q90" "$TOOL" jpegscale "$PHOTO" "$WORK/o.jpg" 2 90 -- \
  vips copy "$PHOTO[shrink=2,access=sequential]" "$WORK/v.jpg[Q=90,subsample-mode=on]"
compare "photo JPEG 1/8 -> JPEG q90" "$TOOL" jpegscale "$PHOTO" "$WORK/o.jpg" 8 90 -- \
  vips copy "$PHOTO[shrink=8,access=sequential]" "$WORK/v.jpg[Q=90,subsample-mode=on]"
SCALE8_RATIO=$LAST_TIME_RATIO

check() {
  if awk "BEGIN{exit !($2)}"; then echo "ok    $1"; else echo "MISS  $1"; FAILED=1; fi
}
echo
check "scaled JPEG 1/8 no slower than vips (ratio $SCALE8_RATIO)" "$SCALE8_RATIO <= 1.0"
check "scan TIFF to JPEG no slower than vips (ratio $SCAN_JPEG_RATIO)" "$SCAN_JPEG_RATIO <= 1.0"
check "scan TIFF to JPEG peak below 64 MiB ($((SCAN_JPEG_KIB / 1024)) MiB)" "$SCAN_JPEG_KIB < 65536"
check "scan TIFF to PNG peak below 64 MiB ($((SCAN_PNG_KIB / 1024)) MiB)" "$SCAN_PNG_KIB < 65536"

printf '\n== Imaging kit, Google Benchmark\n'
"$BENCH" --benchmark_min_time=1

exit "$FAILED"
