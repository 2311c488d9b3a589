/*
 * Binds the JSON keys of the layer style record to its members and reads a parameter value into
 * it; interpreting units, colours and the sub-type is left to the code using the record.
 */
#include "effects/layer_style.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const LayerStyleParameters*) {
  using R = LayerStyleParameters;
  // A function-local static, so the description is built once and the returned reference outlives
  // the call. Each member is defaulted: an empty object reads as a black drop shadow at full
  // opacity.
  static const json::RecordDesc d = json::record<R>(
      "LayerStyleParameters",
      {json::field<&R::effectType>("effectType").defaulted(), json::field<&R::color>("color").defaulted(),
       json::field<&R::opacity>("opacity").defaulted(), json::field<&R::offsetX>("offsetX").defaulted(),
       json::field<&R::offsetY>("offsetY").defaulted(), json::field<&R::spread>("spread").defaulted(),
       json::field<&R::spreadUnit>("spreadUnit").defaulted(), json::field<&R::blurRadius>("blurRadius").defaulted(),
       json::field<&R::blurRadiusUnit>("blurRadiusUnit").defaulted(),
       json::field<&R::strokeWidth>("strokeWidth").defaulted(),
       json::field<&R::strokeWidthUnit>("strokeWidthUnit").defaulted(),
       json::field<&R::strokePosition>("strokePosition").defaulted(),
       json::field<&R::glowSpread>("glowSpread").defaulted(),
       json::field<&R::glowSpreadUnit>("glowSpreadUnit").defaulted()});
  return d;
}

Result<LayerStyleParameters, json::JsonError> layer_style_parameters_from_value(const json::Value& parameters) {
  return json::from_value<LayerStyleParameters>(parameters);
}

}  // namespace qv::effects
