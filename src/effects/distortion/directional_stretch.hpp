// Directional stretch of the distortion family: the image smeared along a direction (or radially
// from a centre) by a distance. Its record is read as given; the set-up resolves the distance and
// the routine knows the mode words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "effects/effect_entry.hpp"
#include "gpu/dir_gather.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct DirectionalStretchParameters {
  float stretchAngle = 0;      // degrees
  float stretchDistance = 14;  // a length
  std::string stretchDistanceUnit = "%";
  std::uint32_t stretchSamples = 36;
  float stretchDecay = 0.9f;
  float stretchThreshold = 0;           // also read as "lumaGate"
  std::string stretchMode = "forward";  // "backward", "bidirectional", "bi", "radial"
  float stretchChromatic = 0;
  float centerX = 0.5f;
  float centerY = 0.5f;
};
const json::RecordDesc& record_desc(const DirectionalStretchParameters*);

Result<DirectionalStretchParameters, json::JsonError> directional_stretch_parameters_from_value(
    const json::Value& parameters);

// The record at a frame size as the directional gather's block (its stretch mode); none when the
// distance is under 0.001 pixels (or no number), so the picture stays as it is; an unknown mode
// fails with its text.
Result<std::optional<gpu::DirGatherParams>> resolve_directional_stretch_params(
    const DirectionalStretchParameters& parameters, std::uint32_t width, std::uint32_t height);

// The CPU walk runs the gather's CPU twin; the resident walk records the gather itself.
Result<Bytes> run_directional_stretch_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                             const DirectionalStretchParameters& parameters);
Result<ResidentKernelOutput> record_directional_stretch_kernel(const DirectionalStretchParameters& parameters,
                                                               const ResidentKernelCall& call);

}  // namespace qv::effects
