/*
 * Sends effects through dispatch_effect_resident and checks the three outcomes: an image left on
 * the GPU, a decline that leaves the work to the CPU, and an error with the effect's parameter
 * text. For an image outcome the batch has to be flushed before the pixels are read, and the bytes
 * are then compared with the CPU dispatcher's for the same input and parameters. Declines are
 * tried with unknown types, an empty image, an effect with nothing to run and an image too large
 * to bind.
 */
#include "render/resident_dispatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "../../effects/cpu_effect_call.hpp"
#include "effects/effect_registry.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "resident_fixture.hpp"
#include "state/layer_images.hpp"

namespace qv {
namespace {

using gpu::testing::GpuTest;
using ResidentDispatchKind = ResidentOutcome::Kind;

// Holds the cache and batch that a call records into. Runs on one instance share the batch, so a
// test that checks pass counts makes a new instance for each case.
struct Dispatch {
  EffectCache cache;
  ResidentBatch batch;
  ResidentOutcome run(std::string_view type, const json::Value& parameters, const LayerImage& input) {
    return dispatch_effect_resident(ResidentEffectCall{.effect_type = type,
                                                       .input = input,
                                                       .parameters = parameters,
                                                       .effect_id = "e",
                                                       .batch = batch,
                                                       .effect_cache = &cache});
  }
};

json::Value object(json::Value::Object o) { return json::Value(std::move(o)); }

// The declined records include one with no effectType, one whose effectType is a number and one
// whose effectType belongs to a different type. Such records are declined, not reported as errors.
TEST_F(GpuTest, TypesWithoutAResidentArmAreDeclined) {
  Dispatch d;
  const LayerImage input = testing::cpu_image(9, 7, 1);
  struct Case {
    const char* type;
    json::Value parameters;
  };
  const Case cases[] = {
      {"data_corruption", object({})},
      {"data_corruption", object({{"effectType", json::Value(7)}})},
      {"data_corruption", object({{"effectType", json::Value("compression")}})},  // no resident arm
      {"filter", object({{"effectType", json::Value("bit_plane")}})},             // not a filter member
      {"sharpen", object({})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(d.run(c.type, c.parameters, input).kind, ResidentDispatchKind::Declined) << c.type;
  // One Dispatch serves all the cases, so this single check after the loop covers every one of
  // them.
  EXPECT_FALSE(d.batch.encoder.has_value()) << "a declined effect records nothing";
}

TEST_F(GpuTest, AnEmptyImageIsDeclinedBeforeAnyArm) {
  Dispatch d;
  // One zero side is enough to make the image empty; the height of 5 does not matter.
  const LayerImage empty = make_cpu_layer_image({}, 0, 5);
  // Even a malformed record is not read: no arm runs.
  EXPECT_EQ(
      d.run("data_corruption", object({{"effectType", json::Value("bit_plane")}, {"plane", json::Value("x")}}), empty)
          .kind,
      ResidentDispatchKind::Declined);
}

// The per-pixel effects: one pass into the batch, the same bytes as their CPU entries (within one
// step where the rule goes through float colour conversions or trigonometry).
TEST_F(GpuTest, PerPixelEffectsRecordOnePassAndMatchTheCpuDispatcher) {
  const LayerImage input = testing::cpu_image(33, 31, 2);
  struct Case {
    json::Value parameters;
    // The bit plane cases are added without a tolerance and so are held to exact bytes.
    int tolerance = 0;
  };
  std::vector<Case> cases;
  for (auto [mode, plane] : {std::pair{"slice", 7u}, {"invert", 3u}, {"clear", 2u}, {"gray", 5u}, {"reverse", 1u}})
    cases.push_back({testing::bit_plane_parameters(mode, plane)});
  const std::pair<const char*, int> members[] = {
      {R"({"effectType":"channel_swap"})", 0},
      {R"({"effectType":"channel_swap","intensity":1,"swapMode":"gbr","bandSize":3,"bandSizeUnit":"px"})", 0},
      {R"({"effectType":"channel_swap","intensity":0.7,"bandOrientation":"blocks","channelOffset":0.5,"seed":12})", 0},
      {R"({"effectType":"channel_swap","bandOrientation":"vertical","channelOffset":1,"seed":5})", 0},
      {R"({"effectType":"bit_crush"})", 0},
      {R"({"effectType":"bit_crush","redBits":2,"crushMode":"round","dither":0.6,"bitErrorRate":0.2,"seed":8})", 0},
      {R"({"effectType":"bit_crush","colorSpace":"ycbcr","greenBits":3})", 1},
      {R"({"effectType":"chroma_crush","chromaBlock":10,"chromaShift":-8})", 1},
      {R"({"effectType":"glitch_blocks","intensity":0.8,"coherence":0.4,"seed":3})", 0},
      {R"({"effectType":"glitch_blocks","intensity":1,"blockMode":"channel_shift","glitchBlockSize":9})", 0},
      {R"({"effectType":"posterize_glitch","rLevels":3,"bandShift":0.4,"contour":0.5})", 0},
      {R"({"effectType":"byte_stride","strideError":-7})", 0},
      {R"({"effectType":"byte_stride","strideMode":"rgb565","bitFormat":"r3g3b2"})", 0},
      {R"({"effectType":"broken_scan","intensity":0.9,"seed":6})", 0},
      {R"({"effectType":"hsv_desync","hueShift":75,"satScale":1.4,"valLevels":5,"hueSweep":0.5})", 1},
      {R"({"effectType":"rgb_shift","redOffsetX":5,"greenOffsetY":-8,"blueOffsetX":-2,"blueOffsetXUnit":"px"})", 0},
      {R"({"effectType":"noise","amount":0.6,"seed":77})", 0},
      {R"({"effectType":"noise","noiseType":"gaussian","monochrome":true,"noiseScale":10})", 1},
      {R"({"effectType":"noise","noiseType":"salt_pepper","amount":1,"noiseScaleUnit":"px"})", 0},
      {R"({"effectType":"teletext","teletextCellSize":20,"teletextThreshold":0.3})", 0},
      {R"({"effectType":"spectral_barcode","barSpacing":12,"barAngle":30,"barChromatic":0.5})", 1},
      {R"({"effectType":"spectral_barcode","barMode":"image","barSpacing":3,"barSpacingUnit":"px","barDepth":0.8})", 1},
  };
  for (const auto& [text, tolerance] : members) cases.push_back({json::parse(text).value(), tolerance});
  for (const auto& [parameters, tolerance] : cases) {
    // A new batch for each case keeps the step and pass counts below independent of the case
    // before.
    Dispatch d;
    const std::string text = json::write_compact(parameters);
    // The eligibility query has to agree with the dispatcher, which is asked to render the same
    // parameters next.
    ASSERT_TRUE(effects::effect_resident_eligible("data_corruption", parameters)) << text;
    auto out = d.run("data_corruption", parameters, input);
    ASSERT_EQ(out.kind, ResidentDispatchKind::Image) << out.error;
    EXPECT_TRUE(layer_image_is_gpu(out.image));
    ASSERT_TRUE(d.batch.per_pixel_run) << text << ": the pass waits in the batch";
    EXPECT_EQ(d.batch.per_pixel_run->steps.size(), 1u);
    // A waiting pass is not counted yet; it enters the encoder, and the count, at the next pass or
    // at the flush.
    EXPECT_EQ(d.batch.pass_count, 0u);
    // The outcome already names a GPU image, but its pixels are written only once the batch is
    // submitted, so this has to come before the read-back.
    ASSERT_TRUE(flush_resident_batch(d.batch, &d.cache).ok());

    const Bytes pixels = testing::image_bytes(input);
    auto cpu = dispatch_effect_cpu(CpuEffectCall{.effect_type = "data_corruption",
                                                 .pixels = pixels,
                                                 .width = 33,
                                                 .height = 31,
                                                 .parameters = parameters,
                                                 .effect_id = "e"});
    ASSERT_TRUE(cpu.ok()) << cpu.error();
    // The entry's own CPU twin, as it runs where there is no GPU.
    auto entry = effects::resolve_effect("data_corruption", parameters);
    ASSERT_TRUE(entry.ok());
    auto setup = (*entry)->per_pixel(**entry, parameters, 33, 31, 1.0f);
    ASSERT_TRUE(setup.ok()) << setup.error();
    // One 32-bit word per pixel: 33 * 31 = 1023 words, which the 4092 image bytes fill exactly.
    std::vector<std::uint32_t> words(33 * 31), twin(33 * 31);
    std::memcpy(words.data(), pixels.data(), pixels.size());
    // The range from 0 to 31 covers the whole image in one call.
    gpu::per_pixel_cpu_rows(setup->params, words.data(), twin.data(), 0, 31);

    const Bytes gpu = testing::image_bytes(out.image);
    // This comparison is exact even for the cases with a tolerance of 1; the tolerance applies
    // only to the twin compared below.
    EXPECT_EQ(gpu, cpu->pixels) << text << ": the entry's round trip is the resident pass";
    // Fatal, because the loop below indexes twin by the GPU byte count.
    ASSERT_EQ(gpu.size(), twin.size() * 4);
    int diff = 0;
    // Byte i is taken out of its word with the lowest byte first: i = 6 is word 1 shifted right by
    // 16, the third byte of the second pixel.
    for (std::size_t i = 0; i < gpu.size(); ++i)
      diff = std::max(diff, std::abs(int(gpu[i]) - int((twin[i / 4] >> (8 * (i % 4))) & 0xFFu)));
    EXPECT_LE(diff, tolerance) << text;
    // Without this, two paths that both left the input as it was would pass the comparisons above.
    EXPECT_NE(cpu->pixels, pixels) << text << " changes the image";
  }
}

// Members with a kernel of their own: one pass into the batch, the CPU entry's bytes exactly.
TEST_F(GpuTest, KernelMembersRecordTheirPassesAndMatchTheCpuDispatcher) {
  // Adjacent string literals join into one JSON text, so a case may span two lines and only a
  // comma ends it. Some values are extreme on purpose, such as a maxHold of 1e30 or a holdLumaMin
  // of 0.7 above a holdLumaMax of 0.2: both paths have to treat them alike, down to the byte.
  const char* cases[] = {
      R"({"effectType":"sample_hold"})",
      R"({"effectType":"sample_hold","holdAngle":33,"holdRate":0.6,"holdThreshold":0.2,"seed":9})",
      R"({"effectType":"sample_hold","holdAngle":-120,"maxHold":4,"maxHoldUnit":"px","holdDecay":0.5,)"
      R"("holdWarmth":0.7,"holdHeadGain":0.8})",
      R"({"effectType":"sample_hold","holdAngle":95,"holdLumaMin":0.7,"holdLumaMax":0.2,"holdLengthByLuma":0.9,)"
      R"("holdDecay":0.3,"maxHold":60})",
      R"({"effectType":"sample_hold","holdAngle":181,"maxHold":1e30,"holdRate":0.99,"holdWarmth":1})",
      R"({"effectType":"dc_block_shift"})",
      R"({"effectType":"dc_block_shift","dcBlockSize":3,"dcBlockSizeUnit":"px","dcAngle":27,"errorRate":0.8,)"
      R"("errorStrength":0.6,"resetEachRow":false,"seed":4})",
      R"({"effectType":"dc_block_shift","dcBlockSize":1,"dcBlockSizeUnit":"px","dcAngle":-100,"errorRate":1,)"
      R"("errorStrength":1,"resetEachRow":false})",
      R"({"effectType":"dc_block_shift","dcBlockSize":40,"dcAngle":200,"errorRate":0.9,"seed":2})",
  };
  // The second width gives an image of 1x9, where a row has no horizontal neighbour to read from;
  // the first gives 33x31.
  for (const std::uint32_t width : {33u, 1u}) {
    const LayerImage input = testing::cpu_image(width, width == 1 ? 9 : 31, 3);
    const Bytes pixels = testing::image_bytes(input);
    for (const char* text : cases) {
      const json::Value parameters = json::parse(text).value();
      Dispatch d;
      auto out = d.run("data_corruption", parameters, input);
      ASSERT_EQ(out.kind, ResidentDispatchKind::Image) << text << ": " << out.error;
      // Unlike the per-pixel effects, these passes do not wait for a following one: the pass is
      // counted as soon as the dispatcher returns.
      EXPECT_EQ(d.batch.pass_count, 1u);
      ASSERT_TRUE(flush_resident_batch(d.batch, &d.cache).ok());
      auto cpu = dispatch_effect_cpu(CpuEffectCall{.effect_type = "data_corruption",
                                                   .pixels = pixels,
                                                   .width = input.width,
                                                   .height = input.height,
                                                   .parameters = parameters,
                                                   .effect_id = "e"});
      ASSERT_TRUE(cpu.ok()) << cpu.error();
      EXPECT_EQ(testing::image_bytes(out.image), cpu->pixels) << text << " at width " << width;
      // At width 1 only agreement with the CPU is required, not a visible change.
      if (width > 1) EXPECT_NE(cpu->pixels, pixels) << text << " changes the image";
    }
  }
}

// Frequency modulation's CPU entry runs the same kernels: the same bytes.
TEST_F(GpuTest, ModulationRecordsItsPassesAndMatchesTheCpuDispatcher) {
  const LayerImage input = testing::cpu_image(33, 31, 3);
  const Bytes pixels = testing::image_bytes(input);
  // The empty object runs the effect with its default parameters; the other texts each pick a
  // different carrier shape.
  for (const char* text : {R"({})", R"({"carrierShape":"lines","scanDirection":20,"rgbChromaOffset":2})",
                           R"({"broadcastMode":"radial","carrierShape":"segments","colorSource":"carrier"})",
                           R"({"carrierShape":"pixels","scanDirection":0,"lineAngle":0,"maskToAlpha":true})"}) {
    Dispatch d;
    auto out = d.run("modulation", json::parse(text).value(), input);
    ASSERT_EQ(out.kind, ResidentDispatchKind::Image) << text << ": " << out.error;
    ASSERT_TRUE(flush_resident_batch(d.batch, &d.cache).ok());
    // This helper takes the JSON text itself and returns the bytes directly, so the result is
    // compared without a pixels member.
    auto cpu = testing::run_cpu_effect("modulation", text, pixels, input.width, input.height);
    ASSERT_TRUE(cpu.ok()) << cpu.error();
    EXPECT_EQ(testing::image_bytes(out.image), *cpu) << text;
    // Agreement alone would also hold if both paths returned the input.
    EXPECT_NE(*cpu, pixels) << text;
  }
}

// Recursive feedback steps on the GPU within one step of the CPU's rows; with nothing to run
// it is declined to the CPU entry, which hands the input back.
TEST_F(GpuTest, RecursiveFeedbackStepsAgreeWithTheCpuWithinOneStep) {
  const LayerImage input = testing::cpu_image(33, 31, 3);
  const Bytes pixels = testing::image_bytes(input);
  // The cases are the defaults, a run of nine iterations with an off-centre zoom and rotation, and
  // a zoom of 0 with a single iteration.
  for (const char* text :
       {R"({"effectType":"recursive_feedback"})",
        R"({"effectType":"recursive_feedback","feedbackHue":40,"feedbackIterations":9,"feedbackZoom":1.3,)"
        R"("feedbackRotate":-17,"centerX":0.2,"centerY":0.9,"feedbackMix":0.1,"feedbackDecay":0.99})",
        R"({"effectType":"recursive_feedback","feedbackZoom":0,"feedbackIterations":1})"}) {
    Dispatch d;
    auto out = d.run("data_corruption", json::parse(text).value(), input);
    ASSERT_EQ(out.kind, ResidentDispatchKind::Image) << text << ": " << out.error;
    ASSERT_TRUE(flush_resident_batch(d.batch, &d.cache).ok());
    auto cpu = testing::run_cpu_effect("data_corruption", text, pixels, input.width, input.height);
    ASSERT_TRUE(cpu.ok()) << cpu.error();
    const Bytes gpu = testing::image_bytes(out.image);
    int diff = 0;
    // The largest difference over all bytes is kept, so a single byte that is off by two fails the
    // case.
    for (std::size_t i = 0; i < gpu.size(); ++i) diff = std::max(diff, std::abs(int(gpu[i]) - int((*cpu)[i])));
    EXPECT_LE(diff, 1) << text;
    EXPECT_NE(*cpu, pixels) << text;
  }
  // A feedbackMix of 1 is the setting with nothing to run, while the 0.1 used above still renders.
  // The arm therefore declines on parameter values, not only on an unknown effectType.
  Dispatch d;
  EXPECT_EQ(
      d.run("data_corruption", json::parse(R"({"effectType":"recursive_feedback","feedbackMix":1})").value(), input)
          .kind,
      ResidentDispatchKind::Declined);
}

TEST_F(GpuTest, AMalformedRecordFailsWithTheEffectsParameterText) {
  Dispatch d;
  // The same kind of record is declined when the image is empty; with a 4x4 image the arm runs,
  // reads plane and finds a string it cannot use.
  auto out = d.run("data_corruption", object({{"effectType", json::Value("bit_plane")}, {"plane", json::Value("x")}}),
                   testing::cpu_image(4, 4, 1));
  ASSERT_EQ(out.kind, ResidentDispatchKind::Error);
  EXPECT_TRUE(out.error.starts_with("Invalid bit plane parameters: ")) << out.error;
  // The same Dispatch is used again, so an error must not keep the next call from reporting its
  // own.
  out = d.run("data_corruption", object({{"effectType", json::Value("channel_swap")}, {"colorSpace", json::Value(3)}}),
              testing::cpu_image(4, 4, 1));
  ASSERT_EQ(out.kind, ResidentDispatchKind::Error);
  // The whole text is compared here, including the type and value that were found, where the check
  // above holds only the prefix.
  EXPECT_EQ(out.error, "Invalid channel swap parameters: invalid type: integer `3`, expected a string");
}

TEST_F(GpuTest, AnImageTheDeviceCannotBindIsDeclinedToTheCpu) {
  Dispatch d;
  const std::uint64_t limit = ctx().limits.maxStorageBufferRange;
  // Below this bound the width computed next fits in 32 bits, and the host buffer needs at most 4
  // GiB.
  if (limit >= (std::uint64_t(1) << 32)) GTEST_SKIP() << "skipped: the device binds buffers beyond 4 GiB";
  // The smallest one-row image that exceeds the limit. With a limit of 134217728 bytes the width
  // is 33554433 pixels, which take 134217732 bytes, four too many.
  const std::uint32_t width = std::uint32_t(limit / 4 + 1);
  // The width is widened before the multiplication: for a limit of 4294967295 it is 1073741824,
  // and four times that would wrap to 0 in 32 bits.
  const LayerImage huge = make_cpu_layer_image(Bytes(std::size_t(width) * 4, 0), width, 1);
  EXPECT_EQ(d.run("data_corruption", testing::bit_plane_parameters("invert", 0), huge).kind,
            ResidentDispatchKind::Declined);
  EXPECT_FALSE(d.batch.encoder.has_value());
}

}  // namespace
}  // namespace qv
