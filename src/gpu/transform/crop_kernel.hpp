// The crop kernel and its CPU twin: a window of the input, turned about its anchor, then the
// canvas turned by quarter turns and flipped, sampled bilinearly with pixel centres at i + 0.5 and
// transparent outside the input. Single precision on both sides, so they agree byte for byte.
#pragma once

#include <cstdint>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct CropParams {
  uint32_t in_width = 0;
  uint32_t in_height = 0;
  uint32_t out_width = 0;
  uint32_t out_height = 0;
  float rect_w = 0;  // the window in input pixels, not rounded
  float rect_h = 0;
  float anchor_local_x = 0;  // the pivot inside the window
  float anchor_local_y = 0;
  float anchor_world_x = 0;  // where the pivot lies on the input
  float anchor_world_y = 0;
  float cos_t = 1;
  float sin_t = 0;
  uint32_t canvas_rotate = 0;  // 0 none, 1 a quarter clockwise, 2 a half, 3 a quarter counter-clockwise
  uint32_t flip_horizontal = 0;
  uint32_t flip_vertical = 0;
  uint32_t _pad = 0;
};
static_assert(sizeof(CropParams) == 64);

// Records one pass into `encoder`; the output is out_width x out_height, checked against the
// device's binding limit before it is made.
Result<GpuLayerBuffer> dispatch_crop_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                            CommandEncoder& encoder, const CropParams& params,
                                            const BufferHandle& input);

// `in` holds in_width x in_height RGBA8, `out` out_width x out_height (zeroed: outside pixels are
// left as they are).
void crop_cpu(const CropParams& params, const uint8_t* in, uint8_t* out);

}  // namespace qv::gpu
