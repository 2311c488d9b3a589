// Uniform blocks as the shaders declare them (std140); sizes are pinned here and checked
// against the compiled SPIR-V in the tests.
#pragma once

#include <cstdint>

namespace qv::gpu {

enum class KernelId : uint32_t {
  BitCrush = 20,
  ChannelSwap = 22,
  BitPlane = 23,
  ByteStride = 27,
  Greyscale = 49,
};

struct PerPixelParams {
  uint32_t kernel_id = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t _pad0 = 0;
  float params_a[4] = {};
  float params_b[4] = {};
  float params_c[4] = {};
  float params_d[4] = {};
  float params_e[4] = {};
  float params_f[4] = {};
  float params_g[4] = {};
  float params_h[4] = {};
  float params_i[4] = {};
};
static_assert(sizeof(PerPixelParams) == 160);

struct CompositeParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t mode_id = 0;
  float opacity = 1.0f;
  float channel_red = 1.0f;
  float channel_green = 1.0f;
  float channel_blue = 1.0f;
  float channel_alpha = 1.0f;
};
static_assert(sizeof(CompositeParams) == 32);

struct RgbaBlurParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t radius = 0;
  uint32_t axis = 0;  // 0 horizontal, 1 vertical
};
static_assert(sizeof(RgbaBlurParams) == 16);

}  // namespace qv::gpu
