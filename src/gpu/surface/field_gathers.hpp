// The CPU twins of two kernels that gather over a field the effect's plan supplies: the long
// shadow cast by a caster field, and the depth-of-field bokeh whose radius a depth field sets.
// Fields are one value 0..1 a pixel; pixels packed RGBA8 words, red low, straight alpha.
#pragma once

#include <cstdint>

#include "gpu/dir_gather.hpp"

namespace qv::gpu {

struct DepthBokehParams {
  uint32_t width = 0, height = 0;
  uint32_t shape_id = 0;  // 1 hexagon, 2 octagon, 3 a polygon of `sides`, any other the disc
  uint32_t sides = 0;
  uint32_t tap_count = 16;
  uint32_t _pad0 = 0, _pad1 = 0, _pad2 = 0;
  float max_radius = 0;  // pixels at depth 1
  float rotation = 0;    // radians
  float threshold = 0, gain = 0, power = 1, rim_strength = 0;
  float _pad3 = 0, _pad4 = 0;
};
static_assert(sizeof(DepthBokehParams) == 64);

// Long shadow: p0 threshold, p1 knee, p2 softness, p3 intensity, p4 opacity, ink the shadow's
// colour (0..255), blend_mode at least 0.5 for a normal blend, else multiply.
void field_long_shadow_cpu_rows(const DirGatherParams& params, const uint32_t* in, const float* caster, uint32_t* out,
                                uint32_t y0, uint32_t y1);
void depth_bokeh_cpu_rows(const DepthBokehParams& params, const uint32_t* in, const float* depth, uint32_t* out,
                          uint32_t y0, uint32_t y1);

}  // namespace qv::gpu
