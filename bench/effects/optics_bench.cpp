// Bloom and glow at radius 150 px on a 3840 x 2160 picture through the CPU walk (run with the GPU
// off), against libvips in the same process doing what a user would do instead: gaussblur of
// sigma 50 (150 / 3) and one add of the blur onto the picture, cast back to bytes and written to
// memory. With the GPU on, bloom at 1920 x 1080 on the resident walk (uploaded, recorded, flushed
// and read back) against its CPU twin in the same run. Prints the medians' ratios at the end.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cstdio>

#include "../median_reporter.hpp"
#include "../vips_run.hpp"
#include "../render/pattern.hpp"
#include "json/text.hpp"
#include "gpu/context.hpp"
#include "render/cpu_dispatch.hpp"
#include "render/resident_dispatch.hpp"
#include "state/effect_cache.hpp"
#include "state/layer_images.hpp"

namespace {

using namespace qv;

constexpr std::uint32_t kWidth = 3840, kHeight = 2160;

constexpr std::uint32_t kHdWidth = 1920, kHdHeight = 1080;
constexpr const char* kBloomHd = R"({"effectType":"bloom","radius":150,"radiusUnit":"px","threshold":0.3})";

const Bytes& picture() {
  static const Bytes px = bench::pattern(kWidth, kHeight, 1);
  return px;
}
const Bytes& hd_picture() {
  static const Bytes px = bench::pattern(kHdWidth, kHdHeight, 1);
  return px;
}

void cpu_walk(benchmark::State& state, const char* type, const char* params, const Bytes& px = picture(),
              std::uint32_t width = kWidth, std::uint32_t height = kHeight) {
  const json::Value parameters = json::parse(params).value();
  const auto render = [&] {
    return dispatch_effect_cpu(CpuEffectCall{.effect_type = type,
                                             .pixels = px,
                                             .width = width,
                                             .height = height,
                                             .parameters = parameters,
                                             .effect_id = "e"});
  };
  if (auto first = render(); !first.ok()) return state.SkipWithError(first.error().c_str());
  for (auto _ : state) benchmark::DoNotOptimize(render());
}
void BM_Bloom150(benchmark::State& s) {
  cpu_walk(s, "surface", R"({"effectType":"bloom","radius":150,"radiusUnit":"px","threshold":0.3})");
}
void BM_Glow150(benchmark::State& s) { cpu_walk(s, "glow", R"({"radius":150,"radiusUnit":"px","threshold":0.3})"); }

void BM_BloomHdCpuTwin(benchmark::State& s) { cpu_walk(s, "surface", kBloomHd, hd_picture(), kHdWidth, kHdHeight); }

// The resident walk on the uploaded layer: recorded, flushed and read back.
void BM_BloomHdResident(benchmark::State& state) {
  if (!gpu::shared_gpu_device().ok()) return state.SkipWithError("no GPU");
  const json::Value parameters = json::parse(kBloomHd).value();
  auto layer =
      layer_image_to_gpu(make_cpu_layer_image(hd_picture(), kHdWidth, kHdHeight), **gpu::shared_gpu_device());
  if (!layer.ok()) return state.SkipWithError(layer.error().c_str());
  const LayerImage input = make_gpu_layer_image(*layer);
  auto render = [&]() -> std::string {
    EffectCache cache;
    ResidentBatch batch;
    auto out = dispatch_effect_resident(ResidentEffectCall{
        .effect_type = "surface", .input = input, .parameters = parameters, .effect_id = "e", .batch = batch,
        .effect_cache = &cache});
    if (out.kind != ResidentOutcome::Kind::Image) return "not resident: " + out.error;
    if (!flush_resident_batch(batch, &cache).ok()) return "flush failed";
    auto bytes = layer_image_to_cpu(out.image, **gpu::shared_gpu_device());
    if (!bytes.ok()) return bytes.error();
    benchmark::DoNotOptimize((*bytes)->data());
    return {};
  };
  // The first render compiles the pipelines and is not timed.
  if (const std::string error = render(); !error.empty()) return state.SkipWithError(error.c_str());
  for (auto _ : state)
    if (const std::string error = render(); !error.empty()) return state.SkipWithError(error.c_str());
}

void BM_VipsGaussblur50Add(benchmark::State& state) {
  Bytes px = picture();
  bench::vips_to_bytes(state, px, kWidth, kHeight, [](VipsImage* in, VipsImage** out) {
    VipsImage* blurred = nullptr;
    if (vips_gaussblur(in, &blurred, 50.0, nullptr)) return -1;
    const int rc = vips_add(in, blurred, out, nullptr);
    g_object_unref(blurred);
    return rc;
  });
}

BENCHMARK(BM_Bloom150)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Glow150)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsGaussblur50Add)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BloomHdCpuTwin)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BloomHdResident)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) {
    std::fprintf(stderr, "vips did not start: %s\n", vips_error_buffer());
    return 1;
  }
  vips_cache_set_max(0);
  std::printf("%u x %u RGBA, 8 bits a channel; vips on %d threads\n", kWidth, kHeight, vips_concurrency_get());
  benchmark::Initialize(&argc, argv);
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& m = reporter.medians;
  const auto ratio = [&](const char* what, const char* a, const char* b) {
    if (m.count(a) && m.count(b) && m[b] > 0) std::printf("%-58s %8.3f\n", what, m[a] / m[b]);
  };
  std::printf("\nratios of median times (gate 3, target 1.5):\n");
  ratio("bloom r 150, CPU walk / (vips gaussblur 50 + add)", "BM_Bloom150", "BM_VipsGaussblur50Add");
  ratio("glow r 150, CPU walk / (vips gaussblur 50 + add)", "BM_Glow150", "BM_VipsGaussblur50Add");
  std::printf("\nwith the GPU on (report only):\n");
  ratio("bloom r 150 at 1080p, resident walk / CPU twin", "BM_BloomHdResident", "BM_BloomHdCpuTwin");
  benchmark::Shutdown();
  vips_shutdown();
  return 0;
}
