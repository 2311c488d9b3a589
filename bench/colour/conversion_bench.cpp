// Display P3 to sRGB of one canvas frame as the frame answer converts it (960 x 540, the live
// lane's preview, and 1920 x 1080), on the pool: ours against lcms2's 8-bit transform between
// the built-in profiles as files carry them, in this process on the same pieces (the peer every
// colour-managed tool calls; the same work), and the floor, a plain copy of the same bytes.
// Prints the medians' ratios at the end.
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "../median_reporter.hpp"
#include "../render/pattern.hpp"
#include "image/color_convert.hpp"

namespace {

using namespace qv;

// The frame answer's piece size: whole pixels, converted in parallel.
constexpr std::size_t kPiece = 262144;

const Bytes& frame(int height) {
  static const Bytes small = bench::pattern(960, 540, 1), large = bench::pattern(1920, 1080, 1);
  return height == 540 ? small : large;
}

template <class Fn>
void over_pieces(std::size_t size, Fn&& fn) {
  tbb::parallel_for(std::size_t(0), (size + kPiece - 1) / kPiece, [&](std::size_t i) {
    const std::size_t at = i * kPiece;
    fn(at, std::min(kPiece, size - at));
  });
}

void finish(benchmark::State& state, const Bytes& in) {
  state.SetBytesProcessed(std::int64_t(state.iterations() * in.size()));
}

void BM_Ours(benchmark::State& state) {
  const Bytes& in = frame(int(state.range(0)));
  Bytes out(in.size());
  for (auto _ : state) {
    if (!image::convert_rgba_color_space(in, out, CanvasColorSpace::DisplayP3, CanvasColorSpace::Srgb).ok())
      return state.SkipWithError("the conversion failed");
    benchmark::DoNotOptimize(out.data());
  }
  finish(state, in);
}

void BM_Lcms(benchmark::State& state) {
  const Bytes& in = frame(int(state.range(0)));
  const Bytes& p3 = image::builtin_profile_bytes(CanvasColorSpace::DisplayP3);
  cmsHPROFILE src = cmsOpenProfileFromMem(p3.data(), cmsUInt32Number(p3.size())), dst = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(src, TYPE_RGBA_8, dst, TYPE_RGBA_8, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
  if (!t) return state.SkipWithError("lcms2 built no transform");
  Bytes out(in.size());
  for (auto _ : state) {
    over_pieces(in.size(), [&](std::size_t at, std::size_t n) {
      cmsDoTransform(t, in.data() + at, out.data() + at, cmsUInt32Number(n / 4));
    });
    benchmark::DoNotOptimize(out.data());
  }
  cmsDeleteTransform(t);
  cmsCloseProfile(dst);
  cmsCloseProfile(src);
  finish(state, in);
}

void BM_Copy(benchmark::State& state) {
  const Bytes& in = frame(int(state.range(0)));
  Bytes out(in.size());
  for (auto _ : state) {
    over_pieces(in.size(), [&](std::size_t at, std::size_t n) { std::memcpy(out.data() + at, in.data() + at, n); });
    benchmark::DoNotOptimize(out.data());
  }
  finish(state, in);
}

BENCHMARK(BM_Ours)->Arg(540)->Arg(1080)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Lcms)->Arg(540)->Arg(1080)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Copy)->Arg(540)->Arg(1080)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qv::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& m = reporter.medians;
  auto ratio = [&](const std::string& a, const std::string& b) { return m[b] > 0 ? m[a] / m[b] : 0.0; };
  std::printf("\nratios of median times (lower is better for ours):\n");
  for (const char* h : {"540", "1080"}) {
    const std::string at = std::string("/") + h;
    std::printf("%5s lines: ours / lcms2 %6.3f   ours / copy %6.2f\n", h, ratio("BM_Ours" + at, "BM_Lcms" + at),
                ratio("BM_Ours" + at, "BM_Copy" + at));
  }
}
