// The modulation kernels: an optional stamp pass that marks pixel carriers (or radial smooth
// carriers) in a mask, then a render pass that colours every pixel from the carrier. One
// layout for the four entry points: the 160-byte block, the pixels, the output, the 256-entry
// palette and the stamp mask.
#pragma once

#include <array>
#include <cstdint>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct ModulationParams {
  uint32_t width = 0, height = 0;
  uint32_t major_x = 1, forward = 1;
  uint32_t n_lines = 0;
  uint32_t mask_to_alpha = 0;
  uint32_t color_mode = 0;      // 0 duotone, 1 palette
  uint32_t color_source = 0;    // 0 luma, 1 line mask, 2 scan position, 3 carrier phase
  uint32_t carrier_shape = 0;   // 0 lines, 1 pixels, 2 segments
  uint32_t broadcast_mode = 0;  // 0 linear, 1 radial
  uint32_t ray_count = 64;
  uint32_t _pad0 = 0;
  float slope = 0, line_off = 0;
  float omega = 0, warp_strength = 0, line_density = 0, phase_off = 0;
  float sharp = 1, bright = 1, luma_floor = 0, chroma_px = 0;
  float color_phase = 0, color_scale = 1, color_contrast = 1;
  float cos_t = 1, sin_t = 0;
  float scanline_offset = 0;
  float pixels_per_line = 1, pixel_size = 1;
  float center_x = 0.5f, center_y = 0.5f;
  std::array<float, 4> bg{0, 0, 0, 1};
  std::array<float, 4> line{1, 1, 1, 1};
};
static_assert(sizeof(ModulationParams) == 160);

using ModulationPalette = std::array<uint32_t, 256>;

// A grid of workgroups; n above 65535 folds into 65535 x ceil(n / 65535).
struct WorkgroupGrid {
  uint32_t x = 1, y = 1;
  bool operator==(const WorkgroupGrid&) const = default;
};

struct ModulationPlan {
  bool stamping = false;
  bool horizontal_stamp = false;  // the row-per-invocation stamp entry
  WorkgroupGrid stamp;
  bool parallel_render = false;  // one invocation per (step, line)
  WorkgroupGrid render;
};

// The passes and grids of a block.
ModulationPlan modulation_dispatch_grid(const ModulationParams& params);

// Records the passes into the caller's encoder; the output is a new layer buffer.
Result<GpuLayerBuffer> dispatch_modulation_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                  CommandEncoder& encoder, const ModulationParams& params,
                                                  const ModulationPalette& palette, const BufferHandle& input);

}  // namespace qv::gpu
