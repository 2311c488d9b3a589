// FFT EQ's 2-D transform on the CPU (three colour planes of the grid a 3840 x 2160 picture is
// taken to, forward) against FFTW's own planned transform of the same size in the same process:
// a plan made with FFTW_MEASURE, run on the same three planes in parallel. Ratios of medians
// are printed at the end; run with --benchmark_repetitions=5.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <tbb/parallel_for.h>

#include <cstdio>
#include <random>

#include "../median_reporter.hpp"
#include "effects/glitch/fft_eq.hpp"
#include "gpu/glitch/fft_eq_kernel.hpp"

namespace qv {
namespace {

struct Planes {
  std::uint32_t w = 0, h = 0;
  fftwf_complex* data[3] = {};
  Planes() {
    gpu::fft_eq_grid(3840, 2160, w, h);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0, 1);
    for (auto& p : data) {
      p = fftwf_alloc_complex(std::size_t(w) * h);
      for (std::size_t i = 0; i < std::size_t(w) * h; ++i) p[i][0] = u(rng), p[i][1] = 0;
    }
  }
  ~Planes() {
    for (auto* p : data) fftwf_free(p);
  }
};

Planes& planes() {
  static Planes p;
  return p;
}

void ours(benchmark::State& state) {
  Planes& p = planes();
  float* const floats[3] = {p.data[0][0], p.data[1][0], p.data[2][0]};
  effects::fft_eq_transform_planes(floats, p.w, p.h, false);  // the plan is made once per size
  for (auto _ : state) effects::fft_eq_transform_planes(floats, p.w, p.h, false);
}

void fftw_measured(benchmark::State& state) {
  Planes& p = planes();
  // Measuring overwrites the array it plans on: plan on a scratch plane.
  fftwf_complex* scratch = fftwf_alloc_complex(std::size_t(p.w) * p.h);
  const fftwf_plan plan = fftwf_plan_dft_2d(int(p.h), int(p.w), scratch, scratch, FFTW_FORWARD, FFTW_MEASURE);
  fftwf_free(scratch);
  for (auto _ : state) tbb::parallel_for(0, 3, [&](int c) { fftwf_execute_dft(plan, p.data[c], p.data[c]); });
  fftwf_destroy_plan(plan);
}

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("fft_eq_transform", qv::ours)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("fftw_measured", qv::fftw_measured)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  qv::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double floor = reporter.medians["fftw_measured"];
  if (floor <= 0) return 0;
  std::printf("\n2-D FFT of FFT EQ's %ux%u grid, three planes, against FFTW_MEASURE (goal: at most 1.5x): %.2fx\n",
              qv::planes().w, qv::planes().h, reporter.medians["fft_eq_transform"] / floor);
}
