#!/usr/bin/env bash
# Desktop capture per frame against ffmpeg's x11grab on the same screen of a private X server
# (Xvfb, 1920x1080, 24-bit). Target: ours <= 1.5x x11grab per frame. Not part of the tests. Build
# with -DQV_BUILD_BENCH=ON (target bench_live_capture), then:
#   flock /tmp/bench.lock taskset -c 13,14 bench/live/capture.sh [build folder, default build]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${1:-$root/build}"
xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bench/live/bench_live_capture" "${FRAMES:-120}" "${ROUNDS:-5}"
