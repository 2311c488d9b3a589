// The CPU composite of two 4K RGBA layers, 8 bits a channel, in every blend mode, against
// libvips' composite2 on the same two buffers in the same process (its C API: the images wrap
// the buffers, the result is cast back to 8 bits and written to memory, as ours is) and against
// two copies: memcpy into a buffer that exists already, and a new buffer copied from one layer
// (what any composite that returns a new image pays at least). Ours runs twice: into the
// overlay's own buffer, as the stack walks composite (against the memcpy), and from a const
// overlay, which copies it into a new image first (against the new buffer). Opacity 1 on both
// sides. Prints the medians' ratios at the end.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../median_reporter.hpp"
#include "pattern.hpp"
#include "render/layer_blend.hpp"

namespace {

using namespace qv;

constexpr int kWidth = 3840, kHeight = 2160;

struct Layers {
  Bytes base = bench::pattern(kWidth, kHeight, 1), overlay = bench::pattern(kWidth, kHeight, 2);
};

const Layers& layers() {
  static const Layers l;
  return l;
}

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kWidth * kHeight * 4);
}

// Our mode texts beside the vips mode of the same name ("normal" is vips' "over"). Our
// "overlay" is hard light (it tests the source); vips' tests the backdrop, at the same cost.
struct ModePair {
  const char* ours;
  VipsBlendMode vips;
};
const ModePair kModes[] = {{"normal", VIPS_BLEND_MODE_OVER},
                           {"multiply", VIPS_BLEND_MODE_MULTIPLY},
                           {"screen", VIPS_BLEND_MODE_SCREEN},
                           {"overlay", VIPS_BLEND_MODE_OVERLAY},
                           {"darken", VIPS_BLEND_MODE_DARKEN},
                           {"lighten", VIPS_BLEND_MODE_LIGHTEN},
                           {"color_dodge", VIPS_BLEND_MODE_COLOUR_DODGE},
                           {"color_burn", VIPS_BLEND_MODE_COLOUR_BURN},
                           {"hard_light", VIPS_BLEND_MODE_HARD_LIGHT},
                           {"soft_light", VIPS_BLEND_MODE_SOFT_LIGHT},
                           {"difference", VIPS_BLEND_MODE_DIFFERENCE},
                           {"exclusion", VIPS_BLEND_MODE_EXCLUSION}};

void BM_Ours(benchmark::State& state) {
  const auto& l = layers();
  const char* mode = kModes[state.range(0)].ours;
  for (auto _ : state) benchmark::DoNotOptimize(blend_images(l.base, l.overlay, mode, 1.0f));
  set_bytes(state);
}

// Each iteration blends onto the last one's result in its own buffer: the same work per pixel
// (every mode computes both sides of its branches), no allocation.
void BM_OursInPlace(benchmark::State& state) {
  const auto& l = layers();
  const char* mode = kModes[state.range(0)].ours;
  Bytes work = l.overlay;
  for (auto _ : state) {
    work = blend_images(l.base, std::move(work), mode, 1.0f);
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}

VipsImage* wrap(const Bytes& px) {
  VipsImage* im = vips_image_new_from_memory(px.data(), px.size(), kWidth, kHeight, 4, VIPS_FORMAT_UCHAR);
  if (im) im->Type = VIPS_INTERPRETATION_sRGB;
  return im;
}

void BM_Vips(benchmark::State& state) {
  const auto& l = layers();
  VipsImage* base = wrap(l.base);
  VipsImage* overlay = wrap(l.overlay);
  if (!base || !overlay) return state.SkipWithError("vips could not wrap the layers");
  for (auto _ : state) {
    VipsImage *blended = nullptr, *bytes = nullptr;
    if (vips_composite2(base, overlay, &blended, kModes[state.range(0)].vips, nullptr) ||
        vips_cast_uchar(blended, &bytes, nullptr)) {
      state.SkipWithError(vips_error_buffer());
      break;
    }
    std::size_t size = 0;
    void* out = vips_image_write_to_memory(bytes, &size);
    if (!out || size != l.base.size()) state.SkipWithError("vips wrote no image of the layers' size");
    benchmark::DoNotOptimize(out);
    g_free(out);
    g_object_unref(bytes);
    g_object_unref(blended);
  }
  g_object_unref(overlay);
  g_object_unref(base);
  set_bytes(state);
}

void BM_Copy(benchmark::State& state) {
  const auto& l = layers();
  Bytes out(l.base.size());
  for (auto _ : state) {
    std::memcpy(out.data(), l.base.data(), out.size());
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}

void BM_CopyToNewBuffer(benchmark::State& state) {
  const auto& l = layers();
  for (auto _ : state) benchmark::DoNotOptimize(Bytes(l.base));
  set_bytes(state);
}

void each_mode(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < int(std::size(kModes)); ++i) b->Arg(i);
}

BENCHMARK(BM_Ours)->Apply(each_mode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursInPlace)->Apply(each_mode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vips)->Apply(each_mode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyToNewBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) {
    std::fprintf(stderr, "vips did not start: %s\n", vips_error_buffer());
    return 1;
  }
  vips_cache_set_max(0);  // every iteration computes its composite
  std::printf("two %d x %d RGBA layers, 8 bits a channel, opacity 1; vips on %d threads\n", kWidth, kHeight,
              vips_concurrency_get());
  benchmark::Initialize(&argc, argv);
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& m = reporter.medians;
  auto median = [&](const std::string& name) { return m.count(name) ? m[name] : 0.0; };
  const double copy = median("BM_Copy"), fresh = median("BM_CopyToNewBuffer");
  std::printf("\nratios of median times (lower is better for ours):\n");
  std::printf("%-12s %20s %22s %20s\n", "mode", "in place / copy", "new image / new copy", "new image / vips");
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
  for (int i = 0; i < int(std::size(kModes)); ++i) {
    const std::string arg = std::to_string(i);
    const double ours = median("BM_Ours/" + arg), in_place = median("BM_OursInPlace/" + arg),
                 vips = median("BM_Vips/" + arg);
    std::printf("%-12s %20.2f %22.2f %20.2f\n", kModes[i].ours, ratio(in_place, copy), ratio(ours, fresh),
                ratio(ours, vips));
  }
  benchmark::Shutdown();
  vips_shutdown();
  return 0;
}
