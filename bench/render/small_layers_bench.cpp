// Per-layer cost of a small canvas: a 64 × 64 canvas under a stack of N bit-plane layers,
// rendered whole through `render_effect_stack` with the effect cache off, on the default path
// (GPU-resident on lavapipe here) and in a second run of this program with
// QUORVANE_DISABLE_GPU=1 (the CPU path). Prints each path's median time per layer and their
// ratio; the goal is a GPU path at most twice the CPU path's per-layer time. lavapipe wakes its
// thread pool for every dispatch, which on a busy machine is most of a small layer's cost;
// LP_NUM_THREADS=0 runs the dispatches on its queue thread and shows the rest.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../median_reporter.hpp"
#include "stack_bench.hpp"

namespace {

using namespace qv;

constexpr std::uint32_t kSide = 64;
constexpr const char* kCpuLine = "cpu path, median per layer (us):";

void BM_SmallCanvasLayers(benchmark::State& state) {
  bench::render_stack(state, bench::stack_args(bench::bit_plane_layers(int(state.range(0)))));
}

BENCHMARK(BM_SmallCanvasLayers)->Arg(250)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The CPU run: this program again, with the GPU switched off; its printed per-layer median.
double cpu_per_layer_us(const char* self) {
  const std::string cmd = std::string("QUORVANE_DISABLE_GPU=1 '") + self +
                          "' --benchmark_repetitions=5 --benchmark_color=false 2>/dev/null";
  FILE* out = popen(cmd.c_str(), "r");
  if (!out) return 0;
  char line[512];
  double us = 0;
  while (std::fgets(line, sizeof line, out)) {
    std::fputs(line, stdout);
    if (const char* at = std::strstr(line, kCpuLine)) us = std::atof(at + std::strlen(kCpuLine));
  }
  pclose(out);
  return us;
}

}  // namespace

int main(int argc, char** argv) {
  const bool cpu_run = std::getenv("QUORVANE_DISABLE_GPU") != nullptr;
  if (auto e = bench::solid_canvas(kSide, kSide); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  bench::set_cache_enabled(false);
  bench::harness().call("render_effect_stack",
                        bench::stack_args(bench::bit_plane_layers(250)));  // compiles the pipelines
  benchmark::Initialize(&argc, argv);
  qv::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double per_layer_us = reporter.medians["BM_SmallCanvasLayers/250"] * 1000.0 / 250;
  if (cpu_run) {
    std::printf("%s %.2f\n", kCpuLine, per_layer_us);
  } else {
    std::printf("\n%u x %u canvas, 250 bit-plane layers, the effect cache off; the CPU path follows:\n", kSide, kSide);
    const double cpu = cpu_per_layer_us(argv[0]);
    std::printf("\ngpu path, median per layer (us): %.2f\n", per_layer_us);
    if (cpu > 0) std::printf("per-layer time, GPU path / CPU path: %.2f (goal: at most 2)\n", per_layer_us / cpu);
  }
  benchmark::Shutdown();
  return 0;
}
