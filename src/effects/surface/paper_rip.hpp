// The paper rip effect's parameters: a tear through the image with its jagged, fibrous edge, the
// darkening beside it, a fold and the colour behind.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "gpu/kernel_params.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: nothing clamped, no unit resolved, every text kept exactly.
struct PaperRipParameters {
  float position = 0.5f;    // fraction; the effect clamps it
  float angle = 0;          // degrees
  float jaggedness = 1.8f;  // a length
  std::string jaggednessUnit = "%";
  float frequency = 0.012f;
  float microJitter = 0.3f;  // a length
  std::string microJitterUnit = "%";
  float fiberWidth = 0.8f;  // a length
  std::string fiberWidthUnit = "%";
  float fiberDensity = 0.85f;
  float fiberFreq = 0.35f;
  std::array<std::uint8_t, 4> fiberColor{248, 245, 235, 255};
  float edgeDarkenStrength = 0.25f;
  float edgeDarkenWidth = 0.3f;  // a length
  std::string edgeDarkenWidthUnit = "%";
  float foldRelief = 0.35f;
  float foldLightAngle = 135;  // degrees
  float foldSpecular = 0.18f;
  std::array<std::uint8_t, 4> backingColor{0, 0, 0, 0};
  std::string keepSide = "above";  // "below" keeps one side, any other text the other
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const PaperRipParameters*);

Result<PaperRipParameters, json::JsonError> paper_rip_parameters_from_value(const json::Value& parameters);

// The tear's block at the render size: lengths in pixels, angles in radians, fractions held
// to 0..1, the seed bit for bit.
gpu::PerPixelParams paper_rip_per_pixel_params(const PaperRipParameters& parameters, std::uint32_t width,
                                               std::uint32_t height);

// One pass of the per-pixel kernel; there is no CPU form ("Paper Rip requires a GPU adapter: …").
Result<Bytes> run_paper_rip_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const PaperRipParameters& parameters);

}  // namespace qv::effects
