// The bit-crush effect of the data-corruption family: each colour channel (or each YCbCr plane)
// keeps only its top bits, optionally dithered and with seeded single-bit errors. One pass of the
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

// Read as given; the set-up limits the bit counts and the rates.
struct BitCrushParameters {
  std::uint32_t redBits = 4;
  std::uint32_t greenBits = 4;
  std::uint32_t blueBits = 4;
  std::string crushMode = "truncate";  // "round"; anything else truncates
  std::string colorSpace = "rgb";      // "ycbcr" crushes Y, Cb and Cr instead
  float dither = 0;
  float bitErrorRate = 0;
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const BitCrushParameters*);

Result<BitCrushParameters, json::JsonError> bit_crush_parameters_from_value(const json::Value& parameters);

// The record's values as the kernel takes them: bits 1..8, texts compared exactly, rates 0..1.
struct ResolvedBitCrush {
  std::uint32_t red_bits = 1, green_bits = 1, blue_bits = 1;
  float mode = 0;  // 1 rounds, 0 truncates
  float dither = 0;
  float color_space = 0;  // 1 YCbCr
  float bit_error_rate = 0;
  std::uint32_t seed = 0;
};
ResolvedBitCrush resolve_bit_crush_parameters(const BitCrushParameters& parameters);

gpu::PerPixelParams bit_crush_per_pixel_params(const BitCrushParameters& parameters, std::uint32_t width,
                                               std::uint32_t height);

// The kernel on the GPU, else the CPU pass; fails only on a byte length that is not the size's.
Result<Bytes> run_bit_crush_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const BitCrushParameters& parameters);

}  // namespace qv::effects
