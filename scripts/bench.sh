#!/usr/bin/env bash
# Builds the native configuration's core benchmark and runs it: EvalColor per
# info type against the inline baseline (time per sample, ratio; goal <= 1.10)
# and the heap allocations made while evaluating (goal 0). Extra arguments go
# to the benchmark (e.g. --benchmark_filter=BM_EvalColor).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${VELQUIN_BENCH_BUILD_DIR:-build/native}
cmake --preset native -B "$build_dir" >/dev/null
cmake --build "$build_dir" --target core_bench
exec "$build_dir/bin/core_bench" "$@"
