#include "effects/distortion/droste.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const DrosteParameters*) {
  using R = DrosteParameters;
  static const json::RecordDesc d = json::record<R>(
      "DrosteParameters",
      {json::field<&R::centerX>("centerX").defaulted(), json::field<&R::centerY>("centerY").defaulted(),
       json::field<&R::innerRadius>("innerRadius").defaulted(), json::field<&R::outerRadius>("outerRadius").defaulted(),
       json::field<&R::rotationPerPeriod>("rotationPerPeriod").defaulted(), json::field<&R::zoom>("zoom").defaulted(),
       json::field<&R::edgeMode>("edgeMode").defaulted()});
  return d;
}

Result<DrosteParameters, json::JsonError> droste_parameters_from_value(const json::Value& parameters) {
  return json::from_value<DrosteParameters>(parameters);
}

}  // namespace qv::effects
