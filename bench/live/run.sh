#!/usr/bin/env bash
# Live render pump cadence: a trivial stack at 60 fps for 60 s, the frames' slots and start
# times (from the pump's own events) against the ideal grid, interleaved in 10-s blocks with a
# plain thread that sleeps on a condition variable to the same grid (the peer: what a timed wait
# gives on this machine). Gate: slots strictly increasing, gaps equal to the skipped deadlines,
# lateness p99 <= 2 ms. Not part of the tests. Build with -DQV_BUILD_BENCH=ON, then:
#   flock /tmp/bench.lock taskset -c 13,14 bench/live/run.sh [build folder, default build]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${1:-$root/build}"
"$build/bench/live/bench_live_cadence" "${QV_LIVE_BENCH_SECONDS:-60}"
