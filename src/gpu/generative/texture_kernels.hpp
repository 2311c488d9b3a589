// Parameter blocks of the texture generator kernels (one per pattern, bindings: block, output,
// and for the gradient its 256-entry colour table) and of the procedural texture kernel
// (block, source, ops, output), as their shaders declare them.
#pragma once

#include <cstdint>

#include "gpu/print_kernels.hpp"

namespace qv::gpu {

struct PerlinTexParams {
  uint32_t width = 0, height = 0, octaves = 1, seed = 0;
  float feature_size = 1, lacunarity = 2, persistence = 0.5f, flow_off_x = 0;
  float flow_off_y = 0, phase = 0, _pad2 = 0, _pad3 = 0;
};
static_assert(sizeof(PerlinTexParams) == 48);

struct PlasmaTexParams {
  uint32_t width = 0, height = 0, octaves = 1, seed = 0;
  float feature_size = 1, color_phase = 0, color_spread = 0, saturation = 0;
  float lightness = 0, lacunarity = 2, persistence = 0.5f, phase = 0;
};
static_assert(sizeof(PlasmaTexParams) == 48);

struct CheckerTexParams {
  uint32_t width = 0, height = 0, mode = 0, _pad0 = 0;  // mode 0 checker, 1 stripes
  float tile_size = 1, angle_rad = 0, phase = 0, _pad2 = 0;
  Vec4 color_a, color_b;
};
static_assert(sizeof(CheckerTexParams) == 64);

struct WhiteNoiseTexParams {
  uint32_t width = 0, height = 0, seed = 0, color_mode = 0;  // 0 grey, 1 RGB
  float brightness_min = 0, brightness_max = 1, phase = 0, _pad1 = 0;
};
static_assert(sizeof(WhiteNoiseTexParams) == 32);

struct WorleyTexParams {
  uint32_t width = 0, height = 0, seed = 0, mode = 0;  // 0 F1, 1 F2 - F1, 2 F2
  float cell_size = 1, jitter = 1, phase = 0, _pad1 = 0;
};
static_assert(sizeof(WorleyTexParams) == 32);

struct VoronoiTexParams {
  uint32_t width = 0, height = 0, seed = 0, palette_mode = 0;  // 0 colour, 1 grey
  float cell_size = 1, jitter = 1, saturation = 1, lightness_floor = 0;
  float phase = 0, _phase_pad0 = 0, _phase_pad1 = 0, _phase_pad2 = 0;
};
static_assert(sizeof(VoronoiTexParams) == 48);

struct GradientTexParams {
  uint32_t width = 0, height = 0, mode = 0;  // 0 linear, 1 radial, 2 conic, 3 reflected, 4 diamond
  float phase = 0, start_x = 0, start_y = 0, end_x = 0, end_y = 0;
};
static_assert(sizeof(GradientTexParams) == 32);

struct ProceduralTextureParams {
  uint32_t width = 0, height = 0, seed = 0, kernel_id = 0;
  uint32_t r_offset = 0, r_count = 0, g_offset = 0, g_count = 0;
  uint32_t b_offset = 0, b_count = 0, a_offset = 0, a_count = 0;
  float scale = 1, phase = 0, amount = 0;
  uint32_t output_mode = 0;  // 0 mono luma, 1 colour, 2 mono from one program
};
static_assert(sizeof(ProceduralTextureParams) == 64);

// One bytecode operation as the shader reads it.
struct ProceduralOp {
  uint32_t opcode = 0, arg = 0;
  float value = 0;
  uint32_t _pad = 0;
};
static_assert(sizeof(ProceduralOp) == 16);

}  // namespace qv::gpu
