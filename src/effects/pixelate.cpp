#include "effects/pixelate.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const PixelateParameters*) {
  using R = PixelateParameters;
  static const json::RecordDesc d = json::record<R>(
      "PixelateParameters",
      {json::field<&R::blockWidth>("blockWidth").defaulted(),
       json::field<&R::blockWidthUnit>("blockWidthUnit").defaulted(),
       json::field<&R::blockHeight>("blockHeight").defaulted(),
       json::field<&R::blockHeightUnit>("blockHeightUnit").defaulted(),
       json::field<&R::lockAspect>("lockAspect").defaulted(), json::field<&R::pixelAspect>("pixelAspect").defaulted(),
       json::field<&R::sample>("sample").defaulted(), json::field<&R::offsetX>("offsetX").defaulted(),
       json::field<&R::offsetY>("offsetY").defaulted()});
  return d;
}

Result<PixelateParameters, json::JsonError> pixelate_parameters_from_value(const json::Value& parameters) {
  return json::from_value<PixelateParameters>(parameters);
}

}  // namespace qv::effects
