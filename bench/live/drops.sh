#!/usr/bin/env bash
# Live frames recorded off the screen: the editor test e2e.live_drops for 60 s at 60 frames a
# second, x11grab at 120, against the bound: drops <= 1 %, none out of order. Not part of the
# tests; run on a quiet machine from a configured build:
#   flock /tmp/bench.lock taskset -c 2-14 bench/live/drops.sh [build folder, default build]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${1:-$root/build}"
QV_LIVE_DROP_SECONDS="${QV_LIVE_DROP_SECONDS:-60}" QV_LIVE_DROP_MAX_PERCENT=1 \
  dbus-run-session -- "$root/tests/e2e/live_drops_test.sh" "$build/src/quorvane" "$build/artefacts"
