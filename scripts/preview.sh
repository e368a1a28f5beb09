#!/usr/bin/env bash
# The main job: installs what is missing (the same set-up as the tests),
# builds velquin-preview and the module for Windows, and runs the program
# under Wine in the current folder. Without arguments it writes the contact
# sheet of the built-in scene to velquin-preview.png; any arguments go to the
# program unchanged, e.g.
#   scripts/preview.sh mesh.obj --infoType Normal --coordSys World -o normals.exr
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$repo/build/windows"

"$repo/scripts/setup.sh"

if [ ! -f "$build/build.ninja" ]; then
  (cd "$repo" && cmake --preset windows >/dev/null)
fi
cmake --build "$build" --target velquin-preview Velquin >/dev/null

# wine-run.sh makes the private prefix on first use (about a minute, once);
# the Wine server it starts ends by itself a minute after the program.
exec "$repo/scripts/wine-run.sh" "$build/wineprefix" "$build/bin/velquin-preview.exe" "$@"
