#!/usr/bin/env bash
# Web viewing end to end. Imports the construction delivery fixture (plus one TIFF photo) into a
# scratch program folder with the headless import driver, starts the built-in server on an
# ephemeral 127.0.0.1 port with korvel-web-driver, and runs the browser tests in tests/e2e (node's
# test runner; playwright-core driving Debian's headless chromium). Pictures of the pages are kept
# in build/screenshots/. Exits non-zero when a test fails or the server does not start or stop.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

BUILD_DIR="${KORVEL_BUILD_DIR:-build}"
OUT_DIR="$BUILD_DIR/screenshots"
case "$OUT_DIR" in /*) OUT_ABS="$OUT_DIR" ;; *) OUT_ABS="$ROOT/$OUT_DIR" ;; esac
DELIVERY=tests/fixtures/deliveries/construction-1medium

# Debian's chromium and its driver, node and the npm packages are installed by
# scripts/install-deps.sh (the first stage of scripts/test.sh); nothing is installed here.
for tool in /usr/bin/chromium /usr/bin/chromedriver; do
  [ -x "$tool" ] || { echo "test-e2e: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done
for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "test-e2e: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done
if [ ! -d tests/e2e/node_modules/playwright-core ]; then
  echo "test-e2e: the npm packages of tests/e2e are missing (run scripts/install-deps.sh)" >&2
  exit 1
fi
for tool in iconv mkfifo; do
  command -v "$tool" >/dev/null || { echo "test-e2e: $tool is missing" >&2; exit 1; }
done

# The two drivers (nothing to do when the main build made them).
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_TESTS=ON >/dev/null
fi
cmake --build "$BUILD_DIR" --target korvel-web-driver korvel-import-driver -j "$(nproc)" >/dev/null

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/korvel-e2e-XXXXXX")
SERVER_PID=""
cleanup() {
  exec 3>&-
  if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$SCRATCH"
}
trap cleanup EXIT
mkdir -p "$SCRATCH/prog/DATA" "$SCRATCH/tmp" "$OUT_DIR"
cp -r CONFIG "$SCRATCH/prog/CONFIG"

# The delivery with a third photo delivered as TIFF (PHOTO.XML stays CP932 with CRLF lines).
cp -r "$DELIVERY" "$SCRATCH/delivery"
PHOTO_XML="$SCRATCH/delivery/PHOTO/PHOTO.XML"
{
  iconv -f CP932 -t UTF-8 "$PHOTO_XML" | sed '/<\/photodata>/d'
  sed 's/$/\r/' tests/e2e/fixtures/photo-tiff.xml
  printf '</photodata>\r\n'
} | iconv -f UTF-8 -t CP932 >"$PHOTO_XML.new"
mv "$PHOTO_XML.new" "$PHOTO_XML"
cp tests/e2e/fixtures/P0000003.TIF "$SCRATCH/delivery/PHOTO/PIC/P0000003.TIF"

start=$(date +%s)
"$BUILD_DIR/korvel-import-driver" --config "$SCRATCH/prog/CONFIG" --data "$SCRATCH/prog/DATA" \
  --index "$SCRATCH/delivery/INDEX_C.XML" --copy >"$SCRATCH/import.log" 2>&1 \
  || { echo "test-e2e: the import failed" >&2; cat "$SCRATCH/import.log" >&2; exit 1; }

# The server reads its input from a FIFO held open here: if this script goes, the server stops.
mkfifo "$SCRATCH/control"
TMPDIR="$SCRATCH/tmp" "$BUILD_DIR/korvel-web-driver" --program "$SCRATCH/prog" --watch-stdin \
  <"$SCRATCH/control" >"$SCRATCH/port" 2>"$SCRATCH/server.log" &
SERVER_PID=$!
exec 3>"$SCRATCH/control"
PORT=""
for _ in $(seq 1 300); do
  PORT=$(head -n 1 "$SCRATCH/port" 2>/dev/null || true)
  [ -n "$PORT" ] && break
  kill -0 "$SERVER_PID" 2>/dev/null || break
  sleep 0.1
done
if ! [[ "$PORT" =~ ^[0-9]+$ ]]; then
  echo "test-e2e: the server did not start" >&2
  cat "$SCRATCH/server.log" >&2
  exit 1
fi
echo "test-e2e: server listening on 127.0.0.1:$PORT"

set +e
(cd tests/e2e && KORVEL_E2E_URL="http://127.0.0.1:$PORT" KORVEL_E2E_PROGRAM="$SCRATCH/prog" \
  KORVEL_E2E_SCREENSHOTS="$OUT_ABS" TMPDIR="$SCRATCH/tmp" \
  node --test --test-reporter=spec site-viewing.test.mjs) 3>&-
status=$?
set -e

# Closing the FIFO stops the server; it must end by itself and say it ended well.
exec 3>&-
for _ in $(seq 1 600); do
  kill -0 "$SERVER_PID" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$SERVER_PID" 2>/dev/null; then
  echo "test-e2e: the server did not stop when its input closed" >&2
  status=1
fi
server_status=0
wait "$SERVER_PID" || server_status=$?
SERVER_PID=""
if [ "$server_status" -ne 0 ]; then
  echo "test-e2e: the server ended with $server_status" >&2
  status=1
fi
if [ -s "$SCRATCH/server.log" ]; then
  echo "test-e2e: server errors logged during the run:"
  cat "$SCRATCH/server.log"
fi
echo "test-e2e: import, server and browser tests took $(( $(date +%s) - start )) s; pictures in $OUT_DIR/"
exit "$status"
