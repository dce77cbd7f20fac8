#!/usr/bin/env bash
# Builds everything and runs every test, then runs the core tests again under AddressSanitizer + UBSan,
# then the extra test scripts (scripts/test-*.sh; the stress run is left to be run by hand). Every
# stage runs even when an earlier one failed, except the tests of a build that failed. The end
# names the failed stages ("test: failed stages: ..."); the exit status is then 1. In a run as
# root, a test that needs root (named ...AsRoot) and skipped fails its stage.
set -uo pipefail
cd "$(dirname "$0")/.."

JOBS=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"

# The time bound of each stage in seconds: a stage that hangs ends there and fails, and the
# stages after it still run. Each test has its own bound too (CTest TIMEOUT, tests/CMakeLists.txt).
# The builds are bounds for four processors from an empty compiler cache.
declare -A BOUND=(
  [install-deps]=1800
  [build]=5400 [tests]=3600
  [build-asan]=5400 [tests-asan]=3600
  [scripts/test-tsan.sh]=5400
)
BOUND_EXTRA=3600 # every other scripts/test-*.sh

failed=()
# stage NAME COMMAND...: runs one stage within its bound and notes it when it fails. COMMAND is a
# program or one of the functions below (they are exported so that the bound's own process can
# run them).
stage() {
  local name=$1 bound status
  shift
  bound=${BOUND[$name]:-$BOUND_EXTRA}
  echo "== stage: $name (bound ${bound} s)"
  timeout --kill-after=60 "$bound" bash -c '"$@"' stage "$@"
  status=$?
  [ "$status" -eq 0 ] && return 0
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "== stage failed: $name (not finished within its bound of ${bound} s)"
  else
    echo "== stage failed: $name"
  fi
  failed+=("$name")
  return 1
}
# skipped NAME WHY: a stage that cannot run counts as failed.
skipped() {
  echo "== stage failed: $1 (not run: $2)"
  failed+=("$1")
}

build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_TESTS=ON >/dev/null &&
    cmake --build build -j "$JOBS"
}
# no_root_skips LOG: in a run as root, a test that needs root (its name ends in "AsRoot") and
# skipped anyway fails the stage: the machine lacks what the test needs (loop devices, mounts),
# and the fault it makes real went untested.
no_root_skips() {
  [ "$(id -u)" -eq 0 ] || return 0
  local skipped
  skipped=$(sed -n 's/^[[:space:]]*[0-9][0-9]* - \([^ ]*AsRoot\) (Skipped)$/\1/p' "$1")
  [ -z "$skipped" ] && return 0
  echo "test: tests that need root skipped in a run as root:"
  printf '%s\n' "$skipped" | sed 's/^/test:   /'
  return 1
}
# ctest_run DIR CTEST-ARGUMENTS...: runs CTest in DIR, then the check above over its output.
ctest_run() {
  local dir=$1 log status
  shift
  log=$(mktemp)
  (cd "$dir" && ctest "$@") 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  no_root_skips "$log" || status=1
  rm -f "$log"
  return "$status"
}
# standards_found: the outlines of the published standards are beside the source tree or beside a
# folder above it, where the build looks for them (or KORVEL_STANDARDS_DIR names them). There an
# outline test that skips fails instead (KORVEL_REQUIRE_STANDARDS): the configuration went
# unchecked against the standards although they are at hand.
standards_found() {
  [ -n "${KORVEL_STANDARDS_DIR:-}" ] && return 0
  local dir=$PWD
  for _ in 1 2 3 4; do
    dir=$(dirname "$dir")
    [ -d "$dir/shared/standards" ] && return 0
  done
  return 1
}
tests() {
  if standards_found; then
    export KORVEL_REQUIRE_STANDARDS=1
  fi
  QT_QPA_PLATFORM=offscreen ctest_run build --output-on-failure -j "$JOBS"
}
build_asan() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVEL_GUI=OFF -DKORVEL_SANITIZE=ON -DKORVEL_TESTS=ON >/dev/null &&
    cmake --build build-asan -j "$JOBS"
}
tests_asan() {
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest_run build-asan --output-on-failure -j "$JOBS" -L core
}

export JOBS
export -f build no_root_skips ctest_run standards_found tests build_asan tests_asan

stage install-deps bash scripts/install-deps.sh
if stage build build; then
  stage tests tests
else
  skipped tests "the build failed"
fi
if stage build-asan build_asan; then
  stage tests-asan tests_asan
else
  skipped tests-asan "the sanitizer build failed"
fi

for extra in scripts/test-*.sh; do
  [ -e "$extra" ] || continue
  [ "$extra" = scripts/test-stress.sh ] && continue
  stage "$extra" bash "$extra"
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "test: failed stages: ${failed[*]}"
  exit 1
fi
echo "test: every stage passed"
