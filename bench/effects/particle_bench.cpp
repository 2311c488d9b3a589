// The particle raster's sand at 1920 x 1080 through the CPU entry (upload, raster, composite,
// read back) on the shared device, beside the round trip's floor (the same upload, submit and read
// back with no pass between) and a plain copy. Report only; run with --benchmark_repetitions=5
// (medians and ratios are printed).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "../median_reporter.hpp"
#include "effects/particle/pixel_scatter.hpp"
#include "gpu/image_pass.hpp"
#include "json/text.hpp"

namespace {

using qv::Bytes;

// Both the effect and the round trip take this size, so the ratios printed at the end compare
// equal amounts of data: 1920 * 1080 * 4 = 8,294,400 bytes.
constexpr std::uint32_t kWidth = 1920, kHeight = 1080;

// Filled on the first call and shared by the three benchmarks after that. They take it by const
// reference, so none of them can change the input of the next.
const Bytes& picture() {
  static const Bytes px = [] {
    Bytes b(std::size_t(kWidth) * kHeight * 4);
    // Alpha is held at 255 while the colour bytes climb by about 7/13 per index and wrap. Index 6
    // gives 42 / 13 = 3, and index 476 gives 3332 / 13 = 256, which the cast turns into 0.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = i % 4 == 3 ? 255 : std::uint8_t(i * 7 / 13);
    return b;
  }();
  return px;
}

// Parsing and one full run happen before the loop, so neither is in the reported time. Both
// value() calls take the JSON on trust, which holds only while the records passed in main stay
// valid.
void BM_ParticleSand(benchmark::State& state, const char* json) {
  const auto p = qv::effects::particle_parameters_from_value(qv::json::parse(json).value()).value();
  // A record that draws nothing would time the early return, not the raster.
  auto first = qv::effects::run_pixel_scatter_effect(picture(), kWidth, kHeight, p);
  // The ok() test must come first, because *first may be read only when the run gave a picture.
  if (!first.ok() || *first == picture()) {
    state.SkipWithError(first.ok() ? "the raster drew nothing" : first.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto out = qv::effects::run_pixel_scatter_effect(picture(), kWidth, kHeight, p);
    if (!out.ok()) {
      // SkipWithError only marks the run as failed. The return is what leaves the timed loop.
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
}

// Measures what the device path costs when no effect is drawn, to set the sand times against.
void BM_RoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    auto out = qv::gpu::run_image_round_trip(
        "bench.round_trip", picture(), kWidth, kHeight,
        [](const qv::gpu::GpuPipelineRegistry&, const qv::gpu::GpuContext&, qv::gpu::CommandEncoder&,
           const qv::gpu::BufferHandle& input) -> qv::Result<qv::gpu::GpuLayerBuffer> {
          // Handing the input buffer straight back as the result records no work on the encoder,
          // so what is read back must equal the upload.
          return qv::gpu::GpuLayerBuffer{input, kWidth, kHeight};
        });
    if (!out.ok() || *out != picture()) {
      state.SkipWithError(out.ok() ? "the round trip changed the picture" : out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
}

void BM_Copy(benchmark::State& state) {
  // Allocated once outside the loop, so the copy is timed without the cost of the allocation.
  Bytes out(picture().size());
  for (auto _ : state) {
    std::memcpy(out.data(), picture().data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The names registered here are the keys main looks up in the medians below, so a rename has to
  // be made in both places.
  benchmark::RegisterBenchmark("particle_sand_1080p", BM_ParticleSand, R"({"effectType":"sand"})")
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("particle_sand_dense_1080p", BM_ParticleSand,
                               R"({"effectType":"sand","density":1,"particleSize":2,"particleSizeUnit":"px"})")
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  // Real time is used because the calling thread's own CPU time would leave out the time spent
  // waiting for the device.
  benchmark::RegisterBenchmark("round_trip_1080p", BM_RoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("copy_1080p", BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  qv::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto& m = reporter.medians;
  // Indexing a name that did not run, for example under a filter, inserts a zero, which the test
  // below catches before it divides by it.
  const double trip = m["round_trip_1080p"], copy = m["copy_1080p"];
  if (trip > 0 && copy > 0)
    std::printf("\nsand at 1920x1080: %.1f ms (default record, %.2fx the round trip, %.1fx a copy), %.1f ms "
                "(density 1, 2 px, %.2fx, %.1fx); round trip %.2f ms, copy %.2f ms\n",
                m["particle_sand_1080p"], m["particle_sand_1080p"] / trip, m["particle_sand_1080p"] / copy,
                m["particle_sand_dense_1080p"], m["particle_sand_dense_1080p"] / trip,
                m["particle_sand_dense_1080p"] / copy, trip, copy);
}
