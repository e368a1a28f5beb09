#!/usr/bin/env bash
# Builds the native configuration's benchmarks and runs them:
#   core     EvalColor per info type against the inline baseline (time per
#            sample, ratio; goal <= 1.10) and the heap allocations made while
#            evaluating (goal 0);
#   preview  a render of a million triangles at 2048 x 2048 against a
#            constant-colour map (ratio; goal <= 1.3), parallel efficiency on
#            8 threads and peak memory.
# Usage: scripts/bench.sh [core|preview|all] [benchmark arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

which=${1:-all}
[ $# -gt 0 ] && shift
build_dir=${VELQUIN_BENCH_BUILD_DIR:-build/native}
cmake --preset native -B "$build_dir" >/dev/null
# bake: a million triangles baked into UV space at 4096 x 4096 next to the
# camera render of the same mesh and size (goal: within 1.5x).
if [ "$which" = bake ]; then
  cmake --build "$build_dir" --target velquin_bake_bench >/dev/null
  echo "== velquin_bake_bench" >&2
  exec "$build_dir/bin/velquin_bake_bench" "$@"
fi
case "$which" in
  core) targets=(core_bench) ;;
  preview) targets=(velquin_preview_bench) ;;
  all) targets=(core_bench velquin_preview_bench) ;;
  *) echo "usage: scripts/bench.sh [core|preview|all] [arguments...]" >&2; exit 2 ;;
esac
cmake --build "$build_dir" --target "${targets[@]}" >/dev/null
for t in "${targets[@]}"; do
  echo "== $t" >&2
  "$build_dir/bin/$t" "$@"
done
