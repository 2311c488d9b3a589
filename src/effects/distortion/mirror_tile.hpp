// Mirror tile, of the distortion family: the picture mirrored into tiles. The record only; the
// effect reads it.
#pragma once

#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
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

}  // namespace qv::effects
