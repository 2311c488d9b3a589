// The long shadow of the surface family: bright content casts a long soft shadow at an angle.
// Its record is read as given; the set-up resolves the length and interprets the blend word.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "effects/effect_call.hpp"
#include "gpu/dir_gather.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct LongShadowParameters {
  float longShadowAngle = 45;   // degrees
  float longShadowLength = 18;  // a length
  std::string longShadowLengthUnit = "%";
  float longShadowSoftness = 0.55f;
  float longShadowIntensity = 0.65f;
  float longShadowThreshold = 0.32f;
  float longShadowKnee = 0.14f;
  std::uint32_t longShadowSamples = 56;
  std::array<std::uint8_t, 4> longShadowColor = {0, 0, 0, 255};
  std::string longShadowBlend = "multiply";  // "normal" and "source-over" composite normally; any other word multiplies
};
const json::RecordDesc& record_desc(const LongShadowParameters*);

Result<LongShadowParameters, json::JsonError> long_shadow_parameters_from_value(const json::Value& parameters);

// The record at a frame size as the shadow gather's block; none when no shadow would show (a
// length under 0.001 px, an intensity or an opacity under 0.0001).
std::optional<gpu::DirGatherParams> resolve_long_shadow_params(const LongShadowParameters& p, std::uint32_t width,
                                                               std::uint32_t height);

// The shadow the plan's caster field casts.
Result<CpuEffectOutput> run_long_shadow_effect(const CpuEffectCall& call, const LongShadowParameters& parameters);

}  // namespace qv::effects
