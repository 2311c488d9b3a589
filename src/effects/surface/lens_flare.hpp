// The lens flare of the optics family: the record resolved at a frame size into the flare
// kernel's block and its ghosts, drawn by that kernel (or its CPU twin without a device).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "effects/effect_call.hpp"
#include "effects/effect_entry.hpp"
#include "effects/surface/optics.hpp"
#include "gpu/surface/lens_flare.hpp"

namespace qv::effects {

struct LensFlareSettings {
  gpu::LensFlareParams params;
  std::vector<gpu::GhostGpu> ghosts;
};

// None when `intensity` is not positive.
std::optional<LensFlareSettings> resolve_lens_flare(const OpticsParameters& p, std::uint32_t width,
                                                    std::uint32_t height, float intensity);

// The intensity clamped to 0..1; an empty frame or no flare is the input unchanged.
Result<CpuEffectOutput> run_lens_flare_effect(const CpuEffectCall& call, const OpticsParameters& parameters);
// The same on the device, one pass recorded into the resident walk's encoder.
Result<gpu::GpuLayerBuffer> record_lens_flare_kernel(const OpticsParameters& parameters, const ResidentKernelCall& call);

}  // namespace qv::effects
