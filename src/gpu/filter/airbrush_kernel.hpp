// The airbrush's final composite: the source smoothed toward its softened copy where the edge mask
// allows, a tinted, cloudy glow where the glow luminance is bright, a spray grain and saturation.
// The shader and its CPU twin share the arithmetic.
#pragma once

#include <cstdint>
#include <span>

#include "gpu/encoder.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct AirbrushParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t seed = 0;
  uint32_t pad0 = 0;
  float smoothness = 0;  // 0..1, as all below unless said
  float detail = 0;
  float glow = 0;
  float glow_threshold = 0;
  float spray = 0;
  float saturation = 1;  // 0..1.8
  float mix_value = 1;
  float pad1 = 0;
  float clarity = 0;  // -1..1
  float detail_mask_fade = 0;
  float detail_fidelity = 0;
  float edge_highlights = 0;
  float glow_soft_knee = 0;  // 0..0.5
  float glow_cloud_noise = 0;
  float glow_radius_px = 0;  // carried, not read by the composite
  float glow_lod_blend = 0;  // toward the second glow field
  float glow_tint[4] = {1, 1, 1, 1};
};
static_assert(sizeof(AirbrushParams) == 96);

struct AirbrushInputs {
  BufferHandle source, softened, edge_mask, glow, glow_next;
};

// Records the composite into the caller's encoder.
Result<BufferHandle> dispatch_airbrush_kernel(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                              CommandEncoder& encoder, const AirbrushParams& params,
                                              const AirbrushInputs& inputs);

// The CPU twin over rows [y0, y1): RGBA8 source and softened images, the edge mask as bytes and one
// glow field already mixed by `glow_lod_blend`.
void airbrush_composite_rows(const AirbrushParams& params, const uint8_t* source, const uint8_t* softened,
                             const uint8_t* edge_mask, const float* glow, uint8_t* out, uint32_t y0, uint32_t y1);

}  // namespace qv::gpu
