#include "effects/distortion/tiny_planet.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const TinyPlanetParameters*) {
  using R = TinyPlanetParameters;
  static const json::RecordDesc d = json::record<R>(
      "TinyPlanetParameters",
      {json::field<&R::mode>("mode").defaulted(), json::field<&R::centerX>("centerX").defaulted(),
       json::field<&R::centerY>("centerY").defaulted(), json::field<&R::zoom>("zoom").defaulted(),
       json::field<&R::rotation>("rotation").defaulted(), json::field<&R::innerRadius>("innerRadius").defaulted(),
       json::field<&R::edgeMode>("edgeMode").defaulted()});
  return d;
}

Result<TinyPlanetParameters, json::JsonError> tiny_planet_parameters_from_value(const json::Value& parameters) {
  return json::from_value<TinyPlanetParameters>(parameters);
}

}  // namespace qv::effects
