#!/bin/sh
# Builds the effect benchmarks (Release) and runs them, five repetitions each, medians and their
# ratios at the end:
# - the per-pixel glitch members' CPU walk (all threads, GPU off, 3840 x 2160) against a plain copy
#   of the same bytes;
# - Floyd-Steinberg to two colours, an ordered dither and the halftone screen on a 3840 x 2160
#   picture against ImageMagick's `convert -dither FloydSteinberg -colors 2`, G'MIC's `colormap 2`
#   with a Floyd-Steinberg `index` and `halftone` on the same file (each tool's plain decode and
#   encode taken out), and the ordered dither with each threshold matrix against a plain copy.
#   Needs convert (imagemagick) and gmic; QUORVANE_DISABLE_GPU=1 measures its CPU lanes;
# - the filter family at 3840 x 2160 (Gaussian sigma 5, a 3x3 sharpen, the anisotropic Kuwahara) on
#   the CPU walk and the resident walk against libvips' gaussblur and conv in the same process and
#   G'MIC's kuwahara (its plain decode and encode taken out), then how many bytes of our Gaussian,
#   box blur and 3x3 sharpen differ from vips' gaussblur, convsep and conv on the same picture;
# - the pixel sort of a 3840 x 2160 picture by brightness (spans of 960 over half the image) on
#   the CPU core and on the GPU sort lanes against std::sort of the same spans' keys and a copy;
#   the GPU trace lane on a 192 x 108 picture ("perlin" and "karman") against the CPU field lane
#   and std::sort of the keys of that lane's paths.
# - FFT EQ's 2-D transform (three planes of its 4K grid) on the CPU against FFTW's FFTW_MEASURE
#   plan of the same size in the same process.
# - every temporal effect at 3840 x 2160 frame after frame with its 16-frame history ring full
#   against the same effect on its first frame (no history): the CPU walk with the GPU off, then
#   the two GPU-only members (temporal data mosh, temporal motion trails) with the GPU on.
# - the particle raster's sand at 1920 x 1080 through its CPU entry on the device against the
#   same upload and read back with no pass between, and a plain copy (report only).
# - bloom and glow at radius 150 px on 3840 x 2160 on the CPU walk (GPU off) against libvips'
#   gaussblur of sigma 50 plus one add in the same process; then, GPU on, bloom at 1920 x 1080 on
#   the resident walk against its CPU twin in the same run (report only).
# - translate (bilinear and nearest, turned and scaled), a turned crop and resolution (half size
#   by Lanczos-3 and triangle, double by nearest) at 1920 x 1080 and 3840 x 2160 on the CPU
#   against vips_affine and vips_resize with the same kernels in the same process.
# - the distortion family's bulge (the gate) and swirl at 1920 x 1080 and 3840 x 2160 on the CPU
#   walk with the GPU off, map worked out per pixel, against OpenCV's cv::remap in the same process
#   with the same map precomputed (bilinear, edges repeated).
# - reaction-diffusion on a 768 x 768 grid, 1000 steps on the CPU from the seed and resumed from
#   its 1000-step checkpoint to 1200, and 1000 steps on the device in the same run (report only).
# Not part of the test command. QV_BENCH_BUILD_DIR chooses the build folder (default build-bench).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QV_BENCH_BUILD_DIR:-$root/build-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON
ninja -C "$build" -j3 qv_bench_per_pixel qv_bench_print qv_bench_filter qv_bench_pixel_sort qv_bench_fft qv_bench_temporal qv_bench_particle \
  qv_bench_optics qv_bench_geometry qv_bench_distortion qv_bench_reaction
QUORVANE_DISABLE_GPU=1 "$build/bench/effects/qv_bench_per_pixel" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true "$@"
"$build/bench/effects/qv_bench_print" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
"$build/bench/effects/qv_bench_filter" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
"$build/bench/effects/qv_bench_pixel_sort" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
"$build/bench/effects/qv_bench_fft" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
QUORVANE_DISABLE_GPU=1 "$build/bench/effects/qv_bench_temporal" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_filter='-temporal_(data_mosh|motion_trails)' "$@"
"$build/bench/effects/qv_bench_temporal" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_filter='temporal_(data_mosh|motion_trails)' "$@"
"$build/bench/effects/qv_bench_particle" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
QUORVANE_DISABLE_GPU=1 "$build/bench/effects/qv_bench_optics" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_filter='-BloomHd' "$@"
"$build/bench/effects/qv_bench_optics" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_filter='BloomHd' "$@"
QUORVANE_DISABLE_GPU=1 "$build/bench/effects/qv_bench_geometry" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true "$@"
"$build/bench/effects/qv_bench_distortion" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
"$build/bench/effects/qv_bench_reaction" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
