#!/bin/sh
# Builds the ipc: benchmark (Release) and runs it in the real shell and page under a virtual
# display and its own session bus (so no running editor takes the single-instance name):
# 1,000 small commands and a 32 MiB raw answer against the same requests to a loopback HTTP
# server in the same web view; medians of 7 runs and the ratios ipc/http. Not part of the tests.
# QV_BENCH_BUILD_DIR chooses the build folder (default build-bench).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QV_BENCH_BUILD_DIR:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON -DQV_BUILD_TESTS=OFF
ninja -C "$build" -j4 qv_bench_ipc

# WebKit's sandbox cannot start as root in a container.
if [ "$(id -u)" = 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
exec timeout 600 dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1200x24" "$build/bench/ipc/qv_bench_ipc" "$@"
