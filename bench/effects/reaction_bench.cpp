// Reaction-diffusion on a 768 x 768 grid (the default "medium" grid of a square picture): 1000
// Gray-Scott steps from the seed on the CPU, and the same settings raised to 1200 steps resumed
// from the 1000-step checkpoint, which should cost about a fifth of the first; then 1000 steps on
// the device (lavapipe where there is no GPU; skipped without a device). Prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "../median_reporter.hpp"
#include "../render/pattern.hpp"
#include "effects/organic/reaction_gpu_lane.hpp"
#include "effects/organic/reaction_simulation.hpp"

namespace {

using namespace qv;

constexpr std::uint32_t kSide = 768;

const Bytes& picture() {
  static const Bytes px = bench::pattern(kSide, kSide, 1);
  return px;
}

effects::ReactionSettings settings(std::uint32_t steps) {
  effects::ReactionDiffusionParameters p;
  p.iterations = steps;
  return effects::resolve_reaction_settings(p, kSide, kSide);
}

void BM_ReactionCpu1000(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(effects::run_reaction_simulation(settings(1000), picture(), nullptr, {}));
}

void BM_ReactionCpuResume1000To1200(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    effects::ReactionCheckpoints store;
    (void)effects::run_reaction_simulation(settings(1000), picture(), &store, {});
    state.ResumeTiming();
    benchmark::DoNotOptimize(effects::run_reaction_simulation(settings(1200), picture(), &store, {}));
  }
}

void BM_ReactionGpu1000(benchmark::State& state) {
  for (auto _ : state) {
    auto run = effects::simulate_reaction_diffusion_gpu(picture(), settings(1000), nullptr, {});
    if (!run.ok()) {
      state.SkipWithError(run.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(run);
  }
}

BENCHMARK(BM_ReactionCpu1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReactionCpuResume1000To1200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReactionGpu1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& m = reporter.medians;
  if (m.count("BM_ReactionCpu1000") && m.count("BM_ReactionCpuResume1000To1200"))
    std::printf("\nresume of 200 steps / 1000 steps from the seed: %.3f (about 0.2 expected)\n",
                m["BM_ReactionCpuResume1000To1200"] / m["BM_ReactionCpu1000"]);
  if (m.count("BM_ReactionCpu1000") && m.count("BM_ReactionGpu1000"))
    std::printf("1000 steps on the device / on the CPU: %.3f\n", m["BM_ReactionGpu1000"] / m["BM_ReactionCpu1000"]);
  benchmark::Shutdown();
  return 0;
}
