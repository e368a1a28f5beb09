#!/bin/sh
# Installs from Debian's packages whatever the build and the tests need and
# this machine lacks; does nothing when everything is there.
set -eu

PACKAGES="
cmake
ninja-build
g++
clang
libclang-rt-14-dev
googletest
libbenchmark-dev
g++-mingw-w64-x86-64-posix
gcc-mingw-w64-x86-64-posix
binutils-mingw-w64-x86-64
libz-mingw-w64-dev
wine
wine64
libcli11-dev
libstb-dev
zlib1g-dev
libtinyobjloader-dev
libtinygltf-dev
nlohmann-json3-dev
libtinyexr-dev
xvfb
xauth
util-linux
python3-distributed
"

missing=""
for pkg in $PACKAGES; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  case "$status" in
    *"install ok installed"*) ;;
    *) missing="$missing $pkg" ;;
  esac
done

if [ -z "$missing" ]; then
  exit 0
fi

echo "setup: installing from Debian's packages:$missing" >&2
started=$(date +%s)
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    SUDO="sudo -n"
  else
    echo "setup: not root. Install these packages, then run again:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends$missing" >&2
    exit 1
  fi
else
  SUDO=""
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
# shellcheck disable=SC2086
$SUDO apt-get install -y --no-install-recommends $missing
# CI keeps its log to what it has always said.
if [ "${CI:-}" != true ]; then
  echo "setup: installed in $(($(date +%s) - started)) s" >&2
fi
