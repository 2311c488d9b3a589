#!/bin/sh
# Fuzzes the parsers of outside input (the JSON text reader, record reading from text, every
# effect's parameter record through its registry row, the image decoders, the BMP, TGA, PNM and
# HDR decoders with stb built in, the ICC conversion, the asset header readers, the project
# archive reader and the .cube parser) under
# AddressSanitizer and UndefinedBehaviorSanitizer, each target for the given number of seconds
# (default 600).
# Not part of CI; run it by hand:
#   fuzz/run.sh                   ten minutes per target
#   fuzz/run.sh 60                a quick pass
#   fuzz/run.sh 300 image_decode  the named targets only
# QV_FUZZ_BUILD_DIR chooses the build folder (default build-fuzz).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
[ $# -gt 0 ] && shift
targets=${*:-json_text json_records effect_records image_decode stb_decode icc_convert asset_header project_archive cube_parse}
build=${QV_FUZZ_BUILD_DIR:-$root/build-fuzz}

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_BUILD_FUZZ=ON -DQV_BUILD_TESTS=OFF
ninja -C "$build" -j3 qv_fuzz_make_seeds $(for t in $targets; do printf 'qv_fuzz_%s ' "$t"; done)
# Image seeds are written fresh by the fixtures' encoders; the JSON ones are in fuzz/seeds.
"$build/fuzz/qv_fuzz_make_seeds" "$build/fuzz-seeds"
# The records' targets write seeds of their own: every effect record's keys, every other record's
# defaults; the committed fixture seeds join them.
for target in json_records effect_records project_archive; do
  case " $targets " in *" $target "*)
    mkdir -p "$build/fuzz-seeds/$target"
    QUORVANE_FUZZ_SEEDS="$build/fuzz-seeds/$target" "$build/fuzz/qv_fuzz_$target" ;;
  esac
done

export UBSAN_OPTIONS=print_stacktrace=1
status=0
for target in $targets; do
  corpus="$build/fuzz-corpus/$target"
  seeds="$build/fuzz-seeds/$target"
  [ -d "$root/fuzz/seeds/$target" ] && { mkdir -p "$seeds"; cp "$root/fuzz/seeds/$target"/* "$seeds"/; }
  mkdir -p "$corpus"
  echo "== $target for $seconds s"
  "$build/fuzz/qv_fuzz_$target" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/crash-$target-" "$corpus" "$seeds" || status=1
done
exit $status
