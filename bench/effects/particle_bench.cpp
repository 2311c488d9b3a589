// The particle raster's sand at 1920 x 1080 through the CPU entry (upload, raster, composite,
// read back) on the shared device, beside the round trip's floor: the same picture with opacity
// 0, which returns before any GPU work, and a plain copy. Report only; run with
// --benchmark_repetitions=5 (medians are printed).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "../median_reporter.hpp"
#include "effects/pixel_scatter.hpp"
#include "json/text.hpp"

namespace {

using qv::Bytes;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;

const Bytes& picture() {
  static const Bytes px = [] {
    Bytes b(std::size_t(kWidth) * kHeight * 4);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = i % 4 == 3 ? 255 : std::uint8_t(i * 7 / 13);
    return b;
  }();
  return px;
}

void BM_ParticleSand(benchmark::State& state, const char* json) {
  const auto p = qv::effects::particle_parameters_from_value(qv::json::parse(json).value()).value();
  for (auto _ : state) {
    auto out = qv::effects::run_pixel_scatter_effect(picture(), kWidth, kHeight, p);
    if (!out.ok()) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
}

void BM_Copy(benchmark::State& state) {
  Bytes out(picture().size());
  for (auto _ : state) {
    std::memcpy(out.data(), picture().data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("particle_sand_1080p", BM_ParticleSand, R"({"effectType":"sand"})")
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("particle_sand_dense_1080p", BM_ParticleSand,
                               R"({"effectType":"sand","density":1,"particleSize":2,"particleSizeUnit":"px"})")
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("copy_1080p", BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  qv::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto& m = reporter.medians;
  if (m["copy_1080p"] > 0)
    std::printf("\nsand at 1920x1080: %.1f ms (default record), %.1f ms (density 1, 2 px); copy %.2f ms\n",
                m["particle_sand_1080p"], m["particle_sand_dense_1080p"], m["copy_1080p"]);
}
