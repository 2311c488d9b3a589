/*
 * Checks data mosh from its record to the moshed picture. Set-up yields two parameter blocks and a
 * loop count, and these are tested against hand-worked numbers for units, cell counts and limits.
 * The rendering tests go through the data_corruption dispatcher and first pin the cases that must
 * return the input exactly, then the ones that must change it. Noise-driven output is checked by
 * comparing runs with equal and different seeds, not against stored bytes.
 */
#include "effects/data_corruption/data_mosh.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../cpu_effect_call.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;

const std::string kDataMoshDefaults =
    R"({"moshBlockSize":4.0,"moshBlockSizeUnit":"%","moshIterations":24,"motionAmount":0.6,"motionAmountUnit":"%",)"
    R"("motionSource":"gradient","flow":0.0,"flowDepth":0.0,"noiseScale":4.0,"iframeRate":0.04,"trail":0.15,"seed":0})";

TEST(DataMoshParameters, ReadsAsGiven) {
  run_rows<DataMoshParameters>({
      reads("{}", AllContexts, kDataMoshDefaults),
      reads(R"({"effectType":"data_mosh","motionSource":"Perlin","moshIterations":2.5,"extra":1})", AllContexts,
            testing::with(kDataMoshDefaults, {{"motionSource", R"("Perlin")"}, {"moshIterations", "3"}})),
      fails(R"({"trail":"x"})", FromTree, R"(invalid type: string "x", expected f32)"),
      fails(R"({"motionAmountUnit":2})", FromTree, "invalid type: integer `2`, expected a string"),
  });
  // The same reader reached by way of the family's own row, which puts the effect's name in front
  // of the message.
  EXPECT_EQ(testing::row_read_error("data_corruption", "data_mosh", R"({"effectType":"data_mosh","seed":null})"),
            "Invalid data mosh parameters: expected numeric value");
}

// Unwraps without a check, so the text has to be a valid record.
DataMoshParameters data_mosh_record(const char* text) {
  return std::move(data_mosh_parameters_from_value(json::parse(text).value())).value();
}

TEST(DataMoshSetUp, UnitsCellsAndTheLoop) {
  // Percentages use the shorter side: 4 % of 1080 is a block of 43.2, and 0.6 % is a motion of
  // 6.48. Cell counts round up, so 1920 / 43.2 = 44.4 needs 45 columns, while 1080 / 43.2 is
  // exactly 25 rows.
  const DataMoshStepParams s = data_mosh_step_gpu_params(data_mosh_record("{}"), 1920, 1080);
  EXPECT_FLOAT_EQ(s.block_size, 43.2f);
  EXPECT_EQ(std::pair(s.cells_x, s.cells_y), std::pair(45u, 25u));
  EXPECT_FLOAT_EQ(s.amount, 6.48f);
  EXPECT_EQ(std::pair(s.trail, s.iframe_rate), std::pair(0.15f, 0.04f));
  EXPECT_EQ(data_mosh_gpu_params(data_mosh_record("{}"), 1920, 1080).mode, 0u);
  // A block of one pixel is raised to the minimum of 2.
  EXPECT_EQ(
      data_mosh_step_gpu_params(data_mosh_record(R"({"moshBlockSize":1,"moshBlockSizeUnit":"px"})"), 9, 9).block_size,
      2.0f);
  EXPECT_FLOAT_EQ(data_mosh_step_gpu_params(data_mosh_record(R"({"motionAmountUnit":"pixels"})"), 1000, 500).amount,
                  3.0f)
      << "every unit but px is a percentage";
  EXPECT_FLOAT_EQ(data_mosh_step_gpu_params(data_mosh_record(R"({"motionAmountUnit":"px"})"), 1000, 500).amount, 0.6f);
  // Flow repeats with a period of 1, so -0.25 and 0.75 are the same position. The comparison
  // allows a small tolerance because the two are computed from different inputs.
  const auto a = data_mosh_gpu_params(data_mosh_record(R"({"flow":-0.25,"flowDepth":2})"), 64, 64);
  const auto b = data_mosh_gpu_params(data_mosh_record(R"({"flow":0.75,"flowDepth":2})"), 64, 64);
  EXPECT_NEAR(a.flow_off_x, b.flow_off_x, 1e-5f);
  EXPECT_NEAR(a.flow_off_y, b.flow_off_y, 1e-5f);
  // The loop count is capped at 200, which limits the work a record can ask for.
  EXPECT_EQ(data_mosh_iterations(data_mosh_record(R"({"moshIterations":1000})")), 200u);
  const auto five =
      data_mosh_step_gpu_params(data_mosh_record(R"({"moshBlockSize":2,"moshBlockSizeUnit":"px"})"), 5, 5);
  // 5 / 2 = 2.5 blocks per side, and the partial one at the edge counts as a third cell.
  EXPECT_EQ(std::pair(five.cells_x, five.cells_y), std::pair(3u, 3u));
}

Result<Bytes> mosh(const std::string& parameters, const Bytes& in, std::uint32_t w, std::uint32_t h) {
  return qv::testing::run_cpu_effect("data_corruption", parameters, in, w, h);
}

Bytes picture(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t(w) * h * 4);
  // Red changes only with x, while green and blue also rise with y, so the picture has edges in
  // both directions. At x 5, y 4, blue is 80 + 24 = 104. Alpha is 255 throughout.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        b[(std::size_t(y) * w + x) * 4 + c] = std::uint8_t(c == 3 ? 255 : (x * 16 + y * 3 * c) % 256);
  return b;
}

TEST(RunDataMoshEffect, WhatLeavesThePictureAndWhatMovesIt) {
  const Bytes in = picture(16, 12);
  // Three separate ways to get the input back: no iterations, no motion with no refresh, and an
  // iframeRate of 1. The second still runs the default 24 iterations with a trail, so blending
  // must not drift through rounding.
  for (const char* unchanged : {R"({"effectType":"data_mosh","moshIterations":0})",
                                R"({"effectType":"data_mosh","motionAmount":0,"iframeRate":0})",
                                R"({"effectType":"data_mosh","iframeRate":1,"moshIterations":3})"}) {
    auto out = mosh(unchanged, in, 16, 12);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(*out, in) << unchanged;
  }
  // A flat picture has no edges: a zero field, and the trail blends a pixel with itself.
  const Bytes flat(16 * 12 * 4, 77);
  // With iframeRate at 0 no refresh can restore the picture, so this holds only if the motion
  // field really is zero.
  EXPECT_EQ(*mosh(R"({"effectType":"data_mosh","iframeRate":0,"motionAmount":20})", flat, 16, 12), flat);
  // Left open after the seed key so that the calls can append a number and the closing brace.
  const std::string perlin =
      R"({"effectType":"data_mosh","motionSource":"perlin","motionAmount":2,"motionAmountUnit":"px","moshIterations":6,"seed":)";
  auto a = mosh(perlin + "1}", in, 16, 12);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_NE(*a, in);
  EXPECT_EQ(*a, *mosh(perlin + "1}", in, 16, 12));
  // Together with the line above: equal seeds repeat the result and different seeds change it.
  EXPECT_NE(*a, *mosh(perlin + "2}", in, 16, 12));
  EXPECT_NE(*mosh(R"({"effectType":"data_mosh","iframeRate":0,"motionAmount":10})", in, 16, 12), in)
      << "the edges of the picture move it";
  // Extreme sizes, motion and flow and a negative noise scale only have to finish successfully;
  // the pixels are not checked.
  EXPECT_TRUE(mosh(R"({"effectType":"data_mosh","moshBlockSize":1e30,"motionAmount":1e30,"noiseScale":-1,)"
                   R"("motionSource":"perlin","flow":1e30})",
                   in, 16, 12)
                  .ok());
  auto bad = mosh(R"({"effectType":"data_mosh"})", Bytes(9), 2, 2);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Data Mosh: image size mismatch (expected 16 bytes for 2×2 RGBA, got 9)");
}

}  // namespace
}  // namespace qv::effects
