#!/usr/bin/env bash
# Builds only the web server's test programs under ThreadSanitizer (build-tsan, no GUI) and runs
# them; any data race or lock-order report fails the stage. Installs nothing of its own.
# KORVEL_BUILD_JOBS sets the build's parallel jobs (default: the processors).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"

JOBS="${KORVEL_BUILD_JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_GUI=OFF -DKORVEL_TSAN=ON \
  -DKORVEL_TESTS=ON >/dev/null
mapfile -t targets < <(ninja -C build-tsan -t targets all | sed -n 's/^\(test_uTQWebServer_[A-Za-z0-9_]*_test\): .*/\1/p' | sort -u)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "tsan: no web server test programs found" >&2
  exit 1
fi
cmake --build build-tsan -j "$JOBS" --target "${targets[@]}"

# Reports go to the test's output and fail it (exit code 66). Address-space randomisation is
# turned off for the run where the tool allows it: the sanitizer's fixed memory layout clashes with
# the wide randomisation of recent kernels.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 history_size=4 suppressions=$ROOT/scripts/tsan.supp"
RUN=()
if setarch "$(uname -m)" -R true 2>/dev/null; then RUN=(setarch "$(uname -m)" -R); fi
status=0
for t in "${targets[@]}"; do
  exe=$(find build-tsan -type f -name "$t" -perm -u+x | head -n 1)
  echo "== tsan: $t"
  if ! (cd build-tsan && "${RUN[@]}" "$ROOT/$exe" --gtest_brief=1); then
    echo "== tsan: $t FAILED"
    status=1
  fi
done
if [ "$status" -ne 0 ]; then
  echo "tsan: failed"
  exit 1
fi
echo "tsan: the web server's tests ran clean"
