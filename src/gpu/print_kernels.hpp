// Uniform blocks of the GPU-only print kernels (halftone, risograph, stipple, cross hatching), as their
// shaders declare them (std140); each runs as one pass of gpu/image_pass.hpp.
#pragma once

#include <cstdint>

namespace qv::gpu {

struct Vec4 {
  float x = 0, y = 0, z = 0, w = 0;
};

struct HalftoneParams {
  uint32_t width = 0, height = 0;
  uint32_t pattern = 0;     // 0 dot, 1 line, 2 square, 3 cross, 4 diamond, 5 ring, 6 ellipse, 7 Euclidean
  uint32_t color_mode = 0;  // 0 monochrome, 1 duotone, 2 CMYK
  float angle_rad = 0, dot_size = 1, threshold = 0.5f;
  uint32_t registration_marks = 0;
  Vec4 ink, paper, cmyk_angles;
  float dot_gain = 0, pad0 = 0, pad1 = 0, pad2 = 0;
  uint32_t enhanced_mode = 0, quality_octaves = 0, print_seed = 0, pad3 = 0;
  float black_generation = 0, ink_limit = 0, plate_curve = 0, trapping = 0;
  float overprint = 0, paper_absorption = 0, registration_drift = 0, pad4 = 0;
  Vec4 plate_offsets_01, plate_offsets_23;
};
static_assert(sizeof(HalftoneParams) == 176);

struct Vec2 {
  float x = 0, y = 0;
};

struct RisographParams {
  uint32_t width = 0, height = 0;
  uint32_t color_count = 1;  // active inks 1..4, printed in order
  uint32_t halftone_on = 0;  // 1 a rotated dot screen per ink, 0 solid coverage
  Vec4 ink[4];               // rgb 0..1
  Vec2 offset[4];            // per-ink sampling offset, pixels
  float paper_grain = 0, saturation = 1, dot_size = 1, grain_seed = 0;
  Vec4 paper_color, screen_angles;  // angles in radians
  float ink_density = 1, ink_spread = 0, ink_texture = 0, pad0 = 0;
  uint32_t enhanced_mode = 0, quality_octaves = 0, print_seed = 0, pad1 = 0;
  float black_generation = 0, ink_limit = 0, plate_curve = 0, trapping = 0;
  float overprint = 0, paper_absorption = 0, registration_drift = 0, pad2 = 0;
};
static_assert(sizeof(RisographParams) == 224);

struct StippleParams {
  uint32_t width = 0, height = 0, seed = 0, _pad0 = 0;
  float spacing = 2, jitter = 0, dot_scale = 1, gamma = 1;
  float size_variance = 0, edge_emphasis = 0, dot_roughness = 0, paper_grain = 0;
  uint32_t distribution = 0;  // 0 jittered grid, 1 density field
  float density = 0.9f, min_dot_scale = 0;
  uint32_t pad1 = 0;
  uint32_t dot_shape = 0;  // 0 circle, 1 square, 2 diamond, 3 line, 4 cross, 5 star
  float dot_rotation = 0, dot_random_rotation = 0;
  uint32_t pad2 = 0;
  Vec4 ink, paper;
};
static_assert(sizeof(StippleParams) == 112);

struct CrossHatchingParams {
  uint32_t width = 0, height = 0, layer_count = 1;
  uint32_t background_mode = 0;  // 0 white paper, 1 black paper, 2 transparent
  float line_spacing = 1, line_thickness = 0.25f, threshold = 0.5f, jitter = 0;
  Vec4 angles_rad;
  uint32_t color_mode = 0, _pad0 = 0, _pad1 = 0, _pad2 = 0;  // 0 monochrome, 1 duotone
  Vec4 ink, paper;
  float hatch_ink_density = 0.92f, hatch_overprint = 0, hatch_line_roughness = 0, hatch_edge_boost = 0;
};
static_assert(sizeof(CrossHatchingParams) == 112);

}  // namespace qv::gpu
