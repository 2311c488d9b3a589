#include "effects/distortion/glass_tiles.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const GlassTilesParameters*) {
  using R = GlassTilesParameters;
  static const json::RecordDesc d =
      json::record<R>("GlassTilesParameters", {json::field<&R::tileWidth>("tileWidth").defaulted(),
                                               json::field<&R::tileWidthUnit>("tileWidthUnit").defaulted(),
                                               json::field<&R::tileHeight>("tileHeight").defaulted(),
                                               json::field<&R::tileHeightUnit>("tileHeightUnit").defaulted(),
                                               json::field<&R::offsetX>("offsetX").defaulted(),
                                               json::field<&R::offsetY>("offsetY").defaulted(),
                                               json::field<&R::displacement>("displacement").defaulted(),
                                               json::field<&R::displacementUnit>("displacementUnit").defaulted(),
                                               json::field<&R::rotationJitter>("rotationJitter").defaulted(),
                                               json::field<&R::gap>("gap").defaulted(),
                                               json::field<&R::gapUnit>("gapUnit").defaulted(),
                                               json::field<&R::gapColor>("gapColor").defaulted(),
                                               json::field<&R::bevelWidth>("bevelWidth").defaulted(),
                                               json::field<&R::bevelWidthUnit>("bevelWidthUnit").defaulted(),
                                               json::field<&R::bevelStrength>("bevelStrength").defaulted(),
                                               json::field<&R::bevelColor>("bevelColor").defaulted(),
                                               json::field<&R::tileLightAngle>("tileLightAngle").defaulted(),
                                               json::field<&R::tileSpecular>("tileSpecular").defaulted(),
                                               json::field<&R::dispersion>("dispersion").defaulted(),
                                               json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<GlassTilesParameters, json::JsonError> glass_tiles_parameters_from_value(const json::Value& parameters) {
  return json::from_value<GlassTilesParameters>(parameters);
}

}  // namespace qv::effects
