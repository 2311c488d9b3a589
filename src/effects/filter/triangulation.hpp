// Triangulation of the filter family: points sampled over the image (drawn towards its edges),
// triangulated, and each triangle filled. Its record is read as given; the effect knows the
// distribution and style words.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "effects/effect_call.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/delaunay.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct TriangulationParameters {
  std::uint32_t pointCount = 300;
  std::string distribution = "uniform";
  float edgeBiasStrength = 0.7f;
  bool edgeLines = false;
  std::array<std::uint8_t, 4> edgeColor = {0, 0, 0, 255};
  std::string style = "flat";
  float depth = 0.65f;
  float lightAngle = 135;  // degrees
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const TriangulationParameters*);

Result<TriangulationParameters, json::JsonError> triangulation_parameters_from_value(const json::Value& parameters);

// The interface offers at most this many seed points; both lanes hold larger counts to it.
inline constexpr std::uint32_t kTriangulationMaxPoints = 5000;

using TriangulationPoint = std::array<double, 2>;
// The seed points of the parameters' distribution (the input is read for "edge_biased").
std::vector<TriangulationPoint> triangulation_seed_points(const TriangulationParameters& params, const Bytes& input,
                                                          std::uint32_t width, std::uint32_t height);
// The points with the four frame corners just outside the image, triangulated.
Result<std::vector<DelaunayTriangle>> triangulate_with_frame_corners(std::vector<TriangulationPoint>& points,
                                                                     std::uint32_t width, std::uint32_t height);
Result<Bytes> apply_triangulation_effect(const Bytes& input, std::uint32_t width, std::uint32_t height,
                                         const TriangulationParameters& params);
// The CPU dispatcher's entry.
Result<CpuEffectOutput> run_triangulation_cpu(const CpuEffectCall& call, const TriangulationParameters& params);

}  // namespace qv::effects
