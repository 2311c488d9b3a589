#!/bin/sh
# The page's benchmarks (undo and redo through the document editor, the P3 → sRGB conversion of a
# 1080p frame), with the page's own node_modules. Not part of the tests.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../../ui"
exec npx vitest bench --run --config "$here/vitest.config.ts" "$@"
