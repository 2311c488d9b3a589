// The resident arms of the effects that run one pass of the shared per-pixel kernel (the row's
// set-up reads the parameters) or of a kernel of their own; the pass is recorded into the batch.
#pragma once

#include "effects/effect_entry.hpp"
#include "render/resident_dispatch.hpp"

namespace qv {

ResidentOutcome run_per_pixel_arm(const effects::EffectEntry& entry, const ResidentEffectCall& call,
                                  const gpu::GpuContext& ctx, const gpu::KernelPipelines& pipelines,
                                  const gpu::BufferHandle& input);

ResidentOutcome run_kernel_arm(const effects::EffectEntry& entry, const ResidentEffectCall& call,
                               const gpu::GpuContext& ctx, const gpu::GpuPipelineRegistry& registry,
                               const gpu::BufferHandle& input, const EffectExecutionPlan* plan);

}  // namespace qv
