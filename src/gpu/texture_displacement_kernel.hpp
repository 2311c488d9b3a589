// Texture displacement over an uploaded map: the per-pixel kernel's rule (id 10) with the map
// read from the map's own pixels, stretched over the canvas.
#pragma once

#include <cstdint>

#include "gpu/kernel_params.hpp"

namespace qv::gpu {

// Packed RGBA8 words; no pixels (or a zero side) reads as the flat map 0.5.
struct DisplacementMap {
  const uint32_t* pixels = nullptr;
  uint32_t width = 0, height = 0;
};

// CPU rows [y0, y1) of `in` into `out` (width x height words each) for the block in `params`.
void texture_displacement_map_rows(const PerPixelParams& params, const uint32_t* in, const DisplacementMap& map,
                                   uint32_t* out, uint32_t y0, uint32_t y1);

}  // namespace qv::gpu
