#include "effects/distortion/shatter.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const ShatterParameters*) {
  using R = ShatterParameters;
  static const json::RecordDesc d = json::record<R>(
      "ShatterParameters",
      {json::field<&R::cellSize>("cellSize").defaulted(), json::field<&R::cellSizeUnit>("cellSizeUnit").defaulted(),
       json::field<&R::displacement>("displacement").defaulted(),
       json::field<&R::displacementUnit>("displacementUnit").defaulted(),
       json::field<&R::rotationJitter>("rotationJitter").defaulted(), json::field<&R::gap>("gap").defaulted(),
       json::field<&R::gapUnit>("gapUnit").defaulted(), json::field<&R::gapColor>("gapColor").defaulted(),
       json::field<&R::bevelWidth>("bevelWidth").defaulted(),
       json::field<&R::bevelWidthUnit>("bevelWidthUnit").defaulted(),
       json::field<&R::bevelStrength>("bevelStrength").defaulted(),
       json::field<&R::bevelColor>("bevelColor").defaulted(), json::field<&R::jitter>("jitter").defaulted(),
       json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<ShatterParameters, json::JsonError> shatter_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ShatterParameters>(parameters);
}

}  // namespace qv::effects
