#!/bin/sh
# Builds the effects benchmark (Release) and runs it: Floyd-Steinberg to two colours, an ordered
# dither and the halftone screen on a 3840 x 2160 picture, against ImageMagick's
# `convert -dither FloydSteinberg -colors 2`, G'MIC's `colormap 2` with a Floyd-Steinberg `index` and `halftone` on the same
# file, with each tool's plain decode and encode of that file taken out; and the ordered dither
# against a plain copy of the image. Five repetitions, medians and their ratios at the end. Needs
# convert (imagemagick) and gmic. Not part of the test command. QV_BENCH_BUILD_DIR chooses the
# build folder (default build-bench); QUORVANE_DISABLE_GPU=1 measures the CPU lanes.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QV_BENCH_BUILD_DIR:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON
ninja -C "$build" -j3 qv_bench_effects
"$build/bench/effects/qv_bench_effects" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
