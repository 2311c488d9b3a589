#!/usr/bin/env bash
# Live render pump cadence: a trivial stack at 60 fps for 60 s, the frames' slots and start
# times (from the pump's own events) against the ideal grid, interleaved in 10-s blocks with a
# plain thread that sleeps on a condition variable to the same grid (the peer: what a timed wait
# gives on this machine). Gate: slots strictly increasing, gaps equal to the skipped deadlines,
# lateness p99 <= 2 ms. Then a full-HD canvas with three CPU effects: >= 99 % of slots produced and
# intervals p95 <= 1.2 frame periods. Last, the presentation worker's composition of one full-HD
# picture. Not part of the tests. Build with -DQV_BUILD_BENCH=ON, then:
#   flock /tmp/bench.lock taskset -c 13,14 bench/live/run.sh [build folder, default build] [variant]
# A variant runs one part alone: cadence, heavy30 (two cores), heavy60 (all cores), lavapipe or
# compose; QV_LIVE_BENCH_STACK=still or animated keeps one of the heavy stacks.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${1:-$root/build}"
seconds="${QV_LIVE_BENCH_SECONDS:-60}"
bench="$build/bench/live/bench_live_cadence"
variant="${2:-all}"
stack="${QV_LIVE_BENCH_STACK:-}"
status=0
want() { [[ $variant == all || $variant == "$1" ]]; }
want cadence && { "$bench" "$seconds" || status=1; }
# Full HD with three CPU effects, the GPU off: 30 fps on the two cores given, 60 fps on all the
# others; then lavapipe's figure for the record.
want heavy30 && { QUORVANE_DISABLE_GPU=1 "$bench" heavy 30 "$seconds" $stack || status=1; }
want heavy60 && { QUORVANE_DISABLE_GPU=1 taskset -c "${QV_LIVE_BENCH_ALL_CORES:-2-14}" "$bench" heavy 60 "$seconds" $stack || status=1; }
want lavapipe && { "$bench" heavy 30 "$seconds" $stack || true; }
# The presentation worker's composition of a full-HD picture, against a plain copy of it.
want compose && { "$build/bench/live/bench_live_compose" 120 || status=1; }
exit $status
