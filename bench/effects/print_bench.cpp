// Dither and halftone at 3840 x 2160: Floyd-Steinberg to two colours, an ordered dither and the
// halftone screen in memory, against the same work by ImageMagick and G'MIC as processes on a
// PPM file of the same picture. A tool's time includes reading and writing the file, so each is
// also timed decoding and encoding the file alone, and the ratios take that out.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "../median_reporter.hpp"
#include "../peer_files.hpp"
#include "effects/texture_print/dither.hpp"
#include "effects/texture_print/halftone.hpp"
#include "gpu/plan_types.hpp"
#include "json/text.hpp"

namespace {

using qv::Bytes;

constexpr std::uint32_t kWidth = 3840, kHeight = 2160;

// Smooth gradients with some detail, so the diffusion and the screen have work everywhere.
const Bytes& picture() {
  static const Bytes px = [] {
    Bytes b(std::size_t(kWidth) * kHeight * 4);
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        std::uint8_t* p = &b[(std::size_t(y) * kWidth + x) * 4];
        const float fx = float(x) / kWidth, fy = float(y) / kHeight;
        p[0] = std::uint8_t(255 * fx);
        p[1] = std::uint8_t(255 * (0.5f + 0.5f * std::sin(fx * 31 + fy * 17)));
        p[2] = std::uint8_t(255 * fy);
        p[3] = 255;
      }
    return b;
  }();
  return px;
}

// The picture as a binary PPM for the peer tools.
const std::filesystem::path& picture_file() {
  static const std::filesystem::path file =
      qv::bench::write_ppm(qv::bench::work_dir() / "in.ppm", picture(), kWidth, kHeight);
  return file;
}

qv::effects::DitherParameters dither(const char* json) {
  return std::move(qv::effects::dither_parameters_from_value(std::move(qv::json::parse(json)).value())).value();
}

void run_dither(benchmark::State& state, const char* json) {
  const auto p = dither(json);
  for (auto _ : state) {
    auto out = qv::effects::apply_dither(picture(), kWidth, kHeight, p);
    if (!out.ok()) return state.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out->data());
  }
}

void BM_FloydSteinberg2(benchmark::State& state) {
  run_dither(state, R"({"method":"error_diffusion","kernel":"floyd_steinberg","levels":2,"channels":"mono"})");
}
// Every threshold matrix, two levels, as the ordered dither's speed goal holds for each.
constexpr const char* kMatrices[] = {"bayer2",          "bayer4",          "bayer8",    "bayer16",
                                     "clustered_dot_4", "clustered_dot_8", "blue_noise"};

void BM_Ordered(benchmark::State& state, const std::string& pattern) {
  run_dither(state, (R"({"method":"ordered","levels":2,"pattern":")" + pattern + "\"}").c_str());
}
void BM_Copy4k(benchmark::State& state) {
  for (auto _ : state) {
    Bytes copy = picture();
    benchmark::DoNotOptimize(copy.data());
  }
}

void BM_Halftone(benchmark::State& state) {
  const auto hp = std::move(qv::effects::halftone_parameters_from_value(
                                std::move(qv::json::parse(R"({"dotSize":8,"dotSizeUnit":"px"})")).value()))
                      .value();
  const qv::json::Value none = std::move(qv::json::parse("{}")).value();
  qv::EffectExecutionPlan plan;
  plan.tier_values.octaves = 4;
  const qv::CpuEffectCall call{.effect_type = "texture",
                               .pixels = picture(),
                               .width = kWidth,
                               .height = kHeight,
                               .parameters = none,
                               .plan = &plan};
  for (auto _ : state) {
    auto out = qv::effects::run_halftone_effect(call, hp);
    if (!out.ok()) return state.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out->pixels.data());
  }
}

void run_tool(benchmark::State& state, const std::string& command) {
  qv::bench::run_peer(state, command, picture_file(), qv::bench::work_dir() / "out.ppm");
}

// Debian's convert, not a wrapper that may stand in front of it on the PATH.
std::string convert() { return access("/usr/bin/convert", X_OK) == 0 ? "/usr/bin/convert" : "convert"; }

void BM_ImageMagickFloydSteinberg2(benchmark::State& s) {
  run_tool(s, convert() + " {in} -dither FloydSteinberg -colors 2 {out}");
}
void BM_ImageMagickCopy(benchmark::State& s) { run_tool(s, convert() + " {in} {out}"); }
// A two-colour palette of the picture, then the picture indexed to it with Floyd-Steinberg.
void BM_GmicFloydSteinberg2(benchmark::State& s) {
  run_tool(s, "gmic {in} +colormap 2 index[0] [1],1,1 rm[1] -o {out}");
}
void BM_GmicHalftone(benchmark::State& s) { run_tool(s, "gmic {in} halftone 5,8,8,2,0.1 -o {out}"); }
void BM_GmicCopy(benchmark::State& s) { run_tool(s, "gmic {in} -o {out}"); }

BENCHMARK(BM_FloydSteinberg2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Copy4k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Halftone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageMagickFloydSteinberg2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ImageMagickCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GmicFloydSteinberg2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GmicHalftone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GmicCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Built before the clocks run.
  if (picture().empty() || picture_file().empty()) return 1;
  for (const char* pattern : kMatrices)
    benchmark::RegisterBenchmark((std::string("BM_Ordered/") + pattern).c_str(), BM_Ordered, std::string(pattern))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  qv::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& m = reporter.medians;
  auto ratio = [&](const char* what, const char* a, const char* b) {
    if (m.count(a) && m.count(b) && m[b] > 0) std::printf("%-64s %7.3f\n", what, m[a] / m[b]);
  };
  auto ratio_less = [&](const char* what, const char* a, const char* b, const char* floor) {
    if (m.count(a) && m.count(b) && m.count(floor) && m[b] > m[floor])
      std::printf("%-64s %7.3f\n", what, m[a] / (m[b] - m[floor]));
  };
  std::printf("\nratios of median times at %u x %u (lower is better for the first named):\n", kWidth, kHeight);
  ratio_less("Floyd-Steinberg 2 colours / (convert -dither - convert copy)", "BM_FloydSteinberg2",
             "BM_ImageMagickFloydSteinberg2", "BM_ImageMagickCopy");
  ratio_less("Floyd-Steinberg 2 colours / (gmic colormap 2, index - gmic copy)", "BM_FloydSteinberg2",
             "BM_GmicFloydSteinberg2", "BM_GmicCopy");
  for (const char* pattern : kMatrices)
    ratio((std::string("ordered dither ") + pattern + " / plain copy of the image").c_str(),
          (std::string("BM_Ordered/") + pattern).c_str(), "BM_Copy4k");
  ratio_less("halftone / (gmic halftone - gmic copy)", "BM_Halftone", "BM_GmicHalftone", "BM_GmicCopy");
  benchmark::Shutdown();
  if (!qv::bench::work_dir().empty()) std::filesystem::remove_all(qv::bench::work_dir());
  return 0;
}
