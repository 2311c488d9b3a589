#!/bin/sh
# Builds the colour benchmark (Release) and runs it at 3840 x 2160, five repetitions each,
# medians and their ratios at the end: a levels + curves + hue/saturation image correction
# against libvips doing the chain in-process (libvips-dev), and a 33^3 .cube LUT against ffmpeg's
# lut3d filter on the same file and frame (its plain decode and encode taken out), each on the
# CPU walk and on the resident walk (lavapipe unless a device is present); then Display P3 to sRGB
# of a frame against lcms2 in-process and a plain copy. Needs ffmpeg. Not part
# of the test command. QV_BENCH_BUILD_DIR chooses the build folder (default build-bench).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QV_BENCH_BUILD_DIR:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON
ninja -C "$build" -j2 qv_bench_colour qv_bench_colour_conversion
"$build/bench/colour/qv_bench_colour" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
"$build/bench/colour/qv_bench_colour_conversion" --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
