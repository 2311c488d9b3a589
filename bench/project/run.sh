#!/bin/sh
# Builds the project-file benchmark (Release) and runs it: save and load of a project with
# 300 MB of embedded media against `zip -0 -r` and `unzip` of the same files, and opening a
# 10 MB manifest against its records alone; three repetitions, medians and their ratios at the
# end. Not part of the test command. QV_BENCH_BUILD_DIR chooses the build folder (default
# build-bench); QV_BENCH_DIR the folder on the disk to measure (default the current folder).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QV_BENCH_BUILD_DIR:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON -DQV_BUILD_TESTS=ON
ninja -C "$build" -j2 qv_bench_project
"$build/bench/project/qv_bench_project" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@"
