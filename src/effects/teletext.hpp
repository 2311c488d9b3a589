// Teletext, of the data-corruption family: the picture as teletext mosaic cells, each split into
// 2 x 3 (or 2 x 2) sixels lit in the cell's eight-colour ink or black. One pass of the shared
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
struct TeletextParameters {
  float teletextCellSize = 3.5f;
  std::string teletextCellSizeUnit = "%";
  float teletextThreshold = 0.5f;
  std::string teletextColorMode = "eight_color";
  bool teletextDoubleHeight = false;
};
const json::RecordDesc& record_desc(const TeletextParameters*);

Result<TeletextParameters, json::JsonError> teletext_parameters_from_value(const json::Value& parameters);

// The cell in whole pixels of the shorter side (at least 1), the threshold held to 0..1, mono only
// for the exact text "mono".
gpu::PerPixelParams teletext_per_pixel_params(const TeletextParameters& parameters, std::uint32_t width,
                                              std::uint32_t height);

// The kernel on the GPU, else the CPU pass; fails only on a byte length that is not the size's.
Result<Bytes> run_teletext_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                  const TeletextParameters& parameters);

}  // namespace qv::effects
