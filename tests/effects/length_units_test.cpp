/*
 * Checks the conversion of effect lengths to pixels, where a mode number selects the side a
 * percentage refers to, with and without a render scale.
 */
#include "effects/length_units.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv::effects {
namespace {

// Of 1920 x 1080, mode 0 takes the shorter side, 1 the width, 2 the height and 3 the diagonal.
// Units match exactly, so "Percent" and " %" count as pixels.
TEST(LengthUnits, PercentagesOfTheirReferenceAndPixelsAsGiven) {
  struct Case {
    const char* unit;
    std::uint8_t mode;
    float want;
  } cases[] = {
      {"%", 0, 108},  // 10 % of the shorter side of 1920 x 1080
      {"percent", 1, 192}, {"%", 2, 108}, {"percent", 3, float(std::hypot(1920.0, 1080.0) * 10 / 100)},
      {"Percent", 0, 10},  {" %", 0, 10}, {"px", 3, 10},
  };
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(percent_length_to_pixels(c.unit, c.mode, 1920, 1080, 10), c.want) << c.unit;
  // The diagonal of the largest sizes does not overflow.
  EXPECT_TRUE(std::isfinite(percent_length_to_pixels("%", 9, 4294967295u, 4294967295u, 1)));
}

TEST(LengthUnits, ScaledLengthsTakeNoNegativeScale) {
  // A negative or NaN scale counts as zero.
  EXPECT_FLOAT_EQ(scaled_length_to_pixels("px", 0, 100, 50, 10, -2), 0);
  EXPECT_FLOAT_EQ(scaled_length_to_pixels("px", 0, 100, 50, 10, std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_FLOAT_EQ(scaled_length_to_pixels("px", 0, 100, 50, 10, 1.5f), 15);
  // Percentages ignore the scale: 10 % of 100 stays 10 despite the 9.
  EXPECT_FLOAT_EQ(scaled_length_to_pixels("%", 1, 100, 50, 10, 9), 10);
  EXPECT_FLOAT_EQ(scaled_length_to_pixels("%", 7, 100, 50, 10, 9), 5);  // no diagonal: the height
}

}  // namespace
}  // namespace qv::effects
