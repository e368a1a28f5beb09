#!/usr/bin/env bash
# Runs every libFuzzer target of the `fuzz` build, all at once, for a bounded
# time each:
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

# Fuzzes one target; its result is its exit status, its report a line on
# stderr (and the log's last lines when it failed).
fuzz_one() {
  local exe=$1 name seeds kept work artifacts log ok runs
  name=$(basename "$exe")
  seeds=fuzz/corpus/$name
  kept=fuzz/regressions/$name
  work=$build/corpus/$name
  artifacts=$build/artifacts/$name/
  mkdir -p "$work" "$artifacts"
  if [ ! -d "$seeds" ]; then
    echo "fuzz: $name has no seed corpus in $seeds" >&2
    return 1
  fi
  log=$build/artifacts/$name.log
  ok=1
  local regressions=()
  if [ -d "$kept" ]; then
    while IFS= read -r -d '' f; do regressions+=("$f"); done < <(find "$kept" -type f ! -name '.*' -print0)
  fi
  # A target's dictionary of tokens, when it has one: fuzz/<target>.dict.
  local dict=()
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
    return 1
  fi
}

# The targets fuzz at the same time, one core each (libFuzzer's default);
# each one's report is printed when it is done, in the targets' order.
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
pids=()
for i in "${!targets[@]}"; do
  fuzz_one "${targets[$i]}" 2>"$reports/$i" &
  pids+=($!)
done
failed=()
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || failed+=("$(basename "${targets[$i]}")")
  cat "$reports/$i" >&2
done

if [ ${#failed[@]} -gt 0 ]; then
  printf 'fuzz: FAILED: %s\n' "${failed[@]}" >&2
  exit 1
fi
