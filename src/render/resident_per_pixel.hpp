// The resident arm of the effects that run one pass of the shared per-pixel kernel: the row's
// set-up reads the parameters, the pass is recorded into the batch.
#pragma once

#include "effects/effect_entry.hpp"
#include "render/resident_dispatch.hpp"

namespace qv {

ResidentOutcome run_per_pixel_arm(const effects::EffectEntry& entry, const ResidentEffectCall& call,
                                  const gpu::GpuContext& ctx, const gpu::KernelPipelines& pipelines,
                                  const gpu::BufferHandle& input);

}  // namespace qv
