#!/usr/bin/env bash
# GPU benchmarks: builds with benchmarks on and prints medians of 5 repetitions with ratios.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DQV_BUILD_BENCH=ON >/dev/null
ninja -C "$build" -j3 qv_bench_gpu
"$build/bench/gpu/qv_bench_gpu" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
