// Halation and the anamorphic flare: one brightness mask blurred and added or screened back in
// colour. Halation is film's red fringe spreading wider than a green-blue one; the flare a
// horizontal (or rotated) streak with a soft body, in the colour of a lens coating.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "effects/effect_call.hpp"
#include "effects/effect_entry.hpp"
#include "effects/surface/optics.hpp"

namespace qv::effects {

struct HalationPlan {
  float intensity = 0, threshold = 0, falloff = 1;
  float red_sigma = 0.5f, green_blue_sigma = 0.5f;  // pixels
  std::uint32_t red_factor = 1, green_blue_factor = 1;
  std::array<float, 3> tint{1, 1, 1};  // from `color`
};

struct AnamorphicFlarePlan {
  float intensity = 0, threshold = 0, falloff = 1;
  float streak_sigma = 0.5f;  // along the streak
  float body_sigma = 0.65f;   // across it
  float angle = 0;            // radians
  std::uint32_t factor = 1;   // from the streak's sigma
  std::array<float, 3> tint{1, 1, 1};
  bool horizontal = true;  // the angle modulo 180 degrees below half a degree
};

// Both none when `intensity` is not positive.
std::optional<HalationPlan> resolve_halation_plan(const OpticsParameters& p, std::uint32_t width, std::uint32_t height,
                                                  float intensity);
std::optional<AnamorphicFlarePlan> resolve_anamorphic_flare(const OpticsParameters& p, std::uint32_t width,
                                                            std::uint32_t height, float intensity);

std::vector<std::uint32_t> render_halation(const std::vector<std::uint32_t>& layer, std::uint32_t width,
                                           std::uint32_t height, const HalationPlan& plan);
std::vector<std::uint32_t> render_anamorphic_flare(const std::vector<std::uint32_t>& layer, std::uint32_t width,
                                                   std::uint32_t height, const AnamorphicFlarePlan& plan);

// The effects: the intensity clamped to 0..1; an empty frame or no light is the input unchanged.
Result<CpuEffectOutput> run_halation_effect(const CpuEffectCall& call, const OpticsParameters& parameters);
Result<CpuEffectOutput> run_anamorphic_flare_effect(const CpuEffectCall& call, const OpticsParameters& parameters);

// The same passes on the device, recorded into the resident walk's encoder; declined (the CPU
// twin renders) when a field of the frame cannot be bound.
Result<ResidentKernelOutput> record_halation_kernel(const OpticsParameters& parameters, const ResidentKernelCall& call);
Result<ResidentKernelOutput> record_anamorphic_flare_kernel(const OpticsParameters& parameters,
                                                            const ResidentKernelCall& call);

}  // namespace qv::effects
