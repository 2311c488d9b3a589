// The spatial slit scan: the image displaced along an axis by an amount that a control source
// varies over the frame. The temporal slit scan has a record of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "effects/effect_entry.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the texts are free and kept exactly.
struct SlitScanParameters {
  std::string axis = "linear";                  // "radial"; anything else linear
  float angle = 0;                              // degrees
  std::string controlSource = "luma_gradient";  // "luma_gradient", "perlin", "radial"
  float amount = 10;                            // a length
  std::string amountUnit = "%";
  float phase = 0;
  float noiseScale = 5;
  std::uint32_t noiseSeed = 0;
  std::string boundary = "clamp";  // "clamp", "mirror", "wrap"
  bool bilinear = true;
};
const json::RecordDesc& record_desc(const SlitScanParameters*);

Result<SlitScanParameters, json::JsonError> slit_scan_parameters_from_value(const json::Value& parameters);

// The record at the frame size as the slit-scan kernel's block; none when there is nothing to
// scan (an empty frame, or an amount under 0.0001 px).
std::optional<gpu::PerPixelParams> slit_scan_per_pixel_params(const SlitScanParameters& parameters,
                                                             std::uint32_t width, std::uint32_t height);
Result<PerPixelSetup> slit_scan_per_pixel_setup(const SlitScanParameters& parameters, std::uint32_t width,
                                                std::uint32_t height, float render_scale);

// The kernel on the GPU, else its CPU twin; the input unchanged when there is nothing to scan.
Result<Bytes> run_slit_scan_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const SlitScanParameters& parameters);

}  // namespace qv::effects
