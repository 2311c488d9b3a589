// Colour stops and gradient tables: normalisation, the segment weights, the three colour spaces
// and the loop modes, as entries of the 256-entry table.
#include "effects/gradient_lut.hpp"

#include <gtest/gtest.h>

namespace qv::effects {
namespace {

std::uint32_t red_of(std::uint32_t word) { return word & 0xFF; }
std::uint32_t blue_of(std::uint32_t word) { return (word >> 16) & 0xFF; }

TEST(GradientStops, NormaliseSortAndDefault) {
  EXPECT_EQ(normalize_color_stops({}), (std::vector<GradientStop>{{0, 0, 0, 0, 1}, {1, 1, 1, 1, 1}}));
  EXPECT_EQ(normalize_color_stops({ColorStop{0.5f, "#ff0000", {}, {}}}), normalize_color_stops({}));
  const auto stops = normalize_color_stops({ColorStop{1.5f, " ##ff000080 ", 0.5f, "step"}, ColorStop{0.2f, "#fff", {}, {}},
                                            ColorStop{0.2f, "00ff00", 2.0f, "ease_in"}});
  ASSERT_EQ(stops.size(), 3u);
  EXPECT_EQ(stops[0], (GradientStop{0.2f, 0, 0, 0, 1}));  // no colour text: opaque black, first of its position
  EXPECT_EQ(stops[1], (GradientStop{0.2f, 0, 1, 0, 1, StopInterpolation::EaseIn}));
  EXPECT_EQ(stops[2], (GradientStop{1, 1, 0, 0, 0.5f, StopInterpolation::Step}));
}

TEST(GradientLut, FollowsWeightsSpacesAndLoops) {
  const std::vector<GradientStop> bw = normalize_color_stops({});
  const GradientLut linear = build_lut(bw, {});
  for (int i = 0; i < 256; ++i) ASSERT_EQ(red_of(linear[i]), std::uint32_t(i));
  const GradientLut hard = build_lut(bw, {.smoothing = 0});
  EXPECT_EQ(red_of(hard[127]), 0u);
  EXPECT_EQ(red_of(hard[128]), 255u);
  const GradientLut repeat = build_lut(bw, {.loop_mode = GradientLoopMode::Repeat});
  EXPECT_EQ(red_of(repeat[254]), 254u);
  EXPECT_EQ(red_of(repeat[255]), 0u);  // wraps to the start
  const GradientLut mirror = build_lut(bw, {.cycles = 2, .loop_mode = GradientLoopMode::Mirror});
  EXPECT_EQ(red_of(mirror[0]), 0u);
  EXPECT_GE(red_of(mirror[127]), 253u);
  EXPECT_LE(red_of(mirror[255]), 2u);
  EXPECT_EQ(red_of(build_lut(bw, {.offset = 0.5f})[128]), 255u);  // clamped past the last stop

  // Red to blue through HSL passes magenta; through RGB it dims to purple in the middle.
  const std::vector<GradientStop> rb{{0, 1, 0, 0, 1, StopInterpolation::Linear}, {1, 0, 0, 1, 1}};
  const auto hsl = sample_gradient_color(rb, GradientColorSpace::Hsl, 0.5f, 1);
  EXPECT_NEAR(hsl[0], 1, 1e-5);
  EXPECT_NEAR(hsl[1], 0, 1e-5);
  EXPECT_NEAR(hsl[2], 1, 1e-5);
  const auto rgb = sample_gradient_color(rb, GradientColorSpace::Rgb, 0.5f, 1);
  EXPECT_FLOAT_EQ(rgb[0], 0.5f);
  const auto ok = sample_gradient_color(rb, GradientColorSpace::Oklab, 0.5f, 1);
  EXPECT_GT(ok[0], 0.5f);  // perceptual middle is lighter than the plain average
  EXPECT_GT(ok[2], 0.5f);
  const GradientLut step =
      build_lut({{0, 1, 0, 0, 1, StopInterpolation::Step}, {0.5f, 0, 0, 1, 1}, {1, 0, 0, 1, 1}}, {});
  EXPECT_EQ(red_of(step[127]), 255u);
  EXPECT_EQ(blue_of(step[128]), 255u);
  EXPECT_EQ(cached_gradient_lut(rb, {}), build_lut(rb, {}));
  EXPECT_EQ(cached_gradient_lut(rb, {}), build_lut(rb, {}));
}

}  // namespace
}  // namespace qv::effects
