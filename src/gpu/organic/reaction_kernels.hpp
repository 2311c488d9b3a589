// The parameter blocks of the reaction kernels. Reaction-diffusion: the seed, the single and the
// fused step (one block) and the output map, over a state of two floats a cell, U then V.
// Reaction fusion: one block for its source, field and output passes.
#pragma once

#include <cstdint>

namespace qv::gpu {

struct ReactionSeedParams {
  uint32_t width = 0, height = 0;
  uint32_t seed_mode = 0, seed_channel = 0;
  float seed_threshold = 0, seed_noise = 0;
  uint32_t seed_seed = 0, center_seed = 0;
  float center_x = 0, center_y = 0, center_radius = 0;
  uint32_t model = 0, spiral_init = 0, seed_point_count = 0;
  uint32_t _pad0 = 0, _pad1 = 0;
};
static_assert(sizeof(ReactionSeedParams) == 64);

struct ReactionStepParams {
  uint32_t width = 0, height = 0, boundary = 0, model = 0;
  float feed = 0, kill = 0, diffusion_u = 0, diffusion_v = 0, dt = 0;
  uint32_t modulate_mode = 0;
  float modulation_strength = 0;
  uint32_t modulation_channel = 0;
  float fn_a = 0, fn_b = 0, fn_epsilon = 0, fn_current = 0, feed_b = 0, kill_b = 0;
  float flow_strength = 0, flow_angle = 0;
  uint32_t flow_mode = 0;
  float flow_dx = 0, flow_dy = 0;  // the angle's cosine and sine, as the CPU walk takes them
  uint32_t _pad0 = 0;
};
static_assert(sizeof(ReactionStepParams) == 96);

struct ReactionOutputParams {
  uint32_t width = 0, height = 0, output_mode = 0, invert_output = 0;
  float composite_r = 0, composite_g = 0, composite_b = 0, opacity = 0, contrast = 1, gamma = 1;
  uint32_t model = 0, invert_colormap = 0;
  float light_angle = 0, light_elevation = 0, light_strength = 0, relief_height = 0, relief_ambient = 0;
  uint32_t relief_source = 0, _pad0 = 0, _pad1 = 0;
};
static_assert(sizeof(ReactionOutputParams) == 80);

struct FusionPatternParams {
  uint32_t width = 0, height = 0, pattern = 0, output_mode = 0, seed = 0, invert_output = 0, invert_colormap = 0,
           _pad0 = 0;
  float scale = 0, sharpness = 0, warp = 0, inhibition = 0, source_influence = 0, composite_opacity = 0, contrast = 1,
        gamma = 1;
  float composite_r = 0, composite_g = 0, composite_b = 0, phase = 0, detail = 1, roughness = 2, falloff = 0.5f,
        warp_scale = 0;
  uint32_t warp_iterations = 1;
  float ridge_sharpness = 1, field_blend = 0, anisotropy = 0, aniso_angle = 0, light_angle = 0, light_elevation = 0,
        light_strength = 0;
  float duo_r = 0, duo_g = 0, duo_b = 0, _pad1 = 0;
};
static_assert(sizeof(FusionPatternParams) == 144);

}  // namespace qv::gpu
