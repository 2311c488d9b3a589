// The pixel sort of a 3840 x 2160 picture by brightness, with spans of 960 pixels covering half
// of it (each row alternates 960 bright pixels that pass the threshold with 960 dark ones that do
// not), against the floor the sort cannot go below: a plain std::sort of the same spans' keys per
// row on all threads; and against a plain copy. The CPU core sorts on all threads with the GPU
// sort lanes off; the GPU lanes (the segmented sort, and phase 2's key-value sort) run on the
// shared device (lavapipe without a GPU). The path antialias is off: this measures the sort.
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../median_reporter.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"

namespace qv {
namespace {

constexpr std::uint32_t kW = 3840, kH = 2160, kSpan = 960;

const Bytes& picture() {
  static const Bytes px = [] {
    std::mt19937 rng(7);
    Bytes p(std::size_t(kW) * kH * 4);
    for (std::size_t i = 0; i < std::size_t(kW) * kH; ++i) {
      const bool bright = (i % kW) / kSpan % 2 == 0;
      for (int c = 0; c < 3; ++c) p[i * 4 + c] = std::uint8_t(bright ? 128 + rng() % 128 : rng() % 128);
      p[i * 4 + 3] = 255;
    }
    return p;
  }();
  return px;
}

void copy_floor(benchmark::State& state) {
  const Bytes& in = picture();
  Bytes out(in.size());
  for (auto _ : state)
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, kH, 16), [&](auto r) {
      std::memcpy(&out[std::size_t(r.begin()) * kW * 4], &in[std::size_t(r.begin()) * kW * 4],
                  std::size_t(r.end() - r.begin()) * kW * 4);
    });
  benchmark::DoNotOptimize(out.data());
}

// The keys of the bright spans, sorted per row with std::sort on all threads.
void sort_floor(benchmark::State& state) {
  const Bytes& in = picture();
  std::vector<std::int32_t> keys(std::size_t(kW) * kH / 2);
  for (auto _ : state)
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, kH), [&](auto r) {
      for (std::uint32_t y = r.begin(); y < r.end(); ++y)
        for (std::uint32_t s = 0; s < kW / kSpan / 2; ++s) {
          std::int32_t* k = &keys[(std::size_t(y) * kW / 2) + s * kSpan];
          const std::uint8_t* p = &in[(std::size_t(y) * kW + 2 * s * kSpan) * 4];
          for (std::uint32_t i = 0; i < kSpan; ++i) k[i] = std::max({p[i * 4], p[i * 4 + 1], p[i * 4 + 2]});
          std::sort(k, k + kSpan);
        }
    });
  benchmark::DoNotOptimize(keys.data());
}

void pixel_sort(benchmark::State& state, const char* lane) {
  const std::string l(lane);
  l == "cpu" ? setenv("SKELVARIN_DISABLE_GPU_SORT", "1", 1) : unsetenv("SKELVARIN_DISABLE_GPU_SORT");
  l == "phase2" ? setenv("SKELVARIN_ENABLE_GPU_ITERATIVE", "1", 1) : unsetenv("SKELVARIN_ENABLE_GPU_ITERATIVE");
  const json::Value parameters =
      json::parse(R"({"pathMode":"linear","intervalMode":"threshold","trigger":"brightness","sortBy":"brightness",)"
                  R"("target":"inclusive","thresholdLower":50,"thresholdUpper":100,"maxLength":100,)"
                  R"("quantity":100,"pathAntialias":0})")
          .value();
  for (auto _ : state) {
    auto out = dispatch_effect_cpu(CpuEffectCall{
        .effect_type = "pixel_sort", .pixels = picture(), .width = kW, .height = kH, .parameters = parameters});
    if (!out.ok()) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->pixels.data());
  }
}

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("copy_4K", qv::copy_floor)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("std_sort_spans_4K", qv::sort_floor)->Unit(benchmark::kMillisecond)->UseRealTime();
  for (const char* lane : {"cpu", "segmented", "phase2"})
    benchmark::RegisterBenchmark((std::string("pixel_sort_") + lane + "_4K").c_str(), qv::pixel_sort, lane)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  qv::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double sort_floor = reporter.medians["std_sort_spans_4K"], copy = reporter.medians["copy_4K"];
  if (sort_floor <= 0 || copy <= 0) return 0;
  std::printf(
      "\n3840x2160 by brightness, spans of 960 over half the image (goal for the CPU core: at most 1.5x "
      "the sort):\n");
  for (const char* lane : {"cpu", "segmented", "phase2"})
    if (const auto it = reporter.medians.find(std::string("pixel_sort_") + lane + "_4K"); it != reporter.medians.end())
      std::printf("  %-10s %6.2fx the std::sort floor, %6.2fx a plain copy\n", lane, it->second / sort_floor,
                  it->second / copy);
}
