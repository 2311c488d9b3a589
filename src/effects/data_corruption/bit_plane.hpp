// The bit-plane effect of the data-corruption family: one bit plane of each colour byte is
// sliced out, flipped or cleared, or the byte is Gray-coded or bit-reversed. One pass of the
// shared per-pixel kernel, with its CPU twin when the GPU is unavailable.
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

struct BitPlaneParameters {
  std::string bitPlaneMode = "slice";
  std::uint32_t plane = 7;  // not range-checked when read; the set-up clamps it
};
const json::RecordDesc& record_desc(const BitPlaneParameters*);

Result<BitPlaneParameters, json::JsonError> bit_plane_parameters_from_value(const json::Value& parameters);

// Operation codes: slice 0 (any unknown text), invert 1, clear 2, gray 3, reverse 4.
struct BitPlaneModeAndBit {
  std::uint32_t plane = 7;  // 0..7
  float operation = 0;
};
BitPlaneModeAndBit bit_plane_mode_and_bit(const BitPlaneParameters& parameters);

gpu::PerPixelParams bit_plane_per_pixel_params(const BitPlaneParameters& parameters, std::uint32_t width,
                                               std::uint32_t height);

// The kernel on the GPU, else the CPU pass; fails only on a byte length that is not the size's.
Result<Bytes> run_bit_plane_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const BitPlaneParameters& parameters);

}  // namespace qv::effects
