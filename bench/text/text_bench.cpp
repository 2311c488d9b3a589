// A 500-character paragraph at 48 px in Liberation Sans laid out and rasterised from nothing
// cached (the raster cache emptied each time) against pango-view drawing the same text unhinted
// to a PNG, as a process, with its start-up on one character measured and taken out of the ratio;
// the same render again from the raster cache; and the font cache built from the Linux font
// folders against fc-cache -f (forced, into a private cache folder).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "../peer_files.hpp"
#include "text/font_cache.hpp"
#include "text/text_raster.hpp"

namespace {

// Words of varying length, wrapped into lines of about 60 characters, 500 characters in all.
const std::string& paragraph() {
  static const std::string text = [] {
    const char* words[] = {"Quorvane", "draws", "type", "over", "pictures,", "AVATAR", "kerning", "and", "lines",
                           "of", "text", "wrapped", "at", "sixty", "characters", "each;", "glyphs", "cached."};
    std::string out, line;
    for (std::size_t i = 0; out.size() + line.size() < 500; ++i) {
      const std::string w = words[i % std::size(words)];
      if (line.size() + w.size() + 1 > 60) {
        out += line + "\n";
        line.clear();
      }
      line += (line.empty() ? "" : " ") + w;
    }
    out += line;
    return out.substr(0, 500);
  }();
  return text;
}

qv::text::TextParameters params(const std::string& text) {
  qv::text::TextParameters p;
  p.text = text;
  p.fontFamily = "Liberation Sans";
  p.fontSizePx = 48;
  return p;
}

void BM_Quorvane_Paragraph(benchmark::State& state) {
  qv::text::ensure_font_cache();
  const auto p = params(paragraph());
  for (auto _ : state) {
    qv::text::clear_text_raster_cache();
    auto placed = qv::text::rasterize_text_layout(p, 1920, 1080, 1.0f);
    if (!placed.raster) state.SkipWithError("the paragraph was not drawn");
    benchmark::DoNotOptimize(placed);
  }
}

void BM_Quorvane_CachedRerender(benchmark::State& state) {
  qv::text::ensure_font_cache();
  const auto p = params(paragraph());
  (void)qv::text::rasterize_text_layout(p, 1920, 1080, 1.0f);
  for (auto _ : state) benchmark::DoNotOptimize(qv::text::rasterize_text_layout(p, 1920, 1080, 1.0f));
}

// 48 px is 36 pt at 96 dpi.
void run_pango_view(benchmark::State& state, const std::string& text) {
  const auto dir = qv::bench::work_dir();
  const auto in = dir / "text.txt";
  {
    std::ofstream f(in, std::ios::binary);
    f << text;
  }
  qv::bench::run_peer(state, "pango-view -q --dpi=96 --hinting=none --font='Liberation Sans 36' -o {out} {in}", in,
                      dir / "out.png");
}

void BM_PangoView_Process(benchmark::State& state) { run_pango_view(state, paragraph()); }
void BM_PangoView_Floor(benchmark::State& state) { run_pango_view(state, "Q"); }

void BM_Quorvane_FontCacheCold(benchmark::State& state) {
  const auto folders = qv::text::system_font_folders();
  for (auto _ : state) benchmark::DoNotOptimize(qv::text::FontCache::build(folders).face_count());
}

void BM_FcCache_Force(benchmark::State& state) {
  const std::string cmd = "XDG_CACHE_HOME='" + (qv::bench::work_dir() / "fc").string() + "' fc-cache -f >/dev/null 2>&1";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("fc-cache failed");
}

BENCHMARK(BM_Quorvane_Paragraph)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PangoView_Process)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PangoView_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Quorvane_CachedRerender)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Quorvane_FontCacheCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FcCache_Force)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(qv::bench::work_dir());
}
