#!/usr/bin/env bash
# Draws the material-editor panel with the module's rollups into a PNG:
#   scripts/panelshot.sh [BUILD_DIR] OUT.png [velquin-panelshot options...]
# e.g. scripts/panelshot.sh build/windows docs/panel.png --info-type Normal --coord-sys World
# The Windows build must exist (cmake --build BUILD_DIR --target velquin-panelshot).
# Runs under Xvfb with Wine's X11 driver in a prefix of its own (the test
# prefix keeps the null driver, which draws nothing); the X server and the
# prefix's wineserver are ended when the script ends, pass or fail.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/windows
if [ $# -ge 1 ] && [ -d "$1" ]; then
  build=$1
  shift
fi
if [ $# -lt 1 ]; then
  echo "usage: scripts/panelshot.sh [BUILD_DIR] OUT.png [velquin-panelshot options...]" >&2
  exit 2
fi
out=$1
shift
exe="$build/bin/velquin-panelshot.exe"
if [ ! -f "$exe" ]; then
  echo "panelshot: $exe not found; build the target velquin-panelshot first" >&2
  exit 1
fi
for tool in Xvfb wine wineserver; do
  command -v "$tool" >/dev/null || { echo "panelshot: $tool not found (run scripts/setup.sh)" >&2; exit 1; }
done

export WINEPREFIX="$PWD/$build/wineprefix-x11"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# A free display number: the first without a lock file.
display=90
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do
  display=$((display + 1))
done

xvfb_pid=""
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "panelshot: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=":$display"
unset WAYLAND_DISPLAY

if [ ! -f "$WINEPREFIX/.velquin-ready" ]; then
  echo "panelshot: creating Wine prefix $WINEPREFIX (once)" >&2
  mkdir -p "$WINEPREFIX"
  wine wineboot --init </dev/null >/dev/null 2>&1 || true
  wineserver -w
  touch "$WINEPREFIX/.velquin-ready"
fi

mkdir -p "$(dirname "$out")"
winout=$(winepath -w "$(realpath -m "$out")" 2>/dev/null)
wine "$exe" --out "$winout" "$@" </dev/null
echo "panelshot: wrote $out" >&2
