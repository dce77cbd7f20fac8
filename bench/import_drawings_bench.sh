#!/usr/bin/env bash
# Import of a large drawing delivery (not run by CI): a work completion delivery whose DRAWINGF.XML
# lists DRAWINGS completion drawings (default 2,000), imported into a new site in copy and in
# register mode with the headless import driver. Prints, per mode, the best of RUNS times, the
# size of the media list and how many of its file entries name a file listed before.
#
# Environment: BUILD_DIR (default build), RUNS (default 3), DRAWINGS (default 2000), DRIVER and
# CONFIG (another driver and configuration folder, e.g. an earlier build's, to compare with),
# KORVEL_BENCH_DIR (scratch folder; default a temporary folder removed at the end).
set -euo pipefail
# shellcheck source=lib_bench.sh
. "$(dirname "$0")/lib_bench.sh"
[ -n "${DRIVER:-}" ] || source "$ROOT/bench/lib_import_driver.sh"
CONFIG="${CONFIG:-$ROOT/CONFIG}"
RUNS="${RUNS:-3}"
DRAWINGS="${DRAWINGS:-2000}"

bench_scratch
TREE="$SCRATCH/delivery"

if [ ! -f "$TREE/DRAWINGF/DRAWINGF.XML" ]; then
  python3 - "$ROOT/tests/fixtures/deliveries/construction-1medium" "$TREE" "$DRAWINGS" <<'PY'
import os, shutil, sys
src, tree, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
shutil.copytree(src, tree)
folder = os.path.join(tree, "DRAWINGF")
sample = open(os.path.join(folder, "C0PL001Z.P21"), "rb").read() * 200
parts = ['<?xml version="1.0" encoding="Shift_JIS"?>\r\n<!DOCTYPE drawingfdata SYSTEM "DRAWF04.DTD">\r\n',
         '<drawingfdata DTD_version="04">\r\n <基礎情報>\r\n  <適用要領基準>土木200406-01</適用要領基準>\r\n'
         '  <対象工種>道路設計</対象工種>\r\n </基礎情報>\r\n']
kinds = ["PL", "PF", "CS"]
for i in range(count):
    name = "C%s%s%03dZ.P21" % ("0123456789ABCDEFGHIJ"[i // 999], kinds[i % 3], i % 999 + 1)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(sample)
    parts.append(' <図面情報>\r\n  <図面名>図面 %d</図面名>\r\n  <図面ファイル名>%s</図面ファイル名>\r\n'
                 '  <作成者名>北辰土木</作成者名>\r\n  <尺度>1:500</尺度>\r\n </図面情報>\r\n' % (i + 1, name))
parts.append('</drawingfdata>\r\n')
with open(os.path.join(folder, "DRAWINGF.XML"), "wb") as f:
    f.write("".join(parts).encode("cp932"))
PY
fi
echo "drawings: $(find "$TREE/DRAWINGF" -name '*.P21' | wc -l), load: $(cut -d' ' -f1-3 /proc/loadavg)"

cat $(find "$TREE" -type f) >/dev/null   # warm the page cache
for mode in --copy --register; do
  times=()
  for _ in $(seq "$RUNS"); do
    rm -rf "$SCRATCH/data"
    mkdir -p "$SCRATCH/data"
    start=$(date +%s.%N)
    site=$("$DRIVER" --config "$CONFIG" --data "$SCRATCH/data" --index "$TREE/INDEX_C.XML" "$mode" --no-sync | tail -1)
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  list=$(ls "$site"/MEDIA*.XML)
  repeated=$(python3 - "$list" <<'PY'
import sys, xml.etree.ElementTree as ET
seen, repeated = set(), 0
def walk(node, prefix):
    global repeated
    for a in node.findall("a"):
        path = prefix + a.get("name")
        if a.get("type") != "1":
            repeated += path in seen
            seen.add(path)
        walk(a, path + "\\")
for m in ET.parse(sys.argv[1]).getroot().findall("media"):
    walk(m, m.get("no") + ":")
print(repeated)
PY
)
  printf '%-10s best %6.2f s of %s   media list %7d bytes   repeated file entries %d\n' "$mode" \
    "$(printf '%s\n' "${times[@]}" | sort -n | head -1)" "$RUNS" "$(stat -c %s "$list")" "$repeated"
done
