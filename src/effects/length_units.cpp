/*
 * Turns effect lengths into float pixels at a given image size, and rounds pixel lengths to whole
 * ones. Each function depends on its arguments alone.
 */
#include "effects/length_units.hpp"

#include <algorithm>
#include <cmath>

namespace qv::effects {

float percent_length_to_pixels(std::string_view unit, std::uint8_t mode, std::uint32_t width, std::uint32_t height,
                               float value) {
  // Any other unit returns the value as it came, negative or NaN included, with mode and size
  // unread.
  if (!is_percent_unit(unit)) return value;
  float reference = 0;
  switch (mode) {
    case 0:
      reference = float(std::min(width, height));
      break;
    case 1:
      reference = float(width);
      break;
    case 2:
      reference = float(height);
      break;
    default:
      reference = float(std::hypot(double(width), double(height)));
      break;  // no overflow in the squares
  }
  // 10 percent of 1920x1080 in mode 0 is 10 * 1080 / 100 = 108.
  return value * reference / 100.0f;
}

float scaled_length_to_pixels(std::string_view unit, std::uint8_t mode, std::uint32_t width, std::uint32_t height,
                              float value, float scale) {
  if (is_percent_unit(unit)) {
    // Mode 3 means the height here, not the diagonal: 50 percent of 1920x1080 gives 540.
    const float reference = mode == 0 ? float(std::min(width, height)) : mode == 1 ? float(width) : float(height);
    return value * reference / 100.0f;
  }
  return value * (scale > 0 ? scale : 0.0f);  // NaN compares false: 0
}

float whole_pixels_at_least(float pixels, float least) {
  const float whole = std::round(pixels);
  return whole >= least ? std::min(whole, 16777216.0f) : least;
}

float whole_signed_pixels(float pixels) {
  const float whole = std::round(pixels);
  // Only NaN differs from itself; std::clamp alone would let it through.
  return whole == whole ? std::clamp(whole, -16777216.0f, 16777216.0f) : 0.0f;
}

}  // namespace qv::effects
