// The recursive feedback kernel: one pass a step over ping-pong buffers, every step reading the
// source and the previous result.
#pragma once

#include <cstdint>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"
#include "gpu/step_batches.hpp"

namespace qv::gpu {

struct RecursiveFeedbackParams {
  uint32_t width = 0, height = 0;
  float pivot_x = 0, pivot_y = 0;
  float inv_a = 1, inv_b = 0, inv_c = 0, inv_d = 1;
  float hue = 0, decay = 1, mix = 0;
  float _pad0 = 0;
};
static_assert(sizeof(RecursiveFeedbackParams) == 48);

// Records `steps` passes (at least one), 8 a batch; the output is the buffer the last step wrote
// (the source when a cancelled render stopped before the first).
Result<GpuLayerBuffer> dispatch_recursive_feedback_kernel(const KernelPipelines& pipelines, const GpuContext& ctx,
                                                          StepBatches& batches, const RecursiveFeedbackParams& params,
                                                          uint32_t steps, const BufferHandle& source);

}  // namespace qv::gpu
