// Broken glass of the surface family: shards about an impact point with radial cracks, lit and
// shadowed edges, displaced shards and gaps between them. Its record is read as given; the set-up
// resolves the lengths.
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

struct BrokenGlassParameters {
  float impactX = 0.5f;
  float impactY = 0.5f;
  std::uint32_t shardCount = 70;
  float clusterRadius = 0.6f;
  float radialBias = 0.8f;
  std::uint32_t radialCount = 6;
  float radialLength = 1.8f;
  float radialJaggedness = 0.25f;  // a length
  std::string radialJaggednessUnit = "%";
  float crackThickness = 0.16f;  // a length
  std::string crackThicknessUnit = "%";
  float thicknessFalloff = 0.35f;
  float minThickness = 0.035f;  // a length
  std::string minThicknessUnit = "%";
  std::array<std::uint8_t, 4> highlightColor = {255, 255, 255, 255};
  float highlightIntensity = 0.65f;
  std::array<std::uint8_t, 4> shadowColor = {0, 0, 0, 255};
  float shadowIntensity = 0.35f;
  float shadowWidth = 0.06f;  // a length
  std::string shadowWidthUnit = "%";
  float shardDisplacement = 0.7f;  // a length
  std::string shardDisplacementUnit = "%";
  float shardRotation = 0.7f;
  float shardRelief = 0.22f;
  float shardLightAngle = 135;  // degrees
  float shardSpecular = 0.55f;
  float crackTexture = 0.3f;
  float crackTextureFreq = 0.04f;
  float shardGap = 0;  // a length
  std::string shardGapUnit = "%";
  std::string gapFill = "none";  // interpreted by the effect
  std::array<std::uint8_t, 4> gapColor = {0, 0, 0, 255};
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const BrokenGlassParameters*);

Result<BrokenGlassParameters, json::JsonError> broken_glass_parameters_from_value(const json::Value& parameters);

// The per-pixel kernel's block: the impact in pixels, the cluster, the radial and falloff lengths
// against half the diagonal, the other lengths in pixels (jaggedness against the diagonal), held
// to 2^24; angles in radians; counts and controls held to their ranges. Unchanged where nothing
// breaks, or where the glass breaks but neither moves nor draws its cracks, and for an empty frame.
Result<PerPixelSetup> broken_glass_per_pixel_params(const BrokenGlassParameters& parameters, std::uint32_t width,
                                                    std::uint32_t height, float render_scale);

// One pass of the per-pixel kernel; without a GPU "Broken Glass requires a GPU adapter: …".
Result<Bytes> run_broken_glass_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                      const BrokenGlassParameters& parameters);

}  // namespace qv::effects
