// The directional gather kernel's block (dir_gather.comp, std140): every pixel marches `samples`
// taps of `length_px` along (dir_x, dir_y). Mode 1 is ink bleed; p0..p8 are the mode's values.
#pragma once

#include <cstdint>

namespace qv::gpu {

struct DirGatherParams {
  uint32_t width = 0, height = 0;
  uint32_t mode = 0;  // 1 ink bleed
  uint32_t samples = 1;
  float dir_x = 0, dir_y = 0, length_px = 0;
  float p0 = 0, p1 = 0, p2 = 0, p3 = 0, p4 = 0, p5 = 0, p6 = 0, p7 = 0, p8 = 0;
  float ink_r = 0, ink_g = 0, ink_b = 0;  // 0..255
  float blend_mode = 0;
};
static_assert(sizeof(DirGatherParams) == 80);

}  // namespace qv::gpu
