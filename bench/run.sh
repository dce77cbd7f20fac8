#!/usr/bin/env bash
# Runs the benchmarks against the outside tools that do the same work and prints time and peak
# memory ratios (ours / theirs; below 1 means we are faster or smaller), then one summary of every
# ratio. Not run by CI. Every loop is bounded in count and time; the servers it starts listen on
# 127.0.0.1 only and end with the run (or by themselves after a few minutes).
#
# Imaging: TIFF to JPEG and TIFF to PNG of a generated 13000x9000 G4 scan, scaled JPEG (1/2, 1/8)
# of a generated 6000x4000 photo, and TIFF to JPEG of the photo as an LZW RGB TIFF, each against
# vips (libvips-tools) on the same files with the same settings. Then the Google Benchmark timings.
# Import: bench/import_bench.sh (copy-mode import of a generated delivery against cp -r), once at
# IMPORT_MB for the time ratio and once at IMPORT_XML_MB for the work beyond copying (import time
# less cp -r time), both with IMPORT_FILES files.
# Web (a generated site of 10,000 items served by the built-in server):
#   search   the site search in process (Google Benchmark) against `grep -c` over the same SITE.XML;
#   XSL page the page path of the request handler against xsltproc with the same stylesheet,
#            document and parameters (the outputs are compared);
#   static   a small configuration file and a 1 MiB delivered file over HTTP (wrk) against nginx
#            serving the same files;
#   stall    a small configuration file's latency while STALL_COUNT (default 48) clients wait for
#            the conversion of a 5,000x5,000 TIFF to JPEG (bound: 50 ms at the worst);
#   thumbs   the photo list's thumbnail of a 4000x3000 photo over THUMB_CONNECTIONS (default 120)
#            connections for THUMB_SECONDS (default 10) s: answers other than 2xx (bound: none).
# Big site (a generated site of BIG_ITEMS photos, all in one photo list; the default 34,000 makes
# a SITE.XML of about 19 MB, the size of a delivered 20,000-photo site, whose items hold more text):
#   memory   the server's peak resident memory (VmHWM: loading the site included) while
#            BIG_PAGES (default 16) clients ask for the photo list at once (bound: every answer 200,
#            peak at most 1.5 GB);
#   stop     the server on one processor (taskset -c 0) gets SIGTERM while BIG_PAGES photo lists
#            are being built; the time until it has ended (bound: 2.5 s).
#   cold     COLD_SITES (default 3) sites of COLD_ITEMS (default 30,000) photos with COLD_NESTED
#            (default 6) nested "参考図" items in each, each chosen by a session as a browser does
#            (its small front page made, no photo list asked); COLD_PAGES (default 24) photo lists
#            at once over them, with a thumbnail of a 6000x4000 photo every half
#            second and a search every 2.5 s beside them: peak resident memory (bound: the memory
#            loaded plus the budget plus 25 %), every list 200 or a 503 that says why, thumbnails
#            within 2 s and none refused, searches answered; then SIGTERM to the server on one
#            processor, idle and with the lists in flight (bound: 1 s).
#   above    ABOVE_ITEMS (default 50,000) photos with ABOVE_NESTED (default 6) nested items in one
#            site, whose photo list is priced above the whole memory budget: ABOVE_PAGES (default 3)
#            lists at once, with a front page, a search and a thumbnail asked in turn beside them
#            for up to ABOVE_SECONDS (default 90) s (their latency and statuses); then ABOVE_CHOICES
#            (default 8) lists asked through a site choice (selectsite) at once, with thumbnails
#            of a bound session beside them (statuses, slowest); then STALL_CLIENTS (default 8)
#            clients ask the big site's photo list and read nothing for STALL_SECONDS (default 60)
#            s: the growth of resident memory. BENCH_WEBTOOL: a webtool program to measure
#            instead of the one built here (an earlier build, for figures before and after).
# Site memory (sitemem; not part of the default run: BENCH=sitemem): sites of SITEMEM_SIZES
# (default "20000 50000 100000"; 100,000 make a SITE.XML of 132 MB, 160,000 one of 212 MB) photos
# with SITEMEM_NESTED (default 2) nested drawings in each:
#            resident memory per photo once the site is loaded (VmRSS of the server), the load's
#            peak per photo (VmHWM), the time from the server's start to its front page made (the
#            load included) and the time of the front page asked again; beside the same figures of
#            SITEMEM_BEFORE (a webtool program of an earlier build) when given. Then SITEMEM_CYCLES
#            (default 50) view/leave cycles of the smallest site: resident memory while viewing,
#            first, last and most (bound: most within 10 % of the first). Then, as root with a
#            cgroup v1 or v2 memory controller, the largest site beside two sites of the smallest
#            size in one server in a memory cgroup of SITEMEM_CGROUP_MB (default 4096): front
#            pages, contents, searches and a photo list of each, the cgroup's OOM kills and the
#            server's peak (bound: no OOM kill, every answer 200).
#
# Environment: BUILD_DIR (default build-bench), RUNS (default 5), KORVEL_BENCH_DIR (pictures and
# scratch; default a temporary folder removed at the end), BENCH (which parts: any of
# "imaging import walk web bigsite", default all; "cold" and "above" run only that part of
# bigsite), WALK_FILES (default 100,000: bench/walk_bench.sh, a folder of that many files walked
# in copy and register mode against cp -r), IMPORT_FILES, IMPORT_MB and IMPORT_XML_MB (default 5000 files, 2048 MB and 256 MB), IMPORT_RUNS
# (default 3), WEB_ITEMS (default 10000), WRK_SECONDS (default 5), WRK_CONNECTIONS (default 64),
# BIG_ITEMS, BIG_PAGES, COLD_ITEMS, COLD_SITES, COLD_NESTED, COLD_PAGES, ABOVE_ITEMS, ABOVE_NESTED,
# ABOVE_PAGES, ABOVE_CHOICES, ABOVE_SECONDS, STALL_CLIENTS, STALL_SECONDS, BENCH_WEBTOOL.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"

BUILD_DIR="${BUILD_DIR:-build-bench}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
RUNS="${RUNS:-5}"
BENCH="${BENCH:-imaging import walk web bigsite}"
WALK_FILES="${WALK_FILES:-100000}"
SITEMEM_SIZES="${SITEMEM_SIZES:-20000 50000 100000}"
SITEMEM_NESTED="${SITEMEM_NESTED:-2}"
SITEMEM_CGROUP_MB="${SITEMEM_CGROUP_MB:-4096}"
SITEMEM_BEFORE="${SITEMEM_BEFORE:-}"
SITEMEM_CYCLES="${SITEMEM_CYCLES:-50}"
BIG_ITEMS="${BIG_ITEMS:-34000}"
BIG_PAGES="${BIG_PAGES:-16}"
COLD_ITEMS="${COLD_ITEMS:-30000}"
COLD_SITES="${COLD_SITES:-3}"
COLD_NESTED="${COLD_NESTED:-6}"
COLD_PAGES="${COLD_PAGES:-24}"
ABOVE_ITEMS="${ABOVE_ITEMS:-50000}"
ABOVE_NESTED="${ABOVE_NESTED:-6}"
ABOVE_PAGES="${ABOVE_PAGES:-3}"
ABOVE_CHOICES="${ABOVE_CHOICES:-8}"
ABOVE_SECONDS="${ABOVE_SECONDS:-90}"
STALL_CLIENTS="${STALL_CLIENTS:-8}"
STALL_SECONDS="${STALL_SECONDS:-60}"
IMPORT_FILES="${IMPORT_FILES:-5000}"
IMPORT_MB="${IMPORT_MB:-2048}"
IMPORT_XML_MB="${IMPORT_XML_MB:-256}"
IMPORT_RUNS="${IMPORT_RUNS:-3}"
WEB_ITEMS="${WEB_ITEMS:-10000}"
WRK_SECONDS="${WRK_SECONDS:-5}"
WRK_CONNECTIONS="${WRK_CONNECTIONS:-64}"
STALL_COUNT="${STALL_COUNT:-48}"
THUMB_CONNECTIONS="${THUMB_CONNECTIONS:-120}"
THUMB_SECONDS="${THUMB_SECONDS:-10}"
wants() { case " $BENCH " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

# Outside tools: installed when missing. (Installing nginx on a system whose services may start
# also starts the system's own nginx; the benchmark never uses it.)
need=()
if wants imaging && ! command -v vips >/dev/null 2>&1; then need+=(libvips-tools); fi
if wants bigsite || wants cold || wants above || wants sitemem; then
  command -v curl >/dev/null 2>&1 || need+=(curl)
fi
if wants web; then
  command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || need+=(nginx)
  command -v wrk >/dev/null 2>&1 || need+=(wrk)
  command -v xsltproc >/dev/null 2>&1 || need+=(xsltproc)
fi
if [ "${#need[@]}" -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "bench: installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEL_BENCH=ON -DKORVEL_TESTS=OFF -DKORVEL_GUI=OFF >/dev/null
targets=()
if wants imaging; then targets+=(korvel_imgtool korvel_bench_imaging); fi
if wants web; then targets+=(korvel_webtool korvel_bench_web korvel_imgtool); fi
if wants bigsite || wants cold || wants above || wants sitemem; then targets+=(korvel_webtool); fi
if [ "${#targets[@]}" -gt 0 ]; then cmake --build "$BUILD_DIR" --target "${targets[@]}" >/dev/null; fi
TOOL="$BUILD_DIR/bench/korvel_imgtool"
BENCH_IMAGING="$BUILD_DIR/bench/korvel_bench_imaging"
WEBTOOL="$BUILD_DIR/bench/korvel_webtool"
BENCH_WEB="$BUILD_DIR/bench/korvel_bench_web"

# Children started here (our server, nginx under `timeout`) are ended by their ids at exit.
CHILDREN=()
OWN_WORK=""
cleanup() {
  local pid
  for pid in "${CHILDREN[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${CHILDREN[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  if [ -n "$OWN_WORK" ]; then rm -rf "$OWN_WORK"; fi
}
trap cleanup EXIT

if [ -n "${KORVEL_BENCH_DIR:-}" ]; then
  WORK="$KORVEL_BENCH_DIR"
  mkdir -p "$WORK"
else
  WORK="$(mktemp -d /tmp/korvel-bench.XXXXXX)"
  OWN_WORK="$WORK"
fi
export KORVEL_BENCH_DIR="$WORK"

# Summary lines: "area|case|ratio|note"; ratio "-" when the case failed.
SUMMARY=()
summary() { SUMMARY+=("$1|$2|$3|$4"); }
# Every MISS line fails the run: the bench ends non-zero once it is through.
FAILED=0
MISSES=0
miss() { echo "MISS  $1"; MISSES=$((MISSES + 1)); FAILED=1; }
check() {
  if awk "BEGIN{exit !($2)}" 2>/dev/null; then echo "ok    $1"; else miss "$1"; fi
}
# is_figure VALUE: a positive decimal number (what a measurement gives; "", "-" or text is none).
is_figure() { [[ "$1" =~ ^[0-9]+(\.[0-9]+)?$ ]] && awk -v v="$1" 'BEGIN{exit !(v > 0)}'; }
# mib KIB: the figure in MiB, or "-" when there is none (its check then misses).
mib() { if is_figure "$1"; then echo $(($1 / 1024)); else echo "-"; fi; }
# web_serve NAME SITES LIFE TENTHS [PREFIX...]: starts the web tool's server over SITES for LIFE
# seconds behind PREFIX (taskset, say), its output in $WORK/NAME.out and NAME.err, sets SERVED_PID
# and waits at most TENTHS tenths of a second for its ready line; false when it ended before that.
web_serve() {
  local name=$1 sites=$2 life=$3 tenths=$4 i
  shift 4
  rm -f "$WORK/$name.out"
  "$@" "$WEBTOOL" serve "$sites" "$life" >"$WORK/$name.out" 2>"$WORK/$name.err" &
  SERVED_PID=$!
  for i in $(seq "$tenths"); do
    grep -q '^static-large ' "$WORK/$name.out" 2>/dev/null && return 0
    kill -0 "$SERVED_PID" 2>/dev/null || return 1
    sleep 0.1
  done
}
# busy_second PID: waits (30 s at most) until PID has taken a second of processor time more.
busy_second() {
  local start hz
  start=$(awk '{print $14+$15}' "/proc/$1/stat")
  hz=$(getconf CLK_TCK)
  for _ in $(seq 300); do
    [ "$(awk '{print $14+$15}' "/proc/$1/stat")" -ge $((start + hz)) ] && return 0
    sleep 0.1
  done
}
# term_timed PID: sends PID SIGTERM, waits for its end and sets STOP_S to the seconds that took.
term_timed() {
  local t0 t1
  t0=$(date +%s.%N)
  kill -TERM "$1"
  wait "$1" 2>/dev/null || true
  t1=$(date +%s.%N)
  STOP_S=$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.2f", b-a}')
}

# ---------------------------------------------------------------------------------------------
# Imaging against vips
# ---------------------------------------------------------------------------------------------
if wants imaging; then
  SCAN="$WORK/scan-13000x9000-g4.tif"
  PHOTO="$WORK/photo-6000x4000.jpg"
  PHOTO_TIFF="$WORK/photo-6000x4000-lzw.tif"
  [ -s "$SCAN" ] || "$TOOL" gen-scan "$SCAN" 13000 9000
  [ -s "$PHOTO" ] || "$TOOL" gen-photo-jpeg "$PHOTO" 6000 4000
  [ -s "$PHOTO_TIFF" ] || "$TOOL" gen-photo-tiff "$PHOTO_TIFF" 6000 4000
  export VIPS_WARNING=0

  # measure_best CMD... : runs CMD $RUNS times; prints "best_seconds peak_kib" (fastest run, highest
  # peak). Fails (printing nothing) when a run fails or its measurement is not one line of figures.
  measure_best() {
    local best="" peak=0 line secs kib rc extra
    for _ in $(seq "$RUNS"); do
      line=$("$TOOL" measure "$@") || { echo "bench: could not measure: $*" >&2; return 1; }
      read -r secs kib rc extra <<<"$line"
      if [ "$(wc -l <<<"$line")" -ne 1 ] || [ -n "$extra" ] || [ "$rc" != "0" ] || ! is_figure "$secs" || ! is_figure "$kib"; then
        echo "bench: failed or not measured (\"$line\"): $*" >&2
        return 1
      fi
      if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN{exit !(a<b)}'; then best=$secs; fi
      if [ "$kib" -gt "$peak" ]; then peak=$kib; fi
    done
    echo "$best $peak"
  }

  printf '\n== Imaging against vips %s (best of %s runs; peak = max RSS)\n' "$(vips --version | head -1)" "$RUNS"
  printf '%-26s %9s %9s %7s %10s %10s %7s\n' "case" "ours s" "vips s" "time" "ours MiB" "vips MiB" "memory"
  compare() {
    local name="$1" ours theirs
    shift
    local split
    for ((split = 1; split <= $#; split++)); do [ "${!split}" = "--" ] && break; done
    local ourcmd=("${@:1:split-1}") vipscmd=("${@:split+1}") ours theirs
    LAST_OURS_KIB=""
    LAST_TIME_RATIO=""
    if ! ours=$(measure_best "${ourcmd[@]}") || ! theirs=$(measure_best "${vipscmd[@]}"); then
      printf '%-26s %9s %9s %7s %10s %10s %7s\n' "$name" "-" "-" "-" "-" "-" "-"
      summary "imaging (vips)" "$name" "-" "not measured"
      miss "$name: not measured"
      return
    fi
    read -r os ok <<<"$ours"
    read -r vs vk <<<"$theirs"
    awk -v n="$name" -v os="$os" -v vs="$vs" -v ok="$ok" -v vk="$vk" \
      'BEGIN{printf "%-26s %9.3f %9.3f %7.2f %10.1f %10.1f %7.2f\n", n, os, vs, os/vs, ok/1024, vk/1024, ok/vk}'
    LAST_OURS_KIB=$ok
    LAST_TIME_RATIO=$(awk -v os="$os" -v vs="$vs" 'BEGIN{printf "%.3f", os/vs}')
    summary "imaging (vips)" "$name" "$LAST_TIME_RATIO" \
      "$(awk -v os="$os" -v vs="$vs" -v ok="$ok" -v vk="$vk" 'BEGIN{printf "%.3f s vs %.3f s; memory ratio %.2f", os, vs, ok/vk}')"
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
  # Thumbnails of pictures that cannot be read a band at a time by default.
  PROGRESSIVE="$WORK/progressive-8000x8000.jpg"
  INTERLACED="$WORK/interlaced-16000x16000.png"
  [ -s "$PROGRESSIVE" ] || "$TOOL" gen-progressive-jpeg "$PROGRESSIVE" 8000 8000
  [ -s "$INTERLACED" ] || "$TOOL" gen-interlaced-png "$INTERLACED" 16000 16000
  compare "progressive JPEG thumbnail" "$TOOL" thumb "$PROGRESSIVE" 160 "$WORK/o.jpg" -- \
    vips thumbnail "$PROGRESSIVE" "$WORK/v.jpg" 160
  PROGRESSIVE_KIB=$LAST_OURS_KIB
  compare "interlaced PNG thumbnail" "$TOOL" thumb "$INTERLACED" 160 "$WORK/o.png" -- \
    vips thumbnail "$INTERLACED" "$WORK/v.png" 160
  INTERLACED_KIB=$LAST_OURS_KIB

  echo
  check "progressive JPEG thumbnail peak below 64 MiB ($(mib "$PROGRESSIVE_KIB") MiB)" "$PROGRESSIVE_KIB < 65536"
  check "interlaced PNG thumbnail peak below 64 MiB ($(mib "$INTERLACED_KIB") MiB)" "$INTERLACED_KIB < 65536"
  check "scaled JPEG 1/8 no slower than vips (ratio $SCALE8_RATIO)" "$SCALE8_RATIO <= 1.0"
  check "scan TIFF to JPEG no slower than vips (ratio $SCAN_JPEG_RATIO)" "$SCAN_JPEG_RATIO <= 1.0"
  check "scan TIFF to JPEG peak below 64 MiB ($(mib "$SCAN_JPEG_KIB") MiB)" "$SCAN_JPEG_KIB < 65536"
  check "scan TIFF to PNG peak below 64 MiB ($(mib "$SCAN_PNG_KIB") MiB)" "$SCAN_PNG_KIB < 65536"

  printf '\n== Imaging kit, Google Benchmark\n'
  "$BENCH_IMAGING" --benchmark_min_time=1
fi

# ---------------------------------------------------------------------------------------------
# Import against cp -r
# ---------------------------------------------------------------------------------------------
if wants import; then
  # import_case FILES MB: one import benchmark run; sets IMPORT_LINE and IMPORT_XML_LINE.
  import_case() {
    local files="$1" mb="$2" out="$WORK/import-$1-$2.out"
    printf '\n== Import copying against cp -r (%s files, %s MB, best of %s runs)\n' "$files" "$mb" "$IMPORT_RUNS"
    IMPORT_LINE=""
    IMPORT_XML_LINE=""
    IMPORT_SYNC_LINE=""
    if BUILD_DIR="$BUILD_DIR" RUNS="$IMPORT_RUNS" FILES="$files" TOTAL_MB="$mb" \
      KORVEL_BENCH_DIR="$WORK/import-$files-$mb" bash bench/import_bench.sh | tee "$out"; then
      IMPORT_LINE="$(grep '^import copy of' "$out" | tail -1)"
      IMPORT_XML_LINE="$(grep '^import xml work of' "$out" | tail -1)"
      IMPORT_SYNC_LINE="$(grep '^import synced,' "$out" | tail -1)"
      IMPORT_LOAD="$(sed -n 's/^load while measuring: //p' "$out" | tail -1)"
    else
      echo "bench: the import benchmark failed" >&2
      FAILED=1
    fi
    rm -rf "$WORK/import-$files-$mb/data" "$WORK/import-$files-$mb/copy"
  }
  # The copy ratio at full size.
  import_case "$IMPORT_FILES" "$IMPORT_MB"
  if [ -n "$IMPORT_LINE" ]; then
    COPY_RATIO="$(sed -n 's/.*ratio \([0-9.]*\).*/\1/p' <<<"$IMPORT_LINE")"
    summary "import (cp -r)" "copy $IMPORT_FILES files, $IMPORT_MB MB" "$COPY_RATIO" \
      "$(sed -n 's/.*: korvel \(.*\), ratio.*/korvel \1/p' <<<"$IMPORT_LINE"); load $IMPORT_LOAD"
    check "import at most 2x cp -r at $IMPORT_MB MB (ratio $COPY_RATIO)" "$COPY_RATIO <= 2.0"
  else
    summary "import (cp -r)" "copy $IMPORT_FILES files, $IMPORT_MB MB" "-" "failed (see above)"
  fi
  # The work beyond copying, where the copy itself is small.
  import_case "$IMPORT_FILES" "$IMPORT_XML_MB"
  if [ -n "$IMPORT_LINE" ]; then
    XML_SECONDS="$(sed -n 's/.*: \(-\{0,1\}[0-9.]*\) s (korvel less cp -r).*/\1/p' <<<"$IMPORT_XML_LINE")"
    summary "import (cp -r)" "copy $IMPORT_FILES files, $IMPORT_XML_MB MB" \
      "$(sed -n 's/.*ratio \([0-9.]*\).*/\1/p' <<<"$IMPORT_LINE")" \
      "xml work (korvel less cp -r) $XML_SECONDS s; load $IMPORT_LOAD"
    check "import xml work below 0.5 s at $IMPORT_XML_MB MB ($XML_SECONDS s)" "$XML_SECONDS < 0.5"
    # The import syncs its copies before SITE.XML: against cp -r followed by sync.
    SYNC_SECONDS="$(sed -n 's/.*difference \(-\{0,1\}[0-9.]*\) s.*/\1/p' <<<"$IMPORT_SYNC_LINE")"
    summary "import (cp -r && sync)" "copy $IMPORT_FILES files, $IMPORT_XML_MB MB" "-" \
      "$(sed -n 's/^import synced, [^:]*: //p' <<<"$IMPORT_SYNC_LINE")"
    check "synced import within 0.5 s of cp -r && sync at $IMPORT_XML_MB MB ($SYNC_SECONDS s)" "$SYNC_SECONDS < 0.5"
  else
    summary "import (cp -r)" "copy $IMPORT_FILES files, $IMPORT_XML_MB MB" "-" "failed (see above)"
  fi
fi

# ---------------------------------------------------------------------------------------------
# Walk of a folder of many files against cp -r
# ---------------------------------------------------------------------------------------------
if wants walk; then
  printf '\n== Walk of a folder of %s files against cp -r (best of %s runs)\n' "$WALK_FILES" "$IMPORT_RUNS"
  out="$WORK/walk.out"
  if BUILD_DIR="$BUILD_DIR" RUNS="$IMPORT_RUNS" FILES="$WALK_FILES" KORVEL_BENCH_DIR="$WORK/walk" \
    bash bench/walk_bench.sh | tee "$out"; then
    for mode in copied registered; do
      line="$(grep "^walk of a folder.*, $mode:" "$out" | tail -1)"
      ratio="$(sed -n 's/.*ratio \([0-9.]*\).*/\1/p' <<<"$line")"
      summary "walk (cp -r)" "$WALK_FILES files in one folder, $mode" "$ratio" \
        "$(sed -n 's/.*: \(korvel .*\), ratio.*/\1/p' <<<"$line"); load $(sed -n 's/^load while measuring: //p' "$out")"
      check "walk of $WALK_FILES files $mode at most 2x cp -r (ratio $ratio)" "$ratio <= 2.0"
    done
  else
    echo "bench: the walk benchmark failed" >&2
    FAILED=1
  fi
  rm -rf "$WORK/walk"
fi

# ---------------------------------------------------------------------------------------------
# Web: search, XSL pages and static files
# ---------------------------------------------------------------------------------------------
if wants web; then
  WEB="$WORK/web"
  rm -rf "$WEB"
  "$WEBTOOL" gen "$WEB" "$ROOT/CONFIG" "$WEB_ITEMS"
  SITE_XML="$WEB/data/00001/SITE.XML"
  PAGE_TARGET="/index.xsl?contentsid=101"
  SEARCH_WORD="護岸"

  # In process: search, pages and the handler's static answers (Google Benchmark).
  printf '\n== Web, in process (Google Benchmark; site of %s items, %s MB SITE.XML)\n' "$WEB_ITEMS" \
    "$(awk -v b="$(stat -c %s "$SITE_XML")" 'BEGIN{printf "%.1f", b/1048576}')"
  KORVEL_WEB_ROOT="$WEB" KORVEL_WEB_PAGE="$PAGE_TARGET" "$BENCH_WEB" --benchmark_min_time=1 \
    --benchmark_out="$WORK/web.json" --benchmark_out_format=json
  # gb NAME FIELD: a field of one benchmark from the JSON output (times in seconds).
  gb() {
    python3 - "$WORK/web.json" "$1" "$2" <<'PY'
import json, sys
scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b["name"].split("/")[0] == sys.argv[2]:
        v = b[sys.argv[3]]
        print(v * scale[b["time_unit"]] if sys.argv[3] == "real_time" else v)
        break
PY
  }

  # Search: the same word counted by grep over the same file.
  printf '\n== Web search over %s items against grep -c (best of up to 50 runs)\n' "$WEB_ITEMS"
  GREP_COUNT=$(LC_ALL=C.UTF-8 grep -c -F -- "$SEARCH_WORD" "$SITE_XML" || true)
  read -r GREP_BEST _ _ <<<"$("$WEBTOOL" repeat 50 10 env LC_ALL=C.UTF-8 grep -c -F -- "$SEARCH_WORD" "$SITE_XML")"
  OURS_SEARCH=$(gb SiteSearch real_time)
  OURS_HITS=$(gb SiteSearch hits)
  awk -v o="$OURS_SEARCH" -v g="$GREP_BEST" -v oh="$OURS_HITS" -v gh="$GREP_COUNT" \
    'BEGIN{printf "ours %.2f ms (%d items found), grep -c %.2f ms (%d lines), ratio %.2f\n", o*1e3, oh, g*1e3, gh, o/g}'
  SEARCH_NOTE=$(awk -v o="$OURS_SEARCH" -v g="$GREP_BEST" 'BEGIN{printf "%.2f ms vs %.2f ms", o*1e3, g*1e3}')
  if [ "${OURS_HITS%.*}" != "$GREP_COUNT" ]; then SEARCH_NOTE="$SEARCH_NOTE; counts differ: $OURS_HITS vs $GREP_COUNT"; fi
  summary "web search (grep -c)" "search 1 word, $WEB_ITEMS items" \
    "$(awk -v o="$OURS_SEARCH" -v g="$GREP_BEST" 'BEGIN{printf "%.3f", o/g}')" "$SEARCH_NOTE"

  # XSL page: xsltproc's whole run, and its page work alone as xsltproc itself times it (the
  # stylesheet applied 20 times over the parsed document, plus saving the result once), since the
  # server holds the site document parsed. Each figure is measured; none is a difference of two.
  printf '\n== Web XSL page %s against xsltproc (best of up to 20 runs)\n' "$PAGE_TARGET"
  "$WEBTOOL" page "$WEB" "$PAGE_TARGET" "$WORK/page-ours.html"
  mapfile -t XSLT_ARGS <"$WORK/page-ours.html.args"
  STYLE="$WEB/prog/CONFIG/INDEX.XSL"
  xsltproc "${XSLT_ARGS[@]}" "$STYLE" "$WEB/PAGE.XML" >"$WORK/page-xsltproc.html"
  if cmp -s "$WORK/page-ours.html" "$WORK/page-xsltproc.html"; then SAME="same output"; else SAME="outputs differ"; FAILED=1; fi
  read -r XSLT_FULL _ _ <<<"$("$WEBTOOL" repeat 20 20 xsltproc "${XSLT_ARGS[@]}" "$STYLE" "$WEB/PAGE.XML")"
  # Seconds of one page's work: the best of five timed runs.
  XSLT_WORK=""
  for _ in 1 2 3 4 5; do
    TIMING=$(xsltproc --timing --repeat "${XSLT_ARGS[@]}" "$STYLE" "$WEB/PAGE.XML" 2>&1 >/dev/null)
    APPLY_MS=$(sed -n 's/^Applying stylesheet 20 times took \([0-9][0-9]*\) ms$/\1/p' <<<"$TIMING")
    SAVE_MS=$(sed -n 's/^Saving result took \([0-9][0-9]*\) ms$/\1/p' <<<"$TIMING")
    [ -n "$APPLY_MS" ] && [ -n "$SAVE_MS" ] || continue
    XSLT_WORK=$(awk -v a="$APPLY_MS" -v s="$SAVE_MS" -v b="$XSLT_WORK" \
      'BEGIN{w=(a/20+s)/1000; if (b=="" || w<b) printf "%.6f", w; else printf "%s", b}')
  done
  OURS_PAGE=$(gb XslPage real_time)
  # A page's work below xsltproc's millisecond timing cannot be told: no ratio then.
  if [ -n "$XSLT_WORK" ] && awk -v w="$XSLT_WORK" 'BEGIN{exit !(w>0)}'; then
    awk -v o="$OURS_PAGE" -v f="$XSLT_FULL" -v w="$XSLT_WORK" -v s="$SAME" \
      'BEGIN{printf "ours %.1f ms; xsltproc %.1f ms whole run, %.2f ms of it the page work (%s)\n", o*1e3, f*1e3, w*1e3, s;
             printf "ratio %.2f against the page work, %.2f against the whole run\n", o/w, o/f}'
    summary "web XSL page (xsltproc)" "INDEX.XSL, 500 rows" "$(awk -v o="$OURS_PAGE" -v w="$XSLT_WORK" 'BEGIN{printf "%.3f", o/w}')" \
      "$(awk -v o="$OURS_PAGE" -v f="$XSLT_FULL" -v w="$XSLT_WORK" 'BEGIN{printf "%.1f ms vs %.2f ms (whole run %.1f ms: ratio %.2f)", o*1e3, w*1e3, f*1e3, o/f}'); $SAME"
  else
    printf 'xsltproc did not time its page work (%s)\n' "${TIMING:-no output}"
    summary "web XSL page (xsltproc)" "INDEX.XSL, 500 rows" "-" "xsltproc gave no timing of its page work"
    FAILED=1
  fi

  # Eight pages of the same site at once: the time each takes against one page alone (1 would be
  # perfectly parallel; 8 fully serialised).
  OURS_PAGE8=$(gb XslPageConcurrent real_time)
  awk -v e="$OURS_PAGE8" -v o="$OURS_PAGE" \
    'BEGIN{printf "\n== 8 concurrent XSL pages of one site: %.1f ms each against %.1f ms for one alone, ratio %.2f (%d processors)\n", e*1e3, o*1e3, e/o, '"$(nproc)"'}'
  summary "web 8 pages at once (1 page)" "INDEX.XSL x 8, one site" "$(awk -v e="$OURS_PAGE8" -v o="$OURS_PAGE" 'BEGIN{printf "%.3f", e/o}')" \
    "$(awk -v e="$OURS_PAGE8" -v o="$OURS_PAGE" 'BEGIN{printf "%.1f ms vs %.1f ms", e*1e3, o*1e3}')"

  # Static files over HTTP: our server and nginx on loopback ports, the same files, wrk on both.
  free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'; }
  wait_port() {
    local i
    for i in $(seq 100); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
      sleep 0.1
    done
    return 1
  }
  web_serve serve "$WEB" 300 100 || true
  CHILDREN+=("$SERVED_PID")
  OUR_PORT=$(awk '$1=="port"{print $2}' "$WORK/serve.out")
  COOKIE=$(awk '$1=="cookie"{print $2}' "$WORK/serve.out")
  OUR_SMALL=$(awk '$1=="static-small"{print $2}' "$WORK/serve.out")
  OUR_LARGE=$(awk '$1=="static-large"{print $2}' "$WORK/serve.out")

  NGX="$WORK/nginx"
  mkdir -p "$NGX/tmp"
  NGX_PORT=$(free_port)
  NGX_USER=""
  if [ "$(id -u)" -eq 0 ]; then
    # Workers run as nobody: the served files must be reachable for everyone.
    NGX_USER="user nobody nogroup;"
    chmod o+x "$WORK"
  fi
  cat >"$NGX/nginx.conf" <<EOF
$NGX_USER
worker_processes auto;
pid $NGX/nginx.pid;
error_log $NGX/error.log warn;
events { worker_connections 512; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  keepalive_timeout 30s;
  client_body_temp_path $NGX/tmp/body;
  proxy_temp_path $NGX/tmp/proxy;
  fastcgi_temp_path $NGX/tmp/fastcgi;
  uwsgi_temp_path $NGX/tmp/uwsgi;
  scgi_temp_path $NGX/tmp/scgi;
  types { text/css css; application/pdf pdf; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$NGX_PORT;
    root $WEB;
  }
}
EOF
  timeout 300 "$NGINX" -p "$NGX" -c "$NGX/nginx.conf" -e "$NGX/error.log" -g 'daemon off;' &
  CHILDREN+=($!)
  if [ -z "$OUR_PORT" ] || ! wait_port "$OUR_PORT" || ! wait_port "$NGX_PORT"; then
    echo "bench: a server did not start" >&2
    cat "$WORK/serve.err" "$NGX/error.log" >&2 2>/dev/null || true
    summary "web static (nginx)" "static files" "-" "a server did not start"
    FAILED=1
  else
    printf '\n== Web static files over HTTP against nginx %s (wrk, %s s, %s connections, 2 threads)\n' \
      "$("$NGINX" -v 2>&1 | sed 's/.*nginx\///')" "$WRK_SECONDS" "$WRK_CONNECTIONS"
    # wrk_rps URL: requests per second ("-" when any answer was not 2xx).
    wrk_rps() {
      local out
      out=$(wrk -t 2 -c "$WRK_CONNECTIONS" -d "${WRK_SECONDS}s" --timeout 5s -H "Cookie: $COOKIE" "$1")
      if grep -q 'Non-2xx' <<<"$out"; then echo "-"; return; fi
      awk '$1=="Requests/sec:"{print $2}' <<<"$out"
    }
    printf '%-30s %12s %12s %7s\n' "case" "ours req/s" "nginx req/s" "time"
    static_case() {
      local name="$1" ours="$2" theirs="$3" o t
      wrk -t 1 -c 4 -d 1s "$ours" -H "Cookie: $COOKIE" >/dev/null
      wrk -t 1 -c 4 -d 1s "$theirs" >/dev/null
      o=$(wrk_rps "$ours")
      t=$(wrk_rps "$theirs")
      if [ "$o" = "-" ] || [ "$t" = "-" ] || [ -z "$o" ] || [ -z "$t" ]; then
        printf '%-30s %12s %12s %7s\n' "$name" "$o" "$t" "-"
        summary "web static (nginx)" "$name" "-" "answers other than 2xx"
        FAILED=1
        return
      fi
      local load
      load=$(cut -d' ' -f1 /proc/loadavg)
      awk -v n="$name" -v o="$o" -v t="$t" -v l="$load" 'BEGIN{printf "%-30s %12.0f %12.0f %7.2f   load %s\n", n, o, t, t/o, l}'
      summary "web static (nginx)" "$name" "$(awk -v o="$o" -v t="$t" 'BEGIN{printf "%.3f", t/o}')" \
        "$(awk -v o="$o" -v t="$t" -v l="$load" 'BEGIN{printf "%.0f vs %.0f requests/s; load %s", o, t, l}')"
    }
    static_case "style.css (1.2 KB)" "http://127.0.0.1:$OUR_PORT$OUR_SMALL" \
      "http://127.0.0.1:$NGX_PORT/prog/CONFIG/RESFILE/style.css"
    static_case "delivered file (1 MiB)" "http://127.0.0.1:$OUR_PORT$OUR_LARGE" \
      "http://127.0.0.1:$NGX_PORT/data/00001/00001/DOC00001.PDF"
  fi
  cleanup_servers() {
    local pid
    for pid in "${CHILDREN[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${CHILDREN[@]}"; do wait "$pid" 2>/dev/null || true; done
    CHILDREN=()
  }
  cleanup_servers

  # Thumbnails over many connections: the photo list's scaled picture (quality 5, the decoder's
  # scale by file size) of a 4000x3000 photo asked over THUMB_CONNECTIONS connections for
  # THUMB_SECONDS s (wrk). Pictures wait their turn for a worker, so no answer may be other than
  # 2xx; the figure is the count of answers that were not.
  THUMB_JPEG="$WEB/data/00001/00001/PHOTO/PIC/P0000002.JPG"
  mkdir -p "$(dirname "$THUMB_JPEG")"
  [ -s "$THUMB_JPEG" ] || "$TOOL" gen-photo-jpeg "$THUMB_JPEG" 4000 3000
  printf '\n== Web thumbnails over %s connections for %s s (wrk)\n' "$THUMB_CONNECTIONS" "$THUMB_SECONDS"
  web_serve serve-thumbs "$WEB" 300 100 || true
  CHILDREN+=("$SERVED_PID")
  THUMB_PORT=$(awk '$1=="port"{print $2}' "$WORK/serve-thumbs.out")
  THUMB_COOKIE=$(awk '$1=="cookie"{print $2}' "$WORK/serve-thumbs.out")
  if [ -z "$THUMB_PORT" ] || ! wait_port "$THUMB_PORT"; then
    summary "web thumbnails (none refused)" "$THUMB_CONNECTIONS connections" "-" "the server did not start"
    FAILED=1
  else
    THUMB_OUT=$(wrk -t 2 -c "$THUMB_CONNECTIONS" -d "${THUMB_SECONDS}s" --timeout 30s -H "Cookie: $THUMB_COOKIE" \
      "http://127.0.0.1:$THUMB_PORT/getfile/2/P0000002.JPG?quality=5")
    THUMB_TOTAL=$(awk '$2=="requests" && $3=="in"{print $1}' <<<"$THUMB_OUT")
    THUMB_NON2XX=$(awk '/Non-2xx or 3xx responses:/{print $NF}' <<<"$THUMB_OUT")
    THUMB_NON2XX=${THUMB_NON2XX:-0}
    THUMB_ERRORS=$(awk '/Socket errors:/{gsub(",", ""); print $4+$6+$8+$10}' <<<"$THUMB_OUT")
    THUMB_ERRORS=${THUMB_ERRORS:-0}
    printf '%s answers, %s not 2xx, %s socket errors (connect, read, write, timeout)\n' "$THUMB_TOTAL" "$THUMB_NON2XX" "$THUMB_ERRORS"
    summary "web thumbnails (none refused)" "$THUMB_CONNECTIONS connections, $THUMB_SECONDS s" \
      "$(awk -v n="$THUMB_NON2XX" -v t="${THUMB_TOTAL:-0}" 'BEGIN{printf "%.3f", (t > 0 ? n / t : 1)}')" \
      "$THUMB_NON2XX of $THUMB_TOTAL answers not 2xx, $THUMB_ERRORS socket errors"
    check "no thumbnail refused over $THUMB_CONNECTIONS connections ($THUMB_NON2XX of $THUMB_TOTAL)" \
      "$THUMB_NON2XX == 0 && $THUMB_ERRORS == 0 && ${THUMB_TOTAL:-0} > 0"
  fi
  cleanup_servers

  # A plain file while heavy work runs: the conversions are asked for at once and their clients
  # wait; the configuration file is fetched on new connections meanwhile (for up to 10 s).
  BIG_TIFF="$WEB/data/00001/00001/PHOTO/PIC/BIG5000.TIF"
  mkdir -p "$(dirname "$BIG_TIFF")"
  [ -s "$BIG_TIFF" ] || "$TOOL" gen-photo-tiff "$BIG_TIFF" 5000 5000
  printf '\n== Web: style.css while %s conversions of a 5000x5000 TIFF to JPEG run\n' "$STALL_COUNT"
  if STALL=$("$WEBTOOL" stall "$WEB" /getfile/2/BIG5000.TIF "$STALL_COUNT" 10); then
    read -r STALL_MEDIAN STALL_MAX STALL_SAMPLES STALL_DONE <<<"$STALL"
    printf 'latency median %.1f ms, worst %.1f ms over %d fetches; %d conversions answered meanwhile\n' \
      "$STALL_MEDIAN" "$STALL_MAX" "$STALL_SAMPLES" "$STALL_DONE"
    summary "web file under load (50 ms)" "style.css, $STALL_COUNT TIFF conversions" \
      "$(awk -v m="$STALL_MAX" 'BEGIN{printf "%.3f", m/50}')" \
      "worst $STALL_MAX ms, median $STALL_MEDIAN ms over $STALL_SAMPLES fetches"
    check "plain file within 50 ms while $STALL_COUNT conversions run (worst $STALL_MAX ms)" "$STALL_MAX <= 50"
  else
    summary "web file under load (50 ms)" "style.css, $STALL_COUNT TIFF conversions" "-" "the run failed"
    FAILED=1
  fi
fi

# ---------------------------------------------------------------------------------------------
# Big site: one shared document per site, a memory budget, a stop that ends the pages
# ---------------------------------------------------------------------------------------------
if wants bigsite; then
  BIG="$WORK/bigsite"
  rm -rf "$BIG"
  "$WEBTOOL" gen "$BIG" "$ROOT/CONFIG" "$BIG_ITEMS" "$BIG_ITEMS"
  BIG_XML_MB=$(awk -v b="$(stat -c %s "$BIG/data/00001/SITE.XML")" 'BEGIN{printf "%.1f", b/1048576}')
  LIST_TARGET="/index.xsl?contentsid=101"
  BIG_CHILD=""
  # big_serve [PREFIX...]: starts the server over the big site (its site chosen and loaded) and
  # sets BIG_CHILD, BIG_PORT and BIG_COOKIE; false when it did not start within 120 s.
  big_serve() {
    web_serve big "$BIG" 600 1200 "$@" || return 1
    BIG_CHILD=$SERVED_PID
    BIG_PORT=$(awk '$1=="port"{print $2}' "$WORK/big.out")
    BIG_COOKIE=$(awk '$1=="cookie"{print $2}' "$WORK/big.out")
    [ -n "$BIG_PORT" ]
  }
  # big_lists: BIG_PAGES photo lists asked at once; their statuses go to $WORK/big.codes.
  big_lists() {
    : >"$WORK/big.codes"
    CURL_PIDS=()
    local i
    for i in $(seq "$BIG_PAGES"); do
      curl -s -o /dev/null -m 300 -w '%{http_code}\n' -H "Cookie: $BIG_COOKIE" \
        "http://127.0.0.1:$BIG_PORT$LIST_TARGET&n=$i" >>"$WORK/big.codes" &
      CURL_PIDS+=($!)
    done
  }

  printf '\n== Big site: %s photos in one list (SITE.XML %s MB), %s photo lists at once\n' \
    "$BIG_ITEMS" "$BIG_XML_MB" "$BIG_PAGES"
  if big_serve; then
    LOADED_KB=$(awk '$1=="VmRSS:"{print $2}' "/proc/$BIG_CHILD/status")
    ONE_S=$(curl -s -o "$WORK/big-list.html" -w '%{time_total}' -H "Cookie: $BIG_COOKIE" "http://127.0.0.1:$BIG_PORT$LIST_TARGET")
    B0=$(date +%s.%N)
    LIST_MB=$(awk -v b="$(stat -c %s "$WORK/big-list.html")" 'BEGIN{printf "%.1f", b/1048576}')
    big_lists
    wait "${CURL_PIDS[@]}" 2>/dev/null || true
    BURST_S=$(awk -v a="$B0" -v b="$(date +%s.%N)" 'BEGIN{printf "%.1f", b-a}')
    PEAK_KB=$(awk '$1=="VmHWM:"{print $2}' "/proc/$BIG_CHILD/status")
    OK_COUNT=$(grep -c '^200$' "$WORK/big.codes" || true)
    kill -TERM "$BIG_CHILD" 2>/dev/null || true
    wait "$BIG_CHILD" 2>/dev/null || true
    PEAK_MB=$(awk -v k="$PEAK_KB" 'BEGIN{printf "%.0f", k/1024}')
    printf 'site loaded: %.0f MB resident; one photo list: %s MB of HTML in %.1f s; %s at once: %s s\n' \
      "$(awk -v k="$LOADED_KB" 'BEGIN{print k/1024}')" "$LIST_MB" "$ONE_S" "$BIG_PAGES" "$BURST_S"
    printf 'peak resident memory with %s photo lists at once: %s MB; answered 200: %s of %s (%s)\n' \
      "$BIG_PAGES" "$PEAK_MB" "$OK_COUNT" "$BIG_PAGES" "$(sort "$WORK/big.codes" | uniq -c | tr '\n' ' ')"
    summary "big site memory (1.5 GB)" "$BIG_PAGES photo lists, $BIG_ITEMS photos" \
      "$(awk -v m="$PEAK_MB" 'BEGIN{printf "%.3f", m/1536}')" "peak $PEAK_MB MB, $OK_COUNT of $BIG_PAGES answered 200"
    check "all $BIG_PAGES photo lists answered 200 ($OK_COUNT)" "$OK_COUNT == $BIG_PAGES"
    check "peak memory for $BIG_PAGES photo lists within 1.5 GB ($PEAK_MB MB)" "$PEAK_MB <= 1536"
  else
    summary "big site memory (1.5 GB)" "$BIG_PAGES photo lists" "-" "the server did not start"
    FAILED=1
  fi

  printf '\n== Big site: SIGTERM while %s photo lists are built, server on one processor\n' "$BIG_PAGES"
  if big_serve taskset -c 0; then
    big_lists
    # The lists are being built once the server has taken a second of processor time past its start.
    busy_second "$BIG_CHILD"
    term_timed "$BIG_CHILD"
    wait "${CURL_PIDS[@]}" 2>/dev/null || true
    printf 'ended %s s after SIGTERM; answers: %s\n' "$STOP_S" "$(sort "$WORK/big.codes" | uniq -c | tr '\n' ' ')"
    summary "big site stop (2.5 s)" "SIGTERM, $BIG_PAGES lists in flight" \
      "$(awk -v s="$STOP_S" 'BEGIN{printf "%.3f", s/2.5}')" "ended after $STOP_S s"
    check "the server ends within 2.5 s of SIGTERM with $BIG_PAGES lists in flight ($STOP_S s)" "$STOP_S <= 2.5"
  else
    summary "big site stop (2.5 s)" "SIGTERM" "-" "the server did not start"
    FAILED=1
  fi
fi

# ---------------------------------------------------------------------------------------------
# Cold burst: three big sites with nested items, no page asked before, thumbnails and searches
# beside the photo lists, and the stop (part of bigsite; BENCH=cold runs it alone)
# ---------------------------------------------------------------------------------------------
if wants bigsite || wants cold; then
  COLD="$WORK/coldsites"
  rm -rf "$COLD"
  "$WEBTOOL" gen "$COLD" "$ROOT/CONFIG" "$COLD_ITEMS" "$COLD_ITEMS" "$COLD_SITES" "$COLD_NESTED" 6000x4000
  COLD_XML_MB=$(awk -v b="$(stat -c %s "$COLD/data/00001/SITE.XML")" 'BEGIN{printf "%.1f", b/1048576}')
  COLD_CHILD=""
  # cold_serve [PREFIX...]: starts the server over the three sites (each chosen by a session of its
  # own and loaded, its front page made, no photo list asked) and sets COLD_CHILD, COLD_PORT, COLD_COOKIES and COLD_BUDGET_MB;
  # false when it did not start within 300 s.
  cold_serve() {
    web_serve cold "$COLD" 900 3000 "$@" || return 1
    COLD_CHILD=$SERVED_PID
    COLD_PORT=$(awk '$1=="port"{print $2}' "$WORK/cold.out")
    mapfile -t COLD_COOKIES < <(awk '$1=="site-cookie"{print $2}' "$WORK/cold.out")
    COLD_BUDGET_MB=$(awk '$1=="budget"{printf "%.0f", $2/1048576}' "$WORK/cold.out")
    [ -n "$COLD_PORT" ] && [ "${#COLD_COOKIES[@]}" -eq "$COLD_SITES" ]
  }
  # cold_lists: COLD_PAGES photo lists at once, spread over the sites; each answer's status and
  # the end of its text go to $WORK/cold-list-N.
  cold_lists() {
    CURL_PIDS=()
    local i
    for i in $(seq "$COLD_PAGES"); do
      (curl -s -m 900 -w '\n%{http_code}\n' -H "Cookie: ${COLD_COOKIES[$((i % COLD_SITES))]}" \
        "http://127.0.0.1:$COLD_PORT/index.xsl?contentsid=101&n=$i" | tail -c 3000 >"$WORK/cold-list-$i") &
      CURL_PIDS+=($!)
    done
  }
  lists_running() {
    local pid
    for pid in "${CURL_PIDS[@]}"; do kill -0 "$pid" 2>/dev/null && return 0; done
    return 1
  }

  printf '\n== Cold burst: %s photo lists at once over %s sites of %s photos with %s nested items each (SITE.XML %s MB each), no photo list asked before\n' \
    "$COLD_PAGES" "$COLD_SITES" "$COLD_ITEMS" "$COLD_NESTED" "$COLD_XML_MB"
  printf 'machine: %s processors, load average %s\n' "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
  if cold_serve; then
    LOADED_KB=$(awk '$1=="VmRSS:"{print $2}' "/proc/$COLD_CHILD/status")
    LOADED_MB=$(awk -v k="$LOADED_KB" 'BEGIN{printf "%.0f", k/1024}')
    : >"$WORK/cold.thumbs"
    : >"$WORK/cold.searches"
    B0=$(date +%s.%N)
    cold_lists
    # Beside the lists, until they are all answered: a thumbnail of the 6000x4000 photo every half
    # second and a search every fifth time.
    t=0
    while lists_running && [ "$t" -lt 2000 ]; do
      t=$((t + 1))
      curl -s -o /dev/null -m 120 -w '%{http_code} %{time_total}\n' -H "Cookie: ${COLD_COOKIES[0]}" \
        "http://127.0.0.1:$COLD_PORT/getfile/2/P0000002.JPG?quality=5&t=$t" >>"$WORK/cold.thumbs"
      if [ $((t % 5)) -eq 1 ]; then
        curl -s -o /dev/null -m 120 -w '%{http_code} %{time_total}\n' -H "Cookie: ${COLD_COOKIES[1]}" \
          "http://127.0.0.1:$COLD_PORT/index.xsl?search=on&searchword=%E8%AD%B7%E5%B2%B8&n=$t" >>"$WORK/cold.searches"
      fi
      sleep 0.5
    done
    wait "${CURL_PIDS[@]}" 2>/dev/null || true
    BURST_S=$(awk -v a="$B0" -v b="$(date +%s.%N)" 'BEGIN{printf "%.1f", b-a}')
    PEAK_KB=$(awk '$1=="VmHWM:"{print $2}' "/proc/$COLD_CHILD/status")
    PEAK_MB=$(awk -v k="$PEAK_KB" 'BEGIN{printf "%.0f", k/1024}')
    kill -TERM "$COLD_CHILD" 2>/dev/null || true
    wait "$COLD_CHILD" 2>/dev/null || true
    OK_COUNT=0
    BUSY_COUNT=0
    OTHER_COUNT=0
    for i in $(seq "$COLD_PAGES"); do
      code=$(tail -n 1 "$WORK/cold-list-$i")
      if [ "$code" = 200 ]; then
        OK_COUNT=$((OK_COUNT + 1))
      elif [ "$code" = 503 ] && grep -q '混み合っているため' "$WORK/cold-list-$i"; then
        BUSY_COUNT=$((BUSY_COUNT + 1))
      else
        OTHER_COUNT=$((OTHER_COUNT + 1))
      fi
      rm -f "$WORK/cold-list-$i"
    done
    BOUND_MB=$(awk -v l="$LOADED_MB" -v b="$COLD_BUDGET_MB" 'BEGIN{printf "%.0f", (l + b) * 1.25}')
    THUMBS=$(wc -l <"$WORK/cold.thumbs")
    THUMB_REFUSED=$(awk '$1 != 200' "$WORK/cold.thumbs" | wc -l)
    THUMB_MAX=$(awk 'BEGIN{m=0} {if ($2 > m) m = $2} END{printf "%.3f", m}' "$WORK/cold.thumbs")
    THUMB_MED=$(sort -n -k2 "$WORK/cold.thumbs" | awk '{v[NR]=$2} END{if (NR) printf "%.3f", v[int((NR+1)/2)]; else print "-"}')
    SEARCHES=$(wc -l <"$WORK/cold.searches")
    SEARCH_REFUSED=$(awk '$1 != 200' "$WORK/cold.searches" | wc -l)
    SEARCH_MAX=$(awk 'BEGIN{m=0} {if ($2 > m) m = $2} END{printf "%.3f", m}' "$WORK/cold.searches")
    printf 'sites loaded: %s MB resident, budget %s MB; %s lists at once: %s s\n' "$LOADED_MB" "$COLD_BUDGET_MB" "$COLD_PAGES" "$BURST_S"
    printf 'peak resident memory: %s MB (bound: loaded + budget + 25%% = %s MB); answered 200: %s, 503 saying why: %s, other: %s\n' \
      "$PEAK_MB" "$BOUND_MB" "$OK_COUNT" "$BUSY_COUNT" "$OTHER_COUNT"
    printf 'thumbnails during the burst: %s, median %s s, slowest %s s, refused %s; searches: %s, slowest %s s, refused %s\n' \
      "$THUMBS" "$THUMB_MED" "$THUMB_MAX" "$THUMB_REFUSED" "$SEARCHES" "$SEARCH_MAX" "$SEARCH_REFUSED"
    summary "cold burst memory" "$COLD_PAGES lists, $COLD_SITES sites" \
      "$(awk -v m="$PEAK_MB" -v b="$BOUND_MB" 'BEGIN{printf "%.3f", m/b}')" "peak $PEAK_MB MB of $BOUND_MB MB, $OK_COUNT 200, $BUSY_COUNT 503"
    summary "cold burst thumbnails (2 s)" "6000x4000 photo, $THUMBS asked" \
      "$(awk -v s="$THUMB_MAX" 'BEGIN{printf "%.3f", s/2}')" "median $THUMB_MED s, slowest $THUMB_MAX s, $THUMB_REFUSED refused"
    check "peak memory of the cold burst within loaded + budget + 25% ($PEAK_MB MB <= $BOUND_MB MB)" "$PEAK_MB <= $BOUND_MB"
    check "every photo list answered 200 or a 503 that says why ($OTHER_COUNT other)" "$OTHER_COUNT == 0"
    check "thumbnails during the cold burst within 2 s ($THUMB_MAX s) and none refused ($THUMB_REFUSED)" \
      "$THUMB_MAX <= 2 && $THUMB_REFUSED == 0 && $THUMBS > 0"
    check "searches during the cold burst answered ($SEARCH_REFUSED refused)" "$SEARCH_REFUSED == 0 && $SEARCHES > 0"
  else
    summary "cold burst memory" "$COLD_PAGES lists" "-" "the server did not start"
    FAILED=1
  fi

  # The stop on one processor, with the three sites loaded: idle, then with the lists in flight.
  for mode in idle busy; do
    printf '\n== Cold sites: SIGTERM, server on one processor, %s\n' \
      "$([ "$mode" = idle ] && echo "no page in flight" || echo "$COLD_PAGES photo lists in flight")"
    if cold_serve taskset -c 0; then
      if [ "$mode" = busy ]; then
        cold_lists
        busy_second "$COLD_CHILD"
      fi
      term_timed "$COLD_CHILD"
      [ "$mode" = busy ] && { wait "${CURL_PIDS[@]}" 2>/dev/null || true; }
      ANSWERS=""
      if [ "$mode" = busy ]; then
        ANSWERS=$(for i in $(seq "$COLD_PAGES"); do tail -n 1 "$WORK/cold-list-$i"; rm -f "$WORK/cold-list-$i"; done | sort | uniq -c | tr '\n' ' ')
      fi
      printf 'ended %s s after SIGTERM%s\n' "$STOP_S" "${ANSWERS:+; answers: $ANSWERS}"
      summary "cold sites stop (1 s)" "SIGTERM, $mode, $COLD_SITES sites" "$(awk -v s="$STOP_S" 'BEGIN{printf "%.3f", s}')" "ended after $STOP_S s"
      check "the server ends within 1 s of SIGTERM on one processor ($mode, $STOP_S s)" "$STOP_S <= 1"
    else
      summary "cold sites stop (1 s)" "SIGTERM, $mode" "-" "the server did not start"
      FAILED=1
    fi
  done
fi

# ---------------------------------------------------------------------------------------------
# Above the budget: a site whose photo list is priced above the whole budget; small work beside
# it, lists asked through a site choice beside thumbnails, and clients that stop reading
# (part of bigsite; BENCH=above runs it alone)
# ---------------------------------------------------------------------------------------------
if wants bigsite || wants above; then
  ABOVE="$WORK/abovesite"
  [ -s "$ABOVE/data/00001/SITE.XML" ] ||
    "$WEBTOOL" gen "$ABOVE" "$ROOT/CONFIG" "$ABOVE_ITEMS" "$ABOVE_ITEMS" 1 "$ABOVE_NESTED" 6000x4000
  ABOVE_XML_MB=$(awk -v b="$(stat -c %s "$ABOVE/data/00001/SITE.XML")" 'BEGIN{printf "%.1f", b/1048576}')
  OWN_WEBTOOL="$WEBTOOL"
  WEBTOOL="${BENCH_WEBTOOL:-$WEBTOOL}"
  # above_serve NAME ROOT: starts the server over ROOT (its site chosen, its front page made) and
  # sets ABOVE_CHILD, ABOVE_PORT, ABOVE_COOKIE and ABOVE_BUDGET_MB.
  above_serve() {
    web_serve "$1" "$2" 900 3000 || return 1
    ABOVE_CHILD=$SERVED_PID
    CHILDREN+=("$ABOVE_CHILD")
    ABOVE_PORT=$(awk '$1=="port"{print $2}' "$WORK/$1.out")
    ABOVE_COOKIE=$(awk '$1=="cookie"{print $2}' "$WORK/$1.out")
    ABOVE_BUDGET_MB=$(awk '$1=="budget"{printf "%.0f", $2/1048576}' "$WORK/$1.out")
    [ -n "$ABOVE_PORT" ]
  }
  above_running() {
    local pid
    for pid in "${CURL_PIDS[@]}"; do kill -0 "$pid" 2>/dev/null && return 0; done
    return 1
  }
  # timed NAME TARGET [COOKIE]: asks TARGET once; "code seconds" goes to $WORK/above.NAME.
  timed() {
    curl -s -o /dev/null -m 150 -w '%{http_code} %{time_total}\n' ${3:+-H "Cookie: $3"} \
      "http://127.0.0.1:$ABOVE_PORT$2" >>"$WORK/above.$1"
  }
  # above_lists_beside NAME COUNT QUERY COOKIE PROBE: asks COUNT lists at once through QUERY (with
  # COOKIE unless empty; "code seconds" each to $WORK/above.NAME, their curls in CURL_PIDS); once the
  # server has taken a second of processor time the lists are being built, and PROBE ROUND runs every
  # half second while any list is still asked, for ABOVE_SECONDS at most.
  above_lists_beside() {
    local name=$1 count=$2 query=$3 cookie=$4 probe=$5 i t0 t=0
    CURL_PIDS=()
    for i in $(seq "$count"); do
      curl -s -o /dev/null -m "$((ABOVE_SECONDS + 60))" -w '%{http_code} %{time_total}\n' ${cookie:+-H "Cookie: $cookie"} \
        "http://127.0.0.1:$ABOVE_PORT/$query&n=$i" >>"$WORK/above.$name" &
      CURL_PIDS+=($!)
    done
    busy_second "$ABOVE_CHILD"
    t0=$(date +%s)
    while above_running && [ $(($(date +%s) - t0)) -lt "$ABOVE_SECONDS" ]; do
      t=$((t + 1))
      "$probe" "$t"
      sleep 0.5
    done
  }
  above_probe_pages() {
    timed front "/index.xsl?n=$1" "$ABOVE_COOKIE"
    timed search "/index.xsl?search=on&searchword=%E8%AD%B7%E5%B2%B8&n=$1" "$ABOVE_COOKIE"
    above_probe_thumb "$1"
  }
  above_probe_thumb() { timed thumb "/getfile/2/P0000002.JPG?quality=5&t=$1" "$ABOVE_COOKIE"; }
  # figures NAME: "asked N, median S s, slowest S s, 503: N, other: N" of $WORK/above.NAME.
  figures() {
    sort -n -k2 "$WORK/above.$1" | awk '{v[NR]=$2; if ($1 == 503) busy++; else if ($1 != 200) other++}
      END{printf "asked %d, median %.3f s, slowest %.3f s, 503: %d, other: %d", NR, (NR ? v[int((NR+1)/2)] : 0), (NR ? v[NR] : 0), busy, other}'
  }

  printf '\n== Above the budget: %s photos with %s nested items each (SITE.XML %s MB), photo list priced above the budget\n' \
    "$ABOVE_ITEMS" "$ABOVE_NESTED" "$ABOVE_XML_MB"
  printf 'program: %s\n' "$WEBTOOL"
  if above_serve above "$ABOVE"; then
    for n in front search thumb lists choices; do : >"$WORK/above.$n"; done
    printf 'machine: %s processors, load average %s; budget %s MB\n' "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)" "$ABOVE_BUDGET_MB"
    above_lists_beside lists "$ABOVE_PAGES" "index.xsl?contentsid=101" "$ABOVE_COOKIE" above_probe_pages
    printf 'while %s lists priced above the budget are built (load average %s):\n' "$ABOVE_PAGES" "$(cut -d' ' -f1-3 /proc/loadavg)"
    printf '  front pages: %s\n  searches:    %s\n  thumbnails:  %s\n' "$(figures front)" "$(figures search)" "$(figures thumb)"
    term_timed "$ABOVE_CHILD"
    wait "${CURL_PIDS[@]}" 2>/dev/null || true
    printf '  lists (ended by SIGTERM after %s s at most): %s\n' "$ABOVE_SECONDS" "$(sort "$WORK/above.lists" | awk '{print $1}' | uniq -c | tr '\n' ' ')"
    FRONT_MAX=$(sort -n -k2 "$WORK/above.front" | awk 'END{printf "%.3f", $2}')
    summary "above-budget list" "front page beside it, slowest" "$FRONT_MAX" "$(figures front)"
  else
    summary "above-budget list" "front page beside it" "-" "the server did not start"
    FAILED=1
  fi

  printf '\n== Above the budget: %s photo lists asked through a site choice at once, thumbnails beside them\n' "$ABOVE_CHOICES"
  if above_serve above "$ABOVE"; then
    : >"$WORK/above.thumb"
    : >"$WORK/above.choices"
    above_lists_beside choices "$ABOVE_CHOICES" "index.xsl?selectsite=0&contentsid=101" "" above_probe_thumb
    printf 'load average %s; thumbnails: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)" "$(figures thumb)"
    term_timed "$ABOVE_CHILD"
    wait "${CURL_PIDS[@]}" 2>/dev/null || true
    printf 'lists through a site choice (ended by SIGTERM after %s s at most): %s\n' "$ABOVE_SECONDS" \
      "$(sort "$WORK/above.choices" | awk '{print $1}' | uniq -c | tr '\n' ' ')"
    THUMB_503=$(awk '$1 == 503' "$WORK/above.thumb" | wc -l)
    THUMBS=$(wc -l <"$WORK/above.thumb")
    summary "site choices + thumbnails" "thumbnails answered 200, share" \
      "$(awk -v b="$THUMB_503" -v n="$THUMBS" 'BEGIN{printf "%.3f", n ? (n-b)/n : 0}')" "$(figures thumb)"
  else
    summary "site choices + thumbnails" "thumbnails" "-" "the server did not start"
    FAILED=1
  fi

  printf '\n== Clients that stop reading: %s clients ask the big site'"'"'s photo list and read nothing for %s s\n' "$STALL_CLIENTS" "$STALL_SECONDS"
  if [ ! -s "$WORK/bigsite/data/00001/SITE.XML" ]; then
    "$OWN_WEBTOOL" gen "$WORK/bigsite" "$ROOT/CONFIG" "$BIG_ITEMS" "$BIG_ITEMS"
  fi
  if above_serve stall "$WORK/bigsite"; then
    BEFORE_KB=$(awk '$1=="VmRSS:"{print $2}' "/proc/$ABOVE_CHILD/status")
    STALL_FDS=()
    for i in $(seq "$STALL_CLIENTS"); do
      exec {fd}<>"/dev/tcp/127.0.0.1/$ABOVE_PORT"
      printf 'GET /index.xsl?contentsid=101&n=%s HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: %s\r\nConnection: close\r\n\r\n' \
        "$i" "$ABOVE_COOKIE" >&"$fd"
      STALL_FDS+=("$fd")
    done
    MOST_KB=$BEFORE_KB
    t0=$(date +%s)
    while [ $(($(date +%s) - t0)) -lt "$STALL_SECONDS" ]; do
      now_kb=$(awk '$1=="VmRSS:"{print $2}' "/proc/$ABOVE_CHILD/status")
      [ "$now_kb" -gt "$MOST_KB" ] && MOST_KB=$now_kb
      sleep 1
    done
    END_KB=$(awk '$1=="VmRSS:"{print $2}' "/proc/$ABOVE_CHILD/status")
    for fd in "${STALL_FDS[@]}"; do exec {fd}>&-; done
    term_timed "$ABOVE_CHILD"
    printf 'load average %s; budget %s MB; resident memory %s MB before, %s MB at most, %s MB after %s s\n' \
      "$(cut -d' ' -f1-3 /proc/loadavg)" "$ABOVE_BUDGET_MB" "$((BEFORE_KB / 1024))" "$((MOST_KB / 1024))" "$((END_KB / 1024))" \
      "$STALL_SECONDS"
    summary "clients that stop reading" "$STALL_CLIENTS clients, growth / budget" \
      "$(awk -v a="$BEFORE_KB" -v m="$MOST_KB" -v b="$ABOVE_BUDGET_MB" 'BEGIN{g=(m-a)/1024; if (g < 1) g = 1; printf "%.3f", g/b}')" \
      "$((BEFORE_KB / 1024)) -> $((MOST_KB / 1024)) MB"
  else
    summary "clients that stop reading" "$STALL_CLIENTS clients" "-" "the server did not start"
    FAILED=1
  fi
  WEBTOOL="$OWN_WEBTOOL"
fi

# ---------------------------------------------------------------------------------------------
# Site memory: resident memory per photo, the load's peak and the front page at three sizes, and
# the largest site beside two small ones in a memory cgroup (BENCH=sitemem)
# ---------------------------------------------------------------------------------------------
if wants sitemem; then
  # sitemem_one TOOL ROOT PHOTOS: the server of TOOL over ROOT; prints "rss_kb/photo hwm_kb/photo
  # ready_s front_s" ("- - - -" when it did not start within 15 minutes).
  sitemem_one() {
    local tool=$1 root=$2 photos=$3 t0 t1 rss hwm front port cookie pid
    t0=$(date +%s.%N)
    WEBTOOL="$tool" web_serve sitemem "$root" 1200 9000 || { echo "- - - -"; return; }
    pid=$SERVED_PID
    t1=$(date +%s.%N)
    rss=$(awk '$1=="VmRSS:"{print $2}' "/proc/$pid/status")
    hwm=$(awk '$1=="VmHWM:"{print $2}' "/proc/$pid/status")
    port=$(awk '$1=="port"{print $2}' "$WORK/sitemem.out")
    cookie=$(awk '$1=="cookie"{print $2}' "$WORK/sitemem.out")
    # The front page asked three times: the middle time.
    front=$(for _ in 1 2 3; do
      curl -s -o /dev/null -m 600 -w '%{time_total}\n' -H "Cookie: $cookie" "http://127.0.0.1:$port/index.xsl"
    done | sort -n | sed -n 2p)
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    awk -v r="$rss" -v h="$hwm" -v n="$photos" -v a="$t0" -v b="$t1" -v f="$front" \
      'BEGIN{printf "%.1f %.1f %.1f %.2f\n", r/n, h/n, b-a, f}'
  }
  printf '\n== Site memory: photos with %s nested drawings each; KB per photo resident once loaded and at the load'"'"'s peak\n' "$SITEMEM_NESTED"
  printf '%-8s %8s | %-34s | %-34s\n' "photos" "SITE.XML" "before: resident peak view front" "now: resident peak view front"
  for n in $SITEMEM_SIZES; do
    SM="$WORK/sitemem-$n"
    [ -s "$SM/data/00001/SITE.XML" ] || "$WEBTOOL" gen "$SM" "$ROOT/CONFIG" "$n" 500 1 "$SITEMEM_NESTED"
    XML_MB=$(awk -v b="$(stat -c %s "$SM/data/00001/SITE.XML")" 'BEGIN{printf "%.0f MB", b/1048576}')
    BEFORE="- - - -"
    if [ -n "$SITEMEM_BEFORE" ]; then BEFORE=$(sitemem_one "$SITEMEM_BEFORE" "$SM" "$n"); fi
    NOW=$(sitemem_one "$WEBTOOL" "$SM" "$n")
    read -r b_rss b_hwm b_view b_front <<<"$BEFORE"
    read -r n_rss n_hwm n_view n_front <<<"$NOW"
    printf '%-8s %8s | %7s %7s %7ss %6ss | %7s %7s %7ss %6ss\n' "$n" "$XML_MB" "$b_rss" "$b_hwm" "$b_view" "$b_front" \
      "$n_rss" "$n_hwm" "$n_view" "$n_front"
    summary "site memory (10 KB/photo)" "$n photos resident" \
      "$(awk -v r="$n_rss" 'BEGIN{if (r+0 > 0) printf "%.3f", r/10; else print "-"}')" \
      "now $n_rss KB/photo, peak $n_hwm, before $b_rss / $b_hwm"
  done

  # Viewing memory over view/leave cycles of the smallest site: each view starts the server and
  # binds every site, each leave stops it as the site page does and lets the freeing end.
  set -- $SITEMEM_SIZES
  CYC="$WORK/sitemem-$1"
  printf '\n== Site memory: %s view/leave cycles of the %s-photo site (MiB resident while viewing: first, last, most)\n' \
    "$SITEMEM_CYCLES" "$1"
  cycles_figures() {
    "$1" cycles "$CYC" "$SITEMEM_CYCLES" 2>/dev/null |
      awk '/^cycle/{v=$4+0; s=$9+0; if (NR==1) {f=v; fs=s} l=v; ls=s; if (v>m) m=v}
           END{if (f>0) printf "%d %d %d %.1f %d %d\n", f, l, m, (m-f)*100/f, fs, ls; else print "- - - - - -"}'
  }
  C_BEFORE="- - - - - -"
  if [ -n "$SITEMEM_BEFORE" ]; then C_BEFORE=$(cycles_figures "$SITEMEM_BEFORE"); fi
  C_NOW=$(cycles_figures "$WEBTOOL")
  printf 'before: first %s last %s most %s (+%s %%), after the first stop %s, after the last %s\n' $C_BEFORE
  printf 'now:    first %s last %s most %s (+%s %%), after the first stop %s, after the last %s\n' $C_NOW
  read -r _ _ _ C_GROWTH _ _ <<<"$C_NOW"
  check "viewing memory within 10 % over $SITEMEM_CYCLES cycles (+$C_GROWTH %)" "${C_GROWTH/-/999} <= 10"

  # The largest size beside two of the smallest in one server, in a memory cgroup.
  set -- $SITEMEM_SIZES
  SMALL=$1
  LARGE=${!#}
  CG=""
  if [ "$(id -u)" -eq 0 ]; then
    if [ -f /sys/fs/cgroup/memory/memory.limit_in_bytes ]; then
      CG=/sys/fs/cgroup/memory/korvel-bench-$$
      mkdir -p "$CG" && echo $((SITEMEM_CGROUP_MB * 1048576)) >"$CG/memory.limit_in_bytes" || CG=""
    elif [ -f /sys/fs/cgroup/cgroup.controllers ]; then
      CG=/sys/fs/cgroup/korvel-bench-$$
      mkdir -p "$CG" && echo $((SITEMEM_CGROUP_MB * 1048576)) >"$CG/memory.max" || CG=""
    fi
  fi
  if [ -n "$CG" ]; then
    MIX="$WORK/sitemem-mix"
    rm -rf "$MIX" "$WORK/sitemem-small3"
    mkdir -p "$MIX"
    cp -r "$WORK/sitemem-$LARGE/." "$MIX/"
    "$WEBTOOL" gen "$WORK/sitemem-small3" "$ROOT/CONFIG" "$SMALL" 500 3 "$SITEMEM_NESTED"
    cp -r "$WORK/sitemem-small3/data/00002" "$WORK/sitemem-small3/data/00003" "$MIX/data/"
    printf '\n== Site memory: %s photos beside two sites of %s in a memory cgroup of %s MB\n' "$LARGE" "$SMALL" "$SITEMEM_CGROUP_MB"
    T0=$(date +%s.%N)
    if web_serve sitemem-mix "$MIX" 1200 9000 sh -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$CG"; then
      MIX_PID=$SERVED_PID
      CHILDREN+=("$MIX_PID")
      printf 'three sites loaded and their front pages made in %.1f s\n' "$(awk -v a="$T0" -v b="$(date +%s.%N)" 'BEGIN{print b-a}')"
      PORT=$(awk '$1=="port"{print $2}' "$WORK/sitemem-mix.out")
      : >"$WORK/sitemem-mix.codes"
      for cookie in $(awk '$1=="site-cookie"{print $2}' "$WORK/sitemem-mix.out"); do
        for target in "/index.xsl" "/index.xsl?u01=off" "/index.xsl?contentsid=-2" "/index.xsl?contentsid=100" \
          "/index.xsl?search=on&searchword=%E8%AD%B7%E5%B2%B8" "/index.xsl?search=on&searchword=" "/index.xsl?contentsid=101"; do
          curl -s -o /dev/null -m 600 -w "%{http_code} %{time_total} $target\n" -H "Cookie: $cookie" \
            "http://127.0.0.1:$PORT$target" >>"$WORK/sitemem-mix.codes"
        done
      done
      HWM=$(awk '$1=="VmHWM:"{print $2}' "/proc/$MIX_PID/status" 2>/dev/null || echo 0)
      ALIVE=0
      kill -0 "$MIX_PID" 2>/dev/null && ALIVE=1
      kill -TERM "$MIX_PID" 2>/dev/null || true
      wait "$MIX_PID" 2>/dev/null || true
      OOM=$(cat "$CG/memory.oom_control" "$CG/memory.events" 2>/dev/null | awk '$1=="oom_kill"{print $2; exit}' || true)
      OK=$(grep -c '^200 ' "$WORK/sitemem-mix.codes" || true)
      ALL=$(wc -l <"$WORK/sitemem-mix.codes")
      SLOWEST=$(sort -k2 -n -r "$WORK/sitemem-mix.codes" | head -1)
      printf 'answered 200: %s of %s; slowest: %s; server peak %s MB; OOM kills in the group: %s\n' \
        "$OK" "$ALL" "$SLOWEST" "$(mib "$HWM")" "${OOM:-0}"
      check "no OOM kill in the $SITEMEM_CGROUP_MB MB group (${OOM:-0})" "${OOM:-0} == 0 && $ALIVE == 1"
      check "every page of the three sites answered 200 ($OK of $ALL)" "$OK == $ALL"
    else
      miss "the server over the three sites did not start in the $SITEMEM_CGROUP_MB MB group ($(tail -1 "$WORK/sitemem-mix.err"))"
    fi
    for _ in $(seq 100); do rmdir "$CG" 2>/dev/null && break; sleep 0.1; done
  else
    echo "site memory in a cgroup: skipped (needs root and a memory cgroup controller)"
  fi
fi

# ---------------------------------------------------------------------------------------------
# Summary
# ---------------------------------------------------------------------------------------------
printf '\n== Summary: time ratios, ours / theirs (below 1 means we are faster)\n'
printf '%-24s %-30s %7s  %s\n' "against" "case" "ratio" "detail"
for line in "${SUMMARY[@]}"; do
  IFS='|' read -r area name ratio note <<<"$line"
  printf '%-24s %-30s %7s  %s\n' "$area" "$name" "$ratio" "$note"
done

if [ "$MISSES" -gt 0 ]; then echo "bench: $MISSES MISS line(s)" >&2; fi
exit "$FAILED"
