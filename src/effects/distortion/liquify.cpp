#include "effects/distortion/liquify.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const LiquifyParameters*) {
  using R = LiquifyParameters;
  static const json::RecordDesc d = json::record<R>(
      "LiquifyParameters",
      {json::field<&R::anchors>("anchors").defaulted(), json::field<&R::radiusUnit>("radiusUnit").defaulted(),
       json::field<&R::bilinear>("bilinear").defaulted(), json::field<&R::boundary>("boundary").defaulted()});
  return d;
}

Result<LiquifyParameters, json::JsonError> liquify_parameters_from_value(const json::Value& parameters) {
  return json::from_value<LiquifyParameters>(parameters);
}

}  // namespace qv::effects
