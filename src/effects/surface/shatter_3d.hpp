// The 3D shatter effect of the surface family: the image breaks into jittered Voronoi shards
// that move as tilted glass plates as `progress` grows, with gaps, bevels and simple lighting.
#pragma once

#include <cstdint>
#include <string>

#include "effects/effect_entry.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the set-up converts fractions, degrees and lengths and clamps the 0..1 values.
struct Shatter3dParameters {
  float progress = 0.45f;
  float originX = 0.5f;  // impact point, fractions of the width and height
  float originY = 0.5f;
  float shardSize = 6.5f;
  std::string shardSizeUnit = "%";
  float shardJitter = 0.9f;
  float spread = 8.0f;
  std::string spreadUnit = "%";
  float gravity = 5.0f;
  std::string gravityUnit = "%";
  float spin = 110.0f;  // degrees
  float tilt = 0.65f;
  float depth = 0.55f;
  float gap = 0.25f;
  std::string gapUnit = "%";
  float bevel = 0.45f;
  std::string bevelUnit = "%";
  float specular = 0.55f;
  float ambient = 0.52f;
  float crackStrength = 0.55f;
  float dispersion = 0.22f;
  float lightAngle = 135.0f;  // degrees
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const Shatter3dParameters*);

Result<Shatter3dParameters, json::JsonError> shatter3d_parameters_from_value(const json::Value& parameters);

// The per-pixel kernel's block: the impact point in pixels, lengths against the shorter side (the
// shard at least 2 pixels, the others at least 0), angles in radians, the controls held to 0..1;
// an empty frame is kept as it is.
Result<PerPixelSetup> shatter_3d_per_pixel_params(const Shatter3dParameters& parameters, std::uint32_t width,
                                                  std::uint32_t height, float render_scale);

// No progress gives the picture back.
Result<Bytes> run_shatter_3d_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const Shatter3dParameters& parameters);

}  // namespace qv::effects
