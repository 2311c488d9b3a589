// Diffusion glow: an isotropic, untinted softening glow; the highlight excess blurred into a core
// and a tail three times as wide, screened back onto the layer.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "effects/effect_call.hpp"
#include "effects/effect_entry.hpp"
#include "effects/surface/optics.hpp"

namespace qv::effects {

struct DiffusionGlowPlan {
  float intensity = 0;
  float threshold = 0;     // 0..1
  float core_sigma = 0.5;  // pixels
  float tail_sigma = 1.5;  // 3 x the core's
  std::uint32_t core_factor = 1, tail_factor = 1;
  float tail_weight = 0.35f;  // 0.35..1, from the softness
};

// None when `intensity` is not positive.
std::optional<DiffusionGlowPlan> resolve_diffusion_glow_plan(const OpticsParameters& p, std::uint32_t width,
                                                             std::uint32_t height, float intensity);

std::vector<std::uint32_t> render_diffusion_glow(const std::vector<std::uint32_t>& layer, std::uint32_t width,
                                                 std::uint32_t height, const DiffusionGlowPlan& plan);

Result<CpuEffectOutput> run_diffusion_glow_effect(const CpuEffectCall& call, const OpticsParameters& parameters);

// The same passes on the device, recorded into the resident walk's encoder; declined (the CPU
// twin renders) when a field of the frame cannot be bound.
Result<ResidentKernelOutput> record_diffusion_glow_kernel(const OpticsParameters& parameters,
                                                          const ResidentKernelCall& call);

}  // namespace qv::effects
