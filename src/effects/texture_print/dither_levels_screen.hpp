// The ordered screen's fast form in levels mode: each channel's output byte depends only on its
// own byte and the threshold matrix entry, rising with the byte, so each entry's answers are the
// bytes where each level starts, found once with the quantiser itself, and the screen becomes
// table work (the same bytes as the per-pixel screen).
#pragma once

#include <cstddef>
#include <cstdint>

#include "effects/texture_print/dither_matrices.hpp"
#include "effects/texture_print/dither_quantizer.hpp"
#include "utils/bytes.hpp"

namespace qv::effects {

// The table form pays off once the image has 1024 pixels for every matrix entry.
inline bool levels_table_pays_off(std::size_t entries, std::uint32_t width, std::uint32_t height) {
  return std::uint64_t(entries) * 1024 <= std::uint64_t(width) * height;
}

// `q` is in levels mode; the entry of pixel (x, y) is m.at(x / cell, y / cell).
Bytes screen_levels_by_table(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const Quantizer& q,
                             const ThresholdMatrix& m, std::uint32_t cell, float amplitude);

}  // namespace qv::effects
