#!/usr/bin/env bash
# Live input: an OSC packet to the poll answer that carries it, at the page's polling rate
# while mappings are active, against liblo's oscdump receiving the same packets; then a click
# into a private PulseAudio's null sink to the frame event that carries its onset, with the
# capture worker's CPU. Not part of the tests. Build with -DQV_BUILD_BENCH=ON, then on the
# benchmark cores:
#   flock /tmp/bench.lock taskset -c 13,14 bench/live_input/run.sh [build folder, default build]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${1:-$root/build}"
"$build/bench/live_input/bench_osc_latency"

pulse_dir=$(mktemp -d /tmp/qv-bench-pulse-XXXXXX)
trap 'kill "$pulse_pid" 2>/dev/null; wait "$pulse_pid" 2>/dev/null; rm -rf "$pulse_dir"' EXIT
cat > "$pulse_dir/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$pulse_dir/native
load-module module-null-sink sink_name=qvsink
set-default-sink qvsink
PA
XDG_RUNTIME_DIR="$pulse_dir" HOME="$pulse_dir" pulseaudio -n -F "$pulse_dir/default.pa" --daemonize=no \
  --exit-idle-time=-1 --disable-shm=yes --log-level=error &
pulse_pid=$!
export PULSE_SERVER="unix:$pulse_dir/native"
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
"$build/bench/live_input/bench_click_onset"
