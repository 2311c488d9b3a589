// Groups and masks at 4K: three bit-plane layers over a 3840 × 2160 canvas, rendered whole
// through `render_effect_stack` with the effect cache off, as plain layers, inside a group,
// inside a group masked by a feathered luma-key matte (the mask's alpha), and with that matte
// unfeathered (the structure's cost without the blur). Prints the medians' ratios against the
// plain layers (the goal: the group with its feathered mask at most 2). The path is the default
// one (GPU-resident on lavapipe here); run the program again with QUORVANE_DISABLE_GPU=1 for the
// CPU walk (run.sh runs both).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "../median_reporter.hpp"
#include "stack_bench.hpp"

namespace {

using namespace qv;

constexpr std::uint32_t kWidth = 3840, kHeight = 2160;

std::string group(const std::string& children, const std::string& mask = "") {
  return R"({"kind":"group","id":"g","name":"","enabled":true,"order":0,"blendMode":null,"opacity":null)" + mask +
         R"(,"children":[)" + children + "]}";
}

// The matte keys the shadows out of the group's result and feathers the edge by `feather` px.
std::string matte_mask(int feather) {
  return R"(,"mask":{"id":"mk","source":"image","interpretation":"alpha","invert":false,"children":[)" +
         bench::effect_item("key", "matte",
                            R"({"effectType":"luma_key","threshold":0.4,"softness":0.1,"feather":)" +
                                std::to_string(feather) + R"(,"featherUnit":"px"})",
                            0) +
         "]}";
}

const std::string& layers() {
  static const std::string items = bench::bit_plane_layers(3);
  return items;
}

void BM_Layers(benchmark::State& state) { bench::render_stack(state, bench::stack_args(layers())); }
void BM_Group(benchmark::State& state) { bench::render_stack(state, bench::stack_args(group(layers()))); }
void BM_GroupWithMask(benchmark::State& state) {
  bench::render_stack(state, bench::stack_args(group(layers(), matte_mask(8))));
}
// The same mask without the feather: what the structure costs beside the feather's blur.
void BM_GroupWithSharpMask(benchmark::State& state) {
  bench::render_stack(state, bench::stack_args(group(layers(), matte_mask(0))));
}

BENCHMARK(BM_Layers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Group)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroupWithMask)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroupWithSharpMask)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (auto e = bench::solid_canvas(kWidth, kHeight); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  bench::set_cache_enabled(false);
  // Pipelines and pooled buffers as a user's second frame finds them, for every stack timed.
  for (const auto& items : {layers(), group(layers()), group(layers(), matte_mask(8)), group(layers(), matte_mask(0))})
    bench::harness().call("render_effect_stack", bench::stack_args(items));
  benchmark::Initialize(&argc, argv);
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& m = reporter.medians;
  const char* path = std::getenv("QUORVANE_DISABLE_GPU") ? "CPU walk (QUORVANE_DISABLE_GPU=1)" : "default path";
  std::printf("\n%u x %u, three bit-plane layers, the effect cache off, %s, medians:\n", kWidth, kHeight, path);
  if (m["BM_Layers"] > 0) {
    std::printf("group / plain layers: %.2f\n", m["BM_Group"] / m["BM_Layers"]);
    std::printf("group with a feathered mask / plain layers: %.2f (goal: at most 2)\n",
                m["BM_GroupWithMask"] / m["BM_Layers"]);
    std::printf("group with the mask unfeathered / plain layers: %.2f\n", m["BM_GroupWithSharpMask"] / m["BM_Layers"]);
  }
  benchmark::Shutdown();
  return 0;
}
