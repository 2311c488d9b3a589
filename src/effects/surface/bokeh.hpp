// Lens bokeh of the surface family: highlights bloom into aperture-shaped discs. Its record is
// read as given; the set-up resolves the radius, applies the ranges and knows the shape words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "effects/effect_call.hpp"
#include "gpu/surface/field_gathers.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct BokehParameters {
  float radius = 1.6f;  // a length
  std::string radiusUnit = "%";
  std::string apertureShape = "circle";  // "hexagon", "octagon", "blades"; any other word is a circle
  std::uint32_t apertureBlades = 6;
  float highlightThreshold = 0.7f;
  float highlightGain = 4;
  float highlightPower = 2;
  float apertureRotation = 0;  // degrees
  float rimStrength = 0.4f;
};
const json::RecordDesc& record_desc(const BokehParameters*);

Result<BokehParameters, json::JsonError> bokeh_parameters_from_value(const json::Value& parameters);

// The record at a frame size as the depth gather's block (its tap count left to the caller); none
// when the radius is under 1 px.
std::optional<gpu::DepthBokehParams> resolve_bokeh_params(const BokehParameters& p, std::uint32_t width,
                                                          std::uint32_t height);

// The bokeh the plan's depth field spreads, with the taps of the plan's quality tier.
Result<CpuEffectOutput> run_bokeh_effect(const CpuEffectCall& call, const BokehParameters& parameters);

}  // namespace qv::effects
