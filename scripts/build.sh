#!/usr/bin/env bash
# Configures and builds into build/ (or $QV_BUILD_DIR). Extra arguments go to CMake.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QV_BUILD_DIR:-$here/build}"
# Paths relative to the working folder in ccache's keys: clones and worktrees at the same folder
# depth reuse each other's objects.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-/}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
cmake -S "$here" -B "$build" -G Ninja "$@" >/dev/null
ninja -C "$build"
