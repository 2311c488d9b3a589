// Bloom: the bright parts of a layer spread into a soft halo of their own colour over up to six
// levels, each doubling the spread of the one before, on fields reduced by up to 8 for wide radii.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "effects/effect_call.hpp"
#include "effects/effect_entry.hpp"
#include "effects/surface/optics.hpp"
#include "effects/surface/optics_chain.hpp"

namespace qv::effects {

struct BloomLevel {
  std::vector<float> weights;  // 2 x radius + 1 taps, summing to 1
  float sigma = 0;             // incremental, in reduced pixels
  std::uint32_t radius = 0;    // 1..200
  float weight = 0;            // the level's share of the sum
};

struct BloomPlan {
  std::vector<BloomLevel> levels;
  float intensity = 0, threshold = 0, softness = 0;
  std::array<float, 3> tint{1, 1, 1};  // sRGB 0..1
  std::uint32_t factor = 1;            // 1, 2, 4 or 8
};

// None when `intensity` (already clamped to 0..1) is not positive.
std::optional<BloomPlan> plan_glow_blur_levels(const OpticsParameters& p, std::uint32_t width, std::uint32_t height,
                                               float intensity);

// Each level's field in turn: level i blurs level i - 1, so it carries the total spread s0 x 2^i.
std::vector<optics::Field> blur_bloom_levels(const optics::Field& field, std::uint32_t width, std::uint32_t height,
                                             const std::vector<BloomLevel>& levels);

// The layer (packed words) with its bloom; `enhanced` takes the highlight excess as the bright
// pass, otherwise the smoothstep knee.
std::vector<std::uint32_t> render_bloom(const std::vector<std::uint32_t>& layer, std::uint32_t width,
                                        std::uint32_t height, const BloomPlan& plan, bool enhanced);

// The effect: the level count capped by the plan's quality tier, the intensity clamped to 0..1.
Result<CpuEffectOutput> run_bloom_effect(const CpuEffectCall& call, const OpticsParameters& parameters);

// The same passes on the device, recorded into the resident walk's encoder; declined (the CPU
// twin renders) when a field of the frame cannot be bound.
Result<ResidentKernelOutput> record_bloom_kernel(const OpticsParameters& parameters, const ResidentKernelCall& call);

}  // namespace qv::effects
