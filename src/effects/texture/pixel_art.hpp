// The pixel-art effect's parameters: the image in large pixels of a palette's colours, dithered
// or not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "effects/parameter_lists.hpp"
#include "effects/texture_print/dither.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution; every text is free and kept exactly.
struct PixelArtParameters {
  float pixelSize = 0.6f;  // a length
  std::string pixelSizeUnit = "%";
  std::string palette = "gameboy";
  std::vector<ColorStop> stops;
  std::uint32_t paletteCount = 8;
  bool dither = false;
  std::string ditherPattern = "bayer4";
  float pixelDitherStrength = 1;
  float pixelGamma = 1;
  std::string pixelDistanceMode = "rgb";
  std::string pixelPaletteBandMode = "even";
  float paletteCycle = 0;
};
const json::RecordDesc& record_desc(const PixelArtParameters*);

Result<PixelArtParameters, json::JsonError> pixel_art_parameters_from_value(const json::Value& parameters);

// Pixel art is the dither's ordered palette screen on a down-sampled image: this record as the
// dither's.
DitherParameters pixel_art_dither_parameters(const PixelArtParameters& parameters);

Result<Bytes> run_pixel_art_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const PixelArtParameters& parameters);

}  // namespace qv::effects
