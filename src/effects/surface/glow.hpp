// Glow, as an effect of its own and as a member of the surface family: the highlight excess of
// each pixel (the light keeps its colour) blurred into an oriented core and a wide tail, tinted a
// little, and screened back onto the layer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "effects/effect_call.hpp"
#include "effects/effect_entry.hpp"

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the tint stays a hexadecimal text for the effect to parse.
struct GlowParameters {
  float intensity = 0.75f;
  float threshold = 0.25f;
  float softness = 0.55f;
  float radius = 18;
  std::string radiusUnit = "%";
  std::string tint = "#DCEBFF";
  float angle = 0;
  float aspectRatio = 2.4f;
};
const json::RecordDesc& record_desc(const GlowParameters*);

Result<GlowParameters, json::JsonError> glow_parameters_from_value(const json::Value& parameters);

// The record at a frame size.
struct GlowPlan {
  float intensity = 0;      // 0..1
  float threshold = 0;      // 0..1
  float falloff = 1;        // 1..4, from the softness
  float streak_sigma = 0;   // the core's sigma along the angle
  float core_sigma = 0;     // across it
  float tail_sigma = 0;
  float angle = 0;          // radians
  std::uint32_t streak_factor = 1, tail_factor = 1;
  std::array<float, 3> tint{1, 1, 1};  // sRGB 0..1
};

// None when the intensity clamped to 0..1 is 0.
std::optional<GlowPlan> build_glow_gpu_params(const GlowParameters& p, std::uint32_t width, std::uint32_t height);

// The layer (packed words) with its glow.
std::vector<std::uint32_t> render_glow(const std::vector<std::uint32_t>& layer, std::uint32_t width,
                                       std::uint32_t height, const GlowPlan& plan);

Result<CpuEffectOutput> run_glow_effect(const CpuEffectCall& call, const GlowParameters& parameters);

// The same passes on the device, recorded into the resident walk's encoder; declined (the CPU
// twin renders) when a field of the frame cannot be bound.
Result<ResidentKernelOutput> record_glow_kernel(const GlowParameters& parameters, const ResidentKernelCall& call);

}  // namespace qv::effects
