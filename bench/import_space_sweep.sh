#!/usr/bin/env bash
# Imports onto a disk that runs out of space (not run by CI; needs root to mount a tmpfs).
#
#  sweep:   register and copy imports of the construction fixture into a data folder on a small
#           tmpfs with 0-200 KB free (4 KB steps). Every run must either complete (exit 0, every
#           document of the site well formed, every copy equal to its source) or fail with a
#           message and leave nothing in the data folder. Prints one line a run and the totals.
#  midway:  a copy import of PHOTOS photos (default 20,000 of 4 KB) onto a tmpfs that fills about
#           half way through the copy: the time to fail, and the time of the same import with room.
#
# Usage: bench/import_space_sweep.sh [sweep|midway|all]   (default all)
# Environment: BUILD_DIR (default build; the tests build holds korvel-import-driver), PHOTOS.
set -euo pipefail
WHAT="${1:-all}"
PHOTOS="${PHOTOS:-20000}"
# shellcheck source=lib_import_driver.sh
. "$(dirname "$0")/lib_import_driver.sh"

SCRATCH="$(mktemp -d)"
MNT="$SCRATCH/mnt"
mkdir -p "$MNT"
cleanup() {
  umount -l "$MNT" 2>/dev/null || true
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

python3 - "$ROOT" "$DRIVER" "$SCRATCH" "$MNT" "$WHAT" "$PHOTOS" <<'PY'
import os, shutil, subprocess, sys, time

root, driver, scratch, mnt, what, photos = sys.argv[1:7]
photos = int(photos)
config = os.path.join(root, "CONFIG")
fixture = os.path.join(root, "tests/fixtures/deliveries/construction-1medium")

def mount(size):
    subprocess.run(["umount", "-l", mnt], stderr=subprocess.DEVNULL)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs", mnt], check=True)
    os.makedirs(os.path.join(mnt, "data"))

def leave_free(free_bytes):
    # A filler file takes all but `free_bytes` of the file system.
    st = os.statvfs(mnt)
    avail = st.f_bavail * st.f_frsize
    fill = max(0, avail - free_bytes)
    fd = os.open(os.path.join(mnt, "filler"), os.O_CREAT | os.O_WRONLY, 0o600)
    try:
        if fill:
            os.posix_fallocate(fd, 0, fill)
    finally:
        os.close(fd)

def run(index, mode, kind="0"):
    start = time.monotonic()
    # No room is asked for on the copy page: the copies themselves meet the full disk.
    p = subprocess.run([driver, "--config", config, "--data", os.path.join(mnt, "data"), "--index", index,
                        "--kind", kind, mode, "--media-size", "0"], capture_output=True)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"), time.monotonic() - start

def well_formed(path):
    # Shift_JIS documents are CP932 (which xmllint's Shift_JIS refuses): read as UTF-8.
    data = open(path, "rb").read()
    if not data:
        return False
    head = data[:200].lower()
    if b"shift_jis" in head:
        try:
            text = data.decode("cp932")
        except UnicodeDecodeError:
            return False
        data = text.replace('encoding="Shift_JIS"', 'encoding="UTF-8"').replace('encoding="shift_jis"', 'encoding="UTF-8"').encode("utf-8")
    return subprocess.run(["xmllint", "--noout", "--nonet", "-"], input=data, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0

def judge(code, out, err, medium, copied):
    data = os.path.join(mnt, "data")
    left = sorted(os.listdir(data))
    if code == 0:
        site = out.strip().splitlines()[-1]
        problems = []
        names = os.listdir(site)
        for need in ("SITE.XML", "WORKINFO.XML"):
            if need not in names or not well_formed(os.path.join(site, need)):
                problems.append(need)
        lists = [n for n in names if n.startswith("MEDIA") and n.endswith(".XML")]
        if len(lists) != 1 or not well_formed(os.path.join(site, lists[0])):
            problems.append("MEDIA*.XML")
        for extra in ("KORVELCHKLIST.XML",):
            if extra in names and not well_formed(os.path.join(site, extra)):
                problems.append(extra)
        if copied:
            for dirpath, _, files in os.walk(medium):
                for f in files:
                    rel = os.path.relpath(os.path.join(dirpath, f), medium)
                    target = os.path.join(site, "00000", rel)
                    if not os.path.isfile(target) or open(target, "rb").read() != open(os.path.join(dirpath, f), "rb").read():
                        problems.append("copy " + rel)
        return ("complete" if not problems else "BAD: exit 0 with " + ", ".join(problems[:4])), ""
    message = err.strip().splitlines()[0] if err.strip() else ""
    if not message:
        return "BAD: failed without a message", ""
    if left:
        return "BAD: failed and left " + ", ".join(left), message
    return "failed, no site", message

if what in ("sweep", "all"):
    totals = {}
    print("free KB | register | copy | message of a failure (first line)")
    for free_kb in range(0, 201, 4):
        row = []
        messages = []
        for mode in ("--register", "--copy"):
            mount("4m")
            leave_free(free_kb * 1024)
            code, out, err, _ = run(os.path.join(fixture, "INDEX_C.XML"), mode)
            outcome, message = judge(code, out, err, fixture, mode == "--copy")
            totals[(mode, outcome.split(":")[0])] = totals.get((mode, outcome.split(":")[0]), 0) + 1
            row.append(outcome)
            if message:
                messages.append(message)
        print("%7d | %s | %s | %s" % (free_kb, row[0], row[1], " / ".join(sorted(set(messages)))))
    print("totals:", ", ".join("%s %s: %d" % (m.strip("-"), o, n) for (m, o), n in sorted(totals.items())))

if what in ("midway", "all"):
    medium = os.path.join(scratch, "photos")
    pic = os.path.join(medium, "PHOTO", "PIC")
    os.makedirs(pic)
    for name in ("INDEX_C.XML", "INDE_C04.DTD"):
        shutil.copy(os.path.join(fixture, name), os.path.join(medium, name))
    for name in ("PHOTO.XML", "PHOTO05.DTD"):
        shutil.copy(os.path.join(fixture, "PHOTO", name), os.path.join(medium, "PHOTO", name))
    block = os.urandom(4096)
    for i in range(photos):
        with open(os.path.join(pic, "X%07d.JPG" % i), "wb") as f:
            f.write(block)
    need_mb = photos * 4096 // (1024 * 1024)
    # tmpfs counts whole pages: about half the photos fit.
    mount("%dm" % max(2, need_mb // 2))
    code, out, err, took = run(os.path.join(medium, "INDEX_C.XML"), "--copy")
    left = os.listdir(os.path.join(mnt, "data"))
    print("midway: %d photos, tmpfs %d MB: exit %d after %.2f s, data folder %s; message: %s"
          % (photos, max(2, need_mb // 2), code, took, "empty" if not left else left,
             " | ".join(err.strip().splitlines()[:3])))
    mount("%dm" % (need_mb * 3 + 64))
    code, out, err, took = run(os.path.join(medium, "INDEX_C.XML"), "--copy")
    print("with room: exit %d after %.2f s" % (code, took))
PY
