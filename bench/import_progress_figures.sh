#!/usr/bin/env bash
# Progress of a large copy as the person sees it (not run by CI): copies FILES files (default
# 5,000, about MB megabytes, default 146) with the headless driver, once as a folder import and
# once as a deliverable whose photo folder holds them, timestamps every progress report, and
# prints for the copy: how many reports, how often the bar moved, from what to what, and the
# longest time the bar stood still.
#
# Environment: BUILD_DIR (default build; the tests build holds korvel-import-driver), FILES, MB,
# SLOW_MBPS: read the files from a slow medium instead (an ext4 image on a loop device whose reads
# the blkio cgroup limits to that many MB/s; needs root, cgroup v1 blkio),
# LARGE_MB: also import a deliverable whose photo folder holds one file of that many megabytes
# (default 0: none); for it the text's changes are counted too (the bytes copied move it).
set -euo pipefail
FILES="${FILES:-5000}"
MB="${MB:-146}"
# shellcheck source=lib_import_driver.sh
. "$(dirname "$0")/lib_import_driver.sh"
SCRATCH="$(mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT

python3 - "$ROOT" "$DRIVER" "$SCRATCH" "$FILES" "$MB" "${SLOW_MBPS:-}" "${LARGE_MB:-0}" <<'PY'
import atexit, os, re, shutil, subprocess, sys, time

root, driver, scratch, files, mb = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
slow = int(sys.argv[6]) if sys.argv[6] else 0
large_mb = int(sys.argv[7]) if sys.argv[7] else 0
wrap = []
if slow:
    # The media: an ext4 image on a loop device, mounted again after it is filled so that nothing
    # of it is cached; the driver runs in a blkio cgroup that reads it at `slow` MB/s.
    image = os.path.join(scratch, "medium.img")
    subprocess.run(["truncate", "-s", "%dM" % ((mb * 2 + large_mb) * 115 // 100 + 128), image], check=True)
    subprocess.run(["mkfs.ext4", "-q", "-F", image], check=True)
    loop = subprocess.run(["losetup", "--find", "--show", image], check=True, capture_output=True, text=True).stdout.strip()
    media_root = os.path.join(scratch, "slow")
    os.makedirs(media_root)
    subprocess.run(["mount", loop, media_root], check=True)
    group = "/sys/fs/cgroup/blkio/korvel-slow-medium"
    def undo():
        subprocess.run(["umount", "-l", media_root])
        subprocess.run(["losetup", "-d", loop])
        try:
            os.rmdir(group)
        except OSError:
            pass
    atexit.register(undo)
    scratch_media = media_root
else:
    scratch_media = scratch
fixture = os.path.join(root, "tests/fixtures/deliveries/construction-1medium")
size = mb * 1024 * 1024 // files
block = os.urandom(size)

def fill(folder, flat=False):
    for i in range(files):
        sub = folder if flat else os.path.join(folder, "D%02d" % (i % 20))
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, "F%05d.JPG" % i), "wb") as f:
            f.write(block)

folder = os.path.join(scratch_media, "folder")
fill(folder)
medium = os.path.join(scratch_media, "medium")
shutil.copytree(fixture, medium)
fill(os.path.join(medium, "PHOTO", "PIC"), flat=True) # the photo folder is walked without its subfolders
if large_mb:
    # One large photo: a megabyte of random bytes repeated (written once, read from the medium).
    large = os.path.join(scratch_media, "large")
    shutil.copytree(fixture, large)
    chunk = os.urandom(1024 * 1024)
    with open(os.path.join(large, "PHOTO", "PIC", "LARGE.JPG"), "wb") as f:
        for _ in range(large_mb):
            f.write(chunk)
if slow:
    subprocess.run(["umount", media_root], check=True)
    subprocess.run(["mount", loop, media_root], check=True)
    os.makedirs(group, exist_ok=True)
    dev = os.stat(loop).st_rdev
    with open(os.path.join(group, "blkio.throttle.read_bps_device"), "w") as f:
        f.write("%d:%d %d" % (os.major(dev), os.minor(dev), slow * 1024 * 1024))
    wrap = ["sh", "-c", 'echo $$ > %s/cgroup.procs && exec "$@"' % group, "sh"]
    print("medium: %s at %d MB/s" % (loop, slow))

def run(name, args, entry):
    data = os.path.join(scratch, "data-" + name)
    os.makedirs(data)
    start = time.monotonic()
    p = subprocess.Popen(wrap + [driver, "--config", os.path.join(root, "CONFIG"), "--data", data, "--copy",
                          "--media-size", "0", "--verbose"] + args, stderr=subprocess.PIPE, stdout=subprocess.PIPE)
    reports = []
    for raw in p.stderr:
        line = raw.decode("utf-8", "replace").rstrip("\n")
        m = re.match(r"^(-?\d+)% (.*)$", line)
        if m:
            reports.append((time.monotonic() - start, int(m.group(1)), m.group(2)))
    p.wait()
    total = time.monotonic() - start
    # The copy of the entry that holds the files.
    copy = [r for r in reports if "のファイルコピー" in r[2] and r[2].startswith(entry)]
    # Several entries may walk the same folder: the one that copied it reported the most.
    names = {}
    for r in copy:
        names.setdefault(r[2].split(" (")[0], []).append(r)
    copy = max(names.values(), key=len) if names else []
    if not copy:
        print("%s: exit %d, no copy reports" % (name, p.returncode))
        return
    moves = [copy[0]]
    for r in copy[1:]:
        if r[1] != moves[-1][1]:
            moves.append(r)
    still = max([b[0] - a[0] for a, b in zip(moves, moves[1:])] + [0.0])
    back = sum(1 for a, b in zip(moves, moves[1:]) if b[1] < a[1])
    span = copy[-1][0] - copy[0][0]
    print("%s: exit %d in %.2f s; copy reports %d over %.2f s; the bar moved %d times, from %d%% to %d%%; "
          "backwards %d; longest still %.3f s; first at %.2f s, last at %.2f s"
          % (name, p.returncode, total, len(copy), span, len(moves) - 1, copy[0][1], copy[-1][1], back, still,
             copy[0][0], copy[-1][0]))
    print("   percents seen:", " ".join(str(m[1]) for m in moves[:12]), "..." if len(moves) > 12 else "")
    # The text moves with the files and bytes copied even while the bar stands still.
    texts = [copy[0]]
    for r in copy[1:]:
        if r[2] != texts[-1][2]:
            texts.append(r)
    text_still = max([b[0] - a[0] for a, b in zip(texts, texts[1:])] + [0.0])
    print("   the text changed %d times; longest with the same text %.3f s; last text: %s"
          % (len(texts) - 1, text_still, copy[-1][2]))

print("%d files of %d bytes (%d MB)" % (files, size, mb))
run("folder import", ["--kind", "4", "--index", folder], "folder ")
run("deliverable import", ["--index", os.path.join(medium, "INDEX_C.XML")], "デジタル写真管理ファイル")
if large_mb:
    print("one file of %d MB" % large_mb)
    run("deliverable import, one large photo", ["--index", os.path.join(large, "INDEX_C.XML")], "デジタル写真管理ファイル")
PY
