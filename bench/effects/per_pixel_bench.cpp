// The per-pixel members of the glitch family on the CPU walk with all threads at 3840 x 2160,
// against the memory-bandwidth floor: a plain copy of the same bytes on all threads. Each
// member runs its real set-up (its registry row at the render size) and its CPU twin, prepared
// once a render as the CPU walk does (tables included in the time); the GPU is not used. Ratios of medians are printed
// at the end; run with --benchmark_repetitions=5.
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../median_reporter.hpp"
#include "effects/effect_registry.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "json/text.hpp"

namespace qv {
namespace {

// One picture is 3840 * 2160 = 8,294,400 pixels of one 32-bit word, or 33,177,600 bytes.
constexpr std::uint32_t kW = 3840, kH = 2160;

// The fixed seed gives the same words on every run, so times can be compared between runs. All
// four bytes are random, alpha included.
const std::vector<std::uint32_t>& picture() {
  static const std::vector<std::uint32_t> px = [] {
    std::mt19937 rng(7);
    std::vector<std::uint32_t> p(std::size_t(kW) * kH);
    for (auto& v : p) v = rng();
    return p;
  }();
  return px;
}

// The name labels the benchmark and its line in the report. The family and the JSON parameters
// together select the registry row and feed its set-up.
struct Member {
  const char* name;
  const char* family;
  const char* parameters;
};
// A row added here is registered and reported by the two loops in main with no other change.
constexpr Member kMembers[] = {
    {"bit_crush", "data_corruption", R"({"effectType":"bit_crush","dither":0.5,"bitErrorRate":0.1})"},
    {"bit_plane", "data_corruption", R"({"effectType":"bit_plane"})"},
    {"channel_swap", "data_corruption", R"({"effectType":"channel_swap","channelOffset":0.5})"},
    {"chroma_crush", "data_corruption", R"({"effectType":"chroma_crush","chromaShift":2})"},
    {"glitch_blocks", "data_corruption", R"({"effectType":"glitch_blocks","intensity":0.6})"},
    {"posterize_glitch", "data_corruption", R"({"effectType":"posterize_glitch","bandShift":0.3,"contour":0.4})"},
    {"byte_stride", "data_corruption", R"({"effectType":"byte_stride"})"},
    {"broken_scan", "data_corruption", R"({"effectType":"broken_scan"})"},
    {"hsv_desync", "data_corruption", R"({"effectType":"hsv_desync","hueShift":90,"valLevels":6,"hueSweep":0.5})"},
    {"rgb_shift", "data_corruption", R"({"effectType":"rgb_shift","redOffsetX":1,"blueOffsetY":-1})"},
    {"noise", "data_corruption", R"({"effectType":"noise","noiseType":"gaussian","noiseScale":0.5})"},
    {"teletext", "data_corruption", R"({"effectType":"teletext"})"},
    {"spectral_barcode", "data_corruption", R"({"effectType":"spectral_barcode","barAngle":30,"barChromatic":0.5})"},
    {"sixteen_bit_grid", "texture", R"({"effectType":"sixteen_bit_grid"})"},
};

// Uses the same picture, row split and output size as the members, so a ratio to it shows the cost
// of the arithmetic over moving the bytes.
void copy_floor(benchmark::State& state) {
  const auto& in = picture();
  std::vector<std::uint32_t> out(in.size());
  for (auto _ : state)
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, kH, 16), [&](auto r) {
      // Each task copies whole rows at its own offset. For rows 32 to 48 that is 16 * 3840 * 4 =
      // 245,760 bytes starting at word 122,880, and no two tasks share a row.
      std::memcpy(&out[std::size_t(r.begin()) * kW], &in[std::size_t(r.begin()) * kW],
                  std::size_t(r.end() - r.begin()) * kW * 4);
    });
  benchmark::DoNotOptimize(out.data());
}

// Resolving the row and running its set-up come before the loop and are not timed. Building the
// pass from the parameters is inside it and is.
void member(benchmark::State& state, const Member& m) {
  const json::Value parameters = json::parse(m.parameters).value();
  auto entry = effects::resolve_effect(m.family, parameters);
  // A name can resolve to an effect that has no per-pixel set-up, so the function is tested before
  // it is called below.
  if (!entry.ok() || !(*entry)->per_pixel) {
    state.SkipWithError("no per-pixel set-up");
    return;
  }
  auto setup = (*entry)->per_pixel(**entry, parameters, kW, kH, 1.0f);
  if (!setup.ok()) {
    state.SkipWithError(setup.error().c_str());
    return;
  }
  const auto& in = picture();
  std::vector<std::uint32_t> out(in.size());
  for (auto _ : state) {
    // Built once an iteration and shared by all the row tasks. It outlives them, because
    // parallel_for returns only when every range is done.
    const gpu::PerPixelCpuPass pass(setup->params);
    // The pass gets the start of both pictures and a half-open row range, so it finds its own
    // offsets, unlike the copy above. The grain of 16 rows matches the copy's, which keeps the
    // scheduling alike.
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, kH, 16),
                      [&](auto r) { pass.rows(in.data(), out.data(), r.begin(), r.end()); });
  }
  benchmark::DoNotOptimize(out.data());
}

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("copy_4K", qv::copy_floor)->Unit(benchmark::kMillisecond)->UseRealTime();
  // The joined name is a temporary, which is enough because the library keeps its own copy. The
  // same suffix is added again when the medians are read.
  for (const auto& m : qv::kMembers)
    benchmark::RegisterBenchmark((std::string(m.name) + "_4K").c_str(), qv::member, m)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  qv::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Without a copy time, as when a filter leaves it out, this is zero and no ratio can be formed,
  // so the program ends normally without the table.
  const double floor = reporter.medians["copy_4K"];
  if (floor <= 0) return 0;
  std::printf("\nCPU walk, all threads, 3840x2160, against a plain copy of the same bytes (goal: at most 3x):\n");
  // Members with no median are passed over. One at 24 ms against a copy of 8 ms would print 3.00x,
  // just within the goal.
  for (const auto& m : qv::kMembers)
    if (const auto it = reporter.medians.find(std::string(m.name) + "_4K"); it != reporter.medians.end())
      std::printf("  %-18s %6.2fx\n", m.name, it->second / floor);
}
