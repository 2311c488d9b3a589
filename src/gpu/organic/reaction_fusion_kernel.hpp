// Reaction fusion on the device: the quarter-resolution source brightness and its blur when the
// source steers the material, the field pass for the modes that take its gradient, then the
// output pass.
#pragma once

#include <cstdint>
#include <span>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/organic/reaction_kernels.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

// Records into the caller's encoder; every buffer is the call's own and the encoder holds it
// until its submission's fence.
Result<GpuLayerBuffer> dispatch_reaction_fusion_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                       CommandEncoder& encoder, const FusionPatternParams& params,
                                                       const BufferHandle& input, std::span<const uint32_t, 256> palette);

}  // namespace qv::gpu
