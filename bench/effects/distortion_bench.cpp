// The distortion family on the CPU walk (GPU off, all threads) against OpenCV's cv::remap in the
// same process: remap is given the same inverse map precomputed as two float planes (bilinear,
// edges repeated), while ours works its map out at every pixel. Bulge is the gate member (a
// radial map without trigonometry); swirl is reported beside it. 1920 x 1080 and 3840 x 2160;
// run with --benchmark_repetitions=5, ratios of medians at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>

#include "../median_reporter.hpp"
#include "effects/distortion/distortion.hpp"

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
}
