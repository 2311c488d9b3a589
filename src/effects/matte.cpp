#include "effects/matte.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const MatteParameters*) {
  using R = MatteParameters;
  static const json::RecordDesc d = json::record<R>(
      "MatteParameters",
      {json::field<&R::effectType>("effectType").defaulted(), json::field<&R::source>("source").defaulted(),
       json::field<&R::keyTarget>("keyTarget").defaulted(), json::field<&R::threshold>("threshold").defaulted(),
       json::field<&R::keyColor>("keyColor").defaulted(), json::field<&R::distanceMode>("distanceMode").defaulted(),
       json::field<&R::tolerance>("tolerance").defaulted(), json::field<&R::invert>("invert").defaulted(),
       json::field<&R::softness>("softness").defaulted(), json::field<&R::feather>("feather").defaulted(),
       json::field<&R::featherUnit>("featherUnit").defaulted(), json::field<&R::strength>("strength").defaulted()});
  return d;
}

Result<MatteParameters, json::JsonError> matte_parameters_from_value(const json::Value& parameters) {
  return json::from_value<MatteParameters>(parameters);
}

}  // namespace qv::effects
