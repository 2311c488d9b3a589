// The pixel sort of a 3840 x 2160 picture by brightness, with spans of 960 pixels covering half
// of it (each row alternates 960 bright pixels that pass the threshold with 960 dark ones that do
// not), against the floor the sort cannot go below: a plain std::sort of the same spans' keys per
// row on all threads; and against a plain copy. The CPU core sorts on all threads with the GPU
// sort lanes off; the GPU lanes (the segmented sort, and phase 2's key-value sort) run on the
// shared device (lavapipe without a GPU). The path antialias is off: this measures the sort.
// The GPU trace lane (opt-in) builds a field mode's paths on the device in one invocation, so it
// runs on a 192 x 108 picture of noise, for the claiming walk ("perlin") and the evenly spaced
// streamlines ("karman"), against the CPU field lane on the same picture and against std::sort of
// the keys of the CPU lane's own paths on all threads.
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "../median_reporter.hpp"
#include "effects/pixel_sort/path_modes.hpp"
#include "effects/pixel_sort/pixel_sort_effect.hpp"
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

constexpr std::uint32_t kFieldW = 192, kFieldH = 108;

const Bytes& field_picture() {
  static const Bytes px = [] {
    std::mt19937 rng(11);
    Bytes p(std::size_t(kFieldW) * kFieldH * 4);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = i % 4 == 3 ? 255 : std::uint8_t(rng());
    return p;
  }();
  return px;
}

// Settings the trace lane takes: whole paths sorted by brightness.
std::string field_parameters(const char* mode) {
  return std::string(R"({"pathMode":")") + mode +
         R"(","intervalMode":"all","thresholdLower":0,"thresholdUpper":100,"maxLength":100,)"
         R"("intervalLength":100,"quantity":100,"fieldScale":20,"karmanSpacing":0.2,"karmanRadius":0.08,)"
         R"("karmanStrength":3,"sortBy":"brightness","pathAntialias":0})";
}

// The CPU lane (GPU sort lanes off) or the trace lane, on the field picture.
void field_sort(benchmark::State& state, const char* mode, bool trace) {
  setenv("SKELVARIN_DISABLE_GPU_SORT", "1", 1);
  trace ? setenv("SKELVARIN_ENABLE_GPU_FULL_IMAGE", "1", 1) : unsetenv("SKELVARIN_ENABLE_GPU_FULL_IMAGE");
  const json::Value parameters = json::parse(field_parameters(mode)).value();
  const auto once = [&] {
    return dispatch_effect_cpu(CpuEffectCall{.effect_type = "pixel_sort",
                                             .pixels = field_picture(),
                                             .width = kFieldW,
                                             .height = kFieldH,
                                             .parameters = parameters});
  };
  if (auto warm = once(); !warm.ok()) {  // pipelines compiled, pools filled
    state.SkipWithError(warm.error().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(once()->pixels.data());
  unsetenv("SKELVARIN_ENABLE_GPU_FULL_IMAGE");
}

// std::sort of the brightness keys of every path the CPU lane builds for the mode.
void field_sort_floor(benchmark::State& state, const char* mode) {
  auto p = effects::pixel_sort_parameters_from_value(json::parse(field_parameters(mode)).value()).value();
  p.width = std::int32_t(kFieldW), p.height = std::int32_t(kFieldH);
  p.angle *= -std::numbers::pi_v<float> / 180.0f;
  std::vector<std::uint32_t> words(std::size_t(kFieldW) * kFieldH);
  std::memcpy(words.data(), field_picture().data(), field_picture().size());
  const auto paths = effects::pixel_sort::build_pixel_sort_paths(effects::normalize_pixel_sort_parameters(p), words);
  std::vector<std::vector<std::int32_t>> keys(paths.size());
  for (auto _ : state)
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, paths.size()), [&](auto r) {
      for (std::size_t k = r.begin(); k < r.end(); ++k) {
        if (paths[k].empty()) continue;
        auto& key = keys[k];
        key.clear();
        for (const std::uint32_t px : paths[k].front().pixels)
          key.push_back(std::int32_t(std::max({px & 0xFF, (px >> 8) & 0xFF, (px >> 16) & 0xFF})));
        std::sort(key.begin(), key.end());
      }
    });
  benchmark::DoNotOptimize(keys.data());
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
  for (const char* mode : {"perlin", "karman"}) {
    const std::string m(mode);
    benchmark::RegisterBenchmark(("field_std_sort_paths_" + m).c_str(), qv::field_sort_floor, mode)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("field_cpu_" + m).c_str(), qv::field_sort, mode, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // Seconds a run on a software device: a few runs.
    benchmark::RegisterBenchmark(("field_trace_" + m).c_str(), qv::field_sort, mode, true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(3);
  }
  benchmark::Initialize(&argc, argv);
  qv::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto median = [&](const std::string& name) {
    const auto it = reporter.medians.find(name);
    return it == reporter.medians.end() ? 0.0 : it->second;
  };
  std::printf("\n192x108 noise, field modes, whole paths by brightness (trace lane on the shared device):\n");
  for (const char* mode : {"perlin", "karman"}) {
    const std::string m(mode);
    const double floor = median("field_std_sort_paths_" + m), cpu = median("field_cpu_" + m),
                 trace = median("field_trace_" + m);
    if (floor > 0 && cpu > 0 && trace > 0)
      std::printf("  %-7s trace lane %8.1fx the CPU field lane, %9.1fx the std::sort floor (CPU lane %6.2fx)\n",
                  mode, trace / cpu, trace / floor, cpu / floor);
  }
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
