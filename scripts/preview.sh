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
# The build is checked only when a file of the checkout is newer than the
# last good build (the stamp takes the time the build started, so an edit
# made while it ran is seen next time): a call with nothing to build costs
# a walk of the folder names, not a run of the build tool.
stamp="$build/.preview-built"
sources_changed() {
  [ -f "$stamp" ] && [ -f "$build/bin/velquin-preview.exe" ] && [ -f "$build/bin/Velquin.dlt" ] || return 0
  [ -n "$(find "$repo" \( -path "$repo/build" -o -path "$repo/out" -o -path "$repo/.git" \) -prune \
    -o -newer "$stamp" -print -quit)" ]
}
if sources_changed; then
  : >"$log"
  : >"$stamp.new"
  if ! cmake --build "$build" --target velquin-preview Velquin 2>&1 | show_progress; then
    echo "preview: the build failed; its output ($log):" >&2
    cat "$log" >&2
    rm -f "$stamp.new"
    exit 1
  fi
  mv -f "$stamp.new" "$stamp"
fi

# wine-run.sh makes the private prefix on first use (about ten seconds, once);
# the Wine server it starts ends by itself a minute after the program.
exec "$repo/scripts/wine-run.sh" "$build/wineprefix" "$build/bin/velquin-preview.exe" "$@"
