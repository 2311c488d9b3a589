#!/bin/sh
# Builds and runs the mesh renderer benchmark on the machine's Vulkan device (lavapipe here):
# warm frames of the library's cube and a sphere at 1 and 4 samples, five repetitions each, with
# the medians over a copy of the same bytes. Not part of the test command. QV_BENCH_BUILD_DIR
# chooses the build folder (default build-bench).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QV_BENCH_BUILD_DIR:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON
ninja -C "$build" -j2 qv_bench_scene3d_render
"$build/bench/scene3d/qv_bench_scene3d_render" "$@"
