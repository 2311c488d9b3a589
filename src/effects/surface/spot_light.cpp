#include "effects/surface/spot_light.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const SpotLightParameters*) {
  using R = SpotLightParameters;
  static const json::RecordDesc d = json::record<R>(
      "SpotLightParameters",
      {json::field<&R::centerX>("centerX").defaulted(), json::field<&R::centerY>("centerY").defaulted(),
       json::field<&R::radius>("radius").defaulted(), json::field<&R::radiusUnit>("radiusUnit").defaulted(),
       json::field<&R::innerRadius>("innerRadius").defaulted(), json::field<&R::intensity>("intensity").defaulted(),
       json::field<&R::colour>("colour").defaulted(), json::field<&R::spotFalloff>("spotFalloff").defaulted(),
       json::field<&R::blend>("blend").defaulted()});
  return d;
}

Result<SpotLightParameters, json::JsonError> spot_light_parameters_from_value(const json::Value& parameters) {
  return json::from_value<SpotLightParameters>(parameters);
}

}  // namespace qv::effects
