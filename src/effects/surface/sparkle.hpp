// Sparkle: star-filter glints scattered over a layer, by default on its highlights, placed from a
// seed so that the same parameters and picture always give the same glints; pinned positions
// (from the position snapshot) redraw exactly those.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "effects/effect_call.hpp"
#include "effects/parameter_lists.hpp"
#include "gpu/surface/sparkle.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: units, ranges and words are settled by the placement and the draw.
struct SparkleParameters {
  float density = 80;  // per million pixels
  float size = 24;     // the diameter, a length
  std::string sizeUnit = "px";
  float minDistance = 0;
  std::string minDistanceUnit = "%";
  float sizeVariance = 0.6f;
  std::string shape = "cross4";  // "star6", "cross8", "dot"
  float angle = 0;               // degrees
  std::string placement = "highlights";  // "evenGrid"; any other word is random
  float highlightThreshold = 0.7f;
  float brightness = 1;
  std::string color = "#FFFFFF";
  std::uint32_t seed = 0;
  bool lockPositions = false;
  std::vector<LockedSparklePosition> lockedPositions;
};
const json::RecordDesc& record_desc(const SparkleParameters*);

Result<SparkleParameters, json::JsonError> sparkle_parameters_from_value(const json::Value& parameters);

inline constexpr std::uint32_t kMaxSparkles = 100000;

// The glints for a W x H picture (its RGBA8 pixels read by the highlights placement only).
std::vector<gpu::Sparkle> place_sparkles(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                         const SparkleParameters& p);

gpu::SparkleGrid bin_sparkles(const std::vector<gpu::Sparkle>& sparkles, std::uint32_t width, std::uint32_t height);

// Six hexadecimal digits after surrounding spaces and leading "#"; anything else is white.
std::array<float, 3> parse_sparkle_color(std::string_view text);

// The uniform draw that gives a diameter (the inverse of the placement's size law), 0..1.
float sparkle_size_draw(float diameter, std::uint32_t width, std::uint32_t height, const SparkleParameters& p);

Result<Bytes> apply_sparkle_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const SparkleParameters& parameters);

}  // namespace qv::effects
