#!/usr/bin/env bash
# Builds every configuration and runs every test: native, native with
# AddressSanitizer + UndefinedBehaviorSanitizer, native with
# ThreadSanitizer, and every fuzz target for a bounded time
# (scripts/fuzz.sh), while Windows is built and tested under Wine beside
# them. Exits non-zero when any build or test fails.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh || exit 1

jobs=$(nproc 2>/dev/null || echo 2)
failed=()

stage() {
  local name=$1
  shift
  echo "== $name" >&2
  if ! "$@"; then
    failed+=("$name")
    return 1
  fi
}

build() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "${build_jobs:-$jobs}"
}

stop_wine() {
  if [ -d build/windows/wineprefix ]; then
    WINEPREFIX="$PWD/build/windows/wineprefix" wineserver -k >/dev/null 2>&1 || true
  fi
}

# Builds a preset and runs its tests.
build_and_test() {
  if stage "build $1" build "$1"; then
    stage "test $1" ctest --preset "$1" -j "$jobs"
  fi
}

# Two lanes at once: the Windows build and its tests, which spend most of
# their time in Wine's single-threaded processes, beside the native builds
# and their tests, which keep the cores busy. The Windows lane's output is
# kept in a file and shown once the lane is done, so the log reads in order.
# Its build takes half the cores, so that the two lanes' compilers together
# hold at most half as much memory again as one build did.
lanes=$(mktemp -d)
trap 'stop_wine; rm -rf "$lanes"' EXIT
(
  build_jobs=$(((jobs + 1) / 2))
  build_and_test windows
  printf '%s\n' "${failed[@]}" >"$lanes/windows.failed"
) >"$lanes/windows.log" 2>&1 &
windows_lane=$!

for preset in native native-asan native-tsan; do
  build_and_test "$preset"
done
if stage "build fuzz" build fuzz; then
  stage "fuzz" scripts/fuzz.sh
fi

wait "$windows_lane" || true
echo "== the Windows lane" >&2
cat "$lanes/windows.log"
if [ ! -f "$lanes/windows.failed" ]; then
  failed+=("the Windows lane")
else
  while IFS= read -r name; do
    [ -n "$name" ] && failed+=("$name")
  done <"$lanes/windows.failed"
fi

if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "all builds and tests passed" >&2
