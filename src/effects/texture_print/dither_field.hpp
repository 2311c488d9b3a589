// The dither's procedural threshold field: analytic gratings, spirals, noise and cellular
// patterns, optionally warped by the image and blended with a second pattern.
#pragma once

#include <cstdint>
#include <string_view>

#include "effects/texture_print/dither.hpp"
#include "utils/bytes.hpp"

namespace qv::effects {

struct ProceduralField {
  std::uint32_t pattern_id = 9;
  float inv_scale = 0.25f;
  float coord_scale = 1;
  float cos = 1, sin = 0;
  float intensity = 0.5f;
  float phase = 0;
  std::uint32_t warp_source = 0;  // 0 none, 1 luma, 2 contrast, 3 edge
  float warp_amount = 0;
  std::uint32_t blend_mode = 0;  // 0 off, 1 add, 2 multiply, 3 min, 4 max, 5 difference
  std::uint32_t secondary_pattern_id = 9;
  float secondary_inv_scale = 1;
  float secondary_cos = 1, secondary_sin = 0;
  float secondary_intensity = 0.5f;
  float secondary_phase = 0;
  float cx = 0, cy = 0;
};

std::uint32_t pattern_id_by_name(std::string_view name);

// `width`, `height` of the full-resolution image; `coordinate_scale` the cell unless coarsening.
ProceduralField build_procedural_field(const DitherParameters& params, std::uint32_t width, std::uint32_t height,
                                       float coordinate_scale);

// The image (RGBA8, width x height) is read only by the contrast and edge warps.
float procedural_threshold(const ProceduralField& field, std::uint32_t x, std::uint32_t y, float luma,
                           const Bytes& image, std::uint32_t width, std::uint32_t height);

}  // namespace qv::effects
