// The pixel stretch effect: a warp quad (four corners, edges optionally bent by two handles
// each) whose covered pixels take the colour sampled on its base edge at the same position along
// it, with an extent cut, a sample offset, soft edges, an averaging band and a helical twist.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "effects/parameter_lists.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given, unchecked for consistency: a quad of other than four corners, a negative extent
// or no band taps reach the set-up as they are.
struct PixelStretchParameters {
  // Fractions of the width and height, in order around the quad.
  std::vector<Point2> corners = {{0.35f, 0.25f}, {0.65f, 0.25f}, {0.65f, 0.75f}, {0.35f, 0.75f}};
  std::optional<std::vector<Point2>> edgeHandles;  // two per edge; absent: straight edges
  std::uint32_t baseEdge = 2;                      // edge i runs from corner i to i + 1; the set-up takes it modulo 4
  float extent = 1.0f;                             // from the base edge (0) to the far edge (1)
  float sampleOffset = 0.0f;
  std::string sampleOffsetUnit = "%";
  float feather = 0.0f;
  std::string featherUnit = "%";
  // Absent: the set-up uses feather and featherUnit.
  std::optional<float> startFeather;
  std::optional<float> endFeather;
  std::optional<std::string> startFeatherUnit;
  std::optional<std::string> endFeatherUnit;
  float band = 0.0f;
  std::string bandUnit = "%";
  std::uint32_t bandTaps = 1;
  bool bilinear = true;
  std::vector<TwistStop> twistStops;   // empty: no twist
  std::string twistInterp = "linear";  // "smooth" in any letter case eases
};
const json::RecordDesc& record_desc(const PixelStretchParameters*);

Result<PixelStretchParameters, json::JsonError> pixel_stretch_parameters_from_value(const json::Value& parameters);

}  // namespace qv::effects
