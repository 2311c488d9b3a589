// Export against the tools a user would otherwise reach for, ratios in one run:
// - 120 frames of 1920 x 1080 H.264 through `export_animation` (a picture under a bit-plane
//   layer whose opacity is keyframed, rendered frame by frame and piped into ffmpeg) against bare
//   ffmpeg encoding the same 120 frames from a raw file with the same arguments; the render alone
//   (the same frames rendered as the export renders them, in parallel in the same window, but
//   handed to no encoder) is measured apart, so what the export adds to rendering shows;
// - a 3840 x 2160 PNG still written by the export encoder against libvips' pngsave in this
//   process at the same compression level (6) with every row filter tried, as ours does.
// Prints the medians' ratios at the end.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../median_reporter.hpp"
#include "../peer_files.hpp"
#include "../render/pattern.hpp"
#include "animation/encoder_caps.hpp"
#include "animation/export_driver.hpp"
#include "image/export_codec.hpp"
#include "json/from_value.hpp"
#include "json/text.hpp"
#include "state/image_state.hpp"
#include "state/registry.hpp"
#include "support.hpp"

namespace {

using namespace qv;

constexpr std::uint32_t kVideoWidth = 1920, kVideoHeight = 1080, kStillWidth = 3840, kStillHeight = 2160;
constexpr int kFrames = 120, kRate = 30, kQuality = 90;

testing::Harness& harness() {
  static testing::Harness h;
  return h;
}

bool prepared() {
  static const bool ok = [] {
    auto& h = harness();
    if (!encoder_caps_if_cached())
      if (auto caps = probe_encoder_caps("ffmpeg"); caps.ok()) store_encoder_caps_once(*caps);
    h.grant(bench::work_dir(), true);
    auto png = image::encode_export_image(bench::pattern(kVideoWidth, kVideoHeight, 1), kVideoWidth, kVideoHeight,
                                          image::ImageExportFormat::Png, std::nullopt, CanvasColorSpace::DisplayP3);
    const auto file = bench::work_dir() / "picture.png";
    if (!png.ok() || !std::ofstream(file, std::ios::binary)
                          .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size())))
      return false;
    return h.app.state().get<ImageStateManager>().decode_image_file_rgba(file.string()).ok();
  }();
  return ok;
}

const std::string kItems = R"([{"kind":"effect","id":"fx","type":"data_corruption","enabled":true,"order":0,)"
                           R"("parameters":{"effectType":"bit_plane","bitPlaneMode":"invert","plane":7}}])";

std::string project() {
  const std::string seconds = std::to_string(double(kFrames) / kRate);
  return R"({"id":"bench","name":"P","duration":)" + seconds + R"(,"frameRate":)" + std::to_string(kRate) +
         R"(,"frameStep":1,"tracks":[{"id":"t","effectId":"fx","parameterPath":"opacity","keyframes":[)"
         R"({"id":"a","timestamp":0,"value":0,"interpolation":"linear"},{"id":"b","timestamp":)" +
         seconds + R"(,"value":1,"interpolation":"linear"}]}],"createdAt":"","updatedAt":""})";
}

std::string export_config(const std::filesystem::path& out) {
  return R"({"outputPath":")" + out.string() + R"(","format":"mp4","codec":"h264","quality":)" +
         std::to_string(kQuality) + R"(,"resolution":[0,0],"frameRate":)" + std::to_string(kRate) + "}";
}

std::optional<Answer> preview_frame(int n) {
  return harness().call("render_animation_preview_frame", R"({"project":)" + project() + R"(,"items":)" + kItems +
                                                              R"(,"previewScale":1,"frameNumber":)" +
                                                              std::to_string(n) + "}");
}

void BM_ExportH264(benchmark::State& state) {
  if (!prepared()) return state.SkipWithError("the picture could not be stored");
  const auto out = bench::work_dir() / "ours.mp4";
  for (auto _ : state) {
    auto a = harness().call("export_animation", R"({"project":)" + project() + R"(,"items":)" + kItems +
                                                    R"(,"config":)" + export_config(out) + "}");
    if (!a || a->kind == Answer::Kind::Error) return state.SkipWithError(a ? a->text.c_str() : "no export command");
    std::filesystem::remove(out);
  }
}

void BM_RenderFrames(benchmark::State& state) {
  if (!prepared()) return state.SkipWithError("the picture could not be stored");
  auto project_record = json::from_value<document::RenderAnimationProject>(*json::parse(project()));
  auto items = json::from_value<std::vector<document::StackItem>>(*json::parse(kItems));
  if (!project_record.ok() || !items.ok()) return state.SkipWithError("the bench's project does not read");
  int frames = 0;
  const FrameSink drop = [&](const RenderedPixels& frame) -> Status<> {
    benchmark::DoNotOptimize(frame.pixels.data());
    ++frames;
    return ok_unit;
  };
  for (auto _ : state) {
    frames = 0;
    if (auto s = render_export_frames(harness().app, *project_record, *items, drop); !s.ok())
      return state.SkipWithError(s.error().c_str());
    if (frames != kFrames) return state.SkipWithError("the render did not deliver every frame");
  }
}

// The frames our export renders, one after another as raw RGBA.
const std::filesystem::path& raw_frames() {
  static const std::filesystem::path file = [] {
    const auto f = bench::work_dir() / "frames.rgba";
    std::ofstream out(f, std::ios::binary);
    for (int n = 0; n < kFrames; ++n) {
      auto a = preview_frame(n);
      if (!a || a->kind != Answer::Kind::Bytes || a->bytes.size() != 9 + std::size_t(kVideoWidth) * kVideoHeight * 4)
        return std::filesystem::path();
      out.write(reinterpret_cast<const char*>(a->bytes.data() + 9), std::streamsize(a->bytes.size() - 9));
    }
    return out ? f : std::filesystem::path();
  }();
  return file;
}

// The arguments our export gives ffmpeg for this request (quality 90 is CRF 6 on libx264), reading
// a file instead of the pipe.
void BM_FfmpegH264(benchmark::State& state) {
  if (!prepared() || raw_frames().empty()) return state.SkipWithError("the frames could not be written");
  const std::string size = std::to_string(kVideoWidth) + "x" + std::to_string(kVideoHeight);
  bench::run_peer(state,
                  "ffmpeg -hide_banner -nostdin -f rawvideo -pix_fmt rgba -video_size " + size + " -framerate " +
                      std::to_string(kRate) + " -i {in} -y -c:v libx264 -crf 6 -pix_fmt yuv420p {out}",
                  raw_frames(), bench::work_dir() / "peer.mp4");
}

const Bytes& still() {
  static const Bytes px = bench::pattern(kStillWidth, kStillHeight, 2);
  return px;
}

void BM_PngOurs(benchmark::State& state) {
  for (auto _ : state) {
    auto png = image::encode_export_image(still(), kStillWidth, kStillHeight, image::ImageExportFormat::Png,
                                          std::nullopt, CanvasColorSpace::Srgb);
    if (!png.ok()) return state.SkipWithError(png.error().c_str());
    benchmark::DoNotOptimize(png->data());
  }
}

void BM_PngVips(benchmark::State& state) {
  VipsImage* in =
      vips_image_new_from_memory(still().data(), still().size(), kStillWidth, kStillHeight, 4, VIPS_FORMAT_UCHAR);
  for (auto _ : state) {
    void* buf = nullptr;
    std::size_t len = 0;
    if (vips_pngsave_buffer(in, &buf, &len, "compression", 6, "filter", VIPS_FOREIGN_PNG_FILTER_ALL, nullptr))
      return state.SkipWithError(vips_error_buffer());
    g_free(buf);
  }
  g_object_unref(in);
}

BENCHMARK(BM_ExportH264)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RenderFrames)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FfmpegH264)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PngOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngVips)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) return 1;
  benchmark::Initialize(&argc, argv);
  qv::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& m = reporter.medians;
  auto ratio = [&](const char* what, const char* a, const char* b) {
    if (m.count(a) && m.count(b) && m.at(b) > 0) std::printf("%-48s %6.2fx\n", what, m.at(a) / m.at(b));
  };
  std::printf("\nratios (medians)\n");
  ratio("export H.264 / bare ffmpeg on the same frames", "BM_ExportH264", "BM_FfmpegH264");
  ratio("render alone / bare ffmpeg", "BM_RenderFrames", "BM_FfmpegH264");
  if (m.count("BM_ExportH264") && m.count("BM_RenderFrames") && m.count("BM_FfmpegH264")) {
    std::printf("%-48s %6.2fx\n", "export / (render + bare ffmpeg)",
                m.at("BM_ExportH264") / (m.at("BM_RenderFrames") + m.at("BM_FfmpegH264")));
    // The goal: what the export costs beyond rendering, against the encoder alone.
    std::printf("%-48s %6.2fx\n", "(export - render) / bare ffmpeg",
                (m.at("BM_ExportH264") - m.at("BM_RenderFrames")) / m.at("BM_FfmpegH264"));
  }
  ratio("PNG still: ours / vips pngsave", "BM_PngOurs", "BM_PngVips");
  vips_shutdown();
  std::filesystem::remove_all(qv::bench::work_dir());
  return 0;
}
