// The reeded glass effect's parameters: the image seen through parallel glass ribs, with their
// surface lit.
#pragma once

#include <string>

#include "effects/effect_entry.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: ranges, units and mode texts are settled when the kernel's block is built.
struct ReededGlassParameters {
  float reedWidth = 2;  // a length
  std::string reedWidthUnit = "%";
  float amount = 1.5f;  // a length
  std::string amountUnit = "%";
  float angle = 90;  // degrees
  std::string profile = "cylindrical";
  float dispersion = 0.2f;
  std::string surfaceMode = "reeds";
  float surfaceDepth = 0.35f;
  float surfaceLightAngle = 135;  // degrees
  float surfaceSpecular = 0.35f;
  float surfaceAmbient = 0.55f;
  float surfaceRidgeSharpness = 0.62f;
};
const json::RecordDesc& record_desc(const ReededGlassParameters*);

Result<ReededGlassParameters, json::JsonError> reeded_glass_parameters_from_value(const json::Value& parameters);

// The per-pixel kernel's block: the rib width (at least a pixel) and the amount against the
// shorter side, the rib and light directions as cosine and sine, the profile's and the surface
// mode's ids, the controls held to 0..1; an empty frame is kept as it is.
Result<PerPixelSetup> reeded_glass_per_pixel_params(const ReededGlassParameters& parameters, std::uint32_t width,
                                                    std::uint32_t height, float render_scale);

Result<Bytes> run_reeded_glass_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                      const ReededGlassParameters& parameters);

}  // namespace qv::effects
