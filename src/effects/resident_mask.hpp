// Scalar masks resident on the GPU, shaped by the same operation list the CPU applies to byte
// masks (byte_mask.hpp): one process pass of the mask pipeline a step, a blur a pair of box passes
// per repeat, all recorded into the caller's encoder.
#pragma once

#include <cstdint>
#include <span>

#include "effects/byte_mask.hpp"
#include "gpu/encoder.hpp"
#include "gpu/mask_pipeline.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::effects {

struct ResidentScalarMask {
  gpu::BufferHandle buffer;  // width x height f32
  std::uint32_t width = 0, height = 0;
  std::uint8_t flag = 0;  // carried through unchanged
};

// The mask of a resident RGBA8 layer: alpha, or luminance times alpha floored to a byte.
Result<ResidentScalarMask> record_derived_mask(const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx,
                                               gpu::CommandEncoder& encoder, gpu::MaskSource source,
                                               const gpu::BufferHandle& layer, std::uint32_t width,
                                               std::uint32_t height);

// The operations in list order, each pass reading the previous one's buffer; an empty list gives
// the mask back. A dilate, erode or blur radius beyond 32 bits answers "Mask radius {r} exceeds
// GPU u32 range" (passes of earlier steps stay recorded).
Result<ResidentScalarMask> encode_mask_ops(const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx,
                                           gpu::CommandEncoder& encoder, ResidentScalarMask mask,
                                           std::span<const MaskOp> ops);

// The process passes one operation becomes, in order (none for an empty blur).
Result<std::vector<gpu::MaskPipelineParams>> mask_op_passes(const MaskOp& op, std::uint32_t width,
                                                            std::uint32_t height);

}  // namespace qv::effects
