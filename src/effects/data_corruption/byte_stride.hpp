// Byte stride, of the data-corruption family: the picture's bytes reread with a wrong row stride
// (a waterfall with rotated channels) or repacked to a low bit format. One pass of the shared
// per-pixel kernel, with its CPU twin when the GPU is unavailable.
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

// Read as given: no range checks and no unit resolution; the texts are free and kept exactly.
struct ByteStrideParameters {
  std::string strideMode = "waterfall";
  float strideError = 2;
  std::string strideErrorUnit = "%";
  std::string bitFormat = "r5g6b5";
};
const json::RecordDesc& record_desc(const ByteStrideParameters*);

Result<ByteStrideParameters, json::JsonError> byte_stride_parameters_from_value(const json::Value& parameters);

// Mode 1 only for the exact text "rgb565"; the stride error in whole bytes (percent of the width,
// four bytes a pixel, halves away from zero); the bit depths of the format text.
gpu::PerPixelParams byte_stride_per_pixel_params(const ByteStrideParameters& parameters, std::uint32_t width,
                                                 std::uint32_t height);

// The kernel on the GPU, else the CPU pass; fails only on a byte length that is not the size's.
Result<Bytes> run_byte_stride_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                     const ByteStrideParameters& parameters);

}  // namespace qv::effects
