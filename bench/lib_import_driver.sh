# Sourced by the import figure scripts (not run on its own): goes to the repository root (ROOT),
# builds the headless import driver of BUILD_DIR (default build: the tests build holds it) and
# sets DRIVER to its absolute path.
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT="$PWD"
BUILD_DIR="${BUILD_DIR:-build}"
cmake --build "$BUILD_DIR" --target korvel-import-driver >/dev/null
case "$BUILD_DIR" in /*) DRIVER="$BUILD_DIR/korvel-import-driver" ;; *) DRIVER="$ROOT/$BUILD_DIR/korvel-import-driver" ;; esac
