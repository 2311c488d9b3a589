#!/bin/sh
# Builds the smart-mask benchmark and runs it: `smart_mask_generate` at the model's resolution
# (1024 x 1024, a designed model of eight 16-plane 3x3 convolutions) against the same model run
# directly by OpenCV's dnn module on the same input tensor, taken in turns in one process (the
# gate is 1.25x); then a prediction after a cached prepare on a 1920 x 1080 picture (target 50 ms).
# Not part of the test command. QV_BENCH_BUILD_DIR chooses the build folder (default build-bench).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QV_BENCH_BUILD_DIR:-$root/build-bench}
models=$(mktemp -d /tmp/qv-smart-mask-bench.XXXXXX)
trap 'rm -rf "$models"' EXIT

cmake -S "$root" -B "$build" -G Ninja -DQV_BUILD_BENCH=ON
ninja -C "$build" -j3 qv_bench_smart_mask
/usr/bin/python3 "$root/tools/smart_mask_models/make_models.py" "$models" --slow --layers 8 --matte-size 1024 1024 \
  --sam-size 1536 864
QV_SM_BENCH_MODELS="$models" "$build/bench/smart_mask/qv_bench_smart_mask" "$@"
