#!/usr/bin/env bash
# Builds every configuration and runs every test: native, native with
# AddressSanitizer + UndefinedBehaviorSanitizer, native with
# ThreadSanitizer, Windows under Wine, and every fuzz target for a bounded
# time (scripts/fuzz.sh). Exits non-zero when any build or test fails.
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
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"
}

stop_wine() {
  if [ -d build/windows/wineprefix ]; then
    WINEPREFIX="$PWD/build/windows/wineprefix" wineserver -k >/dev/null 2>&1 || true
  fi
}
trap stop_wine EXIT

for preset in native native-asan native-tsan windows; do
  if stage "build $preset" build "$preset"; then
    stage "test $preset" ctest --preset "$preset" -j "$jobs"
  fi
done

if stage "build fuzz" build fuzz; then
  stage "fuzz" scripts/fuzz.sh
fi

if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "all builds and tests passed" >&2
