#!/bin/sh
# Fuzzes the JSON text reader and record reading from text under AddressSanitizer and
# UndefinedBehaviorSanitizer, each target for the given number of seconds (default 600).
# Not part of CI; run it by hand:
#   fuzz/run.sh        ten minutes per target
#   fuzz/run.sh 60     a quick pass
# QV_FUZZ_BUILD_DIR chooses the build folder (default build-fuzz).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
build=${QV_FUZZ_BUILD_DIR:-$root/build-fuzz}

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_BUILD_FUZZ=ON -DQV_BUILD_TESTS=OFF
ninja -C "$build" -j4 qv_fuzz_json_text qv_fuzz_json_records

export UBSAN_OPTIONS=print_stacktrace=1
status=0
for target in json_text json_records; do
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  echo "== $target for $seconds s"
  "$build/fuzz/qv_fuzz_$target" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/crash-$target-" "$corpus" "$root/fuzz/seeds/$target" || status=1
done
exit $status
