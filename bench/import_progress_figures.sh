#!/usr/bin/env bash
# Progress of a large copy as the person sees it (not run by CI): copies FILES files (default
# 5,000, about MB megabytes, default 146) with the headless driver, once as a folder import and
# once as a deliverable whose photo folder holds them, timestamps every progress report, and
# prints for the copy: how many reports, how often the bar moved, from what to what, and the
# longest time the bar stood still.
#
# Environment: BUILD_DIR (default build; the tests build holds korvel-import-driver), FILES, MB.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
BUILD_DIR="${BUILD_DIR:-build}"
FILES="${FILES:-5000}"
MB="${MB:-146}"

cmake --build "$BUILD_DIR" --target korvel-import-driver >/dev/null
case "$BUILD_DIR" in /*) DRIVER="$BUILD_DIR/korvel-import-driver" ;; *) DRIVER="$ROOT/$BUILD_DIR/korvel-import-driver" ;; esac
SCRATCH="$(mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT

python3 - "$ROOT" "$DRIVER" "$SCRATCH" "$FILES" "$MB" <<'PY'
import os, re, shutil, subprocess, sys, time

root, driver, scratch, files, mb = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
fixture = os.path.join(root, "tests/fixtures/deliveries/construction-1medium")
size = mb * 1024 * 1024 // files
block = os.urandom(size)

def fill(folder, flat=False):
    for i in range(files):
        sub = folder if flat else os.path.join(folder, "D%02d" % (i % 20))
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, "F%05d.JPG" % i), "wb") as f:
            f.write(block)

folder = os.path.join(scratch, "folder")
fill(folder)
medium = os.path.join(scratch, "medium")
shutil.copytree(fixture, medium)
fill(os.path.join(medium, "PHOTO", "PIC"), flat=True) # the photo folder is walked without its subfolders

def run(name, args):
    data = os.path.join(scratch, "data-" + name)
    os.makedirs(data)
    start = time.monotonic()
    p = subprocess.Popen([driver, "--config", os.path.join(root, "CONFIG"), "--data", data, "--copy",
                          "--media-size", "0", "--verbose"] + args, stderr=subprocess.PIPE, stdout=subprocess.PIPE)
    reports = []
    for raw in p.stderr:
        line = raw.decode("utf-8", "replace").rstrip("\n")
        m = re.match(r"^(-?\d+)% (.*)$", line)
        if m:
            reports.append((time.monotonic() - start, int(m.group(1)), m.group(2)))
    p.wait()
    total = time.monotonic() - start
    # The copy of the folder, or of the photo entry (the entry that holds the files).
    copy = [r for r in reports if "のファイルコピー" in r[2] and ("写真" in r[2] or "ファイルコピー (" in r[2])]
    if not copy:
        print("%s: exit %d, no copy reports" % (name, p.returncode))
        return
    moves = [copy[0]]
    for r in copy[1:]:
        if r[1] != moves[-1][1]:
            moves.append(r)
    still = max([b[0] - a[0] for a, b in zip(moves, moves[1:])] + [0.0])
    span = copy[-1][0] - copy[0][0]
    print("%s: exit %d in %.2f s; copy reports %d over %.2f s; the bar moved %d times, from %d%% to %d%%; "
          "longest still %.3f s; first at %.2f s, last at %.2f s"
          % (name, p.returncode, total, len(copy), span, len(moves) - 1, copy[0][1], copy[-1][1], still,
             copy[0][0], copy[-1][0]))
    print("   percents seen:", " ".join(str(m[1]) for m in moves[:12]), "..." if len(moves) > 12 else "")

print("%d files of %d bytes (%d MB)" % (files, size, mb))
run("folder import", ["--kind", "4", "--index", folder])
run("deliverable import", ["--index", os.path.join(medium, "INDEX_C.XML")])
PY
