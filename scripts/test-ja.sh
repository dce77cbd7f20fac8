#!/usr/bin/env bash
# Runs the GUI tests again under the Japanese locale the program's users have (ja_JP.UTF-8): the
# fonts a Japanese locale chooses, its number and date formats and Qt's texts then differ from the
# C.UTF-8 run of the tests stage. Needs a build with the tests (scripts/test.sh builds it) and the
# locale (scripts/install-deps.sh generates it).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${KORVEL_BUILD_DIR:-build}"
[ -f "$BUILD_DIR/CTestTestfile.cmake" ] || { echo "test-ja: $BUILD_DIR is not built with the tests" >&2; exit 1; }
locale -a 2>/dev/null | grep -qix 'ja_JP.utf8' || { echo "test-ja: the locale ja_JP.UTF-8 is missing (scripts/install-deps.sh)" >&2; exit 1; }

cd "$BUILD_DIR"
LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 LANGUAGE= QT_QPA_PLATFORM=offscreen \
  ctest --output-on-failure -j "$(nproc)" -L gui
