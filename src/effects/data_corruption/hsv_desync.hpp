// HSV desync, of the data-corruption family: the hue rotated (and swept across the width), the
// saturation scaled and the value banded, each on its own. One pass of the shared per-pixel
// kernel, with its CPU twin when the GPU is unavailable.
#pragma once

#include <cstdint>

#include "gpu/kernel_params.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the hue shift is not wrapped and a negative saturation scale is kept.
struct HsvDesyncParameters {
  float hueShift = 0;
  float satScale = 1;
  std::uint32_t valLevels = 0;
  float hueSweep = 0;
};
const json::RecordDesc& record_desc(const HsvDesyncParameters*);

Result<HsvDesyncParameters, json::JsonError> hsv_desync_parameters_from_value(const json::Value& parameters);

// The hue shift brought into 0..360, the saturation factor at least 0, levels below 2 off; a
// shift, factor or sweep that is no finite number counts as none.
gpu::PerPixelParams hsv_desync_per_pixel_params(const HsvDesyncParameters& parameters, std::uint32_t width,
                                                std::uint32_t height);

// The kernel on the GPU, else the CPU pass; fails only on a byte length that is not the size's.
Result<Bytes> run_hsv_desync_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const HsvDesyncParameters& parameters);

}  // namespace qv::effects
