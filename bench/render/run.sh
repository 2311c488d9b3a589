#!/bin/sh
# Builds the render benchmark (Release) and runs it: the slider drag on a 1920 × 1080 image with a
# five-layer stack through the dispatcher (parameter patches against whole renders, with and
# without the effect cache); then the CPU composite of two 4K layers in every blend mode against
# libvips' composite2 in the same process (libvips-dev); then the per-layer time of 250 bit-plane
# layers on a 64 x 64 canvas, the default path against QUORVANE_DISABLE_GPU=1; then large stacks on
# the CPU walk (a 16384 x 4096 canvas under ten layers, 5,000 layers on 64 x 64); then a 4K group
# of three layers with a feathered mask against the same layers plain, on the default path and with
# QUORVANE_DISABLE_GPU=1. Five repetitions each, medians, their ratios and the effect cache's hit
# ratio at the end. Needs vips (libvips-tools) for the drag's image. Not part of the test command.
# QV_BENCH_BUILD_DIR chooses the build folder (default build-bench).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QV_BENCH_BUILD_DIR:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON -DQV_BUILD_TESTS=ON
ninja -C "$build" -j3 qv_bench_render qv_bench_composite qv_bench_small_layers qv_bench_big_canvas qv_bench_group_mask
"$build/bench/render/qv_bench_render" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
QUORVANE_DISABLE_GPU=1 "$build/bench/render/qv_bench_render" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true "$@"
"$build/bench/render/qv_bench_composite" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
"$build/bench/render/qv_bench_small_layers" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
"$build/bench/render/qv_bench_big_canvas" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
"$build/bench/render/qv_bench_group_mask" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
QUORVANE_DISABLE_GPU=1 "$build/bench/render/qv_bench_group_mask" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true
