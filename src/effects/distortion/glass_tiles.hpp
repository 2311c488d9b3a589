// The glass tiles effect of the distortion family: a grid of tiles, each shifted and rotated
// by its own random amount, with gaps, lit bevels and a colour dispersion.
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

// Read as given: the set-up converts degrees and lengths. The colours are byte arrays, not
// hexadecimal texts.
struct GlassTilesParameters {
  float tileWidth = 5.0f;  // in "%", of the image width
  std::string tileWidthUnit = "%";
  float tileHeight = 5.0f;  // in "%", of the image height
  std::string tileHeightUnit = "%";
  float offsetX = 0.0f;  // pixels
  float offsetY = 0.0f;
  float displacement = 0.8f;  // in "%", of the shorter side, as gap and bevel width
  std::string displacementUnit = "%";
  float rotationJitter = 4.0f;  // degrees
  float gap = 0.0f;
  std::string gapUnit = "%";
  std::array<std::uint8_t, 4> gapColor = {0, 0, 0, 0};
  float bevelWidth = 0.35f;
  std::string bevelWidthUnit = "%";
  float bevelStrength = 0.45f;
  std::array<std::uint8_t, 4> bevelColor = {255, 255, 255, 255};
  float tileLightAngle = 135.0f;  // degrees
  float tileSpecular = 0.35f;
  float dispersion = 0.18f;
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const GlassTilesParameters*);

Result<GlassTilesParameters, json::JsonError> glass_tiles_parameters_from_value(const json::Value& parameters);

// The per-pixel kernel's block: tile sizes against the width and the height (at least a pixel),
// the other lengths against the shorter side, angles in radians, the controls held to 0..1; an
// empty frame is kept as it is.
Result<PerPixelSetup> glass_tiles_per_pixel_params(const GlassTilesParameters& parameters, std::uint32_t width,
                                                   std::uint32_t height, float render_scale);

Result<Bytes> run_glass_tiles_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                     const GlassTilesParameters& parameters);

}  // namespace qv::effects
