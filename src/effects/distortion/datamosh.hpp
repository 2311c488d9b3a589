// The record of the two displacement members of the distortion family, smear and flow-field warp:
// pixels pushed along an angle, weighted by luminance or noise. It does not say which of the two
// it serves; read as given, the set-up resolves the amount and applies the ranges.
#pragma once

#include <cstdint>
#include <string>

#include "gpu/kernel_params.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct DatamoshParameters {
  float amount = 4;  // a length
  std::string amountUnit = "%";
  float angle = 90;                        // degrees
  std::string weightSource = "luminance";  // "noise" weights by noise; any other word by luminance
  float noiseScale = 4;
  std::uint32_t noiseSeed = 0;
  float flow = 0;
  float flowDepth = 0;
};
const json::RecordDesc& record_desc(const DatamoshParameters*);

Result<DatamoshParameters, json::JsonError> datamosh_parameters_from_value(const json::Value& parameters);

// The record at the frame size as the datamosh kernel's block: smear pushes along the angle by
// the pixel's luminance (or noise), flow field along a noise field's angle.
gpu::PerPixelParams smear_per_pixel_params(const DatamoshParameters& parameters, std::uint32_t width,
                                           std::uint32_t height);
gpu::PerPixelParams flow_field_per_pixel_params(const DatamoshParameters& parameters, std::uint32_t width,
                                                std::uint32_t height);

// The kernel on the GPU, else its CPU twin; fails only on a byte length that is not the size's.
Result<Bytes> run_smear_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                               const DatamoshParameters& parameters);
Result<Bytes> run_flow_field_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const DatamoshParameters& parameters);

}  // namespace qv::effects
