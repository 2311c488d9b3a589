#!/bin/sh
# The outputs' figures: the live performance clock at 60 a second for 10 s (600 ± 3 pulses,
# interval p99 ≤ 20 ms), paired in each run with a plain sleep_until loop of the same period;
# five runs, pinned, one after the other; then the camera's picture scaling (float against
# fixed point, one core), the camera's tick jitter, Canvas Output at 1080p through the real commands,
# and its telemetry through the real window in the editor for 30 s. Not part of the tests.
# QV_BENCH_BUILD_DIR chooses the build folder (default build-bench).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QV_BENCH_BUILD_DIR:-$root/build-bench}
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON
cmake -S "$root" -B "$build" -DQV_BUILD_BENCH=ON >/dev/null
ninja -C "$build" -j3 bench_live_clock bench_camera_scale bench_camera_tick qv-invoke quorvane </dev/null
for run in 1 2 3 4 5; do
  flock /tmp/bench.lock taskset -c 13,14 "$build/bench/outputs/bench_live_clock"
done
flock /tmp/bench.lock taskset -c 13 "$build/bench/outputs/bench_camera_scale"
flock /tmp/bench.lock taskset -c 13,14 "$build/bench/outputs/bench_camera_tick"
flock /tmp/bench.lock taskset -c 13,14 python3 "$root/bench/outputs/canvas_output.py" "$build/tools/qv_invoke/qv-invoke"
flock /tmp/bench.lock taskset -c 2-14 "$root/bench/outputs/canvas_output_window.sh" "$build/src/quorvane"
