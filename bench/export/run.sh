#!/bin/sh
# Builds the export benchmark (Release) and runs it, three repetitions each, medians and their
# ratios at the end: 120 frames of 1920 x 1080 H.264 through the export command against bare
# ffmpeg encoding the same frames from a raw file with the same arguments (the render alone
# measured apart), and a 4K PNG still from the export encoder against libvips' pngsave in-process
# at the same compression level. Needs ffmpeg with libx264 and libvips-dev. Not part of the test
# command. QV_BENCH_BUILD_DIR chooses the build folder (default build-bench).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QV_BENCH_BUILD_DIR:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON -DQV_BUILD_TESTS=ON
ninja -C "$build" -j3 qv_bench_export
"$build/bench/export/qv_bench_export" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@"
