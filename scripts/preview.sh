#!/usr/bin/env bash
# The main job: installs what is missing (the same set-up as the tests),
# builds velquin-preview and the module for Windows, and runs the program
# under Wine in the current folder. Without arguments it writes the contact
# sheet of the built-in scene to velquin-preview.png; any arguments go to the
# program unchanged, e.g.
#   scripts/preview.sh sphere.obj --infoType Normal --coordSys World -o normals.exr
# Each step that has work to do (installing, configuring, building, making
# the Wine prefix) says so on stderr as it starts and how long it took;
# with CI=true only the program speaks.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$repo/build/windows"

say() {
  if [ "${CI:-}" != true ]; then echo "preview: $*" >&2; fi
}

"$repo/scripts/setup.sh"

if [ ! -f "$build/build.ninja" ]; then
  say "configuring the Windows build in ${build#"$repo"/}"
  started=$SECONDS
  (cd "$repo" && cmake --preset windows >/dev/null)
  say "configured in $((SECONDS - started)) s"
fi

# Ninja's "[N/M] ..." lines become one progress line (redrawn in place on a
# terminal, every tenth of the way otherwise); the whole output goes to a log
# that is shown when the build fails.
log="$build/preview-build.log"
show_progress() {
  local line done total shown=-1 started=$SECONDS
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
    done=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
    [ "${CI:-}" = true ] && continue
    if [ -t 2 ]; then
      printf '\rpreview: building %d of %d' "$done" "$total" >&2
    elif [ $((done * 10 / total)) -gt "$shown" ]; then
      shown=$((done * 10 / total))
      echo "preview: building $done of $total" >&2
    fi
  done
  # Nothing is said when everything was up to date.
  if [ -n "${total:-}" ] && [ "${CI:-}" != true ]; then
    if [ -t 2 ]; then echo >&2; fi
    say "built in $((SECONDS - started)) s"
  fi
}
: >"$log"
if ! cmake --build "$build" --target velquin-preview Velquin 2>&1 | show_progress; then
  echo "preview: the build failed; its output ($log):" >&2
  cat "$log" >&2
  exit 1
fi

# wine-run.sh makes the private prefix on first use (about ten seconds, once);
# the Wine server it starts ends by itself a minute after the program.
exec "$repo/scripts/wine-run.sh" "$build/wineprefix" "$build/bin/velquin-preview.exe" "$@"
