// RGB shift, of the distortion and data-corruption families: each colour channel fetched from its
// own offset, in whole pixels, edges repeated. One pass of the shared per-pixel kernel, with its
// CPU twin when the GPU is unavailable.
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

// One offset pair per channel, each length with its own unit; read as given.
struct RgbShiftParameters {
  float redOffsetX = 0;
  std::string redOffsetXUnit = "%";
  float redOffsetY = 0;
  std::string redOffsetYUnit = "%";
  float greenOffsetX = 0;
  std::string greenOffsetXUnit = "%";
  float greenOffsetY = 0;
  std::string greenOffsetYUnit = "%";
  float blueOffsetX = 0;
  std::string blueOffsetXUnit = "%";
  float blueOffsetY = 0;
  std::string blueOffsetYUnit = "%";
};
const json::RecordDesc& record_desc(const RgbShiftParameters*);

Result<RgbShiftParameters, json::JsonError> rgb_shift_parameters_from_value(const json::Value& parameters);

// The offsets in whole pixels, X of the width and Y of the height; positive moves right or down.
gpu::PerPixelParams rgb_shift_per_pixel_params(const RgbShiftParameters& parameters, std::uint32_t width,
                                               std::uint32_t height);

// The kernel on the GPU, else the CPU pass; fails only on a byte length that is not the size's.
Result<Bytes> run_rgb_shift_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const RgbShiftParameters& parameters);

}  // namespace qv::effects
