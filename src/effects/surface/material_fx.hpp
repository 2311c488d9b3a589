// The parameters of the four material finishes (holographic foil, liquid chrome, topographic
// relief, neon tube bloom), side by side under their prefixes; `effectType` picks the finish.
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

// Read as given: ranges, units and mode texts are settled when the kernel's block is built.
struct MaterialFxParameters {
  std::string effectType = "holographic_foil";  // an unknown finish draws holographic foil
  float hologramScale = 3.2f;                   // a length
  std::string hologramScaleUnit = "%";
  float hologramAngle = 24;  // degrees
  float hologramIntensity = 1.12f;
  float hologramShift = 0;
  float hologramSaturation = 0.94f;
  float hologramGrain = 0.18f;
  float chromeScale = 5.5f;  // a length
  std::string chromeScaleUnit = "%";
  float chromeWarp = 2.4f;  // a length
  std::string chromeWarpUnit = "%";
  float chromeReflectivity = 1.05f;
  float chromeContrast = 1.65f;
  float chromeSmoothness = 0.72f;
  float chromeFlow = 0;  // turns
  std::array<std::uint8_t, 4> chromeTint{210, 225, 255, 255};
  float topoSpacing = 3;  // a length
  std::string topoSpacingUnit = "%";
  float topoHeight = 0.55f;
  float topoInk = 0.72f;
  float topoContourWidth = 0.08f;  // a length
  std::string topoContourWidthUnit = "%";
  float topoLightAngle = 135;  // degrees
  float topoPosterize = 0.18f;
  std::array<std::uint8_t, 4> topoTint{18, 24, 30, 255};
  float neonThreshold = 0.38f;
  float neonIntensity = 1.15f;
  float neonRadius = 7;  // a length
  std::string neonRadiusUnit = "%";
  float neonDistortion = 1.1f;  // a length
  std::string neonDistortionUnit = "%";
  float neonHueShift = 0;  // turns
  float neonEdgeWidth = 2;
  std::array<std::uint8_t, 4> neonColor{0, 220, 255, 255};
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const MaterialFxParameters*);

Result<MaterialFxParameters, json::JsonError> material_fx_parameters_from_value(const json::Value& parameters);

// The per-pixel kernel's block of the finish `effectType` names: the finish number (1 for
// "liquid_chrome" or "molten_metal", 2 for "topographic_relief" or "height_map_ink", 3 for
// "neon_tube_bloom", 0 for any other text), a full mix, the finish's lengths in pixels (held to
// 2^24), angles in radians and controls held to their ranges. Unchanged when the finish is
// invisible, and for an empty frame.
Result<PerPixelSetup> material_fx_per_pixel_params(const MaterialFxParameters& parameters, std::uint32_t width,
                                                   std::uint32_t height, float render_scale);

// One pass of the per-pixel kernel; without a GPU "Material FX requires a GPU adapter: …".
Result<Bytes> run_material_fx_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                     const MaterialFxParameters& parameters);

}  // namespace qv::effects
