// The filter family at 3840 x 2160: a Gaussian blur of sigma 5, a 3x3 sharpen and the anisotropic
// Kuwahara filter, each on the CPU walk (the CPU entry with its CPU path) and on the resident walk
// (the resident dispatcher on the GPU buffer, submitted and read back), against libvips'
// gaussblur and conv in the same process (the image wraps our buffer, the result is written to
// memory) and G'MIC's kuwahara as a process on a PPM file, its plain decode and encode taken out.
// Prints the medians' ratios at the end, then how far our blurs' and the sharpen's bytes are from
// what vips routines give for the same picture.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../median_reporter.hpp"
#include "../peer_files.hpp"
#include "../render/pattern.hpp"
#include "../vips_run.hpp"
#include "effects/filter/anisotropic_kuwahara.hpp"
#include "effects/filter/convolution.hpp"
#include "gpu/context.hpp"
#include "json/text.hpp"
#include "render/resident_dispatch.hpp"
#include "state/effect_cache.hpp"
#include "state/layer_images.hpp"

namespace {

using namespace qv;

constexpr std::uint32_t kWidth = 3840, kHeight = 2160;

const Bytes& picture() {
  static const Bytes px = bench::pattern(kWidth, kHeight, 1);
  return px;
}

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kWidth * kHeight * 4);
}

// The CPU paths as the CPU walk runs them (the Kuwahara entry would take the GPU first).
void BM_GaussianSigma5(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(effects::gaussian_blur_rgba_cpu(picture(), kWidth, kHeight, 15));
  set_bytes(state);
}
void BM_Sharpen3x3(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(effects::convolve_3x3_rgba(picture(), kWidth, kHeight, effects::kLegacySharpenKernel));
  set_bytes(state);
}
void BM_Kuwahara(benchmark::State& state) {
  const effects::KuwaharaSettings s = effects::resolve_anisotropic_kuwahara({}, kWidth, kHeight);
  for (auto _ : state) {
    Bytes px = picture();
    px[0] ^= std::uint8_t(state.iterations());  // a new image each time: the tensor cache misses
    benchmark::DoNotOptimize(effects::anisotropic_kuwahara_cpu_pass(px, s));
  }
  set_bytes(state);
}

// The resident walk: the dispatcher's arm on the uploaded layer, flushed and read back.
void resident(benchmark::State& state, const char* type, const char* params) {
  if (!gpu::shared_gpu_device().ok()) return state.SkipWithError("no GPU");
  const json::Value parameters = json::parse(params).value();
  auto layer = layer_image_to_gpu(make_cpu_layer_image(picture(), kWidth, kHeight), **gpu::shared_gpu_device());
  if (!layer.ok()) return state.SkipWithError(layer.error().c_str());
  const LayerImage input = make_gpu_layer_image(*layer);
  // The error text, or empty when the image came back.
  auto render = [&]() -> std::string {
    EffectCache cache;
    ResidentBatch batch;
    auto out = dispatch_effect_resident(ResidentEffectCall{.effect_type = type,
                                                           .input = input,
                                                           .parameters = parameters,
                                                           .effect_id = "e",
                                                           .batch = batch,
                                                           .effect_cache = &cache});
    if (out.kind != ResidentOutcome::Kind::Image) return "not resident: " + out.error;
    if (!flush_resident_batch(batch, &cache).ok()) return "flush failed";
    auto bytes = layer_image_to_cpu(out.image, **gpu::shared_gpu_device());
    if (!bytes.ok()) return bytes.error();
    benchmark::DoNotOptimize((*bytes)->data());
    return {};
  };
  // A user's second frame finds the pipelines compiled: the first render is not timed.
  if (const std::string error = render(); !error.empty()) return state.SkipWithError(error.c_str());
  for (auto _ : state)
    if (const std::string error = render(); !error.empty()) return state.SkipWithError(error.c_str());
  set_bytes(state);
}
void BM_ResidentGaussianSigma5(benchmark::State& s) {
  resident(s, "filter", R"({"effectType":"gaussian_blur","sigma":5})");
}
void BM_ResidentSharpen3x3(benchmark::State& s) {
  resident(s, "filter", R"({"effectType":"sharpen","blurRadius":1,"blurRadiusUnit":"px","amount":100})");
}
void BM_ResidentKuwahara(benchmark::State& s) { resident(s, "anisotropic_kuwahara", "{}"); }

template <class Operation>
void vips_run(benchmark::State& state, Operation&& operation) {
  Bytes px = picture();
  bench::vips_to_bytes(state, px, kWidth, kHeight, operation);
  set_bytes(state);
}
void BM_VipsGaussblur(benchmark::State& state) {
  vips_run(state, [](VipsImage* in, VipsImage** out) { return vips_gaussblur(in, out, 5.0, nullptr); });
}
void BM_VipsConv3x3(benchmark::State& state) {
  VipsImage* mask = vips_image_new_matrixv(3, 3, 0.0, -1.0, 0.0, -1.0, 5.0, -1.0, 0.0, -1.0, 0.0);
  vips_run(state, [mask](VipsImage* in, VipsImage** out) {
    return vips_conv(in, out, mask, "precision", VIPS_PRECISION_INTEGER, nullptr);
  });
  g_object_unref(mask);
}

// What vips leaves for the same picture, for the byte comparison after the timings.
template <class Operation>
Bytes vips_bytes(Operation&& operation) {
  Bytes px = picture();
  VipsImage* in = vips_image_new_from_memory(px.data(), px.size(), kWidth, kHeight, 4, VIPS_FORMAT_UCHAR);
  VipsImage *out = nullptr, *bytes = nullptr;
  Bytes result;
  if (in && !operation(in, &out) && !vips_cast_uchar(out, &bytes, nullptr)) {
    std::size_t size = 0;
    void* mem = vips_image_write_to_memory(bytes, &size);
    result.assign(static_cast<std::uint8_t*>(mem), static_cast<std::uint8_t*>(mem) + size);
    g_free(mem);
  }
  for (VipsImage* image : {in, out, bytes})
    if (image) g_object_unref(image);
  return result;
}

// Differing colour bytes (alpha, which our filters keep, left out) and the largest difference.
void compare(const char* what, const Bytes& ours, const Bytes& theirs) {
  if (ours.size() != theirs.size()) return (void)std::printf("%-58s sizes differ\n", what);
  std::size_t differ = 0;
  int most = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (i % 4 == 3) continue;
    const int d = std::abs(int(ours[i]) - int(theirs[i]));
    differ += d != 0;
    most = std::max(most, d);
  }
  std::printf("%-58s %zu of %zu differ, by at most %d\n", what, differ, ours.size() / 4 * 3, most);
}

// A vips mask of our weights, one row (separable) or a 3x3.
VipsImage* mask_of(const std::vector<float>& w, int rows, double scale) {
  VipsImage* mask = vips_image_new_matrix(int(w.size()) / rows, rows);
  for (std::size_t i = 0; i < w.size(); ++i)
    *VIPS_MATRIX(mask, int(i) % (int(w.size()) / rows), int(i) / (int(w.size()) / rows)) = w[i];
  vips_image_set_double(mask, "scale", scale);
  return mask;
}

void compare_with_vips() {
  std::printf("\nthe same bytes as a vips routine? (3840 x 2160, colour bytes)\n");
  const Bytes gauss = effects::gaussian_blur_rgba_cpu(picture(), kWidth, kHeight, 15);
  compare("Gaussian r 15 / vips gaussblur sigma 5", gauss,
          vips_bytes([](VipsImage* in, VipsImage** out) { return vips_gaussblur(in, out, 5.0, nullptr); }));
  VipsImage* weights = mask_of(effects::gaussian_kernel_weights(15), 1, 1.0);
  compare("Gaussian r 15 / vips convsep, our 31 weights, float", gauss,
          vips_bytes([weights](VipsImage* in, VipsImage** out) {
            return vips_convsep(in, out, weights, "precision", VIPS_PRECISION_FLOAT, nullptr);
          }));
  g_object_unref(weights);
  VipsImage* ones = mask_of(std::vector<float>(7, 1.0f), 1, 7.0);
  compare("box r 3 / vips convsep, 7 ones, scale 7, integer", effects::box_blur_rgba_cpu(picture(), kWidth, kHeight, 3),
          vips_bytes([ones](VipsImage* in, VipsImage** out) {
            return vips_convsep(in, out, ones, "precision", VIPS_PRECISION_INTEGER, nullptr);
          }));
  g_object_unref(ones);
  VipsImage* sharpen = vips_image_new_matrixv(3, 3, 0.0, -1.0, 0.0, -1.0, 5.0, -1.0, 0.0, -1.0, 0.0);
  compare("3x3 sharpen / vips conv, integer",
          effects::convolve_3x3_rgba(picture(), kWidth, kHeight, effects::kLegacySharpenKernel),
          vips_bytes([sharpen](VipsImage* in, VipsImage** out) {
            return vips_conv(in, out, sharpen, "precision", VIPS_PRECISION_INTEGER, nullptr);
          }));
  g_object_unref(sharpen);
}

const std::filesystem::path& picture_file() {
  static const std::filesystem::path file = bench::write_ppm(bench::work_dir() / "in.ppm", picture(), kWidth, kHeight);
  return file;
}

void gmic(benchmark::State& state, const std::string& operation) {
  bench::run_peer(state, "gmic {in} " + operation + " -o {out}", picture_file(), bench::work_dir() / "out.ppm");
}
// Our default radius at this size: 0.6 % of 2160 px, 13 px.
void BM_GmicKuwahara(benchmark::State& s) { gmic(s, "kuwahara 13"); }
void BM_GmicCopy(benchmark::State& s) { gmic(s, ""); }

BENCHMARK(BM_GaussianSigma5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsGaussblur)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResidentGaussianSigma5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sharpen3x3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsConv3x3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResidentSharpen3x3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Kuwahara)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ResidentKuwahara)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_GmicKuwahara)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_GmicCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) {
    std::fprintf(stderr, "vips did not start: %s\n", vips_error_buffer());
    return 1;
  }
  vips_cache_set_max(0);
  if (picture_file().empty()) return 1;
  std::printf("%u x %u RGBA, 8 bits a channel; vips on %d threads\n", kWidth, kHeight, vips_concurrency_get());
  benchmark::Initialize(&argc, argv);
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& m = reporter.medians;
  auto ratio = [&](const char* what, const char* a, const char* b, const char* floor = nullptr) {
    const double base = m.count(b) ? m[b] - (floor && m.count(floor) ? m[floor] : 0.0) : 0.0;
    if (m.count(a) && base > 0) std::printf("%-58s %8.3f\n", what, m[a] / base);
  };
  std::printf("\nratios of median times (lower is better for the first named):\n");
  ratio("Gaussian sigma 5, CPU walk / vips gaussblur", "BM_GaussianSigma5", "BM_VipsGaussblur");
  ratio("Gaussian sigma 5, resident walk / vips gaussblur", "BM_ResidentGaussianSigma5", "BM_VipsGaussblur");
  ratio("3x3 sharpen, CPU walk / vips conv", "BM_Sharpen3x3", "BM_VipsConv3x3");
  ratio("unsharp mask r 1, resident walk / vips conv 3x3", "BM_ResidentSharpen3x3", "BM_VipsConv3x3");
  ratio("anisotropic Kuwahara, CPU walk / (gmic kuwahara - copy)", "BM_Kuwahara", "BM_GmicKuwahara", "BM_GmicCopy");
  ratio("anisotropic Kuwahara, resident walk / (gmic kuwahara - copy)", "BM_ResidentKuwahara", "BM_GmicKuwahara",
        "BM_GmicCopy");
  compare_with_vips();
  benchmark::Shutdown();
  vips_shutdown();
  if (!bench::work_dir().empty()) std::filesystem::remove_all(bench::work_dir());
  return 0;
}
