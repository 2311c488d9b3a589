// The light elevation effect's parameters: the image lit as a height map by a coloured light.
#pragma once

#include <array>
#include <cstdint>

#include "gpu/kernel_params.hpp"
#include "json/error.hpp"
#include "utils/bytes.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: ranges, units and mode texts are settled when the kernel's block is built.
struct LightElevationParameters {
  float azimuth = 135;   // degrees
  float elevation = 30;  // degrees
  float heightScale = 3;
  float ambient = 0.25f;
  float intensity = 1.2f;
  float colourBlend = 0;
  std::array<std::uint8_t, 4> lightColour{255, 250, 230, 255};  // its alpha is not used
};
const json::RecordDesc& record_desc(const LightElevationParameters*);

Result<LightElevationParameters, json::JsonError> light_elevation_parameters_from_value(const json::Value& parameters);

// The record as the per-pixel kernel's block: the light's direction from its azimuth and its
// elevation (held to 0..90 degrees), the shading terms clamped.
gpu::PerPixelParams light_elevation_per_pixel_params(const LightElevationParameters& parameters, std::uint32_t width,
                                                     std::uint32_t height);

Result<Bytes> run_light_elevation_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                         const LightElevationParameters& parameters);

}  // namespace qv::effects
