#!/usr/bin/env bash
# Runs the whole test suite three times over (ctest --repeat until-fail:3) on the RelWithDebInfo
# build in build/ while the machine is kept busy, to catch tests that depend on timing. The load is
# stress-ng --cpu N (installed by scripts/install-deps.sh; N = KORVEL_STRESS_CPUS, else twice the
# number of processors this script may run on); it stops when the script ends, however it ends.
# Not part of scripts/test.sh: run it by hand. KORVEL_BUILD_JOBS sets the build's parallel jobs
# (default: the processors), KORVEL_STRESS_JOBS the tests run at once (default 32), and
# KORVEL_STRESS_TESTS a ctest -R pattern that picks the tests (default: all). On a shared machine,
# `taskset -c 6,7 bash scripts/test-stress.sh` keeps the run and its load on two processors.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
command -v stress-ng >/dev/null 2>&1 || { echo "test-stress: stress-ng is missing (scripts/install-deps.sh)" >&2; exit 1; }

CPUS="${KORVEL_STRESS_CPUS:-$((2 * $(nproc)))}"
JOBS="${KORVEL_BUILD_JOBS:-$(nproc)}"
TEST_JOBS="${KORVEL_STRESS_JOBS:-32}"
PICK=()
if [ -n "${KORVEL_STRESS_TESTS:-}" ]; then PICK=(-R "$KORVEL_STRESS_TESTS"); fi
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_TESTS=ON >/dev/null
cmake --build build -j "$JOBS"

load_pid=""
stop_load() {
  if [ -n "$load_pid" ]; then
    kill "$load_pid" 2>/dev/null || true
    wait "$load_pid" 2>/dev/null || true
    load_pid=""
  fi
}
trap stop_load EXIT
trap 'exit 130' INT TERM HUP

stress-ng --cpu "$CPUS" --timeout 0 --quiet &
load_pid=$!

start=$(date +%s)
status=0
(cd build && QT_QPA_PLATFORM=offscreen ctest -j "$TEST_JOBS" "${PICK[@]}" --repeat until-fail:3 --output-on-failure) || status=$?
load=$(cut -d' ' -f1-3 /proc/loadavg)
stop_load
if [ "$status" -ne 0 ]; then
  echo "test-stress: FAILED after $(( $(date +%s) - start )) s under stress-ng --cpu $CPUS (load average $load)"
  exit "$status"
fi
echo "test-stress: passed in $(( $(date +%s) - start )) s under stress-ng --cpu $CPUS (load average $load)"
