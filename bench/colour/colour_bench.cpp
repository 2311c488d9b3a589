// Colour effects at 3840 x 2160, each on the CPU walk (the CPU dispatcher, GPU off for the
// figure's process) and on the resident walk (the layer uploaded, the resident dispatcher, the
// batch flushed and the result read back):
// - a levels + curves + hue/saturation image correction against libvips doing the same chain in
//   this process through its C API (two 256-entry maplut passes, then HSV with the hue turned
//   and the saturation scaled, back to sRGB, 8 bits out);
// - a 33^3 .cube LUT against ffmpeg's lut3d filter (trilinear, the same file, the same frame) as a
//   process; ffmpeg's time with no filter on the same input and output is taken out, and ours
//   includes reading the file, as every render of a custom LUT does.
// Prints the medians' ratios at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../median_reporter.hpp"
#include "../peer_files.hpp"
#include "../render/pattern.hpp"
#include "gpu/context.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "render/resident_dispatch.hpp"
#include "state/file_grants.hpp"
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

const char* kChain =
    R"({"levels":{"channel":"rgb","inBlack":10,"inWhite":240,"gamma":1.2},)"
    R"("curves":{"channel":"rgb","points":[{"x":0,"y":0},{"x":64,"y":50},{"x":192,"y":210},{"x":255,"y":255}]},)"
    R"("hueSaturation":{"band":"master","hue":20,"saturation":15,"lightness":0}})";

// A 33^3 cube that warms the shadows and cools the highlights, red fastest.
const std::filesystem::path& cube_file() {
  static const std::filesystem::path file = [] {
    const std::filesystem::path f = bench::work_dir() / "look.cube";
    std::ofstream out(f);
    out << "TITLE \"bench\"\nLUT_3D_SIZE 33\n";
    char line[96];
    for (int b = 0; b < 33; ++b)
      for (int g = 0; g < 33; ++g)
        for (int r = 0; r < 33; ++r) {
          const double R = r / 32.0, G = g / 32.0, B = b / 32.0, l = 0.3 * R + 0.6 * G + 0.1 * B;
          std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", std::pow(R, 0.9) * (1.05 - 0.1 * l), G,
                        std::pow(B, 1.1) * (0.95 + 0.1 * l));
          out << line;
        }
    return out ? f : std::filesystem::path();
  }();
  return file;
}

json::Value lut_parameters() {
  return json::parse(R"({"preset":"custom","customPath":")" + cube_file().string() + R"("})").value();
}

FileGrants& grants() {
  static FileGrants g;
  static const bool granted = (g.grant_file(cube_file().string()), true);
  (void)granted;
  return g;
}

void run_cpu(benchmark::State& state, const char* type, const json::Value& parameters) {
  for (auto _ : state) {
    auto out = dispatch_effect_cpu(CpuEffectCall{.effect_type = type,
                                                 .pixels = picture(),
                                                 .width = kWidth,
                                                 .height = kHeight,
                                                 .parameters = parameters,
                                                 .grants = &grants(),
                                                 .effect_id = "e"});
    if (!out.ok()) return state.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out->pixels.data());
  }
  set_bytes(state);
}

// The layer (held as the document holds it, so its bytes are not copied per render) goes up, the
// effect runs where the resident walk would run it (a declined effect on the CPU dispatcher, as
// the walk does), the bytes come back.
void run_resident(benchmark::State& state, const char* type, const json::Value& parameters) {
  const auto& device = gpu::shared_gpu_device();
  if (!device.ok()) return state.SkipWithError(device.error().c_str());
  const LayerImage source = make_cpu_layer_image(picture(), kWidth, kHeight);
  for (auto _ : state) {
    auto up = layer_image_to_gpu(source, **device);
    if (!up.ok()) return state.SkipWithError(up.error().c_str());
    const LayerImage layer = make_gpu_layer_image(*up);
    EffectCache cache;
    ResidentBatch batch;
    auto out = dispatch_effect_resident(ResidentEffectCall{.effect_type = type,
                                                           .input = layer,
                                                           .parameters = parameters,
                                                           .grants = &grants(),
                                                           .effect_id = "e",
                                                           .batch = batch,
                                                           .effect_cache = &cache});
    if (out.kind == ResidentOutcome::Kind::Error) return state.SkipWithError(out.error.c_str());
    if (out.kind == ResidentOutcome::Kind::Declined && state.iterations() == 0)
      state.SetLabel("declined: the CPU entry runs on the read-back layer");
    if (out.kind == ResidentOutcome::Kind::Declined) {
      auto bytes = layer_image_to_cpu(layer, **device);
      if (!bytes.ok()) return state.SkipWithError(bytes.error().c_str());
      auto cpu = dispatch_effect_cpu(CpuEffectCall{.effect_type = type,
                                                   .pixels = **bytes,
                                                   .width = kWidth,
                                                   .height = kHeight,
                                                   .parameters = parameters,
                                                   .grants = &grants(),
                                                   .effect_id = "e"});
      if (!cpu.ok()) return state.SkipWithError(cpu.error().c_str());
      benchmark::DoNotOptimize(cpu->pixels.data());
      continue;
    }
    if (auto s = flush_resident_batch(batch, &cache); !s.ok()) return state.SkipWithError(s.error().c_str());
    auto bytes = layer_image_to_cpu(out.image, **device);
    if (!bytes.ok()) return state.SkipWithError(bytes.error().c_str());
    benchmark::DoNotOptimize((*bytes)->data());
  }
  set_bytes(state);
}

void BM_ChainCpuWalk(benchmark::State& state) { run_cpu(state, "image_correction", json::parse(kChain).value()); }
void BM_ChainResidentWalk(benchmark::State& state) {
  run_resident(state, "image_correction", json::parse(kChain).value());
}
void BM_LutCpuWalk(benchmark::State& state) { run_cpu(state, "lut", lut_parameters()); }
void BM_LutResidentWalk(benchmark::State& state) { run_resident(state, "lut", lut_parameters()); }

// The chain's two tone tables for vips: levels (10..240, gamma 1.2), then the curve through
// the same points, linearly between them; alpha passes through both.
VipsImage* tone_table(bool curve) {
  static std::vector<std::uint8_t> tables[2];
  std::vector<std::uint8_t>& t = tables[curve];
  t.assign(256 * 4, 0);
  const double xs[] = {0, 64, 192, 255}, ys[] = {0, 50, 210, 255};
  for (int i = 0; i < 256; ++i) {
    double v;
    if (curve) {
      int k = 0;
      while (k < 2 && i > xs[k + 1]) ++k;
      v = ys[k] + (ys[k + 1] - ys[k]) * (i - xs[k]) / (xs[k + 1] - xs[k]);
    } else {
      v = 255 * std::pow(std::clamp((i - 10) / 230.0, 0.0, 1.0), 1 / 1.2);
    }
    for (int c = 0; c < 3; ++c) t[i * 4 + c] = std::uint8_t(std::lround(v));
    t[i * 4 + 3] = std::uint8_t(i);
  }
  return vips_image_new_from_memory(t.data(), t.size(), 256, 1, 4, VIPS_FORMAT_UCHAR);
}

void BM_ChainVips(benchmark::State& state) {
  VipsImage* in = vips_image_new_from_memory(picture().data(), picture().size(), kWidth, kHeight, 4, VIPS_FORMAT_UCHAR);
  VipsImage* levels = tone_table(false);
  VipsImage* curve = tone_table(true);
  if (!in || !levels || !curve) return state.SkipWithError("vips could not wrap the picture");
  in->Type = VIPS_INTERPRETATION_sRGB;
  // Hue +20 degrees (of 256 steps a turn), saturation x 1.15, value and alpha unchanged.
  double scale[] = {1, 1.15, 1, 1}, offset[] = {20 * 256.0 / 360, 0, 0, 0};
  for (auto _ : state) {
    VipsImage *a = nullptr, *b = nullptr, *hsv = nullptr, *moved = nullptr, *hue = nullptr, *wrapped = nullptr,
              *rest = nullptr, *joined = nullptr, *bytes = nullptr, *back = nullptr;
    if (vips_maplut(in, &a, levels, nullptr) || vips_maplut(a, &b, curve, nullptr) || vips_sRGB2HSV(b, &hsv, nullptr) ||
        vips_linear(hsv, &moved, scale, offset, 4, nullptr) || vips_extract_band(moved, &hue, 0, nullptr) ||
        vips_remainder_const1(hue, &wrapped, 256, nullptr) || vips_extract_band(moved, &rest, 1, "n", 3, nullptr) ||
        vips_bandjoin2(wrapped, rest, &joined, nullptr) || vips_cast_uchar(joined, &bytes, nullptr)) {
      state.SkipWithError(vips_error_buffer());
      break;
    }
    bytes->Type = VIPS_INTERPRETATION_HSV;
    if (vips_HSV2sRGB(bytes, &back, nullptr)) {
      state.SkipWithError(vips_error_buffer());
      break;
    }
    std::size_t size = 0;
    void* out = vips_image_write_to_memory(back, &size);
    if (!out || size != picture().size()) state.SkipWithError("vips wrote no image of the picture's size");
    benchmark::DoNotOptimize(out);
    g_free(out);
    for (VipsImage* im : {a, b, hsv, moved, hue, wrapped, rest, joined, bytes, back}) g_object_unref(im);
  }
  g_object_unref(curve);
  g_object_unref(levels);
  g_object_unref(in);
  set_bytes(state);
}

// The picture as a binary PPM for ffmpeg (RGB; our side keeps alpha and pays for it).
const std::filesystem::path& picture_file() {
  static const std::filesystem::path file = bench::write_ppm(bench::work_dir() / "in.ppm", picture(), kWidth, kHeight);
  return file;
}

void run_ffmpeg(benchmark::State& state, const std::string& filter) {
  if (picture_file().empty() || cube_file().empty()) return state.SkipWithError("the input files were not written");
  const std::string cmd = "ffmpeg -v error -y -i '" + picture_file().string() + "' " + filter + " -f rawvideo '" +
                          (bench::work_dir() / "out.rgb").string() + "' >/dev/null 2>&1";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError(("failed: " + cmd).c_str());
  set_bytes(state);
}

void BM_FfmpegLut3d(benchmark::State& state) {
  run_ffmpeg(state, "-vf \"lut3d=file='" + cube_file().string() + "':interp=trilinear\" -pix_fmt rgb24");
}
void BM_FfmpegFloor(benchmark::State& state) { run_ffmpeg(state, "-pix_fmt rgb24"); }

BENCHMARK(BM_ChainCpuWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChainResidentWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChainVips)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LutCpuWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LutResidentWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegLut3d)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) {
    std::fprintf(stderr, "vips did not start: %s\n", vips_error_buffer());
    return 1;
  }
  vips_cache_set_max(0);  // every iteration computes its chain
  std::printf("%u x %u RGBA, 8 bits a channel; vips on %d threads\n", kWidth, kHeight, vips_concurrency_get());
  benchmark::Initialize(&argc, argv);
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& m = reporter.medians;
  auto median = [&](const char* name) { return m.count(name) ? m[name] : 0.0; };
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  const double vips = median("BM_ChainVips");
  const double lut3d = median("BM_FfmpegLut3d") - median("BM_FfmpegFloor");
  std::printf("\nratios of median times (lower is better for ours):\n");
  std::printf("levels + curves + hue/saturation, CPU walk / vips       %6.2f\n",
              ratio(median("BM_ChainCpuWalk"), vips));
  std::printf("levels + curves + hue/saturation, resident walk / vips  %6.2f\n",
              ratio(median("BM_ChainResidentWalk"), vips));
  std::printf("33^3 LUT, CPU walk / ffmpeg lut3d (as a process, floor out)       %6.2f\n",
              ratio(median("BM_LutCpuWalk"), lut3d));
  std::printf("33^3 LUT, resident walk / ffmpeg lut3d (as a process, floor out)  %6.2f\n",
              ratio(median("BM_LutResidentWalk"), lut3d));
  benchmark::Shutdown();
  vips_shutdown();
  if (!qv::bench::work_dir().empty()) std::filesystem::remove_all(qv::bench::work_dir());
  return 0;
}
