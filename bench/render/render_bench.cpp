// The slider drag as the page runs it, through the dispatcher: a 1920 × 1080 image under a stack
// of five bit-plane layers whose top layer changes every frame, sent as `update_effect_params`
// patches against the stack mirror, against whole `render_effect_stack` renders of the same
// stacks (with the effect cache, and with it switched off), on the default path and on the CPU
// walk, and against the floor: a stack of the changed layer alone over the same image (the work
// a patch cannot avoid). Prints the medians' ratios and the effect cache's hit ratio in the drag.
// Each benchmark runs in a process of its own, and each cached one first fills the effect cache
// to its steady state (while it fills, new entries' buffers make frames several times slower),
// so no figure depends on which benchmark ran before it. "GPU residency off" is the CPU walk
// with each effect still running its GPU kernel when a device exists; run the program with
// QUORVANE_DISABLE_GPU=1 for the CPU alone (run.sh does both). The composite of two layers has
// its own program beside this one (composite_bench.cpp).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "../separate_runs.hpp"
#include "pattern.hpp"
#include "stack_bench.hpp"
#include "state/effect_cache.hpp"

namespace {

using namespace qv;

constexpr std::uint32_t kDragWidth = 1920, kDragHeight = 1080;
constexpr int kLayers = 5;

// A private folder for the input files (mkdtemp, mode 0700), removed at the end of the run.
const std::filesystem::path& work_dir() {
  static const std::filesystem::path dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/qv_bench_render.XXXXXX";
    return std::filesystem::path(mkdtemp(templ.data()) ? templ : std::string());
  }();
  return dir;
}

// The pixels as an uncompressed RGBA file of the given kind (tif, png), written by vips.
std::filesystem::path image_file(const Bytes& px, std::uint32_t width, std::uint32_t height, const std::string& name) {
  const auto& dir = work_dir();
  if (dir.empty()) return {};
  auto raw = dir / (name + ".raw"), out = dir / name;
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size()));
  std::string cmd = "vips rawload '" + raw.string() + "' '" + out.string() + "' " + std::to_string(width) + " " +
                    std::to_string(height) + " 4 --interpretation srgb >/dev/null 2>&1";
  const bool written = std::system(cmd.c_str()) == 0;
  std::filesystem::remove(raw);
  return written ? out : std::filesystem::path();
}

// ---------------------------------------------------------------------------------------------
// The drag

using bench::harness;

std::string error_of(const std::optional<Answer>& a) {
  if (!a) return "the command is not in the table";
  if (a->kind == Answer::Kind::Error) return a->text;
  if (a->kind != Answer::Kind::Bytes || a->bytes.size() < 18) return "the answer is not a frame";
  return {};
}

std::uint64_t generation_of(const Answer& a) {
  std::uint64_t g = 0;
  for (int i = 7; i >= 0; --i) g = g << 8 | a.bytes[9 + i];
  return g;
}

// Planes above 7 act as 7, so every frame's top layer is new to the cache, as in a drag over
// fresh values; the layers below never change.
std::uint64_t fresh_plane = 8;

std::string top_params(std::uint64_t plane) {
  return R"({"effectType":"bit_plane","bitPlaneMode":"slice","plane":)" + std::to_string(plane) + "}";
}

std::string stack_items(std::uint64_t top_plane) {
  static const char* modes[] = {"gray", "invert", "reverse", "clear"};
  std::string items = "[";
  for (int i = 0; i < kLayers; ++i) {
    std::string params = i == kLayers - 1 ? top_params(top_plane)
                                          : R"({"effectType":"bit_plane","bitPlaneMode":")" + std::string(modes[i]) +
                                                R"(","plane":)" + std::to_string(2 + i) + "}";
    items += std::string(i ? "," : "") + R"({"kind":"effect","id":"layer-)" + std::to_string(i) +
             R"(","type":"data_corruption","enabled":true,"parameters":)" + params + R"(,"order":)" +
             std::to_string(i) + R"(,"blendMode":"normal","opacity":1})";
  }
  return items + "]";
}

std::optional<Answer> render_full(std::uint64_t top_plane) {
  return harness().call("render_effect_stack", R"({"items":)" + stack_items(top_plane) +
                                                   R"(,"scale":1,"sourceFrame":0,"forAnimation":false})");
}

std::optional<Answer> render_patch(std::uint64_t top_plane, std::uint64_t expected) {
  return harness().call("update_effect_params", R"({"changes":[{"layerId":"layer-)" + std::to_string(kLayers - 1) +
                                                    R"(","params":)" + top_params(top_plane) +
                                                    R"(}],"expectedGeneration":)" + std::to_string(expected) +
                                                    R"(,"expectedScale":1})");
}

std::optional<Answer> render_top_alone(std::uint64_t top_plane) {
  return harness().call("render_effect_stack",
                        R"({"items":[{"kind":"effect","id":"layer-)" + std::to_string(kLayers - 1) +
                            R"(","type":"data_corruption","enabled":true,"parameters":)" + top_params(top_plane) +
                            R"(,"order":)" + std::to_string(kLayers - 1) +
                            R"(,"blendMode":"normal","opacity":1}],"scale":1,"sourceFrame":0,)"
                            R"("forAnimation":false})");
}

std::string load_drag_image() {
  const auto file = image_file(bench::pattern(kDragWidth, kDragHeight, 1), kDragWidth, kDragHeight, "drag.png");
  if (file.empty()) return "vips could not write the drag image";
  harness().grant(work_dir(), true);  // as the open dialog would
  auto a = harness().call("load_image", R"({"path":")" + file.string() + R"("})");
  return a && a->kind == Answer::Kind::Bytes ? std::string() : "load_image failed: " + (a ? a->text : "no handler");
}

void set_gpu_residency(bool enabled) {
  harness().call("set_gpu_residency", std::string(R"({"enabled":)") + (enabled ? "true" : "false") + "}");
}

// Fills the effect cache until it evicts as it inserts.
void warm_cache() {
  auto& cache = harness().app.state().get<EffectCache>();
  const std::uint64_t frame = std::uint64_t(kDragWidth) * kDragHeight * 4;
  for (int i = 0; i < 200 && cache.bytes_held() + 2 * frame < EffectCache::kByteBudget; ++i) render_full(fresh_plane++);
}

void set_frame_bytes(benchmark::State& state) {
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kDragWidth * kDragHeight * 4);
}

void BM_DragPatch(benchmark::State& state) {
  warm_cache();
  auto seed = render_full(fresh_plane++);
  if (auto e = error_of(seed); !e.empty()) return state.SkipWithError(e.c_str());
  std::uint64_t generation = generation_of(*seed);
  for (auto _ : state) {
    auto a = render_patch(fresh_plane++, generation);
    if (auto e = error_of(a); !e.empty()) return state.SkipWithError(e.c_str());
    generation = generation_of(*a);
  }
  set_frame_bytes(state);
}

void BM_DragFullRender(benchmark::State& state) {
  warm_cache();
  for (auto _ : state)
    if (auto e = error_of(render_full(fresh_plane++)); !e.empty()) return state.SkipWithError(e.c_str());
  set_frame_bytes(state);
}

void BM_DragFullRenderNoCache(benchmark::State& state) {
  bench::set_cache_enabled(false);
  for (auto _ : state)
    if (auto e = error_of(render_full(fresh_plane++)); !e.empty()) {
      bench::set_cache_enabled(true);
      return state.SkipWithError(e.c_str());
    }
  bench::set_cache_enabled(true);
  set_frame_bytes(state);
}

// The floor: the changed layer alone over the image, a fresh value every frame.
void BM_DragChangedLayerAlone(benchmark::State& state) {
  warm_cache();
  for (auto _ : state)
    if (auto e = error_of(render_top_alone(fresh_plane++)); !e.empty()) return state.SkipWithError(e.c_str());
  set_frame_bytes(state);
}

// The same three with GPU residency off (the CPU walk, each effect's GPU kernel when a device
// exists).
void BM_DragPatchResidencyOff(benchmark::State& state) {
  set_gpu_residency(false);
  BM_DragPatch(state);
  set_gpu_residency(true);
}

void BM_DragFullRenderResidencyOff(benchmark::State& state) {
  set_gpu_residency(false);
  BM_DragFullRender(state);
  set_gpu_residency(true);
}

void BM_DragChangedLayerAloneResidencyOff(benchmark::State& state) {
  set_gpu_residency(false);
  BM_DragChangedLayerAlone(state);
  set_gpu_residency(true);
}

// The effect cache during a drag of `frames` patches from an empty cache, counted two ways: the
// walks' own prefix lookups, and the layer results the renderer added to the cache (each
// computed result goes in, so from an empty cache the new entries are the misses). The frames
// stay well inside the cache's budget.
void print_cache_hit_ratio(int frames, bool gpu_residency) {
  set_gpu_residency(gpu_residency);
  const char* walk = !gpu_residency                        ? "GPU residency off"
                     : std::getenv("QUORVANE_DISABLE_GPU") ? "the default walk (the CPU's: no GPU)"
                                                           : "GPU-resident walk (the default)";
  std::printf("%s:\n", walk);
  auto& cache = harness().app.state().get<EffectCache>();
  harness().call("clear_effect_cache");
  auto seed = render_full(fresh_plane++);
  if (!error_of(seed).empty()) return;
  const std::size_t after_seed = cache.entry_count();
  const std::uint64_t hits = cache.hits(), misses = cache.misses();
  std::uint64_t generation = generation_of(*seed);
  for (int i = 0; i < frames; ++i) {
    auto a = render_patch(fresh_plane++, generation);
    if (!error_of(a).empty()) return;
    generation = generation_of(*a);
  }
  const std::uint64_t walk_hits = cache.hits() - hits, walk_lookups = walk_hits + (cache.misses() - misses);
  if (walk_lookups > 0)
    std::printf("  effect cache in the drag, prefix lookups: %llu hits of %llu (hit ratio %.2f)\n",
                (unsigned long long)walk_hits, (unsigned long long)walk_lookups,
                double(walk_hits) / double(walk_lookups));
  else
    std::printf("  effect cache in the drag: no prefix lookups\n");
  const std::size_t computed = std::min(cache.entry_count() - after_seed, std::size_t(frames) * kLayers);
  const std::size_t results = std::size_t(frames) * kLayers;
  std::printf(
      "  effect cache in the drag, layer results: %zu of %zu served from the cache (hit ratio %.2f); "
      "the first whole render computed %zu\n",
      results - computed, results, 1.0 - double(computed) / double(results), after_seed);
}

BENCHMARK(BM_DragPatch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DragFullRender)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DragFullRenderNoCache)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DragPatchResidencyOff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DragFullRenderResidencyOff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DragChangedLayerAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DragChangedLayerAloneResidencyOff)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const bool no_gpu = std::getenv("QUORVANE_DISABLE_GPU") != nullptr;
  if (bench::is_separate_run()) {
    if (auto e = load_drag_image(); !e.empty()) {
      std::fprintf(stderr, "%s\n", e.c_str());
      return 1;
    }
    benchmark::Initialize(&argc, argv);
    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::print_child_medians(reporter.medians);
    benchmark::Shutdown();
    if (!work_dir().empty()) std::filesystem::remove_all(work_dir());
    return 0;
  }
  std::printf(
      "drag: %u x %u image, %d bit-plane layers, the top one changing every frame; each benchmark in its own "
      "process%s\n",
      kDragWidth, kDragHeight, kLayers, no_gpu ? "; no GPU (QUORVANE_DISABLE_GPU): every walk is the CPU's" : "");
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(" '") + argv[i] + "'";
  // Without a GPU, residency off is the same walk as the default: not run twice.
  auto m = bench::run_separately(argv[0], args, [&](const std::string& name) {
    return !no_gpu || name.find("ResidencyOff") == std::string::npos;
  });
  auto ratio = [&](const char* what, const char* a, const char* b) {
    if (m.count(a) && m.count(b) && m[b] > 0) std::printf("%-72s %7.3f\n", what, m[a] / m[b]);
  };
  std::printf("\nratios of median times (lower is better for the first named):\n");
  ratio("drag frame: parameter patch / whole render (goal below 0.5)", "BM_DragPatch", "BM_DragFullRender");
  ratio("drag frame: parameter patch / changed layer alone (goal at most 1.2)", "BM_DragPatch",
        "BM_DragChangedLayerAlone");
  ratio("drag frame: parameter patch / whole render without the cache", "BM_DragPatch", "BM_DragFullRenderNoCache");
  ratio("drag frame: whole render / whole render without the cache", "BM_DragFullRender", "BM_DragFullRenderNoCache");
  if (!no_gpu) {
    ratio("drag frame, GPU residency off: parameter patch / whole render", "BM_DragPatchResidencyOff",
          "BM_DragFullRenderResidencyOff");
    ratio("drag frame, GPU residency off: parameter patch / changed layer alone", "BM_DragPatchResidencyOff",
          "BM_DragChangedLayerAloneResidencyOff");
    ratio("drag frame: parameter patch, GPU residency off / GPU-resident walk", "BM_DragPatchResidencyOff",
          "BM_DragPatch");
  }
  std::printf("\n");
  if (auto e = load_drag_image(); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  print_cache_hit_ratio(16, true);
  if (!no_gpu) print_cache_hit_ratio(16, false);
  if (!work_dir().empty()) std::filesystem::remove_all(work_dir());
  return 0;
}
