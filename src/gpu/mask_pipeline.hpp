// The mask pipeline's passes on the GPU: a scalar mask (one f32 a pixel, 0..1) derived from a
// resident layer, and one operation on such a mask. The operation lists are mapped onto these
// passes by the effects (effects/resident_mask.hpp).
#pragma once

#include <cstdint>

#include "gpu/encoder.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

enum class MaskSource : uint32_t { Alpha = 0, Luminance = 1 };
enum class MaskCombine : uint32_t { Subtract = 0, Max = 1, Min = 2 };
enum class MaskPlacement : uint32_t { BehindSource = 0, OverSource = 1 };
enum class MaskPass : uint32_t {
  Passthrough = 0,
  Offset,
  Dilate,
  Erode,
  Threshold,
  Smoothstep,
  Sobel,
  Invert,
  BoxBlurX,
  BoxBlurY,
  Remap,
};

struct MaskPipelineParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t mode = 0;  // a MaskSource (derive), MaskPass (process) or MaskCombine (combine)
  uint32_t radius = 0;
  float low = 0;
  float high = 1;
  float opacity = 1;
  uint32_t placement = 0;  // a MaskPlacement (composite); remap: non-zero inverts
  int32_t dx = 0;
  int32_t dy = 0;
  uint32_t _pad0 = 0;
  uint32_t _pad1 = 0;
  float color[4] = {};  // composite: r, g, b in 0..1
};
static_assert(sizeof(MaskPipelineParams) == 64);

// Each records one pass into the caller's encoder and returns the new mask (at least 4 bytes; an
// empty image records nothing).
Result<BufferHandle> record_derive_mask_pass(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                             CommandEncoder& encoder, const MaskPipelineParams& params,
                                             const BufferHandle& layer);
Result<BufferHandle> record_process_mask_pass(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                              CommandEncoder& encoder, const MaskPipelineParams& params,
                                              const BufferHandle& mask);
// max(a, b), min(a, b) or max(a - b, 0), by the params' mode.
Result<BufferHandle> record_combine_mask_pass(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                              CommandEncoder& encoder, const MaskPipelineParams& params,
                                              const BufferHandle& a, const BufferHandle& b);
// A new layer: the params' colour at their opacity through the mask, over or behind the layer.
Result<BufferHandle> record_composite_solid_pass(const GpuPipelineRegistry& registry, const GpuContext& ctx,
                                                 CommandEncoder& encoder, const MaskPipelineParams& params,
                                                 const BufferHandle& layer, const BufferHandle& mask);

}  // namespace qv::gpu
