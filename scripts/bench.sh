#!/usr/bin/env bash
# Builds the benchmarks and runs them:
#   core     EvalColor per info type against the inline baseline (time per
#            sample, ratio; goal <= 1.10) and the heap allocations made while
#            evaluating (goal 0);
#   preview  the renderer natively with the core as the map: the map's and
#            the shading context's cost per covered pixel on a fill-bound
#            scene and on a million triangles (interleaved rounds against a
#            constant map; goal: the map's own share of a fill-bound frame
#            <= 0.10), thread scaling and peak memory;
#   module   the same cost table under Wine, for the shipped module loaded
#            through the host's plug-in loader and for the core linked in;
#   peer     velquin-preview under Wine against Blender's Cycles on the same
#            job (a million-triangle OBJ sphere, the same camera, one sample
#            per pixel, normal pass to a 32-bit EXR) at 1024 and 2048 pixels
#            square, in paired runs A B A B: whole-process times, their
#            ratio, peak memory, whether both saw the same normals, and
#            where velquin-preview's time goes.
#            Needs Blender (apt-get install -y blender); it says so and ends
#            when Blender is missing. Pairs: VELQUIN_PEER_PAIRS (default 3);
#            VELQUIN_PEER_BIN times the programs of another Windows build's
#            bin folder (e.g. a copy of an earlier one) instead of this one.
#   bake     a million triangles baked into UV space at 4096 x 4096 beside
#            the camera render of the same mesh and size (goal: within 1.5x);
#   profile  only the last part of peer: where velquin-preview's time goes
#            on the sphere at 2048², phase by phase (no Blender needed).
#   bakefrom a projection bake under Wine: a million-triangle sphere's normals
#            baked onto a 10 000-triangle sphere at 2048 x 2048 (object and
#            tangent space), whole-run and bake times and peak memory;
#   all      core and preview.
# Usage: scripts/bench.sh [core|preview|module|bake|peer|profile|all] [benchmark arguments...]
set -euo pipefail
export LC_ALL=C  # decimal points in printf and awk
repo="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo"

which=${1:-all}
[ $# -gt 0 ] && shift
native=${VELQUIN_BENCH_BUILD_DIR:-build/native}
windows=${VELQUIN_BENCH_WINDOWS_DIR:-build/windows}
[[ $native == /* ]] || native=$repo/$native
[[ $windows == /* ]] || windows=$repo/$windows

# The builds run from the source folder, wherever the caller stands.
build_native() {
  (cd "$repo" && cmake --preset native -B "$native" >/dev/null && cmake --build "$native" --target "$@" >/dev/null)
}

build_windows() {
  (cd "$repo" && { [ -f "$windows/build.ninja" ] || cmake --preset windows -B "$windows" >/dev/null; } &&
    cmake --build "$windows" --target "$@" >/dev/null)
}

# Windows programs run in the build's prefix. wine_prepare makes the prefix
# and starts the server and Wine's services (scripts/wine-run.sh); after it,
# "${in_wine[@]}" PROGRAM starts the program alone, so that a timed run holds
# only the program's own start-up.
in_wine=(env -u DISPLAY -u WAYLAND_DISPLAY "WINEPREFIX=$windows/wineprefix" WINEDEBUG=-all
  "WINEDLLOVERRIDES=mscoree,mshtml=" wine)
wine_prepare() { "$repo/scripts/wine-run.sh" "$windows/wineprefix" cmd /c exit >/dev/null 2>&1; }

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs a command with its output sent to $log; prints "seconds peak-KiB".
timed() {
  local log=$1
  shift
  local start end kib
  start=$(date +%s%N)
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f %M -o "$log.mem" "$@" >"$log" 2>&1
    kib=$(tail -n 1 "$log.mem")
  else
    "$@" >"$log" 2>&1
    kib=0
  fi
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 ))e-3 $kib"
}

pairs=${VELQUIN_PEER_PAIRS:-3}
bin=${VELQUIN_PEER_BIN:-$windows/bin}

# Builds what the whole-run benchmarks run, makes the million-triangle
# sphere (bench/make_sphere_obj.py) and the camera velquin-preview frames it
# with, once, in build/bench, and enters that folder.
prepare_sphere() {
  build_native velquin_frame_camera velquin_peer_check
  build_windows velquin-preview velquin_module_bench Velquin
  mkdir -p "$repo/build/bench"
  cd "$repo/build/bench"
  if [ ! -f sphere-1m.obj ]; then
    python3 "$repo/bench/make_sphere_obj.py" sphere-1m.obj.part --triangles 1000000
    mv sphere-1m.obj.part sphere-1m.obj
  fi
  [ sphere-1m.camera -nt sphere-1m.obj ] || "$native/bin/velquin_frame_camera" sphere-1m.obj >sphere-1m.camera
  wine_prepare
}

peer() {
  if ! command -v blender >/dev/null 2>&1; then
    echo "bench.sh peer: Blender is not installed, so there is nothing to compare with." >&2
    echo "Install it (apt-get install -y blender) and run again; no test needs it." >&2
    exit 1
  fi
  prepare_sphere
  local camera fov
  read -r _ camera _ fov <sphere-1m.camera
  local preview="$bin/velquin-preview.exe"
  local script="$repo/bench/peer/blender_normal_pass.py"
  echo "velquin-preview under Wine against $(blender --version 2>/dev/null | head -n 1) Cycles"
  echo "job: sphere-1m.obj ($(grep -c '^f ' sphere-1m.obj) triangles), camera $camera, fov $fov, 1 sample, normal pass to 32-bit ZIP EXR"
  echo "$pairs paired runs A B per job; load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
  "${in_wine[@]}" "$preview" --help >/dev/null 2>&1  # warms the file cache
  printf '| %-16s | %-26s | %-14s | %-6s | %-20s |\n' job "velquin-preview under Wine" "Blender Cycles" ratio "peak memory MiB"
  printf '|%s|%s|%s|%s|%s|\n' ------------------ ---------------------------- ---------------- -------- ----------------------
  local size
  for size in 1024 2048; do
    local a=() b=() am=0 bm=0 r out
    for ((r = 0; r < pairs; r++)); do
      # Paths relative to the work folder: Wine's command line takes them as they are.
      out=$(timed preview.log "${in_wine[@]}" "$preview" sphere-1m.obj --infoType Normal --coordSys World \
        --camera "$camera" --fov "$fov" --width "$size" --height "$size" -o "preview-$size.exr")
      a+=("${out% *}")
      am=$(( ${out#* } > am ? ${out#* } : am ))
      out=$(timed blender.log blender -b --factory-startup --python "$script" -- \
        sphere-1m.obj "$PWD/blender-$size.exr" "$size" "$size" "$camera" "$fov")
      b+=("${out% *}")
      bm=$(( ${out#* } > bm ? ${out#* } : bm ))
      grep -q "^Saved:" blender.log || { echo "bench.sh peer: Blender failed, see $PWD/blender.log" >&2; exit 1; }
    done
    local ta tb
    ta=$(printf '%s\n' "${a[@]}" | median)
    tb=$(printf '%s\n' "${b[@]}" | median)
    printf '| %-16s | %-26s | %-14s | %-6s | %-20s |\n' "${size}² normal pass" "$(printf '%.2f s' "$ta")" \
      "$(printf '%.2f s' "$tb")" "$(awk -v a="$ta" -v b="$tb" 'BEGIN { printf "%.2f", a / b }')" \
      "$((am / 1024)) vs $((bm / 1024))"
  done
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  # Like for like: both saw the same normals at the same pixels.
  for size in 1024 2048; do
    echo "${size}²: $("$native/bin/velquin_peer_check" "preview-$size.exr" "blender-$size.exr" || true)"
  done
  echo
  profile
}

# Where velquin-preview's time goes on the sphere at 2048², phase by phase
# (velquin_module_bench phases does the program's job with a clock around
# each phase), and the rest of the whole run: Wine's and the process's
# start-up and exit.
profile() {
  prepare_sphere
  echo "where velquin-preview's time goes at 2048² (medians of $pairs runs; start-up is the whole run less the phases):"
  local phases=() whole=() p
  for ((r = 0; r < pairs; r++)); do
    out=$(timed phases.log "${in_wine[@]}" "$bin/velquin_module_bench.exe" phases sphere-1m.obj phases.exr \
      --size 2048 --threads 0)
    whole+=("${out% *}")
    # The program's lines end in CR LF.
    phases+=("$(tr -d '\r' <phases.log | awk '/^module load/ { m = $NF } /^mesh read/ { o = $NF } /^render/ { r = $NF }
      /^image write/ { i = $NF } /^in the process/ { t = $NF } END { print m, o, r, i, t }')")
  done
  local names=("module load, texture set-up" "OBJ read" "render" "EXR write" "in the process")
  for p in 0 1 2 3 4; do
    printf '  %-30s %6.3f s\n' "${names[$p]}" "$(printf '%s\n' "${phases[@]}" | awk -v k=$((p + 1)) '{ print $k }' | median)"
  done
  local startup=()
  for ((r = 0; r < pairs; r++)); do
    startup+=("$(awk -v w="${whole[$r]}" -v t="$(echo "${phases[$r]}" | awk '{ print $5 }')" 'BEGIN { print w - t }')")
  done
  printf '  %-30s %6.3f s\n' "Wine and process start-up, exit" "$(printf '%s\n' "${startup[@]}" | median)"
}

# A projection bake under Wine: the million-triangle sphere's normals baked
# onto a sphere of 10 000 triangles at 2048 x 2048, in object and tangent
# space; prints the whole-run time, the bake's own and the peak memory.
bakefrom() {
  prepare_sphere
  if [ ! -f sphere-10k.obj ]; then
    python3 "$repo/bench/make_sphere_obj.py" sphere-10k.obj.part --triangles 10000
    mv sphere-10k.obj.part sphere-10k.obj
  fi
  local space out
  echo "a 1M-triangle sphere baked onto a 10k-triangle one at 2048² (Normal pass, all threads):"
  for space in object tangent; do
    out=$(timed bakefrom.log "${in_wine[@]}" "$bin/velquin-preview.exe" sphere-10k.obj --bake-uv --bake-from sphere-1m.obj \
      --infoType Normal --coordSys Object --normal-space "$space" --width 2048 --height 2048 -o bakefrom.exr)
    printf '  %-8s whole run %6.3f s, %s, peak %d MiB\n' "$space" "${out% *}" \
      "$(tr -d '\r' <bakefrom.log | grep -o 'bake [0-9.]* s' | tail -n 1)" "$(( ${out#* } / 1024 ))"
  done
}

case "$which" in
  core | preview | all)
    case "$which" in
      core) targets=(core_bench) ;;
      preview) targets=(velquin_preview_bench) ;;
      all) targets=(core_bench velquin_preview_bench) ;;
    esac
    build_native "${targets[@]}"
    for t in "${targets[@]}"; do
      echo "== $t" >&2
      "$native/bin/$t" "$@"
    done
    ;;
  module)
    build_windows velquin_module_bench Velquin
    echo "== velquin_module_bench map (under Wine)" >&2
    wine_prepare
    "${in_wine[@]}" "$windows/bin/velquin_module_bench.exe" map "$@"
    ;;
  bake)
    # A million triangles baked into UV space at 4096 x 4096 next to the
    # camera render of the same mesh and size (goal: within 1.5x).
    build_native velquin_bake_bench
    echo "== velquin_bake_bench" >&2
    "$native/bin/velquin_bake_bench" "$@"
    ;;
  peer) peer ;;
  profile) profile ;;
  bakefrom) bakefrom ;;
  *)
    echo "usage: scripts/bench.sh [core|preview|module|bake|peer|profile|all] [arguments...]" >&2
    exit 2
    ;;
esac
