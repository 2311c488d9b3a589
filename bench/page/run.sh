#!/bin/sh
# The page's benchmarks (undo and redo through the document editor), with the page's own
# node_modules. Not part of the tests.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../../ui"
exec npx vitest bench --run --config "$here/vitest.config.ts" "$@"
