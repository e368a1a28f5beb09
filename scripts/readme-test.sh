#!/usr/bin/env bash
# Runs the commands of README.md's sections from "See it" up to "Tests and
# benchmarks" in a fresh temporary folder, as a new user would type them,
# and checks each one: it exits 0, its stdout is the lines the README shows
# after it (where it shows any; "…" stands for any text, such as a time),
# and the files its trailing comment names (baked.1001.exr, ...) exist.
#   scripts/readme-test.sh [BUILD_DIR]
# Without BUILD_DIR, scripts/preview.sh runs as written (it builds what is
# missing); with it, the program of that Windows build runs under Wine in
# its place, and nothing is built. Files the commands write under docs/ go
# to the temporary folder, not the checkout's pictures.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -ge 1 ]; then
  build="$(cd "$1" && pwd)"
  preview="'$repo/scripts/wine-run.sh' '$build/wineprefix' '$build/bin/velquin-preview.exe'"
else
  preview="'$repo/scripts/preview.sh'"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/velquin-readme.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/docs"

# The indented lines of the sections, each with its line number; a blank
# line between two ends a block.
blocks="$(awk '
  /^## / { on = ($0 != "## Tests and benchmarks") && (on || $0 == "## See it"); next }
  !on { next }
  /^    / { print NR "\t" substr($0, 5); next }
  /^$/ { next }
  { print "-" }' "$repo/README.md")"

is_command() {
  case "$1" in
    "scripts/preview.sh"* | "python3 bench/"* | "bench/"* | "printf "* | "awk "* | "scripts/png-side-by-side.py"*) return 0 ;;
  esac
  return 1
}

# The command as run: the repository's scripts and files by their full path.
rewrite() {
  local line=$1
  line="${line%%   #*}"
  line="${line//scripts\/preview.sh/$preview}"
  line="${line//scripts\/png-side-by-side.py/$repo/scripts/png-side-by-side.py}"
  line="${line//bench\//$repo/bench/}"
  line="${line//tests\/preview\/fixtures\//$repo/tests/preview/fixtures/}"
  printf '%s' "$line"
}

failures=0
commands=0
started=$SECONDS
fail() {
  echo "readme-test: README.md:$1: $2" >&2
  failures=$((failures + 1))
}

# Runs one command with what the README shows after it.
check() {
  local number=$1 command=$2 expected=$3
  [ -n "$command" ] || return 0
  commands=$((commands + 1))
  local out status=0
  out="$(cd "$work" && bash -c "$(rewrite "$command")" 2>"$work/.stderr")" || status=$?
  if [ "$status" -ne 0 ]; then
    fail "$number" "exit $status: $command"$'\n'"$(cat "$work/.stderr")"
    return 0
  fi
  if [ -n "$expected" ]; then
    # "…" matches anything; every other character stands for itself.
    local pattern="" rest="$expected" part
    while [[ $rest == *…* ]]; do
      part="${rest%%…*}"
      pattern+="$(printf '%q' "$part")*"
      rest="${rest#*…}"
    done
    [ -z "$rest" ] || pattern+="$(printf '%q' "$rest")"
    # shellcheck disable=SC2053
    if ! eval "[[ \$out == $pattern ]]"; then
      fail "$number" "the output of: $command"$'\n'"is:"$'\n'"$out"$'\n'"the README shows:"$'\n'"$expected"
    fi
  fi
  local comment file
  if [[ $command == *"   #"* ]]; then
    comment="${command#*   #}"
    for file in $comment; do
      file="${file%,}"
      case "$file" in
        *.png | *.exr) [ -f "$work/$file" ] || fail "$number" "$file, which the comment promises, was not written: $command" ;;
      esac
    done
  fi
}

number="" command="" expected="" skip=false
while IFS= read -r entry; do
  if [ "$entry" = "-" ]; then
    $skip || check "$number" "$command" "$expected"
    number="" command="" expected="" skip=false
    continue
  fi
  line_number="${entry%%$'\t'*}"
  text="${entry#*$'\t'}"
  if is_command "$text"; then
    $skip || check "$number" "$command" "$expected"
    number=$line_number command=$text expected="" skip=false
  elif [[ $text == "CMAKE_BUILD_PARALLEL_LEVEL="* ]]; then
    # The first build's log, shown as an example: that run is the plain
    # scripts/preview.sh above.
    $skip || check "$number" "$command" "$expected"
    number="" command="" expected="" skip=true
  elif [ -n "$command" ]; then
    expected+="${expected:+$'\n'}$text"
  fi
done <<<"$blocks"
$skip || check "$number" "$command" "$expected"

echo "readme-test: $commands commands in $((SECONDS - started)) s, $failures failed" >&2
[ "$failures" -eq 0 ]
