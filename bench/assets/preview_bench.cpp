// A two-second animated preview as the catalogue renders it (512 pixels, 20 frames, the frames
// streamed to ffmpeg) against its parts done plainly in the same run: the same frames rendered
// and written to a file, then ffmpeg's WebP encode of that file with the same settings.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "animation/animated_frame.hpp"
#include "animation/sidecar.hpp"
#include "animation/stack_overrides.hpp"
#include "commands/preset_content.hpp"
#include "commands/preview_render.hpp"
#include "image/decode.hpp"
#include "image/lanczos_resize.hpp"
#include "json/text.hpp"
#include "render/stack_queries.hpp"
#include "testing/fake_app.hpp"
#include "utils/process.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Both benchmarks render the same twenty-frame fade of an invert effect and end in a WebP.
// fading_invert supplies the stack and fade the tracks that drive it, joined by the id preview-fx.
// BM_AnimatedPreview hands both to one call, while BM_FramesThenFfmpegEncode samples, renders and
// composites each frame itself, writes the raw pixels to a file and then runs ffmpeg on it. Size,
// frame count, background and quality have to agree between the two for the comparison to hold.
constexpr std::uint32_t kSide = 512, kFrames = 20;
constexpr double kDuration = 2;

// One app is built on first use and shared by both benchmarks, so its construction is not repeated
// for each pass.
testing::FakeApp& preview_app() {
  static testing::FakeApp app;
  return app;
}

// The id here must match effectId in fade(), or the opacity track has no item to act on.
std::vector<document::StackItem> fading_invert() {
  auto items = document::read_stack_items(
      R"([{"kind":"effect","id":"preview-fx","type":"filter","enabled":true,"order":0,"parameters":{"effectType":"invert"}}])");
  return items.ok() ? *items : std::vector<document::StackItem>{};
}

// Opacity is keyed 0, 1, 0 at 0, 1 and 2 seconds, so the last key falls exactly on kDuration.
// Changing the duration means moving the keys as well.
document::PreviewAnimation fade() {
  auto tracks = document::animation_tracks_from_value(*json::parse(R"([{"id":"t","effectId":"preview-fx",
      "parameterPath":"opacity","keyframes":[{"id":"a","timestamp":0,"value":0,"interpolation":"linear"},
      {"id":"b","timestamp":1,"value":1,"interpolation":"ease-in-out"},{"id":"c","timestamp":2,"value":0}]}])"));
  return {tracks.ok() ? *tracks : std::vector<document::RenderAnimationTrack>{}, kDuration};
}

void BM_AnimatedPreview(benchmark::State& state) {
  // The background and the quality of 80 are repeated by hand in the other benchmark, in its
  // composite call and its ffmpeg arguments. Change them together.
  const commands::PreviewRenderOptions options{
      .base_picture = std::nullopt, .longest_side = kSide, .frames = kFrames, .background = 0xFF1A1A1A, .quality = 80};
  for (auto _ : state) {
    auto webp = commands::encode_preview_webp(preview_app(), fading_invert(), fade(), options);
    if (!webp.ok()) return state.SkipWithError(webp.error().c_str());
    benchmark::DoNotOptimize(webp);
  }
}

void BM_FramesThenFfmpegEncode(benchmark::State& state) {
  const auto picture = commands::builtin_picture("preview-base.png");
  // Decoding happens once, ahead of the loop, so only the resize of the base picture is timed.
  auto decoded = image::decode_image_bytes(*picture, image::ImageFormat::Png);
  if (!decoded.ok()) return state.SkipWithError("the base picture did not decode");
  const auto ffmpeg = resolve_bundled_sidecar("ffmpeg");
  const fs::path raw = fs::temp_directory_path() / "quorvane_preview_bench.raw";
  const fs::path webp = fs::temp_directory_path() / "quorvane_preview_bench.webp";
  const auto animation = fade();
  for (auto _ : state) {
    // Resized once per pass and then used as the canvas of all twenty frames.
    auto base = std::make_shared<const Bytes>(
        lanczos3_resize_rgba(decoded->pixels, decoded->width, decoded->height, kSide, kSide));
    const auto enabled = collect_enabled_stack_items(fading_invert(), 0);
    const IdSet present = collect_enabled_item_ids(enabled);
    {
      // The enclosing block closes the stream before ffmpeg starts. Without it the last frames
      // could still sit in the buffer and ffmpeg would read a short file. Opening it again on the
      // next pass empties the old contents.
      std::ofstream out(raw, std::ios::binary);
      for (std::uint32_t i = 0; i < kFrames; ++i) {
        const double t = commands::preview_frame_time(kDuration, kFrames, i);
        auto values = sample_parameter_tracks(animation.tracks, present, t);
        // The overrides write into the items, so each frame starts from a new copy and no sampled
        // opacity carries over from the frame before.
        auto copy = enabled;
        apply_stack_value_overrides(copy, *values);
        // Items are collected a second time, now at time t and from the overridden copy, so the
        // frame is rendered with its sampled values.
        FrameAtTime frame{.items = collect_enabled_stack_items(copy, t),
                          .canvas = base,
                          .width = kSide,
                          .height = kSide,
                          .time = t,
                          .app = &preview_app()};
        auto rendered = render_stack_frame_at_time(frame);
        if (!rendered.ok()) return state.SkipWithError(rendered.error().c_str());
        // Every frame must come out at exactly 512 * 512 * 4 = 1,048,576 bytes, because ffmpeg
        // splits the raw file by size alone. Twenty frames make 20,971,520 bytes.
        const Bytes canvas = commands::composite_preview_frame(rendered->pixels, rendered->width, rendered->height,
                                                               kSide, kSide, 0xFF1A1A1A);
        out.write(reinterpret_cast<const char*>(canvas.data()), std::streamsize(canvas.size()));
      }
    }
    // Raw video has no header, so the options before -i describe the input, and the later -pix_fmt
    // applies to the output. The literal 512x512 and 10 follow from kSide and from kFrames /
    // kDuration = 20 / 2, and must change with them. -y lets each pass overwrite the previous
    // WebP.
    auto run = run_process({*ffmpeg,      "-y",
                            "-loglevel",  "error",
                            "-f",         "rawvideo",
                            "-pix_fmt",   "rgba",
                            "-s",         "512x512",
                            "-framerate", "10",
                            "-i",         "file:" + raw.string(),
                            "-an",        "-c:v",
                            "libwebp",    "-loop",
                            "0",          "-lossless",
                            "0",          "-quality",
                            "80",         "-compression_level",
                            "6",          "-preset",
                            "picture",    "-pix_fmt",
                            "yuv420p",    "-f",
                            "webp",       "file:" + webp.string()},
                           {.stdin_bytes = std::nullopt, .files = {}, .timeout = std::chrono::minutes(5)});
    // A process that could not be run and one that ran but failed are separate results, so both
    // are checked.
    if (!run.ok() || !run->success()) return state.SkipWithError("ffmpeg failed");
  }
  fs::remove(raw);
  fs::remove(webp);
}

// ffmpeg works in a process of its own, which this thread's processor time would not include,
// hence wall time.
BENCHMARK(BM_AnimatedPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FramesThenFfmpegEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qv

BENCHMARK_MAIN();
