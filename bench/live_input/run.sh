#!/usr/bin/env bash
# Live control input: an OSC packet to the poll answer that carries it, at the page's polling
# rate while mappings are active, against liblo's oscdump receiving the same packets. Not part of
# the tests. Build with -DQV_BUILD_BENCH=ON, then on the benchmark cores:
#   flock /tmp/bench.lock taskset -c 13,14 bench/live_input/run.sh [build folder, default build]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${1:-$root/build}"
"$build/bench/live_input/bench_osc_latency"
