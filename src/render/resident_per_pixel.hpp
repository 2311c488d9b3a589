// The resident arms that run one pass of the shared per-pixel kernel: one row per registry
// entry that has a per-pixel set-up.
#pragma once

#include <string_view>

#include "effects/effect_registry.hpp"
#include "render/resident_dispatch.hpp"

namespace qv {

// The registry entry of a per-pixel arm for the effective type, or none.
const effects::EffectEntry* find_per_pixel_arm(std::string_view effect_type, std::string_view effective_type);

// Reads the parameters through the entry's set-up and records the pass into the batch.
ResidentOutcome run_per_pixel_arm(const effects::EffectEntry& entry, const ResidentEffectCall& call,
                                  const gpu::GpuContext& ctx, const gpu::KernelPipelines& pipelines,
                                  const gpu::BufferHandle& input);

}  // namespace qv
