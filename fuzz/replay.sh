#!/bin/sh
# Replays one fuzz target built by fuzz/replay_main.cpp over its seeds: those the target writes
# itself, then the committed ones.
#   fuzz/replay.sh <program> <committed seeds folder> <scratch seeds folder>
set -eu
program=$1 committed=$2 seeds=$3
rm -rf "$seeds"
mkdir -p "$seeds"
QUORVANE_FUZZ_SEEDS="$seeds" "$program"
if [ -d "$committed" ]; then cp "$committed"/* "$seeds"/; fi
exec "$program" "$seeds"
