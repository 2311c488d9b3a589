// Cracked ice of the surface family: a refracting, frosted ice sheet with branching cracks,
// caustics and a lit relief, tinted. Its record is read as given; the set-up resolves the lengths
// into the block of the per-pixel kernel's material entry.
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

struct CrackedIceParameters {
  float iceScale = 7;  // a length
  std::string iceScaleUnit = "%";
  float iceRefraction = 0.75f;  // a length
  std::string iceRefractionUnit = "%";
  float iceCrackWidth = 0.18f;  // a length
  std::string iceCrackWidthUnit = "%";
  float iceCrackDensity = 0.68f;
  float iceBranching = 0.62f;
  float iceFrost = 0.42f;
  float iceAbsorption = 0.32f;
  float iceCaustics = 0.5f;
  float iceRelief = 0.66f;
  float iceDispersion = 0.22f;
  float iceLightAngle = 132;  // degrees
  float iceSpecular = 0.46f;
  float iceAmbient = 0.62f;
  std::array<std::uint8_t, 4> iceTint = {214, 244, 255, 255};
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const CrackedIceParameters*);

Result<CrackedIceParameters, json::JsonError> cracked_ice_parameters_from_value(const json::Value& parameters);

// The ice's block at the render size; unchanged when the values cannot change a pixel (no
// refraction or dispersion, no cracks, no branching, frost, absorption or caustics, no relief or
// specular, and ambient 1).
Result<PerPixelSetup> cracked_ice_per_pixel_params(const CrackedIceParameters& parameters, std::uint32_t width,
                                                   std::uint32_t height, float render_scale);

// One pass of the per-pixel kernel; without a GPU "Cracked Ice requires a GPU adapter: …".
Result<Bytes> run_cracked_ice_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                     const CrackedIceParameters& parameters);

}  // namespace qv::effects
