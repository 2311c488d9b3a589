// The slider drag as the page runs it, through the dispatcher: a 1920 × 1080 image under a stack
// of five bit-plane layers whose top layer changes every frame, sent as `update_effect_params`
// patches against the stack mirror, against whole `render_effect_stack` renders of the same
// stacks (with the effect cache, and with it switched off), on the default path and on the CPU
// walk. Then the CPU composite of two 4K layers (multiply) against `vips composite2` and
// ImageMagick's `convert -compose Multiply` on the same files, in the same run, with a plain copy
// of the bytes as the memory-bandwidth floor. Prints the medians' ratios and the effect cache's
// hit ratio in the drag.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "../median_reporter.hpp"
#include "render/layer_blend.hpp"
#include "state/effect_cache.hpp"
#include "state/registry.hpp"
#include "support.hpp"

namespace {

using namespace qv;

constexpr std::uint32_t kDragWidth = 1920, kDragHeight = 1080;
constexpr std::uint32_t k4kWidth = 3840, k4kHeight = 2160;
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

// Opaque-to-translucent RGBA with structure in every bit, the same for every run.
Bytes pattern(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  Bytes px(std::size_t(width) * height * 4);
  std::uint32_t s = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < px.size(); i += 4) {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    const auto x = std::uint32_t(i / 4 % width), y = std::uint32_t(i / 4 / width);
    px[i] = std::uint8_t(x * 255 / width ^ (s & 15));
    px[i + 1] = std::uint8_t(y * 255 / height ^ (s >> 8 & 15));
    px[i + 2] = std::uint8_t((x + y) ^ (s >> 16));
    px[i + 3] = std::uint8_t(seed == 1 ? 255 : 128 + (s >> 24) % 128);
  }
  return px;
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

testing::Harness& harness() {
  static testing::Harness h;
  return h;
}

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

std::string load_drag_image() {
  const auto file = image_file(pattern(kDragWidth, kDragHeight, 1), kDragWidth, kDragHeight, "drag.png");
  if (file.empty()) return "vips could not write the drag image";
  auto a = harness().call("load_image", R"({"path":")" + file.string() + R"("})");
  return a && a->kind == Answer::Kind::Bytes ? std::string() : "load_image failed: " + (a ? a->text : "no handler");
}

void set_cache(bool enabled) {
  harness().call("set_cache_enabled", std::string(R"({"enabled":)") + (enabled ? "true" : "false") + "}");
}

void set_gpu_residency(bool enabled) {
  harness().call("set_gpu_residency", std::string(R"({"enabled":)") + (enabled ? "true" : "false") + "}");
}

void set_frame_bytes(benchmark::State& state) {
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kDragWidth * kDragHeight * 4);
}

void BM_DragPatch(benchmark::State& state) {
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
  for (auto _ : state)
    if (auto e = error_of(render_full(fresh_plane++)); !e.empty()) return state.SkipWithError(e.c_str());
  set_frame_bytes(state);
}

void BM_DragFullRenderNoCache(benchmark::State& state) {
  set_cache(false);
  for (auto _ : state)
    if (auto e = error_of(render_full(fresh_plane++)); !e.empty()) {
      set_cache(true);
      return state.SkipWithError(e.c_str());
    }
  set_cache(true);
  set_frame_bytes(state);
}

// The same two on the CPU walk.
void BM_DragPatchCpuWalk(benchmark::State& state) {
  set_gpu_residency(false);
  BM_DragPatch(state);
  set_gpu_residency(true);
}

void BM_DragFullRenderCpuWalk(benchmark::State& state) {
  set_gpu_residency(false);
  BM_DragFullRender(state);
  set_gpu_residency(true);
}

// The effect cache during a drag of `frames` patches from an empty cache, counted two ways: the
// walks' own prefix lookups, and the layer results the renderer added to the cache (each
// computed result goes in, so from an empty cache the new entries are the misses). The frames
// stay well inside the cache's budget.
void print_cache_hit_ratio(int frames, bool gpu_residency) {
  set_gpu_residency(gpu_residency);
  std::printf("%s:\n", gpu_residency ? "GPU-resident walk (the default)" : "CPU walk (GPU residency off)");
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

// ---------------------------------------------------------------------------------------------
// Two 4K layers

struct Layers4k {
  Bytes base = pattern(k4kWidth, k4kHeight, 1), overlay = pattern(k4kWidth, k4kHeight, 2);
  std::filesystem::path base_file = image_file(base, k4kWidth, k4kHeight, "base.tif");
  std::filesystem::path overlay_file = image_file(overlay, k4kWidth, k4kHeight, "overlay.tif");
};

const Layers4k& layers4k() {
  static const Layers4k layers;
  return layers;
}

void set_4k_bytes(benchmark::State& state) {
  state.SetBytesProcessed(std::int64_t(state.iterations()) * k4kWidth * k4kHeight * 4);
}

void BM_CompositeMultiply4k(benchmark::State& state) {
  const auto& l = layers4k();
  for (auto _ : state) benchmark::DoNotOptimize(blend_images(l.base, l.overlay, "multiply", 1.0f));
  set_4k_bytes(state);
}

void BM_Copy4k(benchmark::State& state) {
  const auto& l = layers4k();
  Bytes out(l.base.size());
  for (auto _ : state) {
    std::memcpy(out.data(), l.base.data(), out.size());
    benchmark::ClobberMemory();
  }
  set_4k_bytes(state);
}

// A tool as a user runs it: a process that reads both files and writes the composite.
void run_tool(benchmark::State& state, const std::string& command) {
  const auto& l = layers4k();
  if (l.base_file.empty() || l.overlay_file.empty()) return state.SkipWithError("vips could not write the 4K layers");
  std::string cmd = command;
  for (auto [key, value] : {std::pair{"{a}", l.base_file.string()},
                            {"{b}", l.overlay_file.string()},
                            {"{out}", (work_dir() / "out.tif").string()}})
    cmd.replace(cmd.find(key), std::strlen(key), "'" + value + "'");
  cmd += " >/dev/null 2>&1";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError(("failed: " + command).c_str());
  set_4k_bytes(state);
}

// Debian's convert, not a wrapper that may stand in front of it on the PATH.
const char* convert_program() { return access("/usr/bin/convert", X_OK) == 0 ? "/usr/bin/convert" : "convert"; }

void BM_VipsComposite2(benchmark::State& state) { run_tool(state, "vips composite2 {a} {b} {out} multiply"); }
void BM_VipsCopy(benchmark::State& state) { run_tool(state, "vips copy {a} {out} && test -f {b}"); }
void BM_ImageMagickMultiply(benchmark::State& state) {
  run_tool(state, std::string(convert_program()) + " {a} {b} -compose Multiply -composite {out}");
}
void BM_ImageMagickCopy(benchmark::State& state) {
  run_tool(state, std::string(convert_program()) + " {a} {out} && test -f {b}");
}

BENCHMARK(BM_DragPatch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DragFullRender)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DragFullRenderNoCache)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DragPatchCpuWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DragFullRenderCpuWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompositeMultiply4k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Copy4k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsComposite2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_VipsCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ImageMagickMultiply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ImageMagickCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (auto e = load_drag_image(); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  std::printf("drag: %u x %u image, %d bit-plane layers, the top one changing every frame\n", kDragWidth, kDragHeight,
              kLayers);
  benchmark::Initialize(&argc, argv);
  qv::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& m = reporter.medians;
  auto ratio = [&](const char* what, const char* a, const char* b) {
    if (m.count(a) && m.count(b) && m[b] > 0) std::printf("%-66s %7.3f\n", what, m[a] / m[b]);
  };
  auto ratio_less = [&](const char* what, const char* a, const char* b, const char* floor) {
    if (m.count(a) && m.count(b) && m.count(floor) && m[b] > m[floor])
      std::printf("%-66s %7.3f\n", what, m[a] / (m[b] - m[floor]));
  };
  std::printf("\nratios of median times (lower is better for the first named):\n");
  ratio("drag frame: parameter patch / whole render", "BM_DragPatch", "BM_DragFullRender");
  ratio("drag frame: parameter patch / whole render without the cache", "BM_DragPatch", "BM_DragFullRenderNoCache");
  ratio("drag frame: whole render / whole render without the cache", "BM_DragFullRender", "BM_DragFullRenderNoCache");
  ratio("drag frame, CPU walk: parameter patch / whole render", "BM_DragPatchCpuWalk", "BM_DragFullRenderCpuWalk");
  ratio("drag frame: parameter patch, CPU walk / GPU-resident walk", "BM_DragPatchCpuWalk", "BM_DragPatch");
  ratio("4K multiply: ours in memory / vips composite2 (process, files)", "BM_CompositeMultiply4k",
        "BM_VipsComposite2");
  ratio("4K multiply: ours in memory / convert -compose Multiply (process)", "BM_CompositeMultiply4k",
        "BM_ImageMagickMultiply");
  ratio_less("4K multiply: ours / (vips composite2 - vips copy of the same file)", "BM_CompositeMultiply4k",
             "BM_VipsComposite2", "BM_VipsCopy");
  ratio_less("4K multiply: ours / (convert multiply - convert copy)", "BM_CompositeMultiply4k",
             "BM_ImageMagickMultiply", "BM_ImageMagickCopy");
  ratio("4K multiply: ours / plain copy of one layer's bytes", "BM_CompositeMultiply4k", "BM_Copy4k");
  ratio("vips composite2 / convert -compose Multiply", "BM_VipsComposite2", "BM_ImageMagickMultiply");
  std::printf("\n");
  print_cache_hit_ratio(16, true);
  print_cache_hit_ratio(16, false);
  benchmark::Shutdown();
  if (!work_dir().empty()) std::filesystem::remove_all(work_dir());
  return 0;
}
