#!/bin/sh
# Builds the text benchmark (Release) and runs it, nine repetitions, then prints the ratios: the
# paragraph against pango-view less its start-up (the gate is 2, the target 1), the cached
# re-render in milliseconds (target 1 plus the composite), and the font cache against fc-cache -f
# (target 2). The SVG figure is bench/svg's. Needs pango-view (pango1.0-tools) and fc-cache
# (fontconfig). Not part of the test command. QV_BENCH_BUILD_DIR chooses the build folder
# (default build-bench).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QV_BENCH_BUILD_DIR:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON
ninja -C "$build" -j2 qv_bench_text
"$build/bench/text/qv_bench_text" --benchmark_repetitions=9 --benchmark_report_aggregates_only=true \
  --benchmark_format=csv "$@" | tee /dev/stderr | awk -F, '
  /_median"/ { gsub(/"/, "", $1); t[$1] = $3 }
  END {
    ours = t["BM_Quorvane_Paragraph/real_time_median"]
    peer = t["BM_PangoView_Process/real_time_median"] - t["BM_PangoView_Floor/real_time_median"]
    if (peer > 0) printf "paragraph / pango-view less its start-up: %.2f (gate 2)\n", ours / peer
    printf "cached re-render: %.4f ms\n", t["BM_Quorvane_CachedRerender/real_time_median"] / 1000
    fc = t["BM_FcCache_Force/real_time_median"]
    if (fc > 0) printf "font cache / fc-cache -f: %.2f\n", t["BM_Quorvane_FontCacheCold/real_time_median"] / fc
  }'
