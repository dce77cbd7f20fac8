#!/usr/bin/env bash
# Import benchmark (not run by CI): generates a delivery of about 2 GB in 5,000 files (an index
# file and a photo index listing 4,996 photos), imports it into a new site in copy mode with the
# headless import driver, copies the same tree with `cp -r`, and prints the times and their ratio
# (ours / cp; below 1 means faster). The import syncs its copies before it writes SITE.XML and
# the finished site before it reports success: it is also timed against `cp -r` followed by
# `sync`, and without its syncs (--no-sync). Each is run RUNS times; the best time counts.
#
# Environment: BUILD_DIR (default build-bench), RUNS (default 3), FILES (default 5000),
# TOTAL_MB (default 2048), KORVEL_BENCH_DIR (scratch folder; default a temporary folder removed
# at the end).
set -euo pipefail
# shellcheck source=lib_bench.sh
. "$(dirname "$0")/lib_bench.sh"

BUILD_DIR="${BUILD_DIR:-build-bench}"
RUNS="${RUNS:-3}"
FILES="${FILES:-5000}"
TOTAL_MB="${TOTAL_MB:-2048}"

bench_build_import

bench_scratch
TREE="$SCRATCH/delivery"

if [ ! -f "$TREE/PHOTO/PHOTO.XML" ]; then
  echo "bench: generating $FILES files, $TOTAL_MB MB in $TREE"
  python3 - "$ROOT/tests/fixtures/deliveries/construction-1medium" "$TREE" "$FILES" "$TOTAL_MB" <<'PY'
import os, shutil, sys
src, tree, files, total_mb = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
photos = files - 4
os.makedirs(os.path.join(tree, "PHOTO", "PIC"), exist_ok=True)
for name in ("INDEX_C.XML", "INDE_C04.DTD"):
    shutil.copy(os.path.join(src, name), os.path.join(tree, name))
shutil.copy(os.path.join(src, "PHOTO", "PHOTO05.DTD"), os.path.join(tree, "PHOTO", "PHOTO05.DTD"))
kinds = [("施工状況写真", "道路土工", "掘削工"), ("施工状況写真", "道路土工", "路体盛土工"),
         ("品質管理写真", "舗装工", "表層工"), ("出来形管理写真", "排水構造物工", "側溝工")]
parts = ['<?xml version="1.0" encoding="Shift_JIS"?>\r\n<!DOCTYPE photodata SYSTEM "PHOTO05.DTD">\r\n',
         '<photodata DTD_version="05">\r\n <基礎情報>\r\n  <写真フォルダ名>PHOTO/PIC</写真フォルダ名>\r\n'
         '  <適用要領基準>土木200406-01</適用要領基準>\r\n </基礎情報>\r\n']
for i in range(1, photos + 1):
    k = kinds[i % len(kinds)]
    parts.append(' <写真情報>\r\n  <写真ファイル情報>\r\n   <シリアル番号>%d</シリアル番号>\r\n'
                 '   <写真ファイル名>P%07d.JPG</写真ファイル名>\r\n   <メディア番号>1</メディア番号>\r\n'
                 '  </写真ファイル情報>\r\n  <撮影工種区分>\r\n   <写真-大分類>工事</写真-大分類>\r\n'
                 '   <写真区分>%s</写真区分>\r\n   <工種>%s</工種>\r\n   <種別>%s</種別>\r\n'
                 '   <写真タイトル>写真 %d</写真タイトル>\r\n  </撮影工種区分>\r\n'
                 '  <撮影情報>\r\n   <撮影年月日>2004-08-10</撮影年月日>\r\n  </撮影情報>\r\n </写真情報>\r\n'
                 % (i, i, k[0], k[1], k[2], i))
parts.append('</photodata>\r\n')
with open(os.path.join(tree, "PHOTO", "PHOTO.XML"), "wb") as f:
    f.write("".join(parts).encode("cp932"))
size = total_mb * 1024 * 1024 // photos
pool = os.urandom(size + 65536)
for i in range(1, photos + 1):
    with open(os.path.join(tree, "PHOTO", "PIC", "P%07d.JPG" % i), "wb") as f:
        off = (i * 4099) % 65536
        f.write(pool[off:off + size])
PY
fi

best() { sort -n | head -1; }
seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null; end=$(date +%s.%N); echo "$end - $start" | bc; }

cat $(find "$TREE" -type f) >/dev/null   # warm the page cache for both
ours=()
theirs=()
unsynced=()
cpsync=()
# One import into a fresh data folder; $1 more driver arguments. Checks the copies are all there.
import_once() {
  rm -rf "$SCRATCH/data"
  mkdir -p "$SCRATCH/data"
  sync
  seconds "$DRIVER" --config "$ROOT/CONFIG" --data "$SCRATCH/data" --index "$TREE/INDEX_C.XML" --copy "$@"
  site="$(ls -d "$SCRATCH"/data/0* | head -1)"
  copied=$(find "$site/00000" -type f ! -name 'KORVELCHK_*' | wc -l)
  [ "$copied" -eq "$FILES" ] || { echo "bench: the site holds $copied files, expected $FILES" >&2; exit 1; }
  rm -rf "$SCRATCH/data"
  sync
}
for run in $(seq 1 "$RUNS"); do
  rm -rf "$SCRATCH/data" "$SCRATCH/copy"
  theirs+=("$(seconds cp -r "$TREE" "$SCRATCH/copy")")
  rm -rf "$SCRATCH/copy"
  sync
  # The copies on the disk, as the import leaves them: cp -r followed by sync.
  cpsync+=("$(seconds sh -c 'cp -r "$1" "$2" && sync' sh "$TREE" "$SCRATCH/copy")")
  rm -rf "$SCRATCH/copy"
  sync
  ours+=("$(import_once)")
  unsynced+=("$(import_once --no-sync)")
done
OURS=$(printf '%s\n' "${ours[@]}" | best)
CP=$(printf '%s\n' "${theirs[@]}" | best)
UNSYNCED=$(printf '%s\n' "${unsynced[@]}" | best)
CPSYNC=$(printf '%s\n' "${cpsync[@]}" | best)
printf 'import synced, %d files, %d MB: korvel %.2f s, cp -r && sync %.2f s, difference %.2f s\n' \
  "$FILES" "$TOTAL_MB" "$OURS" "$CPSYNC" "$(echo "$OURS - $CPSYNC" | bc -l)"
printf 'import unsynced, %d files, %d MB: korvel --no-sync %.2f s\n' "$FILES" "$TOTAL_MB" "$UNSYNCED"
printf 'import copy of %d files, %d MB: korvel %.2f s, cp -r %.2f s, ratio %.2f\n' \
  "$FILES" "$TOTAL_MB" "$OURS" "$CP" "$(echo "$OURS / $CP" | bc -l)"
# What the import does beyond copying: its time less that of cp -r over the same tree.
printf 'import xml work of %d files, %d MB: %.2f s (korvel less cp -r)\n' \
  "$FILES" "$TOTAL_MB" "$(echo "$OURS - $CP" | bc -l)"
printf 'load while measuring: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
