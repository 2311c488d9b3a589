// The text raster laid over a layer on the CPU: each layer pixel's centre is taken back through
// the placement into the raster, sampled bilinearly and composited over (straight alpha).
#pragma once

#include <cstdint>
#include <vector>

#include "text/text_raster.hpp"

namespace qv::text {

// `pixels` is the layer, width x height straight RGBA, changed in place; a placement without a
// raster leaves it as it is. Rows run on the data-parallel pool.
void composite_text_rows(std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height,
                         const TextPlacement& placement);

}  // namespace qv::text
