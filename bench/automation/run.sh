#!/usr/bin/env bash
# `connection_status` over a new connection each time against nginx serving a fixed JSON answer
# on loopback, the same client for both, in alternating blocks of one run. Needs nginx
# (Debian's nginx-light). Not part of the tests.
#   bench/automation/run.sh <qv-invoke executable> [requests, default 2000]
# Run it on the benchmark cores: flock /tmp/bench.lock taskset -c 13,14 bench/automation/run.sh …
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec python3 "$here/connection_status.py" "$@"
