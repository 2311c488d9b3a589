#include "effects/distortion/refraction.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const RefractionParameters*) {
  using R = RefractionParameters;
  static const json::RecordDesc d =
      json::record<R>("RefractionParameters", {json::field<&R::lineSpacing>("lineSpacing").defaulted(),
                                               json::field<&R::lineSpacingUnit>("lineSpacingUnit").defaulted(),
                                               json::field<&R::refractionStrength>("refractionStrength").defaulted(),
                                               json::field<&R::lineDirection>("lineDirection").defaulted(),
                                               json::field<&R::lineOffset>("lineOffset").defaulted(),
                                               json::field<&R::scanDirection>("scanDirection").defaulted()});
  return d;
}

Result<RefractionParameters, json::JsonError> refraction_parameters_from_value(const json::Value& parameters) {
  return json::from_value<RefractionParameters>(parameters);
}

}  // namespace qv::effects
