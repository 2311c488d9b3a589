// Rasterising an imported SVG of 1,000 filled and stroked cubic paths at 1024 x 1024 (the import's
// whole step: the embedded-data scan, the parse, the draw, straight alpha and the PNG) against
// rsvg-convert writing the same PNG, as a process: its start-up on a one-rectangle document is
// measured too and taken out of the ratio the script prints.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "../peer_files.hpp"
#include "text/svg_document.hpp"

namespace {

std::string thousand_paths() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> at(0, 1024);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1024\" height=\"1024\">";
  char buf[512];
  for (int i = 0; i < 1000; ++i) {
    std::snprintf(buf, sizeof buf,
                  "<path d=\"M%.1f %.1f C %.1f %.1f, %.1f %.1f, %.1f %.1f S %.1f %.1f, %.1f %.1f Z\" "
                  "fill=\"#%06x\" fill-opacity=\"0.6\" stroke=\"#%06x\" stroke-width=\"%.1f\"/>",
                  at(rng), at(rng), at(rng), at(rng), at(rng), at(rng), at(rng), at(rng), at(rng), at(rng), at(rng),
                  at(rng), unsigned(rng() & 0xffffff), unsigned(rng() & 0xffffff), 1 + at(rng) / 256);
    svg += buf;
  }
  return svg + "</svg>";
}

const std::string& document() {
  static const std::string svg = thousand_paths();
  return svg;
}

std::string written(const std::string& name, const std::string& text) {
  const auto path = qv::bench::work_dir() / name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return path.string();
}

void BM_Quorvane_Rasterize(benchmark::State& state) {
  const qv::Bytes bytes(document().begin(), document().end());
  for (auto _ : state) {
    auto png = qv::text::rasterize_svg_asset(bytes, "paths.svg");
    if (!png.ok()) state.SkipWithError(png.error().c_str());
    benchmark::DoNotOptimize(png);
  }
}

void run_rsvg_convert(benchmark::State& state, const std::string& input) {
  const std::string cmd = "rsvg-convert -f png -o " + (qv::bench::work_dir() / "out.png").string() + " " + input;
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("rsvg-convert failed");
}

void BM_RsvgConvert_Process(benchmark::State& state) { run_rsvg_convert(state, written("paths.svg", document())); }

void BM_RsvgConvert_Floor(benchmark::State& state) {
  run_rsvg_convert(state, written("floor.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1024\" "
                                               "height=\"1024\"><rect width=\"1\" height=\"1\"/></svg>"));
}

BENCHMARK(BM_Quorvane_Rasterize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RsvgConvert_Process)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RsvgConvert_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(qv::bench::work_dir());
}
