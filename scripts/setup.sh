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
python3
"

# When nothing is missing the check costs next to nothing: a stamp records
# the package list and the state of the package database it was checked
# against, and while both are unchanged no query is made. Otherwise one
# dpkg-query answers for every package at once.
repo="$(cd "$(dirname "$0")/.." && pwd)"
stamp="$repo/build/.setup-checked"
key="$(printf '%s' "$PACKAGES" | cksum) $(stat -c %Y /var/lib/dpkg/status 2>/dev/null || echo none)"
if [ -f "$stamp" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$key" ]; then
  exit 0
fi

# shellcheck disable=SC2086
installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' $PACKAGES 2>/dev/null || true)
missing=""
for pkg in $PACKAGES; do
  case "
$installed
" in
    *"
$pkg ii"*) ;;
    *) missing="$missing $pkg" ;;
  esac
done

if [ -z "$missing" ]; then
  mkdir -p "$repo/build" && printf '%s\n' "$key" >"$stamp" 2>/dev/null || true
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
