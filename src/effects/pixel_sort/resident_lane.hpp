// The pixel sort on the GPU-resident render path: only the trace lane can keep the image on the
// GPU, so every other parameter set is declined to the CPU dispatcher before anything is
// recorded, and a trace lane that gives nothing declines too.
#pragma once

#include <optional>

#include "effects/effect_entry.hpp"
#include "effects/pixel_sort/pixel_sort.hpp"
#include "gpu/layer_buffer.hpp"

namespace qv::effects {

// Whether the resident path takes these parameters: what the trace lane accepts.
bool pixel_sort_resident_eligible(const json::Value& parameters);

Result<std::optional<gpu::GpuLayerBuffer>> record_pixel_sort_kernel(const PixelSortParameters& parameters,
                                                                    const ResidentKernelCall& call);

}  // namespace qv::effects
