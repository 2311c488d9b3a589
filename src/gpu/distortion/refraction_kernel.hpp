// The refraction scan: one invocation per sheared line, the minor coordinate of each major step
// from the host's table. The CPU twin is effects::apply_refraction_effect.
#pragma once

#include <cstdint>
#include <span>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

struct RefractionParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t major_x = 1;
  uint32_t forward = 1;
  uint32_t n_lines = 0;
  uint32_t _pad0 = 0, _pad1 = 0, _pad2 = 0;
  float slope = 0;
  float line_off = 0;
  float omega = 0;
  float fm_gain = 0;
  float cos_t = 1;
  float sin_t = 0;
  float phase_off = 0;
  float _pad3 = 0;
};
static_assert(sizeof(RefractionParams) == 64);

// `minor_offsets` holds one offset per major step.
Result<GpuLayerBuffer> dispatch_refraction_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                  CommandEncoder& encoder, const RefractionParams& params,
                                                  std::span<const int32_t> minor_offsets, const BufferHandle& input);

}  // namespace qv::gpu
