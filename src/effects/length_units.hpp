// Lengths with a unit: a parameter `x` has a companion text `xUnit`. "%" and "percent" (exact)
// mean a percentage of a reference side of the image, the shorter one unless the effect names
// another; every other text means pixels.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace qv::effects {

inline bool is_percent_unit(std::string_view unit) { return unit == "%" || unit == "percent"; }

inline float length_in_pixels(float value, std::string_view unit, float reference_side) {
  return is_percent_unit(unit) ? value * reference_side / 100.0f : value;
}

inline float shorter_side(std::uint32_t width, std::uint32_t height) { return float(std::min(width, height)); }

}  // namespace qv::effects
