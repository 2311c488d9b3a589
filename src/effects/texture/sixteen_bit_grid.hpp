// The 16-bit grid of the texture family: the image redrawn as a grid of cells quantised to a
// small colour depth, with edges, antialiasing and a lit relief. Its record is read as given; the
// set-up knows the quantisation words and parses the edge colour. One pass of the shared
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

struct SixteenBitGridParameters {
  float bitGridColumns = 64;  // not whole numbers: 64.5 stays 64.5
  float bitGridRows = 48;
  float bitGridThickness = 0.08f;
  std::string bitGridQuantMode = "rgb565";
  std::uint32_t bitGridLevels = 8;
  std::string bitGridEdgeColor = "#101018";
  bool bitGridAntialias = true;
  float bitGridRelief = 0.18f;
  float bitGridLightAngle = 135;  // degrees
};
const json::RecordDesc& record_desc(const SixteenBitGridParameters*);

Result<SixteenBitGridParameters, json::JsonError> sixteen_bit_grid_parameters_from_value(const json::Value& parameters);

// Cells of width / columns by height / rows pixels (each count held to 1..the side), at least one
// pixel; the edge colour from exactly six hexadecimal digits, else (16, 16, 24).
gpu::PerPixelParams sixteen_bit_grid_per_pixel_params(const SixteenBitGridParameters& parameters, std::uint32_t width,
                                                      std::uint32_t height);

// The kernel on the GPU, else the CPU pass; fails only on a byte length that is not the size's.
Result<Bytes> run_sixteen_bit_grid_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                          const SixteenBitGridParameters& parameters);

}  // namespace qv::effects
