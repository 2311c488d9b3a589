// Temporal effects over a short animation: an inverted top bit plane fading in over two seconds
// (or flickering on and off every frame) at 10 frames a second on a 6 x 4 canvas, with a temporal
// effect on top, rendered as preview batches, as an export and as playback renders that store
// their frames.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "animation_frames.hpp"
#include "gpu/context.hpp"
#include "gpu/pipeline_registry.hpp"
#include "image/formats.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "render/render_path.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::bit_plane;
using testing::decode;
using testing::effect;
using testing::fill_canvas;
using testing::Harness;
using testing::preview_image;
using testing::project;
using testing::ramp;
using testing::render_args;

constexpr int kFrames = 10;

class TemporalRender : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    gpu_residency_enabled().store(GetParam());
    fill_canvas(h, 6, 4, {200, 101, 51, 255});
  }
  void TearDown() override { gpu_residency_enabled().store(true); }

  std::string fade() const { return bit_plane("fade", "invert", 7, R"(,"order":-1)"); }
  // Every pixel's top bit flipped on odd frames only, over the grain: each frame differs from the
  // one before by 128 in every colour byte.
  std::string flicker() const { return grain() + "," + bit_plane("flip", "invert", 7, R"(,"order":-1)"); }
  static std::string flicker_track() {
    std::string keys;
    for (int i = 0; i < kFrames; ++i)
      keys += std::string(i ? "," : "") + R"({"id":"k)" + std::to_string(i) + R"(","timestamp":)" +
              std::to_string(i / 10.0) + R"(,"value":)" + std::to_string(i % 2) + R"(,"interpolation":"linear"})";
    return R"({"id":"tr-flip","effectId":"flip","parameterPath":"opacity","keyframes":[)" + keys + "]}";
  }
  // Seeded noise under the fade varies the canvas.
  std::string grain() const {
    return effect("grain", "noise", R"({"amount":1,"noiseScale":1,"noiseScaleUnit":"px","seed":3})", R"(,"order":-2)");
  }
  std::string args(const std::string& items, const std::string& frames) const {
    return R"({"project":)" + project(2, 10, ramp("fade", "opacity", "0", "1", 2) + "," + flicker_track()) + R"(,"items":[)" + items +
           R"(],"previewScale":1,"frameNumbers":[)" + frames + "]}";
  }
  std::vector<Bytes> batch(const std::string& items, const std::string& frames) {
    auto answer = h.call("render_animation_preview_frames", args(items, frames));
    EXPECT_EQ(answer->kind, Answer::Kind::Bytes) << answer->text;
    std::vector<Bytes> out;
    const Bytes& b = answer->bytes;
    std::uint32_t count = 0;
    std::memcpy(&count, b.data(), 4);
    std::size_t at = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t length = 0;
      std::memcpy(&length, b.data() + at + 5, 4);
      out.push_back(preview_image(b.data() + at + 9, length).pixels);
      at += 9 + length;
    }
    return out;
  }
  std::string all_frames() const {
    std::string s;
    for (int i = 0; i < kFrames; ++i) s += (i ? "," : "") + std::to_string(i);
    return s;
  }
  // The frames without the temporal effect.
  std::vector<Bytes> plain() { return batch(fade(), all_frames()); }

  Harness h;
};

std::string echo(int delay) {
  return effect("echo", "temporal_frame_echo",
                R"({"delay":)" + std::to_string(delay) + R"(,"blend":1,"decay":1,"mode":"mix"})");
}

TEST_P(TemporalRender, FrameEchoShowsTheFrameItsDelayBackAndTheOldestBeforeThat) {
  const auto input = plain();
  const auto out = batch(fade() + "," + echo(3), all_frames());
  ASSERT_EQ(out.size(), std::size_t(kFrames));
  EXPECT_EQ(out[0], input[0]) << "no history: the frame itself";
  for (int t = 1; t < kFrames; ++t) EXPECT_EQ(out[t], input[std::max(t - 3, 0)]) << t;
  EXPECT_NE(input[9], input[6]);
}

// The ring renders every frame up to the largest asked for: one past the end (the largest frame
// number among them, whose successor wraps) is refused before any render.
TEST_P(TemporalRender, FramesPastTheAnimationAreRefused) {
  for (const char* frames : {"20", "3,4294967295"}) {
    auto answer = h.call("render_animation_preview_frames", args(fade() + "," + echo(3), frames));
    ASSERT_EQ(answer->kind, Answer::Kind::Error) << frames;
    EXPECT_NE(answer->text.find("past the animation's last frame 19"), std::string::npos) << answer->text;
  }
  EXPECT_EQ(batch(fade() + "," + echo(3), "19").size(), 1u) << "the last frame renders";
}

TEST_P(TemporalRender, DifferenceOfAStaticStackIsEmpty) {
  const auto out = batch(effect("diff", "temporal_difference", R"({"threshold":0,"gain":4,"blend":1,"colorize":true})"),
                         all_frames());
  const Bytes canvas = testing::solid(24, {200, 101, 51, 255});
  EXPECT_EQ(out[0], canvas);
  for (int t = 1; t < kFrames; ++t) EXPECT_EQ(out[t], testing::solid(24, {0, 0, 0, 255})) << t;
}

TEST_P(TemporalRender, FreezeHoldsThePreviousFrameWhereLittleChanges) {
  // The fade moves each channel by about 6 levels a frame, below the threshold.
  const auto input = plain();
  const auto out = batch(
      fade() + "," + effect("freeze", "temporal_freeze_holdout", R"({"threshold":0.2,"hold":1,"refresh":0,"decay":1})"),
      all_frames());
  EXPECT_EQ(out[0], input[0]);
  for (int t = 1; t < kFrames; ++t) EXPECT_EQ(out[t], input[t - 1]) << t;
  const auto refreshed = batch(
      fade() + "," + effect("freeze", "temporal_freeze_holdout", R"({"threshold":0.2,"hold":1,"refresh":1,"decay":1})"),
      all_frames());
  EXPECT_EQ(refreshed, input) << "refresh 1 holds nothing";
}

int max_difference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 256;
  int d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
  return d;
}

// Members whose settings name what frame t gives, derived from the text for t >= 1 from the
// frames without the effect (frame 0 has no history and is itself). Seeking back to frame 2
// after the last frame starts the history again.
TEST_P(TemporalRender, MembersGiveWhatTheirHistoryNamesAndSeekingBackStartsAgain) {
  using Frames = std::vector<Bytes>;
  using Expect = std::function<Bytes(const Frames&, int)>;
  constexpr int kW = 6;
  const Expect before = [](const Frames& in, int t) { return in[t - 1]; };
  // The channel-wise maximum of frame t and the n frames before it, in frame t's alpha.
  const auto lightest = [](int n) -> Expect {
    return [n](const Frames& in, int t) {
      Bytes out = in[t];
      for (int k = std::max(t - n, 0); k < t; ++k)
        for (std::size_t i = 0; i < out.size(); ++i)
          if (i % 4 != 3) out[i] = std::max(out[i], in[k][i]);
      return out;
    };
  };
  // Each pixel's colour from `from(x, y)` of the frame before, its alpha its own.
  const auto from_before = [](std::function<std::optional<int>(int x, int y)> from) -> Expect {
    return [from](const Frames& in, int t) {
      Bytes out = in[t];
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < kW; ++x)
          if (const auto src = from(x, y))
            for (int c = 0; c < 3; ++c) out[(y * kW + x) * 4 + c] = in[t - 1][*src * 4 + c];
      return out;
    };
  };
  // The slit at 0.75 + 0.25 is centred on the row at 0, and the last row (t = 1) wraps onto it;
  // the middle rows are a third of a turn away, outside its width.
  const Expect slit = from_before([](int x, int y) -> std::optional<int> {
    if (y == 0 || y == 3) return y * kW + x;
    return std::nullopt;
  });
  // Every pixel moves by more than the smear's threshold, so it takes the frame before one pixel
  // back along its row (the first column clamped onto itself).
  const Expect smear = from_before([](int x, int y) -> std::optional<int> { return y * kW + std::max(x - 1, 0); });
  // Trails with nothing to draw still screen in what the frame before had brighter.
  const Expect trails = [](const Frames& in, int t) {
    Bytes out = in[t];
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (i % 4 == 3) continue;
      const double s = in[t][i], lift = std::max(double(in[t - 1][i]) - s, 0.0);
      out[i] = std::uint8_t(std::floor(255 - (255 - s) * (255 - lift) / 255 + 0.5));
    }
    return out;
  };
  struct Case {
    const char* type;
    const char* parameters;
    Expect expect;
    bool flickers = false;
    int tolerance = 0;  // exact bytes where the text's maths is exact on these frames
  };
  const Case cases[] = {
      {"temporal_rgb_delay", R"({"redLag":1,"greenLag":1,"blueLag":1})", before},
      {"temporal_time_shear", R"({"depth":1,"blend":1})", before},
      {"temporal_feedback_warp", R"({"feedback":1,"zoom":1,"decay":1})", before},
      {"temporal_long_exposure", R"({"frames":1,"decay":1,"exposure":1,"blend":1,"mode":"lighten"})", lightest(1)},
      {"temporal_phosphor_persistence", R"({"frames":3,"threshold":0,"decay":1,"intensity":1,"blend":1})",
       lightest(3)},
      {"temporal_slit_scan", R"({"position":0.75,"phase":0.25,"width":0.2,"softness":0,"blend":1})", slit},
      {"temporal_pixel_smear",
       R"({"threshold":0,"distance":1,"distanceUnit":"px","angle":0,"strength":1,"decay":1})", smear, true},
      {"temporal_motion_trails", R"({"intensity":0,"decay":1})", trails, true, 1},
  };
  const bool gpu = gpu::shared_gpu_device().ok() && gpu::shared_gpu_registry().ok();
  const Frames faded = batch(fade(), all_frames()), flickered = batch(flicker(), all_frames());
  for (const auto& c : cases) {
    const std::string base = c.flickers ? flicker() : fade();
    const std::string items = base + "," + effect("t", c.type, c.parameters);
    if (!gpu && std::string_view(c.type) == "temporal_motion_trails") {
      auto answer = h.call("render_animation_preview_frames", args(items, "0,1"));
      EXPECT_EQ(answer->kind, Answer::Kind::Error) << "the trails run on the GPU only";
      const auto& device = gpu::shared_gpu_device();
      EXPECT_EQ(answer->text, device.ok() ? gpu::shared_gpu_registry().error() : device.error())
          << "the GPU's reason, unchanged";
      continue;
    }
    const Frames& input = c.flickers ? flickered : faded;
    const auto out = batch(items, all_frames());
    ASSERT_EQ(out.size(), std::size_t(kFrames)) << c.type;
    EXPECT_EQ(out[0], input[0]) << c.type << ": no history, the frame itself";
    for (int t = 1; t < kFrames; ++t)
      EXPECT_LE(max_difference(out[t], c.expect(input, t)), c.tolerance) << c.type << " " << t;
    EXPECT_GT(max_difference(c.expect(input, 5), input[5]), c.tolerance) << c.type << ": the history shows";
    EXPECT_EQ(batch(items, "2"), Frames{out[2]}) << c.type << ": seeking back starts again";
  }
  EXPECT_NE(lightest(1)(faded, 5), faded[4]) << "the lightening takes from both frames";
}

TEST_P(TemporalRender, DataMoshCarriesThePreviousFrameAndSeekingBackStartsAgain) {
  if (!gpu::shared_gpu_device().ok()) GTEST_SKIP() << "the temporal data mosh runs on the GPU only";
  const auto input = plain();
  auto mosh = [&](const char* parameters) { return fade() + "," + effect("mosh", "temporal_data_mosh", parameters); };
  // No search, no trail, no residual: each frame is the previous frame's colour.
  const std::string held = mosh(R"({"searchRadius":0,"residualMix":0,"trail":0})");
  const auto out = batch(held, all_frames());
  ASSERT_EQ(out.size(), std::size_t(kFrames));
  EXPECT_EQ(out[0], input[0]) << "no history: the frame itself";
  for (int t = 1; t < kFrames; ++t) EXPECT_EQ(out[t], input[t - 1]) << t;
  EXPECT_EQ(batch(mosh(R"({"iframeRate":1})"), all_frames()), input) << "every block refreshed";
  batch(held, "5,6,7,8");
  EXPECT_EQ(batch(held, "2,3"), (std::vector<Bytes>{out[2], out[3]})) << "seeking back restarts the history";
}

TEST_P(TemporalRender, ABatchContinuesTheLastOneAndSeekingBackStartsAgain) {
  const std::string items = fade() + "," + echo(2);
  const auto whole = batch(items, all_frames());
  // Frames 0..4, then 5..9 continuing from the ring the first batch left.
  batch(items, "0,1,2,3,4");
  EXPECT_EQ(batch(items, "7,5,6"), (std::vector<Bytes>{whole[7], whole[5], whole[6]}));
  // Back to 3: the history restarts from frame 0, so frame 3 is what it was the first time.
  EXPECT_EQ(batch(items, "3"), std::vector<Bytes>{whole[3]});
  // A changed stack does not continue the ring of another one.
  EXPECT_EQ(batch(fade() + "," + echo(1), "4")[0], plain()[3]);
}

TEST_P(TemporalRender, PlaybackRendersContinueTheStoredGeneration) {
  auto frame = [&](double opacity, std::optional<std::uint64_t> previous) {
    std::string extra = R"(,"forAnimation":true,"storeTemporalFrame":true)";
    if (previous) extra += R"(,"temporalPreviousGeneration":)" + std::to_string(*previous);
    return decode(*h.call(
        "render_effect_stack",
        render_args(
            bit_plane("fade", "invert", 7, R"(,"order":-1,"opacity":)" + std::to_string(opacity)) + "," + echo(1),
            extra)));
  };
  auto still = [&](double opacity) {
    return decode(*h.call("render_effect_stack",
                          render_args(bit_plane("fade", "invert", 7, R"(,"opacity":)" + std::to_string(opacity)))))
        .pixels;
  };
  const auto first = frame(0.2, std::nullopt);
  EXPECT_NE(first.generation, 0u) << "a stored frame answers its generation";
  EXPECT_EQ(first.pixels, still(0.2));
  const auto second = frame(0.8, first.generation);
  EXPECT_EQ(second.pixels, still(0.2)) << "the echo of the stored frame";
  EXPECT_GT(second.generation, first.generation);
  const auto unknown = frame(0.8, 1u << 30);
  EXPECT_EQ(unknown.pixels, still(0.8)) << "a generation not stored renders without history";
}

// The pixel sort of each frame's changed runs keys on the frame before it: over a varied canvas
// whose fade moves every pixel, frame t is the effect's entry on frame t with frame t - 1.
TEST_P(TemporalRender, PixelSortKeysEachFrameOnTheOneBefore) {
  const std::string parameters = R"({"threshold":0.01,"interval":3,"intervalUnit":"px"})";
  const std::string grain = this->grain();
  const std::string items = grain + "," + fade() + "," + effect("sort", "temporal_pixel_sort", parameters);
  if (!gpu::shared_gpu_device().ok() || !gpu::shared_gpu_registry().ok()) {
    EXPECT_EQ(h.call("render_animation_preview_frames", args(items, "0,1"))->kind, Answer::Kind::Error)
        << "no CPU path";
    return;
  }
  const auto input = batch(grain + "," + fade(), all_frames());
  const auto out = batch(items, all_frames());
  ASSERT_EQ(out.size(), std::size_t(kFrames));
  EXPECT_EQ(out[0], input[0]) << "no history: the frame itself";
  const json::Value value = json::parse(parameters).value();
  for (int t = 1; t < kFrames; ++t) {
    const TemporalFrame previous{std::make_shared<const Bytes>(input[t - 1]), 6, 4};
    auto want = dispatch_effect_cpu(CpuEffectCall{.effect_type = "temporal_pixel_sort",
                                                  .pixels = input[t],
                                                  .width = 6,
                                                  .height = 4,
                                                  .parameters = value,
                                                  .history = std::span(&previous, 1)});
    ASSERT_TRUE(want.ok()) << want.error();
    EXPECT_NE(want->pixels, input[t]) << t << ": the fixture sorts nothing";
    EXPECT_EQ(out[t], want->pixels) << t;
  }
  // Seeking back starts the history again: frame 0 is itself, frame 3 what it was the first time.
  EXPECT_EQ(batch(items, "0"), std::vector<Bytes>{input[0]});
  EXPECT_EQ(batch(items, "3"), std::vector<Bytes>{out[3]});
}

INSTANTIATE_TEST_SUITE_P(BothPaths, TemporalRender, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "resident" : "cpu"; });

// The resident walk records every temporal kernel into its open encoder; over a few frames it
// gives the bytes the CPU walk's dispatcher gives, and the probe lists the effect as resident.
class TemporalResident : public TemporalRender {
  void SetUp() override { fill_canvas(h, 6, 4, {200, 101, 51, 255}); }
};

TEST_F(TemporalResident, TheResidentWalkGivesTheCpuWalksBytesFrameByFrame) {
  const char* const cases[][2] = {
      {"temporal_difference", R"({"threshold":0.01,"gain":3,"blend":0.8})"},
      {"temporal_feedback_warp", R"({"zoom":1.2,"rotation":20,"decay":0.9})"},
      {"temporal_rgb_delay", R"({"redLag":0.3,"greenLag":0.6,"blueLag":1,"shiftX":1,"shiftXUnit":"px"})"},
      {"temporal_pixel_smear", R"({"threshold":0,"distance":2,"distanceUnit":"px","strength":1,"decay":0.5})"},
      {"temporal_freeze_holdout", R"({"threshold":0.2,"hold":0.7,"decay":1.1})"},
      {"temporal_slit_scan", R"({"orientation":"vertical","position":0.4,"width":0.2})"},
      {"temporal_long_exposure", R"({"frames":3,"decay":0.9,"blend":0.8,"mode":"average"})"},
      {"temporal_frame_echo", R"({"delay":2,"blend":0.7,"decay":0.9,"mode":"difference"})"},
      {"temporal_time_shear", R"({"depth":3,"amount":1.5,"blend":1})"},
      {"temporal_phosphor_persistence", R"({"frames":3,"threshold":0.1,"intensity":1.4,"blend":1})"},
      {"temporal_data_mosh",
       R"({"moshBlockSize":2,"moshBlockSizeUnit":"px","searchRadius":2,"searchRadiusUnit":"px"})"},
      {"temporal_pixel_sort", R"({"threshold":0.01,"interval":3,"intervalUnit":"px"})"},
      {"temporal_motion_trails", R"({"length":2,"lengthUnit":"px","highlightThreshold":0.2,"decay":0.9})"},
  };
  const bool gpu = gpu::shared_gpu_device().ok();
  for (const auto& [type, parameters] : cases) {
    const std::string_view t(type);
    if (!gpu && (t == "temporal_data_mosh" || t == "temporal_pixel_sort" || t == "temporal_motion_trails"))
      continue;  // GPU only
    // The pixel sort needs a varied canvas to sort.
    const std::string base = t == "temporal_pixel_sort" ? grain() + "," + fade() : fade();
    const std::string items = base + "," + effect("t", type, parameters);
    gpu_residency_enabled().store(false);
    const auto cpu = batch(items, "0,1,2,3,4");
    gpu_residency_enabled().store(true);
    const auto resident = batch(items, "0,1,2,3,4");
    ASSERT_EQ(cpu.size(), 5u) << type;
    EXPECT_EQ(resident, cpu) << type;
    EXPECT_NE(cpu[4], batch(base, "4")[0]) << type << " did something";
  }
  if (!gpu) return;
  // The second of two stored playback frames, rendered with its history on the resident walk.
  const std::string sort = effect("sort", "temporal_pixel_sort", R"({"threshold":0.01,"interval":3})");
  auto render = [&](std::optional<std::uint64_t> previous, const char* probe) {
    std::string extra =
        R"(,"forAnimation":true,"storeTemporalFrame":true,"benchmarkProbeId":")" + std::string(probe) + "\"";
    if (previous) extra += R"(,"temporalPreviousGeneration":)" + std::to_string(*previous);
    return decode(*h.call("render_effect_stack", render_args(fade() + "," + echo(1) + "," + sort, extra))).generation;
  };
  const std::uint64_t first = render(std::nullopt, "first");
  render(first, "second");
  auto answer = h.call("take_render_path_diagnostics", R"({"probeId":"second"})");
  ASSERT_EQ(answer->kind, Answer::Kind::Json) << answer->text;
  for (const char* step : {R"("effectId":"echo","effectType":"temporal_frame_echo","path":"gpuResident")",
                           R"("effectId":"sort","effectType":"temporal_pixel_sort","path":"gpuResident")"})
    EXPECT_NE(answer->text.find(step), std::string::npos) << step << "\n" << answer->text;
}

// An export renders a pre-roll over the whole loop first, so that its frame 0 already sees the
// end of the loop. Its frames are read back from the folder a failed encode keeps.
TEST(TemporalExport, TheOutputPassContinuesFromThePrerollOfTheLoop) {
  Harness h;
  const fs::path dir = fs::temp_directory_path() / ("qv-temporal-export-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  h.grant(dir, true);
  fill_canvas(h, 6, 4, {200, 101, 51, 255});
  const std::string fade = bit_plane("fade", "invert", 7, R"(,"order":-1)");
  const std::string proj = project(1, 10, ramp("fade", "opacity", "0", "1", 1), 1, "tx" + std::to_string(::getpid()));
  // libx264 refuses odd sizes, which leaves the rendered frames in their folder.
  const std::string config = R"({"outputPath":")" + (dir / "out.mp4").string() +
                             R"(","format":"mp4","codec":"h264","quality":90,"resolution":[5,3],"frameRate":10,)"
                             R"("keepFrames":true})";
  auto failed = h.call("export_animation", R"({"project":)" + proj + R"(,"items":[)" + fade + "," + echo(3) +
                                               R"(],"config":)" + config + "}");
  ASSERT_EQ(failed->kind, Answer::Kind::Error);
  const std::string frames_dir = *json::parse(failed->text).value().find("frames_dir")->as_string();
  auto frame_file = [&](int i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06d.png", i);
    std::ifstream in(fs::path(frames_dir) / name, std::ios::binary);
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto decoded = image::decode_png(data);
    EXPECT_TRUE(decoded.ok()) << name;
    return decoded.ok() ? decoded->pixels : Bytes{};
  };
  auto plain = [&](int n) {
    auto a =
        h.call("render_animation_preview_frame", R"({"project":)" + proj + R"(,"items":[)" + fade +
                                                     R"(],"previewScale":1,"frameNumber":)" + std::to_string(n) + "}");
    return preview_image(a->bytes.data(), a->bytes.size()).pixels;
  };
  // Output frame t echoes frame t - 3 of the loop of 10.
  for (int t = 0; t < 10; ++t) EXPECT_EQ(frame_file(t), plain((t + 7) % 10)) << t;
  bool preroll = false;
  for (const auto& e : h.app.events())
    preroll = preroll || e.payload.find(R"("message":"Preparing temporal history 10 / 10")") != std::string::npos;
  EXPECT_TRUE(preroll);
  fs::remove_all(dir);
  fs::remove_all(frames_dir);
}

}  // namespace
}  // namespace qv
