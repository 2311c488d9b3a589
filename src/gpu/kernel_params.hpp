// Parameter blocks as the shaders declare them (std140); sizes are pinned here and checked
// against the compiled SPIR-V in the tests.
#pragma once

#include <cstdint>

namespace qv::gpu {

// Selector of the shared per-pixel kernel, one value a line of the kernel list.
enum class KernelId : uint32_t {
#define QV_PER_PIXEL_KERNEL(Name, id, function, Block, reads, table) Name = id,
#define QV_PER_PIXEL_ID(Name, id) Name = id,
#include "gpu/shaders/per_pixel_kernels.def"
#undef QV_PER_PIXEL_KERNEL
#undef QV_PER_PIXEL_ID
};

// The two kernels that run on the material entry point.
constexpr bool is_material_kernel(uint32_t id) {
  return id == uint32_t(KernelId::PlasticWrap) || id == uint32_t(KernelId::CrackedIce);
}

// The per-pixel kernel's parameter buffer: the frame, then the kernel's own block at offset 16
// (gpu/per_pixel_blocks.hpp), zero where the block ends.
struct PerPixelParams {
  uint32_t kernel_id = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t _pad0 = 0;
  alignas(16) unsigned char block[144] = {};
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

// A layer through the picture its mask drew: `source` 0 reads the alpha, 1 the luminance, 2 a
// mask with nothing drawn (byte 0); `flags` 1 inverts, 2 mixes a matte's result with the base.
struct LayerMaskParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t source = 0;
  uint32_t flags = 0;
};
static_assert(sizeof(LayerMaskParams) == 16);

// The composite of a layer through its mask's picture: the mask pass's `source` and `flags`
// (never a matte's mix).
struct MaskedCompositeParams {
  CompositeParams composite;
  uint32_t source = 0;
  uint32_t flags = 0;
};
static_assert(sizeof(MaskedCompositeParams) == 40);

// One axis of a separable blur: the RGBA image, the scalar field and the linear RGBA field.
struct AxisBlurParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t radius = 0;
  uint32_t axis = 0;  // 0 horizontal, 1 vertical
};
static_assert(sizeof(AxisBlurParams) == 16);

// Taps at k x (dx, dy) for k in -radius..radius, sampled bilinearly.
struct DirectionalBlurParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t radius = 0;
  uint32_t _pad0 = 0;
  float dx = 0;
  float dy = 0;
  float _pad1 = 0;
  float _pad2 = 0;
};
static_assert(sizeof(DirectionalBlurParams) == 32);

// Block downsample and bilinear upsample of a field.
struct FieldResizeParams {
  uint32_t in_width = 0;
  uint32_t in_height = 0;
  uint32_t out_width = 0;
  uint32_t out_height = 0;
  uint32_t block_x = 1;  // read by the downsample only
  uint32_t block_y = 1;
  uint32_t _pad0 = 0;
  uint32_t _pad1 = 0;
};
static_assert(sizeof(FieldResizeParams) == 32);

enum class FieldResize { Downsample, Upsample };

}  // namespace qv::gpu
