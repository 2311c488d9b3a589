// Translate, crop and resolution on the CPU (all threads) at 1920 x 1080 and 3840 x 2160 against
// libvips in the same process with the same kernel: vips_affine with its bilinear and nearest
// interpolators onto a canvas of the input's size, vips_resize with its Lanczos-3, linear and
// nearest kernels. Ratios of the medians at the end.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "../median_reporter.hpp"
#include "../vips_run.hpp"
#include "effects/transform/crop.hpp"
#include "effects/transform/resolution.hpp"
#include "effects/transform/translate.hpp"

namespace qv {
namespace {

// Turn and scale are shared by the effect and the vips side, so changing either here keeps the two
// doing the same geometry. The crop takes the turn but sets its own scale.
constexpr double kTurn = 10;  // degrees
constexpr double kScale = 1.1;

Bytes picture(std::uint32_t w, std::uint32_t h) {
  // Widening before the multiplication keeps the byte count in size_t.
  Bytes b(std::size_t(w) * h * 4);
  // A fixed multiplicative hash of the index, cut to its low eight bits after the shift: bytes 0,
  // 1 and 2 come out as 0, 187 and 119. With no random state, both sides of a ratio read identical
  // pixels.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t((i * 2654435761u) >> 13);
  return b;
}

std::uint32_t width_of(const benchmark::State& s) { return std::uint32_t(s.range(0)); }
// Multiplying before dividing keeps 16:9 exact in integers: 1920 gives 1080 and 3840 gives 2160.
std::uint32_t height_of(const benchmark::State& s) { return std::uint32_t(s.range(0)) * 9 / 16; }

template <class Run>
void ours(benchmark::State& state, Run&& run) {
  // The picture is built ahead of the loop, so its cost stays out of the timing. The callable
  // reports only success, and a failure ends the benchmark with an error instead of a time.
  const std::uint32_t w = width_of(state), h = height_of(state);
  const Bytes px = picture(w, h);
  for (auto _ : state) {
    auto out = run(px, w, h);
    if (!out) return state.SkipWithError("the effect failed");
    benchmark::DoNotOptimize(out);
  }
}

effects::TranslateParameters turned(const char* interpolation) {
  effects::TranslateParameters p;
  p.transform.rotate = float(kTurn);
  p.transform.scale = {float(kScale), float(kScale)};
  // Clamping matches the extend mode given to vips_affine, so both sides fill the uncovered
  // corners from the edge pixels.
  p.boundary = "clamp";
  p.interpolation = interpolation;
  return p;
}

void BM_TranslateBilinear(benchmark::State& s) {
  const auto p = turned("bilinear");
  ours(s, [&](const Bytes& px, std::uint32_t w, std::uint32_t h) {
    return effects::translate_image_cpu(px, w, h, w, h, p).ok();
  });
}
void BM_TranslateNearest(benchmark::State& s) {
  const auto p = turned("nearest");
  ours(s, [&](const Bytes& px, std::uint32_t w, std::uint32_t h) {
    return effects::translate_image_cpu(px, w, h, w, h, p).ok();
  });
}
// A turned window of 0.7 of each side: the crop's own bilinear sampling.
void BM_CropTurned(benchmark::State& s) {
  effects::CropParameters p;
  p.transform.rotate = float(kTurn);
  p.transform.scale = {0.7f, 0.7f};
  ours(s, [&](const Bytes& px, std::uint32_t w, std::uint32_t h) { return effects::apply_crop_effect(px, w, h, p).ok(); });
}
void resolution(benchmark::State& s, float factor, const char* filter) {
  effects::ResolutionParameters p;
  // The field is given a factor here, 0.5 for half size, not 50.
  p.percentage = factor, p.filter = filter;
  ours(s, [&](const Bytes& px, std::uint32_t w, std::uint32_t h) {
    return effects::resize_to_resolution(px, w, h, w, h, p, 1).ok();
  });
}
void BM_ResolutionHalfLanczos(benchmark::State& s) { resolution(s, 0.5f, "lanczos3"); }
void BM_ResolutionHalfTriangle(benchmark::State& s) { resolution(s, 0.5f, "triangle"); }
void BM_ResolutionDoubleNearest(benchmark::State& s) { resolution(s, 2.0f, "nearest"); }

// vips at the benchmark's size; the operation also takes that size.
template <class Operation>
void vips_run(benchmark::State& state, Operation&& operation) {
  const std::uint32_t w = width_of(state), h = height_of(state);
  Bytes px = picture(w, h);
  // Adapts the four-argument operation to the two-argument callback that the shared vips runner
  // takes.
  bench::vips_to_bytes(state, px, w, h, [&](VipsImage* in, VipsImage** out) { return operation(in, out, w, h); });
}

// The same turn and scale about the centre, onto the input's area, edges extended.
void vips_affine_run(benchmark::State& s, const char* interpolator) {
  // Made once and reused by each run of the operation; this function owns the reference and drops
  // it after the last run.
  VipsInterpolate* interpolate = vips_interpolate_new(interpolator);
  // Both matrix terms already carry the scale: for 10 degrees and 1.1, c is about 1.083 and sn
  // about 0.191.
  const double a = kTurn * std::numbers::pi / 180, c = std::cos(a) * kScale, sn = std::sin(a) * kScale;
  vips_run(s, [&](VipsImage* in, VipsImage** out, std::uint32_t w, std::uint32_t h) {
    const double cx = w / 2.0, cy = h / 2.0;
    // Left, top, width and height of the output. Without this area vips would grow the result to
    // the bounding box of the turned picture and do more work than the effect.
    VipsArrayInt* area = vips_array_int_newv(4, 0, 0, int(w), int(h));
    // The matrix turns about the origin, so the offsets move the centre back onto itself. At 1920
    // x 1080 the centre (960, 540) lands on about (936.8, 768.3), which gives offsets of about
    // 23.2 and -228.3.
    const int rc = vips_affine(in, out, c, -sn, sn, c, "interpolate", interpolate, "oarea", area, "odx",
                               cx - (c * cx - sn * cy), "ody", cy - (sn * cx + c * cy), "extend", VIPS_EXTEND_COPY,
                               nullptr);
    // The return code is kept first so that the array is released on failure as well as on
    // success.
    vips_area_unref(VIPS_AREA(area));
    return rc;
  });
  g_object_unref(interpolate);
}
void BM_VipsAffineBilinear(benchmark::State& s) { vips_affine_run(s, "bilinear"); }
void BM_VipsAffineNearest(benchmark::State& s) { vips_affine_run(s, "nearest"); }
void vips_resize_run(benchmark::State& s, double factor, VipsKernel kernel) {
  vips_run(s, [&](VipsImage* in, VipsImage** out, std::uint32_t, std::uint32_t) {
    return vips_resize(in, out, factor, "kernel", kernel, nullptr);
  });
}
void BM_VipsResizeHalfLanczos(benchmark::State& s) { vips_resize_run(s, 0.5, VIPS_KERNEL_LANCZOS3); }
void BM_VipsResizeHalfLinear(benchmark::State& s) { vips_resize_run(s, 0.5, VIPS_KERNEL_LINEAR); }
void BM_VipsResizeDoubleNearest(benchmark::State& s) { vips_resize_run(s, 2.0, VIPS_KERNEL_NEAREST); }

// The argument is the width; the height follows from it. Wall time is used because work done on
// other threads would not show in the main thread's CPU time.
#define QV_GEOMETRY_BENCH(f) BENCHMARK(f)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond)->UseRealTime()
QV_GEOMETRY_BENCH(BM_TranslateBilinear);
QV_GEOMETRY_BENCH(BM_VipsAffineBilinear);
QV_GEOMETRY_BENCH(BM_TranslateNearest);
QV_GEOMETRY_BENCH(BM_VipsAffineNearest);
QV_GEOMETRY_BENCH(BM_CropTurned);
QV_GEOMETRY_BENCH(BM_ResolutionHalfLanczos);
QV_GEOMETRY_BENCH(BM_VipsResizeHalfLanczos);
QV_GEOMETRY_BENCH(BM_ResolutionHalfTriangle);
QV_GEOMETRY_BENCH(BM_VipsResizeHalfLinear);
QV_GEOMETRY_BENCH(BM_ResolutionDoubleNearest);
QV_GEOMETRY_BENCH(BM_VipsResizeDoubleNearest);

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) {
    std::fprintf(stderr, "vips did not start: %s\n", vips_error_buffer());
    return 1;
  }
  // With the operation cache on, vips could answer a repeated identical call from memory instead
  // of computing it again.
  vips_cache_set_max(0);
  std::printf("RGBA, 8 bits a channel; vips on %d threads\n", vips_concurrency_get());
  benchmark::Initialize(&argc, argv);
  qv::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& m = reporter.medians;
  std::printf("\nratios of median times (lower is better for the first named; target 2):\n");
  for (const char* size : {"1920", "3840"}) {
    auto ratio = [&](const char* what, std::string a, std::string b) {
      // The names are taken by value because the size is appended to them, as in
      // BM_CropTurned/1920.
      a += std::string("/") + size, b += std::string("/") + size;
      // A benchmark left out by a filter has no median, so its line is skipped; testing with count
      // first also keeps the lookup from inserting an empty entry. Medians of 12 and 8 would print
      // 1.500.
      if (m.count(a) && m.count(b) && m[b] > 0) std::printf("%-52s %s %8.3f\n", what, size, m[a] / m[b]);
    };
    ratio("translate bilinear / vips_affine bilinear", "BM_TranslateBilinear", "BM_VipsAffineBilinear");
    ratio("translate nearest / vips_affine nearest", "BM_TranslateNearest", "BM_VipsAffineNearest");
    // The crop has no vips twin. Its window covers about 0.49 of the frame (0.7 x 0.7) while the
    // peer fills the whole frame, so this ratio is not a cost per pixel.
    ratio("crop 0.7 turned / vips_affine bilinear (full size)", "BM_CropTurned", "BM_VipsAffineBilinear");
    ratio("resolution 0.5 lanczos3 / vips_resize lanczos3", "BM_ResolutionHalfLanczos", "BM_VipsResizeHalfLanczos");
    ratio("resolution 0.5 triangle / vips_resize linear", "BM_ResolutionHalfTriangle", "BM_VipsResizeHalfLinear");
    ratio("resolution 2 nearest / vips_resize nearest", "BM_ResolutionDoubleNearest", "BM_VipsResizeDoubleNearest");
  }
  benchmark::Shutdown();
  vips_shutdown();
  return 0;
}
