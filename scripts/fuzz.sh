#!/usr/bin/env bash
# Runs every libFuzzer target of the `fuzz` build for a bounded time each:
# first its kept regression inputs, then fresh fuzzing from its committed
# seed corpus (new inputs go to a scratch corpus in the build tree, so the
# committed one stays small). Exits non-zero when any target crashes; the
# crashing input is kept under build/fuzz/artifacts/<target>/ and should be
# added to fuzz/regressions/<target>/ with the fix.
#   FUZZ_SECONDS  seconds per target (default 50)
#   FUZZ_BUILD    build folder (default build/fuzz)
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-50}
build=${FUZZ_BUILD:-build/fuzz}
targets=()
for exe in "$build"/bin/*fuzz*; do
  [ -x "$exe" ] && [ -f "$exe" ] && targets+=("$exe")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets in $build/bin (build the preset 'fuzz' first)" >&2
  exit 1
fi

failed=()
for exe in "${targets[@]}"; do
  name=$(basename "$exe")
  seeds=fuzz/corpus/$name
  kept=fuzz/regressions/$name
  work=$build/corpus/$name
  artifacts=$build/artifacts/$name/
  mkdir -p "$work" "$artifacts"
  if [ ! -d "$seeds" ]; then
    echo "fuzz: $name has no seed corpus in $seeds" >&2
    failed+=("$name")
    continue
  fi
  log=$build/artifacts/$name.log
  ok=1
  regressions=()
  if [ -d "$kept" ]; then
    while IFS= read -r -d '' f; do regressions+=("$f"); done < <(find "$kept" -type f ! -name '.*' -print0)
  fi
  # A target's dictionary of tokens, when it has one: fuzz/<target>.dict.
  dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  if [ ${#regressions[@]} -gt 0 ]; then
    "$exe" -rss_limit_mb=2048 -timeout=20 "${regressions[@]}" >"$log" 2>&1 || ok=0
  fi
  if [ $ok -eq 1 ]; then
    "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 "${dict[@]}" \
      -artifact_prefix="$artifacts" "$work" "$seeds" >"$log" 2>&1 || ok=0
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ $ok -eq 1 ]; then
    echo "fuzz: $name passed (${runs:-0} runs in ${seconds} s)" >&2
  else
    echo "fuzz: $name FAILED; last lines of $log:" >&2
    tail -n 30 "$log" >&2
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  printf 'fuzz: FAILED: %s\n' "${failed[@]}" >&2
  exit 1
fi
