# Sourced by the bench scripts (not run on its own): the parts they share. Goes to the repository
# root and sets ROOT to it.
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT="$PWD"

# bench_scratch: sets SCRATCH to KORVEL_BENCH_DIR (made if missing, kept), or else to a temporary
# folder removed when the script ends.
bench_scratch() {
  if [ -n "${KORVEL_BENCH_DIR:-}" ]; then
    SCRATCH="$KORVEL_BENCH_DIR"
    mkdir -p "$SCRATCH"
  else
    SCRATCH="$(mktemp -d)"
    trap 'rm -rf "$SCRATCH"' EXIT
  fi
}

# bench_build_import: configures the Release bench build in BUILD_DIR (relative to ROOT, the
# current folder), builds its import driver and sets DRIVER to its absolute path.
bench_build_import() {
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEL_BENCH=ON -DKORVEL_TESTS=OFF -DKORVEL_GUI=OFF >/dev/null
  cmake --build "$BUILD_DIR" --target korvel_bench_import >/dev/null
  case "$BUILD_DIR" in /*) DRIVER="$BUILD_DIR/bench/korvel_bench_import" ;; *) DRIVER="$ROOT/$BUILD_DIR/bench/korvel_bench_import" ;; esac
}
