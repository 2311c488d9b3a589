// Float-to-integer conversion that saturates at the integer's range and takes NaN to 0, the one
// conversion for values that may lie outside it.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace qv {

template <std::integral I, std::floating_point F>
constexpr I saturating_cast(F v) {
  if (std::isnan(v)) return 0;
  if (v <= F(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (v >= F(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return I(v);
}

}  // namespace qv
