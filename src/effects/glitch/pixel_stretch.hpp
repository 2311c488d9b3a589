// The pixel stretch effect: a warp quad (four corners, edges optionally bent by two handles
// each) whose covered pixels take the colour sampled on its base edge at the same position along
// it, with an extent cut, a sample offset, soft edges, an averaging band and a helical twist.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "effects/effect_entry.hpp"
#include "effects/parameter_lists.hpp"
#include "gpu/glitch/pixel_stretch_kernel.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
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

// The quad in pixels, turned so that its base edge runs from c00 to c10 and its far edge from c01
// to c11; each cubic is start, two handles, end.
struct ResolvedStretchGeometry {
  std::vector<std::pair<float, float>> twist;  // (v, radians), ascending in v; empty: no twist
  bool twist_smooth = false;
  std::array<Point2, 4> base, far, left, right;
  Point2 c00, c10, c01, c11;
  Point2 base_normal;  // unit, into the patch
  float sample_offset_px = 0, extent = 1, feather_px = 0, start_feather_px = 0, end_feather_px = 0, band_px = 0;
  std::uint32_t band_taps = 1;
  bool bilinear = true;
  bool self_overlap = false;  // folded or twisted
};

// None for a quad with nothing to stretch: fewer than four corners, an extent of 0.0001 or less,
// or less than a square pixel of area.
std::optional<ResolvedStretchGeometry> resolve_pixel_stretch_geometry(const PixelStretchParameters& parameters,
                                                                      std::uint32_t width, std::uint32_t height);
gpu::PixelStretchParams pixel_stretch_gpu_params(const ResolvedStretchGeometry& geometry, std::uint32_t width,
                                                 std::uint32_t height);

// "Pixel stretch: image size mismatch (<n> vs <m>)" on a byte length that is not the size's; a
// quad with nothing to stretch gives the input back.
Result<Bytes> run_pixel_stretch_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                       const PixelStretchParameters& parameters);
// The resident walk's stretch; declines (the CPU dispatcher then runs it) where the kernel is
// missing or the frame is larger than the device can bind.
Result<std::optional<gpu::GpuLayerBuffer>> record_pixel_stretch_kernel(const PixelStretchParameters& parameters,
                                                                       const ResidentKernelCall& call);

}  // namespace qv::effects
