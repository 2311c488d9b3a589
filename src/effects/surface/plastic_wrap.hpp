// Plastic wrap, of the surface family: the picture seen through crinkled, tinted film. The record
// only; the effect reads it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "effects/effect_entry.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution.
struct PlasticWrapParameters {
  float plasticScale = 4;
  std::string plasticScaleUnit = "%";
  float plasticRefraction = 0.55f;
  std::string plasticRefractionUnit = "%";
  float plasticTensionAngle = 35;
  float plasticStretch = 0.55f;
  float plasticCrinkle = 0.72f;
  float plasticHighlight = 0.72f;
  float plasticRoughness = 0.32f;
  float plasticDispersion = 0.16f;
  float plasticHaze = 0.12f;
  float plasticLightAngle = 125;
  std::array<std::uint8_t, 4> plasticTint{238, 246, 255, 255};
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const PlasticWrapParameters*);

Result<PlasticWrapParameters, json::JsonError> plastic_wrap_parameters_from_value(const json::Value& parameters);

// The film's block at the render size; unchanged when refraction, dispersion, crinkle, highlight
// and haze are all about 0.
Result<PerPixelSetup> plastic_wrap_per_pixel_params(const PlasticWrapParameters& parameters, std::uint32_t width,
                                                    std::uint32_t height, float render_scale);

// One pass of the per-pixel kernel's material entry. Without a GPU the effect fails ("Plastic
// Wrap requires a GPU adapter: …"), as paper rip and cracked ice do: the kernel's CPU twin stands
// beside the shader for the parity tests, not as a render path.
Result<Bytes> run_plastic_wrap_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                      const PlasticWrapParameters& parameters);

}  // namespace qv::effects
