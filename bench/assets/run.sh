#!/bin/sh
# Builds the asset benchmark (Release) and runs it, five repetitions each, medians at the end:
# a 256-pixel thumbnail of a 1920 x 1080 JPEG (a reduced decode, then the average down and PNG
# encode with Paeth on every row, /1 choosing each row's filter from all five as before; and the
# whole decode it replaced) against libvips' vips_thumbnail_buffer +
# pngsave_buffer in the same process (the gate is 1.5x); the built-in
# preset listing; a preset save against a plain write + fsync + rename of the same bytes; and a
# 2 s animated preview against rendering its frames plus ffmpeg's WebP encode of them (target
# 1.5x), the two interleaved.
# Not part of the test command. QV_BENCH_BUILD_DIR chooses the build folder (default build-bench).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QV_BENCH_BUILD_DIR:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON
ninja -C "$build" -j2 qv_bench_assets qv_bench_previews
"$build/bench/assets/qv_bench_assets" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
"$build/bench/assets/qv_bench_previews" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true
