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
#            per pixel, normal pass to a 32-bit EXR) at 1024, 2048 and 8192
#            pixels square, in paired runs A B A B: whole-process times, their
#            ratio beside the goal (<= 0.10 at 2048², <= 0.12 at 8192²), peak
#            memory per output pixel, the EXR write per output byte (ours
#            from velquin-preview's "write" figure, Blender's from its own
#            "Saving" time), whether both saw the same normals, and where
#            velquin-preview's time goes. Each row says the load average.
#            Needs Blender (apt-get install -y --no-install-recommends
#            blender); it says so and ends when Blender is missing. Pairs:
#            VELQUIN_PEER_PAIRS (default 3); VELQUIN_PEER_PAIRS_8192 sets
#            fewer at 8192² (default: the same; a pair there takes about
#            half a minute and Blender peaks at about 7 GiB);
#            VELQUIN_PEER_SIZES picks the sizes (default "1024 2048 8192");
#            VELQUIN_PEER_BIN times the programs of another Windows build's
#            bin folder (e.g. a copy of an earlier one) instead of this one.
#   threads  whether velquin-preview keeps to --threads: under Wine, on the
#            sphere at 2048² (OBJ read, render, EXR write) and baked into
#            its UVs at 2048² (--bake-uv 1), with --threads 1, 2 and 4 in
#            interleaved rounds (VELQUIN_THREADS_ROUNDS, default 3, after
#            one untimed run): medians of wall time and of the process's
#            CPU time (user + sys) over wall time (goal <= 1.2 at --threads
#            1), and the Wine server's CPU time beside it (not the
#            program's, so not in the ratio).
#   scaling  the render phase's thread scaling: velquin-preview under Wine,
#            the built-in scene at 2048², 4 samples per pixel, --threads 1,
#            2, 4 and 8 in interleaved rounds (VELQUIN_SCALING_ROUNDS,
#            default 5, after one untimed run): medians of its "render"
#            seconds, speed-up over one thread and parallel efficiency
#            (goal >= 0.8 at 8 threads).
#   bake     a million triangles baked into UV space at 4096 x 4096 beside
#            the camera render of the same mesh and size (goal: within 1.5x);
#   profile  only the last part of peer: where velquin-preview's time goes
#            on the sphere at 2048², phase by phase (no Blender needed).
#   bakefrom a projection bake under Wine: a million-triangle sphere's normals
#            baked onto a 10 000-triangle sphere at 2048 x 2048 (object and
#            tangent space, padding 4, the default ray distance), whole-run
#            and bake times and peak memory. Where Blender is installed, the
#            same job as Cycles' selected-to-active bake
#            (bench/peer/blender_bake_from.py) in paired runs A B
#            (VELQUIN_PEER_PAIRS, default 3): both whole-run times, their
#            ratio (goal <= 0.15) and the texels both cover whose normals
#            agree within 1 degree (goal >= 99 %); without Blender it says
#            so and times velquin-preview alone;
#   passes   the program's own evaluation path: velquin-preview under Wine
#            on a v/vt/vn sphere OBJ of 400 000 triangles at 2048², one
#            pass (--infoType Normal) against --passes of 2 and 8, as a
#            camera render and baked into its UVs (--bake-uv 1), in
#            interleaved rounds (VELQUIN_PASSES_ROUNDS, default 3, after
#            one untimed run): medians of its "render" (or "bake") and
#            "write" figures, the EXR's size, the ratio 8 passes / 1 pass
#            (goal <= 2.5) and what each pass beyond the first costs per
#            sample beside the memory traffic of the layer it adds; then,
#            where perf is installed, one run of 1 and of 8 passes per job
#            under perf, CPU time by source file (bench/perf_by_file.py),
#            the groups that grow most.
#   bytes    peak memory (RSS) per triangle, less a 1k-triangle run's: a
#            camera render at 256² of 1M and 4M triangles (goal <= 100
#            bytes; VELQUIN_BYTES_SIZES) and a projection bake from 250k,
#            1M and 2M source triangles onto a 10k sphere at 1024² (goal
#            <= 80 bytes per source triangle; VELQUIN_BYTES_SOURCES).
#   load     OBJ and GLB loads: velquin-preview's "load" figure less a
#            1k-triangle mesh's, in µs per triangle (goal <= 1.5) at 1M, 4M
#            and 16M triangles (VELQUIN_LOAD_SIZES, e.g. "1000000
#            32000000"; 32M needs about 3.7 GB of OBJ and the memory to
#            load it), median of VELQUIN_LOAD_ROUNDS (default 3); a size
#            the program refuses prints its message.
#   bakesource the projection bake's "bake" figure against the source's
#            size: 250k, 1M and 2M triangles onto a 10k sphere at 2048², in
#            interleaved rounds (VELQUIN_BAKESOURCE_ROUNDS, default 3), and
#            the ratio 2M / 250k (goal <= 1.6).
#   udim     100 UDIM tiles of 256² (the 400k sphere with its UVs over 10 x
#            10 tiles) against one tile of 2560² (goal <= 1.2), and the
#            "write" figure per output pixel of a contact sheet (--all, to
#            EXR and to PNG) against a camera EXR's (goal: equal), in
#            interleaved rounds (VELQUIN_UDIM_ROUNDS, default 3).
#            These five make their meshes once in build/bench and write
#            their images into a temporary folder there, removed at exit.
#   all      core and preview.
# Usage: scripts/bench.sh [core|preview|module|bake|peer|threads|scaling|bakefrom|profile|passes|bytes|load|bakesource|udim|all] [benchmark arguments...]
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

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit; if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The median of the words of a string (a round's figures, one per word).
median_words() { tr -s ' ' '\n' <<<"$1" | awk NF | median; }

# Runs a command with its output sent to $log; prints "seconds peak-KiB"
# and leaves the process's CPU seconds (user + sys) in $log.cpu.
timed() {
  local log=$1
  shift
  local start end kib=0
  rm -f "$log.mem"
  echo 0 >"$log.cpu"
  start=$(date +%s%N)
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f '%M %U %S' -o "$log.mem" "$@" >"$log" 2>&1
    kib=$(tail -n 1 "$log.mem" | awk '{ print $1 }')
    tail -n 1 "$log.mem" | awk '{ print $2 + $3 }' >"$log.cpu"
  else
    "$@" >"$log" 2>&1
  fi
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 ))e-3 $kib"
}

load() { cut -d' ' -f1-3 /proc/loadavg; }

# A figure from velquin-preview's summary line ("..., render 1.234 s, ..."),
# whose lines end in CR LF under Wine.
summary_seconds() { tr -d '\r' <"$2" | awk -v k="$1" '{ for (i = 1; i < NF; ++i) if ($i == k && $(i + 2) ~ /^s/) v = $(i + 1) } END { print v + 0 }'; }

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

# Blender's own time for saving the image, from the line it prints after
# "Saved:": " Time: 00:12.34 (Saving: 00:01.23)".
blender_save_seconds() {
  sed -n 's/.*(Saving: \([0-9:.]*\)).*/\1/p' "$1" | tail -n 1 |
    awk -F: '{ s = 0; for (i = 1; i <= NF; ++i) s = s * 60 + $i; print s }'
}

# The goal of the whole-run ratio at each size.
peer_goal() {
  case $1 in
    2048) echo "<= 0.10" ;;
    8192) echo "<= 0.12" ;;
    *) echo "-" ;;
  esac
}

peer() {
  if ! command -v blender >/dev/null 2>&1; then
    echo "bench.sh peer: Blender is not installed, so there is nothing to compare with." >&2
    echo "Install it (apt-get install -y --no-install-recommends blender) and run again; no test needs it." >&2
    exit 1
  fi
  prepare_sphere
  local camera fov sizes=${VELQUIN_PEER_SIZES:-1024 2048 8192}
  read -r _ camera _ fov <sphere-1m.camera
  local preview="$bin/velquin-preview.exe"
  local script="$repo/bench/peer/blender_normal_pass.py"
  echo "velquin-preview under Wine against $(blender --version 2>/dev/null | head -n 1) Cycles"
  echo "job: sphere-1m.obj ($(grep -c '^f ' sphere-1m.obj) triangles), camera $camera, fov $fov, 1 sample, normal pass to 32-bit ZIP EXR"
  echo "paired runs A B per job ($pairs, at 8192² ${VELQUIN_PEER_PAIRS_8192:-$pairs}); medians; load average before: $(load), $(nproc) cores"
  "${in_wine[@]}" "$preview" --help >/dev/null 2>&1  # warms the file cache
  local row='| %-18s | %-15s | %-8s | %-5s | %-7s | %-15s | %-18s | %-17s |\n'
  # shellcheck disable=SC2059
  printf "$row" job velquin-preview Blender ratio goal "peak memory MiB" "bytes/output pixel" "load at start"
  printf '|%s|%s|%s|%s|%s|%s|%s|%s|\n' -------------------- ----------------- ---------- ------- --------- ----------------- \
    -------------------- -------------------
  local size writes=()
  for size in $sizes; do
    local a=() b=() wa=() wb=() am=0 bm=0 r out n=$pairs at
    [ "$size" -eq 8192 ] && n=${VELQUIN_PEER_PAIRS_8192:-$pairs}
    at=$(load)
    for ((r = 0; r < n; r++)); do
      wine_prepare  # a long Blender run outlasts the idle Wine server
      # Paths relative to the work folder: Wine's command line takes them as they are.
      out=$(timed preview.log "${in_wine[@]}" "$preview" sphere-1m.obj --infoType Normal --coordSys World \
        --camera "$camera" --fov "$fov" --width "$size" --height "$size" -o "preview-$size.exr")
      grep -q 'render .* s, write' preview.log || { echo "bench.sh peer: velquin-preview failed, see $PWD/preview.log" >&2; exit 1; }
      a+=("${out% *}")
      am=$(( ${out#* } > am ? ${out#* } : am ))
      wa+=("$(summary_seconds write preview.log)")
      out=$(timed blender.log blender -b --factory-startup --python "$script" -- \
        sphere-1m.obj "$PWD/blender-$size.exr" "$size" "$size" "$camera" "$fov")
      b+=("${out% *}")
      bm=$(( ${out#* } > bm ? ${out#* } : bm ))
      grep -q "^Saved:" blender.log || { echo "bench.sh peer: Blender failed, see $PWD/blender.log" >&2; exit 1; }
      wb+=("$(blender_save_seconds blender.log)")
    done
    local ta tb pixels=$((size * size))
    ta=$(printf '%s\n' "${a[@]}" | median)
    tb=$(printf '%s\n' "${b[@]}" | median)
    # shellcheck disable=SC2059
    printf "$row" "${size}² normal pass" "$(printf '%.2f s' "$ta")" "$(printf '%.2f s' "$tb")" \
      "$(awk -v a="$ta" -v b="$tb" 'BEGIN { printf "%.3f", a / b }')" "$(peer_goal "$size")" \
      "$((am / 1024)) vs $((bm / 1024))" \
      "$(awk -v a="$am" -v b="$bm" -v p="$pixels" 'BEGIN { printf "%.1f vs %.1f", a * 1024 / p, b * 1024 / p }')" "$at"
    writes+=("$size $(printf '%s\n' "${wa[@]}" | median) $(stat -c %s "preview-$size.exr") \
$(printf '%s\n' "${wb[@]}" | median) $(stat -c %s "blender-$size.exr")")
  done
  echo "load average after: $(load)"
  # The EXR write alone, per output byte (Blender's file holds more layers,
  # and its save time is printed to 10 ms).
  echo "EXR write (medians; velquin-preview's \"write\" figure, Blender's \"Saving\" time):"
  local w
  for w in "${writes[@]}"; do
    echo "$w" | awk '{ printf "  %5d²: velquin-preview %.3f s for %.1f MB (%.2f ns/byte), Blender %.2f s for %.1f MB (%.2f ns/byte); ratio per byte %s\n",
      $1, $2, $3 / 1e6, $2 * 1e9 / $3, $4, $5 / 1e6, $4 * 1e9 / $5, ($4 > 0 ? sprintf("%.2f", ($2 / $3) / ($4 / $5)) : "-") }'
  done
  # Like for like: both saw the same normals at the same pixels.
  for size in $sizes; do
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

# CPU seconds used so far by the Wine server of the build's prefix (it does
# the program's waits and file requests in its own process), or "?" when it
# cannot be found. Its working folder (under a temporary folder whose name
# varies) is named after the prefix's device and inode.
wineserver_cpu() {
  local dir pid
  dir=$(stat -c '%d %i' "$windows/wineprefix" 2>/dev/null | awk '{ printf "server-%x-%x", $1, $2 }')
  for pid in /proc/[0-9]*; do
    case "$(cat "$pid/comm" 2>/dev/null)" in wineserver*) ;; *) continue ;; esac
    if [ "$(basename "$(readlink "$pid/cwd" 2>/dev/null)")" = "$dir" ]; then
      awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) / hz }' "$pid/stat"
      return
    fi
  done
  echo "?"
}

# Whether velquin-preview keeps to --threads N: the process's CPU time over
# its wall time, on the sphere's camera render and on its bake at 2048²,
# in rounds of --threads 1, 2, 4 whose order turns each round.
threads() {
  prepare_sphere
  local camera fov rounds=${VELQUIN_THREADS_ROUNDS:-3} counts=(1 2 4)
  read -r _ camera _ fov <sphere-1m.camera
  local preview="$bin/velquin-preview.exe"
  echo "velquin-preview under Wine keeping to --threads: sphere-1m.obj at 2048², OBJ read, render or bake, EXR write"
  echo "$rounds rounds, medians; load average before: $(load), $(nproc) cores"
  local row='| %-21s | %-9s | %-8s | %-8s | %-8s | %-7s | %-14s | %-17s |\n'
  # shellcheck disable=SC2059
  printf "$row" job --threads wall "user+sys" CPU/wall goal "wineserver CPU" "load at start"
  printf '|%s|%s|%s|%s|%s|%s|%s|%s|\n' ----------------------- ----------- ---------- ---------- ---------- --------- \
    ---------------- -------------------
  local job
  for job in render bake; do
    local args=(--camera "$camera" --fov "$fov")
    [ "$job" = bake ] && args=(--bake-uv 1)
    local wall=() cpu=() server=() r k i at
    "${in_wine[@]}" "$preview" sphere-1m.obj "${args[@]}" --width 2048 --height 2048 -o "threads-$job.exr" >/dev/null 2>&1
    at=$(load)
    for ((r = 0; r < rounds; r++)); do
      for ((k = 0; k < ${#counts[@]}; k++)); do
        i=$(( (r + k) % ${#counts[@]} ))
        wine_prepare
        local before after out
        before=$(wineserver_cpu)
        out=$(timed threads.log "${in_wine[@]}" "$preview" sphere-1m.obj --infoType Normal --coordSys World "${args[@]}" \
          --width 2048 --height 2048 --threads "${counts[$i]}" -o "threads-$job.exr")
        after=$(wineserver_cpu)
        grep -q -e 'render .* s, write' -e ' texels, UV tile ' threads.log || { echo "bench.sh threads: velquin-preview failed, see $PWD/threads.log" >&2; exit 1; }
        wall[i]+="${out% *} "
        cpu[i]+="$(cat threads.log.cpu) "
        server[i]+="$(awk -v a="$before" -v b="$after" 'BEGIN { print (a == "?" || b == "?") ? "?" : b - a }') "
      done
    done
    for ((i = 0; i < ${#counts[@]}; i++)); do
      local tw tc ts
      tw=$(median_words "${wall[$i]}")
      tc=$(median_words "${cpu[$i]}")
      ts=$(median_words "${server[$i]//\?/}")
      # shellcheck disable=SC2059
      printf "$row" "sphere 2048² $job" "${counts[$i]}" "$(printf '%.2f s' "$tw")" "$(printf '%.2f s' "$tc")" \
        "$(awk -v c="$tc" -v w="$tw" 'BEGIN { printf "%.2f", c / w }')" "$([ "${counts[$i]}" = 1 ] && echo '<= 1.2' || echo -)" \
        "${ts:+$(printf '%.2f s' "$ts")}" "$at"
    done
  done
  echo "load average after: $(load)"
}

# The render phase's thread scaling: the built-in scene at 2048², 4 samples
# per pixel, velquin-preview's own "render" seconds at each thread count, in
# rounds whose order turns each round.
scaling() {
  build_windows velquin-preview Velquin
  mkdir -p "$repo/build/bench"
  cd "$repo/build/bench"
  wine_prepare
  local rounds=${VELQUIN_SCALING_ROUNDS:-5} counts=(1 2 4 8) r k i at
  local preview="$bin/velquin-preview.exe"
  echo "velquin-preview under Wine, built-in scene at 2048², 4 samples per pixel: the render phase by thread count"
  at=$(load)
  echo "$rounds rounds, medians; load average before: $at, $(nproc) cores"
  # One run untimed first: the first run of a round pays for a cold cache.
  "${in_wine[@]}" "$preview" --width 2048 --height 2048 --samples 4 -o scaling.exr >/dev/null 2>&1
  local times=()
  for ((r = 0; r < rounds; r++)); do
    for ((k = 0; k < ${#counts[@]}; k++)); do
      i=$(( (r + k) % ${#counts[@]} ))
      wine_prepare
      timed scaling.log "${in_wine[@]}" "$preview" --width 2048 --height 2048 --samples 4 --threads "${counts[$i]}" \
        -o scaling.exr >/dev/null
      grep -q 'render .* s, write' scaling.log || { echo "bench.sh scaling: velquin-preview failed, see $PWD/scaling.log" >&2; exit 1; }
      times[i]+="$(summary_seconds render scaling.log) "
    done
  done
  local row='| %-7s | %-9s | %-8s | %-10s | %-7s |\n' one
  # shellcheck disable=SC2059
  printf "$row" threads render speed-up efficiency goal
  printf '|%s|%s|%s|%s|%s|\n' --------- ----------- ---------- ------------ ---------
  one=$(median_words "${times[0]}")
  for ((i = 0; i < ${#counts[@]}; i++)); do
    local t
    t=$(median_words "${times[$i]}")
    # shellcheck disable=SC2059
    printf "$row" "${counts[$i]}" "$(printf '%.3f s' "$t")" "$(awk -v a="$one" -v b="$t" 'BEGIN { printf "%.2f", a / b }')" \
      "$(awk -v a="$one" -v b="$t" -v n="${counts[$i]}" 'BEGIN { printf "%.2f", a / b / n }')" \
      "$([ "${counts[$i]}" = 8 ] && echo '>= 0.8' || echo -)"
  done
  echo "load average after: $(load)"
}

# The default --ray-distance of a bake onto a mesh: 2 % of its bounding-box
# diagonal (velquin-preview's rays search that far outward and inward).
ray_distance() {
  awk '$1 == "v" { for (k = 2; k <= 4; ++k) { if (!(k in lo) || $k < lo[k]) lo[k] = $k; if (!(k in hi) || $k > hi[k]) hi[k] = $k } }
    END { s = 0; for (k = 2; k <= 4; ++k) s += (hi[k] - lo[k]) ^ 2; printf "%.9g\n", 0.02 * sqrt(s) }' "$1"
}

# A projection bake under Wine: the million-triangle sphere's normals baked
# onto a sphere of 10 000 triangles at 2048 x 2048, in object and tangent
# space; prints the whole-run time, the bake's own and the peak memory and,
# where Blender is installed, the same job baked by Cycles (selected to
# active, bench/peer/blender_bake_from.py) in paired runs A B A B: both
# whole-run times, their ratio beside the goal and whether both baked the
# same normals.
bakefrom() {
  prepare_sphere
  if [ ! -f sphere-10k.obj ]; then
    python3 "$repo/bench/make_sphere_obj.py" sphere-10k.obj.part --triangles 10000
    mv sphere-10k.obj.part sphere-10k.obj
  fi
  local space out blender=1 r n=$pairs padding=4 distance
  command -v blender >/dev/null 2>&1 || blender=0
  distance=$(ray_distance sphere-10k.obj)
  echo "a 1M-triangle sphere baked onto a 10k-triangle one at 2048² (Normal pass, all threads, padding $padding," \
    "rays $distance outward and inward):"
  if [ "$blender" = 0 ]; then
    n=1
    echo "  (Blender is not installed: velquin-preview alone; apt-get install -y --no-install-recommends blender" \
      "adds the comparison, no test needs it)"
  else
    echo "  against $(blender --version 2>/dev/null | head -n 1) Cycles, selected to active, cage extrusion $distance," \
      "max ray distance $(awk -v d="$distance" 'BEGIN { printf "%.9g", 2 * d }'), 1 sample, margin $padding (extend)"
    echo "  paired runs A B ($n per space); medians; load average before: $(load), $(nproc) cores"
  fi
  local checks=()
  for space in object tangent; do
    local a=() b=() bakes=() bb=() am=0 bm=0 at
    at=$(load)
    for ((r = 0; r < n; r++)); do
      wine_prepare  # a long Blender run outlasts the idle Wine server
      out=$(timed bakefrom.log "${in_wine[@]}" "$bin/velquin-preview.exe" sphere-10k.obj --bake-uv --bake-from sphere-1m.obj \
        --infoType Normal --coordSys Object --normal-space "$space" --padding "$padding" --width 2048 --height 2048 \
        -o "bakefrom-$space.exr")
      grep -q ' texels, UV tile ' bakefrom.log || { echo "bench.sh bakefrom: velquin-preview failed, see $PWD/bakefrom.log" >&2; exit 1; }
      a+=("${out% *}")
      am=$(( ${out#* } > am ? ${out#* } : am ))
      bakes+=("$(tr -d '\r' <bakefrom.log | grep -o 'bake [0-9.]* s' | tail -n 1 | awk '{ print $2 }')")
      [ "$blender" = 1 ] || continue
      out=$(timed blender-bake.log blender -b --factory-startup --python "$repo/bench/peer/blender_bake_from.py" -- \
        "$PWD/sphere-1m.obj" "$PWD/sphere-10k.obj" "$PWD/blender-bakefrom-$space.exr" 2048 "$space" "$distance" "$padding")
      grep -q '^blender_bake_from: ' blender-bake.log || { echo "bench.sh bakefrom: Blender failed, see $PWD/blender-bake.log" >&2; exit 1; }
      b+=("${out% *}")
      bm=$(( ${out#* } > bm ? ${out#* } : bm ))
      bb+=("$(sed -n 's/^blender_bake_from: .* bake \([0-9.]*\) s.*/\1/p' blender-bake.log)")
    done
    local ta tb
    ta=$(printf '%s\n' "${a[@]}" | median)
    printf '  %-8s velquin-preview whole run %6.3f s, bake %.3f s, peak %d MiB\n' "$space" "$ta" \
      "$(printf '%s\n' "${bakes[@]}" | median)" "$((am / 1024))"
    [ "$blender" = 1 ] || continue
    tb=$(printf '%s\n' "${b[@]}" | median)
    printf '  %-8s Blender         whole run %6.3f s, bake %.3f s, peak %d MiB\n' "" "$tb" \
      "$(printf '%s\n' "${bb[@]}" | median)" "$((bm / 1024))"
    printf '  %-8s ratio %.3f (goal <= 0.15); load at start %s\n' "" "$(awk -v a="$ta" -v b="$tb" 'BEGIN { print a / b }')" "$at"
    checks+=("$space: $("$native/bin/velquin_peer_check" --bake "bakefrom-$space.exr" "blender-bakefrom-$space.exr" || true)")
  done
  [ "$blender" = 1 ] || return 0
  echo "load average after: $(load)"
  echo "agreement (goal: >= 99 % of the texels both cover within 1 degree):"
  printf '  %s\n' "${checks[@]}"
}

# --- Benchmarks of the program's own path on the files users have ---------
# They run velquin-preview under Wine in build/bench, on spheres made there
# once by bench/make_sphere_obj.py and bench/make_sphere_gltf.py; each run's
# images go to a folder of their own, removed at the end.

# A short name for a triangle count: 400000 -> 400k, 2000000 -> 2m.
count_label() {
  awk -v n="$1" 'BEGIN { if (n % 1000000 == 0) printf "%dm", n / 1e6; else if (n % 1000 == 0) printf "%dk", n / 1000; else printf "%d", n }'
}

# sphere_obj N [TAG ARGS...]: the name of a v/vt/vn sphere OBJ of about N
# triangles (with make_sphere_obj.py's ARGS, TAG in the name), made if missing.
sphere_obj() {
  local n=$1 tag=${2:-} name
  name="sphere-$(count_label "$n")${tag:+-$tag}.obj"
  if [ $# -gt 2 ]; then shift 2; else set --; fi
  if [ ! -f "$name" ]; then
    echo "making $name" >&2
    python3 "$repo/bench/make_sphere_obj.py" "$name.part" --triangles "$n" "$@" >&2 ||
      { echo "bench.sh: bench/make_sphere_obj.py could not make $PWD/$name" >&2; rm -f "$name.part"; return 1; }
    mv "$name.part" "$name"
  fi
  echo "$name"
}

# sphere_glb N: the same as one binary glTF primitive (make_sphere_gltf.py).
sphere_glb() {
  local name
  name="sphere-$(count_label "$1").glb"
  if [ ! -f "$name" ]; then
    echo "making $name" >&2
    python3 "$repo/bench/make_sphere_gltf.py" "$name.part" --triangles "$1" >&2 ||
      { echo "bench.sh: bench/make_sphere_gltf.py could not make $PWD/$name" >&2; rm -f "$name.part"; return 1; }
    mv "$name.part" "$name"
  fi
  echo "$name"
}

# Builds velquin-preview and the module, enters build/bench and makes $runs,
# a folder (relative, as Wine's command line takes it) for the images, which
# goes when the script ends.
prepare_runs() {
  build_windows velquin-preview Velquin
  mkdir -p "$repo/build/bench"
  cd "$repo/build/bench"
  runs=$(basename "$(mktemp -d "$PWD/runs.XXXXXX")")
  trap 'rm -rf "$repo/build/bench/$runs"' EXIT
  wine_prepare
  "${in_wine[@]}" "$bin/velquin-preview.exe" --help >/dev/null 2>&1 || {
    echo "bench.sh: $bin/velquin-preview.exe does not run under Wine" >&2
    exit 1
  }
}

# preview LOG ARGS...: one velquin-preview run under Wine; prints "seconds
# peak-KiB" as timed does, or fails with the program's last line in LOG.err
# when it printed no summary.
preview() {
  local log=$1 out
  shift
  out=$(timed "$log" "${in_wine[@]}" "$bin/velquin-preview.exe" "$@")
  if ! tr -d '\r' <"$log" | grep -q -e 'render [0-9.]* s, write' -e ', bake [0-9.]* s'; then
    tr -d '\r' <"$log" | awk NF | tail -n 1 >"$log.err"
    return 1
  fi
  echo "$out"
}

# The seconds of velquin-preview's "load N triangles in S s" figure in LOG.
load_seconds() { tr -d '\r' <"$1" | sed -n 's/.*load [0-9]* triangles\{0,1\} in \([0-9.]*\) s.*/\1/p' | tail -n 1; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

# 1, 2 and 8 passes of the 400k sphere at 2048², as a camera render and as a
# bake into its UVs, in rounds whose order turns each round.
passes() {
  prepare_runs
  local mesh rounds=${VELQUIN_PASSES_ROUNDS:-3} size=2048 r k i job at
  mesh=$(sphere_obj "${VELQUIN_PASSES_TRIANGLES:-400000}")
  local sets=("--infoType Normal" "--passes Normal,UvwCoords" "--passes all") counts=(1 2 8)
  echo "velquin-preview under Wine: $mesh ($(grep -c '^f ' "$mesh") triangles) at ${size}², 1, 2 and 8 passes to ZIP EXR"
  echo "$rounds rounds after one untimed run, medians of the program's own figures; $(nproc) cores"
  local row='| %-6s | %-6s | %-9s | %-9s | %-9s | %-10s | %-8s | %-17s |\n'
  # shellcheck disable=SC2059
  printf "$row" job passes render write "whole run" "EXR MB" "8/1" "load at start"
  printf '|%s|%s|%s|%s|%s|%s|%s|%s|\n' -------- -------- ----------- ----------- ----------- ------------ ---------- -------------------
  local extra=()
  for job in camera bake; do
    local args=() phase=render
    [ "$job" = bake ] && args=(--bake-uv 1) && phase=bake
    local render=() write=() whole=() bytes=()
    # shellcheck disable=SC2086
    preview "$runs/passes.log" "$mesh" "${args[@]}" --infoType Normal --width $size --height $size -o "$runs/passes.exr" >/dev/null ||
      { echo "bench.sh passes: velquin-preview failed: $(cat "$runs/passes.log.err")" >&2; exit 1; }
    at=$(load)
    for ((r = 0; r < rounds; r++)); do
      for ((k = 0; k < 3; k++)); do
        i=$(( (r + k) % 3 ))
        local out
        # shellcheck disable=SC2086
        out=$(preview "$runs/passes.log" "$mesh" "${args[@]}" ${sets[$i]} --coordSys World --width $size --height $size \
          -o "$runs/passes-$i.exr") || { echo "bench.sh passes: velquin-preview failed: $(cat "$runs/passes.log.err")" >&2; exit 1; }
        render[i]+="$(summary_seconds $phase "$runs/passes.log") "
        write[i]+="$(summary_seconds write "$runs/passes.log") "
        whole[i]+="${out% *} "
        bytes[i]=$(stat -c %s "$runs/passes-$i.exr")
      done
    done
    local t=() w=() h=()
    for i in 0 1 2; do
      t[i]=$(median_words "${render[$i]}")
      w[i]=$(median_words "${write[$i]}")
      h[i]=$(median_words "${whole[$i]}")
      # shellcheck disable=SC2059
      printf "$row" "$job" "${counts[$i]}" "$(printf '%.3f s' "${t[$i]}")" \
        "$([ "$job" = bake ] && echo "in bake" || printf '%.3f s' "${w[$i]}")" "$(printf '%.2f s' "${h[$i]}")" \
        "$(awk -v b="${bytes[$i]}" 'BEGIN { printf "%.1f", b / 1e6 }')" \
        "$([ "$i" = 2 ] && ratio "${t[2]}" "${t[0]}" || echo -)" "$at"
    done
    extra+=("$job ${t[0]} ${t[2]} ${w[0]} ${w[2]} ${bytes[0]} ${bytes[2]}")
  done
  echo "load average after: $(load)"
  echo "8 passes / 1 pass of the render (bake) figure: goal <= 2.5 (bake figures hold the tile's EXR write)"
  # Each extra pass holds one more layer of 16-byte pixels: the bandwidth
  # that writing them would need at the measured cost tells whether that
  # cost is the layers' memory traffic or the work per sample before it.
  local e pixels=$((size * size))
  for e in "${extra[@]}"; do
    echo "$e" | awk -v p="$pixels" '{ per = ($3 - $2) / 7; bytes = 16 * p
      printf "  %-6s each pass beyond the first: %.1f ms, %.1f ns per sample; its layer is %.0f MB, %.2f GB/s if that were all\n",
        $1, per * 1e3, per * 1e9 / p, bytes / 1e6, (per > 0 ? bytes / per / 1e9 : 0)
      if ($1 == "camera") printf "  %-6s write of 8 passes / 1 pass: %.2f\n", $1, ($4 > 0 ? $5 / $4 : 0) }'
  done
  # A bake's figure holds its EXR write: at the camera EXR's write cost per
  # byte, how much of the bake's extra time the extra bytes explain.
  printf '%s\n' "${extra[@]}" | awk '$1 == "camera" { c = ($5 - $4) / ($7 - $6) } $1 == "bake" { b = $3 - $2; x = $7 - $6 }
    END { if (c > 0 && b > 0) printf "  bake   %.0f MB more EXR from 1 to 8 passes: %.3f s at the camera write\x27s %.2f ns/byte, of %.3f s more bake\n",
      x / 1e6, x * c, c * 1e9, b }'
  passes_profile "$mesh" $size
}

# Where the CPU time of the passes beyond the first goes: one run of 1 and
# one of 8 passes per job under perf, summed by source file
# (bench/perf_by_file.py), the groups that grow most. Needs perf and the
# MinGW addr2line; says so and ends without them.
passes_profile() {
  local mesh=$1 size=$2 job
  if ! command -v perf >/dev/null 2>&1 || ! command -v x86_64-w64-mingw32-addr2line >/dev/null 2>&1 ||
    ! perf record -q -o "$runs/probe.data" -- true >/dev/null 2>&1; then
    echo "where the passes' time goes: needs perf (apt-get install -y linux-perf) and the MinGW binutils; left out"
    return 0
  fi
  local traced=("${in_wine[@]/WINEDEBUG=-all/WINEDEBUG=+loaddll}")
  echo "where the CPU time goes, 1 pass against 8 (perf at 999 Hz, one run each, CPU seconds summed over threads):"
  for job in camera bake; do
    local args=() i
    [ "$job" = bake ] && args=(--bake-uv 1)
    for i in 0 2; do
      local set=(--infoType Normal)
      [ "$i" = 2 ] && set=(--passes all)
      perf record -q -F 999 -o "$runs/perf-$i.data" -- "${traced[@]}" "$bin/velquin-preview.exe" "$mesh" "${args[@]}" "${set[@]}" \
        --coordSys World --width "$size" --height "$size" -o "$runs/profile.exr" >"$runs/profile-$i.log" 2>&1 ||
        { echo "bench.sh passes: velquin-preview failed under perf, see $runs/profile-$i.log" >&2; exit 1; }
      python3 "$repo/bench/perf_by_file.py" "$runs/perf-$i.data" "$runs/profile-$i.log" "$bin" >"$runs/groups-$i.txt"
    done
    printf '  %-6s %-48s %8s %8s %8s\n' "$job" "group" "1 pass" "8 passes" "growth"
    awk -F '\t' 'FNR == NR { one[$2] = $1; next } { eight[$2] = $1 } END {
        for (g in one) if (!(g in eight)) eight[g] = 0
        for (g in eight) printf "%.3f\t%.3f\t%.3f\t%s\n", eight[g] - one[g], one[g] + 0, eight[g], g }' \
      "$runs/groups-0.txt" "$runs/groups-2.txt" | sort -t "$(printf '\t')" -k1,1gr | head -n 8 |
      awk -F '\t' '{ printf "         %-48s %8.3f %8.3f %+8.3f\n", $4, $2, $3, $1 }'
  done

}

# Peak memory of a process per triangle: a camera render at 256² of 1M and
# 4M triangles, and a projection bake from 250k, 1M and 2M source triangles
# onto the 10k sphere at 1024², less the same run on a 1k-triangle mesh.
bytes() {
  prepare_runs
  local base out n mesh sizes=${VELQUIN_BYTES_SIZES:-1000000 4000000} sources=${VELQUIN_BYTES_SOURCES:-250000 1000000 2000000}
  local tiny target
  tiny=$(sphere_obj 1000)
  target=$(sphere_obj 10000)
  echo "peak memory per triangle of velquin-preview under Wine (peak RSS from /usr/bin/time, less a 1k-triangle run's)"
  echo "load average before: $(load), $(nproc) cores"
  [ -x /usr/bin/time ] || { echo "bench.sh bytes: /usr/bin/time is missing (apt-get install -y time)" >&2; exit 1; }
  local cam=(--infoType Normal --coordSys World --width 256 --height 256)
  out=$(preview "$runs/bytes.log" "$tiny" "${cam[@]}" -o "$runs/bytes.exr") ||
    { echo "bench.sh bytes: velquin-preview failed: $(cat "$runs/bytes.log.err")" >&2; exit 1; }
  base=${out#* }
  echo "  camera render at 256², baseline ($tiny): $((base / 1024)) MiB"
  for n in $sizes; do
    mesh=$(sphere_obj "$n")
    if out=$(preview "$runs/bytes.log" "$mesh" "${cam[@]}" -o "$runs/bytes.exr"); then
      printf '  camera render  %-17s peak %5d MiB  %6.1f bytes/triangle  (goal <= 100)  load average %s\n' "$mesh" "$((${out#* } / 1024))" \
        "$(awk -v p="${out#* }" -v b="$base" -v n="$n" 'BEGIN { print (p - b) * 1024 / n }')" "$(load)"
    else
      printf '  camera render  %-17s refused or failed: %s\n' "$mesh" "$(cat "$runs/bytes.log.err")"
    fi
  done
  local bake=(--bake-uv --infoType Normal --coordSys Object --width 1024 --height 1024)
  out=$(preview "$runs/bytes.log" "$target" "${bake[@]}" --bake-from "$tiny" -o "$runs/bytes.exr") ||
    { echo "bench.sh bytes: velquin-preview failed: $(cat "$runs/bytes.log.err")" >&2; exit 1; }
  base=${out#* }
  echo "  projection bake onto $target at 1024², baseline (source $tiny): $((base / 1024)) MiB"
  for n in $sources; do
    mesh=$(sphere_obj "$n")
    if out=$(preview "$runs/bytes.log" "$target" "${bake[@]}" --bake-from "$mesh" -o "$runs/bytes.exr"); then
      printf '  bake from      %-17s peak %5d MiB  %6.1f bytes/source triangle  (goal <= 80)  load average %s\n' "$mesh" \
        "$((${out#* } / 1024))" "$(awk -v p="${out#* }" -v b="$base" -v n="$n" 'BEGIN { print (p - b) * 1024 / n }')" "$(load)"
    else
      printf '  bake from      %-17s refused or failed: %s\n' "$mesh" "$(cat "$runs/bytes.log.err")"
    fi
  done
}

# OBJ and GLB loads by size: velquin-preview's "load" figure (module load,
# mesh read and scene set-up) less a 1k-triangle mesh's, per triangle.
loads() {
  prepare_runs
  local sizes=${VELQUIN_LOAD_SIZES:-1000000 4000000 16000000} rounds=${VELQUIN_LOAD_ROUNDS:-3} n r kind mesh out
  local cam=(--infoType Normal --width 64 --height 64)
  echo "mesh load per triangle, velquin-preview under Wine (its \"load\" figure less a 1k-triangle mesh's; median of $rounds)"
  echo "load average before: $(load), $(nproc) cores, $(awk '/MemAvailable/ { printf "%.1f", $2 / 1048576 }' /proc/meminfo) GiB available"
  for kind in obj glb; do
    local base=() basecpu=() b bc
    mesh=$("sphere_$kind" 1000)
    for ((r = 0; r < rounds; r++)); do
      preview "$runs/load.log" "$mesh" "${cam[@]}" -o "$runs/load.exr" >/dev/null ||
        { echo "bench.sh load: velquin-preview failed: $(cat "$runs/load.log.err")" >&2; exit 1; }
      base+=("$(load_seconds "$runs/load.log")")
      basecpu+=("$(cat "$runs/load.log.cpu")")
    done
    b=$(printf '%s\n' "${base[@]}" | median)
    bc=$(printf '%s\n' "${basecpu[@]}" | median)
    printf '  %s baseline %s: load %.3f s, process CPU %.2f s\n' "$kind" "$mesh" "$b" "$bc"
    for n in $sizes; do
      mesh=$("sphere_$kind" "$n")
      local t=() cpu=() failed=""
      for ((r = 0; r < rounds; r++)); do
        if out=$(preview "$runs/load.log" "$mesh" "${cam[@]}" -o "$runs/load.exr"); then
          t+=("$(load_seconds "$runs/load.log")")
          cpu+=("$(cat "$runs/load.log.cpu")")
        else
          failed=$(cat "$runs/load.log.err")
          break
        fi
      done
      if [ -n "$failed" ]; then
        printf '  %-19s %10s bytes  refused or failed: %s\n' "$mesh" "$(stat -c %s "$mesh")" "$failed"
        continue
      fi
      local m c
      m=$(printf '%s\n' "${t[@]}" | median)
      c=$(printf '%s\n' "${cpu[@]}" | median)
      printf '  %-19s %10s bytes  load %7.3f s  %5.2f us/triangle  (goal <= 1.5)  whole-run CPU %5.2f us/triangle  peak %d MiB  load average %s\n' \
        "$mesh" "$(stat -c %s "$mesh")" "$m" "$(awk -v m="$m" -v b="$b" -v n="$n" 'BEGIN { print (m - b) * 1e6 / n }')" \
        "$(awk -v c="$c" -v b="$bc" -v n="$n" 'BEGIN { print (c - b) * 1e6 / n }')" "$((${out#* } / 1024))" "$(load)"
    done
  done
}

# The projection bake's own figure against the source's size: 250k, 1M and
# 2M source triangles onto the 10k sphere at 2048², rounds turning order.
bakesource() {
  prepare_runs
  local target rounds=${VELQUIN_BAKESOURCE_ROUNDS:-3} r k i n at sources=(250000 1000000 2000000) meshes=()
  target=$(sphere_obj 10000)
  for n in "${sources[@]}"; do meshes+=("$(sphere_obj "$n")"); done
  local bake=(--bake-uv --infoType Normal --coordSys Object --width 2048 --height 2048)
  echo "projection bake onto $target at 2048², velquin-preview under Wine: its \"bake\" figure by source size"
  at=$(load)
  echo "$rounds rounds, medians; load average before: $at, $(nproc) cores"
  local times=() loads=()
  for ((r = 0; r < rounds; r++)); do
    for ((k = 0; k < 3; k++)); do
      i=$(( (r + k) % 3 ))
      preview "$runs/bakesource.log" "$target" "${bake[@]}" --bake-from "${meshes[$i]}" -o "$runs/bakesource.exr" >/dev/null ||
        { echo "bench.sh bakesource: velquin-preview failed: $(cat "$runs/bakesource.log.err")" >&2; exit 1; }
      times[i]+="$(summary_seconds bake "$runs/bakesource.log") "
      loads[i]+="$(load_seconds "$runs/bakesource.log") "
    done
  done
  local t0 t
  t0=$(median_words "${times[0]}")
  for i in 0 1 2; do
    t=$(median_words "${times[$i]}")
    printf '  source %-16s bake %6.3f s  (load %.3f s)  %s\n' "${meshes[$i]}" "$t" "$(median_words "${loads[$i]}")" \
      "$([ "$i" = 2 ] && echo "2M / 250k: $(ratio "$t" "$t0") (goal <= 1.6)" || echo "")"
  done
  echo "load average after: $(load)"
}

# 100 UDIM tiles against one tile of the same texels (the 400k sphere with
# its UVs over 10 x 10 tiles at 256², and as it is at 2560²), and the write
# per pixel of a contact sheet (--all, to PNG and to EXR) against a camera
# EXR's of about as many pixels, on the built-in scene.
udim() {
  prepare_runs
  local one tiles rounds=${VELQUIN_UDIM_ROUNDS:-3} r k i at
  one=$(sphere_obj 400000)
  tiles=$(sphere_obj 400000 udim10 --uv-scale 10)
  local jobs=("$one --bake-uv --width 2560 --height 2560" "$tiles --bake-uv --udim --width 256 --height 256")
  echo "UDIM tiles, velquin-preview under Wine: $one's bake at 2560² against its UVs over 10 x 10 tiles at 256² each"
  at=$(load)
  echo "$rounds rounds, medians of the \"bake\" figure (it holds the writes); load average before: $at, $(nproc) cores"
  local times=() files=()
  for ((r = 0; r < rounds; r++)); do
    for ((k = 0; k < 2; k++)); do
      i=$(( (r + k) % 2 ))
      rm -f "$runs"/udim*.exr
      # shellcheck disable=SC2086
      preview "$runs/udim.log" ${jobs[$i]} --infoType Normal --coordSys Object -o "$runs/udim.exr" >/dev/null ||
        { echo "bench.sh udim: velquin-preview failed: $(cat "$runs/udim.log.err")" >&2; exit 1; }
      times[i]+="$(summary_seconds bake "$runs/udim.log") "
      files[i]=$(find "$runs" -name 'udim*.exr' | wc -l)
    done
  done
  local t0 t1
  t0=$(median_words "${times[0]}")
  t1=$(median_words "${times[1]}")
  printf '  1 tile of 2560²        %6.3f s (%d file)\n' "$t0" "${files[0]}"
  printf '  %d tiles of 256²       %6.3f s (%d files)  ratio %s (goal <= 1.2)\n' "${files[1]}" "$t1" "${files[1]}" "$(ratio "$t1" "$t0")"
  # A sheet of 8 cells of 1024 x 512 (about 4096 x 1024 with its labels)
  # against a camera EXR of 4096 x 1024.
  echo "write per output pixel (\"write\" figure), built-in scene: sheet of 8 cells of 1024 x 512 against a 4096 x 1024 camera EXR"
  local kinds=("camera EXR" "sheet EXR" "sheet PNG")
  local argsets=("--infoType Normal --width 4096 --height 1024 -o $runs/cam.exr" "--all --width 1024 --height 512 -o $runs/sheet.exr"
    "--all --width 1024 --height 512 -o $runs/sheet.png")
  local writes=() pixels=()
  for ((r = 0; r < rounds; r++)); do
    for ((k = 0; k < 3; k++)); do
      i=$(( (r + k) % 3 ))
      # shellcheck disable=SC2086
      preview "$runs/sheet.log" ${argsets[$i]} >/dev/null ||
        { echo "bench.sh udim: velquin-preview failed: $(cat "$runs/sheet.log.err")" >&2; exit 1; }
      writes[i]+="$(summary_seconds write "$runs/sheet.log") "
      pixels[i]=$(tr -d '\r' <"$runs/sheet.log" | sed -n 's/.*: \([0-9]*\) x \([0-9]*\), [0-9]* sample.*/\1 \2/p' | tail -n 1 | awk '{ print $1 * $2 }')
    done
  done
  local per0
  per0=$(awk -v w="$(median_words "${writes[0]}")" -v p="${pixels[0]}" 'BEGIN { print w * 1e9 / p }')
  for i in 0 1 2; do
    local w per
    w=$(median_words "${writes[$i]}")
    per=$(awk -v w="$w" -v p="${pixels[$i]}" 'BEGIN { print w * 1e9 / p }')
    printf '  %-10s %9d pixels  write %6.3f s  %6.1f ns/pixel  %s\n' "${kinds[$i]}" "${pixels[$i]}" "$w" "$per" \
      "$([ "$i" = 0 ] && echo "" || echo "against the camera EXR: $(ratio "$per" "$per0") (goal 1)")"
  done
  echo "load average after: $(load)"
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
  threads) threads ;;
  scaling) scaling ;;
  profile) profile ;;
  bakefrom) bakefrom ;;
  passes) passes ;;
  bytes) bytes ;;
  load) loads ;;
  bakesource) bakesource ;;
  udim) udim ;;
  *)
    echo "usage: scripts/bench.sh [core|preview|module|bake|peer|threads|scaling|bakefrom|profile|passes|bytes|load|bakesource|udim|all] [arguments...]" >&2
    exit 2
    ;;
esac
