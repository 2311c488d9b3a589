// The wireframe effect's parameters: the image's edges drawn as lines over a background.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "effects/effect_call.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution; every text is free and kept exactly.
struct WireframeParameters {
  float threshold = 0.15f;
  float thickness = 0.1f;  // a length
  std::string thicknessUnit = "%";
  std::string background = "solid";
  std::array<std::uint8_t, 4> bgColor{0, 0, 0, 255};
  std::array<std::uint8_t, 4> lineColor{255, 255, 255, 255};
  bool antialias = true;
};
const json::RecordDesc& record_desc(const WireframeParameters*);

Result<WireframeParameters, json::JsonError> wireframe_parameters_from_value(const json::Value& parameters);

// The line thickness in whole pixels (1..16) at a frame size.
std::uint32_t wireframe_thickness_px(const WireframeParameters& params, std::uint32_t width, std::uint32_t height);
// Sobel edges of the luminance, thresholded (with a soft band when anti-aliased), thickened by a
// square dilation and painted in the line colour over the source, a flat colour or nothing.
Result<Bytes> apply_wireframe_effect(const Bytes& input, std::uint32_t width, std::uint32_t height,
                                     const WireframeParameters& params);
// The CPU dispatcher's entry.
Result<CpuEffectOutput> run_wireframe_cpu(const CpuEffectCall& call, const WireframeParameters& params);

}  // namespace qv::effects
