#!/usr/bin/env bash
# Builds the program folder and starts KORVEL from it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ -x build/program/KORVEL ]; then
  exec build/program/KORVEL "$@"
fi
echo "The program folder is at build/program (no main window is built yet)."
ls -la build/program
