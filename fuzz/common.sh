# Shared by fuzz/run.sh and the test command (sourced, POSIX sh, with fuzz_root set to the
# repository): the clang build of the fuzz targets with their seed corpora, and one target's
# libFuzzer run.
#   fuzz_targets            every target, the default set
#   fuzz_alone_targets      those that link no engine: the test command builds these with clang,
#                           and replays the others' seeds in the main build (tests/fuzz)
#   fuzz_prepare <build> <targets...>
#                           configures <build> with clang, builds the targets and writes each
#                           target's seeds into <build>/fuzz-seeds/<target>; QV_FUZZ_OPT sets
#                           the optimisation (-O1 unless given)
#   fuzz_run <build> <target> <libFuzzer arguments...>
#                           runs the target over its seeds with the limits every run uses
: "${fuzz_root:?fuzz_root must name the repository}"
fuzz_alone_targets="json_text image_decode stb_decode icc_convert asset_header cube_parse http_request osc_parse native_present video_frames gltf_model bridge_lines svg_outline"
fuzz_targets="$fuzz_alone_targets json_records effect_records project_archive"

fuzz_prepare() {
  fuzz_build=$1
  shift
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-/}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  # -O1 with line tables, the usual sanitizer build: the instrumented code compiles in two thirds
  # of the time of -O2. A replay of the seeds alone runs quickly enough at -O0, which compiles in
  # about half the time of -O1.
  fuzz_flags="${QV_FUZZ_OPT:--O1} -g1"
  cmake -S "$fuzz_root" -B "$fuzz_build" -G Ninja \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$fuzz_flags" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$fuzz_flags" \
    -DQV_BUILD_FUZZ=ON -DQV_BUILD_TESTS=OFF >/dev/null
  ninja -C "$fuzz_build" ${QV_FUZZ_JOBS:+-j"$QV_FUZZ_JOBS"} qv_fuzz_make_seeds $(for t in "$@"; do printf 'qv_fuzz_%s ' "$t"; done)
  # Image seeds are written fresh by the fixtures' encoders; the JSON ones are in fuzz/seeds.
  "$fuzz_build/fuzz/qv_fuzz_make_seeds" "$fuzz_build/fuzz-seeds"
  for fuzz_target in "$@"; do
    fuzz_seeds="$fuzz_build/fuzz-seeds/$fuzz_target"
    mkdir -p "$fuzz_seeds"
    # The records' targets write seeds of their own: every effect record's keys, every other
    # record's defaults; the committed fixture seeds join them.
    case $fuzz_target in json_records | effect_records | project_archive)
      QUORVANE_FUZZ_SEEDS="$fuzz_seeds" "$fuzz_build/fuzz/qv_fuzz_$fuzz_target" ;;
    esac
    if [ -d "$fuzz_root/fuzz/seeds/$fuzz_target" ]; then cp "$fuzz_root/fuzz/seeds/$fuzz_target"/* "$fuzz_seeds"/; fi
  done
}

fuzz_run() {
  fuzz_build=$1 fuzz_target=$2
  shift 2
  UBSAN_OPTIONS=print_stacktrace=1 "$fuzz_build/fuzz/qv_fuzz_$fuzz_target" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$fuzz_build/crash-$fuzz_target-" "$@" "$fuzz_build/fuzz-seeds/$fuzz_target"
}
