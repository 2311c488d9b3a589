// The translate warp on the GPU: each output pixel centre through the inverse matrix onto the
// input, resolved by the edge mode, nearest or bilinear. The CPU twin is
// effects::translate_image_cpu (in double precision, so whole-pixel moves agree byte for byte).
#pragma once

#include <cstdint>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct TranslateParams {
  uint32_t input_width = 0;
  uint32_t input_height = 0;
  uint32_t output_width = 0;
  uint32_t output_height = 0;
  uint32_t boundary = 0;       // 0 transparent, 1 clamp, 2 mirror, 3 tile
  uint32_t interpolation = 0;  // 1 nearest, else bilinear
  uint32_t _pad0 = 0, _pad1 = 0;
  float inv_rows[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};  // the fourth lane is unused
};
static_assert(sizeof(TranslateParams) == 80);

Result<GpuLayerBuffer> dispatch_translate_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                 CommandEncoder& encoder, const TranslateParams& params,
                                                 const BufferHandle& input);

}  // namespace qv::gpu
