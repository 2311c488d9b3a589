// Mirror tile, of the distortion family: one half of the picture reflected onto the other about a
// vertical line, a horizontal one, or both. One pass of the shared per-pixel kernel, with its CPU
// twin when the GPU is unavailable; whole pixels are copied, so both give the same bytes.
#pragma once

#include <cstdint>
#include <string>

#include "effects/effect_entry.hpp"

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: a mode the effect does not know is kept for it to decide.
struct MirrorTileParameters {
  std::string mirrorMode = "horizontal";
  float offsetX = 0;
  float offsetY = 0;
};
const json::RecordDesc& record_desc(const MirrorTileParameters*);

Result<MirrorTileParameters, json::JsonError> mirror_tile_parameters_from_value(const json::Value& parameters);

// The mirror lines in pixels through the centre shifted by the offsets; "Unknown mirror mode: <mode>"
// for a mode other than "horizontal", "vertical" and "quad". An empty picture is left unchanged.
Result<PerPixelSetup> mirror_tile_per_pixel_params(const MirrorTileParameters& parameters, std::uint32_t width,
                                                   std::uint32_t height, float render_scale);

// The kernel on the GPU, else the CPU pass; "Mirror tile: image size mismatch (…)" on a byte
// length that is not the size's.
Result<Bytes> run_mirror_tile_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                     const MirrorTileParameters& parameters);

}  // namespace qv::effects
