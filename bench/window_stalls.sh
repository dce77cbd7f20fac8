#!/bin/bash
# The windows' longest stalls on large sites: generates a site of PHOTOS photos (default 100,000)
# as an import writes it (every item valued "写真") and one where each photo is a kind of its own,
# drives the management editor through its contents tabs on each, and opens the check-result
# viewer on a check list of PHOTOS entries and on a verification file of PHOTOS photos. Prints the
# longest stall of the window's event loop per step (bound: 0.2 s) and the viewer's open time and
# peak memory; then lists that site with four small ones on the site page, selects it, lets the
# page re-read it as after the management editor, and opens the table editor. Needs a build with
# -DKORVEL_BENCH=ON; runs offscreen.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../build}
photos=${PHOTOS:-100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
tool=$build/bench/korvel_webtool
stalls=$build/bench/korvel_windowstalls
"$tool" gen "$work/own" "$here/../CONFIG" "$photos" "$photos" >/dev/null
cp -r "$work/own" "$work/import"
sed -i 's/<item id="\([0-9]*\)" name="写真" value="写真 [0-9]*">/<item id="\1" name="写真" value="写真">/' \
    "$work/import/data/00001/SITE.XML"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for kind in import own; do
    mkdir -p "$work/$kind/work"
    echo "== management editor, $photos photos ($kind values)"
    timeout 600 "$stalls" editor "$work/$kind/data/00001" "$work/$kind/prog" 2>/dev/null
done
echo "== check-result viewer, check list of $photos entries"
"$stalls" checklist-gen "$work/list.xml" "$photos" 2>/dev/null
timeout 600 "$stalls" checklist "$work/list.xml" 2>/dev/null
echo "== check-result viewer, verification file of $photos photos"
"$stalls" checklist-gen "$work/short.xml" 10 2>/dev/null
"$stalls" result-gen "$work/result.xml" "$photos" 2>/dev/null
timeout 600 "$stalls" checklist "$work/short.xml" "$work/result.xml" 2>/dev/null
# The site page: the large site and four small ones under one program folder.
"$tool" gen "$work/small" "$here/../CONFIG" 10 10 4 >/dev/null
mkdir -p "$work/page/prog/DATA" "$work/page/tmp"
cp -r "$work/own/prog/CONFIG" "$work/page/prog/"
mv "$work/own/data/00001" "$work/page/prog/DATA/00001"
for n in 1 2 3 4; do mv "$work/small/data/0000$n" "$work/page/prog/DATA/0000$((n + 1))"; done
cp "$here/../tests/fixtures/xmltable/WORKINFO.XML" "$work/page/WORKINFO.XML"
echo "== site page and table editor, a site of $photos photos and four small ones"
timeout 600 "$stalls" site "$work/page/prog" "$work/page/WORKINFO.XML" 2>/dev/null
