// Teletext, of the data-corruption family: the picture as teletext mosaic cells of 2 x 3 (or
// 2 x 2) sub-blocks in eight colours or white. One pass of the shared per-pixel kernel, with its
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

gpu::PerPixelParams teletext_per_pixel_params(const TeletextParameters& parameters, std::uint32_t width,
                                              std::uint32_t height);

Result<Bytes> run_teletext_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                  const TeletextParameters& parameters);

}  // namespace qv::effects
