// The resolution effect: changes the pixel size of the image flowing down the stack, by a scale
// factor or to a fixed width and height, with a resampling filter and fill settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "effects/effect_call.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the effect clamps the factor and the sizes when it turns them into a target.
struct ResolutionParameters {
  std::string mode = "percentage";  // "fixed", "original"; anything else scales the input
  float percentage = 1.0f;          // scale factor, 1 keeps the size
  std::uint32_t width = 0;          // "fixed" mode, pixels
  std::uint32_t height = 0;
  bool lockAspect = true;
  std::optional<std::string> aspectRatioPreset;
  std::optional<std::string> aspectOrientation;
  std::string filter = "lanczos3";  // "nearest", "bilinear", "triangle" can run on the GPU
  bool fitToSize = true;
  std::string fillMode = "transparent";
  std::string fillColor = "#000000";
};
const json::RecordDesc& record_desc(const ResolutionParameters*);

Result<ResolutionParameters, json::JsonError> resolution_parameters_from_value(const json::Value& parameters);

// The field a key names, in declaration order; 11 for a key the reader skips.
std::size_t identify_resolution_field(std::string_view key);

struct ResolutionSize {
  std::uint32_t width = 1, height = 1;
};

// The size the effect gives the image: the current or the original size scaled, or a fixed one
// (at the render scale), each side 1..16384 with the aspect kept when the larger side is held.
ResolutionSize resolution_target_size(std::uint32_t width, std::uint32_t height, std::uint32_t original_width,
                                      std::uint32_t original_height, const ResolutionParameters& parameters,
                                      float render_scale);

// The image resampled to the target size, or placed 1:1 and centred on a canvas of that size with
// the border filled. "Resolution: failed to read input image data" when the resampler is handed
// fewer bytes than the size's.
Result<CpuEffectOutput> resize_to_resolution(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                             std::uint32_t original_width, std::uint32_t original_height,
                                             const ResolutionParameters& parameters, float render_scale);
Result<CpuEffectOutput> run_resolution_effect(const CpuEffectCall& call, const ResolutionParameters& parameters);

}  // namespace qv::effects
