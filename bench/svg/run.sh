#!/bin/sh
# Builds the SVG benchmark (Release) and runs it, nine repetitions pinned to two cores, then
# prints our median over rsvg-convert's with its start-up floor taken out (a target of 1.5).
# Needs rsvg-convert (librsvg2-bin). Not part of the test command. QV_BENCH_BUILD_DIR chooses the
# build folder (default build-bench).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QV_BENCH_BUILD_DIR:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON
ninja -C "$build" -j2 qv_bench_svg
"$build/bench/svg/qv_bench_svg" --benchmark_repetitions=9 --benchmark_report_aggregates_only=true \
  --benchmark_format=csv "$@" | tee /dev/stderr | awk -F, '
  /_median"/ { gsub(/"/, "", $1); t[$1] = $3 }
  END {
    ours = t["BM_Quorvane_Rasterize/real_time_median"]
    peer = t["BM_RsvgConvert_Process/real_time_median"] - t["BM_RsvgConvert_Floor/real_time_median"]
    if (peer > 0) printf "ours / rsvg-convert less its start-up: %.2f\n", ours / peer
  }'
