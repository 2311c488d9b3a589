// The temporal effects' kernel blocks, their CPU twins against the GPU kernels, and the rules the
// entries apply to the earlier frames they are given.
#include "effects/temporal/temporal_effects.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "effects/temporal/temporal_difference.hpp"
#include "effects/temporal/temporal_feedback_warp.hpp"
#include "effects/temporal/temporal_frame_echo.hpp"
#include "effects/temporal/temporal_freeze_holdout.hpp"
#include "effects/temporal/temporal_long_exposure.hpp"
#include "effects/temporal/temporal_phosphor_persistence.hpp"
#include "effects/temporal/temporal_pixel_smear.hpp"
#include "effects/temporal/temporal_rgb_delay.hpp"
#include "effects/temporal/temporal_slit_scan.hpp"
#include "effects/temporal/temporal_time_shear.hpp"
#include "gpu/context.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"

namespace qv::effects {
namespace {

// Takes the value without a check, so only valid JSON may be passed.
json::Value parsed(std::string_view text) { return json::parse(text).value(); }

// The reader is a template argument, so one helper serves every record type. The caller names the
// record and its matching reader, and the text must be one that reader accepts.
template <class Record, auto Reader>
Record read(std::string_view text) {
  return Reader(parsed(text)).value();
}

TEST(TemporalBlocks, ClampAndResolveAsTheKernelsExpect) {
  // The last argument of the builder is how many earlier frames there are, and it limits the
  // history count together with the parameter.
  auto le = [](std::string_view p, std::uint32_t available) {
    return build_long_exposure_gpu_params(
        read<TemporalLongExposureParameters, &temporal_long_exposure_parameters_from_value>(p), 8, 8, available);
  };
  // At least one frame is used even when 0 is asked for. 40 is held to 16, and 16 falls to 10 when
  // only ten earlier frames exist.
  EXPECT_EQ(le(R"({"frames":0})", 16).history_count, 1u);
  EXPECT_EQ(le(R"({"frames":40})", 16).history_count, 16u);
  EXPECT_EQ(le(R"({"frames":40})", 16).params_a[0], 16.0f);
  EXPECT_EQ(le(R"({"frames":16})", 10).history_count, 10u);
  // An unknown text takes slot value 0 and raises no error.
  EXPECT_EQ(le(R"({"mode":"Lighten"})", 4).params_b[0], 0.0f) << "mode texts are exact";
  EXPECT_EQ(le(R"({"mode":"additive"})", 4).params_b[0], 2.0f);

  const auto echo = build_frame_echo_gpu_params(
      read<TemporalFrameEchoParameters, &temporal_frame_echo_parameters_from_value>(R"({"delay":30})"), 8, 8, 5);
  // The count falls to the five frames available, but the delay slot keeps 30. Choosing a frame
  // that exists is therefore left to the code that reads the block.
  EXPECT_EQ(echo.history_count, 5u);
  EXPECT_EQ(echo.params_a[0], 30.0f);

  auto warp = [](std::string_view p) {
    return build_feedback_warp_gpu_params(
        read<TemporalFeedbackWarpParameters, &temporal_feedback_warp_parameters_from_value>(p), 200, 100);
  };
  // Zoom is held to 0.05..4, which also keeps a zoom of 0 out of the kernel.
  EXPECT_FLOAT_EQ(warp(R"({"zoom":0})").params_a[1], 0.05f);
  EXPECT_FLOAT_EQ(warp(R"({"zoom":10})").params_a[1], 4.0f);
  // The percentage is of the shorter side: -5 % of 100 is -5 px, where the width of 200 would give
  // -10.
  EXPECT_FLOAT_EQ(warp(R"({"offsetX":-5,"offsetXUnit":"%"})").params_b[0], -5.0f);
  EXPECT_EQ(warp(R"({"mix":0})").params_b[2], 1.0f) << "the mix slot is always 1";
  EXPECT_FLOAT_EQ(warp(R"({"linearAngle":90})").params_c[2], 90 * kDegreesToRadians);

  auto slit = [](std::string_view p) {
    return build_slit_scan_gpu_params(read<TemporalSlitScanParameters, &temporal_slit_scan_parameters_from_value>(p), 8,
                                      8);
  };
  // The position wraps round instead of being clamped, so 1.75 and -0.25 both land on 0.75. The
  // width is clamped, to 0.0001..0.5, and so never reaches 0.
  EXPECT_FLOAT_EQ(slit(R"({"position":1.75})").params_a[1], 0.75f);
  EXPECT_FLOAT_EQ(slit(R"({"position":-0.25})").params_a[1], 0.75f);
  EXPECT_FLOAT_EQ(slit(R"({"width":0})").params_a[2], 0.0001f);
  EXPECT_FLOAT_EQ(slit(R"({"width":0.9})").params_a[2], 0.5f);
}

// A 7 x 5 frame and three earlier ones with gradients, so every mode has something to do.
Bytes frame(int seed) {
  Bytes b(7 * 5 * 4);
  // The seed changes both the step and the start of the byte pattern, modulo 256, so the frames
  // differ in colour across the picture.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t((i * (37 + seed * 11) + seed * 53) % 256);
  // Alpha does not depend on the seed. It runs from 93 to 229, so every pixel is visible.
  for (std::size_t i = 3; i < b.size(); i += 4) b[i] = std::uint8_t(90 + i % 160);
  return b;
}

struct Case {
  // Raw pointers, so both must point at texts that outlive the case; string literals do.
  const char* type;
  const char* parameters;
};

// Each row must change the frame when it is given the three earlier ones, as the comparison below
// demands. The 16 frames and the delay of 9 ask for more history than there is, on purpose. A new
// effect type needs its own branch in that comparison.
const Case kCases[] = {
    {"temporal_difference", R"({"threshold":0.05,"gain":3,"blend":0.8,"colorize":false})"},
    {"temporal_difference", R"({"colorize":true,"invert":true})"},
    {"temporal_feedback_warp", R"({"zoom":1.2,"rotation":20,"offsetX":1,"offsetXUnit":"px","decay":0.9})"},
    {"temporal_feedback_warp", R"({"warpMode":"linear","linearDistance":1.5,"linearDistanceUnit":"px","angle":30})"},
    {"temporal_rgb_delay", R"({"redLag":0.3,"greenLag":0.6,"blueLag":1,"shiftX":2.3,"shiftXUnit":"px","shiftY":-40})"},
    {"temporal_pixel_smear", R"({"threshold":0.02,"distance":2,"distanceUnit":"px","angle":45,"strength":1})"},
    {"temporal_freeze_holdout", R"({"threshold":0.1,"hold":0.9,"refresh":0.1,"decay":1.1})"},
    {"temporal_freeze_holdout", R"({"invert":true})"},
    {"temporal_slit_scan", R"({"orientation":"vertical","position":0.9,"phase":0.2,"width":0.1,"softness":0.2})"},
    {"temporal_long_exposure", R"({"frames":3,"decay":0.9,"blend":0.8,"exposure":1.2,"mode":"average"})"},
    {"temporal_long_exposure", R"({"frames":16,"exposure":2,"mode":"lighten"})"},
    {"temporal_long_exposure", R"({"frames":2,"mode":"additive","blend":1})"},
    {"temporal_frame_echo", R"({"delay":2,"blend":1,"decay":1,"mode":"difference"})"},
    {"temporal_frame_echo", R"({"delay":9,"mode":"lighten"})"},
    {"temporal_time_shear", R"({"orientation":"horizontal","depth":3,"amount":1.5,"phase":-0.3,"blend":1})"},
    {"temporal_phosphor_persistence", R"({"frames":3,"threshold":0.3,"decay":0.9,"intensity":1.4,"blend":1})"},
};

// The size is always declared as 7 x 5, so passing any other number of bytes provokes the size
// error.
Result<Bytes> run(const Case& c, const Bytes& current, std::span<const TemporalFrame> history) {
  const json::Value parameters = parsed(c.parameters);
  auto out = dispatch_effect_cpu(CpuEffectCall{.effect_type = c.type,
                                               .pixels = current,
                                               .width = 7,
                                               .height = 5,
                                               .parameters = parameters,
                                               .effect_id = "t",
                                               .history = history});
  if (!out.ok()) return Err{out.error()};
  return std::move(out->pixels);
}

// The nearest earlier frame comes first: index 0 is what the two-frame effects use as the previous
// frame, and index 2 is the oldest.
std::vector<TemporalFrame> earlier_frames() {
  std::vector<TemporalFrame> out;
  for (int k = 1; k <= 3; ++k) out.push_back({std::make_shared<const Bytes>(frame(k)), 7, 5});
  return out;
}

TEST(TemporalEffects, TheGpuKernelsAgreeWithTheirCpuTwinsWithinOneStep) {
  if (!gpu::shared_gpu_device().ok()) GTEST_SKIP() << "no GPU device";
  const Bytes current = frame(0);
  const auto history = earlier_frames();
  std::vector<const TemporalFrame*> usable;
  // These point into history, which must not grow or be moved while they are in use.
  for (const auto& f : history) usable.push_back(&f);
  for (const auto& c : kCases) {
    const json::Value parameters = parsed(c.parameters);
    Bytes gpu_out, cpu_out;
    const std::string type = c.type;
    // Four effects read several earlier frames and share one kind of block; the others read just
    // the previous frame and share another. The blocks are built here and not by the entries, so
    // the kernel and its twin get exactly the same input.
    if (type == "temporal_long_exposure" || type == "temporal_frame_echo" || type == "temporal_time_shear" ||
        type == "temporal_phosphor_persistence") {
      // The count of 3 given to each builder must match the number of frames in usable.
      gpu::TemporalHistoryParams block;
      if (type == "temporal_long_exposure")
        block =
            build_long_exposure_gpu_params(temporal_long_exposure_parameters_from_value(parameters).value(), 7, 5, 3);
      if (type == "temporal_frame_echo")
        block = build_frame_echo_gpu_params(temporal_frame_echo_parameters_from_value(parameters).value(), 7, 5, 3);
      if (type == "temporal_time_shear")
        block = build_time_shear_gpu_params(temporal_time_shear_parameters_from_value(parameters).value(), 7, 5, 3);
      if (type == "temporal_phosphor_persistence")
        block = build_phosphor_persistence_gpu_params(
            temporal_phosphor_persistence_parameters_from_value(parameters).value(), 7, 5, 3);
      auto g = run_gpu_temporal_history_effect(block, current, usable);
      ASSERT_TRUE(g.ok()) << g.error();
      gpu_out = *g;
      cpu_out = temporal_history_cpu(block, current, usable);
    } else {
      gpu::TemporalParams block;
      if (type == "temporal_difference") {
        block = temporal_difference_gpu_params(temporal_difference_parameters_from_value(parameters).value(), 7, 5);
      } else if (type == "temporal_feedback_warp") {
        block = build_feedback_warp_gpu_params(temporal_feedback_warp_parameters_from_value(parameters).value(), 7, 5);
      } else if (type == "temporal_rgb_delay") {
        block = build_rgb_delay_gpu_params(temporal_rgb_delay_parameters_from_value(parameters).value(), 7, 5);
      } else if (type == "temporal_pixel_smear") {
        block = build_pixel_smear_gpu_params(temporal_pixel_smear_parameters_from_value(parameters).value(), 7, 5);
      } else if (type == "temporal_freeze_holdout") {
        block =
            temporal_freeze_holdout_gpu_params(temporal_freeze_holdout_parameters_from_value(parameters).value(), 7, 5);
      } else {
        // Slit scan is taken as the remaining type, so a two-frame effect added to the cases
        // without a branch above would end up with this reader.
        block = build_slit_scan_gpu_params(temporal_slit_scan_parameters_from_value(parameters).value(), 7, 5);
      }
      auto g = run_gpu_temporal_pair_effect(block, current, *history[0].pixels);
      ASSERT_TRUE(g.ok()) << g.error();
      gpu_out = *g;
      cpu_out = temporal_pair_cpu(block, current, *history[0].pixels);
    }
    ASSERT_EQ(gpu_out.size(), cpu_out.size()) << c.type;
    int worst = 0;
    for (std::size_t i = 0; i < gpu_out.size(); ++i) worst = std::max(worst, std::abs(gpu_out[i] - cpu_out[i]));
    EXPECT_LE(worst, 1) << c.type << " " << c.parameters;
    // Agreement alone would also hold if both sides returned their input, so the output has to
    // differ from the frame.
    EXPECT_NE(cpu_out, current) << c.type << " " << c.parameters << " changed nothing";
    for (std::size_t i = 3; i < cpu_out.size(); i += 4) ASSERT_EQ(cpu_out[i], current[i]) << "alpha is the frame's";
  }
}

TEST(TemporalEffects, EntriesUseOnlyEarlierFramesOfTheirSizeAndCopyTheFrameWithoutThem) {
  const Bytes current = frame(0);
  // One pixel narrower than the current frame, with a byte count that fits its own size, so only
  // the difference in dimensions rules it out.
  const TemporalFrame other_size{std::make_shared<const Bytes>(Bytes(6 * 5 * 4, 7)), 6, 5};
  for (const auto& c : kCases) {
    EXPECT_EQ(run(c, current, {}).value(), current) << c.type;
    EXPECT_EQ(run(c, current, std::span(&other_size, 1)).value(), current) << c.type;
    // 7 * 5 * 4 = 140 bytes are expected. The effect's name in front of the message differs from
    // case to case, so only the common part is searched for.
    auto mismatch = run(c, Bytes(10), earlier_frames());
    ASSERT_FALSE(mismatch.ok());
    EXPECT_NE(mismatch.error().find(": image size mismatch (expected 140 bytes for 7x5 RGBA, got 10)"),
              std::string::npos)
        << mismatch.error();
  }
  // The size is checked before the history: wrong pixels are an error even when there is no
  // earlier frame and the entry would otherwise return a copy.
  EXPECT_EQ(run(kCases[0], Bytes(10), {}).error(),
            "Temporal Difference: image size mismatch (expected 140 bytes for 7x5 RGBA, got 10)");
  auto bad = run({"temporal_frame_echo", R"({"delay":"three"})"}, current, earlier_frames());
  ASSERT_FALSE(bad.ok());
  // A result of 0 means the message begins with this text; the reader's own reason follows it.
  EXPECT_EQ(bad.error().rfind("Invalid temporal frame echo parameters: ", 0), 0u) << bad.error();
}

// Nothing here is skipped without a GPU device, and the results are taken directly, so the entries
// must give these pictures on such a machine as well. The same goes for the two-frame test below.
TEST(TemporalEffects, HistoryRulesPickTheFramesTheTextGives) {
  const Bytes current = frame(0);
  auto history = earlier_frames();
  // p.data() drops the length, which works only because each text passed in is a literal with its
  // terminating null.
  auto echo = [&](std::string_view p) { return run({"temporal_frame_echo", p.data()}, current, history).value(); };
  // Delay 5 with three earlier frames echoes the oldest.
  EXPECT_EQ(echo(R"({"delay":5,"blend":1,"decay":1})"), [&] {
    // At full blend and no decay the echo is the oldest frame's colour, but the alpha still
    // belongs to the current frame.
    Bytes b = *history[2].pixels;
    for (std::size_t i = 3; i < b.size(); i += 4) b[i] = current[i];
    return b;
  }());
  // Long exposure with decay 0 or exposure 0 is the frame itself, in every blend mode.
  for (const char* p : {R"({"decay":0,"blend":1,"mode":"average"})", R"({"decay":0,"blend":1,"mode":"lighten"})",
                        R"({"decay":0,"blend":1,"mode":"additive"})", R"({"exposure":0,"blend":1})"})
    EXPECT_EQ(run({"temporal_long_exposure", p}, current, history).value(), current) << p;
  // Time shear with amount 0 and phase 1.25 at depth 3 shows frame floor(0.25 * 3) = 0 everywhere.
  const Bytes sheared =
      run({"temporal_time_shear", R"({"depth":3,"amount":0,"phase":1.25,"blend":1})"}, current, history).value();
  // 1.25 wraps to 0.25, and 0.25 * 3 = 0.75 rounds down to index 0. With amount 0 no pixel is
  // offset in time, so one earlier frame fills the picture.
  for (std::size_t i = 0; i < sheared.size(); ++i)
    ASSERT_EQ(sheared[i], i % 4 == 3 ? current[i] : (*history[0].pixels)[i]) << i;
  // Only pure white glows at threshold 1.
  const Bytes white(7 * 5 * 4, 255);
  // 255 reaches the threshold of 1 exactly and lights the dark frame. 254 / 255 is about 0.996 and
  // falls short, so the dark value of 10 stays.
  std::vector<TemporalFrame> lit{{std::make_shared<const Bytes>(white), 7, 5}};
  const Bytes dark(7 * 5 * 4, 10);
  const Bytes glow =
      run({"temporal_phosphor_persistence", R"({"threshold":1,"decay":1,"intensity":1,"blend":1})"}, dark, lit).value();
  EXPECT_EQ(glow[0], 255);
  const Bytes grey(7 * 5 * 4, 254);
  std::vector<TemporalFrame> dim{{std::make_shared<const Bytes>(grey), 7, 5}};
  EXPECT_EQ(run({"temporal_phosphor_persistence", R"({"threshold":1,"decay":1,"intensity":1,"blend":1})"}, dark, dim)
                .value()[0],
            10);
}

TEST(TemporalEffects, TwoFrameEdgeCases) {
  const Bytes current = frame(0);
  auto history = earlier_frames();
  // Takes a pixel index, not a byte offset, and leaves alpha out, because alpha comes from the
  // current frame and would not match the expected colours.
  auto rgb = [](const Bytes& b, std::size_t px) { return std::array{b[px * 4], b[px * 4 + 1], b[px * 4 + 2]}; };
  // Gain 0: black at blend 1, colorized or not.
  for (const char* p : {R"({"gain":0,"colorize":true})", R"({"gain":0,"colorize":false})"})
    EXPECT_EQ(rgb(run({"temporal_difference", p}, current, history).value(), 4), (std::array<std::uint8_t, 3>{})) << p;
  // Invert on identical frames: white.
  std::vector<TemporalFrame> same{{std::make_shared<const Bytes>(current), 7, 5}};
  // Identical frames differ by 0 everywhere, and inverting that gives full white.
  EXPECT_EQ(rgb(run({"temporal_difference", R"({"invert":true,"colorize":false})"}, current, same).value(), 4),
            (std::array<std::uint8_t, 3>{255, 255, 255}));
  // A shift past the frame reads the clamped edge pixel of the previous frame.
  const Bytes delayed = run({"temporal_rgb_delay", R"({"redLag":1,"greenLag":1,"blueLag":1,"shiftX":500,)"
                                                   R"("shiftXUnit":"px","shiftY":0})"},
                            current, history)
                            .value();
  // Pixel 20 is the right end of row 2, and pixel 14 is the left end. A shift of 500 to the right
  // looks up x = 6 - 500, which is clamped to column 0 of the same row.
  EXPECT_EQ(rgb(delayed, 7 * 2 + 6), rgb(*history[0].pixels, 7 * 2));
  // Zoom 1, no rotation or offset: the previous frame at the same pixel.
  const Bytes warped =
      run({"temporal_feedback_warp", R"({"zoom":1,"feedback":1,"decay":1})"}, current, history).value();
  // Pixel 9 is x = 2, y = 1, away from the border, so edge clamping cannot hide a wrong offset.
  EXPECT_EQ(rgb(warped, 9), rgb(*history[0].pixels, 9));
}

}  // namespace
}  // namespace qv::effects
