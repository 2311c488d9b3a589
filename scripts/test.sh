#!/usr/bin/env bash
# Builds everything and runs every test tier this machine supports: the C++ tests (with the
# real executable under Xvfb and a private D-Bus session) and the page's unit tests.
#   --sanitize   build into build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build"
flags=(-DQV_BUILD_TESTS=ON)
skip=()
if [ "${1:-}" = "--sanitize" ]; then
  build="$here/build-asan"
  # -O1 with line tables: the usual sanitizer build, much quicker to compile than -O2 -g.
  flags+=(-DQV_SANITIZE=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1")
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # Not the editor tests: the instrumented editor misses their waits for frames, and UBSan's vptr
  # check stops it inside the web engine's own teardown (a type it cannot see).
  skip=(-E '^e2e[.]')
fi

# Each phase ends with a line of its wall and CPU time (bench/ci/run.sh reads them).
phase() {  # name command...
  local name=$1 TIMEFORMAT
  shift
  TIMEFORMAT="== phase $name: %R s wall, %U s user, %S s system"
  time "$@"
}

phase set-up bash "$here/scripts/setup.sh"
phase build env QV_BUILD_DIR="$build" bash "$here/scripts/build.sh" "${flags[@]}"

page_tests() { (cd "$here/ui" && npm test --silent); }
phase page-tests page_tests

# The fuzz targets (clang, sanitizers) once over their seed corpora: it keeps them building and
# replays every seed. Unoptimised: a replay needs the instrumentation, not the speed. Those that
# read through the whole engine replay in CTest instead (tests/fuzz), built with the rest.
fuzz_root="$here"
QV_FUZZ_OPT=-O0
. "$here/fuzz/common.sh"
fuzz_replay() {
  for target in $fuzz_alone_targets; do
    echo "== fuzz target $target over its seeds"
    fuzz_run "$here/build-fuzz" "$target" -runs=0
  done
}
phase fuzz-build fuzz_prepare "$here/build-fuzz" $fuzz_alone_targets
phase fuzz-replay fuzz_replay

export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
# The set-up script installs lavapipe, so a missing Vulkan device fails the run here.
export QV_REQUIRE_GPU=1
# Every GPU buffer comes out filled with a pattern, so output a kernel leaves unwritten shows.
export QV_GPU_POISON_BUFFERS=1
# The test processes share one Vulkan pipeline cache in the build folder, not the user's, and one
# cache of the software driver's shaders: lavapipe keeps nothing in a pipeline cache, and a shader
# it has compiled once in this run is read back in every later process, editor tests included.
export QUORVANE_PIPELINE_CACHE="$build/pipeline-cache.bin"
export MESA_SHADER_CACHE_DIR="$build/mesa-shader-cache"
# One test more than cores: the editor and audio tests spend much of their time waiting on a
# window, a child process or a sound server, and a core left idle then is time lost. The timed
# tests run alone (RUN_SERIAL) whatever this says.
phase ctest dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1200x24" \
  ctest --test-dir "$build" --output-on-failure -j "$(($(nproc) + 1))" --timeout 300 "${skip[@]}"
