#!/bin/sh
# Builds the 3D import benchmark (Release) and runs it: a GLB of about 50 MB imported by our
# reader and by `assimp info` (assimp-utils), interleaved over five rounds, each in a child
# process; prints the medians, the time ratio (gate 2) and our peak memory over the file (gate 3).
# Not part of the test command. QV_BENCH_BUILD_DIR chooses the build folder (default build-bench).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QV_BENCH_BUILD_DIR:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON
ninja -C "$build" -j2 qv_bench_scene3d
"$build/bench/scene3d/qv_bench_scene3d" "$@"
