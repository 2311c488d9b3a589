// The shatter effect of the distortion family: the image broken into displaced, rotated cells
// with a gap between them and a bevel along their edges.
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

// Read as given: the lengths keep their unit texts; the colours are four bytes, red first.
struct ShatterParameters {
  float cellSize = 5;
  std::string cellSizeUnit = "%";
  float displacement = 0.8f;
  std::string displacementUnit = "%";
  float rotationJitter = 6;
  float gap = 0;
  std::string gapUnit = "%";
  std::array<std::uint8_t, 4> gapColor{0, 0, 0, 0};  // transparent black
  float bevelWidth = 0;
  std::string bevelWidthUnit = "%";
  float bevelStrength = 0;
  std::array<std::uint8_t, 4> bevelColor{255, 255, 255, 255};  // opaque white
  float jitter = 1;
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const ShatterParameters*);

Result<ShatterParameters, json::JsonError> shatter_parameters_from_value(const json::Value& parameters);

// The per-pixel kernel's block: the lengths against the shorter side (the cell at least a pixel,
// the gap and the bevel at least 0), the rotation in radians, jitter and bevel strength held to
// 0..1; an empty frame is kept as it is.
Result<PerPixelSetup> shatter_per_pixel_params(const ShatterParameters& parameters, std::uint32_t width,
                                               std::uint32_t height, float render_scale);

Result<Bytes> run_shatter_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                 const ShatterParameters& parameters);

}  // namespace qv::effects
