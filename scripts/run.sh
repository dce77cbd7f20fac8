#!/usr/bin/env bash
# Builds the program folder (the KORVEL executable and its CONFIG/, nothing else: no test, no
# benchmark) and starts KORVEL from it. Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --program
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target KORVEL -j "$(nproc)"
exec build/program/KORVEL "$@"
