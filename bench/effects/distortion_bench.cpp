// The distortion family on the CPU walk (GPU off, all threads) against OpenCV's cv::remap in the
// same process: remap is given the same inverse map precomputed as two float planes (bilinear,
// edges repeated), while ours works its map out at every pixel. Bulge is the gate member (a
// radial map without trigonometry); swirl is reported beside it. 1920 x 1080 and 3840 x 2160;
// run with --benchmark_repetitions=5, ratios of medians at the end. Then FORM Displacement with the
// page's defaults at 1920 x 1080 (its frame before the GPU is ready) against its kernel run pixel
// by pixel on the same threads, which works its field out again at each of a pixel's four taps.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "../median_reporter.hpp"
#include "effects/displacement/texture_displacement.hpp"
#include "effects/distortion/distortion.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "gpu/per_pixel_cpu.hpp"

namespace qv {
namespace {

struct Size {
  const char* name;
  int w, h;
};
constexpr Size kSizes[] = {{"1080p", 1920, 1080}, {"4K", 3840, 2160}};

const Bytes& picture(const Size& s) {
  static std::map<int, Bytes> pictures;
  Bytes& p = pictures[s.w];
  if (p.empty()) {
    std::mt19937 rng(11);
    p.resize(std::size_t(s.w) * s.h * 4);
    for (auto& v : p) v = std::uint8_t(rng());
  }
  return p;
}

effects::DistortionParameters member(const char* type) {
  effects::DistortionParameters p;
  p.distortionType = type;
  p.bulgeStrength = 60;
  p.bulgeRadius = 0.7f;
  p.swirlAngle = 120;
  p.swirlRadius = 0.7f;
  return p;
}

void ours(benchmark::State& state, const char* type, Size s) {
  const Bytes& in = picture(s);
  const auto p = member(type);
  for (auto _ : state) {
    auto out = effects::run_distortion_effect(in, s.w, s.h, p);
    if (!out.ok()) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
}

// The same inverse map as the kernel's (centre, radius and strength resolved the same way),
// worked out once before timing.
void remap(benchmark::State& state, const char* type, Size s) {
  const Bytes& in = picture(s);
  const cv::Mat src(s.h, s.w, CV_8UC4, const_cast<std::uint8_t*>(in.data()));
  cv::Mat map_x(s.h, s.w, CV_32FC1), map_y(s.h, s.w, CV_32FC1), dst;
  const float cx = 0.5f * s.w, cy = 0.5f * s.h, hd = std::sqrt(float(s.w) * s.w + float(s.h) * s.h) / 2;
  const bool bulge = std::string(type) == "bulge";
  const float radius = hd * 0.7f;
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      const float dx = x - cx, dy = y - cy, d = std::sqrt(dx * dx + dy * dy);
      float sx = float(x), sy = float(y);
      if (d < radius && (bulge || d > 0)) {
        if (bulge) {
          const float n = d / radius, f = std::max(1 - 0.6f * (1 - n) * (1 - n), 0.05f);
          sx = cx + dx * f, sy = cy + dy * f;
        } else {
          const float a = 120 * 3.14159265f / 180 * (1 - d / radius);
          sx = cx + dx * std::cos(a) - dy * std::sin(a), sy = cy + dx * std::sin(a) + dy * std::cos(a);
        }
      }
      map_x.at<float>(y, x) = sx;
      map_y.at<float>(y, x) = sy;
    }
  for (auto _ : state) {
    cv::remap(src, dst, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(dst.data);
  }
}

// The page's FORM Displacement: a curl FORM field advected three steps, gradient mode, 5 %.
effects::TextureDisplacementParameters form() {
  effects::TextureDisplacementParameters p;
  p.mapSource = "form";
  return p;
}

void form_ours(benchmark::State& state) {
  const Size s = kSizes[0];
  const Bytes& in = picture(s);
  for (auto _ : state) {
    auto out = effects::texture_displacement_pixels(in, s.w, s.h, form(), std::nullopt);
    if (!out.ok()) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
}

void form_pixel_by_pixel(benchmark::State& state) {
  const Size s = kSizes[0];
  const Bytes& in = picture(s);
  const auto options = effects::resolve_texture_displacement_options(form());
  const auto block = effects::resolve_texture_displacement_params(form(), *options, s.w, s.h);
  const auto* words = reinterpret_cast<const std::uint32_t*>(in.data());
  std::vector<std::uint32_t> out(std::size_t(s.w) * s.h);
  for (auto _ : state) {
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, s.h), [&](const tbb::blocked_range<std::uint32_t>& r) {
      for (std::uint32_t y = r.begin(); y < r.end(); ++y)
        for (std::uint32_t x = 0; x < std::uint32_t(s.w); ++x) {
          const std::size_t i = std::size_t(y) * s.w + x;
          out[i] = gpu::cpu::pack_rgba(gpu::cpu::texture_displacement(
              block, {words, x, y, std::uint32_t(s.w), std::uint32_t(s.h)}, gpu::cpu::unpack_rgba(words[i])));
        }
    });
    benchmark::DoNotOptimize(out.data());
  }
}

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  // The CPU figure runs the CPU walk: no device is opened.
  setenv("QUORVANE_DISABLE_GPU", "1", 1);
  for (const char* type : {"bulge", "swirl"})
    for (const auto& s : qv::kSizes) {
      const std::string tail = std::string("_") + type + "_" + s.name;
      benchmark::RegisterBenchmark(("remap" + tail).c_str(), qv::remap, type, s)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("ours" + tail).c_str(), qv::ours, type, s)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  benchmark::RegisterBenchmark("form_pixel_by_pixel_1080p", qv::form_pixel_by_pixel)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("form_ours_1080p", qv::form_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  qv::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nCPU walk against cv::remap with a precomputed map (gate: bulge at most 3x, target 1.5x):\n");
  for (const char* type : {"bulge", "swirl"})
    for (const auto& s : qv::kSizes) {
      const std::string tail = std::string("_") + type + "_" + s.name;
      const double peer = reporter.medians["remap" + tail], us = reporter.medians["ours" + tail];
      if (peer > 0 && us > 0) std::printf("  %-6s %-6s %6.2fx\n", type, s.name, us / peer);
    }
  const double pixel_by_pixel = reporter.medians["form_pixel_by_pixel_1080p"], form = reporter.medians["form_ours_1080p"];
  if (pixel_by_pixel > 0 && form > 0)
    std::printf("FORM Displacement 1080p against its kernel pixel by pixel: %.3fx (%.0f ms, %.1f ns a pixel)\n",
                form / pixel_by_pixel, form, form * 1e6 / (1920.0 * 1080.0));
}
