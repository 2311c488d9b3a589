#!/bin/sh
# Builds the JSON benchmark (Release) and runs it: the project manifest read and written
# through the records, against RapidJSON, simdjson and jq on one 10 MB manifest, five repetitions,
# medians and their ratios at the end. Not part of the test command.
# QV_BENCH_BUILD_DIR chooses the build folder (default build-bench).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QV_BENCH_BUILD_DIR:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON -DQV_BUILD_TESTS=OFF
ninja -C "$build" -j3 qv_bench_json
"$build/bench/json/qv_bench_json" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
