#!/bin/sh
# Fuzzes the parsers of outside input (the JSON text reader, record reading from text, every
# effect's parameter record through its registry row, the image decoders, the BMP, TGA, PNM and
# HDR decoders with stb built in, the ICC conversion, the asset header readers, the project
# archive reader, the .cube parser, the OSC parser, the live frame body and the raw video frame
# readers) under
# AddressSanitizer and UndefinedBehaviorSanitizer, each target for the given number of seconds
# (default 600). The test command runs every target once over its seeds (-runs=0).
# Run it by hand:
#   fuzz/run.sh                   ten minutes per target
#   fuzz/run.sh 60                a quick pass
#   fuzz/run.sh 300 image_decode  the named targets only
# QV_FUZZ_BUILD_DIR chooses the build folder (default build-fuzz).
set -eu
fuzz_root=$(cd "$(dirname "$0")/.." && pwd)
. "$fuzz_root/fuzz/common.sh"
seconds=${1:-600}
[ $# -gt 0 ] && shift
targets=${*:-$fuzz_targets}
build=${QV_FUZZ_BUILD_DIR:-$fuzz_root/build-fuzz}

QV_FUZZ_JOBS=${QV_FUZZ_JOBS:-3} fuzz_prepare "$build" $targets
status=0
for target in $targets; do
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  echo "== $target for $seconds s"
  fuzz_run "$build" "$target" -max_total_time="$seconds" -print_final_stats=1 "$corpus" || status=1
done
exit $status
