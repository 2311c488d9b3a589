#include "effects/distortion/mirror_tile.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const MirrorTileParameters*) {
  using R = MirrorTileParameters;
  static const json::RecordDesc d =
      json::record<R>("MirrorTileParameters", {json::field<&R::mirrorMode>("mirrorMode").defaulted(),
                                               json::field<&R::offsetX>("offsetX").defaulted(),
                                               json::field<&R::offsetY>("offsetY").defaulted()});
  return d;
}

Result<MirrorTileParameters, json::JsonError> mirror_tile_parameters_from_value(const json::Value& parameters) {
  return json::from_value<MirrorTileParameters>(parameters);
}

}  // namespace qv::effects
