#!/usr/bin/env bash
# Effect benchmarks: builds with benchmarks on and prints medians of 5 repetitions with ratios.
# The GPU is disabled: the figures are the CPU walk's.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DQV_BUILD_BENCH=ON >/dev/null
ninja -C "$build" -j3 qv_bench_effects
QUORVANE_DISABLE_GPU=1 "$build/bench/effects/qv_bench_effects" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true
