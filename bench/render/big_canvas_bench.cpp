// Large stacks on the CPU walk (this program sets QUORVANE_DISABLE_GPU=1 for itself): a
// 16384 × 4096 canvas under ten bit-plane layers, and 5,000 bit-plane layers on a 64 × 64
// canvas, each rendered whole through `render_effect_stack` with the effect cache off, against
// a plain copy of one big layer's bytes into a buffer that exists. Prints the big stack's
// median time per layer over that copy (the goal: at most 3) and the small layers' time per
// layer. The answer carries the finished frame, so each big render also pays one copy of it.
// Each timed frame follows untimed ones, so it meets the steady state.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../median_reporter.hpp"
#include "stack_bench.hpp"

namespace {

using namespace qv;

constexpr std::uint32_t kBigWidth = 16384, kBigHeight = 4096, kSmallSide = 64;
constexpr int kBigLayers = 10, kSmallLayers = 5000;

void render_stack(benchmark::State& state, std::uint32_t width, std::uint32_t height, int layers) {
  if (auto e = bench::solid_canvas(width, height); !e.empty()) return state.SkipWithError(e.c_str());
  const std::string args = bench::stack_args(bench::bit_plane_layers(layers));
  // Untimed frames first: the first two fill the process's kept image blocks, which a user's
  // next frame finds filled (each repetition times one frame).
  for (int i = 0; i < 2; ++i)
    if (auto a = bench::harness().call("render_effect_stack", args); !a || a->kind != Answer::Kind::Bytes)
      return state.SkipWithError(a ? a->text.c_str() : "no handler");
  bench::render_stack(state, args);
}

void BM_BigCanvas(benchmark::State& state) { render_stack(state, kBigWidth, kBigHeight, kBigLayers); }
void BM_ManySmallLayers(benchmark::State& state) { render_stack(state, kSmallSide, kSmallSide, kSmallLayers); }

void BM_CopyBigLayer(benchmark::State& state) {
  Bytes from(std::size_t(kBigWidth) * kBigHeight * 4, 7), to(from.size(), 1);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), to.size());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_BigCanvas)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ManySmallLayers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CopyBigLayer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QUORVANE_DISABLE_GPU", "1", 1);
  bench::set_cache_enabled(false);
  benchmark::Initialize(&argc, argv);
  qv::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& m = reporter.medians;
  const double big = m["BM_BigCanvas"], small = m["BM_ManySmallLayers"], copy = m["BM_CopyBigLayer"];
  std::printf("\nCPU walk, the effect cache off, medians:\n");
  std::printf(
      "%u x %u, %d layers: %.1f ms a layer; one layer's copy %.1f ms; per layer / copy %.2f (goal: at most 3)\n",
      kBigWidth, kBigHeight, kBigLayers, big / kBigLayers, copy, copy > 0 ? big / kBigLayers / copy : 0);
  std::printf("%u x %u, %d layers: %.1f us a layer\n", kSmallSide, kSmallSide, kSmallLayers,
              small * 1000.0 / kSmallLayers);
  benchmark::Shutdown();
  return 0;
}
